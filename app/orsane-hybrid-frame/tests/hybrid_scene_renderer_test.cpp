// What the hybrid scene renderer hands the hybrid renderer, read off the
// passes a frame records into a recording graph: the world's acceleration
// structure, the scene's bindings, the sky, the blue noise, the camera and the
// light structure, the world's neural materials; and that the frame's colour,
// depth and reprojection come back. Registered, it draws the ray-tracing and
// upscaling kinds and frames outside runs, with a second one for the
// image-quality references.
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_interface/testing/headless_ui.hpp>
#include <tavik_mesh_picker/testing/named_pipelines.hpp>
#include <tavik_render_backend_api/testing/fake_device.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>
#include <tavik_scene_runtime/draw_block_composer.hpp>
#include <tavik_scene_runtime/raster_world.hpp>
#include <tavik_scene_runtime/testing/recording_neighbours.hpp>
#include <tavik_scene_runtime/world.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orsane_benchmark_run/kinds.hpp"
#include "tavik_hybrid_renderer/settings_ui.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_irradiance_probes/toggles.hpp"
#include "tavik_light_sampling/testing/recording_cdf.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_nrc/standalone_nrc.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_subsurface_scattering/subsurface_scattering.hpp"
#include "tavik_visibility_buffer/toggles.hpp"

namespace orsane_hybrid_frame {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;
namespace raster_world = tavik_scene_runtime::raster_world;
namespace mb = tavik_scene_runtime_api::mesh_bindings;

// A device whose capabilities a test can rewrite: capabilities() returns a reference to the public
// `caps`, so a change made before a frame is what the renderer reads from then on. Inline ray
// tracing is claimed from the start, which lets the frame take its traced paths once the world has
// a top level.
class TracingDevice final : public rg::testing::TestDevice {
 public:
  TracingDevice() {
    caps.supports_inline_ray_tracing = true;
    // The three uses are joined into one mask, so each of the formats below is claimed for
    // sampling, as a render target and as storage alike.
    const auto all = api::TextureFormatSupport::SAMPLING | api::TextureFormatSupport::RENDER_TARGET |
                     api::TextureFormatSupport::STORAGE;
    format_support.insert(api::MustQuerySupportFormat::R32g32Sfloat, all);
    format_support.insert(api::MustQuerySupportFormat::R32Sfloat, all);
    format_support.insert(api::MustQuerySupportFormat::R32g32b32a32Sfloat, all);
  }
  const api::DeviceCapabilities& capabilities() const override { return caps; }
  // The world submits nothing while nothing updates it.
  std::shared_ptr<api::Queue> graphics_queue() override { return nullptr; }
  // Public so that the cooperative-matrix test can swap the claimed matrix shapes between two
  // renderers on the same device.
  api::DeviceCapabilities caps;
};

// The world's ray-traced part: the top level a test gives it, or none.
struct GivenTopLevel final : world::RayTracedWorld {
  // Attaching and updating do nothing, so no structure is ever built here; the only thing the
  // world can get from this object is the pointer below.
  void attach_blas_instance(world::NodeHandle, const world::SharedMesh*) override {}
  void update(const world::WorldGpuContext&, const world::WorldUpdateParams&, world::Hierarchy&,
              const world::TransformBuffers&, api::CommandBuffer&, bool, bool, void*,
              const std::shared_ptr<api::Buffer>&) override {}
  // The request is ignored: whatever the caller asks for, the answer is the current `top_level`,
  // and null means the world has none.
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const world::TlasRequest&) const override {
    return top_level;
  }
  // Looked up at the moment of each request, so a test may set or clear it after the world was
  // made, as long as it does so before the frame that should see it.
  std::shared_ptr<api::TopLevelAccelerationStructure> top_level;
};

// The smallest mesh with consistent tables: one level of detail holding one part, which starts at
// offset 0 and has two triangles. Two triangles are 6 indices, and at 4 bytes each they fill the
// 24-byte index buffer exactly.
std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> one_part_mesh() {
  auto m = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
  m->num_mesh_parts_per_lod = {1};
  m->lod_part_offsets = {0};
  m->lodded_mesh_parts.resize(1);
  m->lodded_mesh_parts[0] = {.first_vertex = 0, .index_byte_offset = 0, .triangle_count = 2};
  m->buffers.index = std::make_shared<rg::testing::TestBuffer>("indices", 24, api::BufferCreateDesc{});
  return m;
}

// One opaque node of a one-part mesh in the raster world's lists.
struct RasterScene {
  // The steps depend on each other: the map yields the key, the key names the mesh to the
  // composer, the composed blocks are moved into the raster world, and the layout is updated last
  // so that it covers the node just registered.
  RasterScene() {
    keys.emplace_back(meshes.insert(1));
    auto handle = composer.compose_draw_blocks(keys.back(), one_part_mesh(), 0);
    // Node 0 is registered with a single sort key, in the opaque stage. The blocks are moved out
    // of `handle`, which must not be used after this line.
    raster.register_node(0, std::move(*handle), {raster_world::sort_key({raster_world::RasterStage::Opaque, 0}, 0, 0)});
    raster.update_layout(composer);
  }
  // Declared before `keys`, so it is destroyed after them: the keys made from the map's slots are
  // gone before the map is.
  tavik_collections::TrackingSlotMap<int> meshes;
  std::vector<world::SharedMesh> keys;
  tavik_scene_runtime::draw_block_composer::Composer composer;
  raster_world::RasterWorld raster;
};

// The viewport of 64 by 64 agrees with the aspect ratio of 1 and with the render size that the
// fixture puts into the frame's context. Change one and the others have to follow.
tavik_camera::Camera test_camera() {
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
  camera.viewport_size = {64, 64};
  camera.vertical_fov_degrees = 90.0F;
  camera.aspect_ratio = 1.0F;
  camera.near_plane = 0.1F;
  // A position of its own, so that its record is told from any other.
  camera.current.position = glm::vec4(1.5F, 2.0F, -3.0F, 0.0F);
  return camera;
}

// True only for a plain read of the version the handle has now. A pass that read an earlier
// version, before something else wrote the resource, does not count, nor does one that binds it
// for reading and writing.
bool reads(const rg::PassRecord& pass, const rg::MutRenderGraphHandle& handle) {
  for (const rg::Binding& binding : pass.bindings) {
    if (const auto* read = std::get_if<rg::binding::Read>(&binding); read && read->handle == handle.current()) {
      return true;
    }
  }
  return false;
}

// Holds the inputs of a frame as members: a test sets the ones it cares about (the top level, the
// material model, the neural materials), calls render, and then looks up the recorded passes by
// name. The bindings, sky, blue noise and CDF are made afresh by each render, so comparisons must
// use the members as the latest render left them. GoogleTest builds a new fixture for each test,
// so the world and the device are not shared between tests.
class HybridSceneRendererTest : public ::testing::Test {
 protected:
  HybridSceneRendererTest() : device_(std::make_shared<TracingDevice>()) {
    auto neighbours = world::testing::recording_neighbours(std::make_shared<std::vector<std::string>>(), device_);
    // The plain pointer has to be taken before the move, which leaves `traced` null. The object
    // itself stays at its address, so the tests can go on changing its top level through `traced_`
    // while the world holds it.
    auto traced = std::make_unique<GivenTopLevel>();
    traced_ = traced.get();
    neighbours.ray_traced_world = std::move(traced);
    world_ = world::World::create({.terrain_flag = false,
                                   .streaming_flag = 0,
                                   .device = device_,
                                   .shaders = nullptr,
                                   .freelist_pipeline = nullptr},
                                  std::move(neighbours));
  }
  // The toggles are global and outlive a test, so they are put to false both before and after each
  // one; a test that turns one of these two on need not turn it off. Other toggles are put back by
  // the tests that change them. The log is emptied so that tests which count or search messages
  // see only their own.
  void SetUp() override {
    *tavik_hybrid_renderer::kRestir.write() = false;
    *tavik_visibility_buffer::kSeparateWaterTargets.write() = false;
    tavik_foundation::testing::capture_logs().clear();
  }
  void TearDown() override { SetUp(); }

  // One frame into `graph` with the scene's buffers imported into it.
  orsane_app::SceneRenderOutput render(HybridSceneRenderer& renderer, rg::RenderGraph& graph) {
    // With no triangle lights gathered. Only the light BVH test needs a count above zero.
    return render_with_lights(renderer, graph, 0);
  }
  // As `render`, with a CDF over `triangle_lights` gathered triangle lights.
  orsane_app::SceneRenderOutput render_with_lights(HybridSceneRenderer& renderer, rg::RenderGraph& graph,
                                                   std::uint64_t triangle_lights) {
    // The buffers are created in the graph passed in, because a handle means something only in its
    // own graph. A second render with another graph therefore replaces the whole set. The slots
    // left empty are for optional parts of a scene that this one does not have.
    bindings_.emplace(mb::WorldRenderGraphBindings{
        mb::SceneBindings{0, std::nullopt, buffer(graph, "materials"), {}, std::nullopt},
        mb::SceneBufferBindings{buffer(graph, "world"), buffer(graph, "inverse transpose"), std::nullopt},
        buffer(graph, "valid nodes"), buffer(graph, "parents"),
        mb::RenderGraphMeshBindings{mb::MeshSlots{std::nullopt, buffer(graph, "part offsets"), buffer(graph, "lods"),
                                                  buffer(graph, "mesh data"), buffer(graph, "previous mesh data"),
                                                  std::nullopt, std::nullopt, std::nullopt}},
        std::nullopt, std::nullopt, std::nullopt});
    sky_.emplace(tavik_sky::SkyResources{std::nullopt, std::nullopt, std::nullopt, std::nullopt, buffer(graph, "sky"),
                                         std::nullopt});
    blue_noise_.emplace(tavik_blue_noise::BlueNoiseGraphBuffers{buffer(graph, "sobol"), buffer(graph, "scrambling"),
                                                                buffer(graph, "ranking")});
    // The CDF's buffers go through the same helper as the others, so their handles can be looked
    // for in the passes in the same way.
    cdf_.emplace(
        tavik_light_sampling::testing::recording_cdf([&graph](const char* name) { return buffer(graph, name); }));
    // Only the count is set, after the hierarchy was made; the light buffers keep the same size
    // whatever the count is.
    cdf_->debug.num_triangles = triangle_lights;
    // The context points into the optionals filled above, so they have to be filled first and must
    // stay as they are until the renderer returns. The model and the neural materials are taken
    // from the members here, which is why a test assigns them before it renders.
    const orsane_app::SceneRenderContext context{.device = *device_,
                                                 .shaders = pipelines_,
                                                 .scene_bindings = *bindings_,
                                                 .world = *world_,
                                                 .camera = camera_,
                                                 .render_width = 64,
                                                 .render_height = 64,
                                                 .frame_index = 3,
                                                 .random_value = 0,
                                                 .history_reset = false,
                                                 .sky = &*sky_,
                                                 .light_sampling = &*cdf_,
                                                 .blue_noise = &*blue_noise_,
                                                 .lens = {},
                                                 .frame_flags = 0,
                                                 .accumulation = nullptr,
                                                 .raster_world = &scene_.raster,
                                                 .material_model = material_model_,
                                                 .neural_materials = neural_materials_,
                                                 .neural_material_indices = neural_indices_};
    return renderer.render(graph, context);
  }

  // The size is 64 bytes whatever the name, since the tests compare handles and not contents. The
  // name is a label and does not decide what the buffer is used for.
  static rg::RenderGraphBuffer buffer(rg::RenderGraph& graph, const char* name) {
    return graph.create_buffer(name, 64,
                               {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
  }
  // Gives the first pass of that name, or null when the frame recorded none; the tests use null as
  // the sign that a step did not run. The result points into the graph's records, so the graph has
  // to outlive it.
  static const rg::PassRecord* pass(const rg::RenderGraph& graph, std::string_view name) {
    for (const rg::PassRecord& record : graph.passes()) {
      if (record.name.view() == name) return &record;
    }
    return nullptr;
  }

  std::shared_ptr<TracingDevice> device_;
  // Not owned: it points at the object handed to the world, so it is valid only as long as
  // `world_` is.
  GivenTopLevel* traced_ = nullptr;
  std::unique_ptr<world::World> world_;
  tavik_mesh_picker::testing::NamedPipelines pipelines_;
  RasterScene scene_;
  // Its bytes are compared with the G-buffer pass's constants, so it must not change between the
  // render and the comparison.
  tavik_camera::Camera camera_ = test_camera();
  std::optional<tavik_material_api::MaterialModel> material_model_;
  std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> neural_materials_;
  std::shared_ptr<api::Buffer> neural_indices_;
  // Optional, as are the three below, because their buffers cannot exist until there is a graph to
  // create them in. They are empty until the first render.
  std::optional<mb::WorldRenderGraphBindings> bindings_;
  std::optional<tavik_sky::SkyResources> sky_;
  std::optional<tavik_blue_noise::BlueNoiseGraphBuffers> blue_noise_;
  std::optional<tavik_light_sampling::CdfHierarchy> cdf_;
};

// No top level is given here, so the passes in the table are ones the frame records even when the
// world has nothing to trace against.
TEST_F(HybridSceneRendererTest, TheFramesPassesReadTheScenesBindingsSkyAndBlueNoise) {
  HybridSceneRenderer renderer;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
  render(renderer, graph);
  // Taken after the render, which replaces the contents of `bindings_`; references taken earlier
  // would refer to the previous set.
  const mb::WorldRenderGraphBindings& b = *bindings_;
  const mb::MeshSlots& mesh = *b.mesh_bindings.mesh;
  struct Case {
    const char* pass;
    const char* what;
    const rg::RenderGraphBuffer* buffer;
  };
  // One row for one buffer that one pass must read. The same buffer appears under several passes
  // because each pass binds it by itself: the materials could reach the raster pass and still be
  // left out of the lighting.
  const Case cases[] = {
      {"VBuffer Raster Main Pass", "the materials", &b.scene.material_data},
      {"VBuffer Raster Main Pass", "the transforms", &b.scene_buffers.world},
      {"Build GBuffers", "the mesh slots", &mesh.node_mesh_part_offsets},
      {"Build GBuffers", "the transforms", &b.scene_buffers.inverse_transpose},
      {"Build GBuffers", "the materials", &b.scene.material_data},
      {"Sun Direct Lighting", "the materials", &b.scene.material_data},
      {"Sun Direct Lighting", "the mesh slots", &mesh.mesh_data},
      {"Sun Direct Lighting", "the sky", &sky_->sky_disk_constants},
      {"Compositing Pass - Part 2", "the sky", &sky_->sky_disk_constants},
      {"SSS Blur X", "the blue noise", &blue_noise_->sobol},
      {"SSS Blur X", "the blue noise", &blue_noise_->ranking},
  };
  for (const Case& c : cases) {
    const rg::PassRecord* record = pass(graph, c.pass);
    // Stops the test when the pass is missing, since the next line dereferences the record.
    ASSERT_NE(record, nullptr) << c.pass;
    EXPECT_TRUE(reads(*record, c.buffer->handle)) << c.pass << " does not read " << c.what;
  }
  // The G-buffer's block opens with this frame's camera.
  const rg::PassRecord* gbuffer = pass(graph, "Build GBuffers");
  ASSERT_NE(gbuffer, nullptr);
  const rg::binding::Constants* block = nullptr;
  for (const rg::Binding& binding : gbuffer->bindings) {
    // Keeps the first constants binding only; the camera is expected at the start of that block,
    // and later ones are passed over.
    if (const auto* c = std::get_if<rg::binding::Constants>(&binding); c && block == nullptr) block = c;
  }
  ASSERT_NE(block, nullptr);
  const auto camera = tavik_camera::Camera::gpu_constants(camera_.current).to_bytes();
  // The comparison below reads as many bytes from the block as the camera has, so a shorter block
  // must end the test here.
  ASSERT_GE(block->bytes.size(), camera.size());
  EXPECT_TRUE(std::equal(camera.begin(), camera.end(), block->bytes.begin()));
}

TEST_F(HybridSceneRendererTest, TheWorldsTopLevelReachesTheTracedSteps) {
  *tavik_visibility_buffer::kSeparateWaterTargets.write() = true;
  // A new renderer and a new graph for each case, so nothing kept from the frame with a top level
  // can make the water appear in the frame without one.
  for (const bool given : {true, false}) {
    traced_->top_level =
        given ? std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {})) : nullptr;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    render(renderer, graph);
    // Water is traced against the world's top level, and only drawn with one.
    EXPECT_EQ(pass(graph, "Water Shading Pass") != nullptr, given) << (given ? "with" : "without") << " a top level";
  }
}

// The menu's skin editor edits the renderer's own skin blur, once a frame made the renderer.
TEST_F(HybridSceneRendererTest, TheSubsurfaceScatteringWindowEditsTheRenderersSkinBlur) {
  // The window function is fetched once, before any frame, and called both before and after the
  // renderer exists. It must therefore look the renderer up when it is called and not when it is
  // handed out.
  tavik_interface::testing::HeadlessUi ui;
  HybridSceneRenderer renderer;
  const auto window = renderer.subsurface_scattering_window();
  ASSERT_TRUE(window);
  bool open = true;
  const auto shown = [&] {
    ui.frame([&] { window(ui.context(), &open); });
    // Dear ImGui keeps a window in its list after it stops being drawn, so finding it by name is
    // not enough; Active tells whether the last frame drew it.
    const ImGuiWindow* editor =
        ImGui::FindWindowByName(std::string(tavik_subsurface_scattering::kEditorWindowTitle).c_str());
    return editor != nullptr && editor->Active;
  };
  EXPECT_FALSE(shown()) << "no renderer before the first frame";

  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
  render(renderer, graph);
  ASSERT_NE(renderer.renderer(), nullptr);
  // A reference to the renderer's live settings, so the checks at the end see what the editor
  // changed and not a copy from before.
  const tavik_subsurface_scattering::SubsurfaceSettings& settings =
      renderer.renderer()->subsurface_scattering().settings;
  EXPECT_TRUE(shown());
  // The starting point the click depends on: the box can only be unticked if the custom profile is
  // selected now.
  ASSERT_EQ(settings.profile_selection, tavik_subsurface_scattering::kCustomSelection);
  // Unticking "Custom Profile" selects the first built-in profile of the renderer's blur.
  tavik_interface::testing::HeadlessUi::activate(tavik_interface::testing::HeadlessUi::item_id(
      std::string(tavik_subsurface_scattering::kEditorWindowTitle).c_str(), "Custom Profile"));
  // An activation is taken up by the frames drawn after it, so two are drawn before the settings
  // are read.
  EXPECT_TRUE(shown());
  EXPECT_TRUE(shown());
  EXPECT_EQ(settings.profile_selection, 0u);
  EXPECT_TRUE(settings.kernel_dirty);
}

// The "Hybrid renderer" window's probe section edits the renderer's own
// volume: it exists once a frame made the renderer with the volume's toggle
// on, and then draws the volume's panel under the "Irradiance Probes" header.
TEST_F(HybridSceneRendererTest, TheHybridRendererWindowShowsTheProbeVolumesPanelOnlyWhileTheVolumeExists) {
  // The probe volume's toggle is not among those the fixture resets, so its value is kept here and
  // written back at the end.
  const bool held = tavik_irradiance_probes::kProbeVolume.get();
  tavik_interface::testing::HeadlessUi ui;
  for (const bool volume : {false, true}) {
    SCOPED_TRACE(volume ? "with the volume" : "without the volume");
    *tavik_irradiance_probes::kProbeVolume.write() = volume;
    // Made after the toggle was written, and anew for each case, so that the renderer's first
    // frame decides whether there is a volume.
    HybridSceneRenderer renderer;
    EXPECT_FALSE(renderer.irradiance_probes_settings()) << "no renderer before the first frame";
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    render(renderer, graph);
    // Asked for again after the frame: the function returned before it was empty and stays so. An
    // empty function is how the renderer says that it has no volume.
    const std::function<void()> section = renderer.irradiance_probes_settings();
    EXPECT_EQ(static_cast<bool>(section), volume);
    const auto drawn = [&] { return ui.window([&] { tavik_hybrid_renderer::draw_settings_ui(section); }); };
    const std::string closed = drawn();
    EXPECT_EQ(closed.find("Irradiance Probes") != std::string::npos, volume) << closed;
    // Without a volume there is no header to open, so the rest applies to the second case only.
    if (!volume) continue;
    // Opened, the header shows the volume's counts and derived sizes.
    ImGuiWindow* window = ImGui::FindWindowByName("test window");
    ASSERT_NE(window, nullptr);
    // Dear ImGui keeps the open state of a header as an integer under the item's id in its
    // window's storage. Writing 1 opens it for the next frame without a click, and the id has to
    // be made from the same window name and label that the drawing uses.
    window->StateStorage.SetInt(tavik_interface::testing::HeadlessUi::item_id("test window", "Irradiance Probes"), 1);
    const std::string opened = drawn();
    // Checked before the text, so that a missing panel can be told from a missing volume.
    ASSERT_NE(renderer.renderer()->irradiance_probes(), nullptr);
    for (const char* line : {"Probe counts:", "Total probes: ", "Debug Visualize Probes"}) {
      EXPECT_NE(opened.find(line), std::string::npos) << line << "\n" << opened;
    }
  }
  *tavik_irradiance_probes::kProbeVolume.write() = held;
}

// "Neural radiance cache" opens the "Nrc Editor" over the standalone cache
// while the `nrc` backing cache has made one; with another backing cache it
// draws nothing.
TEST_F(HybridSceneRendererTest, TheRadianceCacheWindowEditsTheStandaloneNeuralCacheOfTheNrcBackingCache) {
  using tavik_hybrid_renderer::GlobalIlluminationBackingCache;
  // Kept to be written back at the end, since the fixture does not reset the backing cache.
  const auto backing = tavik_hybrid_renderer::kBackingCache.get();
  traced_->top_level = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
  tavik_interface::testing::HeadlessUi ui;
  // The top level is the same in both cases, so the backing cache is the only thing that differs
  // between them.
  for (const auto cache : {GlobalIlluminationBackingCache::Clipmap, GlobalIlluminationBackingCache::Nrc}) {
    const bool nrc = cache == GlobalIlluminationBackingCache::Nrc;
    SCOPED_TRACE(nrc ? "nrc" : "clipmap");
    *tavik_hybrid_renderer::kBackingCache.write() = cache;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    bool open = true;
    // Draws one interface frame and returns its text. The window gets the graph, the device and
    // the pipelines of this case, so it must be drawn while they exist.
    const auto drawn = [&] {
      return ui.frame([&] { (void)renderer.radiance_cache_window(ui.context(), &open, graph, *device_, pipelines_); });
    };
    // True for both caches: choosing `nrc` alone makes no cache, only a frame does.
    EXPECT_EQ(drawn().find("Nrc Editor"), std::string::npos) << "no cache before the first frame";
    render(renderer, graph);
    ASSERT_NE(renderer.renderer(), nullptr);
    // Checked on the renderer itself, so that a missing window below can be told from a cache that
    // was never made.
    EXPECT_EQ(renderer.renderer()->standalone_caches().has_nrc(), nrc);
    const std::string text = drawn();
    EXPECT_EQ(text.find("Nrc Editor") != std::string::npos, nrc) << text;
    EXPECT_EQ(text.find("Reset All Parameters") != std::string::npos, nrc) << text;
  }
  *tavik_hybrid_renderer::kBackingCache.write() = backing;
}

// The reflections read the scene's surfaces and hits in the model the frame
// names: its word (the engine's model value, all ones for none) closes the
// direction and hit-shading records.
TEST_F(HybridSceneRendererTest, TheScenesMaterialModelReachesTheReflections) {
  using tavik_material_api::MaterialModel;
  namespace refl = tavik_ray_traced_reflections;
  // Given so that the reflection passes have something to trace against; the cases then differ in
  // the material model alone.
  traced_->top_level = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
  // The third case tells "no model" from the first model: 0 is a real model's word, so a missing
  // one has to arrive as all ones and not as a zeroed field.
  const std::pair<std::optional<MaterialModel>, std::uint32_t> cases[] = {
      {MaterialModel::WeidlichWilkie, 0u}, {MaterialModel::DiffuseSpecular, 1u}, {std::nullopt, 0xFFFFFFFFu}};
  for (const auto& [model, word] : cases) {
    SCOPED_TRACE(word);
    material_model_ = model;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    render(renderer, graph);
    for (const auto& [name, size] : {std::pair{refl::kDirectionsPass, sizeof(refl::DirectionConstants)},
                                     std::pair{refl::kHitShadingPass, sizeof(refl::HitShadingConstants)}}) {
      const rg::PassRecord* record = pass(graph, name);
      ASSERT_NE(record, nullptr) << name;
      const rg::binding::Constants* block = nullptr;
      for (const rg::Binding& binding : record->bindings) {
        const auto* c = std::get_if<rg::binding::Constants>(&binding);
        // A pass may bind more than one block of constants, so the record is picked out by its
        // exact size, and the first that matches is used.
        if (c != nullptr && c->bytes.size() == size && block == nullptr) block = c;
      }
      ASSERT_NE(block, nullptr) << name;
      std::uint32_t got = 0;
      // The word is the last field, so it lies in the final four bytes of the record: in one of 64
      // bytes that would be bytes 60 to 63. Copying it out avoids reading an integer through a
      // byte pointer. A field added behind it would break this check.
      std::memcpy(&got, block->bytes.data() + size - 4, 4);
      EXPECT_EQ(got, word) << name;
    }
  }
}

// The world's neural materials and their index buffer reach the frame, which
// then buckets and shades them before the sun pass; without either it does not.
TEST_F(HybridSceneRendererTest, TheWorldsNeuralMaterialsAreShadedInTheFrame) {
  // A store apart from those of the graphs below, because the networks are made once and then used
  // by the renderers of several cases.
  rg::RenderGraphPersistentStore store(*device_);
  auto made = tavik_neubtf::NeuBtf::create_networks(tavik_neubtf::testing::material(1), store, *device_);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> one{*made};
  const std::array<std::uint32_t, 2> indices{0, 1};
  const std::shared_ptr<api::Buffer> index_buffer = device_->create_buffer_with_data(
      "MaterialSystem::neural_material_index_buffer", {}, std::as_bytes(std::span(indices)));
  // The last two cases leave out one input each, which shows that both are needed: a list without
  // the index buffer must have no more effect than an empty list.
  const struct {
    const char* name;
    std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials;
    std::shared_ptr<api::Buffer> indices;
    bool shaded;
  } cases[] = {{"one neural material", one, index_buffer, true},
               {"no neural material", {}, index_buffer, false},
               {"no index buffer", one, nullptr, false}};
  for (const auto& c : cases) {
    // Both members are assigned in each round, so nothing from the case before is carried over.
    neural_materials_ = c.materials;
    neural_indices_ = c.indices;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    render(renderer, graph);
    for (const char* name : {"NeuBTF Materials Counting Pass", "NeuBtf Sun Direct Lighting"}) {
      EXPECT_EQ(pass(graph, name) != nullptr, c.shaded) << c.name << ": " << name;
    }
    // Expected in all three cases: neural shading is added to the ordinary sun pass and does not
    // replace it.
    EXPECT_NE(pass(graph, "Sun Direct Lighting"), nullptr) << c.name;
  }
}

// The pass that fills the light bags is taken as the proof, as it must read both the distribution
// and the light list that the application put into the context. Handles are compared, so buffers
// of the renderer's own would not pass.
TEST_F(HybridSceneRendererTest, ReSTIRSamplesTheApplicationsCdf) {
  // The application samples its lights through the CDF hierarchy.
  *tavik_hybrid_renderer::kRestir.write() = true;
  traced_->top_level = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
  HybridSceneRenderer renderer;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
  render(renderer, graph);
  ASSERT_NE(renderer.renderer(), nullptr);
  EXPECT_TRUE(renderer.renderer()->has_restir());
  const rg::PassRecord* bags = pass(graph, "Generate Light Bags");
  ASSERT_NE(bags, nullptr) << "ReSTIR did not run";
  EXPECT_TRUE(reads(*bags, cdf_->cdf.handle));
  EXPECT_TRUE(reads(*bags, cdf_->lights.handle));
  // (The device traces inline only, so the tracing toggles are fitted to it with warnings of their own.)
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    // Only warnings that mention ReSTIR fail the test; others are let through. The log was emptied
    // in SetUp, so the messages come from this test.
    EXPECT_FALSE(record.level == tavik_foundation::log::Level::Warn &&
                 record.message.find("ReSTIR") != std::string::npos)
        << record.message;
  }
}

// Renders once with the toggle off and once with it on, and follows the tree by its buffer: what
// the refit pass writes must be what the light bags pass reads. The sorting and building passes
// must appear only with the toggle on.
TEST_F(HybridSceneRendererTest, TheLightBvhToggleBuildsATreeOverTheCdfsLightsAndReSTIRSamplesIt) {
  *tavik_hybrid_renderer::kRestir.write() = true;
  traced_->top_level = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
  // The index of the buffer a pass writes first.
  const auto first_write = [](const rg::PassRecord& record) -> std::optional<std::uint32_t> {
    // Returns the index without the version, because each write gives a buffer a new version and
    // the reader sees a later one than the writer names. `reads_index` compares in the same way.
    for (const rg::Binding& binding : record.bindings) {
      if (const auto* w = std::get_if<rg::binding::ReadWrite>(&binding)) return w->handle.index;
    }
    return std::nullopt;
  };
  const auto reads_index = [](const rg::PassRecord& record, std::uint32_t index) {
    for (const rg::Binding& binding : record.bindings) {
      if (const auto* r = std::get_if<rg::binding::Read>(&binding); r && r->handle.index == index) return true;
    }
    return false;
  };
  for (const bool tree : {false, true}) {
    SCOPED_TRACE(tree ? "light BVH" : "CDF");
    *kLightBvhSampling.write() = tree;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    // Five lights, since a tree needs some to be built over; the plain render would give a count
    // of zero.
    render_with_lights(renderer, graph, 5);
    const rg::PassRecord* bags = pass(graph, "Generate Light Bags");
    ASSERT_NE(bags, nullptr) << "ReSTIR did not run";
    // The two sources exclude each other: with the tree on, the bags must no longer read the CDF.
    EXPECT_EQ(reads(*bags, cdf_->cdf.handle), !tree);
    const rg::PassRecord* leaves = pass(graph, "LiBVH - Generate Leaf Bounds");
    const rg::PassRecord* refit = pass(graph, "LiBVH - Refit Node Hierarchy");
    // Fatal checks, because both records are dereferenced below when the tree is on.
    ASSERT_EQ(leaves != nullptr, tree);
    ASSERT_EQ(refit != nullptr, tree);
    EXPECT_EQ(pass(graph, "GPU Sort: Single Workgroup") != nullptr, tree);
    if (!tree) continue;
    EXPECT_TRUE(reads(*leaves, cdf_->lights.handle));
    // Relies on the refit pass binding the node buffer as its first writable one; if the order of
    // its bindings changes, this has to change with it.
    const std::optional<std::uint32_t> nodes = first_write(*refit);
    ASSERT_TRUE(nodes.has_value());
    EXPECT_TRUE(reads_index(*bags, *nodes)) << "ReSTIR does not sample the built tree";
  }
  *kLightBvhSampling.write() = false;
  // Covers both rounds, as the log is not emptied between them.
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    EXPECT_FALSE(record.level == tavik_foundation::log::Level::Warn &&
                 record.message.find("ReSTIR") != std::string::npos)
        << record.message;
  }
}

TEST_F(HybridSceneRendererTest, TheFramesColourDepthReprojectionAndDebugTexturesComeBack) {
  HybridSceneRenderer renderer;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
  const orsane_app::SceneRenderOutput drawn = render(renderer, graph);
  // The renderer also keeps what it returned, and has it from the first frame on.
  ASSERT_TRUE(renderer.last_outputs().has_value());
  // Each is the version the frame's last writer left: a pass declared after
  // the frame sees what the frame wrote.
  const auto last_written = [&graph](const rg::MutRenderGraphHandle& handle) {
    // Stays empty when no pass wrote the texture, and an empty value equals no handle, so a
    // texture that was never drawn fails the comparison too.
    std::optional<rg::RenderGraphHandle> last;
    for (const rg::PassRecord& record : graph.passes()) {
      for (const rg::RenderGraphHandle& write : record.writes) {
        // A recorded write carries the version it started from, and its result is the next one: a
        // write recorded at version 2 leaves version 3. Later passes overwrite the value, so the
        // last writer in recording order counts. If the renderer returned a handle still at 2, it
        // would not match.
        if (write.index == handle.index()) last = rg::RenderGraphHandle{write.index, write.version + 1};
      }
    }
    return last;
  };
  // The colour is the post chain's last result (bloom with the retail toggles).
  EXPECT_EQ(last_written(drawn.color.handle), drawn.color.handle.current()) << "colour";
  ASSERT_TRUE(drawn.depth.has_value());
  EXPECT_EQ(drawn.depth->name.view(), "Current Depth Target");
  EXPECT_EQ(last_written(drawn.depth->handle), drawn.depth->handle.current()) << "depth";
  ASSERT_TRUE(drawn.reprojection.has_value());
  EXPECT_EQ(drawn.reprojection->name.view(), "Reprojection helper texture");
  EXPECT_EQ(last_written(drawn.reprojection->handle), drawn.reprojection->handle.current()) << "reprojection";
  std::vector<std::string> debug;
  for (const rg::RenderGraphTexture& texture : drawn.debug_textures) debug.emplace_back(texture.name.view());
  // Compares the whole list, so an extra texture or another order fails as well as a missing one.
  EXPECT_EQ(debug, (std::vector<std::string>{"Skin - Diffuse Direct Lighting", "Skin - Specular Direct Lighting"}));
  // The answer follows the toggle at the moment of the call: it changes below without another
  // frame or another renderer.
  EXPECT_TRUE(renderer.jitters_camera());
  *tavik_hybrid_renderer::kTaa.write() = false;
  EXPECT_FALSE(renderer.jitters_camera());
  *tavik_hybrid_renderer::kTaa.write() = true;
}

// A frame of the neural radiance cache's kind: the `nrc` backing cache with
// the `high` network on cooperative matrices (its "Ultra" quality). A device
// whose capability record claims the network's matrix shape runs the
// standalone cache's update and its inference on the matrix path; one that
// claims none (lavapipe) has the cache refused once, and the frame goes on
// without it.
TEST_F(HybridSceneRendererTest, AFrameOfTheNrcKindRunsTheCacheOnCooperativeMatricesWhereTheDeviceClaimsThem) {
  namespace cfg = tavik_nrc_config;
  // Both globals are saved before they are written, as the fixture resets neither.
  const cfg::NrcConfig held = cfg::kNrcConfig.get();
  const auto backing = tavik_hybrid_renderer::kBackingCache.get();
  *cfg::kNrcConfig.write() = cfg::NrcConfig::high(cfg::MlpExecutionMode::CooperativeMatrix);
  *tavik_hybrid_renderer::kBackingCache.write() = tavik_hybrid_renderer::GlobalIlluminationBackingCache::Nrc;
  traced_->top_level = std::make_shared<api::fakes::FakeTopLevel>("tlas", device_->create_buffer("tlas", 64, {}));
  // The claimed shape is taken from the preset that the configuration is made from, so the
  // device's claim keeps matching the network if the preset changes.
  const struct {
    const char* what;
    std::vector<api::CooperativeMatrixConfig> claimed;
    bool runs;
  } cases[] = {
      {"the network's matrix shape claimed",
       {cfg::high_preset_settings().mlp.cooperative_matrix_pipelines[1].config},
       true},
      {"no matrix shape claimed", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied for each case, since errors are counted per case and those of one must not be added
    // to the next.
    tavik_foundation::testing::capture_logs().clear();
    // Written before the renderer is made, so that its first frame already finds the shapes of
    // this case.
    device_->caps.supported_cooperative_matrix_configs = c.claimed;
    HybridSceneRenderer renderer;
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(*device_)};
    render(renderer, graph);
    // The update's counters, the network's inference on the matrix path, the injection into diffuse GI.
    for (const std::string_view name :
         {std::string_view("Clear NRC Training Vertices Counter"),
          std::string_view("fused-mlp-forward-inference-coopmat"), tavik_nrc::kInjectDiffuseGiPass}) {
      EXPECT_EQ(pass(graph, name) != nullptr, c.runs) << name;
    }
    // Each error must be the cache's own creation failure, and the count below must be exact: one
    // when no shape is claimed, which shows that the refusal is reported and not repeated, and
    // none when the cache runs.
    std::size_t errors = 0;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.level != tavik_foundation::log::Level::Error) continue;
      ++errors;
      EXPECT_NE(record.message.find(tavik_nrc::kStandaloneNrcCreateFailure), std::string::npos) << record.message;
    }
    EXPECT_EQ(errors, c.runs ? 0u : 1u);
  }
  *cfg::kNrcConfig.write() = held;
  *tavik_hybrid_renderer::kBackingCache.write() = backing;
  device_->caps.supported_cooperative_matrix_configs.clear();
}

// The kinds the hybrid renderer draws: both ray-tracing kinds, the neural
// radiance cache's kind, the upscaling kinds and frames outside runs, one
// renderer for all of them; the path tracers' kinds are left to theirs.
TEST(HybridRendererRegistration, RayTracingNrcAndUpscalingKindsStartAndDrawWithOneHybridRenderer) {
  using orsane_benchmark_run::BenchmarkKind;
  // One registry serves the whole process, so what is registered here would be seen by other tests
  // unless it is taken out again.
  orsane_benchmark_run::RendererRegistry& registry = orsane_benchmark_run::RendererRegistry::instance();
  constexpr std::uint8_t kKinds = 11;
  // Clears the kinds first, so that the checks below see only what the call to register adds.
  for (std::uint8_t k = 0; k < kKinds; ++k) registry.withdraw(static_cast<BenchmarkKind>(k));
  orsane_app::SceneRenderers renderers;
  register_hybrid_renderer(renderers);
  // No kind stands for a frame outside a run. The renderer found here is the one that the drawn
  // kinds are compared with.
  orsane_app::SceneRenderer* const outside_runs = renderers.find(std::nullopt);
  ASSERT_NE(dynamic_cast<HybridSceneRenderer*>(outside_runs), nullptr);
  // Indexed by the kind's numeric value: 0 and 1 are drawn, 2 to 4 are not, and 5 to 10 are. A
  // kind inserted or moved in the enumeration shifts the entries, and `kKinds` has to grow with a
  // new one.
  const std::array<bool, kKinds> drawn = {true, true, false, false, false, true, true, true, true, true, true};
  for (std::uint8_t k = 0; k < kKinds; ++k) {
    const auto kind = static_cast<BenchmarkKind>(k);
    EXPECT_EQ(registry.provides(kind), drawn[k]) << "kind " << int{k};
    EXPECT_EQ(registry.check_start(kind).has_value(), drawn[k]) << "kind " << int{k};
    if (drawn[k]) {
      // Compares addresses, so a second renderer of the same type would fail: the kinds must share
      // one object and with it the state it keeps.
      EXPECT_EQ(renderers.find(k), outside_runs) << "kind " << int{k};
    }
  }
  // The references keep a history of their own.
  EXPECT_NE(dynamic_cast<HybridSceneRenderer*>(renderers.reference()), nullptr);
  EXPECT_NE(renderers.reference(), outside_runs);
  // Takes the entries out while `renderers` still exists, so the registry keeps none of them once
  // this test's renderers are destroyed.
  for (std::uint8_t k = 0; k < kKinds; ++k) registry.withdraw(static_cast<BenchmarkKind>(k));
}

}  // namespace
}  // namespace orsane_hybrid_frame
