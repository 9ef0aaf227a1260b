#pragma once
// The validation checks of the GPU tests of the program: over the test
// renderer's frames in this process, and over a whole program's log.
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_vulkan/instance.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"

namespace orsane_program::testing {

// Descriptor reports that are only the synchronization checker's reading of
// the bindless arrays (a draw "reading" its own render pass's attachments,
// validation_reports.hpp) are left out with the objects each lists. Every
// other validation error fails the test, among them every hazard between
// unordered work and every hazard on what a pass binds.
inline void expect_no_validation_errors_but_unbound_descriptor_entries() {
  bool skipping = false;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target != tavik_render_backend_vulkan::kValidationLogTarget ||
        record.level != tavik_foundation::log::Level::Error) {
      continue;
    }
    const std::string& line = record.message;
    const bool unbound_entry = tavik_render_backend_vulkan::test_support::reports_bindless_reading(line);
    if (unbound_entry || (skipping && line.starts_with("- "))) {
      skipping = true;
      continue;
    }
    skipping = false;
    ADD_FAILURE() << tavik_foundation::testing::record_line(record);
  }
  tavik_foundation::testing::capture_logs().clear();
}

// The same rule over a program's standard output and error, where its log
// and the validation layer's own output go: the lines that report an error,
// but the descriptor reports that are only the checker's bindless reading,
// each with the object lines that follow it. The program names its passes and
// resources only with debug utilities on (dev.yaml "a4aeedd4d5be773b: false");
// without them the layer prints its reports itself, naming neither, and each
// one stays.
inline std::vector<std::string> error_lines_but_unbound_descriptor_entries(std::string_view log) {
  constexpr std::string_view kValidation = "[VK VALIDATION][ERROR] ";
  std::vector<std::string> errors;
  bool skipping = false;
  std::istringstream lines{std::string(log)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kValidation);
    if (at != std::string::npos) {
      const std::string_view message = std::string_view(line).substr(at + kValidation.size());
      if (tavik_render_backend_vulkan::test_support::reports_bindless_reading(message) ||
          (skipping && message.starts_with("- "))) {
        skipping = true;
        continue;
      }
    }
    skipping = false;
    if (line.find("ERROR") != std::string::npos || line.find("Validation Error") != std::string::npos) {
      errors.push_back(line);
    }
  }
  return errors;
}

// Fails the test on each error line of a whole program's log the rule above
// keeps, the first `shown` of them in full and then their count.
inline void expect_silent_program_log(std::string_view log, std::size_t shown = 20) {
  const std::vector<std::string> errors = error_lines_but_unbound_descriptor_entries(log);
  for (std::size_t i = 0; i < errors.size() && i < shown; ++i) ADD_FAILURE() << errors[i];
  if (errors.size() > shown)
    ADD_FAILURE() << errors.size() << " error lines in the program's log, " << shown << " shown";
}

}  // namespace orsane_program::testing
