#pragma once
// Intel XeSS, loaded at run time from "libxess.so" through the trusted vendor
// loader. `XessLibrary` holds the three entry-point tables (common, Vulkan,
// Direct3D 12), each with its own handle of the library; every listed entry
// point must resolve. `XessUpscaler` is one XeSS context. Render thread only;
// the logging callback only writes log records and may run on any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform_vendor/trusted_loader.hpp"
#include "tavik_upscaling/upscale_params.hpp"

namespace tavik_upscaling::xess {

inline constexpr std::string_view kLibraryFileName = "libxess.so";

inline constexpr std::array<const char*, 21> kCommonEntryPoints{"xessGetVersion",
                                                                "xessGetIntelXeFXVersion",
                                                                "xessGetProperties",
                                                                "xessGetInputResolution",
                                                                "xessGetOptimalInputResolution",
                                                                "xessGetJitterScale",
                                                                "xessGetVelocityScale",
                                                                "xessDestroyContext",
                                                                "xessSetJitterScale",
                                                                "xessSetVelocityScale",
                                                                "xessSetExposureMultiplier",
                                                                "xessGetExposureMultiplier",
                                                                "xessSetMaxResponsiveMaskValue",
                                                                "xessGetMaxResponsiveMaskValue",
                                                                "xessSetLoggingCallback",
                                                                "xessIsOptimalDriver",
                                                                "xessForceLegacyScaleFactors",
                                                                "xessGetPipelineBuildStatus",
                                                                "xessSelectNetworkModel",
                                                                "xessStartDump",
                                                                "xessGetProfilingData"};
inline constexpr std::array<const char*, 9> kVulkanEntryPoints{"xessVKGetRequiredInstanceExtensions",
                                                               "xessVKGetRequiredDeviceExtensions",
                                                               "xessVKGetRequiredDeviceFeatures",
                                                               "xessVKCreateContext",
                                                               "xessVKBuildPipelines",
                                                               "xessVKInit",
                                                               "xessVKGetInitParams",
                                                               "xessVKExecute",
                                                               "xessVKGetResourcesToDump"};
inline constexpr std::array<const char*, 7> kD3d12EntryPoints{"xessD3D12GetResourcesToDump",
                                                              "xessD3D12GetProfilingData",
                                                              "xessD3D12CreateContext",
                                                              "xessD3D12BuildPipelines",
                                                              "xessD3D12Init",
                                                              "xessD3D12GetInitParams",
                                                              "xessD3D12Execute"};

// "Xess error: <description>" of a non-zero result; warnings (positive codes) too.
std::string error_text(std::int32_t code);
std::string_view code_description(std::int32_t code);  // "" for an unmapped code
// The settings widget's name of quality 100 to 106; "" for another value.
std::string_view quality_name(std::uint32_t quality);

struct Version {
  std::uint16_t major = 0, minor = 0, patch = 0, reserved = 0;
};
using LoggingCallback = void (*)(const char* message, std::int32_t level);
// The SDK's messages: level 0 debug, 1 info, 2 warning, 3 error, target "XeSS";
// another level stops the program.
void logging_callback(const char* message, std::int32_t level);

// One entry-point table with the library handle that backs it.
template <std::size_t N>
struct EntryTable {
  std::shared_ptr<platform_vendor::VendorLibrary> library;
  std::array<void*, N> entries{};
};

class XessLibrary {
 public:
  // Any open or entry point that fails: "Could not load `libxess.so`: <cause>".
  static std::expected<std::shared_ptr<XessLibrary>, std::string> load(const platform_vendor::TrustedLoader& loader);

  // "major.minor.patch" from `xessGetVersion`; empty when the call fails.
  std::string version() const;

  template <typename Function>
  Function common(std::string_view name) const {
    return reinterpret_cast<Function>(find(common_, kCommonEntryPoints, name));
  }

 private:
  template <std::size_t N>
  static void* find(const EntryTable<N>& table, const std::array<const char*, N>& names, std::string_view name);

  EntryTable<21> common_;
  EntryTable<9> vulkan_;
  EntryTable<7> d3d12_;
};

}  // namespace tavik_upscaling::xess
