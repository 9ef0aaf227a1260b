#pragma once
// Neural super sampling (NSS) through the Arm neural-graphics library, on
// Vulkan only: `NgLibrary` loads the library and `NssUpscaler` builds the
// context for a display size (NSS renders at half the display in each
// direction), answers the jitter phase count and records each frame's
// dispatch. Render thread only, except `record` (the thread executing the graph).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_upscaling/ffx.hpp"
#include "tavik_upscaling/native_recording.hpp"
#include "tavik_upscaling/sdk_interface.hpp"
#include "tavik_upscaling/upscale_params.hpp"

namespace tavik_upscaling::arm_ng {

inline constexpr std::string_view kLibraryFileName = "libngsdk.so";
inline constexpr std::uint64_t kNssEffect = 0x000F0000;

struct CreateNss {  // 0x000F0000
  sdk::Header header{0x000F0000, nullptr};
  std::uint32_t flags = 0x4F;
  std::uint32_t max_render_width = 0;
  std::uint32_t max_render_height = 0;
  std::uint32_t max_upscale_width = 0;
  std::uint32_t max_upscale_height = 0;
  std::uint32_t padding_a = 0;
  sdk::MessageCallback callback = nullptr;
  std::uint32_t quality_mode = 0;
  std::uint32_t padding_b = 0;
};
struct QueryJitterPhaseCount {  // 0x000F0004
  sdk::Header header{0x000F0004, nullptr};
  std::uint32_t render_width = 0;
  std::uint32_t display_width = 0;
  std::int32_t* phase_count = nullptr;
};
struct DispatchNss {  // 0x000F0001
  sdk::Header header{0x000F0001, nullptr};
  std::uint64_t command_buffer = 0;
  sdk::NgResource colour{};
  sdk::NgResource depth{};
  sdk::NgResource motion_vectors{};
  sdk::NgResource output{};
  sdk::NgResource unused{};
  std::array<float, 2> jitter_offset{};
  std::array<std::uint32_t, 2> upscale_size{};
  std::array<std::uint32_t, 2> render_size{};
  float camera_near = 0;
  float camera_far = 0;
  float vertical_fov = 0;
  float exposure = 0;
  std::array<float, 2> motion_vector_scale{};
  float frame_time_ms = 0;
  bool reset = false;
  std::array<std::uint8_t, 3> padding_a{};
  std::uint32_t flags = 0;
  std::uint32_t padding_b = 0;
  sdk::NgResource debug_output{};
  std::uint32_t debug_view = 0;
};
static_assert(sizeof(CreateNss) == 56 && sizeof(QueryJitterPhaseCount) == 32 && sizeof(DispatchNss) == 432);
static_assert(offsetof(DispatchNss, jitter_offset) == 304 && offsetof(DispatchNss, reset) == 356 &&
              offsetof(DispatchNss, flags) == 360 && offsetof(DispatchNss, debug_output) == 368 &&
              offsetof(DispatchNss, debug_view) == 424);

// The create head: maximum render size half the display (integer division).
CreateNss create_descriptor(Resolution display, std::uint32_t quality_mode, bool debug_checking);

struct DispatchTextures {
  sdk::NgResource colour, depth, motion_vectors, output;
};
// The frame's dispatch: jitter y negated (FSR negates x); with a debug view the
// output record is copied into the debug output.
DispatchNss dispatch_descriptor(std::uint64_t command_buffer, const DispatchTextures& textures,
                                const UpscaleParams& params, bool debug_checking,
                                std::optional<std::uint32_t> debug_view);

inline constexpr std::array<std::string_view, 3> kQualityNames{"Quality", "Balanced", "Performance"};
// The "Debug view" entries: 0 the absent value ("Off"), entry k the view k - 1.
inline constexpr std::size_t kDebugViewEntries = 18;
// The label of a debug view; a view above 16 reads "?".
std::string_view debug_view_label(std::optional<std::uint32_t> view);

class NgLibrary {
 public:
  static std::expected<std::shared_ptr<NgLibrary>, std::string> create(const platform_vendor::TrustedLoader& loader);
  const std::shared_ptr<const sdk::SdkApi>& api() const { return api_; }

 private:
  std::shared_ptr<const sdk::SdkApi> api_;
};

// What the Vulkan back end reports of the device NSS would run on.
struct NssDevice {
  tavik_render_backend_api::RenderBackendType backend = tavik_render_backend_api::RenderBackendType::Vulkan;
  // The three neural-graphics capabilities the Vulkan device was created with.
  std::array<bool, 3> neural_graphics{};
  sdk::CreateBackendVulkan handles{};
};

class NssUpscaler {
 public:
  NssUpscaler(std::shared_ptr<NgLibrary> library, NssDevice device, std::uint32_t quality_mode);

  static bool device_supported(const NssDevice& device);
  static std::expected<std::vector<ffx::ProviderVersion>, std::string> available_versions(const NgLibrary& library,
                                                                                          const NssDevice& device);

  std::expected<void, std::string> build_context(Resolution display);
  std::optional<std::uint32_t> jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width);
  // One evaluation: the output to the general layout (one way), a global
  // read-write barrier, the dispatch. Textures in `textures` carry their
  // states; `recorder` index 3 is the output.
  void record(NativeRecorder& recorder, const DispatchTextures& textures, const UpscaleParams& params);
  // Adds the "NSS Upscale Pass": reads colour, depth and motion vectors,
  // writes the output, and records the evaluation on the pass's Vulkan
  // command buffer, each texture's record in the state of the layout it rests in.
  void upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
               const tavik_render_graph::RenderGraphTexture& depth,
               const tavik_render_graph::RenderGraphTexture& motion_vectors,
               const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const;

  bool has_context() const { return context_ != nullptr; }
  std::uint32_t quality_mode() const { return quality_mode_; }

  // The NSS panel: "Upscale Mode" and "Debug view". True when the quality
  // changed; a picked debug view goes straight into its toggle and is no change.
  bool settings_ui();

 private:
  std::shared_ptr<NgLibrary> library_;
  NssDevice device_;
  std::shared_ptr<sdk::SdkContext> context_;
  std::uint32_t quality_mode_;
};

}  // namespace tavik_upscaling::arm_ng
