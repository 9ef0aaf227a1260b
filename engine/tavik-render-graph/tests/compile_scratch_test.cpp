// Compilation keeps its working storage in the persistent store: compiling a
// graph of the same shape again refills the same buffers instead of
// allocating new ones.
#include <gtest/gtest.h>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_render_graph {
namespace {

CompiledRenderGraph chain(RenderGraphPersistentStore store, int length) {
  RenderGraph graph(std::move(store));
  std::vector<RenderGraphBuffer> buffers;
  for (int i = 0; i <= length; ++i) buffers.push_back(graph.create_buffer("link", 16, {}));
  PassBuilder(graph, "seed").write(buffers[0]).dispatch(nullptr, 1, 1, 1);
  for (int i = 0; i < length; ++i) {
    PassBuilder(graph, "step").read(buffers[i]).write(buffers[i + 1]).dispatch(nullptr, 1, 1, 1);
  }
  return compile(std::move(graph), buffers.back());
}

TEST(CompileScratchTest, SecondFrameOfTheSameShapeReusesTheStorage) {
  testing::TestDevice device;
  CompiledRenderGraph first = chain(RenderGraphPersistentStore(device), 64);
  EXPECT_EQ(first.pass_groups.size(), 65u);
  const CompileScratch& kept = first.store.compile_scratch();
  EXPECT_EQ(kept.last_pass_count, 65u);
  const auto* level = kept.level.data();
  const auto* links = kept.pass_links.data();
  const auto* first_links = kept.pass_links[1].data();
  const auto* writers = kept.writers.data();
  const auto* last_usage = kept.last_usage.data();

  CompiledRenderGraph second = chain(std::move(first.store), 64);
  EXPECT_EQ(second.pass_groups.size(), 65u);
  const CompileScratch& again = second.store.compile_scratch();
  EXPECT_EQ(again.level.data(), level);
  EXPECT_EQ(again.pass_links.data(), links);
  EXPECT_EQ(again.pass_links[1].data(), first_links);
  EXPECT_EQ(again.writers.data(), writers);
  EXPECT_EQ(again.last_usage.data(), last_usage);

  // A smaller graph afterwards still compiles correctly from the larger storage.
  CompiledRenderGraph smaller = chain(std::move(second.store), 3);
  EXPECT_EQ(smaller.pass_groups.size(), 4u);
  EXPECT_EQ(smaller.pass_groups.back().passes.size(), 1u);
}

}  // namespace
}  // namespace tavik_render_graph
