// Per-mesh copies of a completed model's material records.
#include "tavik_scene_runtime/mesh_materials.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tavik_scene_runtime::scene_system {
namespace {

struct Material {
  std::string name;
  std::shared_ptr<int> texture;
};

const MeshId kA{1}, kB{2}, kRuntimeA{0xA}, kRuntimeB{0xB};

TEST(BindMeshMaterials, EachMeshGetsItsOwnCopiesInRangeOrder) {
  const std::vector<Material> list{{"red", std::make_shared<int>(1)}, {"green", nullptr}, {"blue", nullptr}};
  const MeshMaterialRange ranges[] = {{0, 2, kA}, {1, 3, kB}, {2, 2, kA}};
  const std::map<MeshId, MeshId> runtime{{kA, kRuntimeA}, {kB, kRuntimeB}};
  auto out = bind_mesh_materials<Material>(ranges, list, runtime);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].runtime_mesh_id, kRuntimeA);
  EXPECT_EQ(out[1].runtime_mesh_id, kRuntimeB);
  ASSERT_EQ(out[1].materials.size(), 2u);
  EXPECT_EQ(out[1].materials[0].name, "green");
  EXPECT_TRUE(out[2].materials.empty()) << "an empty range still lists the mesh";
  EXPECT_EQ(list[0].texture.use_count(), 2) << "the copy takes its own share of the resource";
  out[0].materials[1].name = "changed";
  EXPECT_EQ(out[1].materials[0].name, "green") << "overlapping ranges get separate copies";
  EXPECT_TRUE(bind_mesh_materials<Material>({}, list, runtime).empty());
}

TEST(BindMeshMaterialsDeathTest, BrokenRangesAndUnknownMeshesStop) {
  const std::vector<Material> list(2);
  const std::map<MeshId, MeshId> runtime{{kA, kRuntimeA}};
  const MeshMaterialRange reversed[] = {{2, 1, kA}};
  const MeshMaterialRange past_end[] = {{0, 3, kA}};
  const MeshMaterialRange unknown[] = {{0, 1, kB}};
  EXPECT_DEATH(bind_mesh_materials<Material>(reversed, list, runtime), "outside");
  EXPECT_DEATH(bind_mesh_materials<Material>(past_end, list, runtime), "outside");
  EXPECT_DEATH(bind_mesh_materials<Material>(unknown, list, runtime), "No runtime mesh ID was found for mesh ID");
}

}  // namespace
}  // namespace tavik_scene_runtime::scene_system
