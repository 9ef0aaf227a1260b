// Models: material-override adjustment, preset cameras from the node
// hierarchy, and the records that end a model's load failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "loader_fixture.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_model_streamer/model.hpp"
#include "tavik_neural_material_api/toggles.hpp"

namespace tavik_model_streamer::model {
namespace {

using tavik_material_api::MaterialOverride;
using tavik_model_api::BoneParent;
using tavik_model_api::NodeParent;
using ::testing::HasSubstr;

// The matrix is column-major: elements 12 to 14 hold the translation. `Mat4 m{}` zeroes every
// element first, so only the diagonal and the translation need setting.
Mat4 translation(float x, float y, float z) {
  Mat4 m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

MaterialOverride material_override(std::string name, std::optional<std::string> neural = std::nullopt) {
  MaterialOverride out;
  out.name = std::move(name);
  out.neural_material = std::move(neural);
  return out;
}

// The default parent `{}` makes a root node, where the walk up a parent chain ends.
NodeAsset node(Mat4 transform, tavik_model_api::NodeAssetParentInfo parent = {}) {
  NodeAsset n;
  n.transform = transform;
  n.parent = parent;
  return n;
}

// A neural material with a missing or zero layer count is raised to one layer, while an explicit 3
// stays 3, and its radiance is cleared. An override without a neural material passes through
// untouched, even with a layer count of 0. `custom_grayscale` is set in every row to show that the
// adjustment leaves it alone.
TEST(MaterialOverrides, NeuralMaterialsGetALayerAndNoRadiance) {
  const struct {
    std::optional<std::string> neural;
    std::optional<std::uint32_t> layers;
    std::optional<std::uint32_t> expected_layers;
    bool radiance_kept;
  } cases[] = {
      {"velvet", std::nullopt, 1, false},
      {"velvet", 0, 1, false},
      {"velvet", 3, 3, false},
      {std::nullopt, std::nullopt, std::nullopt, true},
      {std::nullopt, 0, 0, true},
  };
  for (const auto& row : cases) {
    std::vector<MaterialOverride> overrides{material_override("m", row.neural)};
    overrides[0].layer_count = row.layers;
    overrides[0].radiance = std::array<float, 3>{1, 2, 3};
    overrides[0].custom_grayscale = 0.5f;
    adjust_material_overrides(overrides);
    EXPECT_EQ(overrides[0].layer_count, row.expected_layers);
    EXPECT_EQ(overrides[0].radiance.has_value(), row.radiance_kept);
    EXPECT_EQ(overrides[0].custom_grayscale, 0.5f);
  }
}

// One warning is expected per override that names a neural material, in list order: `a` and `c`
// warn, and `b`, which names none, does not. The toggle affects only the warnings; the layer count
// is still raised to 1 while it is off.
TEST(MaterialOverrides, NeubtfOffWarnsForEachNeuralMaterial) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The capture is shared, so records left by earlier tests have to go before the warnings are
  // collected.
  logs.clear();
  tavik_neural_material_api::kNeubtf.set(false);
  std::vector<MaterialOverride> overrides{material_override("a", "silk"), material_override("b"),
                                          material_override("c", "wool")};
  adjust_material_overrides(overrides);
  // The toggle outlives this test, so it is switched back on right after the call and tests that
  // run later see it enabled.
  tavik_neural_material_api::kNeubtf.set(true);
  std::vector<std::string> warnings;
  for (const auto& record : logs.records()) {
    // Other targets may log during the call as well; only this module's messages count.
    if (record.target == "tavik_model_streamer::model") warnings.push_back(record.message);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "The `neubtf` feature toggle is disabled, but the model being loaded specifies a neural "
                          "material: `silk`.",
                          "The `neubtf` feature toggle is disabled, but the model being loaded specifies a neural "
                          "material: `wool`."}));
  EXPECT_EQ(overrides[2].layer_count, 1u);
}

TEST(CameraNodes, WorldMatrixAlongTheParentChain) {
  // The chain runs from node 2 through node 1 to node 0. Each node moves along a different axis,
  // so the result (1, 2, 3) shows that all three transforms were applied.
  const std::vector<NodeAsset> nodes{node(translation(1, 0, 0)), node(translation(0, 2, 0), NodeParent{0}),
                                     node(translation(0, 0, 3), NodeParent{1})};
  auto world = node_world_matrix(nodes, 2);
  ASSERT_TRUE(world.has_value()) << world.error();
  EXPECT_EQ(decompose(*world).translation, (Vec3{1, 2, 3}));

  const std::vector<NodeAsset> parent_outside{node(translation(0, 0, 0), NodeParent{5})};
  // The bone parent sits on node 0 while the lookup starts at node 1, so the error has to come
  // from a step further up the chain and not from the starting node.
  const std::vector<NodeAsset> bone_on_chain{node(translation(0, 0, 0), BoneParent{0, 1}),
                                             node(translation(0, 0, 0), NodeParent{0})};
  // Nodes 0 and 1 are each other's parent. A walk that did not notice the repetition would never
  // reach a root.
  const std::vector<NodeAsset> cycle{node(translation(0, 0, 0), NodeParent{1}),
                                     node(translation(0, 0, 0), NodeParent{0})};
  const struct {
    const char* label;
    // The rows refer to the vectors above instead of copying them, so those vectors must outlive
    // the table.
    const std::vector<NodeAsset>& nodes;
    std::uint32_t index;
    const char* message;
  } failures[] = {
      {"index equal to the count", nodes, 3, "Could not find node for the given camera node index!"},
      {"parent outside", parent_outside, 0, "Could not find a node for the given node parent index!"},
      {"bone on the chain", bone_on_chain, 1,
       "not implemented: Parenting to a bone is only possible with the new animation system enabled."},
      {"cycle", cycle, 0, "the node parents of a camera form a cycle"},
  };
  for (const auto& row : failures) {
    auto failed = node_world_matrix(row.nodes, row.index);
    ASSERT_FALSE(failed.has_value()) << row.label;
    EXPECT_EQ(failed.error(), row.message) << row.label;
  }
}

// Scale factors 2, 3 and 4 on the diagonal must not leak into the rotation, which stays the
// identity quaternion. Quaternions are stored as x, y, z, w.
TEST(CameraNodes, DecomposeDropsScaleAndMirror) {
  Mat4 scaled = translation(4, 5, 6);
  scaled[0] = 2;
  scaled[5] = 3;
  scaled[10] = 4;
  const RigidTransform plain = decompose(scaled);
  EXPECT_EQ(plain.translation, (Vec3{4, 5, 6}));
  EXPECT_EQ(plain.rotation, (Quat{0, 0, 0, 1}));

  // x mirrored: the mirror goes into the dropped scale, the rotation stays identity.
  Mat4 mirrored = translation(0, 0, 0);
  mirrored[0] = -2;
  EXPECT_EQ(decompose(mirrored).rotation, (Quat{0, 0, 0, 1}));

  // A half turn about y: each of the four branches of the conversion has its own case.
  const struct {
    // The first three matrices are half turns about y, x and z. Their trace is -1, so the
    // conversion has to start from the largest diagonal element, a different one in each row. The
    // last is a quarter turn about z with trace 1, which starts from w: both z and w are the sine
    // and cosine of 45 degrees, sqrt(0.5).
    Mat4 matrix;
    Quat rotation;
  } turns[] = {
      {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {0, 1, 0, 0}},
      {{1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, {1, 0, 0, 0}},
      {{-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 1, 0}},
      {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}},
  };
  for (const auto& row : turns) {
    const Quat q = decompose(row.matrix).rotation;
    // A quaternion and its negation describe the same rotation, so components are compared by
    // magnitude, within a tolerance that covers the square roots.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(std::fabs(q[i]), std::fabs(row.rotation[i]), 1e-6) << i;
  }
}

// The destructor turns the coordinate conversion back on, so a test that leaves it off, or returns
// early through a failed ASSERT, does not change the tests after it.
class ModelLoadTest : public ::testing::Test, public testing::LoaderFixture {
 protected:
  ~ModelLoadTest() override { kCoordinateConversion.set(true); }
};

// The same camera node at (1, 2, 3) is loaded under both toggle values. With conversion on, z is
// negated and the rotation remains an identity. With it off, the position is kept and the camera
// gets a half turn about y, whose w is the cosine of pi/2 in float arithmetic, -4.371139e-8
// instead of zero.
TEST_F(ModelLoadTest, PresetCameraInTheEngineFrame) {
  tavik_model_api::ModelAsset asset;
  asset.model_hierarchy_asset.node_assets = {node(translation(1, 2, 3))};
  asset.cameras = {tavik_model_api::CameraAsset{.name = "main-sequence",
                                                .node_index = 0,
                                                .aspect_ratio = 1.5f,
                                                .field_of_view = 0.75f,
                                                .animation = std::nullopt,
                                                .extra = {}}};
  const struct {
    bool toggle;
    Vec3 translation;
    Quat rotation;
  } cases[] = {
      {true, {1, 2, -3}, {-0.0f, -0.0f, 0, 1}},
      {false, {1, 2, 3}, {0, 1, 0, -4.371139e-8f}},
  };
  for (const auto& row : cases) {
    kCoordinateConversion.set(row.toggle);
    auto ctx = context();
    auto camera = ModelCamera::from_asset(ctx, asset.cameras[0], asset.model_hierarchy_asset.node_assets);
    ASSERT_TRUE(camera.has_value()) << camera.error();
    EXPECT_EQ(camera->translation, row.translation);
    for (std::size_t i = 0; i < 4; ++i) {
      // Zero and negative zero compare equal, so the sign bit is checked separately to pin the
      // exact components, such as the -0.0 in the first row.
      EXPECT_EQ(std::signbit(camera->rotation[i]), std::signbit(row.rotation[i])) << i;
      EXPECT_EQ(camera->rotation[i], row.rotation[i]) << i;
    }
    EXPECT_EQ(camera->name, "main-sequence");
    EXPECT_EQ(camera->aspect_ratio, 1.5f);
    EXPECT_EQ(camera->field_of_view, 0.75f);
    EXPECT_FALSE(camera->animation.has_value());
  }
}

// The first half loads a model that names no animations, skeletons or cameras and expects its own
// data back unchanged. The second half loads two inconsistent models and expects each to fail with
// its message, without requesting any dependency.
TEST_F(ModelLoadTest, ModelWithoutDependenciesAndBrokenModels) {
  tavik_model_api::ModelAsset bare;
  bare.model_hierarchy_asset.root_node_indices = {0};
  bare.model_hierarchy_asset.node_assets = {node(translation(0, 0, 0))};
  bare.material_batch_assets = {{{1, 2, 3}, 42}};
  bare.procedural_mesh = tavik_model_api::ProceduralMeshAsset{0, 7, 100};

  tavik_model_api::ModelAsset short_mappings;
  // Two animations share a mapping list with one entry, so looking up the animation at index 1
  // runs past the end.
  short_mappings.animation_assets = {put({1}), put({2})};
  short_mappings.skeleton_animation_mappings = {0};
  tavik_model_api::ModelAsset camera_outside = bare;
  camera_outside.cameras.resize(1);
  // The copied hierarchy has one node, so index 1 is the first one outside it.
  camera_outside.cameras[0].node_index = 1;

  auto ctx = context();
  const auto bare_cid = put(tavik_model_api::serialize(bare));
  load<StreamedModel>(ctx, bare_cid);
  auto loaded = store<StreamedModel>().try_get(ctx.key(bare_cid));
  ASSERT_TRUE(loaded.has_value());
  const StreamedModel& model = **loaded;
  EXPECT_FALSE(model.debug_name.has_value());
  EXPECT_TRUE(model.animations.empty());
  EXPECT_TRUE(model.skeletons.empty());
  EXPECT_TRUE(model.cameras.empty());
  EXPECT_TRUE(model.animation_skeletons.empty());
  EXPECT_EQ(model.hierarchy, bare.model_hierarchy_asset);
  EXPECT_EQ(model.material_batches, bare.material_batch_assets);
  EXPECT_EQ(model.procedural_mesh, bare.procedural_mesh);
  EXPECT_FALSE(model.material_overrides.has_value());
  // `model` refers to what `loaded` holds and must not be used after this reset.
  loaded.reset();

  const struct {
    const char* label;
    const tavik_model_api::ModelAsset& asset;
    const char* message;
  } failures[] = {
      {"animation without mapping", short_mappings, "index out of bounds: the len is 1 but the index is 1"},
      {"camera node outside", camera_outside, "Could not find node for the given camera node index!"},
  };
  for (const auto& row : failures) {
    SCOPED_TRACE(row.label);
    auto failing = context();
    const auto cid = put(tavik_model_api::serialize(row.asset));
    load<StreamedModel>(failing, cid);
    // `value_or` turns a load that did not fail into an empty string, so the match reports it
    // instead of reading an empty optional.
    EXPECT_THAT(store<StreamedModel>().failure(failing.key(cid)).value_or(""), HasSubstr(row.message));
    // The model with the short mapping list does name animations, so an empty channel shows that
    // it was refused before any of them was requested.
    EXPECT_FALSE(job_channel.receiver.try_recv().has_value()) << "a refused model requested its dependencies";
    // A failed load still has to finish its group, or whoever waits for the group would not see it
    // complete.
    EXPECT_TRUE(failing.group()->is_complete());
  }
}

}  // namespace
}  // namespace tavik_model_streamer::model
