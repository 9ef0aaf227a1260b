// The test build's kind-0 renderer on lavapipe (validation and synchronization
// checks on) over the default scene cooked into a store of the test's own:
// drawn alone, its lit image and the mask of its traced pass match the CPU
// references of the engine frame; registered in the frame composer for a
// running benchmark of kind 0, its image is what the frame displays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_benchmark_run/kinds.hpp"
#include "orsane_program/testing/test_renderer.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_reference_frame/reference_frame.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace orsane_program::testing {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Rgba = std::array<std::uint8_t, 4>;

constexpr std::uint32_t kWidth = orsane_app::testing::ComposerGpuTest::kWidth;
constexpr std::uint32_t kHeight = orsane_app::testing::ComposerGpuTest::kHeight;
constexpr std::uint8_t kKind = 0;

// Texels within one step per channel: the GPU's rasterization and the CPU's
// ray march may round an edge differently, so a few edge texels may differ.
std::size_t mismatches(const std::vector<Rgba>& got, const std::vector<Rgba>& want) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      if (std::abs(int(got[i][c]) - int(want[i][c])) > 1) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The synchronization checker of the distribution's validation layer takes
// every entry of a bindless array that a pipeline uses as accessed by each
// draw, so it sees the G-buffer pass "read" its own colour targets through the
// engine's global arrays. Those reports name the descriptor type and array
// index of the access (each followed by the objects it lists); they are left
// out, and what the passes really read and write is checked against the CPU
// references. Every other validation error fails the test.
void expect_no_validation_errors_but_bindless_entries() {
  bool skipping = false;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target != tavik_render_backend_vulkan::kValidationLogTarget ||
        record.level != tavik_foundation::log::Level::Error) {
      continue;
    }
    const std::string& line = record.message;
    const bool bindless_entry = line.find("SYNC-HAZARD") != std::string::npos &&
                                line.find("type: VK_DESCRIPTOR_TYPE_") != std::string::npos &&
                                line.find("binding #") != std::string::npos;
    if (bindless_entry || (skipping && line.starts_with("- "))) {
      skipping = true;
      continue;
    }
    skipping = false;
    ADD_FAILURE() << tavik_foundation::testing::record_line(record);
  }
  tavik_foundation::testing::capture_logs().clear();
}

class KindZero final : public orsane_app::RunFrameHooks {
 public:
  std::optional<std::uint8_t> benchmark_kind() const override { return kKind; }
};

class TestRendererGpuTest : public orsane_app::testing::ComposerGpuTest {
 protected:
  void TearDown() override {
    tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    expect_no_validation_errors_but_bindless_entries();
    orsane_benchmark_run::RendererRegistry::instance().withdraw(orsane_benchmark_run::BenchmarkKind::RayTracingInline);
    ComposerGpuTest::TearDown();
  }
};

TEST_F(TestRendererGpuTest, DrawnAloneItsImageAndTracedMaskMatchTheReferences) {
  // One free-scene frame updates the world, so its mesh bindings exist.
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  frame();

  TestSceneRenderer renderer;
  const tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
  for (int i = 0; i < 3; ++i) {
    rg::RenderGraph graph = new_graph();
    auto bindings = content_->world().render_graph_mesh_bindings(graph, false);
    ASSERT_TRUE(bindings.has_value());
    const orsane_app::SceneRenderContext context{
        device(), shaders(), *bindings, camera, kWidth, kHeight, static_cast<std::uint32_t>(i), 7, i == 0};
    const rg::RenderGraphTexture lit = renderer.render(graph, context);
    const rg::RenderGraphBuffer& mask = renderer.last_mask();
    const std::uint64_t readback = graph.enqueue_readback(std::span(&mask, 1), std::span(&lit, 1));
    auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    ASSERT_TRUE(contents.has_value());
    ASSERT_EQ(contents->buffers.size(), 1U);
    ASSERT_EQ(contents->textures.size(), 1U);

    const auto mesh = tavik_reference_frame::Mesh::octahedron();
    const auto want_mask = tavik_reference_frame::reference_hit_mask(mesh, kWidth, kHeight);
    const auto bytes = contents->buffers[0]->mapped_contents();
    ASSERT_GE(bytes.size(), want_mask.size() * 4);
    std::vector<std::uint32_t> got_mask(want_mask.size());
    std::memcpy(got_mask.data(), bytes.data(), got_mask.size() * 4);
    // The mesh is in view and does not fill it: both values occur.
    ASSERT_GT(std::ranges::count(want_mask, 1U), 0);
    ASSERT_GT(std::ranges::count(want_mask, 0U), 0);
    EXPECT_EQ(got_mask, want_mask) << "frame " << i;

    const auto texels =
        rgba8_texels(contents->textures[0]->mapped_contents(), kWidth, kHeight, ((kWidth * 4 + 255) / 256) * 256);
    const auto want = tavik_reference_frame::reference_image(mesh, kWidth, kHeight);
    EXPECT_LE(mismatches(texels, want), want.size() / 100) << "frame " << i;
  }
}

TEST_F(TestRendererGpuTest, RegisteredForKindZeroItDrawsTheRunningBenchmarksFrame) {
  register_test_renderer(composer_->renderers());
  EXPECT_TRUE(orsane_benchmark_run::RendererRegistry::instance().provides(
      orsane_benchmark_run::BenchmarkKind::RayTracingInline));
  // Outside a run nothing is registered: the frame stays cleared.
  flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Free));
  frame();
  KindZero hooks;
  composer_->set_hooks(&hooks);
  for (int i = 0; i < 2; ++i) frame();

  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture imported = graph.import_texture(output_);
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
  auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents.has_value());
  const auto texels =
      rgba8_texels(contents->textures[0]->mapped_contents(), kWidth, kHeight, ((kWidth * 4 + 255) / 256) * 256);
  const auto want = tavik_reference_frame::reference_image(tavik_reference_frame::Mesh::octahedron(), kWidth, kHeight);
  EXPECT_LE(mismatches(texels, want), want.size() / 100);
}

}  // namespace
}  // namespace orsane_program::testing
