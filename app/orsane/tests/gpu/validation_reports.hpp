#pragma once
// The validation check of the test renderer's frames, for its GPU tests.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"

namespace orsane_program::testing {

// Descriptor reports of resources the reporting pass does not bind are the
// synchronization checker's reading of the bindless arrays
// (validation_reports.hpp); they are left out with the objects each lists.
// Every other validation error fails the test, a hazard on what a pass binds among them.
inline void expect_no_validation_errors_but_unbound_descriptor_entries() {
  bool skipping = false;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target != tavik_render_backend_vulkan::kValidationLogTarget ||
        record.level != tavik_foundation::log::Level::Error) {
      continue;
    }
    const std::string& line = record.message;
    const bool unbound_entry = tavik_render_backend_vulkan::test_support::reports_resource_outside_its_pass(line);
    if (unbound_entry || (skipping && line.starts_with("- "))) {
      skipping = true;
      continue;
    }
    skipping = false;
    ADD_FAILURE() << tavik_foundation::testing::record_line(record);
  }
  tavik_foundation::testing::capture_logs().clear();
}

// The same check over a program's standard output, where its log and the
// validation layer's own output go: the lines that report an error, but the
// descriptor reports on resources the reporting pass does not bind, each with
// the object lines that follow it. Without debug utilities the layer prints
// its reports itself and names neither pass nor resource, so each one stays.
inline std::vector<std::string> error_lines_but_unbound_descriptor_entries(const std::string& log) {
  constexpr std::string_view kValidation = "[VK VALIDATION][ERROR] ";
  std::vector<std::string> errors;
  bool skipping = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kValidation);
    if (at != std::string::npos) {
      const std::string_view message = std::string_view(line).substr(at + kValidation.size());
      if (tavik_render_backend_vulkan::test_support::reports_resource_outside_its_pass(message) ||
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

}  // namespace orsane_program::testing
