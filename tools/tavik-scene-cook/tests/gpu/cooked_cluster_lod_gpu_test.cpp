// The level-of-detail passes on lavapipe (validation and its synchronization
// checks on) descend a cooked mesh's cluster tree, a rock of the benchmark
// scene, as the stored pages give it: from far the root group's coarse
// clusters survive, from near finer ones, and every survivor set equals the
// CPU's descent of the same tree and covers each level-0 cluster exactly
// once (no hole, no surface drawn twice).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "geometry.hpp"
#include "procedural.hpp"
#include "scene_parts.hpp"
#include "tavik_model_api/cluster_pages.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_virtualized_geometry/lod_selection.hpp"

namespace tavik_scene_cook {
namespace {

namespace api = tavik_render_backend_api;
namespace vg = tavik_virtualized_geometry;
namespace rg = tavik_render_graph;

constexpr float kNear = 0.1F;
constexpr float kFar = 1000.0F;
constexpr std::array<float, 3> kRockAt{0, 0, -5};
// A 2000-pixel-high render at 90 degrees.
constexpr float kProjectionScale = 1000.0F;

// Looking down -z from `eye`, column-major (depth 0 at the near plane).
std::array<float, 16> view_projection(const std::array<float, 3>& eye) {
  // With view-space z = -kNear the clip z is a * -kNear + b = 0, and with z = -kFar it equals
  // kFar, which is also w there, so depth runs from 0 to 1.
  const float a = kFar / (kNear - kFar), b = kNear * kFar / (kNear - kFar);
  // The last column folds in the move by -eye, so w is eye[2] - z, the distance ahead of the
  // camera: 15 for an eye at z 10 and the rock at -5. The unit x and y scales are the 90-degree
  // view that kProjectionScale stands for.
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, a, -1, -eye[0], -eye[1], b - a * eye[2], eye[2]};
}

// T must be trivially copyable, since its bytes are copied raw.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// A cluster's descriptor is 16 words, integers and float bits mixed. The test reads word 3 as the
// level, 4 to 6 as the bounding sphere's centre, 7 as its radius, 8 as the error and 10 as the
// finer group.
struct CookedRock {
  tavik_model_api::ClusterPages pages;
  float word(std::uint32_t cluster, std::uint32_t w) const {
    // Reinterprets the stored bits rather than converting the number. The index is widened before
    // the multiplication, so it cannot wrap at 32 bits.
    return std::bit_cast<float>(pages.descs[std::size_t{cluster} * 16 + w]);
  }
  std::uint32_t uword(std::uint32_t cluster, std::uint32_t w) const {
    return pages.descs[std::size_t{cluster} * 16 + w];
  }
};

// Unreadable pages are recorded as a failure but do not stop the test here; the caller gets
// default-constructed pages.
CookedRock cook_rock() {
  const MeshSurface surface = parts::with_engine_winding(procedural::make_rock(300, 5, 1.0f));
  const LodChain chain = build_lods(surface, 1);
  const ClusterBuild build = build_clusters(surface, chain.indices);
  auto pages = tavik_model_api::read_cluster_pages(build.pages);
  if (!pages) ADD_FAILURE() << pages.error();
  return {pages ? std::move(*pages) : tavik_model_api::ClusterPages{}};
}

// The descent the passes make, on the CPU: a cluster whose error shows on
// screen goes down to its finer group, the others survive.
std::set<std::uint32_t> cpu_descent(const CookedRock& rock, const std::array<float, 3>& eye) {
  std::set<std::uint32_t> survivors;
  // A stack of groups still to visit. The visiting order does not matter, because the survivors
  // end up in a set.
  std::vector<std::uint32_t> groups{rock.pages.root_group};
  while (!groups.empty()) {
    const std::uint32_t g = groups.back();
    groups.pop_back();
    // Group g's children lie from child_offsets[g] up to child_offsets[g + 1], so the offsets hold
    // one entry more than there are groups.
    for (std::uint32_t i = rock.pages.child_offsets[g]; i < rock.pages.child_offsets[g + 1]; ++i) {
      const std::uint32_t c = rock.pages.children[i];
      // Adding the position is enough only because the rock's matrix neither turns nor scales it;
      // otherwise the radius and error would need scaling too.
      const float dx = rock.word(c, 4) + kRockAt[0] - eye[0], dy = rock.word(c, 5) + kRockAt[1] - eye[1],
                  dz = rock.word(c, 6) + kRockAt[2] - eye[2];
      // Measured to the sphere's near side and held at kNear, so an eye inside the sphere gives no
      // zero or negative distance.
      const float distance = std::max(std::sqrt(dx * dx + dy * dy + dz * dz) - rock.word(c, 7), kNear);
      // The error is projected to pixels and may reach one. An error of 0.02 at distance 10 gives
      // 0.02 * 1000 / 10 = 2 and refines; at 993 it gives about 0.02 and stays. 0xFFFFFFFF means
      // no finer group and must be ruled out before word 10 is used as an index.
      const bool refine = rock.uword(c, 10) != 0xFFFFFFFF && rock.word(c, 8) * kProjectionScale / distance > 1.0F;
      if (refine) {
        groups.push_back(rock.uword(c, 10));
      } else {
        survivors.insert(c);
      }
    }
  }
  return survivors;
}

// Gives the passes a world of one instance, its tables built by hand from the cooked pages. Each
// select call builds its own graph and uploads the buffers anew.
class CookedClusterLodGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // The survivors' clusters and the survivor count the passes read back.
  std::pair<std::vector<std::uint32_t>, std::uint32_t> select(const CookedRock& rock, const std::array<float, 3>& eye) {
    rg::RenderGraph graph = new_graph();
    const auto storage = [&](const char* name, const std::vector<std::byte>& bytes) {
      return graph.create_buffer_from_bytes(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, bytes);
    };
    const tavik_model_api::ClusterPages& pages = rock.pages;
    std::vector<std::uint32_t> group_records;
    // Turns the offsets into records of first child and child count: offsets 0, 2, 5 become (0, 2)
    // and (2, 3), each padded to four words.
    for (std::size_t g = 0; g + 1 < pages.child_offsets.size(); ++g) {
      group_records.insert(group_records.end(),
                           {pages.child_offsets[g], pages.child_offsets[g + 1] - pages.child_offsets[g], 0, 0});
    }
    // Rounded up to a multiple of 64: 130 clusters give 192, and 64 stay 64.
    const std::uint32_t capacity = (pages.cluster_count + 63) / 64 * 64;
    vg::LodSelectionInputs inputs{
        .instance_count = 1,
        .cluster_capacity = capacity,
        .lod_level_count = pages.level_count,
        // (node, mesh handle, flags, mesh-database value, first cluster)
        .instance_descs = storage("meshlet instance descs", bytes_of(std::vector<std::uint32_t>{0, 0, 0, 0, 0})),
        .cluster_descs = storage("world meshlet cluster descs", bytes_of(pages.descs)),
        .cluster_roots = storage("world meshlet cluster roots",
                                 bytes_of(std::vector<std::uint32_t>{0, 0, pages.cluster_count, pages.level_count})),
        .group_records = storage("world meshlet group records", bytes_of(group_records)),
        .group_children = storage("world meshlet group children", bytes_of(pages.children)),
        .root_groups = storage("world meshlet root groups", bytes_of(std::vector<std::uint32_t>{pages.root_group})),
        // The rock's object-to-world matrix as the world's transform buffer
        // holds it: column-major, 16 floats.
        .node_transforms = storage(
            "node transforms",
            bytes_of(std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kRockAt[0], kRockAt[1], kRockAt[2], 1})),
    };
    inputs.view.culling.view_projection = view_projection(eye);
    inputs.view.culling.frustum = vg::Frustum::from_matrix(inputs.view.culling.view_projection);
    inputs.view.culling.camera_position = eye;
    // The scale and near distance must be the ones cpu_descent uses, or the two would refine at
    // different distances.
    inputs.view.projection_scale = kProjectionScale;
    inputs.view.near_distance = kNear;
    const vg::LodSelectionOutput output = vg::update_instance_state(inputs, shaders(), graph);
    const auto readable = [&](const rg::RenderGraphBuffer& buffer, const char* name) {
      auto target =
          graph.create_buffer(name, buffer.size_in_bytes(), {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
      rg::PassBuilder(graph, std::string("copy ") + name).copy_buffer_to_buffer(buffer, target);
      return target;
    };
    const auto surviving = readable(output.surviving, "surviving read-back");
    const auto count = readable(output.surviving_count, "count read-back");
    // The order of the handles fixes the indices read below: 0 is the survivor list, 1 the count.
    // The request has to come before the graph is moved into compile.
    const std::uint64_t id = graph.readback_handles({surviving.handle.current(), count.handle.current()}, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), id);
    if (!contents) {
      ADD_FAILURE() << "no read-back";
      return {};
    }
    const auto words = [&](std::size_t at) {
      const auto bytes = contents->buffers.at(at)->mapped_contents();
      std::vector<std::uint32_t> values(bytes.size() / 4);
      std::memcpy(values.data(), bytes.data(), values.size() * 4);
      return values;
    };
    const std::uint32_t survivors = words(1).at(0);
    const std::vector<std::uint32_t> list = words(0);
    std::vector<std::uint32_t> clusters;
    // Bounded by the capacity so that an overlarge count does not run past the list; the raw count
    // is still returned for the caller to compare.
    for (std::uint32_t i = 0; i < std::min(survivors, capacity); ++i) {
      // Each survivor takes two words, instance then cluster: survivor 3 is at words 6 and 7.
      EXPECT_EQ(list.at(i * 2), 0u) << "the only instance";
      clusters.push_back(list.at(i * 2 + 1));
    }
    return {clusters, survivors};
  }
};

TEST_F(CookedClusterLodGpuTest, TheRockIsCoarseFromFarAndFineNearAndEveryCutCoversItOnce) {
  const CookedRock rock = cook_rock();
  const tavik_model_api::ClusterPages& pages = rock.pages;
  ASSERT_GE(pages.level_count, 3u);
  // Each cluster's coarser cluster: the one that names its group.
  std::vector<std::uint32_t> group_of(pages.cluster_count), above(pages.cluster_count, UINT32_MAX);
  std::map<std::uint32_t, std::uint32_t> replacing;  // group -> the cluster that replaces it
  for (std::uint32_t g = 0; g + 1 < pages.child_offsets.size(); ++g) {
    for (std::uint32_t i = pages.child_offsets[g]; i < pages.child_offsets[g + 1]; ++i) group_of[pages.children[i]] = g;
  }
  for (std::uint32_t c = 0; c < pages.cluster_count; ++c) {
    // If cluster 9 names group 2, and group 2 holds clusters 4 and 5, then above[4] and above[5]
    // become 9.
    if (rock.uword(c, 10) != 0xFFFFFFFF) replacing[rock.uword(c, 10)] = c;
  }
  for (std::uint32_t c = 0; c < pages.cluster_count; ++c) {
    // Clusters of a group that no cluster names, as the root group, keep UINT32_MAX, which ends
    // the upward walk below.
    if (const auto found = replacing.find(group_of[c]); found != replacing.end()) above[c] = found->second;
  }
  std::set<std::uint32_t> root;
  for (std::uint32_t i = pages.child_offsets[pages.root_group]; i < pages.child_offsets[pages.root_group + 1]; ++i) {
    root.insert(pages.children[i]);
  }

  struct Case {
    const char* name;
    std::array<float, 3> eye;
  };
  // Keep these from far to near: the checks after the loop compare neighbours and pick cases 0, 2
  // and 3 by index.
  const Case cases[] = {{"far: 995 units away", {0, 0, 990}},
                        {"middle: 60 units away", {0, 0, 55}},
                        {"15 units away: its near side finer than its far side", {0, 0, 10}},
                        {"near: 3 units away", {0, 0, -2}}};
  std::vector<double> mean_levels;
  std::vector<std::set<std::uint32_t>> selected;
  std::vector<std::size_t> level_counts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [clusters, count] = select(rock, c.eye);
    const std::set<std::uint32_t> survivors(clusters.begin(), clusters.end());
    // The set drops duplicates, so a cluster listed twice makes it smaller than the count.
    EXPECT_EQ(survivors.size(), count) << "no cluster twice";
    EXPECT_EQ(survivors, cpu_descent(rock, c.eye));
    // Every level-0 cluster is drawn once: by itself or by exactly one cluster above it.
    for (std::uint32_t c0 = 0; c0 < pages.cluster_count; ++c0) {
      if (rock.uword(c0, 3) != 0) continue;
      std::uint32_t drawn_by = 0;
      // Adds one for each survivor on the path from the cluster up to the root: 0 would be a hole,
      // 2 a surface drawn twice.
      for (std::uint32_t at = c0; at != UINT32_MAX; at = above[at]) drawn_by += survivors.count(at);
      ASSERT_EQ(drawn_by, 1u) << "level-0 cluster " << c0;
    }
    double levels = 0;
    std::set<std::uint32_t> distinct;
    for (const std::uint32_t s : survivors) levels += rock.uword(s, 3), distinct.insert(rock.uword(s, 3));
    level_counts.push_back(distinct.size());
    // The floor of 1 keeps an empty survivor set from dividing by zero.
    mean_levels.push_back(levels / static_cast<double>(std::max<std::size_t>(survivors.size(), 1)));
    selected.push_back(survivors);
  }
  EXPECT_EQ(selected[0], root) << "from far the root group alone";
  for (std::size_t i = 1; i < mean_levels.size(); ++i) EXPECT_GT(mean_levels[i - 1], mean_levels[i]) << cases[i].name;
  EXPECT_GE(level_counts[2], 2u) << "a cut across levels";
  // An exact comparison works, since a sum of zero levels divided by any count is exactly zero.
  EXPECT_EQ(mean_levels[3], 0.0) << "near, level 0 alone";
}

}  // namespace
}  // namespace tavik_scene_cook
