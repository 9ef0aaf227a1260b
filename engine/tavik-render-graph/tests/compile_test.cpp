/*
 * Checks how a declared graph turns into pass groups: which passes survive, which group each lands
 * in, and where resources are created and freed. Small hand-built graphs pin single rules, while
 * 300 seeded random graphs are compared with a slow search that derives the live passes
 * independently. Compiling consumes the graph, so whatever a test needs later is copied out
 * beforehand. The expectations rest on versioned handles: a write is recorded with the version it
 * replaces and yields the next one, so a pass that writes (x, 1) produces (x, 2). The last test
 * runs the failing compile in a child process and reads the file it leaves behind.
 */
#include "tavik_render_graph/compile.hpp"

#include <gtest/gtest.h>
#include <tavik_foundation/testing/subprocess.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {
namespace {

using testing::TestBuffer;
using testing::TestDevice;

// Each call to graph() starts from a new persistent store, so graphs built in one test share
// nothing but the device. The device belongs to the fixture and therefore outlives the graphs a
// test body creates.
class CompileTest : public ::testing::Test {
 protected:
  RenderGraph graph() { return RenderGraph(RenderGraphPersistentStore(device)); }
  TestDevice device;
};

// Pass name -> group number.
std::map<std::string, std::size_t> group_of_each_pass(const CompiledRenderGraph& compiled) {
  // Pass names must be unique within a graph, because a later pass of the same name would replace
  // the earlier entry. A stripped pass has no entry at all, which is what callers test with
  // contains. Names are copied into strings since the compiled graph may be a temporary that ends
  // with the call.
  std::map<std::string, std::size_t> groups;
  for (std::size_t g = 0; g < compiled.pass_groups.size(); ++g) {
    for (const PassRecord& pass : compiled.pass_groups[g].passes) groups[std::string(pass.name.view())] = g;
  }
  return groups;
}

// D has no inputs and could run beside A, yet it is expected in group 1, directly before its only
// consumer C in group 2. The pass "unused" reads ab but leads to no root, so it must vanish and
// must not affect the lifetime of ab.
TEST_F(CompileTest, PassesRunAsLateAsTheirConsumersAllow) {
  RenderGraph g = graph();
  RenderGraphBuffer ab = g.create_buffer("ab", 4, {});
  RenderGraphBuffer bc = g.create_buffer("bc", 4, {});
  RenderGraphBuffer dc = g.create_buffer("dc", 4, {});
  RenderGraphBuffer out = g.create_buffer("out", 4, {});
  PassBuilder(g, "A").write(ab).dispatch(nullptr, 1, 1, 1);
  PassBuilder(g, "B").read(ab).write(bc).dispatch(nullptr, 1, 1, 1);
  PassBuilder(g, "D").write(dc).dispatch(nullptr, 1, 1, 1);
  PassBuilder(g, "C").read(bc).read(dc).write(out).dispatch(nullptr, 1, 1, 1);
  PassBuilder(g, "unused").read(ab).write(g.create_buffer("nobody reads", 4, {})).dispatch(nullptr, 1, 1, 1);

  const CompiledRenderGraph compiled = compile(std::move(g), out);
  std::vector<std::vector<std::string>> names;
  for (const PassGroup& group : compiled.pass_groups) {
    names.emplace_back();
    for (const PassRecord& pass : group.passes) names.back().emplace_back(pass.name.view());
  }
  EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"A"}, {"B", "D"}, {"C"}}));

  const auto debug = compiled.debug_pass_groups();
  ASSERT_EQ(debug.size(), 3u);
  // Handles are {resource index, version} in creation order: bc is 1 and dc is 2, both read at
  // version 1 after their single write. The write to out shows version 0, the version being
  // replaced.
  EXPECT_EQ(debug[2].passes[0].reads, (std::vector<DebugHandleRef>{{1, 1}, {2, 1}}));
  EXPECT_EQ(debug[2].passes[0].writes, (std::vector<DebugHandleRef>{{3, 0}}));
  EXPECT_EQ(debug[0].resource_creation_count, 1u);  // ab
  EXPECT_EQ(debug[2].resource_free_count, 2u);      // bc and dc; out is a root
}

// With no roots the only pass is stripped, but the result still holds one group instead of an
// empty list. The stripped pass's buffer must be neither created nor freed.
TEST_F(CompileTest, EmptyGraphCompilesToOneEmptyGroup) {
  RenderGraph g = graph();
  PassBuilder(g, "dead").write(g.create_buffer("x", 4, {})).dispatch(nullptr, 1, 1, 1);
  const CompiledRenderGraph compiled = compile_handle_agnostic(std::move(g), {}, nullptr);
  ASSERT_EQ(compiled.pass_groups.size(), 1u);
  EXPECT_TRUE(compiled.pass_groups[0].passes.empty());
  const auto debug = compiled.debug_pass_groups();
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0].resource_creation_count + debug[0].resource_free_count, 0u);
}

// W replaces the version R reads, so a live R has to finish first, giving P, R, W in groups 0, 1,
// 2. When r_out is not a root, R is stripped and must leave no gap: W moves up to group 1. P stays
// live in both cases because W's write builds on version 1, which P produced.
TEST_F(CompileTest, OverwritingWaitsForLiveReadersOnly) {
  for (const bool reader_live : {true, false}) {
    SCOPED_TRACE(reader_live ? "live reader" : "dead reader");
    RenderGraph g = graph();
    RenderGraphBuffer x = g.create_buffer("x", 4, {});
    RenderGraphBuffer r_out = g.create_buffer("r out", 4, {});
    PassBuilder(g, "P").write(x).dispatch(nullptr, 1, 1, 1);              // x: 0 -> 1
    PassBuilder(g, "R").read(x).write(r_out).dispatch(nullptr, 1, 1, 1);  // reads (x, 1)
    PassBuilder(g, "W").write(x).dispatch(nullptr, 1, 1, 1);              // x: 1 -> 2
    const CompiledRenderGraph compiled = reader_live ? compile(std::move(g), x, r_out) : compile(std::move(g), x);
    const auto groups = group_of_each_pass(compiled);
    EXPECT_EQ(groups.contains("R"), reader_live);
    if (reader_live) {
      EXPECT_LT(groups.at("R"), groups.at("W"));
    } else {
      EXPECT_EQ(groups.at("W"), groups.at("P") + 1);
    }
  }
}

// Reading a twice creates two identical dependencies of B on A, and b is also passed twice as a
// root. Neither may push B beyond group 1, whether or not duplicates are removed first.
TEST_F(CompileTest, DuplicateReadsGroupTheSameWithoutDeduplication) {
  for (const bool deduplicate : {true, false}) {
    kDeduplicatePasses.set(deduplicate);
    RenderGraph g = graph();
    RenderGraphBuffer a = g.create_buffer("a", 4, {});
    RenderGraphBuffer b = g.create_buffer("b", 4, {});
    PassBuilder(g, "A").write(a).dispatch(nullptr, 1, 1, 1);
    PassBuilder(g, "B").read(a).read(a).write(b).dispatch(nullptr, 1, 1, 1);
    const auto groups = group_of_each_pass(compile(std::move(g), b, b));
    EXPECT_EQ(groups, (std::map<std::string, std::size_t>{{"A", 0}, {"B", 1}})) << deduplicate;
  }
  // The toggle is global state that would leak into later tests. EXPECT_EQ does not leave the
  // function on failure, so this line is reached even after a mismatch.
  kDeduplicatePasses.set(true);
}

// No roots are passed in, so the writer can only survive because the persistent buffer itself
// counts as one. The store holds nothing for a newly allocated handle, hence reused is false.
TEST_F(CompileTest, PersistentOutputsAreRootsSoTheirWriterRuns) {
  RenderGraph g = graph();
  const auto handle = g.store().allocate_persistent_handles(1)[0];
  auto [accumulation, reused] =
      g.persistent_buffer(handle, "Accumulation", 64, backend::MemoryLocation::GpuOnly, backend::BufferUsage::Storage);
  EXPECT_FALSE(reused);
  PassBuilder(g, "accumulate").write(accumulation).dispatch(nullptr, 1, 1, 1);
  const CompiledRenderGraph compiled = compile_handle_agnostic(std::move(g), {}, nullptr);
  const auto groups = group_of_each_pass(compiled);
  EXPECT_TRUE(groups.contains("accumulate"));
  // Carried into the next frame: never freed by a group.
  for (const PassGroup& group : compiled.pass_groups) EXPECT_TRUE(group.resources_to_free.empty());
}

// The imported buffer is resource 0 and is a root only through the readback request, so it is
// reported as unscheduled under index 0. The unused transient buffer must not show up there. The
// stored buffer has size 16 while 99 is requested, and one persistent resource must still be
// handed on although no pass uses it.
TEST_F(CompileTest, RootsNoPassTouchesAndUntouchedPersistentResourcesAreHandedOn) {
  RenderGraph g = graph();
  RenderGraphBuffer imported =
      g.import_buffer(std::make_shared<TestBuffer>("outside", 32, backend::BufferCreateDesc{}));
  std::vector<RenderGraphBuffer> readback;
  readback.push_back(std::move(imported));
  g.readback(std::move(readback), {});
  g.create_buffer("transient nobody uses", 8, {});
  g.store().insert({5}, std::make_shared<TestBuffer>("stored", 16, backend::BufferCreateDesc{}));
  g.persistent_buffer({5}, "stored", 99, backend::MemoryLocation::GpuOnly,
                      backend::BufferUsage::Storage);  // size differs
  const CompiledRenderGraph compiled = compile_handle_agnostic(std::move(g), {}, nullptr);
  ASSERT_EQ(compiled.unscheduled_roots.size(), 1u);
  EXPECT_EQ(compiled.unscheduled_roots[0].first, 0u);
  EXPECT_EQ(compiled.untouched_persistent.size(), 1u);
}

// A graph declared the way renderers declare them, from a seed: every pass
// reads and writes the current versions of a few random resources.
struct RandomGraph {
  // Handles carry the version that was current after the last declared pass.
  std::vector<RenderGraphHandle> roots;
  // Position in this list must equal pass_index, since the checks look passes up with passes[p].
  std::vector<PassRecord> passes;  // a copy of what was declared
};

// All choices come from rng in a fixed order, so a seed repeats its graph with the same standard
// library; the standard does not fix how distributions map random bits, so another library may
// give different graphs.
RandomGraph declare_random_graph(RenderGraph& g, std::mt19937& rng) {
  std::uniform_int_distribution<int> resource_count_dist(2, 12);
  std::uniform_int_distribution<int> pass_count_dist(1, 20);
  std::vector<RenderGraphBuffer> buffers;
  const int resource_count = resource_count_dist(rng);
  for (int i = 0; i < resource_count; ++i) buffers.push_back(g.create_buffer(fmt::format("r{}", i), 4, {}));
  std::uniform_int_distribution<int> pick(0, resource_count - 1);
  std::uniform_int_distribution<int> small(0, 2);
  const int pass_count = pass_count_dist(rng);
  for (int p = 0; p < pass_count; ++p) {
    PassBuilder builder(g, fmt::format("p{}", p));
    // Sets drop repeated picks, so a pass reads zero to two distinct resources and tries to write
    // one to three.
    std::set<int> read;
    for (int k = small(rng); k > 0; --k) read.insert(pick(rng));
    for (int r : read) builder = std::move(builder).read(buffers[r]);
    std::set<int> written;
    for (int k = small(rng) + 1; k > 0; --k) written.insert(pick(rng));
    for (int w : written) {
      // A resource the pass reads is not written by it as well. If it reads {3} and picks {3} to
      // write, it ends up with no writes, and such a pass can never be live.
      if (!read.contains(w)) builder = std::move(builder).write(buffers[w]);
    }
    std::move(builder).dispatch(nullptr, 1, 1, 1);
  }
  RandomGraph out;
  for (int i = 0; i < resource_count; ++i) {
    // About one resource in three becomes a root. The list may stay empty, or hold a version 0
    // handle that no pass produced.
    if (small(rng) == 0) out.roots.push_back(buffers[i].handle.current());
  }
  for (const PassRecord& pass : g.passes()) {
    PassRecord copy;
    copy.reads = pass.reads;
    copy.writes = pass.writes;
    copy.name = std::string(pass.name.view());
    copy.pass_index = pass.pass_index;
    out.passes.push_back(std::move(copy));
  }
  return out;
}

// Which passes a root needs, found by brute force over the declared passes.
std::set<std::uint64_t> live_passes(const RandomGraph& graph) {
  // The producer of (2, 3) is the pass whose writes contain (2, 2). Version 0 has no producer,
  // which ends the search along that path.
  const auto producers = [&](RenderGraphHandle produced) {
    std::vector<std::uint64_t> out;
    for (const PassRecord& pass : graph.passes) {
      for (const RenderGraphHandle& w : pass.writes) {
        if (w.index == produced.index && w.version + 1 == produced.version) out.push_back(pass.pass_index);
      }
    }
    return out;
  };
  std::set<std::uint64_t> live;
  std::vector<std::uint64_t> todo;
  for (const RenderGraphHandle& root : graph.roots) {
    for (auto p : producers(root)) todo.push_back(p);
  }
  while (!todo.empty()) {
    const std::uint64_t p = todo.back();
    todo.pop_back();
    // Expanding a pass only on its first insertion keeps shared producers from being walked again
    // and guarantees that the loop ends.
    if (!live.insert(p).second) continue;
    // Writes are followed like reads: a pass that overwrites version 1 needs the pass that
    // produced version 1.
    for (const auto& list : {graph.passes[p].reads, graph.passes[p].writes}) {
      for (const RenderGraphHandle& h : list) {
        for (auto producer : producers(h)) todo.push_back(producer);
      }
    }
  }
  return live;
}

TEST_F(CompileTest, RandomGraphsScheduleExactlyTheLivePassesInDependencyOrder) {
  for (std::uint32_t seed = 0; seed < 300; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    RenderGraph g = graph();
    const RandomGraph declared = declare_random_graph(g, rng);
    const std::set<std::uint64_t> live = live_passes(declared);
    const CompiledRenderGraph compiled = compile_handle_agnostic(std::move(g), declared.roots, nullptr);

    std::map<std::uint64_t, std::size_t> group;
    for (std::size_t gi = 0; gi < compiled.pass_groups.size(); ++gi) {
      for (const PassRecord& pass : compiled.pass_groups[gi].passes) group[pass.pass_index] = gi;
    }
    std::set<std::uint64_t> scheduled;
    for (const auto& [pass, gi] : group) scheduled.insert(pass);
    // Must stop the test on failure, because group[...] below would silently insert group 0 for a
    // pass that was not scheduled.
    ASSERT_EQ(scheduled, live) << "dead passes must be stripped, live ones kept";

    for (const std::uint64_t p : live) {
      const PassRecord& pass = declared.passes[p];
      for (const PassRecord& other : declared.passes) {
        if (!live.contains(other.pass_index) || other.pass_index == p) continue;
        for (const RenderGraphHandle& w : other.writes) {
          for (const auto& list : {pass.reads, pass.writes}) {
            for (const RenderGraphHandle& h : list) {
              // Here other produced the version that p reads or overwrites. The comparison is
              // strict, so sharing a group also fails.
              if (h.index == w.index && h.version == w.version + 1) {
                EXPECT_LT(group[other.pass_index], group[p]) << "producer before consumer";
              }
            }
          }
          for (const RenderGraphHandle& r : pass.reads) {
            // Here other replaces the very version p reads, so p has to run in an earlier group.
            if (r.index == w.index && r.version == w.version) {
              EXPECT_LT(group[p], group[other.pass_index]) << "reader before overwriter";
            }
          }
        }
      }
    }

    // Lifetimes: created once, before the first group that uses it; freed
    // after the last one, never when it is a root.
    std::map<std::uint32_t, std::size_t> created, freed, first_use, last_use;
    for (std::size_t gi = 0; gi < compiled.pass_groups.size(); ++gi) {
      const PassGroup& pg = compiled.pass_groups[gi];
      // emplace reports false for an index already present, which catches a resource created or
      // freed twice.
      for (const auto& [index, entry] : pg.resources_to_create) EXPECT_TRUE(created.emplace(index, gi).second);
      for (const std::uint32_t index : pg.resources_to_free) EXPECT_TRUE(freed.emplace(index, gi).second);
      for (const PassRecord& pass : pg.passes) {
        for (const auto& list : {pass.reads, pass.writes}) {
          for (const RenderGraphHandle& h : list) {
            // Groups are visited in ascending order, so try_emplace keeps the first use while
            // plain assignment ends with the last.
            first_use.try_emplace(h.index, gi);
            last_use[h.index] = gi;
          }
        }
      }
    }
    std::set<std::uint32_t> root_indices;
    for (const RenderGraphHandle& root : declared.roots) root_indices.insert(root.index);
    for (const auto& [index, first] : first_use) {
      ASSERT_TRUE(created.contains(index));
      EXPECT_EQ(created[index], first);
      if (root_indices.contains(index)) {
        EXPECT_FALSE(freed.contains(index));
      } else {
        ASSERT_TRUE(freed.contains(index));
        EXPECT_EQ(freed[index], last_use[index]);
      }
    }
    // Every used resource was found in created above, so equal sizes prove that nothing unused was
    // created.
    EXPECT_EQ(created.size(), first_use.size());
  }
}

TEST_F(CompileTest, CycleIsDumpedForGraphvizThenStops) {
  namespace fs = std::filesystem;
  // The dump goes below the working folder: a folder of the test's own.
  const tavik_foundation::testing::TempDir work("render-graph-cycle");
  // The member initializer stores the old folder before the constructor body changes it. Being
  // declared after work, this object is destroyed first, so the process leaves the temporary
  // folder before work goes away.
  struct WorkingFolder {
    fs::path before = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(before); }
  } const in_work(work.path());
  const fs::path dump = fs::path("output") / "render_graph.dot";
  const auto cyclic = [&] {
    RenderGraph g = graph();
    RenderGraphBuffer b = g.create_buffer("Feedback \"loop\" <A&B>\\\n", 4, {});
    // Writing first moves b to version 1, so the read that follows refers to the pass's own output
    // and closes the cycle p0 -> r0_1 -> p0. The buffer name is full of characters that would
    // break an unescaped dot label.
    PassBuilder(g, "reads what it writes").write(b).read(b).dispatch(nullptr, 1, 1, 1);
    compile(std::move(g), b);
  };
  // The body runs in a child process, so its only trace here is the message and the dump, which
  // lands in the working folder both processes share.
  EXPECT_DEATH(cyclic(), "Cyclic graph detected. Render Graph should be a DAG.");
  ASSERT_TRUE(fs::exists(dump));
  std::ifstream in(dump);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(text.find("r0_0 -> p0 [color=\"black:invis:black\"];\np0 -> r0_1 [color=\"black:invis:black\"];"),
            std::string::npos);
  EXPECT_NE(text.find("r0_1 -> p0;"), std::string::npos);
  // Needs the Graphviz dot program on the machine; it shows that the dump parses, beyond the edges
  // matched above.
  const auto result = tavik_foundation::testing::run_process({"dot", "-Tsvg", dump.string(), "-o", "render_graph.svg"});
  EXPECT_TRUE(result.succeeded()) << result.standard_error;
}

}  // namespace
}  // namespace tavik_render_graph
