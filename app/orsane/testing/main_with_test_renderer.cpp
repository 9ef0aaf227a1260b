// The orsane program of the tests: the program itself plus the test scene
// renderer for benchmark kind 0, with "VK_EXT_debug_utils" on so that the
// validation reports of its runs name what they are about. With
// ORSANE_TEST_PROGRAM_CRASH=1 it writes through a null pointer instead of
// registering the renderer. With ORSANE_TEST_RENDER_RESOLUTION ("320x180")
// the runs its screens start render at that size (small_runs.hpp).
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_program/testing/small_runs.hpp"
#include "orsane_program/testing/test_renderer.hpp"
#include "orsane_ui/program_screens.hpp"

// Volatile so the compiler keeps the store that faults.
int* volatile g_nowhere = nullptr;

// A fault in the program's own code once it runs (telemetry and its crash
// handler are up), for the test that reads the crash dump back. The sanitizer
// builds' null-pointer check would end the program before the fault, with no
// signal and no dump.
extern "C" __attribute__((noinline, no_sanitize("undefined"))) void orsane_test_program_write_through_null() {
  *g_nowhere = 1;
}

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  extensions.enable_debug_util = true;
  // The tests reach every start-screen button, and open the screen
  // ORSANE_TEST_SCREEN names instead of the start screen.
  const char* opening = std::getenv("ORSANE_TEST_SCREEN");
  const auto run_size = orsane_program::testing::small_run_size_from_environment();
  if (!run_size) {
    fmt::print(stderr, "{}\n", run_size.error());
    return 1;
  }
  extensions.screens = [opening = std::string(opening != nullptr ? opening : ""), size = *run_size] {
    return orsane_program::testing::with_small_runs(orsane_ui::program_screens(false, opening), size);
  };
  const char* crash = std::getenv("ORSANE_TEST_PROGRAM_CRASH");
  if (crash != nullptr && std::string_view(crash) == "1") {
    extensions.register_renderers = [](orsane_app::SceneRenderers&) { orsane_test_program_write_through_null(); };
  } else {
    extensions.register_renderers = orsane_program::testing::register_test_renderer;
  }
  return orsane_app::run_program(arguments, std::move(extensions));
}
