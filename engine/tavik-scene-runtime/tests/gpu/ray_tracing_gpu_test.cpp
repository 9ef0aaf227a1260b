// The classical ray-tracing path on lavapipe. The BLAS composer: one structure
// per LOD with consecutive handles, compaction spread by the budget and
// swapped in three frames after the copy, a full rebuild of compacted
// structures, and refits of an animated instance after its skeleton's poses,
// whose structure is never compacted (a swapped-in copy would lose its
// refits). The ray-traced world: instance records written by its kernels
// equal CPU-made ones, and its top levels (all nodes, the selection) answer
// rays. After each step rays hit exactly what a CPU ray-triangle test over the
// same triangles hits.
#include "tavik_scene_runtime/blas_composer.hpp"
#include "tavik_scene_runtime/ray_traced_world.hpp"
#include "tavik_scene_runtime/world_ray_tracing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tavik_acceleration_structures/native.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/testing/posed_skeletons.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::blas_composer {
namespace {

namespace test_support = tavik_render_backend_vulkan::test_support;
using tavik_acceleration_structures::native::AccelerationStructureBuilderNativeDevice;

constexpr std::uint32_t kRays = 32;

constexpr const char* kRayQuery = R"(#version 460
#extension GL_EXT_ray_query : require
#define TAVIK_BINDLESS_RAY_QUERY
#include "bindless.glsl"

struct Bindings {
  Tlas tlas;
  RawBuffer rays;  // per ray: origin x, y
  RwRawBuffer result;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 32) in;
void main() {
  Bindings b = loadBindings();
  uint i = gl_LocalInvocationID.x;
  vec2 origin = vec2(uintBitsToFloat(rawLoad(b.rays, i * 8u)), uintBitsToFloat(rawLoad(b.rays, i * 8u + 4u)));
  rayQueryEXT query;
  rayQueryInitializeEXT(query, TAVIK_TLAS(b.tlas), gl_RayFlagsOpaqueEXT, 0xFF, vec3(origin, 5.0), 0.0,
                        vec3(0, 0, -1), 100.0);
  while (rayQueryProceedEXT(query)) {
  }
  uint value = 0u;
  if (rayQueryGetIntersectionTypeEXT(query, true) == gl_RayQueryCommittedIntersectionTriangleEXT) {
    value = uint(rayQueryGetIntersectionInstanceCustomIndexEXT(query, true)) + 1u;
  }
  rawStore(b.result, i * 4u, value);
}
)";

using Triangle = std::array<std::array<float, 3>, 3>;

// Whether the ray from (x, y, 5) straight down meets the triangle (Moller-Trumbore).
bool hits(const Triangle& t, float x, float y) {
  const std::array<float, 3> origin{x, y, 5.0F};
  const std::array<float, 3> direction{0, 0, -1};
  auto sub = [](const auto& a, const auto& b) { return std::array<float, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](const auto& a, const auto& b) {
    return std::array<float, 3>{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto dot = [](const auto& a, const auto& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto e1 = sub(t[1], t[0]);
  const auto e2 = sub(t[2], t[0]);
  const auto p = cross(direction, e2);
  const float det = dot(e1, p);
  if (std::abs(det) < 1e-8F) return false;
  const auto s = sub(origin, t[0]);
  const float u = dot(s, p) / det;
  if (u < 0 || u > 1) return false;
  const auto q = cross(s, e1);
  const float v = dot(direction, q) / det;
  if (v < 0 || u + v > 1) return false;
  return dot(e2, q) / det > 0;
}

class BlasComposerGpuTest : public tavik_scene_runtime::world::testing::WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device has no ray queries";
    builder = AccelerationStructureBuilderNativeDevice::create(device());
    composer = std::make_unique<BlasComposer>(std::nullopt, shared_device(),
                                              pipelines().get_pipeline("patch_freelist_buffer"));
    settings.builder = builder.get();
    for (std::uint32_t i = 0; i < kRays; ++i) {
      rays.push_back(-1.9F + 0.29F * static_cast<float>(i % 24));
      rays.push_back(i < 24 ? 0.05F : -0.37F);
    }
  }

  // A mesh of `lods` LODs; LOD k has one part of `k + 1` triangles around x = offset + 2k.
  std::shared_ptr<const StreamedMesh> mesh(std::string name, std::uint32_t lods, float offset,
                                           std::vector<Triangle>& triangles_of_lods) {
    auto mesh = std::make_shared<StreamedMesh>();
    mesh->name = std::move(name);
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t lod = 0; lod < lods; ++lod) {
      mesh->lod_part_offsets.push_back(lod);
      mesh->num_mesh_parts_per_lod.push_back(1);
      mesh->lod_activation_screen_sizes.push_back(0.5F / static_cast<float>(lod + 1));
      tavik_model_streamer::mesh::LoddedMeshPart part;
      part.index_byte_offset = static_cast<std::uint32_t>(indices.size() * 4);
      part.triangle_count = lod + 1;
      for (std::uint32_t t = 0; t <= lod; ++t) {
        const float x = offset + 2.0F * static_cast<float>(lod) + 0.3F * static_cast<float>(t);
        const float y = -0.2F * static_cast<float>(t);
        const Triangle triangle{{{x - 0.5F, y - 0.5F, 0}, {x + 0.5F, y - 0.5F, 0}, {x, y + 0.5F, 0}}};
        triangles_of_lods.push_back(triangle);
        for (const auto& vertex : triangle) {
          indices.push_back(static_cast<std::uint32_t>(positions.size() / 3));
          positions.insert(positions.end(), vertex.begin(), vertex.end());
        }
      }
      mesh->lodded_mesh_parts.push_back(part);
      mesh->mesh_part_buffer.push_back({});
    }
    mesh->buffers.positions = device().create_buffer_with_data("positions", {}, std::as_bytes(std::span(positions)));
    mesh->buffers.index = device().create_buffer_with_data("indices", {}, std::as_bytes(std::span(indices)));
    return mesh;
  }

  // A one-triangle mesh for an animated instance: the triangle in position
  // slot 0, the same moved 3 along x in slot 1.
  struct TwoPoses {
    std::shared_ptr<const StreamedMesh> mesh;
    AnimatedPositions positions;
    Triangle still;
    Triangle moved;
  };
  TwoPoses two_poses(std::string name) {
    std::vector<Triangle> triangles;
    TwoPoses poses;
    poses.mesh = mesh(name, 1, -1.0F, triangles);
    poses.still = triangles[0];
    poses.moved = triangles[0];
    for (auto& vertex : poses.moved) vertex[0] += 3.0F;
    const auto positions_of = [&](const std::string& slot_name, const Triangle& triangle) {
      std::vector<float> values;
      for (const auto& vertex : triangle) values.insert(values.end(), vertex.begin(), vertex.end());
      return device().create_buffer_with_data(slot_name, {}, std::as_bytes(std::span(values)));
    };
    poses.positions = {positions_of(name + " positions 0", poses.still),
                       positions_of(name + " positions 1", poses.moved)};
    return poses;
  }

  // The reference hits when the handle holds `triangle` alone.
  std::vector<std::uint32_t> expected_for(std::uint32_t handle, const Triangle& triangle) {
    triangles_by_handle = {{handle, {triangle}}};
    return reference();
  }

  void update(std::uint64_t frame) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    composer->update(settings, *command_buffer, skeletons, frame);
    submit(std::move(command_buffer));
  }

  // The world's structures of one mesh given with its animated copy, which
  // instance 3 writes; updated as the world updates them.
  struct CopyStructures {
    explicit CopyStructures(BlasComposerGpuTest& test)
        : test(test),
          blases(test.shared_device(), test.pipelines().get_pipeline("patch_freelist_buffer")),
          mesh_key(meshes.insert(0)),
          copy(test.two_poses("copy")) {
      blases.add_mesh(mesh_key, copy.mesh, blas_composer::AnimatedMesh{3, copy.positions});
      params.acceleration_structure_builder = test.builder.get();
    }
    void update(std::uint64_t frame) {
      params.frame_index = frame;
      test.submit(blases.update(test.device().graphics_queue()->create_command_buffer(), world::WorldGpuContext{},
                                params, test.skeletons, std::nullopt));
    }
    const blas_composer::Blas* blas() const { return blases.blas_of(mesh_key.key()); }
    BlasComposerGpuTest& test;
    world::ComposedBlases blases;
    tavik_collections::TrackingSlotMap<int> meshes;
    world::SharedMesh mesh_key;
    TwoPoses copy;
    world::WorldUpdateParams params;
  };

  // Traces the rays through a top level with one instance per published handle (custom index = handle index).
  std::vector<std::uint32_t> trace() { return trace(*composer); }
  std::vector<std::uint32_t> trace(const BlasComposer& of) {
    const auto handles = read_back<std::uint64_t>(of.blas_handles_buffer());
    return trace(handles_tlas(handles, of.blas_handles().capacity()));
  }

  std::shared_ptr<api::TopLevelAccelerationStructure> handles_tlas(const std::vector<std::uint64_t>& handles,
                                                                   std::size_t capacity) {
    std::vector<api::TlasInstance> instances;
    const std::array<float, 12> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (std::uint32_t i = 0; i < capacity; ++i) {
      if (handles[i] != 0) instances.push_back(api::TlasInstance::make(identity, i, 0xFF, 0, 0, handles[i]));
    }
    auto instance_buffer = device().create_buffer_with_data("instances", {}, std::as_bytes(std::span(instances)));
    const auto info = builder->top_level_build_info(device(), api::BuildFlags::FAST_TRACE, instance_buffer,
                                                    static_cast<std::uint32_t>(instances.size()));
    const auto tlas = builder->create_top_level(
        device(), "test tlas",
        device().create_buffer(
            "test tlas", info->build_sizes().acceleration_structure_size_in_bytes,
            {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::AccelerationStructure}));
    auto build = device().graphics_queue()->create_command_buffer();
    builder->build_top_level({shared_device(), *build}, {tlas, info});
    submit(std::move(build));
    return tlas;
  }

  std::vector<std::uint32_t> trace(const std::shared_ptr<api::TopLevelAccelerationStructure>& tlas) {
    const auto code = test_support::compile_glsl("blas_composer_ray_query", "compute", kRayQuery);
    const auto pipeline = device().create_compute_pipeline("blas ray query", test_support::spirv_asset(code));
    const auto ray_buffer = device().create_buffer_with_data("rays", {}, std::as_bytes(std::span(rays)));
    const auto result = device().create_buffer("hits", kRays * 4, {.location = api::MemoryLocation::GpuToCpu});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    auto compute = command_buffer->begin_compute();
    compute->dispatch(pipeline,
                      api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                     .bind_resource(0, tlas)
                                                     .bind_buffer(1, ray_buffer)
                                                     .bind_rw_buffer(2, result),
                                                 *command_buffer),
                      1, 1, 1);
    command_buffer->end_compute(std::move(compute));
    auto dma = command_buffer->begin_dma();
    dma->mark_buffer_for_readback(result);
    command_buffer->end_dma(std::move(dma));
    submit(std::move(command_buffer));
    const auto bytes = result->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    std::vector<std::uint32_t> hit(kRays);
    if (bytes) std::memcpy(hit.data(), bytes->data(), kRays * 4);
    return hit;
  }

  // The nearest (all lie in z = 0: the first in handle order) triangle's handle index + 1, 0 for a miss.
  std::vector<std::uint32_t> reference() const {
    std::vector<std::uint32_t> expected(kRays, 0);
    for (std::uint32_t r = 0; r < kRays; ++r) {
      for (const auto& [handle, triangles] : triangles_by_handle) {
        for (const Triangle& t : triangles) {
          if (expected[r] == 0 && hits(t, rays[2 * r], rays[2 * r + 1])) expected[r] = handle + 1;
        }
      }
    }
    return expected;
  }

  // Registers the triangles of each LOD of a composed mesh under its handle index.
  void record_triangles(const BlasKey& key, const std::vector<Triangle>& triangles) {
    const Blas* blas = composer->get(key);
    ASSERT_NE(blas, nullptr);
    std::size_t next = 0;
    for (std::uint32_t lod = 0; lod < blas->lods.size(); ++lod) {
      std::vector<Triangle> of_lod(triangles.begin() + static_cast<std::ptrdiff_t>(next),
                                   triangles.begin() + static_cast<std::ptrdiff_t>(next + lod + 1));
      next += lod + 1;
      triangles_by_handle.emplace_back(static_cast<std::uint32_t>(blas->handles.offset) + lod, std::move(of_lod));
    }
  }

  std::unique_ptr<AccelerationStructureBuilderNativeDevice> builder;
  std::unique_ptr<BlasComposer> composer;
  BlasUpdateSettings settings;
  tavik_scene_runtime::testing::PosedSkeletons skeletons;
  std::vector<float> rays;
  std::vector<std::pair<std::uint32_t, std::vector<Triangle>>> triangles_by_handle;
};

TEST_F(BlasComposerGpuTest, ThreeLodsGiveThreeStructuresWithConsecutiveHandles) {
  std::vector<Triangle> triangles;
  const BlasKey key =
      composer->compose_blas(*builder, {.mesh = mesh("rock", 3, -1.0F, triangles), .geometry_flags = {}});
  const Blas* blas = composer->get(key);
  ASSERT_NE(blas, nullptr);
  ASSERT_EQ(blas->lods.size(), 3u);
  EXPECT_EQ(blas->handles.count, 3u);
  EXPECT_EQ(blas->lods[0].bottom_level->buffer()->name(), "rock blas backing buffer");
  EXPECT_EQ(blas->lods[1].build_infos[0], blas->lods[1].build_infos[1]) << "a static mesh has one build for both slots";
  EXPECT_FALSE(blas->last_build_frame.has_value());
  update(10);
  EXPECT_EQ(composer->get(key)->last_build_frame, 10u);
  EXPECT_EQ(composer->get(key)->last_update_frame, 10u);
  const auto handles = read_back<std::uint64_t>(composer->blas_handles_buffer());
  for (std::uint32_t lod = 0; lod < 3; ++lod) {
    EXPECT_EQ(handles[blas->handles.offset + lod], blas->lods[lod].bottom_level->gpu_address(false)) << lod;
  }
  record_triangles(key, triangles);
  const auto expected = reference();
  EXPECT_NE(std::count(expected.begin(), expected.end(), 0u), static_cast<std::ptrdiff_t>(kRays)) << "rays hit";
  EXPECT_EQ(trace(), expected);
}

TEST_F(BlasComposerGpuTest, CompactionFollowsTheBudgetAndSwapsThreeFramesAfterTheCopy) {
  settings.compaction_budget = 1;
  std::vector<BlasKey> keys;
  for (int m = 0; m < 3; ++m) {
    std::vector<Triangle> triangles;
    keys.push_back(composer->compose_blas(
        *builder, {.mesh = mesh(fmt::format("mesh {}", m), 2, -1.0F + 0.7F * static_cast<float>(m), triangles),
                   .geometry_flags = {},
                   .requires_compaction = true}));
    record_triangles(keys.back(), triangles);
  }
  const auto expected = reference();
  const auto full_size = composer->get(keys[0])->lods[0].bottom_level->buffer()->size_in_bytes();
  update(10);
  EXPECT_EQ(composer->compaction_queue_length(), 3u);
  // Selected one per frame from frame 13; each read back the next frame, copied and swapped three frames later.
  const std::size_t queued_after[] = {3, 3, 2, 1, 0, 0, 0, 0, 0};
  for (std::uint64_t frame = 11; frame <= 19; ++frame) {
    update(frame);
    EXPECT_EQ(composer->compaction_queue_length(), queued_after[frame - 11]) << "frame " << frame;
    for (int m = 0; m < 3; ++m) {
      // Key m is selected in 13 + m, copied in 14 + m and swapped in 17 + m.
      const bool swapped = frame >= 17 + static_cast<std::uint64_t>(m);
      const Blas* blas = composer->get(keys[m]);
      EXPECT_EQ(blas->lods[0].compacted, swapped) << "frame " << frame << ", mesh " << m;
    }
    if (frame >= 17) {
      EXPECT_EQ(trace(), expected) << "after the swap of frame " << frame;
    }
  }
  const Blas* compacted = composer->get(keys[0]);
  EXPECT_EQ(compacted->lods[1].bottom_level->buffer()->name(), "mesh 0 blas backing buffer - Compacted");
  EXPECT_LE(compacted->lods[0].bottom_level->buffer()->size_in_bytes(), full_size);
  EXPECT_EQ(compacted->last_build_frame, 10u) << "a compaction swap keeps the build frames";

  // A full rebuild cannot build into the compacted buffers: it builds full-size replacements and swaps them in.
  settings.rebuild_all = true;
  update(20);
  settings.rebuild_all = false;
  EXPECT_EQ(composer->swap_queue_length(), 3u);
  EXPECT_TRUE(composer->get(keys[0])->lods[0].compacted) << "the compacted structures serve until the swap";
  for (std::uint64_t frame = 21; frame <= 23; ++frame) update(frame);
  for (const BlasKey& key : keys) {
    const Blas* blas = composer->get(key);
    EXPECT_FALSE(blas->lods[0].compacted);
    EXPECT_EQ(blas->lods[0].bottom_level->buffer()->size_in_bytes(),
              blas->lods[0].full_build_infos[0]->build_sizes().acceleration_structure_size_in_bytes);
  }
  EXPECT_EQ(trace(), expected) << "after the rebuild's swap";
}

TEST_F(BlasComposerGpuTest, ABatchOfTwoAndThreeLodsReadsFiveSizesInOrder) {
  std::vector<Triangle> two_triangles;
  std::vector<Triangle> three_triangles;
  const BlasKey two = composer->compose_blas(
      *builder, {.mesh = mesh("two", 2, -1.0F, two_triangles), .geometry_flags = {}, .requires_compaction = true});
  const BlasKey three = composer->compose_blas(
      *builder, {.mesh = mesh("three", 3, -0.6F, three_triangles), .geometry_flags = {}, .requires_compaction = true});
  record_triangles(two, two_triangles);
  record_triangles(three, three_triangles);
  const auto expected = reference();
  for (std::uint64_t frame = 10; frame <= 17; ++frame) update(frame);
  EXPECT_EQ(composer->compaction_queue_length(), 0u);
  EXPECT_EQ(composer->pending_compaction_count(), 0u);
  for (const BlasKey* key : {&two, &three}) {
    for (const BlasLod& lod : composer->get(*key)->lods) {
      EXPECT_TRUE(lod.compacted);
      // Each LOD took its own size: the copy holds at most the full build and still traces.
      EXPECT_LE(lod.bottom_level->buffer()->size_in_bytes(),
                lod.full_build_infos[0]->build_sizes().acceleration_structure_size_in_bytes);
    }
  }
  EXPECT_EQ(composer->get(three)->lods[2].bottom_level->buffer()->name(), "three blas backing buffer - Compacted");
  EXPECT_EQ(trace(), expected);
}

// Skinning and cloth write an animated instance's two position buffers in
// turn, so each build reads the slot of its frame: 1 on even frames, 0 on odd ones.
TEST_F(BlasComposerGpuTest, AnAnimatedInstanceBuildsFromThePositionSlotOfItsFrame) {
  const TwoPoses waving = two_poses("waving");
  const BlasKey key = composer->compose_blas(*builder, {.mesh = waving.mesh,
                                                        .geometry_flags = {},
                                                        .animated_instance = 7,
                                                        .requires_compaction = false,
                                                        .animated_positions = waving.positions});
  const Blas* blas = composer->get(key);
  ASSERT_NE(blas, nullptr);
  EXPECT_NE(blas->lods[0].build_infos[0], blas->lods[0].build_infos[1]) << "one build per position buffer";
  const auto handle = static_cast<std::uint32_t>(blas->handles.offset);
  ASSERT_NE(expected_for(handle, waving.still), expected_for(handle, waving.moved)) << "the rays tell the slots apart";

  update(9);  // the first build, on an odd frame: slot 0
  EXPECT_EQ(trace(), expected_for(handle, waving.still)) << "the build of frame 9";
  for (std::uint64_t frame = 10; frame <= 12; ++frame) {
    composer->refit(key);
    update(frame);
    EXPECT_EQ(composer->get(key)->last_update_frame, frame);
    EXPECT_EQ(composer->get(key)->last_build_frame, 9u) << "a refit keeps the build frame";
    EXPECT_EQ(trace(), expected_for(handle, frame % 2 == 0 ? waving.moved : waving.still))
        << "the refit of frame " << frame;
  }
}

// A skinned instance follows its skeleton: refitted in the update of its first
// build, then only in an update after a pose later than its last build or
// refit. Each refit reads the position slot of its frame, so the rays show
// which frame last refitted the structure.
TEST_F(BlasComposerGpuTest, AnAnimatedInstanceIsRefittedOnlyAfterItsSkeletonPoses) {
  const TwoPoses skinned = two_poses("skinned");
  const BlasKey key = composer->compose_blas(*builder, {.mesh = skinned.mesh,
                                                        .geometry_flags = {},
                                                        .animated_instance = 3,
                                                        .requires_compaction = false,
                                                        .animated_positions = skinned.positions});
  const auto handle = static_cast<std::uint32_t>(composer->get(key)->handles.offset);
  tavik_scene_runtime::testing::PosedSkeleton& skeleton = skeletons.skeleton(3);
  struct Step {
    std::uint64_t frame;
    std::optional<std::uint64_t> pose_frame;
    std::uint64_t last_update_frame;
  };
  const Step steps[] = {
      {9, std::nullopt, 9},               // built (and refitted) from slot 0
      {10, std::nullopt, 9}, {11, 9, 9},  // posed in the frame of the build: not later
      {12, 11, 12},                       // refitted from slot 1
      {13, 11, 12},                       // the same pose stamp again
      {14, 12, 12},                       // posed no later than the last refit
      {15, 14, 15},                       // refitted from slot 0
      {16, 14, 15},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "frame " << step.frame);
    skeleton.pose_frame = step.pose_frame;
    update(step.frame);
    const Blas* blas = composer->get(key);
    EXPECT_EQ(blas->last_update_frame, step.last_update_frame);
    EXPECT_EQ(blas->last_build_frame, 9u);
    EXPECT_EQ(trace(), expected_for(handle, step.last_update_frame % 2 == 0 ? skinned.moved : skinned.still));
  }
}

// A new animated structure is queued for a refit before its first build; taken
// as a rebuild it is built once, as one build may not write a structure twice.
TEST_F(BlasComposerGpuTest, ARefitTakenAsARebuildOfANewStructureBuildsItOnce) {
  settings.rebuild_instead_of_refit = true;
  const TwoPoses skinned = two_poses("skinned");
  const BlasKey key = composer->compose_blas(*builder, {.mesh = skinned.mesh,
                                                        .geometry_flags = {},
                                                        .animated_instance = 3,
                                                        .requires_compaction = false,
                                                        .animated_positions = skinned.positions});
  update(10);
  EXPECT_EQ(composer->get(key)->last_build_frame, 10u);
  EXPECT_EQ(trace(), expected_for(static_cast<std::uint32_t>(composer->get(key)->handles.offset), skinned.moved));
}

// A mesh the world gives with its animated copy (skinned or simulated) gets
// structures over the copy's two position slots: built from the slot of its
// first frame, refitted from the slot of each frame its writer reports.
TEST_F(BlasComposerGpuTest, AMeshGivenWithItsAnimatedCopyIsBuiltFromTheCopyAndRefittedAsItIsWritten) {
  CopyStructures structures(*this);
  tavik_scene_runtime::testing::PosedSkeleton& writer = skeletons.skeleton(3);
  structures.update(9);
  const blas_composer::Blas* blas = structures.blas();
  ASSERT_NE(blas, nullptr);
  EXPECT_EQ(blas->animated_instance, std::optional<blas_composer::AnimatedInstance>(3));
  const auto handle = static_cast<std::uint32_t>(blas->handles.offset);
  EXPECT_EQ(trace(structures.blases.composer()), expected_for(handle, structures.copy.still));
  writer.pose_frame = 10;  // the copy's slot 1 written in frame 10
  structures.update(10);
  EXPECT_EQ(structures.blas()->last_update_frame, 10u);
  EXPECT_EQ(trace(structures.blases.composer()), expected_for(handle, structures.copy.moved))
      << "rays still see the shape of frame 9";
}

// Under the shipped compaction setting an animated copy's structure keeps the
// shape of its last write. Built in frame 9, a compacted copy of it would be
// taken in frame 13 and swapped in from frame 16: a writer that writes once
// in between and then stops (a paused walker, a settled sheet) must leave the
// rays on that write, not on the copy's older shape.
TEST_F(BlasComposerGpuTest, AnAnimatedCopysStructureKeepsItsLastWriteUnderTheShippedCompaction) {
  ASSERT_EQ(kBlasCompactionSettings.get(), BlasCompactionSettings::AllGeometry);
  for (const std::uint64_t written : {14U, 16U}) {
    SCOPED_TRACE(::testing::Message() << "written in frame " << written);
    CopyStructures structures(*this);
    std::optional<std::uint64_t>& pose_frame = skeletons.skeleton(3).pose_frame;
    pose_frame = std::nullopt;
    for (std::uint64_t frame = 9; frame <= 21; ++frame) {
      if (frame == written) pose_frame = frame;  // an even frame: slot 1, the moved shape
      structures.update(frame);
      const auto handle = static_cast<std::uint32_t>(structures.blas()->handles.offset);
      EXPECT_EQ(trace(structures.blases.composer()),
                expected_for(handle, frame < written ? structures.copy.still : structures.copy.moved))
          << "frame " << frame;
    }
  }
}

TEST_F(BlasComposerGpuTest, NewFlagsOfACompactedStructureSwapInANewOneAndLaterOnesApplyInPlace) {
  world::ComposedBlases blases(shared_device(), pipelines().get_pipeline("patch_freelist_buffer"));
  tavik_collections::TrackingSlotMap<int> meshes;
  const world::SharedMesh mesh_key = meshes.insert(0);
  std::vector<Triangle> triangles;
  blases.add_mesh(mesh_key, mesh("flagged", 2, -1.0F, triangles), std::nullopt);
  world::WorldUpdateParams params;
  params.acceleration_structure_builder = builder.get();
  const world::WorldGpuContext gpu;
  const auto update_blases = [&](std::uint64_t frame) {
    params.frame_index = frame;
    submit(blases.update(device().graphics_queue()->create_command_buffer(), gpu, params, skeletons, std::nullopt));
  };
  for (std::uint64_t frame = 10; frame <= 17; ++frame) update_blases(frame);
  const blas_composer::Blas* blas = blases.blas_of(mesh_key.key());
  ASSERT_NE(blas, nullptr);
  ASSERT_TRUE(blas->requires_compaction) << "the default compacts every structure";
  ASSERT_TRUE(blas->lods[0].compacted);

  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  const auto warnings = [&] {
    const auto records = logs.records();
    return std::count_if(records.begin(), records.end(), [](const auto& record) {
      return record.target == world::kMeshComposerLogTarget &&
             record.message == "Compacted BLAS requires rebuild. A new BLAS is being created instead.";
    });
  };
  blases.set_geometry_flags(mesh_key, {api::GeometryFlags::NO_DUPLICATE_ANYHIT});
  update_blases(18);
  EXPECT_EQ(warnings(), 1);
  EXPECT_EQ(blases.composer().swap_queue_length(), 1u);
  EXPECT_TRUE(blases.blas_of(mesh_key.key())->lods[0].compacted) << "the compacted structure serves until the swap";
  for (std::uint64_t frame = 19; frame <= 21; ++frame) update_blases(frame);
  blas = blases.blas_of(mesh_key.key());
  EXPECT_FALSE(blas->lods[0].compacted);
  EXPECT_FALSE(blas->requires_compaction) << "a swap from a replacement clears compaction";
  EXPECT_EQ(blas->last_build_frame, 18u) << "the replacement's build frames carry over";

  blases.set_geometry_flags(mesh_key, {api::GeometryFlags::None});
  update_blases(22);
  EXPECT_EQ(warnings(), 1) << "an uncompacted structure takes new flags in place";
  EXPECT_EQ(blases.composer().swap_queue_length(), 0u);
  EXPECT_EQ(blases.blas_of(mesh_key.key())->last_build_frame, 22u);
}

// Flags given while the mesh waits for its structure (the world gives a
// streamed-in mesh's cut-out parts theirs before its first update) are built
// in: no second build, no swap, no warning.
TEST_F(BlasComposerGpuTest, FlagsGivenBeforeTheStructureIsComposedAreBuiltIn) {
  world::ComposedBlases blases(shared_device(), pipelines().get_pipeline("patch_freelist_buffer"));
  tavik_collections::TrackingSlotMap<int> meshes;
  const world::SharedMesh mesh_key = meshes.insert(0);
  std::vector<Triangle> triangles;
  blases.add_mesh(mesh_key, mesh("cut out", 1, -1.0F, triangles), std::nullopt);
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  blases.set_geometry_flags(mesh_key, {api::GeometryFlags::NON_OPAQUE});
  world::WorldUpdateParams params;
  params.acceleration_structure_builder = builder.get();
  params.frame_index = 10;
  submit(blases.update(device().graphics_queue()->create_command_buffer(), world::WorldGpuContext{}, params, skeletons,
                       std::nullopt));
  const blas_composer::Blas* blas = blases.blas_of(mesh_key.key());
  ASSERT_NE(blas, nullptr);
  EXPECT_EQ(blas->geometry_flags, (std::vector<api::GeometryFlags>{api::GeometryFlags::NON_OPAQUE}));
  EXPECT_EQ(blas->last_build_frame, 10u);
  EXPECT_EQ(blases.composer().swap_queue_length(), 0u);
  const auto records = logs.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& record) { return record.target == world::kMeshComposerLogTarget; }),
            0);
}

namespace rtw = ray_traced_world;

// Three nodes with meshes (slots 1 to 3) at x = 20, 0 and 10, so that their
// order along the space-filling curve (2, 3, 1) is not their slot order;
// node 2 shows LOD 1 of its mesh. The world learns the nodes' transforms as
// the GPU buffer holds them.
class RayTracedWorldGpuTest : public BlasComposerGpuTest {
 protected:
  void SetUp() override {
    BlasComposerGpuTest::SetUp();
    if (IsSkipped()) return;
    two_lods =
        composer->compose_blas(*builder, {.mesh = mesh("two", 2, 0.0F, two_lod_triangles), .geometry_flags = {}});
    one_lod = composer->compose_blas(*builder, {.mesh = mesh("one", 1, 0.0F, one_lod_triangles), .geometry_flags = {}});
    update(1);
    const std::uint32_t lods[4] = {0, 0, 1, 0};
    selected_lods = device().create_buffer_with_data("Node Selected LOD Buffer", {}, std::as_bytes(std::span(lods)));
    place({0.0F, 20.0F, 0.0F, 10.0F});
  }
  void TearDown() override {
    kRecipeSizeC.set(4);
    BlasComposerGpuTest::TearDown();
  }
  // Moves node n to x = `x[n]` (node 0 is the root) and aims the rays at the nodes' new places.
  void place(const std::array<float, 4>& x) {
    node_x = x;
    transforms.assign(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    for (std::uint32_t node = 0; node < 4; ++node) transforms[node][12] = x[node];  // column 3: translation
    node_transforms = device().create_buffer_with_data("node transforms", {}, std::as_bytes(std::span(transforms)));
    rays.clear();
    // Eight rays across each node's triangles (node 2's LOD 1 lies about 2.15 along x) and eight far from all.
    const float centres[4] = {x[1], x[2] + 2.15F, x[3], 100.0F};
    for (std::uint32_t i = 0; i < kRays; ++i) {
      rays.push_back(centres[i / 8] - 0.45F + 0.13F * static_cast<float>(i % 8));
      rays.push_back(i % 2 == 0 ? 0.05F : -0.35F);
    }
  }
  void attach_all() {
    for (const std::uint32_t node : {1u, 2u, 3u}) attach(node);
  }
  // Node 1 shows "two" in mask category 0, node 2 "two" in category 2, node 3 "one" in category 3.
  void attach(std::uint32_t node) {
    const Blas* shown = composer->get(node == 3 ? *one_lod : *two_lods);
    constexpr std::uint32_t kCategory[4] = {0, 0, 2, 3};
    const std::uint32_t category = kCategory[node];
    world.attach_blas_instance(
        {node, 0}, rtw::BlasInstanceSource{static_cast<std::uint32_t>(shown->handles.offset), category, {0.5F, 0, 0}});
  }
  rtw::RtUpdateContext context(api::CommandBuffer& command_buffer) {
    rtw::RtUpdateContext c{.device = shared_device(),
                           .shaders = &pipelines(),
                           .builder = builder.get(),
                           .command_buffer = &command_buffer,
                           .node_transforms = node_transforms,
                           .blas_handles = composer->blas_handles_buffer(),
                           .node_selected_lod = selected_lods,
                           .selection = selection,
                           .node_world_transform = {},
                           .force_update = force_update,
                           .rebuild_tlas = false};
    if (world_knows_transforms) {
      c.node_world_transform = [this](rtw::NodeKey node) -> std::optional<std::array<float, 16>> {
        if (node.index >= transforms.size()) return std::nullopt;
        return transforms[node.index];
      };
    }
    return c;
  }
  void update_world() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    world.update(context(*command_buffer));
    submit(std::move(command_buffer));
  }
  // The record the kernels must write for `node`.
  api::TlasInstance expected_record(std::uint32_t node) const {
    const Blas* a = composer->get(*two_lods);
    const Blas* b = composer->get(*one_lod);
    const std::uint64_t addresses[4] = {0, a->lods[0].bottom_level->gpu_address(false),
                                        a->lods[1].bottom_level->gpu_address(false),
                                        b->lods[0].bottom_level->gpu_address(false)};
    const std::uint8_t masks[4] = {0, 0x01, 0x04, 0x08};
    return api::TlasInstance::make({1, 0, 0, node_x[node], 0, 1, 0, 0, 0, 0, 1, 0}, node, masks[node], 0, 0x01,
                                   addresses[node]);
  }
  // The records of the world's top level, compared with those of `nodes` in that order.
  void expect_records_of(std::span<const std::uint32_t> nodes) const {
    ASSERT_TRUE(world.instance_set().has_value());
    const auto records = read_back<api::TlasInstance>(world.instance_set()->blas_instances);
    ASSERT_EQ(records.size(), nodes.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const api::TlasInstance expected = expected_record(nodes[i]);
      EXPECT_EQ(records[i].instance_id(), expected.instance_id()) << "instance " << i;
      EXPECT_EQ(std::memcmp(&records[i], &expected, sizeof(expected)), 0) << "instance " << i;
    }
  }
  // The instance id + 1 each ray meets first, from the triangles each node shows.
  std::vector<std::uint32_t> node_reference(std::initializer_list<std::uint32_t> nodes) const {
    return node_reference(std::span<const std::uint32_t>(nodes.begin(), nodes.size()));
  }
  std::vector<std::uint32_t> node_reference(std::span<const std::uint32_t> nodes) const {
    std::vector<std::uint32_t> expected(kRays, 0);
    for (std::uint32_t r = 0; r < kRays; ++r) {
      for (const std::uint32_t node : nodes) {
        const float shift = node_x[node];
        // Node 1 shows LOD 0 of "two" (its first triangle), node 2 LOD 1 (the next two), node 3 "one".
        std::vector<Triangle> shown;
        if (node == 1) shown.assign(two_lod_triangles.begin(), two_lod_triangles.begin() + 1);
        if (node == 2) shown.assign(two_lod_triangles.begin() + 1, two_lod_triangles.end());
        if (node == 3) shown = one_lod_triangles;
        for (const Triangle& t : shown) {
          if (expected[r] == 0 && hits(t, rays[2 * r] - shift, rays[2 * r + 1])) expected[r] = node + 1;
        }
      }
    }
    return expected;
  }

  std::vector<Triangle> two_lod_triangles;
  std::vector<Triangle> one_lod_triangles;
  std::optional<BlasKey> two_lods;
  std::optional<BlasKey> one_lod;
  std::array<float, 4> node_x{};
  std::vector<std::array<float, 16>> transforms;
  std::shared_ptr<api::Buffer> node_transforms;
  std::shared_ptr<api::Buffer> selected_lods;
  std::optional<rtw::NodeKey> selection;
  bool world_knows_transforms = true;
  bool force_update = false;
  rtw::RayTracedWorld world{std::nullopt};
};

TEST_F(RayTracedWorldGpuTest, TheKernelsWriteTheRecordsACpuWouldAndTheTopLevelAnswersRays) {
  attach_all();
  update_world();
  ASSERT_TRUE(world.instance_set().has_value());
  ASSERT_EQ(world.instance_set()->count, 3u);
  expect_records_of(std::array{2u, 3u, 1u});
  const auto tlas = world.tlas({});
  ASSERT_NE(tlas, nullptr);
  const auto expected = node_reference({1, 2, 3});
  EXPECT_GE(std::count_if(expected.begin(), expected.end(), [](std::uint32_t v) { return v != 0; }), 9);
  EXPECT_EQ(trace(tlas), expected);
  EXPECT_EQ(world.tlas({.selection = false, .lod = 5}), tlas) << "a LOD past the last takes the last";
}

// Whatever order the nodes were attached, replaced or detached in, the top
// level takes its instances along the curve through their centres (a build
// that keeps its input order gives a scattered order an overlapping tree),
// or by node slot when the world knows no transforms, each node with its own
// record, and every ray finds the node it meets.
TEST_F(RayTracedWorldGpuTest, TheTopLevelTakesItsInstancesInSpatialOrderWhateverTheAttachOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> attached;  // in order; a node named twice is replaced
    std::optional<std::uint32_t> detached_between_updates;
    bool transforms_known;
    std::vector<std::uint32_t> expected_nodes;
  };
  const std::vector<Case> cases{
      {"by slot", {1, 2, 3}, std::nullopt, true, {2, 3, 1}},
      {"reversed", {3, 2, 1}, std::nullopt, true, {2, 3, 1}},
      {"shuffled", {2, 1, 3}, std::nullopt, true, {2, 3, 1}},
      {"the first replaced last", {1, 2, 3, 1}, std::nullopt, true, {2, 3, 1}},
      {"the middle detached, then the rest", {1, 3, 2}, 3u, true, {2, 1}},
      {"no transforms known: by slot", {3, 1, 2}, std::nullopt, false, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world = rtw::RayTracedWorld{std::nullopt};
    world_knows_transforms = c.transforms_known;
    for (const std::uint32_t node : c.attached) attach(node);
    update_world();
    if (c.detached_between_updates) {
      world.attach_blas_instance({*c.detached_between_updates, 0}, std::nullopt);
      update_world();
    }
    expect_records_of(c.expected_nodes);
    EXPECT_EQ(trace(world.tlas({})), node_reference(std::span<const std::uint32_t>(c.expected_nodes)));
  }
}

// Nodes that move keep their places in the top level (no sort while the set
// is unchanged) and are still found where they are; the next change of the
// set orders them by where they are then.
TEST_F(RayTracedWorldGpuTest, MovedInstancesStayFoundAndTakeNewPlacesWhenTheSetChanges) {
  attach_all();
  update_world();
  expect_records_of(std::array{2u, 3u, 1u});
  place({0.0F, -10.0F, 30.0F, 10.0F});
  force_update = true;
  update_world();
  expect_records_of(std::array{2u, 3u, 1u});
  EXPECT_EQ(trace(world.tlas({})), node_reference({1, 2, 3}));
  force_update = false;
  attach(3);  // replaced: the set changes
  update_world();
  expect_records_of(std::array{1u, 3u, 2u});
  EXPECT_EQ(trace(world.tlas({})), node_reference({1, 2, 3}));
}

// Boxes and the order the curve gives their centres.
TEST(RayTracedWorldOrder, BoxCentresFollowTheMortonCurve) {
  using Box = std::pair<std::array<float, 3>, std::array<float, 3>>;
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    std::vector<std::uint32_t> order;
  };
  const std::vector<Case> cases{
      {"empty", {}, {}},
      {"one", {{{1, 1, 1}, {2, 2, 2}}}, {0}},
      // The four corners of a square in z = 0: Z order is (0,0), (1,0), (0,1), (1,1).
      {"a square's corners",
       {{{9, 9, 0}, {11, 11, 0}}, {{-1, -1, 0}, {1, 1, 0}}, {{-1, 9, 0}, {1, 11, 0}}, {{9, -1, 0}, {11, 1, 0}}},
       {1, 3, 2, 0}},
      // A cube's corners: x is the lowest bit, then y, then z.
      {"a cube's corners",
       {{{1, 1, 1}, {1, 1, 1}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 1, 1}, {0, 1, 1}},
        {{1, 0, 0}, {1, 0, 0}},
        {{0, 0, 1}, {0, 0, 1}},
        {{1, 1, 0}, {1, 1, 0}},
        {{0, 1, 0}, {0, 1, 0}},
        {{1, 0, 1}, {1, 0, 1}}},
       {1, 3, 6, 5, 4, 7, 2, 0}},
      // Along one axis the curve is that axis's order, however wide the boxes.
      {"a row", {{{4, 0, 0}, {6, 0, 0}}, {{-10, 0, 0}, {10, 0, 0}}, {{2, 0, 0}, {2, 0, 0}}}, {1, 2, 0}},
      // Quadrant by quadrant: neither x then y, y then x, nor x + y give this order.
      {"quadrant by quadrant",
       {{{1, 1, 0}, {1, 1, 0}},
        {{0.49F, 0.9F, 0}, {0.49F, 0.9F, 0}},
        {{0.51F, 0, 0}, {0.51F, 0, 0}},
        {{0.49F, 0.49F, 0}, {0.49F, 0.49F, 0}},
        {{0, 0, 0}, {0, 0, 0}}},
       {4, 3, 2, 1, 0}},
      {"equal centres keep their order",
       {{{0, 0, 0}, {2, 2, 2}}, {{1, 1, 1}, {1, 1, 1}}, {{5, 5, 5}, {5, 5, 5}}},
       {0, 1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::array<float, 3>> centres;
    for (const auto& [low, high] : c.boxes) {
      centres.push_back({(low[0] + high[0]) / 2, (low[1] + high[1]) / 2, (low[2] + high[2]) / 2});
    }
    EXPECT_EQ(rtw::spatial_order(centres), c.order) << c.name;
  }
  // Codes at the corners of the bounds: every bit of one axis, or none.
  EXPECT_EQ(rtw::morton_code({0, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0u);
  EXPECT_EQ(rtw::morton_code({1, 0, 0}, {0, 0, 0}, {1, 1, 1}), 0x1249249249249249u);
  EXPECT_EQ(rtw::morton_code({0, 0, 1}, {0, 0, 0}, {1, 1, 1}), 0x1249249249249249u << 2);
  EXPECT_EQ(rtw::morton_code({5, -5, 2}, {0, 0, 0}, {1, 1, 1}), 0x1249249249249249u | 0x1249249249249249u << 2)
      << "points outside the bounds take their edge";
}

TEST_F(RayTracedWorldGpuTest, TheSelectionTopLevelHoldsTheSelectedInstanceOnly) {
  attach_all();
  selection = rtw::NodeKey{2, 0};
  update_world();
  ASSERT_TRUE(world.selection_set().has_value());
  EXPECT_EQ(world.selection_set()->count, 1u);
  const auto selected = world.tlas({.selection = true, .lod = 0});
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(trace(selected), node_reference({2}));
  selection.reset();
  update_world();
  EXPECT_EQ(world.tlas({.selection = true, .lod = 0}), nullptr) << "clearing the selection drops its top level";
}

TEST_F(RayTracedWorldGpuTest, ReplacedAndDetachedInstancesLeaveInTheNextUpdate) {
  attach_all();
  update_world();
  world.attach_blas_instance({1, 0}, std::nullopt);
  EXPECT_EQ(world.instances().size(), 3u) << "removal waits for the update";
  update_world();
  ASSERT_EQ(world.instances().size(), 2u);
  EXPECT_EQ(trace(world.tlas({})), node_reference({2, 3}));
}

TEST_F(RayTracedWorldGpuTest, NothingIsRecordedWithoutChangesWhenTheEveryFrameBuildIsOff) {
  attach_all();
  update_world();
  kRecipeSizeC.set(0);
  tavik_render_backend_api::fakes::ReplayLogCommandBuffer recording;
  world.update(context(recording));
  EXPECT_TRUE(recording.replayed.empty());
  EXPECT_TRUE(recording.descriptor_data.empty());
  kRecipeSizeC.set(4);
  tavik_render_backend_api::fakes::ReplayLogCommandBuffer every_frame;
  world.update(context(every_frame));
  EXPECT_FALSE(every_frame.replayed.empty()) << "the top level is rebuilt every frame while the toggle is non-zero";
}

TEST(RayTracedWorldRecords, InstanceIdsKeep24BitsAndMaskCategoriesPickOneBit) {
  EXPECT_EQ(rtw::node_blas_instance_data(0x1234567, 1, 9).words,
            (std::array<std::uint32_t, 3>{0x02234567, 0x01000000, 9}));
  struct Case {
    std::uint32_t category;
    std::uint8_t mask;
    std::size_t warnings;
  };
  const Case cases[] = {{0, 0x01, 0}, {1, 0x02, 0}, {2, 0x04, 0}, {3, 0x08, 0}, {4, 0x01, 1}, {40, 0x01, 1}};
  for (const Case& c : cases) {
    auto& logs = tavik_foundation::testing::capture_logs();
    logs.clear();
    EXPECT_EQ(rtw::instance_mask(c.category), c.mask) << c.category;
    const auto records = logs.records();
    const auto warnings = std::count_if(records.begin(), records.end(),
                                        [](const auto& record) { return record.target == rtw::kLogTarget; });
    EXPECT_EQ(static_cast<std::size_t>(warnings), c.warnings) << c.category;
    // The mask must make a valid instance record.
    (void)api::TlasInstance::make({}, 1, rtw::instance_mask(c.category), 0, 0x01, 0);
  }
  // Water instances take bit 3, which the sun's shadow rays leave out; every other kind bit 0.
  using tavik_model_streamer::mesh::MeshType;
  for (const auto& [type, mask] : {std::pair{MeshType::Water, 0x08}, std::pair{MeshType::Default, 0x01},
                                   std::pair{MeshType::Cloth, 0x01}, std::pair{MeshType::Decal, 0x01}}) {
    EXPECT_EQ(rtw::instance_mask(rtw::mask_category(type)), mask) << static_cast<int>(type);
  }
}

TEST(BlasCompaction, SettingsDecideWhichStructuresAreCompacted) {
  struct Case {
    BlasCompactionSettings settings;
    bool animated;
    bool compacted;
  };
  const Case cases[] = {
      {BlasCompactionSettings::Disabled, false, false},
      {BlasCompactionSettings::Disabled, true, false},
      {BlasCompactionSettings::OnlyStaticGeometry, false, true},
      {BlasCompactionSettings::OnlyStaticGeometry, true, false},
      {BlasCompactionSettings::AllGeometry, false, true},
      {BlasCompactionSettings::AllGeometry, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requires_compaction(c.settings, c.animated), c.compacted)
        << static_cast<int>(c.settings) << (c.animated ? " animated" : " static");
  }
  EXPECT_EQ(kBlasCompactionSettings.get(), BlasCompactionSettings::AllGeometry);
}

}  // namespace
}  // namespace tavik_scene_runtime::blas_composer
