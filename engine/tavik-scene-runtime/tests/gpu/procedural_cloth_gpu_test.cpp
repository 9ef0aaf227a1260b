// The procedural-mesh system with its cloth pass on lavapipe: a hanging sheet
// of 8 x 8 vertices, a composed streamed mesh with its CPU copy, shown by one
// node a little off the origin. Frame by frame the system makes the sheet's
// animated copy, builds its cloth, links the node and has it show the copy;
// the cloth pass then uploads every frame's simulated shape into the copy's
// buffers of the frame's write slot. The read-back buffers are held to the
// solver's own positions and packed normals, the pinned corners to their
// rest places, the rest of the sheet to a fall under gravity, and every
// write is reported for the copy's refits; a component on
// the node's parent that unpins the sheet lets the corners fall too, and the
// instance ends with its last handle.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "tavik_scene_runtime/cloth_simulation.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/cloth_sheet.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world::testing {
namespace {

namespace cloth = tavik_scene_runtime::cloth;
using procedural_mesh::ProceduralMeshes;

constexpr std::uint32_t kSide = 8;
constexpr std::uint32_t kVertices = kSide * kSide;

class ProceduralClothGpuTest : public WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    database = std::make_unique<MeshDatabase>(shared_device(), nullptr);
    meshes = std::make_unique<MeshComposer>(*database);
    system = std::make_unique<ProceduralMeshes>(shared_device());
    system->attach(*meshes, *database);
    parent = hierarchy.add_node({});
    base = meshes->create_mesh({"sheet", tavik_scene_runtime::testing::cloth_sheet(device(), kSide, "sheet")});
    hierarchy::Mat4 moved = hierarchy::kIdentity;
    moved[12] = 3.0F;
    node = hierarchy.add_node({moved, *base, parent});
  }
  void TearDown() override {
    system.reset();
    base.reset();
    meshes.reset();
    database.reset();
    WorldGpuTest::TearDown();
  }

  // One world frame as far as the cloth sees it.
  void frame() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshes->update(device(), *command_buffer, frame_index);
    (void)hierarchy.mesh_update(*meshes);
    WorldUpdateParams params;
    params.frame_index = frame_index;
    system->update(*command_buffer,
                   {.ray_tracing_context = nullptr,
                    .device = shared_device(),
                    .queue = device().graphics_queue(),
                    .queue_mutex = nullptr,
                    .shaders = &pipelines()},
                   TransformBuffers{}, nullptr, hierarchy, components, 1.0F / 60.0F, params, ClockContext{});
    submit(std::move(command_buffer));
    ++frame_index;
  }

  const AnimatedMeshBuffers& shown_buffers() {
    const auto& shown = hierarchy.node(node.index).mesh;
    EXPECT_TRUE(shown.has_value());
    const MeshRuntimeData* data = meshes->mesh_data(shown->key());
    EXPECT_TRUE(data != nullptr && data->animated_buffers.has_value());
    const AnimatedMeshBuffers* buffers = database->mesh_buffers(*data->animated_buffers);
    EXPECT_NE(buffers, nullptr);
    return *buffers;
  }

  std::vector<glm::vec3> slot_positions(unsigned slot) { return read_back<glm::vec3>(shown_buffers().positions[slot]); }

  std::unique_ptr<MeshDatabase> database;
  std::unique_ptr<MeshComposer> meshes;
  std::unique_ptr<ProceduralMeshes> system;
  hierarchy::Hierarchy hierarchy;
  tavik_entity::ComponentStore components;
  hierarchy::NodeHandle parent;
  hierarchy::NodeHandle node;
  std::optional<hierarchy::SharedMesh> base;
  std::uint64_t frame_index = 0;
};

TEST_F(ProceduralClothGpuTest, TheNodeShowsTheAnimatedCopyThatTheClothPassUploadsEveryFrame) {
  std::optional<hierarchy::SharedMesh> instance = system->add_cloth_instance();
  system->add_node(*instance, node);
  const cloth::ClothInstanceKey key{instance->key().index, instance->key().version};
  for (int i = 0; i < 4 && system->cloth_pass().instance(key) == nullptr; ++i) frame();
  const cloth::ClothInstance* cloth = system->cloth_pass().instance(key);
  ASSERT_NE(cloth, nullptr) << "the sheet's cloth was never built";
  EXPECT_EQ(cloth->solver.positions.size(), kVertices);
  ASSERT_TRUE(hierarchy.node(node.index).procedural_mesh.has_value());
  EXPECT_EQ(hierarchy.node(node.index).procedural_mesh->key(), instance->key());

  // The copy appears a frame after it was asked for; from the first output
  // on, both frame slots hold the simulated shape.
  for (int i = 0; i < 3 && !cloth->uploaded; ++i) frame();
  ASSERT_TRUE(cloth->uploaded);
  // The node takes the copy at the world's next mesh update.
  (void)hierarchy.mesh_update(*meshes);
  ASSERT_TRUE(hierarchy.node(node.index).mesh.has_value());
  EXPECT_NE(hierarchy.node(node.index).mesh->key(), base->key()) << "the node still shows the static mesh";
  const unsigned first_slot = 1U - static_cast<unsigned>((frame_index - 1) & 1U);
  const std::vector<glm::vec3> first = cloth->solver.positions;
  for (const unsigned slot : {first_slot, first_slot ^ 1U}) {
    const std::vector<glm::vec3> uploaded = slot_positions(slot);
    ASSERT_EQ(uploaded.size(), kVertices);
    for (std::size_t v = 0; v < kVertices; ++v) EXPECT_EQ(uploaded[v], first[v]) << "slot " << slot << ", vertex " << v;
  }

  // Each later frame goes to its own write slot, the other keeping the frame before; the system
  // reports each write for the refits of the copy's structures.
  const std::optional<std::uint32_t> copy = meshes->animated_buffers(hierarchy.node(node.index).mesh->key());
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(system->deformation_state(*copy + 1), nullptr) << "a copy the cloth pass does not write";
  std::vector<glm::vec3> before = first;
  for (int i = 0; i < 6; ++i) {
    frame();
    const auto written = system->deformation_state(*copy);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->last_pose_update_frame(), std::optional<std::uint64_t>(frame_index - 1));
    const unsigned write = 1U - static_cast<unsigned>((frame_index - 1) & 1U);
    const std::vector<glm::vec3> uploaded = slot_positions(write);
    const std::vector<glm::vec3> kept = slot_positions(write ^ 1U);
    ASSERT_EQ(uploaded.size(), kVertices);
    for (std::size_t v = 0; v < kVertices; ++v) {
      EXPECT_EQ(uploaded[v], cloth->solver.positions[v]) << "frame " << frame_index << ", vertex " << v;
      EXPECT_EQ(kept[v], before[v]) << "frame " << frame_index << ", vertex " << v;
    }
    before = cloth->solver.positions;
  }
  const std::vector<std::uint32_t> normals = read_back<std::uint32_t>(shown_buffers().normals);
  ASSERT_EQ(normals.size(), kVertices);
  for (std::size_t v = 0; v < kVertices; ++v) {
    EXPECT_EQ(normals[v], cloth::pack_unit_vector(cloth->solver.normals[v])) << "vertex " << v;
  }
  // Pinned along its top (both corner groups cover it), the sheet hangs and stretches a little.
  const std::vector<glm::vec3> rest = cloth->rest_positions;
  for (const auto& group : cloth->pins.corners) {
    for (const std::size_t v : group) EXPECT_NEAR(glm::distance(before[v], rest[v]), 0.0F, 1e-6F) << "corner " << v;
  }
  const std::size_t bottom = kVertices - kSide / 2;
  EXPECT_LT(before[bottom].y, rest[bottom].y - 1e-5F) << "the sheet's bottom did not fall";
  for (const glm::vec3& p : before) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));

  // Its node unlinked and the last handle gone, the instance and its cloth end.
  system->remove_node(*instance, node);
  instance.reset();
  frame();
  frame();
  EXPECT_EQ(system->cloth_pass().instance(key), nullptr);
}

TEST_F(ProceduralClothGpuTest, AComponentOnTheParentUnpinsTheSheet) {
  const tavik_entity::Entity entity = components.create_entity();
  components.add_component(entity, scene_system::NodeComponent{parent});
  tavik_world_api::components::ClothComponent unpinned = cloth::ClothPass::default_component();
  unpinned.pin_mode = cloth::ClothPinMode::Unpinned;
  components.add_component(entity, unpinned);
  const hierarchy::SharedMesh instance = system->add_cloth_instance();
  system->add_node(instance, node);
  const cloth::ClothInstanceKey key{instance.key().index, instance.key().version};
  for (int i = 0; i < 10; ++i) frame();
  const cloth::ClothInstance* cloth = system->cloth_pass().instance(key);
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->pin_mode, cloth::ClothPinMode::Unpinned);
  const std::size_t corner = cloth->pins.corners[0].front();
  EXPECT_LT(cloth->solver.positions[corner].y, cloth->rest_positions[corner].y - 1e-3F)
      << "the unpinned corner stayed where it was";
}

}  // namespace
}  // namespace tavik_scene_runtime::world::testing
