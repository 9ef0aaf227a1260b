// The test build's kind-0 renderer on lavapipe (validation and synchronization
// checks on) over the default scene cooked into a store of the test's own:
// once the world has streamed the content in, the renderer draws the world's
// geometry through the frame's camera — its traced mask and lit image match
// CPU ray casts of that geometry from that camera; registered in the frame
// composer for a running benchmark of kind 0 and for frames outside runs, its
// image is what the frame displays. The geometry gathering refuses parts that reach past their arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_program/testing/test_renderer.hpp"
#include "orsane_program/testing/world_geometry.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_post/testing/post_reference.hpp"
#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kWidth = orsane_app::testing::ComposerGpuTest::kWidth;
constexpr std::uint32_t kHeight = orsane_app::testing::ComposerGpuTest::kHeight;
constexpr std::uint8_t kKind = 0;

// Texels within `tolerance` steps per channel: the GPU's rasterization and
// the CPU's ray march may round an edge differently, so a few edge texels may differ.
std::size_t mismatches(const std::vector<Rgba>& got, const std::vector<Rgba>& want, int tolerance = 1) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(got[i][c]) - int(want[i][c])) > tolerance) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The lit image as the frame shows it: through the post pass's default chain
// at the frame's exposure. The dither moves a shown texel by a step more.
std::vector<Rgba> through_post(const std::vector<Rgba>& lit, float exposure) {
  std::vector<Rgba> shown;
  shown.reserve(lit.size());
  for (const Rgba& texel : lit) {
    const auto c =
        tavik_post::testing::default_post_chain({texel[0] / 255.0F, texel[1] / 255.0F, texel[2] / 255.0F}, exposure);
    shown.push_back({static_cast<std::uint8_t>(std::lround(c[0] * 255.0F)),
                     static_cast<std::uint8_t>(std::lround(c[1] * 255.0F)),
                     static_cast<std::uint8_t>(std::lround(c[2] * 255.0F)), 255});
  }
  return shown;
}

// Mismatching texels among those whose hit-mask word is `hit`, and how many texels that is.
std::pair<std::size_t, std::size_t> mismatches_where(const std::vector<Rgba>& got, const std::vector<Rgba>& want,
                                                     const std::vector<std::uint32_t>& mask, std::uint32_t hit,
                                                     int tolerance) {
  std::vector<Rgba> got_kept;
  std::vector<Rgba> want_kept;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] != hit) continue;
    got_kept.push_back(got[i]);
    want_kept.push_back(want[i]);
  }
  return {mismatches(got_kept, want_kept, tolerance), want_kept.size()};
}

// The composed frame against the reference image of its camera: the mesh is
// lit as the reference lights it, and behind it the frame shows the sky rather
// than the reference's constant background.
void expect_the_mesh_lit_before_the_sky(const std::vector<Rgba>& texels, const tavik_reference_frame::Mesh& mesh,
                                        const tavik_reference_frame::Camera& camera, float exposure) {
  const auto want = through_post(tavik_reference_frame::reference_image(mesh, camera, kWidth, kHeight), exposure);
  const auto mask = tavik_reference_frame::reference_hit_mask(mesh, camera, kWidth, kHeight);
  ASSERT_EQ(texels.size(), want.size());
  const auto [covered_mismatches, covered] = mismatches_where(texels, want, mask, 1U, 2);
  ASSERT_GT(covered, 0U);
  EXPECT_LE(covered_mismatches, want.size() / 100);
  const auto [background_mismatches, background] = mismatches_where(texels, want, mask, 0U, 2);
  ASSERT_GT(background, 0U);
  EXPECT_GE(background_mismatches, background - background / 10);
}

class KindZero final : public orsane_app::RunFrameHooks {
 public:
  std::optional<std::uint8_t> benchmark_kind() const override { return kKind; }
};

class TestRendererGpuTest : public orsane_app::testing::ComposerGpuTest {
 protected:
  static std::vector<Rgba> read_texels(const rg::ReadbackContents& contents) {
    return rgba8_texels(contents.textures[0]->mapped_contents(), kWidth, kHeight, ((kWidth * 4 + 255) / 256) * 256);
  }

  void TearDown() override {
    tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    expect_no_validation_errors_but_unbound_descriptor_entries();
    orsane_benchmark_run::RendererRegistry::instance().withdraw(orsane_benchmark_run::BenchmarkKind::RayTracingInline);
    ComposerGpuTest::TearDown();
  }
};

// The default content once it has streamed in and the world has attached
// every mesh: its geometry, checked against what the world says of itself.
tavik_reference_frame::Mesh wait_for_default_content(api::Device& device, orsane_app::SceneContent& content,
                                                     const std::function<void()>& frame) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int settled = 0;
  while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
    frame();
    settled = content.ready(true) ? settled + 1 : 0;
  }
  EXPECT_EQ(settled, 2) << "the default content did not load within the deadline";
  const auto& world = content.world();
  const std::vector<WorldMeshInstance> instances = world_mesh_instances(world);
  // Ground, sphere, egg and arm of the world, and the sphere the fixture places.
  EXPECT_GE(instances.size(), 5U);
  EXPECT_EQ(instances.size(), world.nodes_with_mesh_count());
  // Each model where the world asset (or the fixture) placed it: x, y and the
  // distance from z = 0 (the asset conversion may mirror z).
  const std::array<std::array<float, 3>, 4> placed{{{0, 0, 0}, {-3, 1, 0}, {3, 0.8f, 0}, {0, 0, 3}}};
  for (const auto& at : placed) {
    EXPECT_TRUE(std::ranges::any_of(instances,
                                    [&](const WorldMeshInstance& instance) {
                                      const auto& m = instance.world_from_local;
                                      return std::abs(m[12] - at[0]) < 1e-4f && std::abs(m[13] - at[1]) < 1e-4f &&
                                             std::abs(std::abs(m[14]) - at[2]) < 1e-4f;
                                    }))
        << "no mesh placed at " << at[0] << ", " << at[1] << ", +-" << at[2];
  }
  GatheredGeometry gathered = gather_world_geometry(device, instances);
  EXPECT_TRUE(gathered.refused.empty()) << gathered.refused.front();
  // The world's bounds grow by each attached mesh's box placed by its node.
  std::array<float, 6> bounds{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
  for (const auto& p : gathered.mesh.positions) {
    for (int a = 0; a < 3; ++a) {
      bounds[a] = std::min(bounds[a], p[a]);
      bounds[a + 3] = std::max(bounds[a + 3], p[a]);
    }
  }
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(bounds[i], world.scene_bounds()[i], 1e-3f) << "bound " << i;
  return std::move(gathered.mesh);
}

// A camera of the engine's kind (looking along +z in view space, reversed
// infinite depth) above the content, looking at its middle.
tavik_camera::Camera camera_over_the_content() {
  tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  const glm::vec3 eye(1.0f, 2.5f, 9.0f);
  const glm::mat4 world_to_view = glm::lookAtLH(eye, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
  const glm::mat4 world_to_clip =
      tavik_camera::reversed_infinite_projection(50.0f, float(kWidth) / float(kHeight), 0.1f) * world_to_view;
  camera.current.world_to_clip = world_to_clip;
  camera.current.clip_to_world = glm::inverse(world_to_clip);
  camera.current.position = glm::vec4(eye, 0.0f);
  return camera;
}

std::size_t background_texels(const std::vector<Rgba>& texels) {
  const std::vector<Rgba> empty =
      tavik_reference_frame::reference_image(tavik_reference_frame::Mesh{}, kWidth, kHeight);
  std::size_t count = 0;
  for (std::size_t i = 0; i < texels.size(); ++i) count += texels[i] == empty[i] ? 1 : 0;
  return count;
}

TEST_F(TestRendererGpuTest, DrawsTheStreamedContentThroughTheFramesCamera) {
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  TestSceneRenderer renderer;
  const tavik_camera::Camera camera = camera_over_the_content();

  // Before anything has streamed in the frame is the background alone.
  {
    frame();
    rg::RenderGraph graph = new_graph();
    auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
    ASSERT_TRUE(bindings.has_value());
    if (world_mesh_instances(content_->world()).empty()) {
      const orsane_app::SceneRenderContext context{
          device(), shaders(), *bindings, content_->world(), camera, kWidth, kHeight, 0, 7, true};
      const rg::RenderGraphTexture lit = renderer.render(graph, context).color;
      EXPECT_EQ(renderer.scene(), nullptr);
      EXPECT_FALSE(renderer.last_mask().has_value());
      const std::uint64_t readback = graph.enqueue_readback({}, std::span(&lit, 1));
      auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
      ASSERT_TRUE(contents.has_value());
      EXPECT_EQ(background_texels(read_texels(*contents)), std::size_t{kWidth} * kHeight);
    }
  }

  const tavik_reference_frame::Mesh world_mesh = wait_for_default_content(device(), *content_, [this] { frame(); });
  ASSERT_GT(world_mesh.triangle_count(), 0U);
  const auto camera_record_of_frame = camera_record(camera);
  const auto want_mask = tavik_reference_frame::reference_hit_mask(world_mesh, camera_record_of_frame, kWidth, kHeight);
  const auto want_image = tavik_reference_frame::reference_image(world_mesh, camera_record_of_frame, kWidth, kHeight);
  // The content is in view and does not fill it: both values occur.
  ASSERT_GT(std::ranges::count(want_mask, 1U), 0);
  ASSERT_GT(std::ranges::count(want_mask, 0U), 0);

  for (std::uint32_t i = 0; i < 2; ++i) {
    rg::RenderGraph graph = new_graph();
    auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
    ASSERT_TRUE(bindings.has_value());
    const orsane_app::SceneRenderContext context{
        device(), shaders(), *bindings, content_->world(), camera, kWidth, kHeight, i, 7, i == 0};
    const rg::RenderGraphTexture lit = renderer.render(graph, context).color;
    ASSERT_NE(renderer.scene(), nullptr);
    EXPECT_EQ(renderer.scene()->mesh().positions, world_mesh.positions);
    EXPECT_EQ(renderer.scene()->mesh().indices, world_mesh.indices);
    ASSERT_TRUE(renderer.last_mask().has_value());
    const std::uint64_t readback = graph.enqueue_readback(std::span(&*renderer.last_mask(), 1), std::span(&lit, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    ASSERT_TRUE(contents.has_value());
    ASSERT_EQ(contents->buffers.size(), 1U);
    ASSERT_EQ(contents->textures.size(), 1U);

    const auto bytes = contents->buffers[0]->mapped_contents();
    ASSERT_GE(bytes.size(), want_mask.size() * 4);
    std::vector<std::uint32_t> got_mask(want_mask.size());
    std::memcpy(got_mask.data(), bytes.data(), got_mask.size() * 4);
    // A ray through a shared edge may fall to either side on the GPU and the CPU.
    std::size_t mask_differences = 0;
    for (std::size_t p = 0; p < want_mask.size(); ++p) mask_differences += got_mask[p] != want_mask[p] ? 1 : 0;
    EXPECT_LE(mask_differences, want_mask.size() / 200) << "frame " << i;

    const auto texels = read_texels(*contents);
    EXPECT_LE(mismatches(texels, want_image), want_image.size() / 100) << "frame " << i;
    EXPECT_LT(background_texels(texels), texels.size() - texels.size() / 10) << "frame " << i;
  }
}

// The composed frame's world update builds the top level: one instance per node that shows a mesh.
TEST_F(TestRendererGpuTest, TheStreamedContentHasOneTopLevelInstancePerNodeWithAMesh) {
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  (void)wait_for_default_content(device(), *content_, [this] { frame(); });
  frame();
  const auto* traced = dynamic_cast<const tavik_scene_runtime::world::ComposedRayTracedWorld*>(
      content_->world().neighbours().ray_traced_world.get());
  ASSERT_NE(traced, nullptr) << "the program's world traces its meshes";
  const auto instances = world_mesh_instances(content_->world());
  ASSERT_FALSE(instances.empty());
  EXPECT_EQ(traced->world().instances().size(), instances.size());
  EXPECT_NE(content_->world().tlas({}), nullptr);
}

// The default world's terrain component gives the program's world a terrain,
// whose material load holds the content's readiness until it is in.
TEST_F(TestRendererGpuTest, TheWorldsTerrainComponentGivesTheWorldATerrainWhoseMaterialLoads) {
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  const auto& terrain = content_->world().neighbours().terrain;
  ASSERT_NE(terrain, nullptr) << "set up from the world asset as the content was made";
  EXPECT_NE(terrain->tile_update(), nullptr) << "it draws the pages of the terrain's virtual textures";
  (void)wait_for_default_content(device(), *content_, [this] { frame(); });
  EXPECT_FALSE(terrain->is_loading());
}

TEST_F(TestRendererGpuTest, RegisteredForKindZeroItDrawsTheRunningBenchmarksFrame) {
  register_test_renderer(composer_->renderers());
  EXPECT_TRUE(orsane_benchmark_run::RendererRegistry::instance().provides(
      orsane_benchmark_run::BenchmarkKind::RayTracingInline));
  // Outside a run it draws the free scene too.
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  const tavik_reference_frame::Mesh world_mesh = wait_for_default_content(device(), *content_, [this] { frame(); });
  const auto output_texels = [this] {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture imported = graph.import_texture(output_);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    EXPECT_TRUE(contents.has_value());
    return contents ? read_texels(*contents) : std::vector<Rgba>{};
  };
  expect_the_mesh_lit_before_the_sky(output_texels(), world_mesh, camera_record(composer_->camera()),
                                     composer_->exposure().exposure);

  KindZero hooks;
  composer_->set_hooks(&hooks);
  for (int i = 0; i < 2; ++i) frame();
  const auto texels = output_texels();
  // The last frame's camera, jitter included, is the one the renderer was given.
  expect_the_mesh_lit_before_the_sky(texels, world_mesh, camera_record(composer_->camera()),
                                     composer_->exposure().exposure);
  // Not the background alone.
  const auto background =
      through_post(tavik_reference_frame::reference_image(tavik_reference_frame::Mesh{}, kWidth, kHeight),
                   composer_->exposure().exposure);
  EXPECT_GT(mismatches(texels, background, 2), 0U);
}

// Notes whether each frame's graph renders the sky's cubemap, then draws as
// the test build does (reading the sky where no mesh covers a texel).
class CubemapRenders final : public orsane_app::SceneRenderer {
 public:
  orsane_app::SceneRenderOutput render(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context) override {
    renders.push_back(std::ranges::any_of(
        graph.passes(), [](const rg::PassRecord& pass) { return pass.name.view() == "Render Sky Cubemap"; }));
    return drawing.render(graph, context);
  }
  TestSceneRenderer drawing;
  std::vector<bool> renders;
};

// The sky steps on every frame, also behind a screen: its image streams in
// there, so the first frame that shows the scene renders the cubemap from it,
// once, and the frames after it keep it (a run started from a screen times
// that render in its first frame).
TEST_F(TestRendererGpuTest, TheSkysImageStreamsBehindAScreenAndTheFirstShownFrameRendersItsCubemapOnce) {
  auto renderer = std::make_shared<CubemapRenders>();
  composer_->renderers().set(std::nullopt, renderer);
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline) frame();
  ASSERT_TRUE(content_->ready(true));
  const auto image_arrived = [this] {
    const tavik_sky::Sky* sky = composer_->sky();
    if (sky == nullptr || !sky->hdri_request()) return false;
    auto& images =
        tavik_asset_streamer::TypedAssetStore<tavik_hdri_streamer::Hdri>::get(*content_->streaming().asset_database());
    const auto loaded = images.try_get(sky->hdri_request()->key());
    return loaded && (*loaded)->texture != nullptr;
  };
  for (int i = 0; i < 50 && !image_arrived(); ++i) frame();
  ASSERT_TRUE(image_arrived()) << "the sky's image did not stream in while the screen hid the scene";
  EXPECT_TRUE(renderer->renders.empty());
  EXPECT_FALSE(composer_->sky()->displayed_hdri().has_value()) << "nothing was rendered behind the screen";

  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(renderer->renders, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(composer_->sky()->displayed_hdri(), composer_->sky()->hdri_request()->key().cid);
  EXPECT_FALSE(composer_->sky()->hdri_dirty());
}

TEST(WorldGeometry, KeepsEachGatheredArrayWithinTheBudget) {
  tavik_reference_frame::Mesh gathered;
  gathered.positions.resize(10);
  gathered.normals.resize(10);
  gathered.indices.resize(30);
  const auto node = [](std::size_t vertices, std::size_t indices) {
    tavik_reference_frame::Mesh mesh;
    mesh.positions.resize(vertices);
    mesh.normals.resize(vertices);
    mesh.indices.resize(indices);
    return mesh;
  };
  struct Case {
    const char* what;
    tavik_reference_frame::Mesh node;
    std::uint64_t budget;
    bool fits;
  };
  // 12 bytes a vertex (positions, normals), 4 an index.
  const Case cases[] = {
      {"vertices up to the budget", node(10, 0), 240, true},
      {"one vertex past it", node(11, 0), 240, false},
      {"indices up to the budget", node(0, 30), 240, true},
      {"one index past it", node(0, 31), 240, false},
      {"the small scene under the device's range", node(100'000, 300'000), kGatherBudgetBytes, true},
      {"eleven million vertices past the device's range", node(11'200'000, 0), kGatherBudgetBytes, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fits_budget(gathered, c.node, c.budget), c.fits) << c.what;
}

TEST(WorldGeometry, PlacesAPartInTheWorldAndRefusesOneThatReachesPastItsArrays) {
  using tavik_model_streamer::mesh::LoddedMeshPart;
  const std::vector<std::uint32_t> indices{9, 9, 0, 1, 2, 2, 1, 0};
  const std::vector<tavik_model_streamer::Vec3> positions{{5, 5, 5}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // +z packed as snorm10 (511 in the third field), and -x (-511 in the first).
  const std::uint32_t plus_z = 511U << 20;
  const std::uint32_t minus_x = static_cast<std::uint32_t>(-511) & 0x3FFU;
  const std::vector<std::uint32_t> normals{0, plus_z, plus_z, minus_x};
  const MeshArrays arrays{indices, positions, normals};
  // Scaled by 2 in x, mirrored in z, moved by (10, 0, 0): column-major.
  const tavik_scene_runtime::hierarchy::Mat4 transform{2, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 10, 0, 0, 1};

  struct Case {
    const char* what;
    LoddedMeshPart part;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"the part", {.first_vertex = 1, .index_byte_offset = 8, .triangle_count = 2, .vertex_count = 3}, nullptr},
      {"indices past the end",
       {.first_vertex = 1, .index_byte_offset = 12, .triangle_count = 2, .vertex_count = 3},
       "reach past the 8 indices"},
      {"first index past the end",
       {.first_vertex = 1, .index_byte_offset = 400, .triangle_count = 0, .vertex_count = 3},
       "reach past the 8 indices"},
      {"vertices past the end",
       {.first_vertex = 2, .index_byte_offset = 8, .triangle_count = 2, .vertex_count = 3},
       "reach past the 4 positions"},
      {"an index outside the part",
       {.first_vertex = 1, .index_byte_offset = 0, .triangle_count = 1, .vertex_count = 3},
       "index 9 names no vertex"},
  };
  for (const Case& c : cases) {
    tavik_reference_frame::Mesh out;
    out.positions = {{7, 7, 7}};
    out.normals = {{0, 1, 0}};
    const auto appended = append_mesh_part(out, arrays, c.part, transform);
    if (c.error != nullptr) {
      ASSERT_FALSE(appended.has_value()) << c.what;
      EXPECT_NE(appended.error().find(c.error), std::string::npos) << c.what << ": " << appended.error();
      EXPECT_EQ(out.positions.size(), 1U) << c.what;
      EXPECT_TRUE(out.indices.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(appended.has_value()) << c.what << ": " << appended.error();
    // Indices count from the part's first vertex and land after what was there.
    EXPECT_EQ(out.indices, (std::vector<std::uint32_t>{1, 2, 3, 3, 2, 1}));
    const std::vector<tavik_reference_frame::Vec3> want_positions{{7, 7, 7}, {10, 0, 0}, {12, 0, 0}, {10, 1, 0}};
    EXPECT_EQ(out.positions, want_positions);
    // Normals by the inverse transpose: +z mirrored to -z, -x stays -x after the scale.
    const std::vector<tavik_reference_frame::Vec3> want_normals{{0, 1, 0}, {0, 0, -1}, {0, 0, -1}, {-1, 0, 0}};
    ASSERT_EQ(out.normals.size(), want_normals.size());
    for (std::size_t v = 0; v < want_normals.size(); ++v) {
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(out.normals[v][a], want_normals[v][a], 1e-6f) << "vertex " << v;
    }
  }
}

}  // namespace
}  // namespace orsane_program::testing
