// The application's errors as the dialogs and logs show them: display text,
// diagnostic form and source chain of every level.

#include <gtest/gtest.h>

#include <array>

#include "orsane_core/app_error.hpp"

namespace orsane_core {
namespace {

using tavik_render_backend_api_types::Vendor;
using Strings = std::vector<std::string>;

// One row holds an error and the texts expected of it. The views point at string literals, so they
// stay valid for the whole test, while sources owns its strings because it is compared with the
// vector that sources() returns. The rows are filled as aggregates, so a new field or a changed
// field order must be followed in the table.
struct InitCase {
  InitError error;
  std::string_view display;
  std::string_view debug;
  Strings sources;
};

// Covers display, diagnostic form and source chain together, because where an error shows its
// wrapped error's text decides where its chain has to begin.
TEST(AppError, InitErrorTexts) {
  // The first element is the program path, which the expected text leaves out. The remaining
  // arguments are each followed by a blank, so "a" and "b" give "a b " with a trailing blank, and
  // an argv with the path alone gives empty quotes.
  const std::array<std::string_view, 3> argv{"/opt/orsane", "a", "b"};
  const std::array<std::string_view, 1> no_arguments{"/opt/orsane"};
  // An error with a text of its own lists the wrapped error as its first source: ExportError
  // around "disk full" has the sources {"disk full"}. An error that shows the wrapped text as its
  // own starts one step further down, so that no text appears twice: StreamingError around "no
  // world", caused by "io", displays "no world" and has the sources {"io"}. Tavik around an error
  // without a cause therefore has an empty chain.
  const InitCase cases[] = {
      {init_error::RequestedDeviceNotFound{"X"},
       R"(Requested device "X" could not be found)",
       R"(RequestedDeviceNotFound("X"))",
       {}},
      {init_error::RequestedDeviceUnsupported{"RTX"},
       R"(Requested device "RTX" doesn't support ray tracing)",
       R"(RequestedDeviceUnsupported("RTX"))",
       {}},
      {init_error::UnsupportedDevices{}, "No devices found that support ray tracing", "UnsupportedDevices", {}},
      {init_error::MissingShaderTarget{"llvmpipe", "DXIL", "SPIR-V"},
       R"(The shader database holds only the SPIR-V shader target; the device "llvmpipe" needs the DXIL target)",
       R"(MissingShaderTarget { device_name: "llvmpipe", needed: "DXIL", available: "SPIR-V" })",
       {}},
      {init_error::MinimalDriverVersion{Vendor::named(Vendor::Kind::Nvidia), {576, 80, 0}},
       "Nvidia driver 576.80.0 or newer is required",
       "MinimalDriverVersion { vendor: Nvidia, required: 576.80.0 }",
       {}},
      {init_error::MultipleInstances{},
       "Cannot run multiple Orsane instances at the same time",
       "MultipleInstances",
       {}},
      {InitError::invalid_cli_args("bad option", argv),
       R"(Failed parsing commandline arguments "a b ")",
       R"(InvalidCliArgs("bad option"))",
       {"bad option"}},
      {InitError::invalid_cli_args("bad", no_arguments),
       R"(Failed parsing commandline arguments "")",
       R"(InvalidCliArgs("bad"))",
       {"bad"}},
      {init_error::ExportError{ChainedError("disk full")},
       "Failed exporting results to disk",
       R"(ExportError("disk full"))",
       {"disk full"}},
      {init_error::StreamingError{ChainedError("no world", ChainedError("io"))},
       "no world",
       R"(StreamingError("no world"))",
       {"io"}},
      {init_error::InvalidBenchmarkConfiguration{config_error::UnsupportedOpacityMicromaps{}},
       "Opacity micromaps are not supported by this GPU",
       R"(InvalidBenchmarkConfiguration("Opacity micromaps are not supported by this GPU"))",
       {}},
      {init_error::Tavik{ChainedError("Event loop failed to initialize")},
       "Event loop failed to initialize",
       R"(Tavik("Event loop failed to initialize"))",
       {}},
      {init_error::Other{ChainedError("Failed to get path of executable", ChainedError("ENOENT"))},
       "Failed to get path of executable",
       R"(Other("Failed to get path of executable"))",
       {"ENOENT"}},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    // The display text is added to the failure because a mismatch between two source lists, above
    // all empty ones, would not tell which row it belongs to.
    EXPECT_EQ(c.error.sources(), c.sources) << c.display;
  }
}

TEST(AppError, RuntimeErrorTexts) {
  // The tuples are filled from braces, which relies on the alternatives converting to RuntimeError
  // implicitly. The order is error, display text, diagnostic form, and the loop's binding below
  // depends on it.
  const std::tuple<RuntimeError, std::string_view, std::string_view> cases[] = {
      {runtime_error::ExportError{ChainedError("csv")}, "Failed exporting results to disk", R"(ExportError("csv"))"},
      {runtime_error::InvalidBenchmarkConfiguration{config_error::DisabledSetting{"Upscaler"}},
       "Upscaler is not enabled", R"(InvalidBenchmarkConfiguration("Upscaler is not enabled"))"},
      {runtime_error::Auth{}, "User must authenticate in the start menu before running a benchmark", "Auth"},
      {runtime_error::StreamingError{ChainedError("lost")}, "lost", R"(StreamingError("lost"))"},
      {runtime_error::Other{ChainedError("Tavik logged one or more errors")}, "Tavik logged one or more errors",
       R"(Other("Tavik logged one or more errors"))"},
  };
  for (const auto& [error, display, debug] : cases) {
    EXPECT_EQ(error.to_string(), display);
    EXPECT_EQ(error.debug_string(), debug);
  }
}

TEST(AppError, LevelsAndSources) {
  // At this level the display text is general and the specific reason moves into the sources, so a
  // dialog that shows to_string() alone would not name the cause.
  const AppError init = InitError(init_error::MultipleInstances{});
  EXPECT_EQ(init.to_string(), "Failed to initialize Orsane");
  EXPECT_EQ(init.sources(), (Strings{"Cannot run multiple Orsane instances at the same time"}));
  // The diagnostic form nests instead: the level's name wraps the inner error's own debug text.
  EXPECT_EQ(init.debug_string(), "Init(MultipleInstances)");

  const AppError runtime = RuntimeError(runtime_error::Auth{});
  EXPECT_EQ(runtime.to_string(), "Failed to run Orsane");
  EXPECT_EQ(runtime.sources(), (Strings{"User must authenticate in the start menu before running a benchmark"}));

  // The render loop's error is shown as itself: its source is its own cause, not the error.
  const AppError loop = AppError::render_loop(ChainedError("swapchain lost", ChainedError("device removed")));
  // Were this level to behave like the two above, "swapchain lost" would be found in the sources.
  // Here it is the display text, and the chain starts at "device removed".
  EXPECT_EQ(loop.to_string(), "swapchain lost");
  EXPECT_EQ(loop.sources(), (Strings{"device removed"}));

  // RunError is built straight from a RuntimeError, yet app_error() hands back the outer level:
  // the text is the general one, not the request to authenticate.
  const RunError run = RuntimeError(runtime_error::Auth{});
  EXPECT_EQ(run.app_error().to_string(), "Failed to run Orsane");
}

TEST(BenchmarkConfigError, Texts) {
  // The resolution row gives the requested size before the limit, and 3841 is one above the
  // permitted width of 3840. ConstraintViolation takes its supported choices as one text that is
  // already joined, and InvalidUpscalerQuality is shown exactly as it was given.
  const std::pair<BenchmarkConfigError, std::string_view> cases[] = {
      {config_error::UnsupportedCapability{"KVF Upscale: performance"},
       "GPU doesn't support required capabilities for KVF Upscale: performance"},
      {config_error::NoUpscalerAvailable{"Upscaling"}, "No upscaler is available on this device/backend for Upscaling"},
      {config_error::InapplicableSetting{"Preset", "NRC"}, "Preset is not applicable to benchmark variant NRC"},
      {config_error::ResolutionExceedsLimit{"WorkGraph rendering cannot exceed 4K render resolution", 3841, 2160, 3840,
                                            2160},
       "WorkGraph rendering cannot exceed 4K render resolution: requested 3841x2160, maximum is 3840x2160"},
      {config_error::ConstraintViolation{"FSR 4", "KVF Upscale: image quality", "NSS, FSR 1"},
       "FSR 4 is not supported for KVF Upscale: image quality. Supported: NSS, FSR 1"},
      {config_error::UnsupportedShaderExecutionReordering{},
       "Shader execution reordering is not supported by this GPU"},
      {config_error::UnsupportedUpscaler{"XeSS"}, "Upscaler XeSS is not supported by this device"},
      {config_error::InvalidCombination{"RayTracing", "WorkGraph"},
       "Invalid renderer/mode combination: RayTracing with WorkGraph"},
      {config_error::InvalidUpscalerQuality{"--upscaler-quality-nss cannot be used with --upscaler fsr2"},
       "--upscaler-quality-nss cannot be used with --upscaler fsr2"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace orsane_core
