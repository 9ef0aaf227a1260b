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
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_upscaling/native_recording.hpp"
#include "tavik_upscaling/upscale_params.hpp"
#include "tavik_upscaling/vulkan_recorder.hpp"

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
  template <typename Function>
  Function vulkan(std::string_view name) const {
    return reinterpret_cast<Function>(find(vulkan_, kVulkanEntryPoints, name));
  }

 private:
  template <std::size_t N>
  static void* find(const EntryTable<N>& table, const std::array<const char*, N>& names, std::string_view name);

  EntryTable<21> common_;
  EntryTable<9> vulkan_;
  EntryTable<7> d3d12_;
};

// The Vulkan objects a context is created on, from the Vulkan back end.
struct VulkanHandles {
  std::uint64_t instance = 0;
  std::uint64_t physical_device = 0;
  std::uint64_t device = 0;
};

struct Size2d {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What `xessVKInit` receives (the Direct3D 12 form has the same layout).
struct InitParams {
  Size2d output{};
  std::uint32_t quality = 0;
  // Inverted depth (bit 1) and motion vectors in normalised device coordinates (bit 4).
  std::uint32_t flags = 18;
  std::uint32_t creation_node_mask = 0;
  std::uint32_t visible_node_mask = 0;
  void* temp_buffer_heap = nullptr;
  std::uint64_t buffer_heap_offset = 0;
  void* temp_texture_heap = nullptr;
  std::uint64_t texture_heap_offset = 0;
  void* pipeline_cache = nullptr;
};
static_assert(sizeof(InitParams) == 64);

// One texture as `xessVKExecute` receives it.
using ImageViewInfo = VulkanImageView;
struct Coord {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};
// What `xessVKExecute` receives: the exposure-scale and responsive-mask
// textures are left empty, every coordinate base is 0.
struct ExecuteParams {
  ImageViewInfo colour{};
  ImageViewInfo velocity{};
  ImageViewInfo depth{};
  ImageViewInfo exposure_scale{};
  ImageViewInfo responsive_mask{};
  ImageViewInfo output{};
  float jitter_offset_x = 0;
  float jitter_offset_y = 0;
  float exposure_scale_value = 1;
  std::uint32_t reset_history = 0;
  std::uint32_t input_width = 0;
  std::uint32_t input_height = 0;
  std::array<Coord, 6> bases{};  // colour, motion vectors, depth, responsive mask, reserved, output
};
static_assert(sizeof(ImageViewInfo) == 48 && sizeof(ExecuteParams) == 360);

// The images in pass order (colour, depth, motion vectors, output); the
// input size is the colour texture's, the jitter is passed unchanged.
ExecuteParams execute_params(const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
                             const UpscaleParams& params);

// One XeSS context on a Vulkan device; destroyed with the upscaler.
class XessUpscaler {
 public:
  static std::expected<XessUpscaler, std::string> create(std::shared_ptr<XessLibrary> library,
                                                         const VulkanHandles& device, std::uint32_t quality);
  XessUpscaler(XessUpscaler&& other) noexcept;
  XessUpscaler& operator=(XessUpscaler&&) = delete;
  ~XessUpscaler();

  std::expected<Resolution, std::string> render_resolution(Resolution output) const;
  // Readies the context for `output`; a driver the library calls outdated fails it.
  std::expected<void, std::string> init(Resolution output);
  std::uint32_t quality() const { return quality_; }
  // Adds the "Xess upscale" pass: reads colour, depth and motion vectors,
  // writes the output, and runs `record` on the pass's Vulkan command buffer.
  void upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
               const tavik_render_graph::RenderGraphTexture& depth,
               const tavik_render_graph::RenderGraphTexture& motion_vectors,
               const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const;
  // One evaluation: the textures to XeSS's states, `xessVKExecute` on the
  // native command buffer, the mirrors back and the engine's bindings again.
  // A failing execute is logged; the barriers are recorded all the same.
  static void record(const XessLibrary& library, void* context, NativeRecorder& recorder,
                     const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
                     const UpscaleParams& params);
  // The "Upscale Mode" list of the seven qualities; true when the quality changed.
  bool settings_ui();

 private:
  XessUpscaler(std::shared_ptr<XessLibrary> library, void* context, std::uint32_t quality)
      : library_(std::move(library)), context_(context), quality_(quality) {}

  std::shared_ptr<XessLibrary> library_;
  void* context_ = nullptr;
  std::uint32_t quality_ = 0;
};

}  // namespace tavik_upscaling::xess
