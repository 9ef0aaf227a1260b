#pragma once
// `IrradianceProbes`: a regular grid of irradiance probes that follows the
// camera in whole-probe steps. Each frame `recenter` places the grid and
// `update` records the passes that classify the probes, trace a fixed number
// of rays from each and blend the results into two persistent atlases (an
// irradiance atlas of 8 × 8 texel tiles and a visibility atlas of 16 × 16
// texel tiles, one tile per probe), which the caller's shading passes and the
// debug view (`render_debug`) sample. `draw_editor` is the settings panel of
// the volume's toggles.
//
// The host keeps only the grid placement and the three persistent handles;
// the probe data lives on the GPU. Render thread only; every toggle is read
// under its own lock at the start of the step that needs it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_sky/sky.hpp"

namespace tavik_irradiance_probes {

inline constexpr std::string_view kLogTarget = "tavik_irradiance_probes";

using UInt3 = std::array<std::uint32_t, 3>;
using Int3 = std::array<std::int32_t, 3>;
using Float3 = std::array<float, 3>;

// Texels per side of a probe's tile in each atlas; the outer ring of a tile
// repeats its octahedral neighbours so that bilinear taps never bleed into
// the next probe.
inline constexpr std::uint32_t kIrradianceTile = 8;
inline constexpr std::uint32_t kVisibilityTile = 16;
// Threads per group of the classify, post-classify and trace kernels.
inline constexpr std::uint32_t kGroupSize = 64;

// Adds a set of bindings to a pass; the renderer that owns the set gives it.
using BindingStep = std::function<tavik_render_graph::PassBuilder(tavik_render_graph::PassBuilder)>;

// The trace kernel finds later bindings by position, so each set binds
// exactly this many slots (an absent set binds as many empty ones).
inline constexpr std::array<std::size_t, 2> kWorldBindingCounts = {8, 7};  // by world kind
inline constexpr std::size_t kSceneBindingCount = 1;

// Bit 5 of the trace kernel's permutation: the world kind. Bit 0: ray queries.
inline constexpr std::uint32_t kWorldKindShift = 5;
inline constexpr std::uint32_t kRayQueryBit = 1;

// The ray-tracing world's bindings; its kind (0 classic, 1 clusters) also
// selects the trace kernel's permutation.
struct RtWorldBindings {
  std::uint32_t kind = 0;
  BindingStep bind_to_pass;
};

// Bound as constant data by every update pass and by the debug view.
#pragma pack(push, 1)
struct IrradianceProbesConstants {
  Float3 origin{};
  Float3 probe_spacing{};
  UInt3 probe_counts{};
  std::uint32_t probe_count = 0;  // X × Y × Z
  Int3 scroll_offset{};
  Int3 scroll_delta{};
  float irradiance_gamma = 0;
  float hysteresis = 0;
  std::uint32_t rays_per_probe = 0;
};
struct ProbeFrameConstants {
  std::uint32_t frame_value = 0;
  std::uint32_t reset = 0;
};
#pragma pack(pop)
static_assert(sizeof(IrradianceProbesConstants) == 76);
static_assert(sizeof(ProbeFrameConstants) == 8);

// What the caller hands `update`; pointers are borrowed for the call. `tlas`
// and `sky` are required.
struct IrradianceProbesInputs {
  RtWorldBindings world_bindings;
  const tavik_render_graph::MutRenderGraphHandle* tlas = nullptr;
  const tavik_sky::SkyResources* sky = nullptr;
  BindingStep scene_bindings;  // one slot; absent: one empty slot
  Float3 world_bounds_min{};
  Float3 world_bounds_max{};
  std::uint32_t frame_value = 0;
  // The frame's shader feature bits; their ray-query bit asks for the inline form of the trace.
  std::uint32_t permutation = 0;
};

// This frame's probe data, as the caller's shading passes and the debug view read it.
struct IrradianceProbesOutput {
  IrradianceProbesConstants constants;
  tavik_render_graph::RenderGraphTexture irradiance_atlas;  // "Irradiance Probe Atlas", R11g11b10Ufloat
  tavik_render_graph::RenderGraphTexture visibility_atlas;  // "Visibility Probe Atlas", R16g16Sfloat
  tavik_render_graph::RenderGraphBuffer probe_state;        // "Irradiance Probe State", one word per probe
};

// Extents and launch sizes of one update, from the counts and rays read for it.
struct ProbePlan {
  UInt3 counts{};
  std::uint32_t probe_count = 0;
  std::uint32_t rays_per_probe = 0;
  std::array<std::uint32_t, 2> irradiance_extent{};  // (X·Y·8) × (Z·8)
  std::array<std::uint32_t, 2> visibility_extent{};  // (X·Y·16) × (Z·16)
  std::array<std::uint32_t, 2> ray_data_extent{};    // R × P
  std::uint32_t probe_groups = 0;                    // ceil(P / 64)
  std::uint32_t trace_groups = 0;                    // ceil(P · R / 64)
  friend bool operator==(const ProbePlan&, const ProbePlan&) = default;
};
ProbePlan plan_probes(UInt3 counts, std::uint32_t rays_per_probe);

// The largest 2D texture side the devices the engine runs on take, and the
// group count every Vulkan device takes along x.
inline constexpr std::uint32_t kMaxTextureExtent = 16384;
inline constexpr std::uint32_t kMaxGroupCount = 65535;
// Whether the atlases, the ray data and the launches of `counts` probes with
// `rays_per_probe` rays fit those limits; the panel's ranges reach grids that
// do not (64 × 32 probes make a 32,768-texel-wide visibility atlas), and a
// toggle file any count.
bool fits_device_limits(UInt3 counts, std::uint32_t rays_per_probe);

// The trace's form for the frame: inline when the frame's bits ask for ray
// queries and the device has them, else the other form the device has.
enum class TraceForm : std::uint8_t { Inline, Pipeline };
std::optional<TraceForm> trace_form(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                    std::uint32_t permutation);

// The trace kernel's feature bits: the frame's bits with the world kind in
// bit 5 and the ray-query bit of the form.
std::uint32_t trace_permutation(std::uint32_t permutation, std::uint32_t world_kind, TraceForm form);

// One record of "Probe debug instances".
struct ProbeDebugInstance {
  Float3 centre{};
  float radius = 0;
  std::array<float, 4> colour{1, 1, 1, 0};
};
static_assert(sizeof(ProbeDebugInstance) == 32);

#pragma pack(push, 1)
struct ProbeDebugConstants {
  std::array<std::byte, 528> camera{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t debug_mode = 0;
};
#pragma pack(pop)
static_assert(sizeof(ProbeDebugConstants) == 540);

// What `render_debug` is given besides the update's output; borrowed for the call.
struct ProbeDebugTargets {
  std::array<std::byte, 528> camera_constants{};
  // Written through storage, so it needs `TextureUsage::STORAGE`.
  const tavik_render_graph::RenderGraphTexture* colour = nullptr;
  // Reversed depth of the frame, tested against by the spheres.
  const tavik_render_graph::RenderGraphTexture* depth = nullptr;
};

class IrradianceProbes {
 public:
  // Takes three consecutive persistent handles: irradiance atlas, visibility
  // atlas, probe state. Reads the counts and spacing toggles.
  explicit IrradianceProbes(tavik_render_graph::RenderGraphPersistentStore& store);

  // Once per frame before `update`: re-reads the counts and spacing and
  // snaps the grid's origin around `camera_position` to whole probe steps.
  void recenter(const Float3& camera_position);

  // Records the update passes. Nothing is recorded (and the first such call
  // logs a warning) on a device that traces neither inline nor by pipeline,
  // or for a grid and ray count that do not fit the device limits.
  std::optional<IrradianceProbesOutput> update(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                               tavik_render_graph::RenderGraph& graph,
                                               const tavik_shader_database::ShaderPipelineSource& shaders,
                                               const IrradianceProbesInputs& inputs);

  // With "Debug Visualize Probes" on, draws every probe as a sphere and
  // composites them over `targets.colour`; off, records nothing.
  void render_debug(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
                    const ProbeDebugTargets& targets, const IrradianceProbesOutput& output) const;

  // The settings panel, drawn into the current ImGui window.
  void draw_editor() const;

  // The records of "Probe debug instances", x fastest, then y, then z.
  std::vector<ProbeDebugInstance> debug_instances() const;

  tavik_render_graph::RenderGraphPersistentHandle irradiance_atlas_handle;
  tavik_render_graph::RenderGraphPersistentHandle visibility_atlas_handle;
  tavik_render_graph::RenderGraphPersistentHandle probe_state_handle;
  UInt3 probe_counts{};
  Float3 probe_spacing{};
  Float3 origin{};
  Int3 scroll_offset{};
  Int3 scroll_delta{};

 private:
  void read_grid_toggles();
  std::uint32_t read_rays_per_probe();

  bool warned_empty_grid_ = false;
  bool warned_no_rays_ = false;
  bool warned_untraceable_ = false;
  bool warned_too_large_ = false;
};

// One axis of `recenter`: the snapped origin for camera coordinate `camera`.
float snapped_origin(float camera, std::uint32_t count, float spacing);
// The whole probe steps from `from` to `to`, halves away from zero,
// saturated to i32, NaN as 0.
std::int32_t probe_steps(float from, float to, float spacing);

}  // namespace tavik_irradiance_probes
