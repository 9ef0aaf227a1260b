// The scene group's sections on a headless ImGui screen, over a world on
// lavapipe (validation and synchronization checks on): "Material Editor",
// "World Info" and "World Editor", each opened by a click on its header; with
// a world the first draws the materials editor's frame, the second the
// world's mesh statistics and the third opens the world editor windows,
// without one every body stays empty.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <memory>

#include "orsane_app/scene_group.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace orsane_app {
namespace {

namespace world = tavik_scene_runtime::world;
namespace hierarchy = tavik_scene_runtime::hierarchy;
namespace scene_system = tavik_scene_runtime::scene_system;

constexpr const char* kGroupWindow = "Developer";

class SceneGroupGpuTest : public world::testing::WorldGpuTest {
 public:
  static void SetUpTestSuite() {
    ::setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    WorldGpuTest::SetUpTestSuite();
  }

 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    world_ = world::World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                                  world::testing::recording_neighbours(log_, shared_device()));
    // As the frame's world update does before the interface is drawn.
    world_->hierarchy().update();
    streaming_ = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{store_.path()}, false});
    streaming_context_.emplace(streaming_->request(shared_device()));
    scene_ = std::make_unique<scene_system::SceneSystem>(streaming_);
    refs_.emplace(
        SceneGroupWorld{*world_, *scene_, *streaming_context_, selection_, visualization_, forced_lod_, stats_});
    refs_->material_editor = [this] { ++material_editor_frames_; };

    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1200.0F, 900.0F);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0F / 60.0F;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    refs_.reset();
    scene_.reset();
    streaming_context_.reset();
    world_.reset();
    WorldGpuTest::TearDown();
  }

  void frame(const SceneGroup& group) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImVec2(400.0F, 900.0F));
    ImGui::Begin(kGroupWindow, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    group.ui_executed_render_graph();
    ImGui::End();
    ImGui::EndFrame();
  }
  // Presses and releases the left button on the header of row `row` while both headers are closed.
  void click_header(const SceneGroup& group, int row) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame_height = ImGui::GetFontSize() + style.FramePadding.y * 2.0F;
    // Below the title bar, which is as high as a header.
    const float y = frame_height + style.WindowPadding.y + frame_height * 0.5F +
                    (frame_height + style.ItemSpacing.y) * static_cast<float>(row);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100.0F, y);
    io.MouseDown[0] = true;
    frame(group);
    io.MouseDown[0] = false;
    frame(group);
  }
  bool header_open(const char* title) {
    ImGuiWindow* window = ImGui::FindWindowByName(kGroupWindow);
    return window != nullptr && window->StateStorage.GetInt(window->GetID(title), 0) != 0;
  }
  bool window_shown(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window != nullptr && window->Active;
  }

  tavik_foundation::testing::TempDir store_{"orsane-scene-group"};
  world::testing::CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<world::World> world_;
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  std::optional<tavik_asset_streamer::StreamingContext> streaming_context_;
  std::unique_ptr<scene_system::SceneSystem> scene_;
  tavik_scene_runtime::hierarchy_visualizer::NodeSelection selection_;
  tavik_scene_runtime::hierarchy_visualizer::NodeVisualizationSettings visualization_;
  std::optional<tavik_scene_runtime::world_editor::ForcedLod> forced_lod_;
  world::MeshInstanceStatsView stats_{store_.path() / "mesh_instance_stats.csv"};
  std::optional<SceneGroupWorld> refs_;
  int material_editor_frames_ = 0;
  ImGuiContext* context_ = nullptr;
};

TEST_F(SceneGroupGpuTest, SectionsOpenTheWorldsEditorsOnlyWhileAWorldIsLoaded) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "world loaded" : "no world");
    const SceneGroup group(loaded ? &*refs_ : nullptr);
    const std::uint64_t computed = stats_.computations();
    frame(group);
    ASSERT_FALSE(header_open("World Info"));
    ASSERT_FALSE(header_open("World Editor"));

    // The third header is "World Editor".
    click_header(group, 2);
    EXPECT_TRUE(header_open("World Editor"));
    EXPECT_FALSE(header_open("World Info"));
    EXPECT_EQ(window_shown("World Editor"), loaded);
    // The world editor's windows now cover the third header: it is closed through the group's state.
    ImGuiWindow* group_window = ImGui::FindWindowByName(kGroupWindow);
    ASSERT_NE(group_window, nullptr);
    group_window->StateStorage.SetInt(group_window->GetID("World Editor"), 0);
    EXPECT_FALSE(header_open("World Editor"));
    frame(group);
    EXPECT_FALSE(window_shown("World Editor"));

    // The second is "World Info".
    EXPECT_EQ(stats_.computations(), computed);
    click_header(group, 1);
    EXPECT_TRUE(header_open("World Info"));
    EXPECT_EQ(stats_.computations(), computed + (loaded ? 1 : 0));
    click_header(group, 1);
    EXPECT_FALSE(header_open("World Info"));

    // The first is "Material Editor": its body runs each frame while it is open.
    material_editor_frames_ = 0;
    click_header(group, 0);
    EXPECT_TRUE(header_open("Material Editor"));
    const int before = material_editor_frames_;
    frame(group);
    EXPECT_EQ(material_editor_frames_, before + (loaded ? 1 : 0));
    click_header(group, 0);
    EXPECT_FALSE(header_open("Material Editor"));
    const int shown = material_editor_frames_;
    frame(group);
    EXPECT_EQ(material_editor_frames_, shown) << "a closed section draws no editor";
  }
}

}  // namespace
}  // namespace orsane_app
