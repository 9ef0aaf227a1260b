/*
 * Records frames of a path-tracing renderer on a fake device and leaves the outcome open to a
 * test's questions. A test sets toggles or fixture fields, calls frame(), then looks through the
 * recorded passes with pass(), reads(), writes() and constants_of(). Nothing is executed: buffers
 * and textures stand only as handles, and frame() itself puts back what execution would have left
 * in the store. The renderer, the accumulation state and the store live across frames, while the
 * graph and everything holding handles into it are replaced by the next call of frame().
 */
#pragma once
// What the scene renderers' recording tests share: a world whose ray-traced
// part answers with a top level a test sets, camera matrices told apart by
// their first elements, and a fixture that records one frame of a renderer
// into a graph of its own, with the accumulation texture kept in the store
// for the next frame as execution would.

#include <gtest/gtest.h>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_render_backend_api/testing/fake_device.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>
#include <tavik_scene_runtime/testing/recording_neighbours.hpp>
#include <tavik_scene_runtime/world.hpp>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_path_tracing_frame::testing {

// The renderers keep this key in different places, so frame() picks it by overload. A further
// renderer type needs an overload of its own. These overloads are outside the renderers'
// namespace, where argument-dependent lookup does not find them, so they have to be declared ahead
// of the fixture template that calls them. The renderer must already have its accumulation, which
// is why frame() asks after render().
inline tavik_render_graph::RenderGraphPersistentHandle persistent_handle(const WavefrontSceneRenderer& renderer) {
  return renderer.accumulation()->persistent_key;
}
inline tavik_render_graph::RenderGraphPersistentHandle persistent_handle(const PipelineSceneRenderer& renderer) {
  return renderer.tracer()->persistent_handle();
}

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace world = tavik_scene_runtime::world;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace pt = tavik_path_tracer;
namespace ta = tavik_temporal_accumulation;

// A device that traces inline and by pipeline and stores the accumulation's format; the
// world submits nothing to it while nothing updates the world.
class InlineTracingDevice final : public rg::testing::TestDevice {
 public:
  InlineTracingDevice() {
    caps.supports_inline_ray_tracing = true;
    caps.supports_pipeline_ray_tracing = true;
    format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat,
                          api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::STORAGE);
  }
  // Hands out the public field itself, so a test can change a capability between frames.
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  std::shared_ptr<api::Queue> graphics_queue() override { return nullptr; }
  api::DeviceCapabilities caps;
};

// The world's ray-traced part, answering with the top level a test sets.
struct SetTopLevel final : world::RayTracedWorld {
  void attach_blas_instance(world::NodeHandle, const world::SharedMesh*) override {}
  void update(const world::WorldGpuContext&, const world::WorldUpdateParams&, world::Hierarchy&,
              const world::TransformBuffers&, api::CommandBuffer&, bool, bool, void*,
              const std::shared_ptr<api::Buffer>&) override {}
  // Ignores the request and gives the same object for each call, which lets
  // reads_world_top_level() recognise it by pointer. A test sets the answer to null to stand for a
  // world without a top level.
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const world::TlasRequest&) const override { return answer; }
  std::shared_ptr<api::TopLevelAccelerationStructure> answer;
};

// Marks the six matrices below and leaves the ones without jitter as CameraMatrices makes them.
inline tavik_camera::CameraMatrices distinct_matrices() {
  tavik_camera::CameraMatrices m;
  // Each matrix told from the others by its first element.
  const auto marked = [](float v) {
    glm::mat4 out{1.0F};
    out[0][0] = v;
    // An identity with only its first element changed equals its own transpose. This element lies
    // off the diagonal, in column 3 and row 1, so rows and columns swapped on the way show up too.
    // For v = 6 the first float is 6 and the float at index 13 is 6.5.
    out[3][1] = v + 0.5F;
    return out;
  };
  m.clip_to_view = marked(1.0F);
  m.view_to_clip = marked(2.0F);
  m.world_to_view = marked(3.0F);
  m.view_to_world = marked(4.0F);
  m.world_to_clip = marked(5.0F);
  m.clip_to_world = marked(6.0F);
  return m;
}

// Finds the block by its size alone: the first constants binding with exactly sizeof(T) bytes
// wins. Two blocks of equal size in one pass could not be told apart here. T has to be trivially
// copyable, since the bytes are copied straight into it.
template <class T>
T constants_of(const rg::PassRecord& record) {
  for (const rg::Binding& binding : record.bindings) {
    const auto* c = std::get_if<rg::binding::Constants>(&binding);
    if (c != nullptr && c->bytes.size() == sizeof(T)) {
      T value{};
      std::memcpy(&value, c->bytes.data(), sizeof(T));
      return value;
    }
  }
  // A fatal assertion needs a function returning void. This one records the failure and returns a
  // value-initialised T, so the test runs on and its later expectations may fail as well.
  ADD_FAILURE() << record.name.view() << " binds no block of " << sizeof(T) << " bytes";
  return T{};
}

// Pipelines is the type handed to the renderer as its shader source; a suite can put in another
// one that is default constructible. A derived suite that overrides SetUp has to call the one
// here, or it starts with whatever values the toggles had.
template <class Renderer, class Pipelines = tavik_mesh_picker::testing::NamedPipelines>
class SceneRendererTest : public ::testing::Test {
 protected:
  SceneRendererTest() : device_(std::make_shared<InlineTracingDevice>()) {
    auto neighbours = world::testing::recording_neighbours(std::make_shared<std::vector<std::string>>(), device_);
    auto traced = std::make_unique<SetTopLevel>();
    // The pointer is taken before the object is moved on towards the world. It owns nothing and
    // serves only to change or compare the answer later.
    traced_ = traced.get();
    traced_->answer = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
    neighbours.ray_traced_world = std::move(traced);
    world_ = world::World::create({.terrain_flag = false,
                                   .streaming_flag = 0,
                                   .device = device_,
                                   .shaders = nullptr,
                                   .freelist_pipeline = nullptr},
                                  std::move(neighbours));
    camera_.current = distinct_matrices();
  }
  // The toggles outlive a test. Restoring them before guards against what other suites left
  // behind, restoring them after keeps this test's values from the next one.
  void SetUp() override { restore_toggles(); }
  void TearDown() override { restore_toggles(); }
  // The baseline the tests count on. The hash-grid cache is kept with a bounce count of 4, which
  // can raise the traced bounces: with kBounces set to 2, a wavefront frame still records four
  // shade passes. A toggle missing from this list keeps a test's value until something else sets
  // it.
  static void restore_toggles() {
    *ta::kAlwaysResetAccumulation.write() = true;
    *pt::kBounces.write() = 3;
    *pt::kSamplesPerPixel.write() = 1;
    *tavik_wavefront_path_tracer::kNrcEnabled.write() = false;
    *tavik_radiance_cache::kKeepCache.write() = true;
    *tavik_radiance_cache::kBounceCount.write() = 4;
    *tavik_radiance_cache::kTracerFlag.write() = false;
  }

  // One frame into a graph of its own; `clusters` leaves out the classic mesh slots.
  const rg::RenderGraph& frame(std::uint32_t frame_index, bool history_reset = false, bool clusters = false) {
    // Made only once, so the first frame meets an empty store and later ones meet the texture
    // inserted at the end of the frame before.
    if (!store_) store_.emplace(*device_);
    // The graph takes the store over, and store_ holds only a moved-from value until it is filled
    // again below. Replacing the graph also ends the old one: references from an earlier frame()
    // or pass() must not be used after this line.
    graph_.emplace(std::move(*store_));
    rg::RenderGraph& graph = *graph_;
    std::optional<mb::MeshSlots> mesh;
    if (!clusters) {
      // The fields are filled by position and a swap of two buffers would still compile, so the
      // names have to follow the order of MeshSlots. Tests look the buffers up by field.
      mesh = mb::MeshSlots{buffer("mesh parts"),         buffer("part offsets"), buffer("lods"), buffer("mesh data"),
                           buffer("previous mesh data"), std::nullopt,           std::nullopt,   std::nullopt};
    }
    // Built anew for each frame because the handles belong to the graph just made. They stay in
    // the fixture afterwards so that a test can compare them with a pass's bindings.
    bindings_.emplace(mb::WorldRenderGraphBindings{
        mb::SceneBindings{0, std::nullopt, buffer("materials"), {}, std::nullopt},
        mb::SceneBufferBindings{buffer("world"), buffer("inverse transpose"), std::nullopt}, buffer("valid nodes"),
        buffer("parents"), mb::RenderGraphMeshBindings{std::move(mesh)}, std::nullopt, std::nullopt, std::nullopt});
    // Has to follow the emplace above, which leaves the scene without virtual texturing.
    if (with_virtual_textures_) {
      std::vector<rg::RenderGraphTexture> caches;
      for (std::size_t i = 0; i < mb::VirtualTextureSet::kCacheTextures; ++i) {
        caches.push_back(graph.create_texture(
            "virtual texture cache",
            rg::TextureDesc::create(rg::TextureDimension::d2(4, 4), api::TextureFormat::R8g8b8a8Unorm,
                                    api::TextureUsage::SAMPLED)));
      }
      bindings_->scene.virtual_texturing.emplace(mb::VirtualTextureSet{{20, 1, 0, 1},
                                                                       0,
                                                                       buffer("virtual texture descs"),
                                                                       buffer("virtual texture page table"),
                                                                       buffer("virtual texture feedback"),
                                                                       std::move(caches)});
    }
    sky_.emplace(
        tavik_sky::SkyResources{std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("sky"), std::nullopt});
    blue_noise_.emplace(
        tavik_blue_noise::BlueNoiseGraphBuffers{buffer("sobol"), buffer("scrambling"), buffer("ranking")});
    if (with_lights_) {
      lights_.emplace(tavik_light_sampling::CdfHierarchy{.light_indices = buffer("light indices"),
                                                         .hierarchy_constants = buffer("hierarchy constants"),
                                                         .cdf = buffer("cdf"),
                                                         .max_weight = buffer("max weight"),
                                                         .lights = buffer("lights"),
                                                         .mesh_light_indices = nullptr,
                                                         .mesh_light_cdf = std::nullopt,
                                                         .debug = {.atomics = buffer("atomics"),
                                                                   .tree = buffer("tree"),
                                                                   .indirect_args = buffer("args"),
                                                                   .debug_weights = std::nullopt,
                                                                   .leaf_cdf_count = 0,
                                                                   .num_triangles = 0,
                                                                   .wave_size = tavik_light_sampling::kCdfWaveSize,
                                                                   .num_mesh_lights = 0,
                                                                   .max_num_triangles = 0,
                                                                   .dump_requested = false}});
    } else {
      // Drops a hierarchy from an earlier frame, whose handles belong to a graph that is gone, and
      // makes the context below carry a null pointer.
      lights_.reset();
    }
    // The context borrows from the fixture: its references and pointers lead to members that stay
    // put until the next frame.
    const orsane_app::SceneRenderContext context{.device = *device_,
                                                 .shaders = pipelines_,
                                                 .scene_bindings = *bindings_,
                                                 .world = *world_,
                                                 .camera = camera_,
                                                 .render_width = width_,
                                                 .render_height = height_,
                                                 .frame_index = frame_index,
                                                 .random_value = 0,
                                                 .history_reset = history_reset,
                                                 .sky = &*sky_,
                                                 .light_sampling = lights_ ? &*lights_ : nullptr,
                                                 .blue_noise = &*blue_noise_,
                                                 .lens = {},
                                                 .frame_flags = 0,
                                                 .accumulation = &accumulation_,
                                                 .raster_world = nullptr,
                                                 .material_model = material_model_,
                                                 .neural_materials = neural_materials_,
                                                 .neural_material_indices = neural_indices_};
    color_.emplace(renderer_.render(graph, context).color);
    // Closes the accumulation's frame only after the renderer has used its state. A reset
    // requested between two frames is answered one frame later, so a test that wants it in the
    // very next frame calls end_frame() once more itself.
    accumulation_.end_frame();
    // As after execution: the accumulation texture stays in the store for the next frame.
    store_.emplace(std::move(graph.store()));
    // The key must be the one the renderer looks up next time, and the texture must match the
    // colour output's description. Without this entry, each frame would start like a first one and
    // its reset word would stay 1.
    store_->insert(persistent_handle(renderer_), device_->create_texture(color_->name.view(), color_->desc));
    return graph;
  }

  // Needs a graph, so it can be called only once frame() has made one. The name is just a label:
  // tests tell buffers apart by handle.
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph_->create_buffer(name, 64,
                                 {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  // Returns the first pass of that name. When there is none, the failure is recorded and the first
  // pass stands in, because a reference has to be returned; the graph must hold at least one pass.
  const rg::PassRecord& pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph_->passes()) {
      if (record.name.view() == name) return record;
    }
    ADD_FAILURE() << "no pass " << name;
    return graph_->passes().front();
  }
  // Unlike pass(), records no failure, so a test can also expect a pass to be absent.
  bool has_pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph_->passes()) {
      if (record.name.view() == name) return true;
    }
    return false;
  }
  // Compares the whole handle as the buffer has it now, not just the index.
  bool reads(const rg::PassRecord& record, const rg::RenderGraphBuffer& buffer) const {
    for (const rg::Binding& binding : record.bindings) {
      const auto* read = std::get_if<rg::binding::Read>(&binding);
      if (read != nullptr && read->handle == buffer.handle.current()) return true;
    }
    return false;
  }
  bool writes(const rg::PassRecord& record, const rg::RenderGraphBuffer& buffer) const {
    for (const rg::Binding& binding : record.bindings) {
      const auto* write = std::get_if<rg::binding::ReadWrite>(&binding);
      // Compares the resource index alone, which is less strict than the comparison in reads().
      if (write != nullptr && write->handle.index == buffer.handle.index()) return true;
    }
    return false;
  }
  // Whether the pass reads the top level the world answers with.
  bool reads_world_top_level(const rg::PassRecord& record) const {
    for (const rg::Binding& binding : record.bindings) {
      const auto* read = std::get_if<rg::binding::Read>(&binding);
      if (read == nullptr) continue;
      // A binding holds only an index, so the resource is looked up in the graph. The entry may be
      // empty, and only imported entries can hold the world's top level.
      const auto& entry = graph_->resources().at(read->handle.index);
      const auto* imported = entry ? std::get_if<rg::ImportedEntry>(&*entry) : nullptr;
      if (imported == nullptr) continue;
      const auto* top = std::get_if<std::shared_ptr<api::TopLevelAccelerationStructure>>(&imported->resource);
      // Compares with the answer as it is now: a test that changes the answer after the frame gets
      // a result for the new one.
      if (top != nullptr && *top == traced_->answer) return true;
    }
    return false;
  }

  // Declared first and so destroyed last, after the world, the store and the graph that were made
  // with it.
  std::shared_ptr<InlineTracingDevice> device_;
  SetTopLevel* traced_ = nullptr;
  std::unique_ptr<world::World> world_;
  Pipelines pipelines_;
  tavik_camera::Camera camera_{tavik_camera::CameraController{}};
  ta::TemporalAccumulation accumulation_;
  // One renderer serves all frames of a test, so its radiance cache and accumulation carry over
  // from frame to frame.
  Renderer renderer_;
  // The material database's neural materials and index buffer the frames are given.
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> neural_materials_;
  std::shared_ptr<api::Buffer> neural_indices_;
  // Holds what persists between frames; empty until the first one.
  std::optional<rg::RenderGraphPersistentStore> store_;
  std::optional<rg::RenderGraph> graph_;
  std::optional<mb::WorldRenderGraphBindings> bindings_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> blue_noise_;
  // Whether the frames have a light hierarchy over emissive triangles.
  bool with_lights_ = false;
  // The world's scene bindings carry virtual textures.
  bool with_virtual_textures_ = false;
  // The model of the scene's material records: the program's database writes layered ones.
  std::optional<tavik_material_api::MaterialModel> material_model_ = tavik_material_api::MaterialModel::WeidlichWilkie;
  // A test may change the size between frames. Unequal sides reveal a swap of width and height.
  // The area also sets the hash grid's capacity: 96 x 40 x 0.1 gives 384.
  std::uint32_t width_ = 96;
  std::uint32_t height_ = 40;
  std::optional<tavik_light_sampling::CdfHierarchy> lights_;
  // The last frame's colour output, kept so that a test can check its name and size.
  std::optional<rg::RenderGraphTexture> color_;
};

}  // namespace orsane_path_tracing_frame::testing
