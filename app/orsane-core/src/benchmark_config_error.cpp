/*
 * Renders a benchmark configuration error as one display sentence by visiting the variant in
 * case_. Each alternative carries the names and numbers its sentence needs, so nothing is looked
 * up while formatting. The error itself is left unchanged, and the text can be requested
 * repeatedly.
 */
#include "orsane_core/benchmark_config_error.hpp"

#include <fmt/format.h>

namespace orsane_core {
namespace {

// Merges the lambdas below into one callable whose overloads std::visit chooses between by type.
template <class... F>
struct BenchmarkConfigErrorOverloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string BenchmarkConfigError::to_string() const {
  using namespace config_error;
  // No generic lambda is present, so a new alternative stops the build until it has a sentence.
  // Every lambda has to return std::string, hence the explicit wrapping of the fixed texts.
  return std::visit(BenchmarkConfigErrorOverloaded{
                        [](const UnsupportedCapability& e) {
                          return fmt::format("GPU doesn't support required capabilities for {}", e.benchmark);
                        },
                        [](const NoUpscalerAvailable& e) {
                          return fmt::format("No upscaler is available on this device/backend for {}", e.benchmark);
                        },
                        [](const DisabledSetting& e) { return fmt::format("{} is not enabled", e.setting); },
                        [](const InapplicableSetting& e) {
                          return fmt::format("{} is not applicable to benchmark variant {}", e.setting, e.benchmark);
                        },
                        [](const ResolutionExceedsLimit& e) {
                          // With the reason "Too large" this reads "Too large: requested
                          // 7680x4320, maximum is 3840x2160".
                          return fmt::format("{}: requested {}x{}, maximum is {}x{}", e.reason, e.width, e.height,
                                             e.max_width, e.max_height);
                        },
                        [](const ConstraintViolation& e) {
                          // The allowed value is inserted as it stands, so the creator of the
                          // error must supply it ready for display.
                          return fmt::format("{} is not supported for {}. Supported: {}", e.upscaler, e.benchmark,
                                             e.allowed);
                        },
                        [](const UnsupportedOpacityMicromaps&) {
                          return std::string("Opacity micromaps are not supported by this GPU");
                        },
                        [](const UnsupportedShaderExecutionReordering&) {
                          return std::string("Shader execution reordering is not supported by this GPU");
                        },
                        [](const UnsupportedUpscaler& e) {
                          return fmt::format("Upscaler {} is not supported by this device", e.upscaler);
                        },
                        [](const InvalidCombination& e) {
                          return fmt::format("Invalid renderer/mode combination: {} with {}", e.renderer, e.mode);
                        },
                        [](const InvalidUpscalerQuality& e) { return e.message; },
                        [](const UnavailableInBuild& e) {
                          // The adjacent literals join into a single format string with two
                          // placeholders, filled by benchmark and need in that order.
                          return fmt::format(
                              "{} cannot run in this build: it needs {}, which Vulkan, the only back end this build "
                              "renders with, offers on no device",
                              e.benchmark, e.need);
                        },
                    },
                    case_);
}

}  // namespace orsane_core
