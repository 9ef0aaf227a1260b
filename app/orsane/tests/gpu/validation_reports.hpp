#pragma once
// The validation check of the test renderer's frames, for its GPU tests.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace orsane_program::testing
