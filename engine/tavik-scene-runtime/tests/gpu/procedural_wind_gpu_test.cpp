// The procedural-mesh system's wind side on lavapipe: wind instances of an
// 8 x 8 sheet (a composed streamed mesh, top edge at y = 1) on nodes inside
// and outside the wind region around a camera at the origin. The region test
// runs on the GPU and is read back frames later; an instance activates only
// after that read-back, its node then shows the animated copy, and the wind
// pass moves the copy's vertices to where the CPU wind puts them, each write
// reported for the copy's structures' refits. An instance outside stays
// static, gets no dispatch and reports no write. Removed instances give their
// row and wind record back, and a new instance takes both over. A water
// surface's instance follows its three travelling waves as the CPU does. A
// deformed copy's box in the mesh boxes is the box of its two position
// buffers' contents. An active wind or water instance that goes (released, or
// left by its only node) leaves its pass at once, while its neighbours go on
// moving. A camera locked from the wind editor keeps the region where it
// was while the frame's camera moves away. A developer setting takes the system's tables and the copies'
// positions into the frame's graph for its inspection tools. The passes' one
// indirect dispatch over all their active instances writes what one dispatch
// per instance writes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/procedural_mesh_system.hpp"
#include "tavik_scene_runtime/procedural_wind.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/testing/cloth_sheet.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::world::testing::procedural_wind {
namespace {

using procedural_mesh::ProceduralMeshes;
using procedural_mesh::WindInstanceData;

constexpr std::uint32_t kSide = 8;
constexpr std::uint32_t kVertices = kSide * kSide;
constexpr float kWindParameter = 0.5F;
constexpr tavik_model_streamer::mesh::Aabb kSheetBox{{0.0F, 0.3F, 0.0F}, {0.7F, 1.0F, 0.0F}};

hierarchy::Mat4 translated(float x, float y, float z) {
  hierarchy::Mat4 m = hierarchy::kIdentity;
  m[12] = x;
  m[13] = y;
  m[14] = z;
  return m;
}

glm::mat4 to_glm(const hierarchy::Mat4& m) {
  glm::mat4 out;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[c][r] = m[static_cast<std::size_t>(c * 4 + r)];
  return out;
}

tavik_model_api::ProceduralMeshAsset wind_description() {
  return {0, std::bit_cast<std::uint32_t>(kWindParameter), std::nullopt};
}

class ProceduralWindGpuTest : public WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    database = std::make_unique<MeshDatabase>(shared_device(), nullptr);
    meshes = std::make_unique<MeshComposer>(*database);
    system = std::make_unique<ProceduralMeshes>(shared_device());
    system->attach(*meshes, *database);
    system->set_gpu_passes_gate([] { return true; });
    // The sheet's own box: x from 0 to 0.7, y from 0.3 to 1, flat in z.
    auto boxed = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>(
        *tavik_scene_runtime::testing::cloth_sheet(device(), kSide, "sheet"));
    boxed->bounding_box = kSheetBox;
    sheet = boxed;
    base = meshes->create_mesh({"sheet", sheet});
  }
  void TearDown() override {
    system.reset();
    base.reset();
    meshes.reset();
    database.reset();
    WorldGpuTest::TearDown();
  }

  hierarchy::NodeHandle add_node(float x, float y, float z) { return hierarchy.add_node({translated(x, y, z), *base}); }

  // The node world transforms, slot by slot, as the world's hierarchy pass leaves them.
  std::shared_ptr<api::Buffer> world_transforms() {
    std::vector<hierarchy::Mat4> transforms(std::max<std::uint32_t>(hierarchy.slot_count(), 1), hierarchy::kIdentity);
    for (std::uint32_t slot = 0; slot < hierarchy.slot_count(); ++slot) {
      transforms[slot] = hierarchy.local_transform(slot);
    }
    return device().create_buffer_with_data(
        "World Transforms", {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
        std::as_bytes(std::span<const hierarchy::Mat4>(transforms)));
  }

  // One world frame at `at` of world time (by default 1.5 s plus 0.1 s per
  // frame); the camera sits at the origin looking down -z.
  void frame(std::optional<std::chrono::milliseconds> at = std::nullopt) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshes->update(device(), *command_buffer, frame_index);
    (void)hierarchy.mesh_update(*meshes);
    WorldUpdateParams params;
    params.frame_index = frame_index;
    params.procedural_camera.present = 1;
    params.procedural_camera.matrix = camera;
    ClockContext clock;
    clock.time_override = at ? *at : std::chrono::milliseconds(1500 + 100 * frame_index);
    time = std::chrono::duration<float>(*clock.time_override).count();
    system->update(*command_buffer,
                   {.ray_tracing_context = nullptr,
                    .device = shared_device(),
                    .queue = device().graphics_queue(),
                    .queue_mutex = nullptr,
                    .shaders = &pipelines()},
                   TransformBuffers{world_transforms(), nullptr, nullptr}, nullptr, hierarchy, components, 1.0F / 60.0F,
                   params, clock);
    submit(std::move(command_buffer));
    ++frame_index;
  }

  std::vector<glm::vec3> written_positions(const hierarchy::SharedMesh& animated) {
    const MeshRuntimeData* data = meshes->mesh_data(animated.key());
    EXPECT_TRUE(data != nullptr && data->animated_buffers.has_value());
    const AnimatedMeshBuffers* buffers = database->mesh_buffers(*data->animated_buffers);
    EXPECT_NE(buffers, nullptr);
    const unsigned write = 1U - static_cast<unsigned>((frame_index - 1) & 1U);
    return read_back<glm::vec3>(buffers->positions[write]);
  }

  std::vector<WindInstanceData> table() { return read_back<WindInstanceData>(system->instance_table()); }

  // Whether every placement of `placed` (each with its instance `handle`) is placed and active.
  template <class Placements>
  bool all_active(const Placements& placed) const {
    return std::ranges::all_of(placed, [&](const auto& p) {
      const auto state = system->instance_state(*p.handle);
      return state && state->active;
    });
  }

  // Box `box` of the mesh box buffer, where culling and the node boxes read a mesh's bounds.
  std::array<float, 6> mesh_box(std::uint64_t box) {
    return read_back<std::array<float, 6>>(database->mesh_aabb_buffer()).at(box);
  }

  // The frame in which a pass last wrote an instance's copy, as its structures' refits read it.
  std::optional<std::uint64_t> written_frame(const hierarchy::SharedMesh& animated) const {
    const std::optional<std::uint32_t> copy = meshes->animated_buffers(animated.key());
    EXPECT_TRUE(copy.has_value());
    const auto state = copy ? system->deformation_state(*copy) : nullptr;
    EXPECT_NE(state, nullptr);
    return state ? state->last_pose_update_frame() : std::nullopt;
  }

  std::unique_ptr<MeshDatabase> database;
  std::unique_ptr<MeshComposer> meshes;
  std::unique_ptr<ProceduralMeshes> system;
  std::shared_ptr<const tavik_model_streamer::mesh::StreamedMesh> sheet;
  hierarchy::Hierarchy hierarchy;
  tavik_entity::ComponentStore components;
  std::optional<hierarchy::SharedMesh> base;
  std::uint64_t frame_index = 0;
  float time = 0.0F;
  // The frame's world-to-view transform.
  hierarchy::Mat4 camera = hierarchy::kIdentity;
};

TEST_F(ProceduralWindGpuTest, ANodeInTheRegionActivatesAfterItsReadBackAndSwaysWithTheCpuWind) {
  // In front of the camera, 3 m off; far beyond the region's side.
  const hierarchy::NodeHandle near = add_node(3.0F, 0.0F, -2.0F);
  const hierarchy::NodeHandle far = add_node(500.0F, 0.0F, 0.0F);
  const std::optional<hierarchy::SharedMesh> inside = system->add_instance(wind_description());
  const std::optional<hierarchy::SharedMesh> outside = system->add_instance(wind_description());
  ASSERT_TRUE(inside && outside);
  system->add_node(*inside, near);
  system->add_node(*outside, far);

  // Placed and measured, but not active until the measurement has come back.
  frame();
  ASSERT_TRUE(system->instance_state(*inside).has_value());
  EXPECT_FALSE(system->instance_state(*inside)->active) << "active before any read-back";
  EXPECT_EQ(system->wind_deformed(), 0U);
  for (int i = 0; i < 6 && !system->instance_state(*inside)->active; ++i) frame();
  ASSERT_TRUE(system->instance_state(*inside)->active) << "the node in the region never activated";
  EXPECT_FALSE(system->instance_state(*outside)->active) << "a node outside the region activated";
  // Only the near instance is deformed.
  EXPECT_EQ(system->wind_deformed(), 1U);

  (void)hierarchy.mesh_update(*meshes);
  const hierarchy::SharedMesh animated = *system->instance_state(*inside)->animated;
  ASSERT_TRUE(hierarchy.node(near.index).mesh.has_value());
  EXPECT_EQ(hierarchy.node(near.index).mesh->key(), animated.key()) << "the near node still shows the static mesh";
  EXPECT_EQ(hierarchy.node(far.index).mesh->key(), base->key()) << "the far node left its static mesh";

  // The copy's vertices are where the CPU wind puts them, and they moved; the write is reported.
  const hierarchy::SharedMesh resting = *system->instance_state(*outside)->animated;
  for (int f = 0; f < 2; ++f) {
    if (f == 1) frame();
    EXPECT_EQ(written_frame(animated), std::optional<std::uint64_t>(frame_index - 1)) << "frame " << f;
    EXPECT_EQ(written_frame(resting), std::nullopt) << "a copy the wind pass did not write";
    const std::vector<glm::vec3> written = written_positions(animated);
    ASSERT_EQ(written.size(), kVertices);
    const auto settings = wind::kWindSettings.get();
    const glm::vec2 offset = procedural_mesh::wind_scroll_offset(time, settings);
    const glm::mat4 world = to_glm(hierarchy.local_transform(near.index));
    float largest = 0.0F;
    for (std::size_t v = 0; v < kVertices; ++v) {
      const auto& p = sheet->cpu_data->positions[v];
      const glm::vec3 local{p[0], p[1], p[2]};
      const glm::vec3 expected = procedural_mesh::sway_position(local, world, offset, settings, kWindParameter);
      EXPECT_NEAR(glm::distance(written[v], expected), 0.0F, 1e-4F) << "frame " << f << ", vertex " << v;
      largest = std::max(largest, glm::distance(written[v], local));
    }
    EXPECT_GT(largest, 1e-2F) << "the wind moved no vertex";
  }

  // The far node moves into the region: it activates at a later read-back.
  (void)hierarchy.update_node(far, hierarchy::node_change::Transform{translated(-4.0F, 1.0F, -10.0F)});
  for (int i = 0; i < 6 && !system->instance_state(*outside)->active; ++i) frame();
  EXPECT_TRUE(system->instance_state(*outside)->active) << "a node moved into the region stayed static";
  EXPECT_EQ(system->wind_deformed(), 2U);
}

// The node in front of the camera activates; then the frame's camera moves
// 1 km along x. Unlocked, the region follows it and the instance stops; locked
// before the move, the region stays and so does the instance's activity and
// its distance from the locked camera, which the wind editor shows. Each case
// starts from a system of its own.
class LockedCameraGpuTest : public ProceduralWindGpuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedCameraGpuTest, ALockedCameraKeepsTheRegionWhereItWasWhileTheFramesCameraMoves) {
  const bool locked = GetParam();
  camera = hierarchy::kIdentity;
  system->unlock_camera();
  const hierarchy::NodeHandle node = add_node(3.0F, 0.0F, -4.0F);
  const std::optional<hierarchy::SharedMesh> instance = system->add_instance(wind_description());
  ASSERT_TRUE(instance);
  system->add_node(*instance, node);
  EXPECT_FALSE(std::isfinite(system->instance_of_node(node)->distance)) << "measured before any read-back";
  // The instance has no state before its first frame writes its row.
  const auto active = [&] {
    const std::optional<ProceduralMeshes::InstanceState> state = system->instance_state(*instance);
    return state.has_value() && state->active;
  };
  for (int i = 0; i < 8 && !active(); ++i) frame();
  ASSERT_TRUE(active());
  const std::optional<ProceduralMeshes::NodeInstance> shown = system->instance_of_node(node);
  ASSERT_TRUE(shown.has_value());
  EXPECT_NEAR(shown->distance, 5.0F, 1e-4F);
  EXPECT_EQ(shown->index, system->instance_state(*instance)->index);
  ASSERT_TRUE(shown->animated && shown->base);
  EXPECT_EQ(shown->animated->key(), system->instance_state(*instance)->animated->key());
  EXPECT_EQ(shown->base->key(), base->key());

  if (locked) system->lock_camera(camera);
  camera = translated(-1000.0F, 0.0F, 0.0F);
  for (int i = 0; i < 8; ++i) frame();
  EXPECT_EQ(active(), locked);
  EXPECT_EQ(system->wind_deformed(), locked ? 1U : 0U);
  if (locked) {
    EXPECT_NEAR(system->instance_of_node(node)->distance, 5.0F, 1e-4F);
  }
  system->remove_node(*instance, node);
  ASSERT_TRUE(hierarchy.remove_nodes(std::span(&node, 1)));
  frame();
}

INSTANTIATE_TEST_SUITE_P(Camera, LockedCameraGpuTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Locked" : "Live"; });

TEST_F(ProceduralWindGpuTest, AWaterSurfaceInTheRegionRisesAndFallsWithItsThreeWaves) {
  const hierarchy::NodeHandle node = add_node(-6.0F, 0.5F, -12.0F);
  const std::optional<hierarchy::SharedMesh> water = system->add_instance({1, 0, std::nullopt});
  ASSERT_TRUE(water.has_value());
  system->add_node(*water, node);
  for (int i = 0; i < 6 && !(system->instance_state(*water) && system->instance_state(*water)->active); ++i) frame();
  ASSERT_TRUE(system->instance_state(*water) && system->instance_state(*water)->active);
  EXPECT_EQ(system->instance_state(*water)->row, (WindInstanceData{2, 0, kVertices, procedural_mesh::kNoPassData}));
  EXPECT_EQ(system->water_deformed(), 1U);
  EXPECT_EQ(system->wind_deformed(), 0U);

  const hierarchy::SharedMesh animated = *system->instance_state(*water)->animated;
  const glm::mat4 world = to_glm(hierarchy.local_transform(node.index));
  std::vector<float> rises;
  for (int f = 0; f < 2; ++f) {
    if (f == 1) frame();
    EXPECT_EQ(written_frame(animated), std::optional<std::uint64_t>(frame_index - 1)) << "frame " << f;
    const std::vector<glm::vec3> written = written_positions(animated);
    ASSERT_EQ(written.size(), kVertices);
    for (std::size_t v = 0; v < kVertices; ++v) {
      const auto& p = sheet->cpu_data->positions[v];
      const glm::vec3 local{p[0], p[1], p[2]};
      const glm::vec3 expected = procedural_mesh::water_position(local, world, time);
      EXPECT_NEAR(glm::distance(written[v], expected), 0.0F, 1e-4F) << "frame " << f << ", vertex " << v;
      EXPECT_EQ(written[v].x, local.x);
      EXPECT_EQ(written[v].z, local.z);
    }
    rises.push_back(written[0].y - sheet->cpu_data->positions[0][1]);
  }
  EXPECT_GT(std::abs(rises[1] - rises[0]), 1e-4F) << "the water stood still between frames";
}

TEST_F(ProceduralWindGpuTest, AddTwoRemoveOneAddOneReusesIndexZeroOverAnEmptiedRow) {
  const hierarchy::NodeHandle first_node = add_node(0.0F, 0.0F, -5.0F);
  const hierarchy::NodeHandle second_node = add_node(1.0F, 0.0F, -5.0F);
  std::optional<hierarchy::SharedMesh> first = system->add_instance(wind_description());
  const std::optional<hierarchy::SharedMesh> second = system->add_instance(wind_description());
  system->add_node(*first, first_node);
  system->add_node(*second, second_node);
  frame();
  ASSERT_TRUE(system->instance_state(*first) && system->instance_state(*second));
  const WindInstanceData first_row{1, 0, kVertices, 0};
  const WindInstanceData second_row{1, 1, kVertices, 16};
  ASSERT_EQ(table().at(0), first_row);
  ASSERT_EQ(table().at(1), second_row);

  // Removed: its row is emptied and its wind record handed back.
  system->remove_node(*first, first_node);
  first.reset();
  frame();
  EXPECT_EQ(table().at(0), procedural_mesh::kEmptyWindInstance);
  EXPECT_EQ(table().at(1), second_row);
  EXPECT_EQ(system->wind_pass().parameters().allocated_count(), 4U) << "the removed instance kept its record";

  // The next instance takes index 0 and the freed record over.
  const hierarchy::NodeHandle third_node = add_node(2.0F, 0.0F, -5.0F);
  const std::optional<hierarchy::SharedMesh> third = system->add_instance(wind_description());
  system->add_node(*third, third_node);
  frame();
  ASSERT_TRUE(system->instance_state(*third).has_value());
  EXPECT_EQ(system->instance_state(*third)->index, 0U);
  EXPECT_EQ(table().at(0), first_row);
  EXPECT_EQ(table().at(1), second_row);
  EXPECT_EQ(system->wind_pass().parameters().allocated_count(), 8U);
}

// The buffers a frame's graph holds as imports, by object.
std::vector<const api::Buffer*> imported_buffers(const tavik_render_graph::RenderGraph& graph) {
  std::vector<const api::Buffer*> out;
  for (const auto& entry : graph.resources()) {
    const auto* imported = entry ? std::get_if<tavik_render_graph::ImportedEntry>(&*entry) : nullptr;
    const auto* buffer = imported ? std::get_if<std::shared_ptr<api::Buffer>>(&imported->resource) : nullptr;
    if (buffer != nullptr) out.push_back(buffer->get());
  }
  std::ranges::sort(out);
  return out;
}

TEST_F(ProceduralWindGpuTest, TheInspectionToggleImportsTheTablesAndTheCopiesPositionsIntoTheFrameGraph) {
  ASSERT_FALSE(procedural_mesh::kInspectionImports.get()) << "off unless a developer turns it on";
  const hierarchy::NodeHandle node = add_node(3.0F, 0.0F, -2.0F);
  const std::optional<hierarchy::SharedMesh> instance = system->add_instance(wind_description());
  system->add_node(*instance, node);
  for (int i = 0; i < 6 && !system->instance_state(*instance)->active; ++i) frame();
  ASSERT_TRUE(system->instance_state(*instance)->active);

  tavik_render_graph::RenderGraph quiet{tavik_render_graph::RenderGraphPersistentStore(device())};
  system->import_for_inspection(quiet);
  EXPECT_EQ(imported_buffers(quiet), std::vector<const api::Buffer*>{}) << "imports with the toggle off";

  procedural_mesh::kInspectionImports.set(true);
  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  system->import_for_inspection(graph);
  procedural_mesh::kInspectionImports.set(false);
  const MeshRuntimeData* data = meshes->mesh_data(system->instance_state(*instance)->animated->key());
  ASSERT_TRUE(data != nullptr && data->animated_buffers.has_value());
  const AnimatedMeshBuffers* copy = database->mesh_buffers(*data->animated_buffers);
  ASSERT_NE(copy, nullptr);
  // With the wind pass's per-instance buffers of the frame; the water pass deformed nothing.
  const ProceduralMeshes::PassFrame& pass = system->pass_frame(procedural_mesh::ProceduralKind::Wind);
  std::vector<const api::Buffer*> expected{system->instance_table().get(),
                                           system->wind_pass().gpu_parameters().get(),
                                           copy->positions[0].get(),
                                           copy->positions[1].get(),
                                           pass.infos.get(),
                                           pass.prefix_sums.get(),
                                           pass.boxes.get()};
  std::ranges::sort(expected);
  EXPECT_EQ(imported_buffers(graph), expected);
  // The inspection tools find them by name.
  for (const std::string_view name :
       {"Wind Instance Data", "Procedural Mesh World wind parameters", "Procedural Application Infos",
        "Procedural Vertex Prefix Sum", "Animated Meshes bounding boxes"}) {
    EXPECT_TRUE(tavik_render_graph::resolve_inspection_name(graph, name, std::nullopt).has_value()) << name;
  }
}

// The deformed copies' boxes in the mesh box buffer, for two swaying sheets
// (one turned half a turn, so the wind pushes it past its box's minimum, to
// negative coordinates) and a rising water surface, deformed in the same
// frames: each frame each copy's box is exactly the box of what its two
// position buffers hold (this frame's and the last), so vertices moved out of
// the static box are never culled with it, and where the copy moved away
// from where it was, the box follows it instead of keeping every place it has
// been; the static mesh's box stays its own.
hierarchy::Mat4 turned_around(float x, float y, float z) {
  hierarchy::Mat4 m = translated(x, y, z);
  m[0] = -1.0F;
  m[10] = -1.0F;
  return m;
}

TEST_F(ProceduralWindGpuTest, EachCopysBoxHoldsBothItsPositionBuffersAndNoMore) {
  struct Deforming {
    std::string_view name;
    tavik_model_api::ProceduralMeshAsset description;
    hierarchy::Mat4 transform;
    std::optional<hierarchy::SharedMesh> handle;
    std::array<float, 6> ever;  // the sheet's box and every position since it activated
    bool left_static_box = false;
    bool box_shrank = false;
  };
  const std::array<float, 6> sheet_box{kSheetBox.min[0], kSheetBox.min[1], kSheetBox.min[2],
                                       kSheetBox.max[0], kSheetBox.max[1], kSheetBox.max[2]};
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::array<Deforming, 3> cases{{{"wind", wind_description(), translated(3.0F, 0.0F, -2.0F), {}, sheet_box},
                                  {"turned wind", wind_description(), turned_around(-3.0F, 0.0F, -4.0F), {}, sheet_box},
                                  {"water", {1, 0, std::nullopt}, translated(-6.0F, 0.5F, -12.0F), {}, sheet_box}}};
  for (Deforming& c : cases) {
    c.handle = system->add_instance(c.description);
    ASSERT_TRUE(c.handle.has_value());
    system->add_node(*c.handle, hierarchy.add_node({c.transform, *base}));
  }
  for (int i = 0; i < 6 && !all_active(cases); ++i) frame();
  ASSERT_TRUE(all_active(cases));
  const MeshDatabaseEntry* static_entry = database->get(meshes->mesh_data(base->key())->database_key);
  ASSERT_NE(static_entry, nullptr);

  // Written in the frame they activated, and in each frame since.
  for (int f = 0; f < 3; ++f) {
    if (f > 0) frame();
    for (Deforming& c : cases) {
      const hierarchy::SharedMesh animated = *system->instance_state(*c.handle)->animated;
      const AnimatedMeshBuffers* copy = database->mesh_buffers(*meshes->mesh_data(animated.key())->animated_buffers);
      ASSERT_NE(copy, nullptr);
      std::array<float, 6> held{kInf, kInf, kInf, -kInf, -kInf, -kInf};
      for (const std::shared_ptr<api::Buffer>& positions : copy->positions) {
        for (const glm::vec3& p : read_back<glm::vec3>(positions)) {
          for (int axis = 0; axis < 3; ++axis) {
            held[axis] = std::min(held[axis], p[axis]);
            held[axis + 3] = std::max(held[axis + 3], p[axis]);
            c.ever[axis] = std::min(c.ever[axis], p[axis]);
            c.ever[axis + 3] = std::max(c.ever[axis + 3], p[axis]);
            c.left_static_box |= p[axis] < sheet_box[axis] || p[axis] > sheet_box[axis + 3];
          }
        }
      }
      EXPECT_EQ(mesh_box(copy->aabbs.offset), held) << c.name << ", frame " << f;
      c.box_shrank |= held != c.ever;
    }
    EXPECT_EQ(mesh_box(static_entry->value), sheet_box) << "the static mesh's box changed, frame " << f;
  }
  for (const Deforming& c : cases) EXPECT_TRUE(c.left_static_box) << c.name << " never left the static box";
  EXPECT_TRUE(cases[2].box_shrank) << "the rising water never left its first place";
  EXPECT_LT(cases[1].ever[0], 0.0F) << "the turned sheet never reached negative coordinates";
}

// How an active instance leaves while its neighbours of the same kind stay:
// released (the scene dropped its last handle and its node), or left by its
// only node while a pool of the scene still holds its handle.
enum class Leaving { Released, LeftByItsNode };

class ProceduralLeavingGpuTest : public ProceduralWindGpuTest, public ::testing::WithParamInterface<Leaving> {};

TEST_P(ProceduralLeavingGpuTest, AnActiveWindAndWaterInstanceLeaveWhileTheirNeighboursKeepMoving) {
  // The configuration the program ships: its preset turns the gate on and
  // leaves the wind and the cluster path at their retail values.
  ASSERT_TRUE(wind::kWindSettings->is_retail() && kClusterPath->is_retail());
  // All four in front of the camera.
  struct Placed {
    hierarchy::NodeHandle node;
    std::optional<hierarchy::SharedMesh> handle;
  };
  std::array<Placed, 4> placed{{{add_node(3.0F, 0.0F, -2.0F), system->add_instance(wind_description())},
                                {add_node(-3.0F, 0.0F, -4.0F), system->add_instance(wind_description())},
                                {add_node(-6.0F, 0.5F, -12.0F), system->add_instance({1, 0, std::nullopt})},
                                {add_node(6.0F, 0.5F, -12.0F), system->add_instance({1, 0, std::nullopt})}}};
  for (Placed& p : placed) {
    ASSERT_TRUE(p.handle.has_value());
    system->add_node(*p.handle, p.node);
  }
  for (int i = 0; i < 8 && !all_active(placed); ++i) frame();
  ASSERT_TRUE(all_active(placed));
  ASSERT_EQ(system->wind_deformed(), 2U);
  ASSERT_EQ(system->water_deformed(), 2U);
  const std::uint32_t wind_row = system->instance_state(*placed[0].handle)->index;
  const std::uint32_t water_row = system->instance_state(*placed[2].handle)->index;

  // The first wind and the first water instance go, as the scene removes a model instance.
  for (Placed* leaving : {&placed[0], &placed[2]}) {
    system->remove_node(*leaving->handle, leaving->node);
    if (GetParam() == Leaving::Released) leaving->handle.reset();
    ASSERT_TRUE(hierarchy.remove_nodes(std::span(&leaving->node, 1)));
  }
  // Frames go on cleanly past the read-backs measured before the removal; the
  // others are deformed every frame, the ones that left never again.
  std::array<std::optional<std::uint64_t>, 2> left_writes;
  if (GetParam() == Leaving::LeftByItsNode) {
    for (std::size_t i = 0; i < 2; ++i) {
      left_writes[i] = written_frame(*system->instance_state(*placed[2 * i].handle)->animated);
    }
  }
  for (int f = 0; f < 4; ++f) {
    frame();
    EXPECT_EQ(system->wind_deformed(), 1U) << "frame " << f;
    EXPECT_EQ(system->water_deformed(), 1U) << "frame " << f;
    for (const Placed* staying : {&placed[1], &placed[3]}) {
      ASSERT_TRUE(system->instance_state(*staying->handle)->active) << "frame " << f;
      EXPECT_EQ(written_frame(*system->instance_state(*staying->handle)->animated),
                std::optional<std::uint64_t>(frame_index - 1))
          << "frame " << f;
    }
  }
  if (GetParam() == Leaving::Released) {
    EXPECT_EQ(table().at(wind_row), procedural_mesh::kEmptyWindInstance);
    EXPECT_EQ(table().at(water_row), procedural_mesh::kEmptyWindInstance);
  } else {
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(written_frame(*system->instance_state(*placed[2 * i].handle)->animated), left_writes[i])
          << "an instance without nodes was still deformed (" << (i == 0 ? "wind" : "water") << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Leaving, ProceduralLeavingGpuTest,
                         ::testing::Values(Leaving::Released, Leaving::LeftByItsNode),
                         [](const ::testing::TestParamInfo<Leaving>& info) {
                           return info.param == Leaving::Released ? std::string("Released")
                                                                  : std::string("LeftByItsNode");
                         });

}  // namespace
}  // namespace tavik_scene_runtime::world::testing::procedural_wind

namespace tavik_scene_runtime::world::testing::procedural_wind {
namespace {

// What one frame of a pass left: per deformed instance its copy's positions,
// its application info, and the box the vertex kernel grew.
struct PassWrite {
  std::vector<std::vector<glm::vec3>> positions;
  std::vector<std::array<std::uint32_t, 12>> infos;
  std::vector<std::array<std::uint32_t, 6>> boxes;
};

// A case's wind and water instances, by the side of their sheets.
struct BatchedCase {
  std::string name;
  std::vector<std::uint32_t> wind;
  std::vector<std::uint32_t> water;
};
void PrintTo(const BatchedCase& c, std::ostream* out) { *out << c.name; }

class ProceduralBatchedGpuTest : public ProceduralWindGpuTest, public ::testing::WithParamInterface<BatchedCase> {
 protected:
  struct Placed {
    hierarchy::NodeHandle node;
    std::optional<hierarchy::SharedMesh> handle;
  };

  // A sheet of side × side vertices on a node in front of the camera, as a wind or water instance.
  Placed place(bool wind, std::uint32_t side, float x) {
    const std::string name = fmt::format("{} {}", wind ? "wind" : "water", side);
    sheets.push_back(meshes->create_mesh({name, tavik_scene_runtime::testing::cloth_sheet(device(), side, name)}));
    Placed placed{hierarchy.add_node({translated(x, 0.0F, -6.0F), sheets.back()}),
                  system->add_instance(wind ? wind_description() : tavik_model_api::ProceduralMeshAsset{1, 0, {}})};
    system->add_node(*placed.handle, placed.node);
    return placed;
  }

  // One frame at 2 s of world time in the given form; what each pass wrote, in its instances' order.
  std::array<PassWrite, 2> frame_in(ProceduralMeshes::DeformDispatch form, std::span<const Placed* const> order) {
    system->set_deform_dispatch(form);
    frame(std::chrono::milliseconds(2000));
    std::array<PassWrite, 2> out;
    for (std::size_t pass = 0; pass < 2; ++pass) {
      const auto kind = pass == 0 ? procedural_mesh::ProceduralKind::Wind : procedural_mesh::ProceduralKind::Water;
      const ProceduralMeshes::PassFrame& written = system->pass_frame(kind);
      if (written.instances == 0) continue;
      out[pass].infos = read_back<std::array<std::uint32_t, 12>>(written.infos);
      out[pass].boxes = read_back<std::array<std::uint32_t, 6>>(written.boxes);
      for (const auto& info : out[pass].infos) {
        const auto placed = std::ranges::find_if(
            order, [&](const Placed* p) { return system->instance_state(*p->handle)->index == info[1]; });
        EXPECT_NE(placed, order.end()) << "an info names instance " << info[1];
        if (placed == order.end()) continue;
        out[pass].positions.push_back(written_positions(*system->instance_state(*(*placed)->handle)->animated));
      }
    }
    return out;
  }

  // The batched form writes, vertex for vertex, what the per-instance form
  // writes at the same time; its first kernel's records, prefix sums and group
  // counts are the ones the per-instance form makes on the CPU; each pass box
  // is the bounds of what its instance's copy was given, and the copy's box in
  // the mesh boxes holds them.
  void expect_forms_agree(std::span<const Placed* const> wind, std::span<const Placed* const> water) {
    std::vector<const Placed*> all(wind.begin(), wind.end());
    all.insert(all.end(), water.begin(), water.end());
    const std::array<PassWrite, 2> per_instance = frame_in(ProceduralMeshes::DeformDispatch::PerInstance, all);
    const std::array<std::uint32_t, 2> counts{system->wind_deformed(), system->water_deformed()};
    // A frame between the two, so that both write the copies' buffers of the same slot.
    frame();
    const std::array<PassWrite, 2> batched = frame_in(ProceduralMeshes::DeformDispatch::Batched, all);
    for (std::size_t pass = 0; pass < 2; ++pass) {
      const std::span<const Placed* const> placed = pass == 0 ? wind : water;
      SCOPED_TRACE(pass == 0 ? "wind" : "water");
      const ProceduralMeshes::PassFrame& frame = system->pass_frame(pass == 0 ? procedural_mesh::ProceduralKind::Wind
                                                                              : procedural_mesh::ProceduralKind::Water);
      ASSERT_EQ(frame.instances, placed.size());
      ASSERT_EQ(counts[pass], placed.size());
      ASSERT_EQ(batched[pass].infos, per_instance[pass].infos);
      std::uint32_t total = 0;
      std::vector<std::uint32_t> first_vertices;
      for (const auto& info : batched[pass].infos) {
        first_vertices.push_back(total);
        total += info[3];
      }
      EXPECT_EQ(read_back<std::uint32_t>(frame.prefix_sums), first_vertices);
      EXPECT_EQ(read_back<std::uint32_t>(frame.indirect), (std::vector<std::uint32_t>{(total + 63) / 64, 1, 1}));
      ASSERT_EQ(batched[pass].positions.size(), placed.size());
      for (std::size_t i = 0; i < placed.size(); ++i) {
        const std::vector<glm::vec3>& positions = batched[pass].positions[i];
        ASSERT_EQ(positions.size(), batched[pass].infos[i][3]);
        for (std::size_t v = 0; v < positions.size(); ++v) {
          ASSERT_EQ(positions[v], per_instance[pass].positions[i][v]) << "instance " << i << ", vertex " << v;
        }
        // The box grown in the frame is the bounds of the positions written, in the order-preserving code.
        std::array<float, 6> bounds{positions[0].x, positions[0].y, positions[0].z,
                                    positions[0].x, positions[0].y, positions[0].z};
        for (const glm::vec3& p : positions) {
          for (int axis = 0; axis < 3; ++axis) {
            bounds[axis] = std::min(bounds[axis], p[axis]);
            bounds[axis + 3] = std::max(bounds[axis + 3], p[axis]);
          }
        }
        EXPECT_EQ(batched[pass].boxes[i], per_instance[pass].boxes[i]) << "instance " << i;
        const std::array<float, 6> copy_box = mesh_box(batched[pass].infos[i][0]);
        for (int axis = 0; axis < 3; ++axis) {
          EXPECT_LE(copy_box[axis], bounds[axis]) << "instance " << i << ", axis " << axis;
          EXPECT_GE(copy_box[axis + 3], bounds[axis + 3]) << "instance " << i << ", axis " << axis;
        }
      }
    }
  }

  std::vector<hierarchy::SharedMesh> sheets;
};

TEST_P(ProceduralBatchedGpuTest, OneDispatchPerPassWritesWhatOneDispatchPerInstanceWrites) {
  const BatchedCase& c = GetParam();
  std::vector<Placed> wind;
  std::vector<Placed> water;
  const float step = 14.0F / static_cast<float>(c.wind.size() + c.water.size());
  float x = -7.0F;
  for (const std::uint32_t side : c.wind) wind.push_back(place(true, side, x += step));
  for (const std::uint32_t side : c.water) water.push_back(place(false, side, x += step));
  for (int i = 0; i < 8 && !(all_active(wind) && all_active(water)); ++i) frame();
  ASSERT_TRUE(all_active(wind) && all_active(water));
  const auto from = [](const std::vector<Placed>& placed, std::size_t first) {
    std::vector<const Placed*> out;
    for (std::size_t i = first; i < placed.size(); ++i) out.push_back(&placed[i]);
    return out;
  };
  {
    SCOPED_TRACE("all placed");
    expect_forms_agree(from(wind, 0), from(water, 0));
  }

  // An active wind and water instance go while the others stay.
  for (Placed* leaving : {&wind.front(), &water.front()}) {
    system->remove_node(*leaving->handle, leaving->node);
    leaving->handle.reset();
    ASSERT_TRUE(hierarchy.remove_nodes(std::span(&leaving->node, 1)));
  }
  for (int f = 0; f < 4; ++f) frame();
  SCOPED_TRACE("after removing one of each");
  expect_forms_agree(from(wind, 1), from(water, 1));
}

// Vertex counts that are no multiple of the group size, so groups straddle
// instances; and more instances than the first kernel's group has threads.
std::vector<std::uint32_t> many_sides() {
  std::vector<std::uint32_t> sides;
  for (std::uint32_t i = 0; i < 70; ++i) sides.push_back(2 + i % 3);
  return sides;
}
INSTANTIATE_TEST_SUITE_P(Batches, ProceduralBatchedGpuTest,
                         ::testing::Values(BatchedCase{"MixedSizes", {8, 11, 3}, {5, 9}},
                                           BatchedCase{"MoreInstancesThanOneGroup", many_sides(), {4, 5}}),
                         [](const ::testing::TestParamInfo<BatchedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik_scene_runtime::world::testing::procedural_wind
