// What the hybrid renderer records into a recording graph: which steps a
// frame runs under which toggles and inputs and in which order, the frame's
// dispatch sizes, the persistent handles two renderers take, the generator
// that seeds the frame, the frustum values, and the frames that go on with one
// warning where a system cannot run. The kernels run on the GPU in tests/gpu.
#include "tavik_hybrid_renderer/hybrid_renderer.hpp"

#include <gtest/gtest.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_light_sampling/testing/recording_cdf.hpp>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_neubtf/testing/neubtf_fixtures.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>
#include <tavik_scene_runtime/world.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "tavik_depth_of_field/toggles.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_nrc/standalone_nrc.hpp"
#include "tavik_nrc/toggles.hpp"
#include "tavik_radiance_cache_standalone/toggles.hpp"
#include "tavik_ray_traced_reflections/reflections.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"
#include "tavik_render_pass_taa/taa.hpp"
#include "tavik_virtualized_geometry/toggles.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"

namespace tavik_hybrid_renderer {
namespace {

namespace api = tavik_render_backend_api;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace mesh_bindings = tavik_scene_runtime_api::mesh_bindings;

// The renderers from make_renderer and the reference generators in the seed tests start from this
// value, with 0 as the second argument, so a test can predict the renderer's draws one by one. If
// either argument differed between the two, each seed comparison would fail even though the
// renderer draws in the right order.
constexpr std::uint64_t kAppSeed = 0xcafef00dd15ea5e5;
// The world's box the frames are given.
constexpr std::array<float, 6> kSceneBounds{-40.0f, -3.0f, -25.0f, 60.0f, 18.0f, 75.0f};

// Every toggle a case changes, back at its retail value when the test ends.
struct Toggles {
  // These defaults are the baseline that SetUp and TearDown write through set_toggles({}). A case
  // names just what differs: {.fog = true} turns fog on and leaves global illumination, TAA, skin,
  // traced shadows and transmission on as well. Changing a default therefore changes the meaning
  // of the cases that leave it out.
  bool gtao = false;
  bool global_illumination = true;
  bool taa = true;
  bool fog = false;
  bool restir = false;
  bool depth_of_field = false;
  bool water = false;
  bool skin = true;
  bool cluster_path = false;
  // Sides of the sun shadow maps, this one for the near cascades and the next for the last
  // cascade. Zero is an accepted input: a near side of 0 gives a 1 by 1 map, while 1024 here with
  // a last side of 0 leaves the near maps at 1024 by 1024.
  std::uint32_t cascade = 2048;
  std::uint32_t last_cascade = 512;
  // With this default a frame that has a top level and global illumination records "Update
  // lifetimes", so a case may expect the clipmap's passes without naming a cache.
  GlobalIlluminationBackingCache cache = GlobalIlluminationBackingCache::Clipmap;
  bool traced_shadows = true;
  bool transmission = true;
  bool probes = false;
};
// In place, so that no case marks a toggle changed for the tests after it.
void set_toggles(const Toggles& t) {
  *kGtao.write() = t.gtao;
  *kGlobalIllumination.write() = t.global_illumination;
  *kTaa.write() = t.taa;
  *kSkinRendering.write() = t.skin;
  *tavik_scene_runtime::world::kClusterPath.write() = t.cluster_path;
  *kVolumetricFog.write() = t.fog;
  *kRestir.write() = t.restir;
  *tavik_depth_of_field::kDofExperimental.write() = t.depth_of_field;
  *tavik_visibility_buffer::kSeparateWaterTargets.write() = t.water;
  *kSunShadowCascadeResolution.write() = t.cascade;
  *kSunShadowLastCascadeResolution.write() = t.last_cascade;
  *kBackingCache.write() = t.cache;
  *kRayTracedShadows.write() = t.traced_shadows;
  *kRayTracedTransmission.write() = t.transmission;
  *tavik_irradiance_probes::kProbeVolume.write() = t.probes;
  // Their retail tracing forms, which a device without that form switches.
  *tavik_global_illumination::kTraceWithRayQuery.write() = false;
  *tavik_global_illumination::kClipmapTraceWithRayQuery.write() = true;
  *tavik_ray_traced_reflections::kTraceWithRayQuery.write() = false;
  *tavik_ray_traced_shadows::kTraceWithRayQuery.write() = true;
  *tavik_ray_traced_transmission::kTraceWithRayQuery.write() = true;
  *kRenderSunShadowMaps.write() = false;
  *tavik_scene_runtime::world::kMonolithIndexBuffer.write() = false;
  *tavik_virtualized_geometry::kTwoPhaseCulling.write() = true;
}

// Builds the smallest mesh the draw block composer is given here: one level of detail with one
// part of two triangles. Two triangles take six indices, so the 24-byte index buffer leaves four
// bytes for each. The per-level arrays must agree with one another: one part at level 0, whose
// parts start at offset 0.
std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> one_part_mesh() {
  auto m = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
  m->num_mesh_parts_per_lod = {1};
  m->lod_part_offsets = {0};
  m->lodded_mesh_parts.resize(1);
  m->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
  m->buffers.index = std::make_shared<rg::testing::TestBuffer>("indices", 24, api::BufferCreateDesc{});
  return m;
}

// One opaque node of a one-part mesh, as the raster world lists it; a
// transparent scene adds a blended node of the same mesh.
struct RasterScene {
  // Leaves the scene with one opaque node in slot 0. The layout is updated after the node is
  // registered, because it has to take in the list as it now stands; add on its own leaves it as
  // it was.
  RasterScene() {
    add(raster_world::RasterStage::Opaque);
    raster.update_layout(composer);
  }
  // Call this before the frame is rendered: Frame::render passes slot_count by value, and with the
  // second node that count goes from 1 to 2. The layout is updated again for the same reason as in
  // the constructor.
  void add_transparent_node() {
    add(raster_world::RasterStage::AlphaBlended);
    raster.update_layout(composer);
  }
  // Registers one node of a fresh mesh. The mesh gets an entry in the slot map, the composer makes
  // its draw blocks for that key, and the resulting handle is moved into the raster world, which
  // holds it from then on.
  void add(raster_world::RasterStage stage) {
    keys.emplace_back(meshes.insert(1));
    auto handle = composer.compose_draw_blocks(keys.back(), one_part_mesh(), 0);
    // Slots are handed out in call order, 0 for the opaque node and 1 for the transparent one, and
    // the increment keeps slot_count equal to the number of nodes. Both nodes use zeros for the
    // rest of the sort key, so the stage is the one part in which their keys differ.
    raster.register_node(slot_count++, std::move(*handle), {raster_world::sort_key({stage, 0}, 0, 0)});
  }
  std::uint32_t slot_count = 0;
  // The order of these members matters at destruction, which runs backwards: the raster world
  // drops its draw block handles first, then the composer that made them goes, then the mesh keys,
  // and the slot map the keys were made from goes last. Moving the map below its users would
  // reverse that.
  tavik_collections::TrackingSlotMap<int> meshes;
  std::vector<tavik_scene_runtime::world::SharedMesh> keys;
  tavik_scene_runtime::draw_block_composer::Composer composer;
  raster_world::RasterWorld raster;
};

// The field of view is 90 degrees and the aspect ratio 1 whatever the width and height, so a 160
// by 90 frame still has a square frustum. The frustum test relies on this: at distance 200 the
// half extent is 200 times tan 45 degrees, which is 200 on both axes.
tavik_camera::Camera test_camera(std::uint32_t width, std::uint32_t height) {
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
  camera.viewport_size = {width, height};
  camera.vertical_fov_degrees = 90.0F;
  camera.aspect_ratio = 1.0F;
  camera.near_plane = 0.1F;
  return camera;
}

// One frame's graph with the scene's buffers imported into it.
class Frame {
 public:
  // Each frame owns a new graph over a new persistent store. The constructor fills the graph with
  // named placeholder buffers before any renderer exists, so their resource indices lie below
  // those of whatever a frame records later. Tests find these buffers again by name through
  // pass_reads and pass_writes, so the names are part of what the tests check.
  Frame(api::Device& device, std::uint32_t width, std::uint32_t height)
      : camera(test_camera(width, height)), graph_(rg::RenderGraphPersistentStore(device)) {
    // The world's records and classical mesh slots, each buffer named for the
    // slot it stands in.
    mesh_bindings::SceneBindings scene{0, std::nullopt, buffer("materials"), {}, std::nullopt};
    mesh_bindings::SceneBufferBindings scene_buffers{buffer("world"), buffer("inverse transpose"), std::nullopt};
    // Five of the mesh slots get a buffer and the last three stay empty. The five names are the
    // ones the G-buffer test looks for, together with "materials", "world" and "inverse
    // transpose"; renaming one here makes that test fail.
    mesh_bindings::RenderGraphMeshBindings mesh{mesh_bindings::MeshSlots{
        buffer("mesh parts"), buffer("node mesh part offsets"), buffer("node selected lod"), buffer("mesh data"),
        buffer("previous mesh data"), std::nullopt, std::nullopt, std::nullopt}};
    world_.emplace(mesh_bindings::WorldRenderGraphBindings{std::move(scene), std::move(scene_buffers),
                                                           buffer("valid node indices"), buffer("parent indices"),
                                                           std::move(mesh), std::nullopt, std::nullopt, std::nullopt});
    sky_.emplace(
        tavik_sky::SkyResources{std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer("sky"), std::nullopt});
    blue_noise_.emplace(
        tavik_blue_noise::BlueNoiseGraphBuffers{buffer("sobol"), buffer("scrambling"), buffer("ranking")});
    // One buffer stands in for whatever the caller's binding callbacks would bind. Its plain name
    // lets a test tell a pass that used those callbacks from one that bound the world's own slots,
    // as the G-buffer test does by expecting no read of "data".
    data_.emplace(buffer("data"));
    tlas_.emplace(graph_.create_buffer("tlas", 64, {.usage = api::BufferUsage::AccelerationStructure}));
    // The callback makes the CDF's buffers in this frame's graph under the names it is asked for,
    // so that "cdf", "lights" and "light indices" can be looked up in the passes that bind them.
    cdf_.emplace(tavik_light_sampling::testing::recording_cdf([this](const char* name) { return buffer(name); }));
    light_bvh_.emplace(tavik_light_sampling::LightBvh{.nodes = buffer("light BVH nodes"),
                                                      .hash_table = buffer("light BVH hash table"),
                                                      .lights = buffer("light BVH lights"),
                                                      .stable_ids = buffer("light BVH stable ids"),
                                                      .hash_capacity = 4});
  }
  // A later frame of a renderer made with `first`: its store hands out no
  // handle `first`'s store already gave, as one store across frames would not.
  Frame(api::Device& device, Frame& first, std::uint32_t width, std::uint32_t height) : Frame(device, width, height) {
    // Allocating one handle is how the first store's next key is learned, and the fresh store is
    // then advanced past it. With keys counted from 0, if the first store has given 0 to 9, this
    // returns 10; allocating 11 handles below uses up 0 to 10, so the next handle here is 11. The
    // + 1 covers the key that was just drawn. The probe also moves the first store on by one, so a
    // second later frame starts one key further.
    const std::uint64_t next = first.graph_.store().allocate_persistent_handles(1).front().key;
    graph_.store().allocate_persistent_handles(next + 1);
  }

  // Gathers the frame's inputs, picks the light structure that goes with light_sampling, and
  // records one frame into graph_. Whatever a test wants to change, such as the camera, neural
  // materials, meshlet world, virtual textures or extra nodes, must be set before this call.
  // Without a top level the renderer gets a null handle pointer, not an empty handle.
  HybridRendererOutputs render(HybridRenderer& renderer, api::Device& device, bool with_tlas, bool taa_allowed = true,
                               LightSamplingSource light_sampling = LightSamplingSource::Cdf) {
    const auto reads = [this](std::size_t count) {
      return [this, count](rg::PassBuilder pass) {
        for (std::size_t i = 0; i < count; ++i) pass = std::move(pass).read(*data_);
        return pass;
      };
    };
    // The frame index and flags are 0 in later frames too. What differs between two frames of one
    // renderer therefore comes from the renderer's own state, from the new graph and its store, or
    // from what the test set on the Frame. The shadow caster buffers are made right here, during
    // render, unlike the other inputs, which the constructor made.
    const HybridRendererInputs inputs{
        .device = device,
        .graph = graph_,
        .shaders = pipelines_,
        .camera = camera,
        .lens = {},
        .vbuffer_scene = {&scene_state_.raster, scene_state_.slot_count},
        .raster = {&device, &world_->scene, &world_->scene_buffers, &no_buffer_, &no_buffer_,
                   std::cref(world_->mesh_bindings), indirect_ ? std::optional(std::cref(*indirect_)) : std::nullopt},
        .scene_bindings = reads(kSceneBindingSlots),
        .geometry_bindings = reads(8),
        .mesh_buffer_bindings = reads(kMeshBufferBindingSlots),
        .world_bindings = *world_,
        .shadow_casters =
            tavik_shadow_mapping::ShadowCasterDraws{buffer("caster indices"), buffer("caster positions"),
                                                    buffer("caster instances"), buffer("caster commands"), 1, 1},
        .tlas = with_tlas ? &tlas_->handle : nullptr,
        .sky = *sky_,
        .blue_noise = *blue_noise_,
        .frame_index = 0,
        .frame_flags = 0,
        .material_model = material_model,
        .neural_materials = neural,
        .meshlet_geometry = meshlet_geometry(),
        .scene_bounds = kSceneBounds};
    // Starts with no structure at all, and stays so when the flag for the chosen source is off.
    // That is how the ReSTIR test hands over a CDF source without a hierarchy, or a BVH source
    // without a BVH.
    HybridLightingInputs lighting;
    // Both BVH sources count here, the given one and the built one, so a test of BuildLightBvh
    // also receives the frame's light BVH.
    const bool bvh_source =
        light_sampling == LightSamplingSource::LightBvh || light_sampling == LightSamplingSource::BuildLightBvh;
    // The binder and the pointer are set together, and at most one of the two structures is set,
    // because the conditions here and below exclude each other. With a CDF source the
    // with_light_bvh flag has no effect, and the other way round.
    if (with_cdf && !bvh_source) {
      lighting.light_structure = [this](rg::PassBuilder pass) { return cdf_->bind_to_pass(std::move(pass)); };
      lighting.cdf = &*cdf_;
    }
    if (with_light_bvh && bvh_source) {
      lighting.light_structure = [this](rg::PassBuilder pass) { return light_bvh_->bind_to_pass(std::move(pass)); };
      lighting.light_bvh = &*light_bvh_;
    }
    return renderer.render(inputs, light_sampling, taa_allowed, false, lighting);
  }

  // Lists the passes in the order they were recorded, with repeats kept: two neural materials give
  // "NeuBtf Sun Direct Lighting" twice in a row. The names are copied, so the list does not depend
  // on the graph.
  std::vector<std::string> pass_names() const {
    std::vector<std::string> names;
    for (const rg::PassRecord& pass : graph_.passes()) names.emplace_back(pass.name.view());
    return names;
  }
  // Finds the first pass of that name, or gives null if the frame did not record it. For a name
  // recorded several times, such as the shadow raster pass of the cascades, later ones are not
  // looked at, and the same holds for pass_reads and pass_writes.
  const rg::PassRecord* pass(std::string_view name) const {
    for (const rg::PassRecord& record : graph_.passes()) {
      if (record.name.view() == name) return &record;
    }
    return nullptr;
  }
  rg::RenderGraph& graph() { return graph_; }
  // The name of the resource a binding of `record` reads or writes, else "".
  std::string resource_name(const rg::Binding& binding) const {
    // The start value is past the end of any resource list, so a binding that is neither a read
    // nor a read-write, such as constants or an empty slot, falls through to the range check and
    // gives "". An index whose resource entry is empty ends the same way.
    std::uint32_t index = ~0U;
    if (const auto* read = std::get_if<rg::binding::Read>(&binding)) index = read->handle.index;
    if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) index = write->handle.index;
    if (index >= graph_.resources().size() || !graph_.resources()[index]) return {};
    return std::visit(
        [](const auto& entry) {
          // The branch is chosen at compile time for each kind of entry: those with a name member
          // give that name, imported ones ask the buffer behind them, and the rest give "". A new
          // kind of entry with a name member is covered without a change here.
          if constexpr (requires { entry.name; }) {
            return std::string(entry.name.view());
          } else if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, rg::ImportedEntry>) {
            // An imported buffer goes by the name the device gave it.
            const auto* buffer = std::get_if<std::shared_ptr<api::Buffer>>(&entry.resource);
            return buffer != nullptr && *buffer ? std::string((*buffer)->name()) : std::string();
          } else {
            return std::string();
          }
        },
        *graph_.resources()[index]);
  }
  // Holds for a read-write binding too, since resource_name resolves both kinds; use pass_writes
  // where the difference matters. A pass that was not recorded gives false, so an expectation of
  // false is also met by a missing pass, and tests that depend on the pass being there check for
  // it separately.
  bool pass_reads(std::string_view pass_name, std::string_view resource) const {
    const rg::PassRecord* record = pass(pass_name);
    if (record == nullptr) return false;
    return std::ranges::any_of(record->bindings,
                               [&](const rg::Binding& binding) { return resource_name(binding) == resource; });
  }
  // Whether pass `pass_name` writes the resource of that name.
  bool pass_writes(std::string_view pass_name, std::string_view resource) const {
    // Stricter than pass_reads: the binding must be a read-write one, so a resource the pass
    // merely reads gives false. A missing pass gives false here as well.
    const rg::PassRecord* record = pass(pass_name);
    if (record == nullptr) return false;
    return std::ranges::any_of(record->bindings, [&](const rg::Binding& binding) {
      return std::holds_alternative<rg::binding::ReadWrite>(binding) && resource_name(binding) == resource;
    });
  }
  // The world's virtual-texturing set, as a world with registered virtual textures gives it.
  void add_virtual_textures() {
    // Adds the set to the scene bindings, which render passes on by address, so it has to be
    // called before render. The set must have exactly kCacheTextures caches, hence the loop over
    // that constant; the tests look for the three buffers by name and ignore the small textures.
    std::vector<rg::RenderGraphTexture> caches;
    for (std::size_t i = 0; i < mesh_bindings::VirtualTextureSet::kCacheTextures; ++i) {
      caches.push_back(graph_.create_texture(
          "virtual texture cache",
          rg::TextureDesc::create(rg::TextureDimension::d2(4, 4), api::TextureFormat::R8g8b8a8Unorm,
                                  api::TextureUsage::SAMPLED)));
    }
    world_->scene.virtual_texturing.emplace(mesh_bindings::VirtualTextureSet{{20, 1, 0, 1},
                                                                             0,
                                                                             buffer("virtual texture descs"),
                                                                             buffer("virtual texture page table"),
                                                                             buffer("virtual texture feedback"),
                                                                             std::move(caches)});
  }
  // The contents of the one buffer made from data under `name`.
  std::vector<std::byte> buffer_data(std::string_view name) const {
    // Looks through buffers that were created with their contents and returns a copy of the first
    // match. A missing buffer gives an empty vector, which callers catch by comparing the size
    // with that of the struct they are about to copy into.
    for (const auto& entry : graph_.resources()) {
      const auto* data = entry ? std::get_if<rg::BufferWithData>(&*entry) : nullptr;
      if (data != nullptr && data->name.view() == name) return {data->contents->begin(), data->contents->end()};
    }
    return {};
  }

  void add_transparent_node() { scene_state_.add_transparent_node(); }
  // The world's indirect bindings, as a world with the monolith gives them.
  void add_indirect_bindings() {
    // Until this is called render passes no indirect bindings, and the sun cascades draw the
    // casters handed over. The name "monolith" is what the cascade test expects as the index
    // buffer of the culled draws.
    indirect_.emplace(buffer("monolith"), buffer("draw slots"), buffer("draw parts"), buffer("instance nodes"),
                      buffer("record counts"), 4, 3, 3);
  }

  // Public so that a test can change matrices, position or jitter between making the frame and
  // rendering it. The extent the passes run at comes from its viewport, set in the constructor.
  tavik_camera::Camera camera;
  // The material database's neural materials the frame is given.
  NeuralMaterialInputs neural{};
  // Left empty, the passes that read the model push all ones in place of a model number. Set it
  // before render; it may be set after the renderer is made, because it travels with the frame's
  // inputs.
  std::optional<tavik_material_api::MaterialModel> material_model{};
  bool with_cdf = true;        // the caller hands its CDF hierarchy to a CDF source
  bool with_light_bvh = true;  // and its light BVH to a light-BVH source

 private:
  // Every call makes a new resource, even under a name already used, and lookups by name then
  // match either one. The size is a placeholder: frames here are recorded and inspected, and the
  // tests read no contents of these buffers.
  rg::RenderGraphBuffer buffer(const char* name) {
    return graph_.create_buffer(name, 64,
                                {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }

  // A meshlet raster world of three instances and ten clusters, or one with
  // nothing uploaded yet.
  decltype(HybridRendererInputs::meshlet_geometry) meshlet_geometry() {
    // The three states differ in what the renderer is given. Absent gives an empty function, so
    // there is nothing to call; NothingUploaded gives a function that answers with no value; Drawn
    // gives a function that answers with the full inputs. The second is the case of a meshlet
    // world that exists but has no clusters to draw yet.
    if (meshlet_world == MeshletWorld::Absent) return {};
    // The renderer calls this while it records the frame and supplies the node transforms and mesh
    // buffer itself. They are moved into the result, so the clusters are placed with the buffer
    // the renderer chose and not with the world's own one. The cluster buffers are made at the
    // moment of the call. The function captures this Frame, which must outlive its use.
    return [this](rg::RenderGraphBuffer node_transforms,
                  rg::RenderGraphBuffer mesh_buffer) -> std::optional<tavik_virtualized_geometry::SingleCullInputs> {
      if (meshlet_world == MeshletWorld::NothingUploaded) return std::nullopt;
      return tavik_virtualized_geometry::SingleCullInputs{
          .view = {},
          .culling = {},
          .extent = {},
          .instance_count = 3,
          .world_cluster_count = 10,
          .pool_page_count = 8,
          .slice_shift = 10,
          .lod_level_count = 1,
          .water_cluster_count = meshlet_water ? 2u : 0u,
          .water_instance_count = meshlet_water ? 1u : 0u,
          .clusters = {buffer("meshlet instance descs"), buffer("world meshlet cluster descs"), buffer("page table"),
                       buffer("page data handles"), buffer("skinned root pages"), buffer("skinned page table"),
                       buffer("skinned pool page table")},
          .cluster_roots = buffer("world meshlet cluster roots"),
          .group_records = buffer("world meshlet group records"),
          .group_children = buffer("world meshlet group children"),
          .root_groups = buffer("world meshlet root groups"),
          .mesh_buffer = std::move(mesh_buffer),
          .node_transforms = std::move(node_transforms)};
    };
  }

 public:
  // Drawn is the one state in which the cluster passes appear and the outputs carry a meshlet
  // result.
  enum class MeshletWorld { Absent, NothingUploaded, Drawn };
  MeshletWorld meshlet_world = MeshletWorld::Absent;
  bool meshlet_water = false;  // one of the drawn world's instances is water

 private:
  // Declared ahead of the other private members so that it is destroyed after them: the optionals
  // below hold handles to resources created in this graph.
  rg::RenderGraph graph_;
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  RasterScene scene_state_;
  std::optional<mesh_bindings::WorldRenderGraphBindings> world_;
  // Stays empty for the whole life of the frame. Two of the raster inputs take the address of an
  // optional buffer, and pointing both here tells the renderer that there is none.
  std::optional<rg::RenderGraphBuffer> no_buffer_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> blue_noise_;
  std::optional<rg::RenderGraphBuffer> data_;
  std::optional<rg::RenderGraphBuffer> tlas_;
  std::optional<mesh_bindings::IndirectRasterizationBindings> indirect_;
  std::optional<tavik_light_sampling::CdfHierarchy> cdf_;
  std::optional<tavik_light_sampling::LightBvh> light_bvh_;
};

// Collects the warnings since the log capture was last cleared. The capture is shared by the whole
// process, so a test that counts warnings per case must clear it at the start of each case; SetUp
// does so once per test. The order is that of logging, which some tests compare.
std::vector<std::string> warnings() {
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn) messages.push_back(record.message);
  }
  return messages;
}

class HybridRendererTest : public ::testing::Test {
 protected:
  // Prepares the device, then the toggles, then the log, and in that order: the log is cleared
  // last so that nothing from the set-up counts as a warning of the test. The renderer's
  // constructor looks at the toggles, so they have to hold the baseline before a test makes one.
  void SetUp() override {
    const auto all = api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::RENDER_TARGET |
                     api::TextureFormatSupport::STORAGE;
    device.format_support.insert(api::MustQuerySupportFormat::R32g32Sfloat, all);
    device.format_support.insert(api::MustQuerySupportFormat::R32Sfloat, all);
    device.format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, all);
    set_toggles({});
    tavik_foundation::testing::capture_logs().clear();
  }
  // Also undoes what a renderer itself switches on, as fog does with the shadow maps and the one
  // index buffer. Toggles that set_toggles does not cover, such as the permutation split, the
  // meshlet view, the neural cache's tracer and the radiance cache's resolution scale, are put
  // back by the tests that change them.
  void TearDown() override { set_toggles({}); }

  // The renderer takes its persistent handles from the store of the frame's graph and fixes
  // features such as fog and ReSTIR while it is constructed. Call set_toggles before this: a
  // toggle like restir set afterwards would not be seen by has_restir.
  HybridRenderer make_renderer(Frame& frame) {
    return HybridRenderer(device, frame.graph(), HybridRenderer::Seed(kAppSeed, 0));
  }

  // Traces both ways, so that every traced system keeps its retail form.
  class TracingDevice final : public rg::testing::TestDevice {
   public:
    TracingDevice() {
      caps.supports_inline_ray_tracing = true;
      caps.supports_pipeline_ray_tracing = true;
    }
    // Returns the public field by reference, so a test can change what the device supports between
    // two renderers. The fixture, and this device with it, is made anew for each test, so such a
    // change needs no undoing.
    const api::DeviceCapabilities& capabilities() const override { return caps; }
    api::DeviceCapabilities caps;
  };
  TracingDevice device;
};

// Compares whole names, which matters where one pass name begins another: "Build GBuffers" does
// not match "Build GBuffers (meshlet)".
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Runs each case on a new frame and a new renderer, so no case inherits caches or history from the
// one before. Three things are checked per case: no pass reads a transient that nothing wrote, the
// listed passes come in order, and the ruled-out passes are missing.
TEST_F(HybridRendererTest, EachCaseRecordsItsStepsInFrameOrder) {
  // The steps every frame runs, in order.
  const std::vector<std::string_view> always{"VBuffer Raster Main Pass",  "Build GBuffers",
                                             "Reproject Texture",         "Sun Direct Lighting",
                                             "Compositing Pass - Part 1", "Compositing Pass - Part 2"};
  // A case states its toggles as differences from the defaults, then whether there is a top level
  // and whether TAA may run. An empty list asks for nothing: "transmission off" has no passes of
  // its own to expect beyond the common ones, just one that must be absent.
  struct Case {
    const char* name;
    Toggles toggles;
    bool tlas;
    bool taa_allowed;
    std::vector<std::string_view> present;  // in frame order, after the opening steps where they sit
    std::vector<std::string_view> absent;
  };
  const std::vector<Case> cases{
      {"retail with a top level",
       {},
       true,
       true,
       {"Sun Direct Lighting", "SSS Blur X", "SSS Blur Y", "Compositing Pass - Part 1", "Compositing Pass - Part 2",
        "TAA", "resolve bloom"},
       {"Gtao Main Pass", "SDSM Reduce MinMax Z", "Resolve Shadows", "Downsample depth of field", "Simple Tracer",
        "Generate Light Bags"}},
      {"retail without a top level",
       {},
       false,
       true,
       {"Compositing Pass - Part 2", "TAA", "resolve bloom"},
       {"Gtao Main Pass", "Simple Tracer", "Update lifetimes", "Prepare Diffuse Rays", "Generate Reflection Directions",
        "Trace Shadow Rays"}},
      {"reflections after global illumination, composed in the first composite",
       {},
       true,
       true,
       {"Diffuse spatial filter", "Generate Reflection Directions", "Raytrace Reflections",
        "Compositing Pass - Part 1"},
       {}},
      {"global illumination over the clipmap before the sun lighting",
       {},
       true,
       true,
       {"Reproject Texture", "Update lifetimes", "List traced cache entries", "Trace cache diffuse rays",
        "Prepare Diffuse Rays", "Diffuse spatial filter", "Sun Direct Lighting"},
       {}},
      {"transmission composed in the first composite",
       {},
       true,
       true,
       {"Trace Shadow Rays", "Raytrace Transmission", "Sun Direct Lighting", "Compositing Pass - Part 1"},
       {}},
      {"ReSTIR between global illumination and reflections, composed in the first composite",
       {.restir = true},
       true,
       true,
       {"Diffuse spatial filter", "Generate Light Bags", "Primary Sampling", "Temporal Reuse", "ReSTIR Spatial Reuse",
        "ReSTIR Shading", "Generate Reflection Directions", "Compositing Pass - Part 1"},
       {}},
      {"ReSTIR without a top level", {.restir = true}, false, true, {}, {"Generate Light Bags", "ReSTIR Shading"}},
      {"transmission off", {.transmission = false}, true, true, {}, {"Raytrace Transmission"}},
      {"retail without transparent geometry", {}, true, true, {}, {"Apply transparency"}},
      {"probes after the skin blur, before the composite",
       {.probes = true},
       true,
       true,
       {"SSS Blur Y", "Irradiance Probe Trace", "Irradiance Probe Update Irradiance", "Compositing Pass - Part 1"},
       {}},
      {"probes without a top level", {.probes = true}, false, true, {}, {"Irradiance Probe Trace"}},
      {"traced shadows before the sun lighting",
       {},
       true,
       true,
       {"Generate Reflection Directions", "Trace Shadow Rays", "Sun Direct Lighting"},
       {"Resolve Shadows"}},
      {"traced shadows in place of the resolved maps",
       {.fog = true},
       true,
       true,
       {"Trace Shadow Rays", "SDSM Reduce MinMax Z", "Froxel - Inject Depth and Shadows"},
       {"Resolve Shadows"}},
      {"the resolved maps without a top level",
       {.fog = true},
       false,
       true,
       {"SDSM Reduce MinMax Z", "Resolve Shadows", "Sun Direct Lighting"},
       {"Trace Shadow Rays"}},
      {"GI off", {.global_illumination = false}, true, true, {}, {"Prepare Diffuse Rays", "Update lifetimes"}},
      {"GI without a backing cache",
       {.cache = GlobalIlluminationBackingCache::Disabled},
       true,
       true,
       {"Prepare Diffuse Rays"},
       {"Update lifetimes"}},
      {"the clipmap viewed after the diffuse passes, before reflections",
       {},
       true,
       true,
       {"Update lifetimes", "Diffuse spatial filter", "Visualize Irradiance Cache", "Visualize Irradiance votes",
        "Generate Reflection Directions"},
       {"Visualize hash grid Cache"}},
      {"the hash grid viewed after the diffuse passes, before reflections",
       {.cache = GlobalIlluminationBackingCache::HashGrid},
       true,
       true,
       {"Diffuse spatial filter", "Visualize hash grid Cache", "Generate Reflection Directions"},
       {"Visualize Irradiance Cache", "Visualize Irradiance votes"}},
      {"no cache view without a cache",
       {.cache = GlobalIlluminationBackingCache::Disabled},
       true,
       true,
       {},
       {"Visualize Irradiance Cache", "Visualize Irradiance votes", "Visualize hash grid Cache"}},
      {"no cache view with GI off",
       {.global_illumination = false},
       true,
       true,
       {},
       {"Visualize Irradiance Cache", "Visualize Irradiance votes", "Visualize hash grid Cache"}},
      {"GTAO with GI on", {.gtao = true}, true, true, {}, {"Gtao Main Pass"}},
      {"GTAO with GI off",
       {.gtao = true, .global_illumination = false},
       true,
       true,
       {"Reproject Texture", "Gtao Main Pass", "Gtao Temporal Pass", "Sun Direct Lighting"},
       {}},
      {"skin off", {.skin = false}, true, true, {}, {"SSS Blur X", "Render diffusion profile"}},
      {"TAA not allowed", {}, true, false, {"resolve bloom"}, {"TAA"}},
      {"fog forces the shadow maps",
       {.fog = true, .traced_shadows = false},
       true,
       true,
       {"Reproject Texture", "SDSM Reduce MinMax Z", "Resolve Shadows", "Sun Direct Lighting"},
       {}},
      {"fog lit by the shadow maps before the composite",
       {.fog = true, .traced_shadows = false},
       true,
       true,
       {"Resolve Shadows", "Sun Direct Lighting", "Froxel - Inject Depth and Shadows",
        "Froxel - Transmittance And Scattered Light", "Compositing Pass - Part 1"},
       {}},
      {"water between the composites",
       {.water = true},
       true,
       true,
       {"Compositing Pass - Part 1", "Water fetch normals", "Water Shading Pass", "Compositing Pass - Part 2"},
       {"Froxel - Inject Depth and Shadows"}},
      // Global illumination off leaves the water without its result, which it does not need.
      {"water with GI off",
       {.global_illumination = false, .water = true},
       true,
       true,
       {"Compositing Pass - Part 1", "Water fetch normals", "Water Shading Pass", "Compositing Pass - Part 2"},
       {}},
      {"water without a top level", {.water = true}, false, true, {}, {"Water fetch normals"}},
      {"depth of field before bloom",
       {.depth_of_field = true},
       true,
       true,
       {"TAA", "Downsample depth of field", "DOF bokeh blur", "resolve bloom"},
       {}},
  };
  for (const Case& c : cases) {
    // Must come before the renderer is made, since the constructor already acts on some toggles.
    // With fog on, for example, it switches the sun shadow maps on, and set_toggles would undo
    // that if it ran later.
    set_toggles(c.toggles);
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    // Resource indices grow as resources are created, so this count splits them: whatever the test
    // or the constructor made lies below it, and whatever render makes lies at or above it. Taken
    // any later, it would hide transients of the frame from the check that follows.
    const std::uint32_t first_own = frame.graph().resource_count();
    frame.render(renderer, device, c.tlas, c.taa_allowed);
    // Every transient the frame makes and reads, a pass of the frame wrote
    // first; the test's inputs (the shadow casters among them, which `render`
    // makes) are written by no pass of the frame.
    std::vector<std::string> unwritten;
    for (const std::uint32_t index : rg::unwritten_reads(frame.graph())) {
      std::string name = rg::display_name(*frame.graph().resources()[index]);
      // Two kinds of unwritten reads are expected and left out: inputs made before the frame, by
      // index, and the shadow casters, by their name prefix because render makes them after the
      // count was taken.
      if (index >= first_own && !name.starts_with("caster ")) unwritten.push_back(std::move(name));
    }
    EXPECT_EQ(unwritten, std::vector<std::string>{}) << c.name;
    const std::vector<std::string> names = frame.pass_names();
    // Checks that the expected names occur in this order with any other passes between them, and
    // returns the first one that does not, or "" if all do, so that a failure names the pass. The
    // search goes on from the last match itself, so {A, B} fails on the list B, A with "B",
    // whereas the same name listed twice in a row would match one pass twice.
    const auto in_order = [&](const std::vector<std::string_view>& expected) {
      auto at = names.begin();
      for (const std::string_view name : expected) {
        at = std::find(at, names.end(), name);
        if (at == names.end()) return std::string(name);
      }
      return std::string();
    };
    EXPECT_EQ(in_order(always), "") << c.name << ": missing or out of order";
    EXPECT_EQ(in_order(c.present), "") << c.name << ": missing or out of order";
    for (const std::string_view name : c.absent) EXPECT_FALSE(contains(names, name)) << c.name << ": " << name;
    // The water's triangles are placed by the world's node transforms.
    if (contains(names, "Water fetch normals")) {
      EXPECT_TRUE(frame.pass_reads("Water fetch normals", "world")) << c.name;
      EXPECT_TRUE(frame.pass_reads("Water fetch normals", "inverse transpose")) << c.name;
    }
  }
}

// Follows the transparent layers by name and then by resource version. Pass order alone would not
// prove that TAA uses the resolved picture, since it could still be bound to the state before the
// resolve.
TEST_F(HybridRendererTest, TransparentLayersResolveOntoTheSecondCompositeBeforeTheTemporalPass) {
  Frame frame(device, 160, 90);
  frame.add_transparent_node();
  HybridRenderer renderer = make_renderer(frame);
  const HybridRendererOutputs out = frame.render(renderer, device, true);
  ASSERT_TRUE(out.geometry.has_transparency);
  const std::vector<std::string> names = frame.pass_names();
  // Gives the position of a pass, or the number of passes when it is missing. A missing name thus
  // compares as later than all others, which is why "Apply transparency" is asserted to be present
  // first and TAA is asserted non-null further down.
  const auto at = [&](std::string_view name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  ASSERT_TRUE(contains(names, "Apply transparency"));
  EXPECT_LT(at("Compositing Pass - Part 2"), at("Apply transparency"));
  EXPECT_LT(at("Apply transparency"), at("TAA"));
  EXPECT_TRUE(frame.pass_reads("Apply transparency", "Visibility buffer sum OIT target"));
  EXPECT_TRUE(frame.pass_reads("Apply transparency", "Visibility buffer alpha product OIT target"));

  // The temporal pass reads the composite as the resolve left it.
  const auto written = [](const rg::PassRecord& record) {
    // Takes the handle of the pass's first read-write binding. Without one it returns a handle
    // that is out of range, which resource_name turns into "", so the name check after it fails
    // instead of reading a wrong resource.
    for (const rg::Binding& binding : record.bindings) {
      if (const auto* write = std::get_if<rg::binding::ReadWrite>(&binding)) return write->handle;
    }
    return rg::RenderGraphHandle{~0U, ~0U};
  };
  const rg::RenderGraphHandle resolved = written(*frame.pass("Apply transparency"));
  EXPECT_EQ(frame.resource_name(rg::binding::Read{resolved}), "Compositing target: Part 2");
  const rg::PassRecord* taa = frame.pass("TAA");
  ASSERT_NE(taa, nullptr);
  // A write moves a resource on by one version. If the resolve writes through version 3, its
  // result is version 4 of the same index, and that is the handle TAA has to read; version 3 would
  // be the second composite without its transparent layers.
  const rg::RenderGraphHandle after{resolved.index, resolved.version + 1};
  EXPECT_TRUE(std::ranges::any_of(taa->bindings, [&](const rg::Binding& binding) {
    const auto* read = std::get_if<rg::binding::Read>(&binding);
    return read != nullptr && read->handle == after;
  }));
}

// No frame is rendered here, so what is seen comes from the constructor alone. set_toggles writes
// false to both the shadow map and the index buffer toggle at the start of each round, so a true
// value afterwards can come from the renderer alone.
TEST_F(HybridRendererTest, FogIsMadeOnlyWhenOnAndSwitchesTheShadowMapsAndOneIndexBufferOn) {
  for (const bool fog : {false, true}) {
    set_toggles({.fog = fog});
    Frame frame(device, 160, 90);
    const HybridRenderer renderer = make_renderer(frame);
    EXPECT_EQ(renderer.has_fog(), fog);
    EXPECT_FALSE(renderer.has_restir());
    EXPECT_EQ(kRenderSunShadowMaps.get(), fog);
    EXPECT_EQ(tavik_scene_runtime::world::kMonolithIndexBuffer.get(), fog);
  }
}

// With the world's indirect bindings the sun cascades draw what the shadow
// culling keeps of the world's casters, at the permutations the split toggle
// picks; without them the casters handed over are drawn unculled.
TEST_F(HybridRendererTest, TheSunCascadesAreCulledWhenTheWorldGivesIndirectBindings) {
  struct Case {
    bool indirect;
    bool split;
    // The number after "#" is the permutation. The list also fixes how many draws there are: one
    // for the casters handed over, four for the world's casters, two opaque and then two
    // alpha-tested.
    std::vector<std::string> pipelines;  // of the first cascade's draws
  };
  const std::vector<Case> cases{
      {false, false, {"opaque-shadows-unculled#0"}},
      {true,
       false,
       {"opaque-shadows-indirect#1", "opaque-shadows-indirect#1", "alpha-tested-shadows-indirect#1",
        "alpha-tested-shadows-indirect#1"}},
      {true,
       true,
       {"opaque-shadows-indirect#0", "opaque-shadows-indirect#1", "alpha-tested-shadows-indirect#0",
        "alpha-tested-shadows-indirect#1"}},
  };
  for (const Case& c : cases) {
    // The reset comes first because set_toggles writes false to the shadow map toggle; the other
    // way round the cascades would not be drawn. Traced shadows are off so that the maps are
    // resolved even though the frame has a top level.
    set_toggles({.traced_shadows = false});
    *kRenderSunShadowMaps.write() = true;
    *kSunShadowPermutationSplit.write() = c.split;
    Frame frame(device, 160, 90);
    if (c.indirect) frame.add_indirect_bindings();
    HybridRenderer renderer = make_renderer(frame);
    frame.render(renderer, device, true);
    *kSunShadowPermutationSplit.write() = false;
    // The split toggle is already back at false by now, ahead of the first ASSERT, which leaves
    // the test on failure and would otherwise carry the change into later tests. The checks from
    // here on look at the recorded graph and no longer depend on toggles.
    const std::vector<std::string> names = frame.pass_names();
    EXPECT_EQ(contains(names, "Shadow Cull Instances"), c.indirect);
    EXPECT_EQ(contains(names, "Shadow Group Instances"), c.indirect);
    EXPECT_TRUE(contains(names, "Resolve Shadows"));
    // The raster pass is recorded under one name for the cascades, and the lookup gives the first
    // of them, whose draws the case lists.
    const rg::PassRecord* raster = frame.pass(tavik_shadow_mapping::kRasterPass);
    ASSERT_NE(raster, nullptr);
    const auto& draw = std::get<rg::pass_kind::DrawIndexedIndirect>(raster->kind);
    // The draw holds a bare handle, so it is wrapped in a read binding to let resource_name look
    // it up.
    EXPECT_EQ(frame.resource_name(rg::binding::Read{draw.index_buffer}), c.indirect ? "monolith" : "caster indices");
    std::vector<std::string> drawn;
    for (const auto& entry : draw.entries) {
      drawn.emplace_back(entry.pipeline->name());
    }
    EXPECT_EQ(drawn, c.pipelines) << "indirect " << c.indirect << ", split " << c.split;
  }
}

// Compares the whole list, so an extra texture, a missing one or a swapped pair fails. Water and
// the shadow maps are switched on to bring in their entries. The two OIT targets are listed
// although the scene has no transparent node.
TEST_F(HybridRendererTest, TheViewerListsTheFramesTexturesInItsOrder) {
  set_toggles({.water = true});
  *kRenderSunShadowMaps.write() = true;
  Frame frame(device, 160, 90);
  HybridRenderer renderer = make_renderer(frame);
  const HybridRendererOutputs out = frame.render(renderer, device, true);
  std::vector<std::string> names;
  // The pointers lead into the outputs, so the outputs must stay alive while the list is walked.
  for (const rg::RenderGraphTexture* texture : HybridRenderer::debug_textures(out)) {
    names.emplace_back(texture->name.view());
  }
  // The first frame has no previous visibility buffer, depth or shading normals;
  // the graph names the textures it keeps for the next frame "Current".
  const std::vector<std::string> expected{"Current Visibility buffer indices",
                                          "Current Depth Target",
                                          "Visibility buffer sum OIT target",
                                          "Visibility buffer alpha product OIT target",
                                          "Water - Visibility buffer indices",
                                          "Water - Depth Target",
                                          "Reprojection helper texture",
                                          "Gbuffer Stencil",
                                          "Geometric Normal Buffer",
                                          "Current Shading Normal Buffer",
                                          "Vbuffer tex coords",
                                          "View space velocity buffer and mip level",
                                          "Shadow Result Texture",
                                          "Current Shadow map cascade 0",
                                          "Current Shadow map cascade 1",
                                          "Current Shadow map cascade 2",
                                          "Current Shadow map cascade 3",
                                          "Diffuse GI output",
                                          "Restir Reflections: Spatial Filter",
                                          "New Clipmap Visualization Depth Projected",
                                          "New Clipmap Visualization votes Projected",
                                          "Transmittance Buffer - RGB:Color - 2",
                                          "Skin - Diffuse Direct Lighting",
                                          "Skin - Specular Direct Lighting",
                                          "Water shaded output"};
  EXPECT_EQ(names, expected);
}

// Each cache's view lists among the frame's debug textures, at the diffuse
// passes' full extent, and reads the depth the diffuse passes were given.
TEST_F(HybridRendererTest, TheViewerListsTheViewOfTheBackingCacheInUseAtTheFramesExtent) {
  using enum GlobalIlluminationBackingCache;
  const std::vector<std::string> clipmap_views{"New Clipmap Visualization Depth Projected",
                                               "New Clipmap Visualization votes Projected"};
  const std::vector<std::string> hash_grid_views{"Hash grid cache depth projected"};
  // Two choices expect no view at all: the neural cache, which has none in this list, and no
  // cache.
  const std::vector<std::pair<GlobalIlluminationBackingCache, std::vector<std::string>>> cases{
      {Clipmap, clipmap_views}, {HashGrid, hash_grid_views}, {Nrc, {}}, {Disabled, {}}};
  for (const auto& [cache, expected] : cases) {
    SCOPED_TRACE(display_name(cache));
    set_toggles({.cache = cache});
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    const HybridRendererOutputs out = frame.render(renderer, device, true);
    std::vector<std::string> views;
    for (const rg::RenderGraphTexture* texture : HybridRenderer::debug_textures(out)) {
      const std::string name(texture->name.view());
      // Other debug textures are passed over, but a view that belongs to another cache is not: it
      // is collected and makes the final comparison fail.
      if (!contains(clipmap_views, name) && !contains(hash_grid_views, name)) continue;
      views.push_back(name);
      EXPECT_EQ(texture->desc.format, api::TextureFormat::R16g16b16a16Sfloat) << name;
      EXPECT_EQ(texture->desc.width, 160U) << name;
      EXPECT_EQ(texture->desc.height, 90U) << name;
    }
    EXPECT_EQ(views, expected);
    for (const char* pass : {"Visualize Irradiance Cache", "Visualize hash grid Cache"}) {
      // A case records the view pass of its own cache at most, so the pass that is missing is
      // skipped here; the list of views above has already shown which one ran.
      if (frame.pass(pass) == nullptr) continue;
      EXPECT_TRUE(frame.pass_reads(pass, "Current Depth Target")) << pass;
    }
  }
}

// The extent is one more than a multiple of eight on both axes, so that rounding down would show.
// 1921 / 8 is 240.125 and becomes 241 groups, 1081 / 8 is 135.125 and becomes 136; with truncation
// the last column and row of pixels would not be covered.
TEST_F(HybridRendererTest, TheOwnPassesDispatchEightByEightGroupsOverTheRenderExtent) {
  Frame frame(device, 1921, 1081);
  HybridRenderer renderer = make_renderer(frame);
  frame.render(renderer, device, true);
  // Takes the first four entries of kPassNames, so the order of that list matters to this test: a
  // pass with another group size put among them would fail here.
  for (const std::string_view name : std::span(kPassNames).first(4)) {
    const rg::PassRecord* record = frame.pass(name);
    ASSERT_NE(record, nullptr) << name;
    const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record->kind);
    ASSERT_NE(dispatch, nullptr) << name;
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), (std::array<std::uint32_t, 3>{241, 136, 1})) << name;
  }
}

// With the database's neural materials and their index buffer, the frame
// buckets the screen and shades each material right before the sun pass, over
// its own visibility buffer, depth, shading normal and barycentrics, the sun
// pass reads the map and compositing the index buffer; without either,
// nothing of it is recorded.
TEST_F(HybridRendererTest, NeuralMaterialsAreShadedRightBeforeTheSunPassWhichReadsTheirMap) {
  // The materials get a store of their own because they are made once and then used by several
  // frames, each of which has its own graph and store.
  rg::RenderGraphPersistentStore store(device);
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials;
  for (std::uint32_t seed = 1; seed <= 2; ++seed) {
    auto made = tavik_neubtf::NeuBtf::create_networks(tavik_neubtf::testing::material(seed), store, device);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    materials.push_back(*made);
  }
  const std::array<std::uint32_t, 3> indices{0, 1, 2};
  const std::shared_ptr<api::Buffer> index_buffer = device.create_buffer_with_data(
      "MaterialSystem::neural_material_index_buffer", {}, std::as_bytes(std::span(indices)));
  // Either half missing turns the whole feature off: an index buffer with no materials and
  // materials with no index buffer must both record nothing.
  const struct {
    const char* name;
    NeuralMaterialInputs neural;
    bool shaded;
  } cases[] = {{"two materials", {materials, index_buffer}, true},
               {"no material", {{}, index_buffer}, false},
               {"no index buffer", {materials, nullptr}, false}};
  // The whole stretch up to the sun pass, with nothing allowed in between. The shading pass stands
  // twice because there are two materials; a third one in the case would need a third entry, and a
  // longer stretch below.
  const std::vector<std::string> neural_passes{
      "Clear NeuBTF Atomics",    "NeuBTF Materials Counting Pass", "NeuBTF Buckets Offsets And Indirect Args",
      "NeuBTF Populate Buckets", "NeuBtf Sun Direct Lighting",     "NeuBtf Sun Direct Lighting",
      "Sun Direct Lighting"};
  for (const auto& c : cases) {
    Frame frame(device, 64, 48);
    frame.neural = c.neural;
    HybridRenderer renderer = make_renderer(frame);
    frame.render(renderer, device, true);
    const std::vector<std::string> names = frame.pass_names();
    const auto sun = std::find(names.begin(), names.end(), "Sun Direct Lighting");
    ASSERT_NE(sun, names.end()) << c.name;
    EXPECT_EQ(frame.pass_reads("Sun Direct Lighting", "Pixel to NeuBtf bucket offset"), c.shaded) << c.name;
    // Compositing finds the neural pixels, whose albedo is in "Albedo buffer", by the index buffer.
    EXPECT_EQ(frame.pass_reads("Compositing Pass - Part 1", "MaterialSystem::neural_material_index_buffer"), c.shaded)
        << c.name;
    // Without a neural pass nothing writes the albedo buffer, so nothing reads it.
    EXPECT_EQ(frame.pass_reads("Compositing Pass - Part 1", "Albedo buffer"), c.shaded) << c.name;
    if (!c.shaded) {
      EXPECT_FALSE(contains(names, "Clear NeuBTF Atomics")) << c.name;
      EXPECT_FALSE(contains(names, "NeuBtf Sun Direct Lighting")) << c.name;
      continue;
    }
    // Keeps sun - 6 within the list. The stretch compared next runs from there up to and including
    // the sun pass, seven names in all, matching the seven expected ones.
    ASSERT_GE(sun - names.begin(), 6) << c.name;
    EXPECT_EQ(std::vector<std::string>(sun - 6, sun + 1), neural_passes) << c.name;
    EXPECT_TRUE(frame.pass_reads("NeuBTF Materials Counting Pass", "Current Visibility buffer indices"));
    EXPECT_TRUE(frame.pass_reads("NeuBTF Materials Counting Pass", "MaterialSystem::neural_material_index_buffer"));
    // "Sun Direct Lighting" is here the name of a resource, not of the pass. Of the two shading
    // passes the lookup takes the first, and pass_reads also accepts bindings that write, so this
    // shows that the inputs are bound, not which way they are used.
    for (const char* input :
         {"Current Visibility buffer indices", "Current Depth Target", "Current Shading Normal Buffer",
          "Vbuffer tex coords", "Sun Direct Lighting", "Albedo buffer"}) {
      EXPECT_TRUE(frame.pass_reads("NeuBtf Sun Direct Lighting", input)) << input;
    }
  }
}

// The passes that read the surfaces' base-colour maps, the sun pass and the
// first compositing pass, read the world's virtual textures through its
// tables and write its feedback, whatever the set's shader mode; without
// virtual textures no pass binds them.
TEST_F(HybridRendererTest, TheSunAndCompositingPassesReadTheWorldsVirtualTexturesAndWriteTheirFeedback) {
  for (const bool virtual_textures : {false, true}) {
    SCOPED_TRACE(virtual_textures ? "with virtual textures" : "without");
    Frame frame(device, 64, 48);
    // Has to happen before render, which hands the scene bindings over.
    if (virtual_textures) frame.add_virtual_textures();
    HybridRenderer renderer = make_renderer(frame);
    frame.render(renderer, device, true);
    for (const char* pass : {"Sun Direct Lighting", "Compositing Pass - Part 1"}) {
      EXPECT_EQ(frame.pass_reads(pass, "virtual texture page table"), virtual_textures) << pass;
      EXPECT_EQ(frame.pass_reads(pass, "virtual texture descs"), virtual_textures) << pass;
      // Uses the strict check: a pass that bound the feedback buffer just for reading would record
      // no requests into it.
      EXPECT_EQ(frame.pass_writes(pass, "virtual texture feedback"), virtual_textures) << pass;
    }
  }
}

TEST_F(HybridRendererTest, TwoRenderersOfOneGraphHoldDisjointHandlesTakenFromItsCounter) {
  // Filled in by the round without ReSTIR, which runs first, and compared in the round with it.
  // Swapping the two rounds would compare against 0.
  std::size_t without_restir = 0;
  for (const bool restir : {false, true}) {
    set_toggles({.restir = restir});
    Frame frame(device, 160, 90);
    const HybridRenderer first = make_renderer(frame);
    const HybridRenderer second = make_renderer(frame);
    std::vector<rg::RenderGraphPersistentHandle> a = first.persistent_handles();
    std::vector<rg::RenderGraphPersistentHandle> b = second.persistent_handles();
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // After sorting, a handle taken twice would stand next to itself, so looking for equal
    // neighbours is enough.
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end()) << "a handle taken twice";
    // Stronger than having no handle in common: the whole range of the second renderer lies after
    // that of the first, as it must if both draw from one counter. The handle allocated next shows
    // that the counter has moved past both.
    EXPECT_LT(a.back(), b.front());
    const std::vector<rg::RenderGraphPersistentHandle> next = frame.graph().store().allocate_persistent_handles(1);
    EXPECT_LT(b.back(), next.front());
    // ReSTIR's reservoirs, light samples and converge texture.
    if (restir) {
      EXPECT_EQ(a.size(), without_restir + 9);
    } else {
      without_restir = a.size();
    }
  }
}

// The G-buffer is the compute kernel that decodes the scene's visibility
// buffer over the world's records and mesh slots, not the full-screen draw of
// a one-mesh layout.
TEST_F(HybridRendererTest, TheGBufferDecodesTheSceneVisibilityBufferOverTheWorldMeshSlots) {
  Frame frame(device, 160, 90);
  HybridRenderer renderer = make_renderer(frame);
  frame.render(renderer, device, true);
  const rg::PassRecord* record = frame.pass("Build GBuffers");
  ASSERT_NE(record, nullptr);
  const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&record->kind);
  ASSERT_NE(dispatch, nullptr) << "the G-buffer pass is not a dispatch";
  // The fixture's pipelines are named by kernel and permutation, so this pins both the scene
  // kernel and its permutation 0.
  EXPECT_EQ(dispatch->pipeline->name(), std::string(tavik_gbuffer::kScenePipeline) + "#0");
  // Groups of eight by eight over 160 by 90: 160 / 8 is 20, and 90 / 8 is 11.25 and rounds up to
  // 12.
  EXPECT_EQ(std::tuple(dispatch->x, dispatch->y, dispatch->z), std::tuple(20U, 12U, 1U));
  for (const std::string_view slot : {"materials", "world", "inverse transpose", "mesh parts", "node mesh part offsets",
                                      "node selected lod", "mesh data", "previous mesh data"}) {
    EXPECT_TRUE(frame.pass_reads("Build GBuffers", slot)) << slot;
  }
  EXPECT_FALSE(frame.pass_reads("Build GBuffers", "data")) << "the G-buffer reads a stand-in of the caller";
}

// The G-buffer takes the first draw of a frame, the reflections the next.
TEST_F(HybridRendererTest, EachFrameSeedsItsConsumersWithTheNextDrawsOfTheGenerator) {
  // Runs in step with the renderer's generator. With ReSTIR off a frame takes two draws, so the
  // first frame uses draws 1 and 2 and the second 3 and 4. A new consumer placed before or between
  // these two shifts every later value, and this test then needs a matching call to next.
  tavik_foundation::Pcg64Mcg reference(kAppSeed, 0);
  // Not rendered itself. It gives the renderer a graph to take its handles from, and the later
  // frames are made with it so that their stores start beyond those handles.
  Frame first(device, 160, 90);
  HybridRenderer renderer = make_renderer(first);
  for (int frame_number = 0; frame_number < 2; ++frame_number) {
    Frame frame(device, first, 160, 90);
    frame.render(renderer, device, true);
    const rg::PassRecord* record = frame.pass("Build GBuffers");
    ASSERT_NE(record, nullptr);
    // The pass's own block comes first; the scene's records follow it.
    const rg::binding::Constants* block = nullptr;
    for (const rg::Binding& binding : record->bindings) {
      if (const auto* c = std::get_if<rg::binding::Constants>(&binding); c != nullptr && block == nullptr) block = c;
    }
    ASSERT_NE(block, nullptr);
    // The seed sits at byte offset 532 and takes four bytes, so the block needs at least 536. It
    // is copied out with memcpy because a byte vector gives no promise of alignment at that
    // offset.
    ASSERT_GE(block->bytes.size(), 536U);
    std::uint32_t seed = 0;
    std::memcpy(&seed, block->bytes.data() + 532, 4);
    // The generator's draw is wider than the field; the low 32 bits are what the pass is given.
    EXPECT_EQ(seed, static_cast<std::uint32_t>(reference.next())) << "frame " << frame_number;
    const rg::PassRecord* directions = frame.pass("Generate Reflection Directions");
    ASSERT_NE(directions, nullptr);
    std::vector<std::byte> reflection_block;
    for (const rg::Binding& binding : directions->bindings) {
      if (const auto* c = std::get_if<rg::binding::Constants>(&binding)) {
        reflection_block = c->bytes;
        break;
      }
    }
    ASSERT_EQ(reflection_block.size(), sizeof(tavik_ray_traced_reflections::DirectionConstants));
    tavik_ray_traced_reflections::DirectionConstants constants{};
    std::memcpy(&constants, reflection_block.data(), sizeof(constants));
    // The second draw of the frame. The G-buffer comparison above has to come first, as each call
    // to next moves the reference on.
    EXPECT_EQ(constants.seed, static_cast<std::uint32_t>(reference.next())) << "frame " << frame_number;
  }
}

TEST_F(HybridRendererTest, TheFrustumValuesAreZeroUntilAFrameCutsTheCameraFrustumAtTwoHundred) {
  Frame frame(device, 160, 90);
  HybridRenderer renderer = make_renderer(frame);
  // Before the first frame there is no camera to cut, so the values are all zero; ReSTIR's first
  // frame relies on the same zeros as its previous frustum.
  EXPECT_EQ(renderer.frustum(), FrustumValues{});
  frame.render(renderer, device, true);
  // 90 degrees, square, looking down -z from the origin.
  const FrustumValues expected{-200, 200, -200, 400, 0, 0, 0, -400, 0};
  // The nine values read as three vectors. The far corner at the upper left is (-200, 200, -200),
  // the way across to the right is (400, 0, 0) and the way down is (0, -400, 0). They follow from
  // the 90 degree square camera at distance 200.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(renderer.frustum()[i], expected[i], 1e-3) << i;
}

TEST_F(HybridRendererTest, ACascadeSideOfZeroMakesAOneTexelMap) {
  struct Case {
    std::uint32_t cascade, last;
    tavik_shadow_mapping::Resolution near;
  };
  // The first two show that a near side of 0 gives 1 by 1 whatever the last cascade's side is. The
  // third shows that a last side of 0 does not reach over to the near maps.
  for (const Case& c : {Case{0, 512, {1, 1}}, Case{0, 0, {1, 1}}, Case{1024, 0, {1024, 1024}}}) {
    set_toggles({.cascade = c.cascade, .last_cascade = c.last});
    Frame frame(device, 160, 90);
    const HybridRenderer renderer = make_renderer(frame);
    EXPECT_EQ(renderer.near_cascade_resolution(), c.near) << c.cascade << " " << c.last;
  }
}

// A 1 × 1 frame has no trace or working extent: each system that needs one
// is skipped with one warning for the renderer, and the frame still composes.
TEST_F(HybridRendererTest, AFrameTooSmallForASystemSkipsItWithOneWarningEach) {
  // Each case renders two frames with one renderer and then compares the complete list of
  // warnings. The second frame must add none, and both the number and the order of the warnings
  // have to match.
  struct Case {
    const char* name;
    Toggles toggles;
    std::vector<std::string_view> warned;  // in frame order
    std::vector<std::string_view> absent;
  };
  const std::vector<Case> cases{
      // Transmission warns of a frame without a pixel once per process.
      {"GI off",
       {.gtao = true, .global_illumination = false, .transmission = false},
       {"Ray-traced reflections are skipped", "Ambient occlusion is skipped"},
       {"Gtao Main Pass", "Generate Reflection Directions"}},
      {"GI on",
       {.transmission = false},
       {"Global illumination is skipped", "Ray-traced reflections are skipped"},
       {"Prepare Diffuse Rays", "Generate Reflection Directions"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_toggles(c.toggles);
    // Cleared per case, since the warnings of the case before would otherwise count towards this
    // one.
    tavik_foundation::testing::capture_logs().clear();
    Frame first(device, 1, 1);
    HybridRenderer renderer = make_renderer(first);
    for (int i = 0; i < 2; ++i) {
      Frame frame(device, first, 1, 1);
      const HybridRendererOutputs out = frame.render(renderer, device, true);
      for (const std::string_view name : c.absent) EXPECT_FALSE(contains(frame.pass_names(), name)) << name;
      EXPECT_TRUE(contains(frame.pass_names(), "Compositing Pass - Part 2"));
      EXPECT_FALSE(out.reflections.has_value());
      EXPECT_FALSE(out.global_illumination.has_value());
    }
    const std::vector<std::string> w = warnings();
    // An ASSERT because the loop below indexes the expected list by the position of the warning;
    // with unequal lengths it could run past the end.
    ASSERT_EQ(w.size(), c.warned.size());
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NE(w[i].find(c.warned[i]), std::string::npos) << w[i];
  }
}

// Under meshlet rendering the meshlet raster world's clusters are culled and
// drawn by the task and mesh pipeline over a copy of the scene's node
// transforms, while the classical raster draws the meshes without meshlet
// data; a frame without a TLAS skips its ray-traced steps, warned once. The
// cull runs in two phases (meshlet-two-phase-culling, on by default), the
// second against the depth pyramid of the first's draw; with the toggle off
// in one.
TEST_F(HybridRendererTest, MeshletRenderingDrawsTheClustersBesideTheClassicalRaster) {
  using World = Frame::MeshletWorld;
  // The warnings column counts for both frames together, so 1 means that the second frame said
  // nothing more. The drawn cases have no top level and the case without clusters has one, which
  // tests the traced passes both ways.
  struct Case {
    const char* name;
    World world;
    bool tlas;
    bool drawn;
    std::size_t warnings;
    bool two_phase;
  };
  const std::vector<std::string_view> traced{"Prepare Diffuse Rays", "Raytrace Reflections", "Trace Shadow Rays",
                                             "Raytrace Transmission"};
  const std::vector<std::string_view> two_phase_passes{"meshlet cluster phase-1 cull", "meshlet cluster p1 draw",
                                                       "meshlet cluster phase-2 cull", "meshlet cluster p2 draw",
                                                       "meshlet cluster mark visible"};
  const std::vector<std::string_view> single_phase_passes{"meshlet cluster cull", "meshlet cluster draw"};
  for (const Case& c : {Case{"drawn, no TLAS", World::Drawn, false, true, 1, true},
                        Case{"drawn in one phase, no TLAS", World::Drawn, false, true, 1, false},
                        Case{"nothing uploaded, TLAS", World::NothingUploaded, true, false, 0, true}}) {
    SCOPED_TRACE(c.name);
    // The two-phase toggle is written after set_toggles, which sets it to true; in the other order
    // the single-phase case would run in two phases.
    set_toggles({.cluster_path = true});
    *tavik_virtualized_geometry::kTwoPhaseCulling.write() = c.two_phase;
    tavik_foundation::testing::capture_logs().clear();
    Frame first(device, 160, 90);
    HybridRenderer renderer = make_renderer(first);
    for (int i = 0; i < 2; ++i) {
      Frame frame(device, first, 160, 90);
      frame.meshlet_world = c.world;
      const HybridRendererOutputs out = frame.render(renderer, device, c.tlas);
      EXPECT_TRUE(contains(frame.pass_names(), "VBuffer Raster Main Pass"));
      EXPECT_TRUE(contains(frame.pass_names(), "Build GBuffers"));
      EXPECT_EQ(contains(frame.pass_names(), "meshlet cluster select-lod lvl 0"), c.drawn);
      // The two lists exclude each other. With clusters drawn exactly one of them is recorded in
      // full, and with nothing uploaded neither is.
      for (const std::string_view name : two_phase_passes) {
        EXPECT_EQ(contains(frame.pass_names(), name), c.drawn && c.two_phase) << name;
      }
      for (const std::string_view name : single_phase_passes) {
        EXPECT_EQ(contains(frame.pass_names(), name), c.drawn && !c.two_phase) << name;
      }
      for (const std::string_view name : traced) EXPECT_EQ(contains(frame.pass_names(), name), c.tlas) << name;
      EXPECT_EQ(out.meshlet.has_value(), c.drawn);
      EXPECT_EQ(contains(frame.pass_names(), "Build GBuffers (meshlet)"), c.drawn);
      if (!c.drawn) continue;
      // The second phase tests against the pyramid of the shared depth, and
      // the flags its cull reads are the ones the mark pass writes.
      EXPECT_EQ(frame.pass_reads("meshlet cluster phase-2 cull", "meshlet cluster hzb"), c.two_phase);
      EXPECT_EQ(frame.pass_reads("meshlet cluster phase-1 cull", "meshlet visibility flags"), c.two_phase);
      EXPECT_EQ(frame.pass_reads("meshlet cluster mark visible", "meshlet_vbuffer"), c.two_phase);
      // Names from both modes are tried and the ones this case did not record are skipped, so one
      // loop serves both.
      for (const char* name : {"meshlet cluster p1 draw", "meshlet cluster p2 draw", "meshlet cluster draw"}) {
        const rg::PassRecord* record = frame.pass(name);
        if (record == nullptr) continue;
        // The clusters are depth-tested against the classical raster.
        const auto& attachments = std::get<rg::pass_kind::DispatchMeshIndirect>(record->kind).raster;
        ASSERT_TRUE(attachments.depth_stencil.has_value()) << name;
        EXPECT_EQ(frame.resource_name(rg::binding::Read{attachments.depth_stencil->handle}), "Current Depth Target")
            << name;
        // Loading keeps the depth the classical raster wrote. Clearing it would let clusters win
        // texels where a classical mesh is nearer.
        EXPECT_EQ(attachments.depth_stencil->depth_load_op, tavik_render_backend_api::LoadOp::Load) << name;
      }
      const rg::PassRecord* draw = frame.pass(c.two_phase ? "meshlet cluster p2 draw" : "meshlet cluster draw");
      ASSERT_NE(draw, nullptr);
      // The texels the clusters win are decoded into the frame's G-buffer and visibility buffer.
      for (const char* resource : {"meshlet_vbuffer", "Current Visibility buffer indices",
                                   "world meshlet cluster descs", "Current Shading Normal Buffer"}) {
        EXPECT_TRUE(frame.pass_reads("Build GBuffers (meshlet)", resource)) << resource;
      }
      EXPECT_EQ(out.geometry.visibility.name.view(), "Current Visibility buffer indices");
      // Bindings that name no resource add "" to this list, which does no harm to the lookups
      // below.
      std::vector<std::string> read;
      for (const rg::Binding& binding : draw->bindings) read.push_back(frame.resource_name(binding));
      EXPECT_TRUE(contains(read, "meshlet node transforms")) << "the draw places clusters with the copied transforms";
      EXPECT_TRUE(contains(read, "world meshlet cluster descs"));
      const std::vector<const rg::RenderGraphTexture*> listed = HybridRenderer::debug_textures(out);
      // Compares addresses, not names: the viewer's list has to point at the very texture held in
      // the outputs.
      EXPECT_TRUE(std::find(listed.begin(), listed.end(), &out.meshlet->vbuffer) != listed.end());
    }
    const std::vector<std::string> w = warnings();
    ASSERT_EQ(w.size(), c.warnings);
    for (const std::string& warning : w) {
      EXPECT_NE(warning.find("ray-traced steps are skipped"), std::string::npos) << warning;
    }
  }
}

// Under meshlet rendering with water drawn apart, the water instances'
// clusters are drawn into the meshlet water targets, which the water renderer
// shades through the cluster bindings: its normals pass decodes them with the
// cluster form of its kernel, and the tracing reads the water texels that
// pass resolves. The classical raster draws no water then.
TEST_F(HybridRendererTest, UnderMeshletRenderingTheWaterIsDrawnFromItsClustersAndShadedFromTheirTargets) {
  // Water has to be on together with the cluster path. Without the separate water targets the
  // clusters of the water would have no targets of their own to be checked.
  set_toggles({.water = true, .cluster_path = true});
  Frame first(device, 160, 90);
  HybridRenderer renderer = make_renderer(first);
  Frame frame(device, first, 160, 90);
  frame.meshlet_world = Frame::MeshletWorld::Drawn;
  frame.meshlet_water = true;
  const HybridRendererOutputs out = frame.render(renderer, device, true);
  const std::vector<std::string> names = frame.pass_names();
  for (const char* name : {"meshlet water fill args", "meshlet water cluster draw", "Water fetch normals"}) {
    EXPECT_TRUE(contains(names, name)) << name;
  }
  EXPECT_FALSE(contains(names, "Water VBuffer Raster Main Pass"));
  // Both are dereferenced right after this, so the test stops here if either is missing.
  ASSERT_TRUE(out.geometry.water_visibility.has_value() && out.geometry.water_depth.has_value());
  EXPECT_EQ(out.geometry.water_visibility->name.view(), "meshlet_water_vbuffer");
  EXPECT_EQ(out.geometry.water_depth->name.view(), "meshlet_water_depth");
  for (const char* resource : {"meshlet_water_vbuffer", "world meshlet cluster descs", "page table"}) {
    EXPECT_TRUE(frame.pass_reads("Water fetch normals", resource)) << resource;
  }
  EXPECT_TRUE(frame.pass_writes("Water fetch normals", "Water - Visibility buffer indices (clusters)"));
  EXPECT_TRUE(frame.pass_reads("Water Tracing", "Water - Visibility buffer indices (clusters)"));
  EXPECT_TRUE(frame.pass_reads("Water Tracing", "meshlet_water_depth"));
  const rg::PassRecord* fetch = frame.pass("Water fetch normals");
  ASSERT_NE(fetch, nullptr);
  // Matches the start of the name because the fixture adds "#" and the permutation to it. The
  // ending "-meshlet" is what tells the cluster form of the kernel from the classical one.
  EXPECT_TRUE(
      std::get<rg::pass_kind::Dispatch>(fetch->kind).pipeline->name().starts_with("water-fetch-normals-meshlet"));
}

// With the meshlet view on, a frame that drew clusters turns their visibility
// buffer into "meshlet visualize target" and lists it for the texture viewer;
// off, or with no clusters drawn, there is no such pass.
TEST_F(HybridRendererTest, TheMeshletViewShowsTheClusterVisibilityBufferInTheViewerWhenAsked) {
  using World = Frame::MeshletWorld;
  // The view needs both the toggle and drawn clusters; the second and third rounds take away one
  // each.
  for (const auto& [visualize, world, shown] :
       {std::tuple{true, World::Drawn, true}, std::tuple{false, World::Drawn, false},
        std::tuple{true, World::NothingUploaded, false}}) {
    SCOPED_TRACE(::testing::Message() << "visualize " << visualize << ", drawn " << (world == World::Drawn));
    set_toggles({.cluster_path = true});
    *tavik_virtualized_geometry::kVisualize.write() = visualize;
    Frame frame(device, 160, 90);
    frame.meshlet_world = world;
    HybridRenderer renderer = make_renderer(frame);
    const HybridRendererOutputs out = frame.render(renderer, device, false);
    *tavik_virtualized_geometry::kVisualize.write() = false;
    // The view toggle is put back right after the frame because set_toggles does not cover it. The
    // checks work on what was recorded and do not need it any more.
    EXPECT_EQ(contains(frame.pass_names(), "meshlet visualize"), shown);
    if (!shown) continue;
    for (const char* target : {"meshlet_vbuffer", "meshlet_normal", "meshlet_depth"}) {
      EXPECT_TRUE(frame.pass_reads("meshlet visualize", target)) << target;
    }
    const std::vector<const rg::RenderGraphTexture*> listed = HybridRenderer::debug_textures(out);
    EXPECT_TRUE(std::ranges::any_of(listed, [](const rg::RenderGraphTexture* texture) {
      return texture->name.view() == "meshlet visualize target";
    }));
  }
}

// Each traced system takes the form the device traces in; a device that
// traces neither way gets none of them, and the frame still composes.
TEST_F(HybridRendererTest, TheTracedSystemsFollowTheDevicesTracingForms) {
  struct Case {
    const char* name;
    bool inline_tracing, pipeline_tracing;
  };
  const std::vector<std::string_view> traced{"List traced cache entries", "Trace cache diffuse rays",
                                             "Prepare Diffuse Rays",      "Raytrace Reflections",
                                             "Trace Shadow Rays",         "Raytrace Transmission"};
  // The toggles are written in SetUp and not again between these cases, so a case starts with the
  // tracing forms the one before it left. The device's abilities are changed before the renderer
  // is made, so that its constructor sees them too.
  for (const Case& c : {Case{"inline", true, false}, Case{"pipeline", false, true}, Case{"neither", false, false}}) {
    SCOPED_TRACE(c.name);
    device.caps.supports_inline_ray_tracing = c.inline_tracing;
    device.caps.supports_pipeline_ray_tracing = c.pipeline_tracing;
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    const HybridRendererOutputs out = frame.render(renderer, device, true);
    EXPECT_TRUE(contains(frame.pass_names(), "Compositing Pass - Part 2"));
    const bool traces = c.inline_tracing || c.pipeline_tracing;
    for (const std::string_view name : traced) EXPECT_EQ(contains(frame.pass_names(), name), traces) << name;
    EXPECT_EQ(out.global_illumination.has_value(), traces);
    EXPECT_EQ(out.reflections.has_value(), traces);
    if (!traces) continue;
    for (const std::string_view name : {"Raytrace Reflections", "Trace Shadow Rays", "Raytrace Transmission"}) {
      const rg::PassRecord* record = frame.pass(name);
      ASSERT_NE(record, nullptr) << name;
      // In the cases that get this far just one of the two forms is on, so a pass must be a ray
      // tracing pipeline dispatch when pipelines are supported and must not be one when inline
      // tracing is the form at hand.
      EXPECT_EQ(std::holds_alternative<rg::pass_kind::Raytrace>(record->kind), c.pipeline_tracing) << name;
    }
  }
}

// The neural cache's training paths go through the tracer its toggle names:
// the wavefront tracer, or the ray-tracing-pipeline tracer, which a device
// without pipelines cannot make (said once; the wavefront tracer stands in).
TEST_F(HybridRendererTest, TheNeuralCachesTrainingIsTracedByTheTracerItsToggleNames) {
  struct Case {
    const char* name;
    bool wavefront_toggle, pipelines;
    const char* tracing_pass;  // the pass that carries the cache's training buffers
    std::size_t warnings;
  };
  constexpr const char* kRaygen = "Path tracer - raygen";
  constexpr const char* kWavefront = "WFPT Shade Hits And Generate Bounces";
  // The last case asks for the pipeline tracer on a device without pipelines: the training has to
  // appear in the wavefront pass, and the one warning is expected over both frames.
  const std::vector<Case> cases{{"wavefront", true, true, kWavefront, 0},
                                {"pipeline", false, true, kRaygen, 0},
                                {"pipeline without device support", false, false, kWavefront, 1}};
  // Indices of the buffers a pass binds.
  const auto bound = [](const rg::PassRecord& pass) {
    std::set<std::uint32_t> indices;
    for (const rg::Binding& binding : pass.bindings) {
      if (const auto* r = std::get_if<rg::binding::Read>(&binding)) indices.insert(r->handle.index);
      if (const auto* w = std::get_if<rg::binding::ReadWrite>(&binding)) indices.insert(w->handle.index);
    }
    return indices;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavik_foundation::testing::capture_logs().clear();
    set_toggles({.cache = GlobalIlluminationBackingCache::Nrc});
    *tavik_nrc::kStandaloneNrcWavefront.write() = c.wavefront_toggle;
    device.caps.supports_pipeline_ray_tracing = c.pipelines;
    Frame first(device, 160, 90);
    HybridRenderer renderer = make_renderer(first);
    for (int n = 0; n < 2; ++n) {
      Frame frame(device, first, 160, 90);
      frame.render(renderer, device, true);
      ASSERT_TRUE(renderer.standalone_caches().has_nrc());
      const rg::PassRecord* counter = frame.pass("Clear NRC Training Vertices Counter");
      ASSERT_NE(counter, nullptr);
      // The pass that clears the training counter shows which buffer is meant without relying on
      // its name. A tracer that binds the same buffer is the one that traces the training paths.
      // Indices belong to one graph, so the lookup is done anew in each frame.
      const auto* cleared = std::get_if<rg::pass_kind::ClearBuffer>(&counter->kind);
      ASSERT_NE(cleared, nullptr);
      for (const char* name : {kRaygen, kWavefront}) {
        const rg::PassRecord* tracing = frame.pass(name);
        // Either pass may be missing, and a pass of that name may also run for another purpose, so
        // both conditions are needed before it counts as carrying the training.
        const bool carries = tracing != nullptr && bound(*tracing).contains(cleared->buffer.index);
        EXPECT_EQ(carries, std::string_view(name) == c.tracing_pass) << name << ", frame " << n;
      }
    }
    std::size_t said = 0;
    // The comparison gives 0 or 1, so the sum is the number of warnings on this subject; other
    // warnings do not disturb the count.
    for (const std::string& w : warnings()) said += w.find("standalone neural radiance cache traces") != w.npos;
    EXPECT_EQ(said, c.warnings);
  }
  *tavik_nrc::kStandaloneNrcWavefront.write() = true;
}

// The clipmap is the only backing cache this renderer traces: the hash grid
// and the neural cache keep it, with one warning; "disabled" drops it.
std::vector<std::string> errors() {
  // Takes errors alone, as warnings() takes warnings alone, so a cache that could not be made is
  // told apart from a fallback that merely warns.
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Error) messages.push_back(record.message);
  }
  return messages;
}

// One renderer goes through a sequence of choices, with the toggle changed between frames, so both
// the making of a cache and its removal are tested. After each frame the cache of the choice must
// exist and the other two must not.
TEST_F(HybridRendererTest, EachBackingCacheChoiceRunsExactlyItsOwnCacheAndHandsItToGlobalIllumination) {
  using enum GlobalIlluminationBackingCache;
  Frame first(device, 160, 90);
  HybridRenderer renderer = make_renderer(first);
  EXPECT_EQ(renderer.clipmap_cache(), nullptr) << "made by the first frame only";
  struct Step {
    GlobalIlluminationBackingCache cache;
    bool kept;  // the clipmap of the step before stays
  };
  // A repeated choice must keep its cache, a changed one must not. Returning to the clipmap after
  // another choice therefore expects a new one. The hash grid and the neural cache each stand
  // twice for the sake of the repeat.
  const Step steps[] = {{Clipmap, false}, {HashGrid, false}, {HashGrid, true},  {Clipmap, false},
                        {Nrc, false},     {Nrc, true},       {Disabled, false}, {Clipmap, false}};
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // A clipmap that is made again takes new persistent handles, so its first key tells whether it
  // is the same one. The start value stands for "none seen yet" and keeps the first step from
  // being compared with anything.
  std::uint64_t before = kNone;  // the key of the clipmap's first handle
  const tavik_radiance_cache_standalone::RadianceCacheStandalone* hash_grid = nullptr;
  // Empty slots of the diffuse trace, by choice.
  std::map<GlobalIlluminationBackingCache, std::size_t> empties, reflection_empties;
  for (const Step& step : steps) {
    SCOPED_TRACE(display_name(step.cache));
    set_toggles({.cache = step.cache});
    Frame frame(device, first, 160, 90);
    frame.render(renderer, device, true);
    const std::vector<std::string> names = frame.pass_names();
    const tavik_global_illumination::ClipmapCache* clipmap = renderer.clipmap_cache();
    const StandaloneCaches& caches = renderer.standalone_caches();
    EXPECT_EQ(clipmap != nullptr, step.cache == Clipmap);
    EXPECT_EQ(caches.has_hash_grid(), step.cache == HashGrid);
    EXPECT_EQ(caches.has_nrc(), step.cache == Nrc);
    EXPECT_EQ(contains(names, "Update lifetimes"), step.cache == Clipmap);
    EXPECT_EQ(contains(names, tavik_radiance_cache::kPropagatePassName), step.cache == HashGrid);
    EXPECT_EQ(contains(names, tavik_nrc::kInjectDiffuseGiPass), step.cache == Nrc);
    if (step.cache == Nrc) {
      // The neural cache encodes positions in the world's box, not in raw coordinates.
      const tavik_nrc::NrcSceneBounds& bounds = caches.nrc()->cache().scene_bounds();
      // The box is stored as six numbers, the minimum in the first three and the maximum in the
      // last three.
      EXPECT_EQ(bounds.min, (tavik_nrc::Float3{kSceneBounds[0], kSceneBounds[1], kSceneBounds[2]}));
      EXPECT_EQ(bounds.max, (tavik_nrc::Float3{kSceneBounds[3], kSceneBounds[4], kSceneBounds[5]}));
    }
    // The tracer fills the hash grid and the neural cache's training paths.
    EXPECT_EQ(contains(names, "WFPT Shade Hits And Generate Bounces"), step.cache == HashGrid || step.cache == Nrc);
    if (step.cache == HashGrid) {
      // On the first hash grid step the remembered pointer is null, so the comparison is false and
      // fits kept being false. On the second the address must be the same, which shows that the
      // cache was not built again.
      EXPECT_EQ(caches.hash_grid() == hash_grid, step.kept) << "the cache is made once for the choice";
      hash_grid = caches.hash_grid();
    }
    if (step.cache == Clipmap) {
      ASSERT_NE(clipmap, nullptr);
      if (before != kNone) {
        EXPECT_EQ(clipmap->clipmap_handle.key == before, step.kept);
      }
      before = clipmap->clipmap_handle.key;
    }
    const auto empty_slots = [](const rg::PassRecord& pass) {
      return static_cast<std::size_t>(std::ranges::count_if(
          pass.bindings, [](const rg::Binding& b) { return std::holds_alternative<rg::binding::Empty>(b); }));
    };
    const rg::PassRecord* trace = frame.pass("Trace Diffuse Rays");
    ASSERT_NE(trace, nullptr);
    // A later step with the same choice overwrites the earlier count, so what remains for a choice
    // is from its last frame.
    empties[step.cache] = empty_slots(*trace);
    // Reflections: the neural cache's queries replace the occlusion pass and
    // its answers follow hit shading.
    const rg::PassRecord* shading = frame.pass(tavik_ray_traced_reflections::kHitShadingPass);
    ASSERT_NE(shading, nullptr);
    reflection_empties[step.cache] = empty_slots(*shading);
    EXPECT_EQ(contains(names, tavik_nrc::kInjectReflectionsPass), step.cache == Nrc);
    EXPECT_EQ(contains(names, tavik_ray_traced_reflections::kOcclusionPass), step.cache != Nrc);
    if (step.cache == Nrc) {
      const auto at = [&](std::string_view name) { return std::ranges::find(names, name) - names.begin(); };
      // The reflections' inference buffers are cleared last, after their trace.
      const auto cleared =
          names.rend() - std::find(names.rbegin(), names.rend(), "Clear nrc inference vertices counter") - 1;
      // The clear pass runs more than once under one name, so its last place is found by searching
      // backwards and turning the result into a forward index. With ten passes and the last match
      // at index 7, the distance to the end of the reversed range is 8, less one is 7. A missing
      // pass would give -1 and fail this check.
      EXPECT_LT(at(tavik_ray_traced_reflections::kTracePass), cleared);
      EXPECT_LT(cleared, at(tavik_ray_traced_reflections::kHitShadingPass));
      EXPECT_LT(at(tavik_ray_traced_reflections::kHitShadingPass), at(tavik_nrc::kInjectReflectionsPass));
    }
  }
  EXPECT_TRUE(warnings().empty()) << "no choice stands in for another";
  EXPECT_TRUE(errors().empty());
  // The hash grid's 22 slots and the neural cache's 18 reach the diffuse
  // trace in place of empty ones; the grid's previous tile index stays empty,
  // as the recording frames keep no buffer from one frame to the next.
  EXPECT_EQ(empties[Disabled] - empties[HashGrid], tavik_radiance_cache::kBindingSlots - 1);
  // Here the difference is the full number of slots, since the diffuse trace gives up none of its
  // other bindings for the neural cache.
  EXPECT_EQ(empties[Disabled] - empties[Nrc], tavik_global_illumination::kNrcBindingSlots);
  // Hit shading takes them too; with the neural cache the occlusion pass
  // makes no shadow mask, whose slot is then empty.
  EXPECT_EQ(reflection_empties[Disabled] - reflection_empties[HashGrid], tavik_radiance_cache::kBindingSlots - 1);
  EXPECT_EQ(reflection_empties[Disabled] - reflection_empties[Nrc], tavik_ray_traced_reflections::kNrcQuerySlots - 1);
}

// Three frames and a single error: a failure is said once and not again per frame. The scale is a
// toggle that set_toggles leaves alone, so the test writes its usual value back itself.
TEST_F(HybridRendererTest, AStandaloneCacheThatCannotBeMadeIsReportedOnceAndTheFrameGoesOnWithoutIt) {
  // The standalone radiance cache's extent at this scale has no texels.
  *tavik_radiance_cache_standalone::kResolutionScale.write() = 0.0f;
  set_toggles({.cache = GlobalIlluminationBackingCache::HashGrid});
  Frame first(device, 160, 90);
  HybridRenderer renderer = make_renderer(first);
  for (int f = 0; f < 3; ++f) {
    Frame frame(device, first, 160, 90);
    frame.render(renderer, device, true);
    EXPECT_FALSE(renderer.standalone_caches().has_hash_grid());
    EXPECT_TRUE(contains(frame.pass_names(), "Trace Diffuse Rays")) << "global illumination runs without the cache";
    EXPECT_FALSE(contains(frame.pass_names(), tavik_radiance_cache::kPropagatePassName));
  }
  *tavik_radiance_cache_standalone::kResolutionScale.write() = 0.05f;
  const std::vector<std::string> e = errors();
  // The count is checked before the text so that e[0] exists.
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].find(tavik_radiance_cache_standalone::kTracerCreateFailure), std::string::npos) << e[0];
}

TEST_F(HybridRendererTest, ReSTIRRunsOnTheSourcesStructureAndIsSkippedWithOneWarningWithoutIt) {
  struct Case {
    const char* name;
    bool restir;
    bool tlas;
    LightSamplingSource source;
    bool structure;  // the caller hands the structure its source names
    bool runs;
    std::size_t warnings;
  };
  // The column structure says whether the caller hands over what the source needs. Its absence
  // warns, but having ReSTIR off or having no top level is an ordinary state and skips the passes
  // without a word.
  const Case cases[] = {
      {"light BVH", true, true, LightSamplingSource::LightBvh, true, true, 0},
      {"built light BVH", true, true, LightSamplingSource::BuildLightBvh, true, true, 0},
      {"light BVH source without a BVH", true, true, LightSamplingSource::LightBvh, false, false, 1},
      {"CDF", true, true, LightSamplingSource::Cdf, true, true, 0},
      {"CDF source without a hierarchy", true, true, LightSamplingSource::Cdf, false, false, 1},
      {"no ReSTIR", false, true, LightSamplingSource::LightBvh, true, false, 0},
      {"no top level", true, false, LightSamplingSource::LightBvh, true, false, 0},
  };
  for (const Case& c : cases) {
    set_toggles({.restir = c.restir});
    tavik_foundation::testing::capture_logs().clear();
    Frame first(device, 160, 90);
    HybridRenderer renderer = make_renderer(first);
    EXPECT_EQ(renderer.has_restir(), c.restir) << c.name;
    for (int i = 0; i < 2; ++i) {
      Frame frame(device, first, 160, 90);
      // Both flags get the same value because render looks only at the one that belongs to the
      // source.
      frame.with_cdf = c.structure;
      frame.with_light_bvh = c.structure;
      frame.render(renderer, device, c.tlas, true, c.source);
      EXPECT_TRUE(contains(frame.pass_names(), "Compositing Pass - Part 2")) << c.name;
      EXPECT_EQ(contains(frame.pass_names(), "ReSTIR Shading"), c.runs) << c.name;
      if (c.runs) {
        // The bags are drawn from the structure the source names, and from no other.
        const bool bvh = c.source != LightSamplingSource::Cdf;
        EXPECT_EQ(frame.pass_reads("Generate Light Bags", "light BVH nodes"), bvh) << c.name;
        EXPECT_EQ(frame.pass_reads("Generate Light Bags", "light BVH hash table"), bvh) << c.name;
        EXPECT_EQ(frame.pass_reads("Generate Light Bags", "cdf"), !bvh) << c.name;
      }
      // When ReSTIR is skipped the composite must not bind its output, as no pass would have
      // written it.
      EXPECT_EQ(frame.pass_reads("Compositing Pass - Part 1", "ReSTIR output"), c.runs) << c.name;
    }
    // Counts warnings of any kind over two frames, so an unrelated warning would fail the case
    // too.
    EXPECT_EQ(warnings().size(), c.warnings) << c.name;
  }
}

TEST_F(HybridRendererTest, ReSTIRSamplesTheCallersCdfUnderTheFramesCameraAndTheNextSeed) {
  set_toggles({.restir = true});
  // With ReSTIR on, a frame takes three draws in this order: the G-buffer, the light bags, the
  // reflections. The first frame uses draws 1 to 3 and the second 4 to 6, so the calls to next
  // below have to keep that order, including the one whose value is thrown away.
  tavik_foundation::Pcg64Mcg reference(kAppSeed, 0);
  Frame first(device, 160, 90);
  HybridRenderer renderer = make_renderer(first);
  // Zero to begin with, which is also what the renderer reports before its first frame. In the
  // first frame the previous record must therefore be all zeros.
  FrustumValues last_frustum{};
  for (int frame_number = 0; frame_number < 2; ++frame_number) {
    Frame frame(device, first, 160, 90);
    // Distinct matrices, so that a swapped or stale one shows.
    frame.camera.current.clip_to_world = glm::mat4(2.0F + static_cast<float>(frame_number));
    // A matrix built from one number carries it on the diagonal, so element 0 identifies the
    // matrix: 2 or 3 for the current clip to world, 5 for world to clip, and 7 for the previous
    // frame's clip to world.
    frame.camera.current.world_to_clip = glm::mat4(5.0F);
    frame.camera.previous.clip_to_world = glm::mat4(7.0F);
    frame.camera.current.position = {1.0F, 2.0F, 3.0F + static_cast<float>(frame_number), 0.0F};
    frame.render(renderer, device, true);
    (void)reference.next();  // the G-buffer's seed
    const rg::PassRecord* bags = frame.pass("Generate Light Bags");
    ASSERT_NE(bags, nullptr);
    for (const char* buffer : {"light indices", "cdf", "lights"}) {
      EXPECT_TRUE(frame.pass_reads("Generate Light Bags", buffer)) << buffer;
    }
    const auto push = bags->push_constants.words();
    ASSERT_EQ(push.size(), 1U);
    EXPECT_EQ(push[0], static_cast<std::uint32_t>(reference.next())) << "frame " << frame_number;
    for (const char* texture : {"Reprojection helper texture", "Current Depth Target", "Current Shading Normal Buffer",
                                "View space velocity buffer and mip level"}) {
      // Either of the two passes may be the one that binds the texture.
      EXPECT_TRUE(frame.pass_reads("Primary Sampling", texture) || frame.pass_reads("Temporal Reuse", texture))
          << texture;
    }

    const std::vector<std::byte> bytes = frame.buffer_data("ReSTIR constants");
    ASSERT_EQ(bytes.size(), sizeof(tavik_restir::RestirConstants));
    tavik_restir::RestirConstants constants{};
    std::memcpy(&constants, bytes.data(), sizeof(constants));
    EXPECT_EQ(constants.camera_matrix_a[0], 2.0F + static_cast<float>(frame_number));
    EXPECT_EQ(constants.camera_matrix_b[0], 5.0F);
    EXPECT_EQ(constants.previous_camera_matrix[0], 7.0F);
    EXPECT_EQ(constants.camera_position, (tavik_restir::Vector{1.0F, 2.0F, 3.0F + static_cast<float>(frame_number)}));
    // The default view looks down -z.
    EXPECT_EQ(constants.camera_direction, (tavik_restir::Vector{0.0F, 0.0F, -1.0F}));
    std::array<float, 9> current{};
    std::array<float, 9> previous{};
    std::memcpy(current.data(), constants.camera_record.data(), sizeof(current));
    std::memcpy(previous.data(), constants.previous_camera_record.data(), sizeof(previous));
    // The first nine floats of each record are the frustum values. The current record must equal
    // what the renderer reports after this frame, and the previous one what it reported after the
    // frame before.
    EXPECT_EQ(current, renderer.frustum()) << "frame " << frame_number;
    EXPECT_EQ(previous, last_frustum) << "frame " << frame_number;
    // Stored after the comparisons; a line earlier it would overwrite the value the previous
    // record is compared with.
    last_frustum = renderer.frustum();

    // The reflections draw after ReSTIR.
    const rg::PassRecord* directions = frame.pass("Generate Reflection Directions");
    ASSERT_NE(directions, nullptr);
    const rg::binding::Constants* block = nullptr;
    for (const rg::Binding& binding : directions->bindings) {
      // Keeps the first constants block: get_if gives null for other bindings, so the search goes
      // on until one is found and then stops replacing it.
      if (block == nullptr) block = std::get_if<rg::binding::Constants>(&binding);
    }
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->bytes.size(), sizeof(tavik_ray_traced_reflections::DirectionConstants));
    tavik_ray_traced_reflections::DirectionConstants reflection{};
    std::memcpy(&reflection, block->bytes.data(), sizeof(reflection));
    EXPECT_EQ(reflection.seed, static_cast<std::uint32_t>(reference.next())) << "frame " << frame_number;
  }
}

// The scene's material models and the words the passes that read them push.
const struct {
  // An empty model is all ones, which cannot be mistaken for the numbers 0 and 1 of the two
  // models.
  std::optional<tavik_material_api::MaterialModel> model;
  std::uint32_t word;
} kMaterialModelWords[] = {{std::nullopt, 0xFFFFFFFFU},
                           {tavik_material_api::MaterialModel::WeidlichWilkie, 0},
                           {tavik_material_api::MaterialModel::DiffuseSpecular, 1}};

// The diffuse rays sample the caller's CDF hierarchy at their hits and read
// the hit's material in the scene's model, which their pass pushes as its
// one word (all ones for a scene without one).
TEST_F(HybridRendererTest, GlobalIlluminationSamplesTheCallersCdfAndReadsTheScenesMaterialModel) {
  set_toggles({});
  for (const auto& c : kMaterialModelWords) {
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    frame.material_model = c.model;
    frame.render(renderer, device, true);
    const rg::PassRecord* trace = frame.pass("Trace Diffuse Rays");
    ASSERT_NE(trace, nullptr);
    // Checks the hierarchy under its own names, so a trace that fell back to empty light slots
    // would fail even though the pass was recorded.
    for (const char* buffer : {"light indices", "hierarchy constants", "cdf", "lights"}) {
      EXPECT_TRUE(frame.pass_reads("Trace Diffuse Rays", buffer)) << buffer;
    }
    const auto push = trace->push_constants.words();
    // The size is checked first so that push[0] exists, and also to show that the model is the
    // only word pushed.
    ASSERT_EQ(push.size(), 1U);
    EXPECT_EQ(push[0], c.word);
  }
}

// The hash-grid cache's paths read each hit's material in the scene's model,
// which their shading passes push as their one word: without it every
// surface reads as black and no path is recorded into the cache.
TEST_F(HybridRendererTest, TheHashGridCachesPathsReadTheScenesMaterialModel) {
  set_toggles({.cache = GlobalIlluminationBackingCache::HashGrid});
  for (const auto& c : kMaterialModelWords) {
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    frame.material_model = c.model;
    frame.render(renderer, device, true);
    // Of the tracer's shading passes the first one recorded is examined.
    const rg::PassRecord* shade = frame.pass(tavik_wavefront_path_tracer::kShadePass);
    ASSERT_NE(shade, nullptr);
    const auto push = shade->push_constants.words();
    ASSERT_EQ(push.size(), 1U);
    EXPECT_EQ(push[0], c.word);
  }
}

// ReSTIR's two kernels that shade read each surface's own material: the
// G-buffer's texture coordinates and the scene's material model, pushed as
// the shading pass's one word and the temporal pass's second.
TEST_F(HybridRendererTest, ReSTIRShadesWithTheGBuffersTexCoordsAndTheScenesMaterialModel) {
  set_toggles({.restir = true});
  for (const auto& c : kMaterialModelWords) {
    Frame frame(device, 160, 90);
    HybridRenderer renderer = make_renderer(frame);
    frame.material_model = c.model;
    frame.render(renderer, device, true);
    for (const char* name : {"ReSTIR Shading", "Temporal Reuse"}) {
      const rg::PassRecord* pass = frame.pass(name);
      ASSERT_NE(pass, nullptr) << name;
      EXPECT_TRUE(frame.pass_reads(name, "Vbuffer tex coords")) << name;
      const auto push = pass->push_constants.words();
      ASSERT_FALSE(push.empty()) << name;
      // The last word fits both passes: it is the single word of the shading pass and the second
      // word of the temporal one. The check for an empty list has to come before it, since back()
      // needs at least one element.
      EXPECT_EQ(push.back(), c.word) << name;
    }
  }
}

// TAA reads the current colour back where the unjittered pixel centre was
// drawn, by the camera's offset in pixels; in clip units (2 / extent of it)
// it would leave the jitter in the frame.
TEST_F(HybridRendererTest, TaaIsHandedTheCamerasJitterInPixels) {
  Frame frame(device, 64, 48);
  tavik_camera::CameraController controller;
  controller.viewport_size = {64, 48};
  // The controller's viewport has to match the frame's, because the camera takes its state from
  // the controller here and the extent is checked at the end of the test.
  frame.camera.new_frame(controller, tavik_camera::Camera::Jitter(0.375F, -0.25F), 1);
  HybridRenderer renderer = make_renderer(frame);
  frame.render(renderer, device, true);
  const rg::PassRecord* taa = frame.pass("TAA");
  ASSERT_NE(taa, nullptr);
  std::vector<std::byte> block;
  for (const rg::Binding& binding : taa->bindings) {
    // Without a break the last constants block wins, unlike in the seed tests, which take the
    // first. The size check after the loop makes sure that it is TAA's own block.
    if (const auto* c = std::get_if<rg::binding::Constants>(&binding)) block = c->bytes;
  }
  ASSERT_EQ(block.size(), sizeof(tavik_render_pass_taa::TaaConstants));
  tavik_render_pass_taa::TaaConstants constants{};
  std::memcpy(&constants, block.data(), sizeof(constants));
  // The values are powers-of-two fractions and can be compared exactly. In clip units the first
  // would be 0.375 times 2 / 64, about 0.0117, and the comparison would fail.
  EXPECT_EQ((std::array{constants.jitter_x, constants.jitter_y}), (std::array{0.375F, -0.25F}));
  EXPECT_EQ((std::array{constants.width, constants.height}), (std::array{64.0F, 48.0F}));
}

}  // namespace
}  // namespace tavik_hybrid_renderer
