// The "Materials Editor" on a headless interface: what each control reports
// to the database as one frame's flags and events, the batch labels, the
// mesh-light colours against PCG's own generator (Debian's libpcg-cpp-dev),
// and that the results act for one frame only.
#include "tavik_material_system/material_editor.hpp"

#include <gtest/gtest.h>
#include <pcg_random.hpp>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_material_diffuse_specular/runtime_material.hpp"
#include "tavik_material_weidlich_wilkie/runtime_material.hpp"
#include "tavik_neural_material_api/toggles.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_material_system {
namespace {

namespace ds = tavik_material_diffuse_specular;
namespace ww = tavik_material_weidlich_wilkie;
using tavik_interface::testing::HeadlessUi;

// Every item id is derived from this title, so it has to match the window's name exactly or the
// activations reach nothing.
constexpr const char* kWindow = "Materials Editor";

// Radiance defaults to zero, which makes a material that is not an emitter; the mesh-light tests
// tell the two kinds apart by this argument.
StreamedMaterialAsset editor_material(std::string name, std::array<float, 3> radiance = {}) {
  StreamedMaterialAsset asset;
  asset.name = std::move(name);
  asset.aux_u32 = 1;
  asset.radiance = radiance;
  asset.layers[0].layer_type = 1;
  asset.layers[0].base_color = {0.5f, 0.5f, 0.5f, 1.0f};
  return asset;
}

class MaterialEditorTest : public ::testing::Test {
 protected:
  // Batches of 2, 1 and 3 materials with one emitter each, at indices 0, 0 and 2. The tests
  // address them by these positions, so a change here has to be carried through to them.
  MaterialEditorTest() {
    add({editor_material("lamp", {2.0f, 1.0f, 0.5f}), editor_material("wall")});
    add({editor_material("bulb", {0.0f, 3.0f, 0.0f})});
    add({editor_material("floor"), editor_material("ceiling"), editor_material("glow", {1.0f, 1.0f, 1.0f})});
  }
  ~MaterialEditorTest() override { tavik_neural_material_api::kNeubtf.set(true); }

  void add(std::vector<StreamedMaterialAsset> assets) {
    // The handle is stored before its address is taken. A later add may reallocate the vector and
    // move the handles, so this address holds for the present call.
    meshes_.push_back(mesh_keys_.insert(0));
    const MeshMaterialsInput input{assets, &meshes_.back()};
    database.add_model_materials(std::span(&input, 1));
  }
  const MaterialBatch& batch(std::size_t position) const { return database.batch_of_mesh(meshes_.at(position)); }
  MaterialBatchKey batch_key(std::size_t position) const { return database.batch_key_of_mesh(meshes_.at(position)); }

  // One frame of the window; its text goes to `text`.
  std::pair<MaterialEditorState, bool> frame(std::optional<MaterialLocator> pick = std::nullopt) {
    std::pair<MaterialEditorState, bool> result;
    text = ui.frame([&] { result = database.draw_editor(ui.context(), &open, pick); });
    return result;
  }
  // Presses `label` of the window (or of `window`) and draws frames until it acts, at most three.
  MaterialEditorState press(const char* label, const char* window = kWindow, std::optional<int> id = std::nullopt) {
    HeadlessUi::activate(HeadlessUi::item_id(window, label, id));
    for (int i = 0; i < 3; ++i) {
      auto [state, cleared] = frame();
      if (state.change_flags != 0 || state.save_requested || cleared) return state;
    }
    return {};
  }
  // The two frames let the popup open before its entry is activated. Dear ImGui names a
  // first-level combo popup ##Combo_00. The entry itself acts in the next frame, which the caller
  // draws in order to read its result.
  void choose(const char* combo, const char* entry, std::optional<int> id = std::nullopt) {
    HeadlessUi::activate(HeadlessUi::item_id(kWindow, combo));
    frame();
    frame();
    HeadlessUi::activate(HeadlessUi::item_id("##Combo_00", entry, id));
  }
  // Opens the section as a click on its header would (a header does not take keyboard activation here).
  void open_mesh_lights() {
    // Draws once so that the window exists and can be found by name. The stored 1 marks the header
    // as open, and the final frame draws the section's contents.
    frame();
    ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
    ASSERT_NE(window, nullptr);
    window->StateStorage.SetInt(HeadlessUi::item_id(kWindow, "Global Mesh Lights Overrides"), 1);
    frame();
  }
  // One update of the database, as the world runs it after the editor's frame.
  void update() {
    // Gives the batches consecutive ranges from slot 0, here {0, 2}, {2, 3} and {3, 6}, so they
    // tile the slots as a rebuild demands. The loop binds by reference because each entry keeps
    // the handle's address until the update runs.
    std::vector<OffsetUpdate> offsets;
    std::uint32_t slot = 0;
    for (const MeshDataHandle& mesh : meshes_) {
      const auto count = database.batch_of_mesh(mesh).material_count;
      offsets.push_back({&mesh, slot, slot + count});
      slot += count;
    }
    api::DmaCommandEncoder recorder;
    database.patch_and_upload_materials({.device = &device, .recorder = &recorder, .offset_updates = offsets});
    recorder.mark_submitted();
  }

  HeadlessUi ui;
  api::fakes::FakeDevice device;
  // Declared after the device and therefore destroyed before it. Both models are supplied so that
  // the combo has something to switch to.
  MaterialDatabase database{
      {.weidlich_wilkie = ww::ops(), .diffuse_specular = ds::ops()}, MaterialModel::DiffuseSpecular, std::nullopt};
  tavik_collections::TrackingSlotMap<int> mesh_keys_;
  std::vector<MeshDataHandle> meshes_;
  bool open = true;
  std::string text;
};

TEST_F(MaterialEditorTest, ChoosingAnotherModelSetsTheModelChangeFlagsForOneFrame) {
  frame();
  EXPECT_NE(text.find("diffuse-specular BRDF"), std::string::npos) << text;
  choose("Material Model Selection", "Layered Materials - Weidlich Wilkie");
  const auto [state, cleared] = frame();
  EXPECT_EQ(state.change_flags, 0x7Bu);
  EXPECT_EQ(database.material_model(), MaterialModel::WeidlichWilkie);
  EXPECT_EQ(frame().first.change_flags, 0x7Bu) << "until an update recreates the materials, the change stays";
  // This update recreates the materials and thereby ends the pending change; drawing further
  // frames alone would not.
  update();
  EXPECT_EQ(database.batch(batch_key(0)).runtime_materials[0]->model(), MaterialModel::WeidlichWilkie);
  EXPECT_EQ(frame().first.change_flags, 0u) << "after the update, a frame without changes reports nothing";
  EXPECT_NE(text.find("Layered Materials - Weidlich Wilkie"), std::string::npos);
}

TEST_F(MaterialEditorTest, DisablingMeshLightsRecordsOneEventPerEmitter) {
  open_mesh_lights();
  const MaterialEditorState state = press("Disable all mesh lights");
  EXPECT_EQ(state.change_flags, 0x42u);
  std::vector<std::pair<std::string, std::uint8_t>> events;
  for (const MaterialFlagChange& change : state.flag_changes) {
    // Flag 0 is the emissive state and value 0 means off. Events come in batch order, and the
    // walls, floor and ceiling produce none, since their state does not change.
    EXPECT_EQ(change.flag, 0) << "emissive-state events only";
    events.emplace_back(database.batch(change.batch).runtime_materials.at(change.index)->name(), change.value);
  }
  EXPECT_EQ(events, (std::vector<std::pair<std::string, std::uint8_t>>{{"lamp", 0}, {"bulb", 0}, {"glow", 0}}));
  for (std::size_t b = 0; b < 3; ++b) {
    for (const auto& m : batch(b).runtime_materials) EXPECT_FALSE(m->is_emissive()) << m->name();
  }
}

TEST_F(MaterialEditorTest, RandomColoursFollowPcgAndTheXorshiftSteps) {
  // The section draws one value a frame while it is open, pressed or not.
  pcg_engines::mcg_xsl_rr_128_64 reference(kMaterialEditorSeed);
  std::vector<std::array<float, 3>> before;
  for (std::size_t b = 0; b < 3; ++b) {
    // Flattened across the batches, so index 1 is the wall, the second material of the first
    // batch.
    for (const auto& m : batch(b).runtime_materials) before.push_back(m->radiance());
  }
  open_mesh_lights();
  HeadlessUi::activate(HeadlessUi::item_id(kWindow, "Randomize all mesh light colors"));
  MaterialEditorState state;
  // Each frame with the section open draws one value; the press takes the value of its frame.
  for (int i = 0; i < 4 && state.change_flags == 0; ++i) {
    state = frame().first;
  }
  ASSERT_EQ(state.change_flags, 0x42u);
  EXPECT_TRUE(state.flag_changes.empty()) << "randomizing records no event";
  // Find the value of the pressed frame: the reference advances once per frame the section was drawn.
  const std::array<float, 3> lamp = batch(0).runtime_materials[0]->radiance();
  bool matched = false;
  for (int draws = 0; draws < 8 && !matched; ++draws) {
    // The 64-bit draw is cut to its low 32 bits, which seed the xorshift. x is then carried
    // through all nine channel values and is not seeded again for each emitter.
    auto x = static_cast<std::uint32_t>(reference());
    std::vector<std::array<float, 3>> expected;
    for (int emitter = 0; emitter < 3; ++emitter) {
      std::array<float, 3> colour{};
      for (float& c : colour) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Scales the integer by 2 to the power -32, so 0x80000000 becomes 0.5. The closing factor
        // is the light intensity, here one.
        c = static_cast<float>(static_cast<double>(x) * 0x1p-32) * 1.0f;
      }
      expected.push_back(colour);
    }
    // The lamp identifies the right draw; a mismatch moves on to the next value without a failure,
    // and the other emitters are compared for the matching draw alone.
    if (expected[0] != lamp) continue;
    matched = true;
    EXPECT_EQ(batch(1).runtime_materials[0]->radiance(), expected[1]) << "the generator carries across batches";
    EXPECT_EQ(batch(2).runtime_materials[2]->radiance(), expected[2]);
    EXPECT_EQ(batch(0).runtime_materials[1]->radiance(), before[1]) << "a non-emitter keeps its radiance";
  }
  EXPECT_TRUE(matched) << "the lamp's colour comes from one of the generator's first values";
}

// Calls the action directly on a hand-built target, without window or database. The random colours
// are multiplied by the intensity, so zero makes the emitter black whatever was drawn.
TEST_F(MaterialEditorTest, RandomizingAtIntensityZeroBlackensEveryEmitter) {
  std::optional<MaterialLocator> selection;
  tavik_foundation::Pcg64Mcg random = tavik_foundation::Pcg64Mcg::seeded(kMaterialEditorSeed);
  float intensity = 0.0f;
  auto keys = std::vector<MaterialBatchKey>();
  std::vector<MaterialBatch> batches;
  MaterialBatch one;
  one.material_assets = {editor_material("a", {5.0f, 5.0f, 5.0f}), editor_material("b")};
  one.material_count = 2;
  // Runtime materials are created in asset order, so index i means the same material in both
  // lists.
  for (const auto& asset : one.material_assets) one.runtime_materials.push_back(ds::ops().create(asset));
  batches.push_back(std::move(one));
  keys.push_back({1, 1});
  const MaterialModels models{.diffuse_specular = ds::ops()};
  MaterialEditorTarget target{models, MaterialModel::DiffuseSpecular, keys, batches, selection, random, intensity, {}};
  std::vector<MaterialFlagChange> events;
  EXPECT_EQ(MaterialEditor::apply_mesh_light_action(target, MeshLightAction::Randomize, random.next(), events), 0x42u);
  EXPECT_EQ(batches[0].runtime_materials[0]->radiance(), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  // Reset takes no random value, so 0 is passed. Both calls append to the same list, and its
  // single event shows that randomizing added none: a is switched on again, and b, never an
  // emitter, adds nothing.
  EXPECT_EQ(MaterialEditor::apply_mesh_light_action(target, MeshLightAction::Reset, 0, events), 0x43u);
  EXPECT_TRUE(batches[0].runtime_materials[0]->is_emissive()) << "reset makes the material its asset's again";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].flag, 0);
  EXPECT_EQ(events[0].value, 1);
}

TEST(MaterialEditorLabels, BatchLabelsCountTheirMaterials) {
  struct Case {
    std::size_t position;
    std::uint32_t count;
    const char* label;
  };
  // Exactly one material takes the singular, and zero takes the plural. The position is printed as
  // given; the window passes it counted from one, so the first batch reads Batch 1.
  for (const Case& c : {Case{1, 1, "Batch 1 (1 material)"}, Case{1, 3, "Batch 1 (3 materials)"},
                        Case{12, 0, "Batch 12 (0 materials)"}}) {
    EXPECT_EQ(MaterialEditor::batch_label(c.position, c.count), c.label);
  }
  EXPECT_EQ(display_name(MaterialModel::WeidlichWilkie), "Layered Materials - Weidlich Wilkie");
  EXPECT_EQ(display_name(MaterialModel::DiffuseSpecular), "diffuse-specular BRDF");
}

TEST_F(MaterialEditorTest, AViewportPickSelectsAndResetOnAnUnchangedMaterialReportsThree) {
  const MaterialLocator picked{batch_key(0), 1};
  frame(picked);
  EXPECT_EQ(database.selection(), picked);
  EXPECT_NE(text.find("Batch 1 (2 materials)"), std::string::npos) << text;
  EXPECT_NE(text.find("Opaque: true"), std::string::npos) << text;
  // The frames drawn by press carry no pick, so the button acts on the selection kept from the
  // frame above.
  const MaterialEditorState state = press("Reset");
  EXPECT_EQ(state.change_flags, 3u);
  EXPECT_TRUE(state.flag_changes.empty()) << "an unchanged material changes no state";
  EXPECT_EQ(state.selected_material, picked);
}

TEST_F(MaterialEditorTest, TheNeuralSelectionShowsOnlyWithTheToggleOn) {
  const MaterialLocator picked{batch_key(1), 0};
  tavik_neural_material_api::kNeubtf.set(true);
  frame(picked);
  EXPECT_NE(text.find("Neural Material Selection"), std::string::npos) << text;
  tavik_neural_material_api::kNeubtf.set(false);
  // Drawn without a pick: the selection persists, so the toggle is the one thing that differs
  // between the two frames.
  frame();
  EXPECT_EQ(text.find("Neural Material Selection"), std::string::npos) << text;
}

TEST_F(MaterialEditorTest, ChoosingABatchClearsTheViewportPickAndSaveIsOneFrame) {
  frame();
  // The entry's id is the position counted from zero, 2, while its label counts from one and reads
  // Batch 3.
  choose("Batch", "Batch 3 (3 materials)", 2);
  const auto [state, cleared] = frame();
  EXPECT_TRUE(cleared);
  ASSERT_TRUE(database.selection().has_value());
  // Choosing a batch selects its first material, so a selection exists at once without a click on
  // a material.
  EXPECT_EQ(database.selection()->index, 0u);
  EXPECT_EQ(database.batch(database.selection()->batch).runtime_materials[0]->name(), "floor");
  EXPECT_TRUE(press("Save all materials as overrides").save_requested);
  EXPECT_FALSE(frame().first.save_requested);
}

}  // namespace
}  // namespace tavik_material_system
