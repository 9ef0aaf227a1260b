// The frame's light sampling over the default scene, composed for real on
// lavapipe: with the glowing egg placed, the frame gathers the emissive
// triangles and builds the CDF hierarchy before the scene renderer runs and
// hands it to it; the "Mesh light CDF info" window's "Dump to file" writes the
// hierarchy's dump into the logs folder of the per-user data, listing the
// egg's mesh part among the mesh lights.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_app/testing/composer_gpu_test.hpp"
#include "orsane_developer_windows/developer_windows.hpp"
#include "scene_materials.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_light_sampling/cdf_hierarchy.hpp"
#include "tavik_material_system/material_database.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace orsane_app {
namespace {

namespace rg = tavik_render_graph;
namespace world = tavik_scene_runtime::world;

// Notes the passes recorded before it and whether the frame handed it a hierarchy.
class RecordingRenderer final : public SceneRenderer {
 public:
  // Runs while the frame's graph is still being recorded, so the passes found are those placed
  // ahead of the scene. Clearing first keeps the set to the latest frame, and the names are copied
  // because the graph does not outlive it.
  SceneRenderOutput render(rg::RenderGraph& graph, const SceneRenderContext& context) override {
    passes.clear();
    for (const rg::PassRecord& pass : graph.passes()) passes.insert(std::string(pass.name.view()));
    hierarchy_given = context.light_sampling != nullptr;
    rg::RenderGraphTexture lit = graph.create_render_target(
        "Recorded scene", context.render_width, context.render_height,
        tavik_render_backend_api::TextureFormat::R8g8b8a8Unorm, tavik_render_backend_api::Msaa::None,
        tavik_render_backend_api::ColorClearValue{{0, 0, 0, 1}});
    // The clear gives the returned target defined contents. It is recorded after the names were
    // collected, so it does not appear in `passes`.
    rg::PassBuilder(graph, "Recorded scene clear").clear_texture(lit);
    return lit;
  }
  std::set<std::string> passes;
  bool hierarchy_given = false;
};

// Loads the default world with the egg placed and draws frames through a composer whose scene
// renderer is the recording one. The per-user data folder points into a temporary directory for
// the length of a test.
class LightSamplingGpuTest : public testing::ComposerGpuTest {
 protected:
  SceneContentDesc content_desc() const override { return {std::string(tavik_scene_cook::kWorldName), {"egg"}}; }

  void SetUp() override {
    // The old value is saved before it is overwritten, and the variable is set before the base
    // SetUp() so that code run there already sees the temporary folder.
    if (const char* value = std::getenv("XDG_DATA_HOME")) previous_home_ = value;
    ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    ComposerGpuTest::SetUp();
  }
  void TearDown() override {
    ComposerGpuTest::TearDown();
    // The optional keeps "unset" apart from "set but empty", so the environment returns to exactly
    // what it was.
    if (previous_home_) {
      ::setenv("XDG_DATA_HOME", previous_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // The composer receives the interface by pointer, so the caller's object must live as long as
  // frames are drawn.
  void start(FrameInterface& frame_interface) {
    composer_.emplace(FrameComposerDesc{devices_->at(0), &shaders(), content_.get(), std::nullopt, std::nullopt, false,
                                        &frame_interface});
    output_ = FrameComposer::create_output(device(), kWidth, kHeight, false);
    composer_->renderers().set(std::nullopt, renderer_);
    flow_.app_state.set(UiScreen::of(ScreenKind::Free));
    // Frames are drawn while the content loads, for a minute at most; the steady clock keeps that
    // limit independent of changes to the system time. Running out of time shows up in the ASSERT
    // after the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!content_->ready(true) && std::chrono::steady_clock::now() < deadline) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(content_->ready(true));
    for (int i = 0; i < 3; ++i) frame();
  }

  // The global mesh parts whose material is the egg's glow.
  std::set<std::uint32_t> egg_parts() const {
    std::set<std::uint32_t> parts;
    for (const auto& batch : content_->materials().database().batches()) {
      for (std::uint32_t k = 0; k < batch.material_count; ++k) {
        // A material's global index is its batch's offset plus its place in the batch: the third
        // one (k = 2) of a batch at offset 10 is mesh part 12.
        if (batch.runtime_materials[k]->name() == "egg-glow") parts.insert(batch.offset + k);
      }
    }
    return parts;
  }

  std::filesystem::path dump_path() const {
    return home_.path() / "Vandrel" / "Tavik" / ".logs" / "cdf_debug_info.log";
  }

  // A new folder for each test means no earlier dump can be there, which the check before the
  // click relies on.
  tavik_foundation::testing::TempDir home_{"orsane-light-sampling"};
  std::optional<std::string> previous_home_;
  // Shared, since the composer's renderer set holds it while the test reads what it recorded.
  std::shared_ptr<RecordingRenderer> renderer_ = std::make_shared<RecordingRenderer>();
};

TEST_F(LightSamplingGpuTest, TheFrameBuildsTheHierarchyOverTheEggAndDumpsItOnRequest) {
  FrameInterface frame_interface(device(), shaders());
  start(frame_interface);
  const world::GeometryInstanceFlags emissive{world::GeometryInstanceFlags::EMISSIVE};
  // With no emissive geometry the later loop over the records would check nothing.
  ASSERT_GT(content_->world().world_geometry_instance_indices().geometry_count(emissive), 0u);

  // These are looked up in a set, so the test shows that each ran ahead of the scene renderer, not
  // their order among themselves.
  for (const char* pass : {"Mesh Light Tree Generation", "Mesh Light CDF Generation", "Gather Emissive Triangle Lights",
                           "CDF Write Indirect Args", "CDF Tree Generation", "CDF Generation"}) {
    EXPECT_TRUE(renderer_->passes.contains(pass)) << pass;
  }
  EXPECT_TRUE(renderer_->hierarchy_given);

  // A reference to the editor's own flag: setting it shows the window from the next frame on.
  bool& open = frame_interface.editor().flag(orsane_developer_windows::kCategory, "Mesh light CDF info");
  open = true;
  frame();
  const ImGuiWindow* window = ImGui::FindWindowByName("Mesh light CDF info");
  // ImGui also finds windows that are no longer submitted; Active tells that this one was drawn in
  // the latest frame.
  ASSERT_TRUE(window != nullptr && window->Active);
  // Opening the window must not write anything by itself.
  EXPECT_FALSE(std::filesystem::exists(dump_path()));
  tavik_interface::testing::HeadlessUi::activate(
      tavik_interface::testing::HeadlessUi::item_id("Mesh light CDF info", "Dump to file"));
  // The click, the hierarchy it asks for, then its read-back: a few frames, boundedly.
  for (int i = 0; i < 8 && !std::filesystem::exists(dump_path()); ++i) frame();
  ASSERT_TRUE(std::filesystem::exists(dump_path()));
  std::ifstream file(dump_path());
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

  const std::uint64_t lights = content_->world().world_geometry_instance_indices().geometry_count(emissive);
  // The count in the dump's first line has to agree with the world's own number of emissive
  // instances.
  EXPECT_TRUE(text.starts_with(fmt::format("Debug info for CDF with {} mesh lights and 32 wave size.", lights)))
      << text.substr(0, 200);
  const std::set<std::uint32_t> egg = egg_parts();
  ASSERT_FALSE(egg.empty());
  bool egg_listed = false;
  for (const world::GeometryRecord& record :
       content_->world().world_geometry_instance_indices().geometry_records_with_flags(emissive)) {
    // Doubled braces print as single ones, so part 7 on node 3 is searched as
    // "GeometryInstanceIndices { mesh_part_index: 7, node_index: 3 }".
    const std::string listed = fmt::format("GeometryInstanceIndices {{ mesh_part_index: {}, node_index: {} }}",
                                           record.mesh_part_index, record.node_index);
    EXPECT_NE(text.find(listed), std::string::npos) << listed;
    // Every record must be listed, but one belonging to the egg is enough here.
    egg_listed = egg_listed || egg.contains(record.mesh_part_index);
  }
  EXPECT_TRUE(egg_listed) << "the egg's glowing part is a mesh light";
  EXPECT_NE(text.find("\nTriangle Light CDF:\n["), std::string::npos);

  // One dump per click.
  std::filesystem::remove(dump_path());
  // The window is still open during these frames, so a new file would mean that the request had
  // outlived its click.
  for (int i = 0; i < 4; ++i) frame();
  EXPECT_FALSE(std::filesystem::exists(dump_path()));
}

}  // namespace
}  // namespace orsane_app
