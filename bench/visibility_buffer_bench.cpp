// Visibility-buffer frames per second at 320×180 over 2,000 quads, run as
// render-graph frames on the first Vulkan device (lavapipe on CI machines).
// The quads stand in a 50 × 40 grid, all in view, every tenth one mirrored.
// Forms: 0 the floor, a hand-written pass that draws the same quads into the
// same targets with two instanced indexed draws (the plain quads, then the
// mirrored ones with the other faces culled, as the engine culls their
// category); 1 the direct path over the
// raster world's draw lists; 2 the GPU-driven path (culling, then the
// indirect draws). Each form reports `over_floor`, its frame time divided by
// the floor's in the same process (1 is as cheap as the floor); the indirect
// form also reports `over_direct`, its frame time divided by the direct
// path's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "ground_scene.hpp"
#include "tavik_collections/tracking_map.hpp"
#include "tavik_scene_runtime/draw_block_composer.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_visibility_buffer/vbuffer_rendering_system.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace vb = tavik_visibility_buffer;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::uint32_t kColumns = 50;
constexpr std::uint32_t kNodes = 2000;
// This one value goes both to the composer that lays out the draw blocks and into the draw slot
// that bind() writes, so the direct and indirect paths name the same mesh part.
constexpr std::uint32_t kFirstPart = 3;
constexpr std::array<std::uint32_t, 6> kIndices{0, 1, 2, 0, 2, 3};

// True for 3, 13, 23 and so on up to 1993: 200 of the 2000 nodes. The floor's draw counts take
// kNodes / 10 as the number of mirrored nodes, so this rule and that division must change
// together.
bool mirrored(std::uint32_t n) { return n % 10 == 3; }

// Copies the values' raw bytes into 32-bit words for upload. sizeof(T) must be a multiple of 4 and
// T trivially copyable; a glm::mat4 gives 16 words, so the 2000 node matrices become 32000.
template <class T>
std::vector<std::uint32_t> words_of(const std::vector<T>& values) {
  std::vector<std::uint32_t> words(values.size() * sizeof(T) / 4);
  std::memcpy(words.data(), values.data(), words.size() * 4);
  return words;
}

// One frame's graph resources, plus the `inputs` that point back at them. Because `inputs` holds
// addresses of sibling members, an instance must stay where it was allocated and outlive the
// render call that reads it.
struct FrameBindings {
  mesh_bindings::SceneBindings scene;
  mesh_bindings::SceneBufferBindings transforms;
  mesh_bindings::RenderGraphMeshBindings mesh;
  std::optional<rg::RenderGraphBuffer> per_draw;
  std::optional<rg::RenderGraphBuffer> to_node;
  mesh_bindings::IndirectRasterizationBindings indirect;
  tavik_sky::SkyResources sky;
  vb::RasterPassInputs inputs;
};

// The nodes, their one shared mesh and the camera. The constructor fills them once and bind() is
// const, so frames of each form draw from the same data.
struct Scene {
  explicit Scene(api::Device& device) {
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      // Centres the grid on the origin: columns 0 to 49 give x from -12.25 to 12.25, and rows 0 to
      // 39 give y from -9.75 to 9.75. Quads are 0.4 wide at a spacing of 0.5, so neighbours do not
      // overlap.
      const float x = (float(n % kColumns) - (kColumns - 1) / 2.0F) * 0.5F;
      const float y = (float(n / kColumns) - 19.5F) * 0.5F;
      // The scale applies before the translation. A negative x scale makes the determinant
      // negative, which reverses the triangles' winding on screen; that is why mirrored nodes need
      // the opposite culling.
      nodes.push_back(glm::translate(glm::mat4(1.0F), glm::vec3(x, y, 0.01F * float(n % 7))) *
                      glm::scale(glm::mat4(1.0F), glm::vec3(mirrored(n) ? -0.2F : 0.2F, 0.2F, 0.2F)));
    }
    const std::vector<float> positions{-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    const auto upload = [&](const char* name, api::BufferUsage usage, auto bytes) {
      return device.create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu, .usage = usage}, bytes);
    };
    mesh = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
    mesh->num_mesh_parts_per_lod = {1};
    mesh->lod_part_offsets = {0};
    mesh->lodded_mesh_parts.resize(1);
    mesh->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
    mesh->buffers.index = upload("Quad indices", api::BufferUsage::IndexBuffer, std::as_bytes(std::span(kIndices)));
    mesh->buffers.positions = upload("Quad positions", api::BufferUsage::Storage, std::as_bytes(std::span(positions)));
    // The slot map serves to issue a key; the stored 1 is not read here, as the mesh itself is
    // passed to the composer beside the key.
    const tavik_scene_runtime::world::SharedMesh key = meshes.insert(1);
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      // The second half of the sort key's first argument puts mirrored nodes in category 1 and the
      // others in 0, the same split that bind() writes into the draw parts and the floor makes
      // with its two draws.
      raster.register_node(n, *composer.compose_draw_blocks(key, mesh, kFirstPart),
                           {raster_world::sort_key({raster_world::RasterStage::Opaque, mirrored(n) ? 1u : 0u}, 0, n)});
    }
    raster.update_layout(composer);
    // The eye is 14 units down the negative z axis, looking at the grid's centre with an aspect
    // ratio of 320 / 180. Matrices multiply column vectors, so view_to_clip stands to the left of
    // world_to_view.
    tavik_camera::CameraMatrices m;
    const glm::vec3 eye{0.0F, 0.0F, -14.0F};
    m.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F), glm::vec3(0, 1, 0));
    m.view_to_world = glm::inverse(m.world_to_view);
    m.view_to_clip = tavik_camera::reversed_infinite_projection(60.0F, float(kWidth) / kHeight, 0.1F);
    m.clip_to_view = glm::inverse(m.view_to_clip);
    m.world_to_clip = m.view_to_clip * m.world_to_view;
    m.clip_to_world = glm::inverse(m.world_to_clip);
    m.position = glm::vec4(eye, 0.0F);
    // The floor pass takes this matrix and the engine's paths take `view`; both come from the same
    // `m`, so a camera change must reach both or the forms would draw different pictures.
    world_to_clip = m.world_to_clip;
    view = tavik_camera::Camera::gpu_constants(m).to_bytes();
  }

  // What a frame's graph binds of the scene, as the world would import it.
  std::unique_ptr<FrameBindings> bind(rg::RenderGraph& graph, const api::Device& device) const {
    const auto buffer = [&](const char* name, std::span<const std::uint32_t> words) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, words);
    };
    const std::uint32_t indices = mesh->buffers.index->render_handle().raw();
    const std::uint32_t positions = mesh->buffers.positions->render_handle().raw();
    std::vector<std::uint32_t> records;
    // Builds one 47-word record per draw instance, in the order of draw_instance_nodes(). The
    // instance-to-node buffer below is uploaded in that same order, so entry i of both describes
    // the same instance.
    for (const std::uint32_t n : raster.draw_instance_nodes()) {
      std::vector<std::uint32_t> record(47, 0);
      for (int row = 0; row < 3; ++row) {
        // glm indexes by column first, so this transposes the matrix into three rows of four
        // words. The fourth row is left out, being 0, 0, 0, 1 for these transforms. Node 0's x
        // translation, nodes[0][3][0] = -12.25, lands in word 3 and its y, -9.75, in word 7.
        for (int column = 0; column < 4; ++column) std::memcpy(&record[row * 4 + column], &nodes[n][column][row], 4);
      }
      record[33] = n;
      record[34] = indices;
      record[35] = positions;
      records.insert(records.end(), record.begin(), record.end());
    }
    std::vector<std::uint32_t> mesh_data;
    std::vector<float> boxes;
    std::vector<std::uint32_t> slots, parts, ids, counts;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
      mesh_data.insert(mesh_data.end(), {indices, positions, 0, 0, 0, 0});
      // Minimum corner, then maximum, in the mesh's own space before the node's transform; they
      // match the quad's positions and are flat in z.
      boxes.insert(boxes.end(), {-1.0F, -1.0F, 0.0F, 1.0F, 1.0F, 0.0F});
      // The low bits pick entry 0 of `slots` and bit 24 carries the bucket, so node 3 gets
      // 0x01000000 and node 4 gets 0. The bucket must agree with the category in the node's sort
      // key.
      parts.push_back((mirrored(n) ? 1u << 24 : 0u) | 0u);  // one draw slot, buckets 0 and 1
      ids.push_back(n);
      counts.push_back(1);
    }
    // The 6 is the quad's index count, two triangles of three.
    slots = {0, 6, 0, kFirstPart};
    const std::vector<std::uint32_t> zeros(16, 0);
    // Members are initialised by position, so this list must follow the order of the struct's
    // fields. The indirect bindings end in one draw slot and two counts of kNodes, since each node
    // has exactly one part.
    auto frame = std::unique_ptr<FrameBindings>(new FrameBindings{
        {0, std::nullopt, buffer("Material data", zeros), {}, std::nullopt},
        {buffer("World", words_of(nodes)), buffer("Inverse transposes", zeros), std::nullopt},
        {mesh_bindings::MeshSlots{buffer("Mesh parts", zeros), buffer("Part offsets", zeros),
                                  buffer("Selected LOD", zeros), buffer("MeshData pointers", mesh_data),
                                  buffer("Previous MeshData pointers", mesh_data),
                                  buffer("Node AABBs", words_of(boxes)), std::nullopt, std::nullopt}},
        buffer("Per Draw Instance Data Buffer", records),
        buffer("draw instance to node index buffer", raster.draw_instance_nodes()),
        {graph.import_buffer(mesh->buffers.index), buffer("Draw slots", slots), buffer("Draw parts", parts),
         buffer("Nodes with mesh", ids), buffer("Node MeshPart Counts", counts), 1, kNodes, kNodes},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("Sky", zeros), std::nullopt},
        {}});
    // Filled in after the allocation because it needs the members' final addresses. Handing the
    // unique_ptr to the caller does not move the object, so the pointers stay valid.
    frame->inputs = {&device,         &frame->scene,          &frame->transforms,        &frame->per_draw,
                     &frame->to_node, std::cref(frame->mesh), std::cref(frame->indirect)};
    return frame;
  }

  std::vector<glm::mat4> nodes;
  std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> mesh;
  tavik_collections::TrackingSlotMap<int> meshes;
  tavik_scene_runtime::draw_block_composer::Composer composer;
  raster_world::RasterWorld raster;
  glm::mat4 world_to_clip{1.0F};
  std::array<std::byte, vb::kViewConstantsBytes> view{};
};

// The numbers are the benchmark's arguments, cast straight to this type, so they must match the
// Arg() values at the registration.
enum class Form : int { Floor = 0, Direct = 1, Indirect = 2 };

// One frame of `form`: submission and the GPU's work, in seconds.
double run_frame(tavik_bench::Gpu& g, const Scene& scene, std::optional<rg::RenderGraphPersistentStore>& store,
                 const vb::VbufferRenderingSystem& system, Form form) {
  api::Device& device = *g.devices[0];
  // `store` must hold a value on entry. Its content is moved into the graph here, and the next
  // frame moves from it again, which is why it is passed on to timed_frame by the end.
  rg::RenderGraph graph(std::move(*store));
  const std::unique_ptr<FrameBindings> frame = scene.bind(graph, device);
  std::optional<rg::RenderGraphTexture> result;
  if (form == Form::Floor) {
    const auto target = [&](const char* name, api::TextureFormat format, api::TextureUsage usage) {
      return graph.create_texture(name,
                                  rg::TextureDesc::create(rg::TextureDimension::d2(kWidth, kHeight), format, usage));
    };
    result = target("Floor visibility", api::TextureFormat::R16g16b16a16Uint,
                    api::TextureUsage::SAMPLED | api::TextureUsage::RENDER_TARGET);
    const rg::RenderGraphTexture depth =
        target("Floor depth", api::TextureFormat::D32Float, api::TextureUsage::SAMPLED | api::TextureUsage::DEPTH);
    // The plain nodes, then the mirrored ones, whose faces turn the other
    // way: each drawn with the culling the engine draws its category with, so
    // that the floor draws every quad the engine draws.
    std::vector<glm::mat4> ordered;
    // Sorting plain before mirrored makes each group one contiguous range of instances, so one
    // instanced draw can cover it.
    for (const bool mirrored_pass : {false, true}) {
      for (std::uint32_t n = 0; n < kNodes; ++n) {
        if (mirrored(n) == mirrored_pass) ordered.push_back(scene.nodes[n]);
      }
    }
    const std::uint32_t plain = kNodes - kNodes / 10;
    // Two commands of six words. After a leading 0 come index count, instance count, first index,
    // vertex offset and first instance. The first draws instances 0 to 1799; the second draws 200
    // starting at 1800, where the mirrored transforms begin in `ordered`.
    const std::vector<std::uint32_t> command{0, 6, plain, 0, 0, 0, 0, 6, kNodes - plain, 0, 0, plain};
    const rg::RenderGraphBuffer commands = graph.create_buffer_from_data(
        "Floor command", api::MemoryLocation::GpuOnly, api::BufferUsage::IndirectArgs, std::span(command));
    const rg::RenderGraphBuffer transforms =
        graph.create_buffer_from_data("Floor transforms", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(words_of(ordered)));
    std::vector<rg::IndirectDrawEntry> entries;
    for (std::uint32_t category = 0; category < 2; ++category) {
      // The reference is good until the next emplace_back, which may reallocate the vector. The
      // category picks both the pipeline permutation and the command: category 1 reads at byte 24,
      // six words in.
      rg::IndirectDrawEntry& entry = entries.emplace_back();
      entry.pipeline = g.database.database->get_pipeline_with_raster_permutation("bench-vbuffer-floor", category);
      entry.argument_buffer = commands.handle.current();
      entry.argument_offset = std::uint64_t{category} * 24;
    }
    std::array<std::byte, 64> matrix{};
    std::memcpy(matrix.data(), &scene.world_to_clip, 64);
    rg::PassBuilder(graph, "Floor visibility pass")
        .constant_bytes(std::span<const std::byte>(matrix))
        .read(transforms)
        .read(frame->mesh.mesh->mesh_data)  // keeps the quad's buffers resident, as the engine's passes do
        .into_render_pass()
        .render_target(*result, api::LoadOp::Clear, api::StoreOp::Store)
        .depth_stencil(depth, api::LoadOp::Clear, api::StoreOp::Store, 0, api::LoadOp::Discard, api::StoreOp::Discard)
        .draw_indexed_indirect(rg::IndexFormat::U32, frame->indirect.monolith_index_buffer, 0, std::move(entries));
  } else {
    // The toggle outlives the frame, and direct baseline frames run in the same process as
    // indirect ones, so it is set before each engine render instead of once per benchmark.
    vb::kIndirectRasterization.set(form == Form::Indirect);
    result = system
                 .render(graph, *g.database.database, {&scene.raster, kNodes}, frame->inputs, nullptr, frame->sky,
                         scene.view, std::array<std::byte, vb::kTraceConstantsBytes>{}, {kWidth, kHeight})
                 .vbuffer;
  }
  // Binding, declaring and compiling are finished before timed_frame is entered, so their CPU cost
  // stays out of the result. `frame` lives until this function returns and so covers the whole
  // execution.
  return tavik_bench::timed_frame(device, rg::compile(std::move(graph), *result), store);
}

void BM_VisibilityBuffer(benchmark::State& state) {
  tavik_bench::Gpu* g = tavik_bench::gpu("visibility_buffer_bench", tavik_bench::ScopeTiming::Off);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return;
  }
  const auto form = static_cast<Form>(state.range(0));
  state.SetLabel(form == Form::Floor ? "floor" : form == Form::Direct ? "direct" : "indirect");
  api::Device& device = *g->devices[0];
  // Built by the first run and shared by later ones. It is never deleted, so its buffers are not
  // destroyed during static teardown at exit.
  static const Scene* const scene = new Scene(device);
  std::optional<rg::RenderGraphPersistentStore> store(std::in_place, device);
  // Must be built before the first run_frame, which moves the store's content out.
  const vb::VbufferRenderingSystem system(*store);
  constexpr int kBaselineRuns = 5;
  // Mean time of five frames, after one whose time is dropped. Both baselines are measured
  // whichever form is under test, so the ratios compare times from the same process.
  const auto baseline = [&](Form of) {
    run_frame(*g, *scene, store, system, of);  // the driver compiles the pipelines on first use
    double seconds = 0;
    for (int run = 0; run < kBaselineRuns; ++run) seconds += run_frame(*g, *scene, store, system, of);
    return seconds / kBaselineRuns;
  };
  const double floor_seconds = baseline(Form::Floor);
  const double direct_seconds = baseline(Form::Direct);
  // An unmeasured frame of the form under test. For the indirect form this is its first frame in
  // this call, since the baselines cover just the other two.
  run_frame(*g, *scene, store, system, form);
  double seconds = 0;
  for (auto _ : state) {
    const double frame = run_frame(*g, *scene, store, system, form);
    state.SetIterationTime(frame);
    seconds += frame;
  }
  // An indirect run leaves the toggle on; this puts it back to off for whatever runs next.
  vb::kIndirectRasterization.set(false);
  const double mean = seconds / static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kNodes);
  // A mean of 3 ms against a floor of 2 ms reports 1.5. For the floor form both sides time the
  // same work, so its value should sit near 1 and shows how noisy the run is.
  state.counters["over_floor"] = mean / floor_seconds;
  if (form == Form::Indirect) state.counters["over_direct"] = mean / direct_seconds;
}

// UseManualTime makes the library report the seconds given to SetIterationTime; without it,
// building and compiling each frame's graph inside the loop would count too.
BENCHMARK(BM_VisibilityBuffer)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
