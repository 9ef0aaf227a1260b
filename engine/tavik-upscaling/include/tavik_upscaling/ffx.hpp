#pragma once
// FSR 2, 3 and 4 through the AMD FidelityFX API: `FfxLibrary` loads the API
// (Direct3D 12 only; the Vulkan back end is refused, as the API no longer
// serves it) and `FsrUpscaler` is one FSR upscaler of a major version and a
// quality mode: it builds the context for a display size, answers the render
// resolution and jitter phase count, and records the dispatch of each frame.
// Render thread only, except `record` (the thread executing the graph).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_upscaling/native_recording.hpp"
#include "tavik_upscaling/sdk_interface.hpp"
#include "tavik_upscaling/upscale_params.hpp"

namespace tavik_upscaling::ffx {

inline constexpr std::string_view kLibraryFileName = "libamd_fidelityfx_loader_dx12.so";

struct CreateUpscale {  // 0x00010000
  sdk::Header header{0x00010000, nullptr};
  std::uint32_t flags = 0;
  std::uint32_t max_render_width = 0;
  std::uint32_t max_render_height = 0;
  std::uint32_t max_upscale_width = 0;
  std::uint32_t max_upscale_height = 0;
  std::uint32_t padding = 0;
  sdk::MessageCallback callback = nullptr;
};
struct CreateUpscaleVersion {  // 0x0001000B
  sdk::Header header{0x0001000B, nullptr};
  std::uint32_t version = 0x01001001;
};
struct QueryRenderResolution {  // 0x00010003
  sdk::Header header{0x00010003, nullptr};
  std::uint32_t display_width = 0;
  std::uint32_t display_height = 0;
  std::uint32_t quality_mode = 0;
  std::uint32_t padding = 0;
  std::uint32_t* render_width = nullptr;
  std::uint32_t* render_height = nullptr;
};
struct QueryJitterPhaseCount {  // 0x00010004
  sdk::Header header{0x00010004, nullptr};
  std::uint32_t render_width = 0;
  std::uint32_t display_width = 0;
  std::int32_t* phase_count = nullptr;
};
struct QueryGpuMemory {  // 0x00010008
  sdk::Header header{0x00010008, nullptr};
  std::uint64_t* usage = nullptr;  // total, aliasable
};
struct DispatchUpscale {  // 0x00010001
  sdk::Header header{0x00010001, nullptr};
  void* command_list = nullptr;
  sdk::FfxResource colour{};
  sdk::FfxResource depth{};
  sdk::FfxResource motion_vectors{};
  std::array<sdk::FfxResource, 3> unused{};
  sdk::FfxResource output{};
  std::array<float, 2> jitter_offset{};
  std::array<float, 2> motion_vector_scale{};
  std::array<std::uint32_t, 2> render_size{};
  std::array<std::uint32_t, 2> upscale_size{};
  bool sharpening = false;
  std::array<std::uint8_t, 3> padding_a{};
  float sharpness = 0;
  float frame_time_ms = 0;
  float pre_exposure = 0;
  bool reset = false;
  std::array<std::uint8_t, 3> padding_b{};
  float camera_near = 0;
  float camera_far = 0;
  float vertical_fov = 0;
  float view_space_to_meters = 0;
  std::uint32_t flags = 0;
};
static_assert(sizeof(CreateUpscale) == 48 && sizeof(CreateUpscaleVersion) == 24 &&
              sizeof(QueryRenderResolution) == 48 && sizeof(QueryJitterPhaseCount) == 32 &&
              sizeof(QueryGpuMemory) == 24 && sizeof(DispatchUpscale) == 432);
static_assert(offsetof(DispatchUpscale, output) == 312 && offsetof(DispatchUpscale, jitter_offset) == 360 &&
              offsetof(DispatchUpscale, sharpening) == 392 && offsetof(DispatchUpscale, reset) == 408 &&
              offsetof(DispatchUpscale, flags) == 428);

// The create head for `display`: flags 0x39, with debug checking 0xB9 and the "FSR" callback.
CreateUpscale create_descriptor(Resolution display, bool debug_checking);

struct DispatchTextures {
  sdk::FfxResource colour, depth, motion_vectors, output;
};
// The frame's dispatch: jitter x negated, motion vectors scaled by minus the colour size.
DispatchUpscale dispatch_descriptor(void* command_list, const DispatchTextures& textures, const UpscaleParams& params,
                                    bool debug_view);

class FfxLibrary {
 public:
  // Vulkan: "AMD FFX SDK v2 doesn't support Vulkan anymore!".
  static std::expected<std::shared_ptr<FfxLibrary>, std::string> create(
      tavik_render_backend_api::RenderBackendType backend, const platform_vendor::TrustedLoader& loader);

  const std::shared_ptr<const sdk::SdkApi>& api() const { return api_; }
  tavik_render_backend_api::RenderBackendType backend() const { return backend_; }

 private:
  std::shared_ptr<const sdk::SdkApi> api_;
  tavik_render_backend_api::RenderBackendType backend_ = tavik_render_backend_api::RenderBackendType::Dx12;
};

struct ProviderVersion {
  std::string name;
  std::uint64_t id = 0;
  std::uint32_t major = 0;
};

class FsrUpscaler {
 public:
  // `native_device` is the ID3D12Device the contexts are created on.
  FsrUpscaler(std::shared_ptr<FfxLibrary> library, void* native_device, std::optional<std::uint64_t> version,
              std::uint32_t quality_mode, std::uint32_t major_version);

  static std::expected<std::vector<ProviderVersion>, std::string> available_versions(
      const FfxLibrary& library, tavik_render_backend_api::RenderBackendType device_backend, void* native_device);

  std::expected<void, std::string> build_context(Resolution display);
  std::expected<Resolution, std::string> render_resolution(Resolution display);
  std::optional<std::uint32_t> jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width);
  // One evaluation: four barriers to the common state, the dispatch, their mirrors.
  void record(NativeRecorder& recorder, const DispatchTextures& textures, const UpscaleParams& params);

  bool has_context() const { return context_ != nullptr; }
  std::uint32_t quality_mode() const { return quality_mode_; }

 private:
  std::shared_ptr<FfxLibrary> library_;
  void* native_device_;
  std::optional<std::uint64_t> version_;
  std::shared_ptr<sdk::SdkContext> context_;
  std::uint32_t quality_mode_;
  std::uint32_t major_version_;
};

}  // namespace tavik_upscaling::ffx
