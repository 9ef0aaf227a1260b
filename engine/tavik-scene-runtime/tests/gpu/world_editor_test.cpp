// The world's editor windows on a headless ImGui screen, over the cooked
// default scene streamed onto lavapipe (validation on): the model loader's
// lists record stream-in, instantiate, unload and delete, the recorded actions
// run in that order, and the node inspector edits the selected node's
// transform (a scale dragged to 0 is stored as 1e-10) and removes subtrees.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/testing/recording_scene_services.hpp"
#include "tavik_scene_runtime/world_editor.hpp"
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"
#include "tavik_source_root.hpp"

namespace tavik_scene_runtime::world_editor {
namespace {

using hierarchy::Mat4;
using tavik_foundation::testing::TempDir;
namespace selection_kind = hierarchy_visualizer::node_selection;

// Fixture for the editor tests. The devices and the cooked scene directory are made once for the
// suite; the ImGui context, streaming system, scene and hierarchy are new for each test. settle()
// advances the scene, while frame() and the helpers built on it advance the UI, and neither drives
// the other. A test therefore clicks, runs the recorded actions, then settles before it reads
// results that depend on loading.
class WorldEditorTest : public ::testing::Test {
 public:
  // Cooking happens once because the tests just read the result. The local store is destroyed on
  // return, before a test's SetUp opens the same directory through its own StreamingSystem.
  static void SetUpTestSuite() {
    devices_ = tavik_render_backend_vulkan::test_support::create_test_devices("tavik-scene-runtime-editor-tests");
    root_ = new TempDir("tavik-world-editor");
    auto store = tavik_cook::CookedStore::open(root_->path(), tavik_cook::CookedStore::Mode::OpenOrCreate);
    ASSERT_TRUE(store.has_value());
    auto scene = tavik_scene_cook::cook_default_scene(*store);
    ASSERT_TRUE(scene.has_value()) << scene.error().message;
  }
  // The statics are raw pointers released here, so the devices and the directory go at the end of
  // the suite rather than during static destruction.
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  const ImVec2 kDisplay{900.0F, 700.0F};

  void SetUp() override {
    // SetUp and the tests use devices_->at(0), so at least one device is a precondition.
    ASSERT_FALSE(devices_->empty());
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = kDisplay;
    // Without an ini file ImGui neither loads nor saves window layout, so one run cannot change
    // the positions that the next run scans.
    io.IniFilename = nullptr;
    // ImGui time advances by this fixed step per frame, whatever the real frame takes.
    io.DeltaTime = 1.0F / 60.0F;
    // With a zero window, two clicks at one spot in nearby frames stay two single clicks and are
    // never merged into a double click.
    io.MouseDoubleClickTime = 0.0F;
    io.MouseDragThreshold = 0.0F;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // No renderer backend exists to build the font atlas, and NewFrame needs a built one. Asking
    // for the pixels builds it; the pixels themselves are not used.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);

    streaming_ = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{root_->path()}, false});
    tavik_streaming_system::BuildRecipe recipe;
    recipe.shader_targets = {tavik_workspace_recipe::ShaderTarget::SpirV};
    ASSERT_TRUE(streaming_->set_build_recipe(recipe).has_value());
    context_base_.emplace(streaming_->request(devices_->at(0)));
    scene_ = std::make_unique<scene_system::SceneSystem>(streaming_);
    register_scene_runtime_components(components_);
  }
  // Waits for each load group handed out so far, including the one settle() creates in the same
  // pass, so that no load is still running when the scene is destroyed. The scene goes before the
  // ImGui context.
  void TearDown() override {
    EXPECT_TRUE(settle([&] { return std::ranges::all_of(groups_, [](const auto& g) { return g->is_complete(); }); }));
    scene_.reset();
    ImGui::DestroyContext(context_);
    tavik_render_backend_vulkan::test_support::expect_no_validation_errors();
  }

  // Gives one operation its own load group and records that group for TearDown. The reference
  // points into current_, which the next call replaces, so it must not be kept across calls, nor
  // across settle(), which calls this on each pass.
  tavik_asset_streamer::StreamingContext& next() {
    current_.emplace(context_base_->with_new_group());
    groups_.push_back(current_->group());
    return *current_;
  }
  scene_system::SceneWorld world() { return {components_, hierarchy_, services_}; }

  // Frames of the scene system until `done`, for at most a minute.
  template <class Done>
  bool settle(Done&& done) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      // The order matters: streaming moves loads forward, the scene then completes instances whose
      // models have arrived, and the hierarchy update takes in the nodes this added. `done` thus
      // sees the result of all three steps in the same pass.
      streaming_->update();
      scene_->complete_model_instances(next(), world());
      hierarchy_.update();
      // Tested after the work, so at least one pass runs even when the condition already holds.
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // One ImGui frame of `draw` in a full-screen window "Panel".
  void frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(kDisplay);
    // The window is pinned because the helpers return screen positions that later clicks reuse; a
    // press that dragged the window would make them stale.
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    draw();
    ImGui::End();
    // EndFrame without Render is enough, since the tests need item and input state and no draw
    // data.
    ImGui::EndFrame();
  }
  // Only stores the input; ImGui takes it up at the next NewFrame, so a call has no effect until
  // frame() follows.
  void mouse(ImVec2 at, int button, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[button] = down;
  }
  // Uses three frames: one to hover with the button up, one to press and one to release. ImGui
  // buttons fire on the release, so whatever `draw` records appears in the last frame. The button
  // is left up for the next helper.
  void click(ImVec2 at, const std::function<void()>& draw, int button = 0) {
    mouse(at, button, false);
    frame(draw);
    mouse(at, button, true);
    frame(draw);
    mouse(at, button, false);
    frame(draw);
  }
  // The first point, scanning the display, where `accept` holds for the hovered item.
  std::optional<ImVec2> find(const std::function<void()>& draw, const std::function<bool()>& accept) {
    // A full miss costs 233 rows (y = 2, 5, ... 698) times 45 columns (x = 6, 26, ... 886), or
    // 10485 frames. Items lower than 3 or narrower than 20 pixels can fall between the points.
    for (float y = 2.0F; y < kDisplay.y; y += 3.0F) {
      for (float x = 6.0F; x < kDisplay.x; x += 20.0F) {
        mouse(ImVec2(x, y), 0, false);
        frame(draw);
        // HoveredId still holds this frame's result here, as the next NewFrame is what resets it.
        if (GImGui->HoveredId != 0 && accept()) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // Where the widget labelled `label` (its last ID component) is hovered.
  std::optional<ImVec2> find_label(const std::function<void()>& draw, const char* label) {
    return find(draw, [&] {
      ImGuiWindow* window = GImGui->HoveredWindow;
      // GetID hashes the label with the top of the window's ID stack. After the frame that is the
      // window's own ID, so a widget drawn inside an additional PushID does not match.
      return window != nullptr && GImGui->HoveredId == window->GetID(label);
    });
  }
  // The first item of the model loader's column `column` (of three).
  std::optional<ImVec2> in_column(const std::function<void()>& draw, int column) {
    // The columns start at 0, 300 and 600 on the 900 pixel display, so the probe runs straight
    // down at x = 30, 330 or 630. An item that does not reach that x is not found.
    const float left = kDisplay.x * static_cast<float>(column) / 3.0F;
    for (float y = 2.0F; y < kDisplay.y; y += 3.0F) {
      const ImVec2 at(left + 30.0F, y);
      mouse(at, 0, false);
      frame(draw);
      if (GImGui->HoveredId != 0) return at;
    }
    return std::nullopt;
  }
  // Right-clicks the row at `row`, then clicks the popup's button number `index`.
  void choose_from_menu(ImVec2 row, int index, const std::function<void()>& draw) {
    click(row, draw, 1);
    // ImGui hides an auto-sized window in its first frame while it measures the content, so the
    // popup needs another frame before it can be hovered.
    frame(draw);
    std::vector<ImVec2> buttons;
    ImGuiID last = 0;
    // Collects at most two buttons, so `index` can be 0 or 1. The scan covers the full height
    // because ImGui may move a popup away from the mouse to fit the display; horizontally it
    // starts at the click.
    for (float y = 2.0F; y < kDisplay.y && buttons.size() < 2; y += 2.0F) {
      for (float x = row.x; x < row.x + 120.0F; x += 10.0F) {
        mouse(ImVec2(x, y), 0, false);
        frame(draw);
        ImGuiWindow* window = GImGui->HoveredWindow;
        // Skips the panel behind the popup and the gaps between the popup's buttons.
        if (window == nullptr || (window->Flags & ImGuiWindowFlags_Popup) == 0 || GImGui->HoveredId == 0) continue;
        // Neighbouring scan rows hit the same button several times; comparing with the last ID
        // records it once, at its topmost hit.
        if (GImGui->HoveredId != last) buttons.push_back(ImVec2(x, y));
        last = GImGui->HoveredId;
        // One hit per scan row is enough, so buttons placed side by side would count as the
        // leftmost one.
        break;
      }
    }
    ASSERT_GT(buttons.size(), static_cast<std::size_t>(index));
    click(buttons[static_cast<std::size_t>(index)], draw);
  }

  static inline TempDir* root_ = nullptr;
  ImGuiContext* context_ = nullptr;
  static inline std::vector<std::shared_ptr<tavik_render_backend_api::Device>>* devices_ = nullptr;
  std::shared_ptr<tavik_streaming_system::StreamingSystem> streaming_;
  // The context that next() derives from; it is not passed to an operation itself.
  std::optional<tavik_asset_streamer::StreamingContext> context_base_;
  std::optional<tavik_asset_streamer::StreamingContext> current_;
  // Grows with each next(), hence with each pass of settle() too, and is not trimmed before
  // TearDown has waited on it.
  std::vector<tavik_asset_streamer::LoadGroupRef> groups_;
  tavik_entity::ComponentStore components_;
  hierarchy::Hierarchy hierarchy_;
  testing::RecordingSceneServices services_;
  std::unique_ptr<scene_system::SceneSystem> scene_;
};

// Follows one model through its whole life with UI input. A click changes `actions` or `selection`
// at once, but the scene changes only when execute_editor_actions runs.
TEST_F(WorldEditorTest, TheModelLoaderRecordsStreamInInstantiateUnloadAndDeleteAndTheyRun) {
  const auto table = streaming_->table_of_contents();
  ASSERT_TRUE(table.has_value());
  NodeSelection selection = selection_kind::None{};
  EditorActions actions;
  // Captures by reference, so the many scanning frames and the clicks all write to the same
  // `selection` and `actions`.
  const auto draw = [&] { model_loader_ui(**table, *scene_, selection, actions); };

  // Stream in: the newest version of the named asset.
  const auto stream_in = find_label(draw, "Stream in `sphere`");
  ASSERT_TRUE(stream_in.has_value());
  click(*stream_in, draw);
  ASSERT_TRUE(actions.stream_in.has_value());
  EXPECT_EQ(actions.stream_in->name, "sphere");
  EXPECT_EQ(actions.stream_in->model.cid,
            (*table)->entries_of(tavik_table_of_contents::AssetSection::Models, "sphere")->history.back());
  // std::exchange leaves `actions` empty, so no recorded action runs twice and the next checks see
  // just the new clicks.
  execute_editor_actions(std::exchange(actions, {}), *scene_, next(), components_);
  ASSERT_EQ(scene_->runtime_models().size(), 1U);
  const scene_system::RuntimeModelKey sphere = scene_->runtime_models()[0].first;
  // The slot exists as soon as the action has run, but the model pointer stays null until loading
  // finishes.
  ASSERT_TRUE(settle([&] { return scene_->runtime_model(sphere) != nullptr; }));

  // Instantiate from the loaded model's menu.
  const auto loaded = in_column(draw, 1);
  ASSERT_TRUE(loaded.has_value());
  // In this menu button 0 is Instantiate and button 1 is Unload; in the instance's menu below, 0
  // is Select and 1 is Delete.
  choose_from_menu(*loaded, 0, draw);
  EXPECT_EQ(actions.instantiate, sphere);
  execute_editor_actions(std::exchange(actions, {}), *scene_, next(), components_);
  // Both parts are needed: the request must have left the queue, and an instance must have come of
  // it.
  ASSERT_TRUE(settle([&] { return scene_->queued_request_count() == 0 && !scene_->model_instances().empty(); }));
  const scene_system::ModelInstanceKey instance = scene_->model_instances()[0].first;
  // Placed at the origin, with identity rotation and scale.
  const auto guarded =
      std::get<std::shared_ptr<scene_system::GuardedModelInstance>>(scene_->model_instances()[0].second);
  EXPECT_EQ(hierarchy_.local_transform(guarded->instance.root_node.index), hierarchy::kIdentity);

  // Select, then Delete, from the instance's menu; deleting clears the selection.
  const auto instance_row = [&] { return in_column(draw, 2); };
  auto row = instance_row();
  ASSERT_TRUE(row.has_value());
  choose_from_menu(*row, 0, draw);
  ASSERT_TRUE(std::holds_alternative<selection_kind::Node>(selection));
  EXPECT_EQ(std::get<selection_kind::Node>(selection).handle, guarded->instance.root_node);
  row = instance_row();
  ASSERT_TRUE(row.has_value());
  choose_from_menu(*row, 1, draw);
  // The selection is cleared by the click itself, while the instance lives on until the recorded
  // removal is executed.
  EXPECT_TRUE(std::holds_alternative<selection_kind::None>(selection));
  EXPECT_EQ(actions.removed_instances, std::vector<scene_system::ModelInstanceKey>{instance});

  // Unload from the loaded model's menu, in the same call as the removal.
  choose_from_menu(*loaded, 1, draw);
  // `loaded` is the position found before instantiating; it still fits because the model's row
  // stays in its column until the unload runs.
  EXPECT_EQ(actions.unload, sphere);
  execute_editor_actions(std::exchange(actions, {}), *scene_, next(), components_);
  EXPECT_TRUE(scene_->model_instances().empty());
  EXPECT_FALSE(scene_->has_runtime_model_slot(sphere));
}

// Fills the actions by hand, without UI. Nothing calls settle() before the checks, so the instance
// requests have to be cleared by the actions themselves and not by loading.
TEST_F(WorldEditorTest, ActionsRunInTheirOrderInOneCall) {
  const scene_system::RuntimeModelKey kept =
      scene_->stream_in_model_world(next(), "egg", scene_system::ModelRef{scene_system::Cid{}});
  const scene_system::RuntimeModelKey dropped =
      scene_->stream_in_model_world(next(), "ground", scene_system::ModelRef{scene_system::Cid{}});
  const scene_system::ModelInstanceKey removed = scene_->instantiate_model(kept, hierarchy::kIdentity);
  EditorActions actions;
  actions.stream_in = StreamInRequest{"arm", scene_system::ModelRef{scene_system::Cid{{}, {7}}}};
  // Instantiating the model that is unloaded next leaves nothing behind.
  actions.instantiate = dropped;
  actions.unload = dropped;
  actions.removed_instances = {removed};
  execute_editor_actions(std::move(actions), *scene_, next(), components_);
  // Two slots at first (egg, ground), three once arm is streamed in, and two after ground is
  // unloaded.
  EXPECT_EQ(scene_->runtime_models().size(), 2U);
  EXPECT_TRUE(scene_->has_runtime_model_slot(kept));
  EXPECT_FALSE(scene_->has_runtime_model_slot(dropped));
  EXPECT_TRUE(scene_->model_instances().empty());
  // Covers both requests: the one for `kept`, taken back by removed_instances, and the one for
  // `dropped`, which goes with its model.
  EXPECT_EQ(scene_->queued_request_count(), 0U);
}

// Edits the middle node of a parent, node, child chain, so the test can tell a removed subtree
// from a surviving parent.
TEST_F(WorldEditorTest, DraggingScaleXToZeroStoresATinyScaleAndNukeRemovesTheSubtree) {
  const NodeHandle parent = hierarchy_.add_node({.parent = hierarchy_.root()});
  Mat4 placed = hierarchy::kIdentity;
  // Element 12 is the x translation; a value other than zero shows whether the scale edit rebuilds
  // the matrix without losing it.
  placed[12] = 2.0F;
  const NodeHandle node = hierarchy_.add_node({.local_transform = placed, .parent = parent});
  const NodeHandle child = hierarchy_.add_node({.parent = node});
  hierarchy_.update();
  NodeVisualizationSettings visualization;
  NodeSelection selection = selection_kind::Node{node};
  std::optional<ForcedLod> forced;
  bool nodes_removed = false;
  std::vector<scene_system::ModelInstanceKey> emptied;
  NodeInspectorContext inspector{visualization, selection,     hierarchy_,   nullptr, nullptr,
                                 forced,        nodes_removed, scene_.get(), emptied};
  // A range of 1 around the scale 1 reaches 0 exactly at the slider's left end.
  kScaleSliderRange.set(1.0F);
  const auto draw = [&] { node_inspector_ui(inspector); };

  const auto slider = find_label(draw, "S.X");
  ASSERT_TRUE(slider.has_value());
  // One press at the slider's left end: its range is recomputed around the new value every frame.
  ImVec2 left_end = *slider;
  // Taken right after find_label, while the slider is still the hovered item.
  const ImGuiID id = GImGui->HoveredId;
  // The scan moves in steps of 20 pixels, so the hit can lie up to 19 pixels inside the slider.
  // Walking left one pixel at a time keeps the last x that still hovers it: a hit at 26 on a
  // slider starting at 20 ends at 20.
  for (float x = slider->x; x > 0.0F; x -= 1.0F) {
    mouse(ImVec2(x, slider->y), 0, false);
    frame(draw);
    if (GImGui->HoveredId != id) break;
    left_end.x = x;
  }
  click(left_end, draw);
  const Mat4& local = hierarchy_.local_transform(node.index);
  // The press asks for 1 - 1 = 0, and the stored value is the tiny replacement.
  EXPECT_EQ(local[0], 1e-10F);
  EXPECT_EQ(local[12], 2.0F) << "the translation stays";
  EXPECT_EQ(local[5], 1.0F);
  // The range setting outlives the test, so the wide value must not stay in force for later ones.
  kScaleSliderRange.set(0.06F);
  hierarchy_.update();

  // Nuke: the node and its child go, the selection clears.
  const auto nuke = find_label(draw, "Nuke");
  ASSERT_TRUE(nuke.has_value());
  click(*nuke, draw);
  EXPECT_TRUE(nodes_removed);
  EXPECT_TRUE(std::holds_alternative<selection_kind::None>(selection));
  EXPECT_FALSE(hierarchy_.is_live(node));
  // Only `node` was selected; its child goes because removal takes the whole subtree.
  EXPECT_FALSE(hierarchy_.is_live(child));
  EXPECT_TRUE(hierarchy_.is_live(parent));
}

// The camera window's section lists the cameras of every live instance and
// applies the one the user picks.
TEST_F(WorldEditorTest, PresetCamerasAreListedAndApplySelectsByGlobalIndex) {
  const auto table = streaming_->table_of_contents();
  ASSERT_TRUE(table.has_value());
  std::uint32_t selected = 0;
  bool applied = false;
  // The UI call reports a press in a single frame, while click() draws three; `|=` keeps the
  // report until the caller resets it.
  const auto draw = [&] { applied |= scene_->preset_cameras_ui(selected); };
  // Returns the panel's text for one frame. ImGui's log collects what is drawn after LogToBuffer,
  // and the copy is made before LogFinish, which empties the buffer.
  const auto shown = [&] {
    ImGui::NewFrame();
    ImGui::Begin("Panel");
    ImGui::LogToBuffer();
    draw();
    const std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::EndFrame();
    return text;
  };
  EXPECT_NE(shown().find("No cameras available"), std::string::npos);

  const auto cameras = scene_->spawn_model_by_name(next(), "cameras", **table);
  ASSERT_TRUE(cameras.has_value());
  scene_->instantiate_model(*cameras, hierarchy::kIdentity);
  scene_->instantiate_model(*cameras, hierarchy::kIdentity);
  // Two instances with two cameras each give four global indices: 0 and 1 for the first instance,
  // 2 and 3 for the second.
  ASSERT_TRUE(settle([&] { return scene_->camera_count() == 4; }));
  const std::string listed = shown();
  EXPECT_EQ(listed.find("No cameras available"), std::string::npos);
  EXPECT_NE(listed.find("Model Preset Cameras"), std::string::npos);
  EXPECT_NE(listed.find(std::string(tavik_scene_cook::kEggPanSequenceCamera)), std::string::npos);

  // Each "Apply" from the top selects its camera's global index.
  std::vector<ImVec2> items;
  ImGuiID last = 0;
  for (float y = 2.0F; y < kDisplay.y; y += 2.0F) {
    mouse(ImVec2(12.0F, y), 0, false);
    frame(draw);
    const ImGuiID hovered = GImGui->HoveredId;
    // Records each change to a new hovered item. Widgets other than "Apply" may be among them;
    // clicking those leaves `applied` false, so they drop out below.
    if (hovered != 0 && hovered != last) items.push_back(ImVec2(12.0F, y));
    last = hovered;
  }
  std::vector<std::uint32_t> applied_indices;
  for (const ImVec2 item : items) {
    applied = false;
    // 99 is outside the valid 0 to 3, so an index left from the previous click cannot pass for a
    // new one.
    selected = 99;
    click(item, draw);
    if (applied) applied_indices.push_back(selected);
  }
  EXPECT_EQ(applied_indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(scene_->camera(2)->name, scene_->camera(0)->name) << "the second instance's first camera";
}

// Answers that no mesh has a skeleton, which gives visualize_nodes the source it requires without
// any skinned model.
struct NoSkeletons final : hierarchy_visualizer::SkeletonSource {
  std::optional<hierarchy_visualizer::VisualizedSkeleton> skinned_skeleton(hierarchy::MeshKey) const override {
    return std::nullopt;
  }
};

TEST_F(WorldEditorTest, VisualizingNodesAddsPassesOnlyWhileTheSettingIsOn) {
  namespace rg = tavik_render_graph;
  namespace api = tavik_render_backend_api;
  auto shaders = tavik_shader_database::open_local_shader_database(TAVIK_TEST_SHADER_STORE, devices_->at(0),
                                                                   tavik_shader_database::kLocalShaderDatabaseTimeLimit,
                                                                   tavik_shader_database::PipelineCreation::OnFirstUse);
  ASSERT_TRUE(shaders.has_value()) << shaders.error().message;
  api::Device& device = *devices_->at(0);
  const auto buffer = [&](const char* name) {
    return device.create_buffer(name, 256, {.usage = api::BufferUsage::Storage});
  };
  const auto world_transforms = buffer("World Transforms");
  const auto valid = buffer("Valid node indices");
  const auto parents = buffer("Parent indices");
  NodeVisualizationSettings settings;
  // The flags stay set throughout, so the difference between the runs comes from kVisualizeNodes
  // alone.
  settings.flags = hierarchy_visualizer::visualize::kNodes | hierarchy_visualizer::visualize::kParentLinks;
  const NodeSelection selection = selection_kind::None{};
  const NoSkeletons skeletons;
  // Builds a new graph on each call and counts the passes that were added. The graph is never
  // executed, so the buffers' contents do not matter.
  const auto added_passes = [&] {
    rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
    const rg::RenderGraphTexture colour = graph.create_render_target(
        "colour", 8, 8, api::TextureFormat::R16g16b16a16Sfloat, api::Msaa::None, api::ColorClearValue{});
    const rg::RenderGraphTexture depth = graph.create_texture(
        "depth", rg::TextureDesc::depth(rg::TextureDimension::d2(8, 8), api::TextureFormat::D32Float));
    // Counted after the targets are created, so passes added for them, such as a clear, are left
    // out.
    const std::size_t before = graph.passes().size();
    const rg::RenderGraphBuffer world = graph.import_buffer(world_transforms);
    const rg::RenderGraphBuffer valid_nodes = graph.import_buffer(valid);
    const rg::RenderGraphBuffer parent_indices = graph.import_buffer(parents);
    visualize_nodes({.graph = graph,
                     .shaders = *shaders->database,
                     .color_target = colour,
                     .depth_target = depth,
                     .world_transforms = world,
                     .valid_node_indices = valid_nodes,
                     .parent_indices = parent_indices,
                     .view = hierarchy::kIdentity,
                     .projection = hierarchy::kIdentity,
                     .selection = selection,
                     .hierarchy = hierarchy_,
                     .skeletons = skeletons,
                     .settings = settings});
    return graph.passes().size() - before;
  };
  kVisualizeNodes.set(false);
  EXPECT_EQ(added_passes(), 0U);
  kVisualizeNodes.set(true);
  EXPECT_GT(added_passes(), 0U);
  // The setting outlives the test, so it is switched off again for the tests that follow.
  kVisualizeNodes.set(false);
}

}  // namespace
}  // namespace tavik_scene_runtime::world_editor
