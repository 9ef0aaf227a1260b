/*
 * Turns a cursor request into a one-dispatch GPU query and, in a later frame, turns its read-back
 * record into a selection change. An update first applies the answers that have arrived, then, if
 * picking is on and a request is pending, records a new query into the frame's graph. The link
 * between the two halves is the queue of read-back numbers: new queries go in at the back and
 * answers are taken from the front. Binding steps supplied by the caller are counted, because the
 * shaders expect a fixed number of slots.
 */
#include "tavik_mesh_picker/mesh_picker.hpp"

#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

#include <cmath>
#include <cstring>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_mesh_picker {

// On by default. While it is off, `update` still applies arrived answers but leaves a pending
// request untouched.
TAVIK_FEATURE_TOGGLE(kPickingEnabled, "34f408a8d37acd47", true);

namespace backend = tavik_render_backend_api;

// Copies out the first record and ignores later ones, so 72 bytes (two 36-byte records) give the
// first, while 35 bytes stop the program.
MeshPickInfo first_pick_record(std::span<const std::byte> bytes) {
  TAVIK_ASSERT(bytes.size() % sizeof(MeshPickInfo) == 0,
               "cast_slice: the read-back of {} bytes is not a whole number of {}-byte pick records", bytes.size(),
               sizeof(MeshPickInfo));
  // An empty span passes the check above, since 0 is a multiple of any size, so it needs its own.
  TAVIK_ASSERT(!bytes.empty(), "index out of bounds: the pick read-back holds no record");
  MeshPickInfo info;
  std::memcpy(info.words.data(), bytes.data(), sizeof(MeshPickInfo));
  return info;
}

// Maps a 0-to-1 coordinate to a pixel index: 0.75 of 360 gives 270, while 1.0 of 360 gives 360,
// which is past the last pixel, so `kNone`. An extent of 0 has no valid pixel. The range is
// checked before the cast because converting an out-of-range double to an integer is undefined.
std::uint32_t cursor_pixel(float coordinate, std::uint32_t extent) {
  const double pixel = std::floor(static_cast<double>(coordinate) * extent);
  // NaN fails both comparisons and lands here too.
  if (!(pixel >= 0.0 && pixel < static_cast<double>(extent))) return kNone;
  return static_cast<std::uint32_t>(pixel);
}

std::size_t geometry_binding_count(std::uint32_t layout) {
  TAVIK_ASSERT(layout <= 1, "unknown geometry layout {}", layout);
  return layout == 0 ? 8 : 7;
}

// Runs a caller's step and checks how many bindings it added. Empty slots count too, so four reads
// and four empties satisfy an expected 8.
rg::PassBuilder bind_exactly(rg::PassBuilder pass, const BindingStep& step, std::size_t expected, std::string_view what,
                             std::string_view source, std::string_view shaders) {
  TAVIK_ASSERT(static_cast<bool>(step), "the {} has no {}", source, what);
  // Taken before the pass is moved into the step; earlier bindings, such as the constants, are
  // thereby left out of the count.
  const std::size_t before = pass.record().bindings.size();
  rg::PassBuilder bound = step(std::move(pass));
  const std::size_t added = bound.record().bindings.size() - before;
  TAVIK_ASSERT(added == expected, "the {} added {} bindings, the {} expect {}", what, added, shaders, expected);
  return bound;
}

namespace {

rg::PassBuilder bind_exactly(rg::PassBuilder pass, const BindingStep& step, std::size_t expected,
                             std::string_view what) {
  // The qualified name is needed because this overload hides the six-argument function from
  // ordinary lookup inside the unnamed namespace.
  return tavik_mesh_picker::bind_exactly(std::move(pass), step, expected, what, "pick source", "pick shaders");
}

std::array<std::uint32_t, 2> grid_of(const PickSource& source) {
  if (const auto* raster = std::get_if<RasterPickSource>(&source)) {
    TAVIK_ASSERT(raster->visibility != nullptr && raster->depth != nullptr,
                 "the raster pick source needs the visibility buffer and its depth");
    return {raster->visibility->desc.width, raster->visibility->desc.height};
  }
  const auto& traced = std::get<TracedPickSource>(source);
  return {traced.width, traced.height};
}

}  // namespace

// Applies answers oldest first, so when several arrive in one frame the last decides both the
// selection and the outcome. With none arrived the selection stays as it was.
PickOutcome MeshPicker::apply_arrived_readbacks(MeshSelection& selection, rg::RenderGraph& graph) {
  PickOutcome outcome = NoAnswer{};
  while (!readbacks_.empty()) {
    std::optional<rg::ReadbackContents> contents = graph.take_readback(readbacks_.front());
    // Stopping here, not skipping ahead, keeps a newer answer from being overwritten later by an
    // older one.
    if (!contents) break;
    TAVIK_ASSERT(!contents->buffers.empty(), "index out of bounds: the pick read-back holds no buffer");
    const MeshPickInfo info = first_pick_record(contents->buffers.front()->mapped_contents());
    if (info.hit()) {
      selection.current = PickedMesh{info};
      outcome = Hit{info};
    } else {
      selection.current = NothingSelected{};
      outcome = Missed{};
    }
    readbacks_.pop_front();
  }
  return outcome;
}

void MeshPicker::issue_query(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                             const PickSource& source, const MeshPickerQuery& query) {
  if (const auto* traced = std::get_if<TracedPickSource>(&source); traced != nullptr && traced->top_level == nullptr) {
    return;  // nothing to trace against: the request is consumed without a query
  }
  // Placed in CPU-readable memory because the answer is later read through the buffer's mapped
  // contents.
  rg::RenderGraphBuffer info =
      graph.create_buffer(std::string(kPickInfoBufferName), sizeof(MeshPickInfo),
                          {.location = backend::MemoryLocation::GpuToCpu, .usage = backend::BufferUsage::Storage});
  rg::PassBuilder pass = rg::PassBuilder(graph, std::string(kPickPassName)).constants(query);
  if (const auto* raster = std::get_if<RasterPickSource>(&source)) {
    const GeometryBindings& geometry = raster->geometry;
    // Binding order is the slot order: constants, geometry, visibility, depth, then the info
    // buffer.
    pass = bind_exactly(std::move(pass), geometry.bind_to_pass, geometry_binding_count(geometry.layout),
                        "geometry bindings");
    std::move(pass)
        .read(*raster->visibility)
        .read(*raster->depth)
        .write(info)
        .dispatch(pipelines.get_pipeline_with_raster_permutation(kRasterPipeline, geometry.layout), 1, 1, 1);
  } else {
    const auto& traced = std::get<TracedPickSource>(source);
    const GeometryBindings& geometry = traced.geometry;
    pass = std::move(pass).read(*traced.top_level);
    pass = bind_exactly(std::move(pass), geometry.bind_to_pass, geometry_binding_count(geometry.layout),
                        "geometry bindings");
    pass = bind_exactly(std::move(pass), traced.scene_bindings, kSceneBindingCount, "scene bindings");
    // The traced pipeline carries inline ray tracing as its feature set; the
    // geometry layout selects the permutation as for the raster one.
    std::move(pass).write(info).dispatch(
        pipelines.get_pipeline_with_raster_permutation(kTracedPipeline, geometry.layout), 1, 1, 1);
  }
  // Pushed at the back so that the front stays the oldest query, as `apply_arrived_readbacks`
  // relies on.
  readbacks_.push_back(graph.readback_handles({info.handle.current()}, {}));
}

PickOutcome MeshPicker::update(MeshSelection& selection, rg::RenderGraph& graph,
                               const tavik_shader_database::ShaderPipelineSource& pipelines, const PickSource& source,
                               const std::array<float, 16>& camera_matrix,
                               const std::array<float, 3>& camera_position) {
  TAVIK_PROFILE_SCOPE("tavik_mesh_picker::MeshPicker::update");
  // Saved before any answer is applied, so `previous` holds the selection as this update found it.
  selection.previous = selection.current;
  const PickOutcome outcome = apply_arrived_readbacks(selection, graph);
  if (!kPickingEnabled.get() || !pending_request) return outcome;
  const std::array<float, 2> request = *pending_request;
  // Cleared before the query is issued, so a request is used up even if `issue_query` returns
  // early.
  pending_request.reset();

  const std::array<std::uint32_t, 2> grid = grid_of(source);
  MeshPickerQuery query{};
  query.camera_matrix = camera_matrix;
  // Each axis is mapped on its own. A cursor outside the view still issues a query, with `kNone`
  // on that axis.
  query.cursor_pixel = {cursor_pixel(request[0], grid[0]), cursor_pixel(request[1], grid[1])};
  query.target_size = grid;
  query.camera_position = camera_position;
  query.reserved = reserved;
  issue_query(graph, pipelines, source, query);
  return outcome;
}

}  // namespace tavik_mesh_picker
