// The hierarchy's transform passes on lavapipe, with the validation layer and
// its synchronization checks: world and inverse-transpose transforms against
// a CPU reference, skipped work on unchanged frames, and transform overrides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace tavik_scene_runtime::hierarchy {
namespace {

namespace compute_packet = api::compute_packet;

struct DispatchRecord {
  std::string pipeline;
  std::uint32_t groups = 0;
  std::vector<std::uint32_t> push;
};

struct Frame {
  std::shared_ptr<api::Buffer> world;
  std::shared_ptr<api::Buffer> inverse_transpose;
  std::vector<DispatchRecord> dispatches;
};

class HierarchyGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    // Two pages (16384 elements) hold every tree here; the full reservation
    // would give each GPU array hundreds of megabytes.
    kGpuArrayReservationPages.set(2);
  }
  void TearDown() override {
    kGpuArrayReservationPages.set(1280);
    GpuFrameTest::TearDown();
  }

  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    record(*command_buffer);
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {})->wait();
  }

  // The hierarchy's part of a world update, as one submitted frame.
  Frame run_frame(Hierarchy& hierarchy) {
    Frame frame;
    submit([&](api::CommandBuffer& command_buffer) {
      const HierarchyGpuContext context{device(), command_buffer, shaders()};
      auto encoder = command_buffer.begin_compute();
      hierarchy.update();
      hierarchy.flush_valid_and_parent_arrays(device(), command_buffer);
      const auto local = hierarchy.upload_local_transforms(device(), command_buffer);
      hierarchy.apply_local_transform_overrides(context, *encoder, local);
      frame.world = hierarchy.calculate_world_space_transforms(
          context, *encoder, local, hierarchy.parent_indices_buffer(), hierarchy.valid_node_indices_buffer());
      frame.inverse_transpose = hierarchy.calculate_inverse_transpose_transforms(context, *encoder, frame.world);
      for (const auto& packet : encoder->packets()) {
        if (const auto* dispatch = std::get_if<compute_packet::Dispatch>(&packet)) {
          const auto words = dispatch->push_constants.words();
          frame.dispatches.push_back(
              {std::string(dispatch->pipeline->name()), dispatch->x, {words.begin(), words.end()}});
        }
      }
      command_buffer.end_compute(std::move(encoder));
    });
    return frame;
  }

  template <typename T>
  static std::vector<T> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    auto target =
        device().create_buffer("test readback", buffer->size_in_bytes(), {.location = api::MemoryLocation::GpuToCpu});
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      dma->copy_buffer_to_buffer(buffer, target);
      dma->mark_buffer_for_readback(target);
      command_buffer.end_dma(std::move(dma));
    });
    const auto bytes = target->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    std::vector<T> values(bytes ? bytes->size() / sizeof(T) : 0);
    if (!values.empty()) std::memcpy(values.data(), bytes->data(), values.size() * sizeof(T));
    return values;
  }
};

// Rotation-like matrices with modest scale, a third of them mirrored, so deep
// products stay well conditioned.
Mat4 random_transform(std::mt19937& random) {
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), scale(0.9f, 1.1f), offset(-1.0f, 1.0f);
  const float a = angle(random), b = angle(random);
  const float s = scale(random) * (std::uniform_int_distribution<int>(0, 2)(random) == 0 ? -1.0f : 1.0f);
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Rotation about z by a, then about x by b, x axis scaled by s.
  return {s * ca,         s * sa * cb,    s * sa * sb,    0, -sa, ca * cb, ca * sb, 0, 0, -sb, cb, 0,
          offset(random), offset(random), offset(random), 1};
}

// World transforms computed top-down in double precision.
std::vector<std::array<double, 16>> reference_world(const Hierarchy& hierarchy) {
  std::vector<std::array<double, 16>> world(hierarchy.slot_count());
  std::vector<bool> done(hierarchy.slot_count(), false);
  const std::function<void(std::uint32_t)> compute = [&](std::uint32_t slot) {
    if (done[slot]) return;
    const Mat4& local = hierarchy.local_transform(slot);
    std::array<double, 16> parent{};
    if (const auto up = hierarchy.node(slot).parent) {
      compute(up->index);
      parent = world[up->index];
    } else {
      for (int i = 0; i < 4; ++i) parent[i * 5] = 1;
    }
    for (int column = 0; column < 4; ++column) {
      for (int row = 0; row < 4; ++row) {
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += parent[k * 4 + row] * local[column * 4 + k];
        world[slot][column * 4 + row] = sum;
      }
    }
    done[slot] = true;
  };
  for (const std::uint32_t slot : hierarchy.valid_node_indices()) compute(slot);
  return world;
}

std::array<double, 9> inverse_transpose(const std::array<double, 16>& m) {
  const auto e = [&](int row, int column) { return m[column * 4 + row]; };
  std::array<double, 9> out{};
  double det = 0;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      const int r0 = (row + 1) % 3, r1 = (row + 2) % 3, c0 = (column + 1) % 3, c1 = (column + 2) % 3;
      // Cofactor (row, column); the inverse transpose is the cofactor matrix over the determinant.
      out[column * 3 + row] = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
    }
  }
  for (int column = 0; column < 3; ++column) det += e(0, column) * out[column * 3 + 0];
  for (double& value : out) value /= det;
  return out;
}

class HierarchyTransformsGpuTest : public HierarchyGpuTest {
 protected:
  void expect_matches_reference(const Hierarchy& hierarchy, const Frame& frame) {
    const std::vector<float> world = read_back<float>(frame.world);
    const std::vector<float> it = read_back<float>(frame.inverse_transpose);
    ASSERT_GE(world.size(), std::size_t{hierarchy.slot_count()} * 16);
    ASSERT_GE(it.size(), std::size_t{hierarchy.slot_count()} * 9);
    const auto reference = reference_world(hierarchy);
    int mismatches = 0;
    for (const std::uint32_t slot : hierarchy.valid_node_indices()) {
      const std::array<double, 9> expected_it = inverse_transpose(reference[slot]);
      for (int i = 0; i < 16; ++i) {
        const double expected = reference[slot][i];
        if (std::abs(world[slot * 16 + i] - expected) > 1e-5 * std::max(1.0, std::abs(expected)) && mismatches++ < 5) {
          ADD_FAILURE() << "world transform of slot " << slot << " element " << i << ": " << world[slot * 16 + i]
                        << " != " << expected;
        }
      }
      for (int i = 0; i < 9; ++i) {
        const double expected = expected_it[i];
        if (std::abs(it[slot * 9 + i] - expected) > 1e-5 * std::max(1.0, std::abs(expected)) && mismatches++ < 5) {
          ADD_FAILURE() << "inverse transpose of slot " << slot << " element " << i << ": " << it[slot * 9 + i]
                        << " != " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
};

TEST_F(HierarchyTransformsGpuTest, RandomTreesMatchTheCpuProduct) {
  std::mt19937 random(20261218);
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes{hierarchy.root()};
  for (int i = 0; i < 10000; ++i) {
    const NodeHandle parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    nodes.push_back(hierarchy.add_node({.local_transform = random_transform(random), .parent = parent}));
  }
  const Frame first = run_frame(hierarchy);
  ASSERT_EQ(first.dispatches.size(), 2u);
  EXPECT_EQ(first.dispatches[0].pipeline, "calculate_world_transforms");
  EXPECT_EQ(first.dispatches[0].groups, (10001u + 63) / 64);
  EXPECT_EQ(first.dispatches[0].push, std::vector<std::uint32_t>{10001});
  EXPECT_EQ(first.dispatches[1].pipeline, "calculate_inverse_transpose_transforms");
  expect_matches_reference(hierarchy, first);

  // Leaves removed, subtrees moved and transforms changed: the next frame
  // uploads only what changed and computes again over the gaps.
  hierarchy.update();
  std::vector<NodeHandle> leaves(hierarchy.leaf_nodes().begin(), hierarchy.leaf_nodes().begin() + 500);
  ASSERT_TRUE(hierarchy.remove_nodes(leaves));
  for (int i = 0; i < 300; ++i) {
    const NodeHandle node = nodes[std::uniform_int_distribution<std::size_t>(1, nodes.size() - 1)(random)];
    const NodeHandle parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    if (!hierarchy.is_live(node)) continue;
    (void)hierarchy.update_node(node, node_change::Parent{parent});  // refused when dead or cyclic
    ASSERT_TRUE(hierarchy.update_node(node, node_change::Transform{random_transform(random)}));
  }
  const Frame second = run_frame(hierarchy);
  EXPECT_EQ(second.dispatches.size(), 2u);
  EXPECT_NE(second.world, first.world);
  expect_matches_reference(hierarchy, second);
}

TEST_F(HierarchyTransformsGpuTest, UnchangedFramesReuseTheirBuffersWithoutDispatching) {
  Hierarchy hierarchy;
  const Frame root_only = run_frame(hierarchy);
  ASSERT_EQ(root_only.dispatches.size(), 2u);
  EXPECT_EQ(root_only.dispatches[0].groups, 1u);
  EXPECT_EQ(root_only.dispatches[0].push, std::vector<std::uint32_t>{1});
  EXPECT_EQ(read_back<float>(root_only.world).at(15), 1.0f);

  const NodeHandle node = hierarchy.add_node({.local_transform = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}});
  const Frame changed = run_frame(hierarchy);
  EXPECT_EQ(changed.dispatches.size(), 2u);
  for (int frame = 1; frame <= 9; ++frame) {
    const Frame unchanged = run_frame(hierarchy);
    EXPECT_TRUE(unchanged.dispatches.empty()) << frame;
    EXPECT_EQ(unchanged.world, changed.world);
    EXPECT_EQ(unchanged.inverse_transpose, changed.inverse_transpose);
    EXPECT_EQ(hierarchy.unchanged_frames(), static_cast<std::uint32_t>(frame));
    const auto& pool = hierarchy.world_transforms_pool().buffers();
    const int held = (pool[0] != nullptr) + (pool[1] != nullptr);
    // The ninth frame in a row lets the other buffer go.
    EXPECT_EQ(held, frame < 9 ? 2 : 1) << frame;
  }
  const std::vector<float> world = read_back<float>(changed.world);
  EXPECT_EQ((std::vector<float>(world.begin() + 16, world.begin() + 32)),
            (std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
  const std::vector<float> it = read_back<float>(changed.inverse_transpose);
  EXPECT_EQ((std::vector<float>(it.begin() + 9, it.begin() + 18)),
            (std::vector<float>{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}));

  // A GPU pass overwrote a local transform: marking it dirty computes again.
  hierarchy.mark_local_transform_dirty(node.index);
  const Frame after_mark = run_frame(hierarchy);
  EXPECT_EQ(after_mark.dispatches.size(), 2u);
  EXPECT_EQ(hierarchy.unchanged_frames(), 0u);
  const auto& pool = hierarchy.world_transforms_pool().buffers();
  EXPECT_TRUE(pool[0] != nullptr && pool[1] != nullptr);
}

TEST_F(HierarchyTransformsGpuTest, OverridesReplaceLocalTransformsOnce) {
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes;
  for (int i = 0; i < 70; ++i) nodes.push_back(hierarchy.add_node({}));
  run_frame(hierarchy);

  // 65 records: slot i + 1 moves to (i, 2i, 0), plus one naming a slot far
  // past the buffer, which is left alone.
  constexpr std::uint32_t kRecords = 65;
  std::vector<std::byte> bytes(kTransformOverrideSize * kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    const std::uint32_t slot = i == kRecords - 1 ? 0x00FFFFFFu : i + 1;
    Mat4 transform = kIdentity;
    transform[12] = static_cast<float>(i);
    transform[13] = static_cast<float>(2 * i);
    std::memcpy(bytes.data() + i * kTransformOverrideSize, &slot, 4);
    std::memcpy(bytes.data() + i * kTransformOverrideSize + 4, transform.data(), 64);
  }
  hierarchy.set_transform_overrides(device().create_buffer_with_data(
      "overrides", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, bytes));
  const Frame overridden = run_frame(hierarchy);
  ASSERT_EQ(overridden.dispatches.size(), 3u);
  EXPECT_EQ(overridden.dispatches[0].pipeline, "override_transform");
  EXPECT_EQ(overridden.dispatches[0].groups, 2u);
  EXPECT_EQ(overridden.dispatches[0].push, (std::vector<std::uint32_t>{65, 0, 0}));
  const std::vector<float> world = read_back<float>(overridden.world);
  for (std::uint32_t i = 0; i + 1 < kRecords; ++i) {
    EXPECT_EQ(world[(i + 1) * 16 + 12], static_cast<float>(i)) << i;
    EXPECT_EQ(world[(i + 1) * 16 + 13], static_cast<float>(2 * i)) << i;
  }
  EXPECT_EQ(world[66 * 16 + 12], 0.0f);
  // The override buffer is consumed: the next frame has nothing to do.
  EXPECT_TRUE(run_frame(hierarchy).dispatches.empty());
}

}  // namespace
}  // namespace tavik_scene_runtime::hierarchy
