// The hierarchy's transform passes and its visualizer on lavapipe, with the
// validation layer and its synchronization checks: world and inverse-transpose
// transforms against a CPU reference, skipped work on unchanged frames,
// transform overrides, and the visualizer's passes drawn into a target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"

namespace tavik_scene_runtime::hierarchy {
namespace {

namespace compute_packet = api::compute_packet;

// One recorded compute dispatch, copied out by value because run_frame gives the encoder away
// before the tests look at it. groups is the x group count alone; push holds the push constants as
// 32-bit words, so a test can compare them with a plain vector.
struct DispatchRecord {
  std::string pipeline;
  std::uint32_t groups = 0;
  std::vector<std::uint32_t> push;
};

// What one run_frame leaves behind. The shared pointers keep both buffers alive after the frame,
// so a test can read them back later. They also make pointer comparison between frames meaningful:
// while an old Frame is held, its buffer's address can't be taken by a new allocation.
struct Frame {
  std::shared_ptr<api::Buffer> world;
  std::shared_ptr<api::Buffer> inverse_transpose;
  std::vector<DispatchRecord> dispatches;
};

class HierarchyGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // Two pages of 8192 elements must hold the largest tree here, the root plus 10,000 nodes in
  // RandomTreesMatchTheCpuProduct. A test with more than 16384 nodes needs a larger value.
  void SetUp() override {
    GpuFrameTest::SetUp();
    // Two pages (16384 elements) hold every tree here; the full reservation
    // would give each GPU array hundreds of megabytes.
    kGpuArrayReservationPages.set(2);
  }
  void TearDown() override {
    // The setting is global and outlives the fixture, so it is set again here; otherwise later
    // tests in the same process would run with two pages.
    kGpuArrayReservationPages.set(1280);
    GpuFrameTest::TearDown();
  }

  // Records and waits in one call. That is why the callback in run_frame may capture locals by
  // reference, and why the frame's buffers can be read as soon as it returns.
  static void submit(const std::function<void(api::CommandBuffer&)>& record) {
    tavik_render_backend_vulkan::test_support::submit_and_wait(device(), record);
  }

  // The hierarchy's part of a world update, as one submitted frame.
  Frame run_frame(Hierarchy& hierarchy) {
    Frame frame;
    submit([&](api::CommandBuffer& command_buffer) {
      const HierarchyGpuContext context{device(), command_buffer, shaders()};
      auto encoder = command_buffer.begin_compute();
      // The order of these calls matters. The hierarchy is brought up to date before its arrays
      // are flushed, the overrides edit the local transforms before the world pass reads them, and
      // the inverse-transpose pass takes the world buffer that was just computed.
      hierarchy.update();
      hierarchy.flush_valid_and_parent_arrays(device(), command_buffer);
      const auto local = hierarchy.upload_local_transforms(device(), command_buffer);
      hierarchy.apply_local_transform_overrides(context, *encoder, local);
      frame.world =
          hierarchy.calculate_world_space_transforms(context, *encoder, local, hierarchy.parent_indices_buffer());
      frame.inverse_transpose = hierarchy.calculate_inverse_transpose_transforms(context, *encoder, frame.world);
      // Has to run before end_compute, which takes the encoder by move. Packets of other kinds are
      // skipped, so dispatches lists the compute work alone, in recording order.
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

  // T has to match the element type the shader wrote. The result may be longer than the slots in
  // use, so callers check for a minimum size and then index by slot.
  template <typename T>
  static std::vector<T> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    return tavik_render_backend_vulkan::test_support::read_back_buffer<T>(device(), buffer);
  }
};

// Rotation-like matrices with modest scale, a third of them mirrored, so deep
// products stay well conditioned.
Mat4 random_transform(std::mt19937& random) {
  // The draws are evaluated left to right, here and in the braced return value, so a given seed
  // always builds the same matrix.
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), scale(0.9f, 1.1f), offset(-1.0f, 1.0f);
  const float a = angle(random), b = angle(random);
  // One draw in three is 0 and flips the sign. The scale applies to the x axis only, so the
  // determinant equals s, between 0.9 and 1.1 in magnitude and never zero. Being non-uniform, it
  // also makes the inverse transpose differ from the plain upper 3x3, so a pass that merely copied
  // that part would fail.
  const float s = scale(random) * (std::uniform_int_distribution<int>(0, 2)(random) == 0 ? -1.0f : 1.0f);
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Rotation about z by a, then about x by b, x axis scaled by s.
  return {s * ca,         s * sa * cb,    s * sa * sb,    0, -sa, ca * cb, ca * sb, 0, 0, -sb, cb, 0,
          offset(random), offset(random), offset(random), 1};
}

// A signed axis permutation (a rotation by quarter turns, mirrored when its
// determinant is negative) and a whole-number offset: products of any length
// are exact in floats, so a deep chain must come out exactly, and a product
// taken in the wrong order or with the wrong parent cannot pass.
Mat4 exact_transform(std::mt19937& random) {
  std::array<int, 3> axes{0, 1, 2};
  std::shuffle(axes.begin(), axes.end(), random);
  // Offsets of at most 3 keep deep chains exact: after 2000 levels a world coordinate is at most
  // 6000 in magnitude, far below 2^24, where floats stop holding every whole number.
  std::uniform_int_distribution<int> sign(0, 1), offset(-3, 3);
  Mat4 m{};
  // Each column gets a single non-zero entry, in the row the shuffle gave it. With axes {2, 0, 1},
  // column 0 sets m[2], column 1 sets m[4] and column 2 sets m[9].
  for (int column = 0; column < 3; ++column) m[column * 4 + axes[column]] = sign(random) == 0 ? -1.0f : 1.0f;
  for (int row = 0; row < 3; ++row) m[12 + row] = static_cast<float>(offset(random));
  m[15] = 1;
  return m;
}

// World transforms computed top-down in double precision.
std::vector<std::array<double, 16>> reference_world(const Hierarchy& hierarchy) {
  std::vector<std::array<double, 16>> world(hierarchy.slot_count());
  std::vector<bool> done(hierarchy.slot_count(), false);
  // A std::function, because the lambda has to call itself by name. It computes the parent first,
  // so valid_node_indices may list slots in whatever order, and done keeps a shared ancestor from
  // being computed twice. The recursion goes as deep as the tree, about 2000 calls for the long
  // chain.
  const std::function<void(std::uint32_t)> compute = [&](std::uint32_t slot) {
    if (done[slot]) return;
    const Mat4& local = hierarchy.local_transform(slot);
    std::array<double, 16> parent{};
    if (const auto up = hierarchy.node(slot).parent) {
      compute(up->index);
      parent = world[up->index];
    } else {
      // A node without a parent is multiplied by the identity; i * 5 visits the diagonal elements
      // 0, 5, 10 and 15.
      for (int i = 0; i < 4; ++i) parent[i * 5] = 1;
    }
    for (int column = 0; column < 4; ++column) {
      for (int row = 0; row < 4; ++row) {
        double sum = 0;
        // Column-major parent * local: element (row, column) lives at column * 4 + row. For the x
        // offset (column 3, row 0) this sums parent[0] * local[12], parent[4] * local[13],
        // parent[8] * local[14] and parent[12] * local[15], so the parent's axes turn the child's
        // offset before the parent's own is added.
        for (int k = 0; k < 4; ++k) sum += parent[k * 4 + row] * local[column * 4 + k];
        world[slot][column * 4 + row] = sum;
      }
    }
    done[slot] = true;
  };
  for (const std::uint32_t slot : hierarchy.valid_node_indices()) compute(slot);
  return world;
}

// CPU reference for the 3x3 pass, with a column-major result of nine values. The matrix must be
// invertible, as the cofactors are divided by the determinant. For a uniform scale of 2 the
// diagonal cofactors are 4 and the determinant is 8, which gives 0.5.
std::array<double, 9> inverse_transpose(const std::array<double, 16>& m) {
  const auto e = [&](int row, int column) { return m[column * 4 + row]; };
  std::array<double, 9> out{};
  double det = 0;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // Taking the next two rows and columns cyclically builds the cofactor's sign in, so no
      // separate (-1)^(row + column) is needed. For (0, 1) the rows are 1, 2 and the columns 2, 0,
      // giving e(1,2) * e(2,0) - e(1,0) * e(2,2), already negated.
      const int r0 = (row + 1) % 3, r1 = (row + 2) % 3, c0 = (column + 1) % 3, c1 = (column + 2) % 3;
      // Cofactor (row, column); the inverse transpose is the cofactor matrix over the determinant.
      out[column * 3 + row] = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
    }
  }
  // Expansion along row 0, using the cofactors found above; this has to come before the loop that
  // divides them.
  for (int column = 0; column < 3; ++column) det += e(0, column) * out[column * 3 + 0];
  for (double& value : out) value /= det;
  return out;
}

// Compares the transform passes with the CPU reference in two ways: within a tolerance for random
// matrices, and exactly for whole-number ones. The ASSERT macros in these helpers leave only the
// helper, so the calling test carries on after a failure.
class HierarchyTransformsGpuTest : public HierarchyGpuTest {
 protected:
  // One world-transform dispatch per level, root first, each over exactly the
  // nodes of its level (counted here from the parents), then the inverse transpose.
  static void expect_level_dispatches(const Hierarchy& hierarchy, const Frame& frame) {
    // Depths are found by walking the parent links, independently of the levels the hierarchy
    // keeps itself. The cost is quadratic for a chain, about two million steps at 2000 nodes,
    // which a CPU loop can afford.
    std::vector<std::uint32_t> depth(hierarchy.slot_count(), 0);
    std::vector<std::uint32_t> per_level;
    for (const std::uint32_t slot : hierarchy.valid_node_indices()) {
      for (auto up = hierarchy.node(slot).parent; up; up = hierarchy.node(up->index).parent) ++depth[slot];
      if (per_level.size() <= depth[slot]) per_level.resize(depth[slot] + 1, 0);
      ++per_level[depth[slot]];
    }
    ASSERT_EQ(hierarchy.level_count(), per_level.size());
    // One more than the levels, for the inverse transpose. A frame with overrides has a further
    // dispatch in front, so this helper doesn't fit it.
    ASSERT_EQ(frame.dispatches.size(), per_level.size() + 1);
    std::uint32_t start = 0;
    for (std::size_t level = 0; level < per_level.size(); ++level) {
      const DispatchRecord& dispatch = frame.dispatches[level];
      EXPECT_EQ(dispatch.pipeline, "calculate_world_transforms") << level;
      // Rounds up to groups of 64 nodes: 64 nodes take one group, 65 take two.
      EXPECT_EQ(dispatch.groups, (per_level[level] + 63) / 64) << level;
      // The push constants are the first position and the node count of the level, in a list where
      // the levels follow each other without gaps. A root with three children gives {0, 1} and
      // then {1, 3}.
      EXPECT_EQ(dispatch.push, (std::vector<std::uint32_t>{start, per_level[level]})) << level;
      start += per_level[level];
    }
    EXPECT_EQ(start, hierarchy.valid_count());
    EXPECT_EQ(frame.dispatches.back().pipeline, "calculate_inverse_transpose_transforms");
  }

  // Checks both output buffers for the valid slots. Comparing against double precision means the
  // tolerance has to cover the GPU's rounding alone, with hardly any from the reference.
  void expect_matches_reference(const Hierarchy& hierarchy, const Frame& frame) {
    const std::vector<float> world = read_back<float>(frame.world);
    const std::vector<float> it = read_back<float>(frame.inverse_transpose);
    // The buffers can be larger than needed but never smaller, or the indexing below would run
    // past the end. World matrices take 16 floats per slot and inverse transposes 9, packed
    // without padding.
    ASSERT_GE(world.size(), std::size_t{hierarchy.slot_count()} * 16);
    ASSERT_GE(it.size(), std::size_t{hierarchy.slot_count()} * 9);
    const auto reference = reference_world(hierarchy);
    int mismatches = 0;
    for (const std::uint32_t slot : hierarchy.valid_node_indices()) {
      const std::array<double, 9> expected_it = inverse_transpose(reference[slot]);
      for (int i = 0; i < 16; ++i) {
        const double expected = reference[slot][i];
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 1e-5 for an
        // expected 0.2, 1e-4 for an expected 10. The counter sits behind the comparison, so it
        // grows on mismatches only; the first five, over both buffers, are printed and the rest
        // are just counted.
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

  // For trees built with exact_transform only, where neither floats nor doubles round, so the test
  // is plain inequality without a tolerance. A negative zero still equals zero, which matters
  // because products with -1 produce them. The inverse transpose isn't checked here.
  void expect_exact_reference(const Hierarchy& hierarchy, const Frame& frame) {
    const std::vector<float> world = read_back<float>(frame.world);
    ASSERT_GE(world.size(), std::size_t{hierarchy.slot_count()} * 16);
    const auto reference = reference_world(hierarchy);
    int mismatches = 0;
    for (const std::uint32_t slot : hierarchy.valid_node_indices()) {
      for (int i = 0; i < 16; ++i) {
        if (world[slot * 16 + i] != reference[slot][i] && mismatches++ < 5) {
          ADD_FAILURE() << "world transform of slot " << slot << " element " << i << ": " << world[slot * 16 + i]
                        << " != " << reference[slot][i];
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
};

TEST_F(HierarchyTransformsGpuTest, RandomTreesMatchTheCpuProduct) {
  // A fixed seed, so a failing slot comes up again on the next run with the same standard library.
  std::mt19937 random(20261218);
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes{hierarchy.root()};
  for (int i = 0; i < 10000; ++i) {
    // The parent is picked from all nodes so far, the root included, which gives a bushy tree with
    // levels of very different sizes, some needing several groups of 64.
    const NodeHandle parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    nodes.push_back(hierarchy.add_node({.local_transform = random_transform(random), .parent = parent}));
  }
  const Frame first = run_frame(hierarchy);
  EXPECT_GT(hierarchy.level_count(), 3u);
  expect_level_dispatches(hierarchy, first);
  expect_matches_reference(hierarchy, first);

  // Leaves removed, subtrees moved and transforms changed: the next frame
  // uploads only what changed and computes again over the gaps.
  hierarchy.update();
  // Copied into a vector of its own, so the list handed to remove_nodes doesn't depend on the
  // hierarchy it changes. The tree must have at least 500 leaves; about half of the nodes in a
  // random tree like this one are leaves.
  std::vector<NodeHandle> leaves(hierarchy.leaf_nodes().begin(), hierarchy.leaf_nodes().begin() + 500);
  ASSERT_TRUE(hierarchy.remove_nodes(leaves));
  for (int i = 0; i < 300; ++i) {
    // Starts at 1 to leave the root alone, while the new parent below may be the root. nodes still
    // holds the handles of the removed leaves, hence the is_live check.
    const NodeHandle node = nodes[std::uniform_int_distribution<std::size_t>(1, nodes.size() - 1)(random)];
    const NodeHandle parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    if (!hierarchy.is_live(node)) continue;
    (void)hierarchy.update_node(node, node_change::Parent{parent});  // refused when dead or cyclic
    // Applied whether or not the move was accepted, so each live node picked changes in some way.
    // The reference reads the parents from the hierarchy afterwards and therefore needs no record
    // of which moves were refused.
    ASSERT_TRUE(hierarchy.update_node(node, node_change::Transform{random_transform(random)}));
  }
  const Frame second = run_frame(hierarchy);
  expect_level_dispatches(hierarchy, second);
  // Recomputing writes to a different buffer and leaves the previous frame's result in place.
  EXPECT_NE(second.world, first.world);
  expect_matches_reference(hierarchy, second);
}

// Walking each node's parents made a chain cost its depth squared; level by
// level it is one product per node. Two chains hang from the root, one
// reparented half-way under the other, so levels mix both. About ten seconds
// on lavapipe, nearly all of it the validation layer checking each of the
// 2,001 dispatches and their barriers, twice.
TEST_F(HierarchyTransformsGpuTest, DeepChainsMatchTheCpuProduct) {
  std::mt19937 random(20261219);
  Hierarchy hierarchy;
  // Entry i is the node at depth i, with the root at 0, so 2000 added nodes make 2001 levels.
  std::vector<NodeHandle> long_chain{hierarchy.root()};
  for (int i = 0; i < 2000; ++i) {
    long_chain.push_back(hierarchy.add_node({.local_transform = exact_transform(random), .parent = long_chain.back()}));
  }
  std::vector<NodeHandle> short_chain{hierarchy.root()};
  for (int i = 0; i < 300; ++i) {
    short_chain.push_back(
        hierarchy.add_node({.local_transform = exact_transform(random), .parent = short_chain.back()}));
  }
  const Frame first = run_frame(hierarchy);
  EXPECT_EQ(hierarchy.level_count(), 2001u);
  expect_level_dispatches(hierarchy, first);
  expect_exact_reference(hierarchy, first);

  // Moves the short chain's first node from depth 1 to 1001, and the 299 nodes below it follow.
  // The level count doesn't change, but the node counts do: levels 1 to 300 drop from two nodes to
  // one, and levels 1001 to 1300 rise to two. Only one node is edited, yet 300 world transforms
  // must change.
  ASSERT_TRUE(hierarchy.update_node(short_chain[1], node_change::Parent{long_chain[1000]}));
  const Frame moved = run_frame(hierarchy);
  EXPECT_EQ(hierarchy.level_count(), 2001u) << "the short chain now ends at depth 1300";
  expect_level_dispatches(hierarchy, moved);
  expect_exact_reference(hierarchy, moved);
}

// Follows one hierarchy through a first frame, a change, a run of idle frames and a dirty mark.
// The checks build on each other, so their order can't be changed freely.
TEST_F(HierarchyTransformsGpuTest, UnchangedFramesReuseTheirBuffersWithoutDispatching) {
  Hierarchy hierarchy;
  const Frame root_only = run_frame(hierarchy);
  // The root forms the only level, so there is one world dispatch and one for the inverse
  // transpose.
  ASSERT_EQ(root_only.dispatches.size(), 2u);
  EXPECT_EQ(root_only.dispatches[0].groups, 1u);
  EXPECT_EQ(root_only.dispatches[0].push, (std::vector<std::uint32_t>{0, 1}));
  // The last element of the root's matrix, in slot 0: a 1 shows that the pass really wrote the
  // buffer.
  EXPECT_EQ(read_back<float>(root_only.world).at(15), 1.0f);

  // A uniform scale of 2 and an offset of (1, 2, 3), all exact in floats, so the results below can
  // be compared with ==.
  const NodeHandle node = hierarchy.add_node({.local_transform = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}});
  const Frame changed = run_frame(hierarchy);
  EXPECT_EQ(changed.dispatches.size(), 3u) << "two levels and the inverse transpose";
  for (int frame = 1; frame <= 9; ++frame) {
    const Frame unchanged = run_frame(hierarchy);
    EXPECT_TRUE(unchanged.dispatches.empty()) << frame;
    // Pointer equality: the very same buffers come back, not equal copies.
    EXPECT_EQ(unchanged.world, changed.world);
    EXPECT_EQ(unchanged.inverse_transpose, changed.inverse_transpose);
    EXPECT_EQ(hierarchy.unchanged_frames(), static_cast<std::uint32_t>(frame));
    const auto& pool = hierarchy.world_transforms_pool().buffers();
    // Counts the non-null entries of the two-buffer pool; each comparison adds 0 or 1.
    const int held = (pool[0] != nullptr) + (pool[1] != nullptr);
    // The ninth frame in a row lets the other buffer go.
    EXPECT_EQ(held, frame < 9 ? 2 : 1) << frame;
  }
  const std::vector<float> world = read_back<float>(changed.world);
  // Floats 16 to 31 are slot 1, the added node. Its parent is the identity root, so its world
  // transform equals its local one.
  EXPECT_EQ((std::vector<float>(world.begin() + 16, world.begin() + 32)),
            (std::vector<float>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}));
  const std::vector<float> it = read_back<float>(changed.inverse_transpose);
  // Slot 1 again, now at nine floats per slot. The offset plays no part in the 3x3, and the scale
  // of 2 turns into 0.5.
  EXPECT_EQ((std::vector<float>(it.begin() + 9, it.begin() + 18)),
            (std::vector<float>{0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f}));

  // A GPU pass overwrote a local transform: marking it dirty computes again.
  hierarchy.mark_local_transform_dirty(node.index);
  const Frame after_mark = run_frame(hierarchy);
  // Marking one slot recomputes both levels and the inverse transpose, not just that slot.
  EXPECT_EQ(after_mark.dispatches.size(), 3u);
  EXPECT_EQ(hierarchy.unchanged_frames(), 0u);
  const auto& pool = hierarchy.world_transforms_pool().buffers();
  // Computing again needs a second buffer to write to, so the entry released on the ninth idle
  // frame is filled once more.
  EXPECT_TRUE(pool[0] != nullptr && pool[1] != nullptr);
}

// Feeds the hierarchy a hand-packed buffer of override records and checks which slots they reach,
// and that they are applied for one frame.
TEST_F(HierarchyTransformsGpuTest, OverridesReplaceLocalTransformsOnce) {
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes;
  // Children of the root with identity transforms, in slots 1 to 70. There are more of them than
  // records, which leaves untouched slots to check.
  for (int i = 0; i < 70; ++i) nodes.push_back(hierarchy.add_node({}));
  // Gets the new nodes computed first, so the work in the next frame is due to the overrides
  // alone.
  run_frame(hierarchy);

  // 65 records: slot i + 1 moves to (i, 2i, 0), and the last one names a slot
  // whose byte offset wraps to slot 65's; it is left alone.
  constexpr std::uint32_t kRecords = 65;
  std::vector<std::byte> bytes(kTransformOverrideSize * kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    // A matrix takes 64 bytes, so slot 0x04000000 starts at byte 2^32, which is 0 in 32 bits. The
    // last record's offset therefore wraps to 65 * 64 = 4160. A bounds check made on the byte
    // offset would let it through; one made on the slot number does not.
    const std::uint32_t slot = i == kRecords - 1 ? 0x04000000u + 65 : i + 1;
    Mat4 transform = kIdentity;
    transform[12] = static_cast<float>(i);
    transform[13] = static_cast<float>(2 * i);
    // A record is the slot number in 4 bytes, followed directly by the 64 bytes of the matrix.
    // memcpy writes both into the byte buffer without alignment or aliasing trouble.
    std::memcpy(bytes.data() + i * kTransformOverrideSize, &slot, 4);
    std::memcpy(bytes.data() + i * kTransformOverrideSize + 4, transform.data(), 64);
  }
  hierarchy.set_transform_overrides(device().create_buffer_with_data(
      "overrides", {.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage}, bytes));
  const Frame overridden = run_frame(hierarchy);
  ASSERT_EQ(overridden.dispatches.size(), 4u) << "the overrides, two levels and the inverse transpose";
  EXPECT_EQ(overridden.dispatches[0].pipeline, "override_transform");
  // 65 records are one too many for a group of 64, so the rounding up is covered as well.
  EXPECT_EQ(overridden.dispatches[0].groups, 2u);
  // The first word is the number of records.
  EXPECT_EQ(overridden.dispatches[0].push, (std::vector<std::uint32_t>{65, 0, 0}));
  const std::vector<float> world = read_back<float>(overridden.world);
  // Stops before the last record, which must have no effect. The parent is the identity root, so
  // the override's offset appears unchanged in the world transform.
  for (std::uint32_t i = 0; i + 1 < kRecords; ++i) {
    EXPECT_EQ(world[(i + 1) * 16 + 12], static_cast<float>(i)) << i;
    EXPECT_EQ(world[(i + 1) * 16 + 13], static_cast<float>(2 * i)) << i;
  }
  // The wrapped record would have put 64 here. Slot 66 below is named by no record and shows that
  // its neighbour wasn't touched either.
  EXPECT_EQ(world[65 * 16 + 12], 0.0f);
  EXPECT_EQ(world[66 * 16 + 12], 0.0f);
  // The override buffer is consumed: the next frame has nothing to do.
  EXPECT_TRUE(run_frame(hierarchy).dispatches.empty());
}

namespace visualizer = hierarchy_visualizer;
namespace rg = tavik_render_graph;

// The default source of draw(), for tests without skinned meshes. As a default argument the
// temporary lives until the end of the call's full expression, which is enough because draw() runs
// the graph before it returns.
struct NoSkeletons : visualizer::SkeletonSource {
  std::optional<visualizer::VisualizedSkeleton> skinned_skeleton(MeshKey) const override { return std::nullopt; }
};

// Splits a 16-bit float into 1 sign, 5 exponent and 10 mantissa bits. 0x3C00 has exponent 15 and
// mantissa 0, giving 1.0; 0x3800 has exponent 14, giving 0.5. With exponent 0 there is no implied
// leading 1, so 0x0001 is 2^-24.
float half_to_float(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const float mantissa = static_cast<float>(half & 0x3FF);
  const float magnitude =
      exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// Draws the visualizer into a tiny target and reports both what was recorded (passes, constants,
// flags) and what came out (one row of pixels). The tests place their nodes on that row, so a
// pixel index is all they need to name a marker or a link.
class HierarchyVisualizerGpuTest : public HierarchyGpuTest {
 protected:
  // Sixteen pixels span clip space from -1 to 1, so one unit is 8 pixels; the offsets in the tests
  // rely on this.
  static constexpr std::uint32_t kSize = 16;
  using Rgba = std::array<float, 4>;

  struct Drawn {
    std::vector<std::pair<std::string, std::uint32_t>> passes;  // name, vertex count (0 for other passes)
    std::vector<Rgba> row;                                      // the middle row of the target
    std::vector<std::vector<std::byte>> constants;              // the "constants" buffers, in creation order
    std::optional<std::uint64_t> flags_size;                    // bytes of the selected-flags buffer
  };

  // Runs the transform passes, then the visualizer over a cleared target.
  Drawn draw(Hierarchy& hierarchy, const visualizer::NodeSelection& selection,
             const visualizer::NodeVisualizationSettings& settings,
             const visualizer::SkeletonSource& skeletons = NoSkeletons{}) {
    // Submitted and waited for on its own, so the world transforms are complete before the graph
    // imports them.
    const Frame frame = run_frame(hierarchy);
    rg::RenderGraph graph = new_graph();
    // Cleared to zero in all four channels, so an untouched pixel also differs from a drawn one in
    // alpha, which the tests expect to be 1 for drawn pixels.
    const rg::RenderGraphTexture colour =
        graph.create_render_target("colour", kSize, kSize, api::TextureFormat::R16g16b16a16Sfloat, api::Msaa::None,
                                   api::ColorClearValue{{0.f, 0.f, 0.f, 0.f}});
    const rg::RenderGraphTexture depth = graph.create_texture(
        "depth", rg::TextureDesc::depth(rg::TextureDimension::d2(kSize, kSize), api::TextureFormat::D32Float));
    rg::PassBuilder(graph, "clear colour").clear_texture(colour);
    rg::PassBuilder(graph, "clear depth").clear_texture(depth);
    // Taken after the two clears, so Drawn lists only what the visualizer added.
    const std::size_t first_pass = graph.passes().size();
    const rg::RenderGraphBuffer world = graph.import_buffer(frame.world);
    const rg::RenderGraphBuffer valid = graph.import_buffer(hierarchy.valid_node_indices_buffer());
    const rg::RenderGraphBuffer parents = graph.import_buffer(hierarchy.parent_indices_buffer());
    // The identity view and projection make world coordinates the same as clip-space ones, so a
    // node's offset alone decides its pixel.
    visualizer::HierarchyVisualizer::draw({.graph = graph,
                                           .shaders = shaders(),
                                           .color_target = colour,
                                           .depth_target = depth,
                                           .world_transforms = world,
                                           .valid_node_indices = valid,
                                           .parent_indices = parents,
                                           .view = kIdentity,
                                           .projection = kIdentity,
                                           .selection = selection,
                                           .hierarchy = hierarchy,
                                           .skeletons = skeletons,
                                           .settings = settings});
    Drawn drawn;
    // Passes and resources have to be read now, because compile() below takes the graph by move.
    for (std::size_t i = first_pass; i < graph.passes().size(); ++i) {
      const rg::PassRecord& pass = graph.passes()[i];
      const auto* draw = std::get_if<rg::pass_kind::Draw>(&pass.kind);
      // A count of 0 can mean a pass that isn't a draw or a draw without vertices; the names tell
      // them apart.
      drawn.passes.emplace_back(std::string(pass.name.view()), draw != nullptr ? draw->vertex_count : 0);
    }
    for (const auto& entry : graph.resources()) {
      // Resource entries can be empty and are skipped.
      if (!entry.has_value()) continue;
      if (const auto* data = std::get_if<rg::BufferWithData>(&*entry)) {
        if (data->name.view() == "constants") drawn.constants.push_back(*data->contents);
        if (data->name.view() == "Hierarchy visualizer selected flags") drawn.flags_size = data->contents->size();
      }
      // The flags buffer can be created with its contents or as a transient one that a pass fills,
      // so both kinds are searched. If neither is found, flags_size stays empty.
      if (const auto* transient = std::get_if<rg::TransientBuffer>(&*entry)) {
        if (transient->name.view() == "Hierarchy visualizer selected flags")
          drawn.flags_size = transient->size_in_bytes;
      }
    }
    // Requested on this graph but collected from the next one, after this one has run; the id ties
    // the two together.
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&colour, 1));
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    const std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    // next exists only to collect the readback and is never run, so its store is put back into the
    // fixture by hand. Tests that draw more than once depend on it.
    store_.emplace(std::move(next.store()));
    // EXPECT with an early return, since the ASSERT macros can't be used in a function that
    // returns a value. The row then stays empty, which expect_colour catches.
    EXPECT_TRUE(contents.has_value());
    if (!contents.has_value()) return drawn;
    drawn.row = middle_row(contents->textures.at(0)->mapped_contents());
    return drawn;
  }

  // Row 8 of the read-back target (rows 256 bytes apart, four halves per texel).
  static std::vector<Rgba> middle_row(std::span<const std::byte> bytes) {
    std::vector<Rgba> row;
    for (std::uint32_t x = 0; x < kSize; ++x) {
      Rgba texel{};
      for (int c = 0; c < 4; ++c) {
        std::uint16_t half = 0;
        // Sixteen texels fill 128 bytes, but rows start 256 apart. Blue of pixel 12 is at 8 * 256
        // + 12 * 8 + 2 * 2 = 2148.
        std::memcpy(&half, bytes.data() + (kSize / 2) * 256 + x * 8 + c * 2, 2);
        texel[c] = half_to_float(half);
      }
      row.push_back(texel);
    }
    return row;
  }

  static void expect_colour(const Drawn& drawn, std::uint32_t x, const Rgba& expected) {
    // Guards the indexing below when the readback failed and left the row empty.
    ASSERT_EQ(drawn.row.size(), kSize);
    // Values such as 0.7 and 0.85 have no exact half; between 0.5 and 1 halves are about 0.0005
    // apart, well within the tolerance.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(drawn.row[x][c], expected[c], 1e-3f) << "pixel " << x << " channel " << c;
  }

  // Links, markers and highlights each get a channel of their own, so the colour of a pixel tells
  // which of them was drawn there. Tests that need other flags change a copy.
  const visualizer::NodeVisualizationSettings settings{.line_color = {1, 0, 0},
                                                       .node_color = {0, 1, 0},
                                                       .highlight_color = {0, 0, 1},
                                                       .node_size = 0.3f,
                                                       .highlight_node_size = 0.3f,
                                                       .flags = visualizer::visualize::kParentLinks |
                                                                visualizer::visualize::kNodes |
                                                                visualizer::visualize::kSelectedSkeleton};
};

// Pixel x of row 8 has its centre at clip-space (x + 0.5) / 8 - 1, -0.0625
// (clip-space y points up).
Mat4 at_pixel(std::uint32_t x) {
  // at_pixel(2) has x = 2.5 / 8 - 1 = -0.6875. A z of 0.5 lies in the middle of the depth range,
  // away from both clip planes.
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, (static_cast<float>(x) + 0.5f) / 8.0f - 1.0f, -0.0625f, 0.5f, 1};
}

TEST_F(HierarchyVisualizerGpuTest, RootAloneDrawsOneMarkerAndNoLinks) {
  Hierarchy hierarchy;
  ASSERT_TRUE(hierarchy.update_node(hierarchy.root(), node_change::Transform{at_pixel(8)}));
  const Drawn drawn = draw(hierarchy, visualizer::node_selection::None{}, settings);
  // A marker takes three vertices and a link two. The root has no parent, so the link pass is
  // still recorded but with 0 vertices.
  EXPECT_EQ(drawn.passes,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"selected_node_flags_buffer Zero Pass", 0},
                                                                {"Visualize Scene Hierarchy Parenting", 0},
                                                                {"Visualize Scene Hierarchy Transforms", 3}}));
  // One 32-bit flag for the single slot.
  EXPECT_EQ(drawn.flags_size, 4u);
  // Transforms constants: nothing selected.
  ASSERT_EQ(drawn.constants.size(), 2u);
  // Index 1 because the link pass, which comes first, creates its constants first. The size check
  // also covers the read at byte 128 below.
  ASSERT_EQ(drawn.constants[1].size(), sizeof(visualizer::TransformsConstants));
  std::uint32_t selected_slot = 0;
  std::memcpy(&selected_slot, drawn.constants[1].data() + 128, 4);
  EXPECT_EQ(selected_slot, 0xFFFFFFFFu);
  expect_colour(drawn, 8, {0, 1, 0, 1});
  // One pixel on each side of the marker, to show that it doesn't spread along the row.
  expect_colour(drawn, 3, {0, 0, 0, 0});
  expect_colour(drawn, 12, {0, 0, 0, 0});
}

TEST_F(HierarchyVisualizerGpuTest, TheSelectedPathIsHighlighted) {
  Hierarchy hierarchy;
  ASSERT_TRUE(hierarchy.update_node(hierarchy.root(), node_change::Transform{at_pixel(8)}));
  // Local offsets of whole pixels from the root, along the middle row.
  const auto offset = [](float pixels) { return Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, pixels / 8.0f, 0, 0, 1}; };
  const NodeHandle selected = hierarchy.add_node({.local_transform = offset(4)});  // pixel 12
  hierarchy.add_node({.local_transform = offset(-4)});                             // pixel 4
  const Drawn drawn = draw(hierarchy, visualizer::node_selection::Node{selected}, settings);
  // Three nodes give 9 marker vertices and two links give 4. With a selection there is no zero
  // pass for the flags.
  EXPECT_EQ(drawn.passes,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"Visualize Scene Hierarchy Parenting", 4},
                                                                {"Visualize Scene Hierarchy Transforms", 9}}));
  expect_colour(drawn, 8, {0, 0, 1, 1});      // the root, an ancestor
  expect_colour(drawn, 12, {0, 0, 1, 1});     // the selected node
  expect_colour(drawn, 4, {0, 1, 0, 1});      // its sibling
  // Halfway between the markers at 8 and 12, where only the link is drawn. It is expected at 0.7
  // of the highlight colour, which also tells it from a highlighted marker.
  expect_colour(drawn, 10, {0, 0, 0.7f, 1});  // the selected node's link
  expect_colour(drawn, 6, {1, 0, 0, 1});      // the sibling's link
  expect_colour(drawn, 15, {0, 0, 0, 0});

  // Nothing asked for: nothing added.
  visualizer::NodeVisualizationSettings off = settings;
  off.flags = 0;
  // The clears still run, but they come before the point where draw() starts to list passes.
  EXPECT_TRUE(draw(hierarchy, visualizer::node_selection::None{}, off).passes.empty());
}

// Knows the skeleton of exactly one mesh; other keys give nullopt, the same answer a rigid mesh
// would get.
struct OneSkeleton : visualizer::SkeletonSource {
  MeshKey skinned;
  visualizer::VisualizedSkeleton skeleton;
  std::optional<visualizer::VisualizedSkeleton> skinned_skeleton(MeshKey mesh) const override {
    if (mesh != skinned) return std::nullopt;
    return skeleton;
  }
};

// Answers yes for all keys, so mesh_update finds data for both meshes of the test.
struct AllMeshesStreamed : MeshDataSource {
  bool has_mesh_data(MeshKey) const override { return true; }
};

TEST_F(HierarchyVisualizerGpuTest, TheSelectedNodesSkeletonIsDrawnAtTheNode) {
  // Declared before the mesh handles and the hierarchy, so it is destroyed after them.
  tavik_collections::TrackingSlotMap<int> meshes;
  const SharedMesh skinned = meshes.insert(1);
  const SharedMesh rigid = meshes.insert(2);
  Hierarchy hierarchy;
  ASSERT_TRUE(hierarchy.update_node(hierarchy.root(), node_change::Transform{at_pixel(2)}));
  // The three nodes keep identity transforms, so all of them sit at the root's pixel 2 and differ
  // only in their mesh.
  const NodeHandle with_skeleton = hierarchy.add_node({.mesh = skinned});
  const NodeHandle without = hierarchy.add_node({.mesh = rigid});
  const NodeHandle bare = hierarchy.add_node({});
  hierarchy.mesh_update(AllMeshesStreamed{});

  // Three joints in a chain, four pixels apart along x.
  std::vector<Mat4> joints;
  for (int j = 0; j < 3; ++j) {
    Mat4 joint = kIdentity;
    // Half a unit is four pixels, so with the node at pixel 2 the joints land on pixels 2, 6 and
    // 10.
    joint[12] = 0.5f * static_cast<float>(j);
    joints.push_back(joint);
  }
  // One entry per joint; 0xFFFFFFFF marks the joint without a parent. That leaves two bones, 0 to
  // 1 and 1 to 2, hence the four vertices expected below.
  const std::vector<std::uint32_t> parents = {0xFFFFFFFFu, 0, 1};
  const api::BufferCreateDesc desc{.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage};
  OneSkeleton skeletons;
  skeletons.skinned = skinned.key();
  skeletons.skeleton = {device().create_buffer_with_data("joints", desc, std::as_bytes(std::span(joints))),
                        device().create_buffer_with_data("joint parents", desc, std::as_bytes(std::span(parents))), 3};

  visualizer::NodeVisualizationSettings skeleton_only = settings;
  // Without the link and marker flags, any pass that shows up belongs to the skeleton.
  skeleton_only.flags = visualizer::visualize::kSelectedSkeleton;
  const auto draw_selected = [&](NodeHandle node) {
    return draw(hierarchy, visualizer::node_selection::Picked{7, node.index}, skeleton_only, skeletons);
  };

  const Drawn drawn = draw_selected(with_skeleton);
  EXPECT_EQ(drawn.passes, (std::vector<std::pair<std::string, std::uint32_t>>{{"Visualize Skeletons", 4}}));
  // Pixels 3 and 5 lie on the first bone and 7 and 9 on the second, between the joints. Drawn from
  // the origin instead of from the node, the chain would start near pixel 8 and miss the first
  // three.
  for (const std::uint32_t x : {3u, 5u, 7u, 9u}) expect_colour(drawn, x, {1, 0.85f, 0.2f, 1});
  // Beyond the last joint at pixel 10.
  expect_colour(drawn, 12, {0, 0, 0, 0});
  // Nodes whose mesh is not skinned, or without a mesh, draw no skeleton.
  for (const NodeHandle node : {without, bare}) EXPECT_TRUE(draw_selected(node).passes.empty()) << node.index;
}

}  // namespace
}  // namespace tavik_scene_runtime::hierarchy
