#pragma once
// `MeshPicker`: finds the mesh part and instance under the mouse cursor on the
// GPU. The application stores a cursor position in `pending_request`; the next
// `update` (called once per frame while the frame's graph is built, after the
// geometry passes) adds the one-thread compute pass "Mesh Picker Query", which
// reads the frame's visibility buffer ("pick_mesh") or traces one ray inline
// against the scene's top-level acceleration structure ("pick_mesh_rt_inline")
// and writes one 36-byte `MeshPickInfo`, read back some frames later. `update`
// polls those read-backs without waiting and applies them, oldest first, to
// the caller's `MeshSelection`.
//
// Render thread only; the picker never blocks. A cursor outside the view is a
// miss: the query still runs, with a pixel outside the grid that the shaders
// answer with "nothing hit".

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_render_graph/pass_builders.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace tavik_mesh_picker {

namespace rg = tavik_render_graph;

// "34f408a8d37acd47", retail true: while false no query is issued and a pending
// request stays pending (read-backs in flight are still consumed).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPickingEnabled;

inline constexpr std::string_view kPickPassName = "Mesh Picker Query";
inline constexpr std::string_view kPickInfoBufferName = "Mesh Picker Info Buffer";
inline constexpr std::string_view kRasterPipeline = "pick_mesh";
inline constexpr std::string_view kTracedPipeline = "pick_mesh_rt_inline";
// Word 1 of a record that hit nothing; also the cursor pixel of a request outside the view.
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The record the pick shaders write: word 0 the mesh part, word 1 the mesh
// instance (`kNone`: nothing hit). The shaders of this library fill words 2
// and 3 with the cursor pixel and word 6 with the hit's node; the traced one
// adds the primitive index (word 4) and the hit distance as float bits (word
// 5). The picker passes the other words on unchanged.
struct MeshPickInfo {
  std::array<std::uint32_t, 9> words{};
  std::uint32_t mesh_part() const { return words[0]; }
  std::uint32_t mesh_instance() const { return words[1]; }
  bool hit() const { return words[1] != kNone; }
  friend bool operator==(const MeshPickInfo&, const MeshPickInfo&) = default;
};
static_assert(sizeof(MeshPickInfo) == 36);

// Record 0 of a read-back; a list that is empty or not a whole number of
// 36-byte records is a broken read-back and stops the program.
MeshPickInfo first_pick_record(std::span<const std::byte> bytes);

// The pass's inline constants, 100 bytes without padding.
struct MeshPickerQuery {
  std::array<float, 16> camera_matrix;
  std::array<std::uint32_t, 2> cursor_pixel;
  std::array<std::uint32_t, 2> target_size;
  std::array<float, 3> camera_position;
  std::array<std::uint32_t, 2> reserved;
};
static_assert(sizeof(MeshPickerQuery) == 100);

// floor(coordinate × extent) when that lies inside 0..extent − 1, else `kNone`
// (negative, NaN, at or beyond the far edge): a click outside the view picks nothing.
std::uint32_t cursor_pixel(float coordinate, std::uint32_t extent);

// Adds a scene's bindings to a pass; the scene runtime provides them.
using BindingStep = std::function<rg::PassBuilder(rg::PassBuilder)>;

// Runs `step` on `pass` and asserts that it added exactly `expected` bindings,
// as the shaders find their later resources by position. The messages name the
// step (`what`), where it came from (`source`) and the shaders that read it.
rg::PassBuilder bind_exactly(rg::PassBuilder pass, const BindingStep& step, std::size_t expected, std::string_view what,
                             std::string_view source, std::string_view shaders);

// The scene's geometry buffers in one of two layouts: 0 (the scene's mesh
// bindings: four buffers and four optional ones, absent ones bound empty) or 1
// (seven buffers). `bind_to_pass` must add exactly that many bindings; the
// pick shaders find their later resources by position.
struct GeometryBindings {
  std::uint32_t layout = 0;
  BindingStep bind_to_pass;
};
std::size_t geometry_binding_count(std::uint32_t layout);
// The scene's shared GPU bindings are one binding: its per-frame binding record.
inline constexpr std::size_t kSceneBindingCount = 1;

// Pick from the frame's visibility buffer, which names each covered pixel's
// surface by its node, mesh part and triangle, whichever path drew it (the
// classical raster or the meshlet clusters, decoded into it). `visibility`
// ("Visibility buffer indices", four 16-bit unsigned channels) sets the pixel
// grid; `depth` is the frame's depth. A hit's instance (word 1) and word 6
// are the node, word 4 the triangle and word 5 the depth as float bits.
struct RasterPickSource {
  GeometryBindings geometry;
  const rg::RenderGraphTexture* visibility = nullptr;
  const rg::RenderGraphTexture* depth = nullptr;
};
// Pick by one camera ray through the pixel's centre, inline against the
// scene's top-level acceleration structure. A top-level instance's custom
// index is its node and its geometries are its parts: the part picked is the
// node's first part, from the node part offsets (the second geometry buffer
// of layout 0), plus the geometry, or `kNone` when the offsets hold no word
// for the node (the instance is still reported). `camera_matrix` is then the
// clip-to-world matrix; the ray passes the point at clip depth 0.5 under the
// pixel.
struct TracedPickSource {
  GeometryBindings geometry;
  const rg::MutRenderGraphHandle* top_level = nullptr;  // none: the request is dropped
  BindingStep scene_bindings;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using PickSource = std::variant<RasterPickSource, TracedPickSource>;

struct NothingSelected {
  friend bool operator==(const NothingSelected&, const NothingSelected&) = default;
};
struct PickedMesh {
  MeshPickInfo info;
  friend bool operator==(const PickedMesh&, const PickedMesh&) = default;
};
// A selection the application makes by other means; the picker only copies it.
struct OtherSelection {
  std::uint64_t id = 0;
  friend bool operator==(const OtherSelection&, const OtherSelection&) = default;
};
using SelectionState = std::variant<NothingSelected, PickedMesh, OtherSelection>;

// Owned by the caller; `previous` shows whether this frame's update changed `current`.
struct MeshSelection {
  SelectionState previous;
  SelectionState current;
};

struct NoAnswer {
  friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
};
struct Missed {
  friend bool operator==(const Missed&, const Missed&) = default;
};
struct Hit {
  MeshPickInfo info;
  friend bool operator==(const Hit&, const Hit&) = default;
};
using PickOutcome = std::variant<NoAnswer, Missed, Hit>;

class MeshPicker {
 public:
  // Applies every read-back that has arrived (the last decides the outcome),
  // then issues the pending request, if any and if picking is on. The
  // pipelines are looked up with the geometry layout as their permutation.
  PickOutcome update(MeshSelection& selection, rg::RenderGraph& graph,
                     const tavik_shader_database::ShaderPipelineSource& pipelines, const PickSource& source,
                     const std::array<float, 16>& camera_matrix, const std::array<float, 3>& camera_position);

  // The cursor normalised to the 3-D view, (cursor − view min) ÷ (view max −
  // view min), 0..1 inside; a later request before `update` replaces it.
  std::optional<std::array<float, 2>> pending_request;
  // Copied into the query constants.
  std::array<std::uint32_t, 2> reserved{};

  // Read-back numbers of the queries in flight, oldest first.
  const std::deque<std::uint64_t>& readbacks() const { return readbacks_; }

 private:
  PickOutcome apply_arrived_readbacks(MeshSelection& selection, rg::RenderGraph& graph);
  void issue_query(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                   const PickSource& source, const MeshPickerQuery& query);

  std::deque<std::uint64_t> readbacks_;
};

}  // namespace tavik_mesh_picker
