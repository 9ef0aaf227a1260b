// The transform hierarchy on 100,000 nodes against the baseline every
// hierarchy is measured by: overwriting a flat vector of 4x4 matrices.
// - HierarchyUpdateNode: one local-transform change per node through
//   `Hierarchy::update_node` (handle check, mirrored-sign test, CPU copy and
//   GPU-array dirty range), then the frame's upload of the changed range.
// - HierarchyUpdate: `Hierarchy::update` rebuilding every derived list (leaves,
//   live handles, children ranges) after a tree change.
// Read each figure as a ratio of its items per second to FlatMatricesBaseline's.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"

namespace {

using tavik_scene_runtime::hierarchy::Hierarchy;
using tavik_scene_runtime::hierarchy::kIdentity;
using tavik_scene_runtime::hierarchy::Mat4;
using tavik_scene_runtime::hierarchy::NodeHandle;
namespace node_change = tavik_scene_runtime::hierarchy::node_change;

constexpr int kNodes = 100'000;

Mat4 translation(float x) {
  Mat4 m = kIdentity;
  m[12] = x;
  return m;
}

// A random tree: each node under the root or under an earlier node.
std::vector<NodeHandle> build_tree(Hierarchy& hierarchy) {
  std::mt19937 random(7);
  std::vector<NodeHandle> nodes{hierarchy.root()};
  for (int i = 0; i < kNodes; ++i) {
    const NodeHandle parent = nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    nodes.push_back(hierarchy.add_node({.local_transform = translation(static_cast<float>(i)), .parent = parent}));
  }
  nodes.erase(nodes.begin());
  return nodes;
}

void BM_FlatMatricesBaseline(benchmark::State& state) {
  std::vector<Mat4> matrices(kNodes, kIdentity);
  float x = 0;
  for (auto _ : state) {
    x += 1;
    for (Mat4& matrix : matrices) matrix = translation(x);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_HierarchyUpdateNode(benchmark::State& state) {
  Hierarchy hierarchy;
  const std::vector<NodeHandle> nodes = build_tree(hierarchy);
  tavik_render_backend_api::fakes::FakeDevice device;
  tavik_render_backend_api::fakes::ReplayLogCommandBuffer command_buffer;
  float x = 0;
  for (auto _ : state) {
    x += 1;
    for (const NodeHandle node : nodes) {
      benchmark::DoNotOptimize(hierarchy.update_node(node, node_change::Transform{translation(x)}));
    }
    hierarchy.upload_local_transforms(device, command_buffer);
    state.PauseTiming();
    device.buffers.clear();
    command_buffer.replayed.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_HierarchyUpdate(benchmark::State& state) {
  Hierarchy hierarchy;
  const std::vector<NodeHandle> nodes = build_tree(hierarchy);
  hierarchy.update();
  for (auto _ : state) {
    // Moving a node changes the tree: every derived list is rebuilt.
    const NodeHandle moved = nodes.back();
    benchmark::DoNotOptimize(hierarchy.update_node(moved, node_change::Parent{std::nullopt}));
    benchmark::DoNotOptimize(hierarchy.update());
  }
  state.SetItemsProcessed(state.iterations() * kNodes);
}

BENCHMARK(BM_FlatMatricesBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyUpdateNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyUpdate)->Unit(benchmark::kMillisecond);

}  // namespace
