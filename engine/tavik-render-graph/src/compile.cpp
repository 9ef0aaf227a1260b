/*
 * Turns a recorded frame into ordered groups of passes and decides in which group each resource is
 * created and freed. A walk back from the roots finds the live passes and links each to those it
 * waits for; counting the links and peeling them off level by level gives the order, and a sweep
 * over the finished groups places the resources. Each step relies on the one before: final
 * versions size the writer table, links must be complete before they are counted, and lifetimes
 * need the groups. The working lists sit in a CompileScratch borrowed from the persistent store,
 * so their capacity can be reused. A cycle ends in a panic.
 */
#include "tavik_render_graph/compile.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_local_persistent_data/local_persistent_data.hpp>

#include <algorithm>
#include <limits>

#include "tavik_profiler/scope.hpp"
#include "tavik_render_graph/dump.hpp"
#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/toggles.hpp"

namespace tavik_render_graph {

namespace {

// Marks a pass that has no level yet. Zero cannot serve, because level 0 belongs to the passes
// nothing waits for.
constexpr std::uint64_t kNoLevel = std::numeric_limits<std::uint64_t>::max();

// The passes that write each version of each resource, as one flat table:
// slot base[i] + v lists the writers of version v of resource i (which produce
// version v + 1). Extra producers of version 0 come from `resource_sources`.
class HandleToPass {
 public:
  // Fills the table in two sweeps over the passes: the first counts the writers of each slot, the
  // second stores them. Only views and references are kept, so `final_versions` and `scratch` must
  // outlive the table, and building another table on the same scratch overwrites this one.
  HandleToPass(std::span<const std::uint32_t> final_versions, std::span<const PassRecord> passes,
               const std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>>& resource_sources,
               CompileScratch& scratch)
      : final_versions_(final_versions),
        base_(scratch.handle_base),
        start_(scratch.handle_start),
        writers_(scratch.writers) {
    // Final versions {2, 0, 1} give base {0, 2, 2, 3}: resource 0 owns slots 0 and 1, the
    // unwritten resource 1 owns none, resource 2 owns slot 2, and the last entry is the total.
    base_.assign(final_versions.size() + 1, 0);
    for (std::size_t i = 0; i < final_versions.size(); ++i) base_[i + 1] = base_[i] + final_versions[i];
    start_.assign(base_.back() + 1, 0);
    for (const PassRecord& pass : passes) {
      // Counts go one place to the right so that the running sum below turns them into offsets: 2,
      // 0 and 1 writers become start {0, 2, 2, 3}, and slot s spans start[s] up to start[s + 1].
      for (const RenderGraphHandle& write : pass.writes) ++start_[slot(write.index, write.version) + 1];
    }
    for (std::size_t s = 1; s < start_.size(); ++s) start_[s] += start_[s - 1];
    writers_.resize(start_.back());
    std::vector<std::uint32_t>& cursor = scratch.handle_cursor;
    // The fill advances a copy of the offsets, since `start_` has to keep the bounds that
    // `producers` reads.
    cursor.assign(start_.begin(), start_.end() - 1);
    for (const PassRecord& pass : passes) {
      for (const RenderGraphHandle& write : pass.writes)
        writers_[cursor[slot(write.index, write.version)]++] = pass.pass_index;
    }
    // Has to follow the fill, because it looks the writers up in the finished table.
    for (const auto& [resource, handles] : resource_sources) {
      std::vector<std::uint64_t>& extra = version0_sources_[resource];
      for (const RenderGraphHandle& handle : handles) {
        // A source handle of version 0 has no writer to add, while one of version 3 adds the
        // writers of version 2. Sources of the source are not followed, because `producers` reads
        // the table alone.
        if (handle.version == 0) continue;
        for (const std::uint64_t pass : producers(handle.index, handle.version - 1)) extra.push_back(pass);
      }
    }
  }

  // The writers of version v of resource i; out-of-range handles stop the program.
  std::span<const std::uint64_t> producers(std::uint32_t index, std::uint32_t version) const {
    const std::size_t s = slot(index, version);
    return {writers_.data() + start_[s], writers_.data() + start_[s + 1]};
  }
  // Adds the extra sources to the table's writers when `version` is 0. Callers holding a handle of
  // version v ask for v - 1, so it is a handle of version 1 that brings the sources in. A pass
  // found both ways reaches `f` twice, so callers have to tolerate duplicates.
  template <class F>
  void for_each_producer(std::uint32_t index, std::uint32_t version, F&& f) const {
    for (const std::uint64_t pass : producers(index, version)) f(pass);
    if (version == 0 && !version0_sources_.empty()) {
      if (auto it = version0_sources_.find(index); it != version0_sources_.end()) {
        for (const std::uint64_t pass : it->second) f(pass);
      }
    }
  }

 private:
  // The version must be below the final one, not equal to it: nobody overwrites the final version,
  // so it has no slot. Without the version check, a version one too high would silently land in
  // the slots of a later resource.
  std::size_t slot(std::uint32_t index, std::uint32_t version) const {
    if (index >= final_versions_.size()) tavik_foundation::panic_index_out_of_bounds(index, final_versions_.size());
    if (version >= final_versions_[index]) tavik_foundation::panic_index_out_of_bounds(version, final_versions_[index]);
    return base_[index] + version;
  }

  std::span<const std::uint32_t> final_versions_;
  std::vector<std::uint64_t>& base_;
  std::vector<std::uint32_t>& start_;
  std::vector<std::uint64_t>& writers_;
  std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> version0_sources_;
};

// Sorting comes first because std::unique drops only equal neighbours.
void sort_unique(std::vector<std::uint64_t>& list) {
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

// An empty entry is as fatal as an index past the end, so this has to be called before
// `compile_resources` moves the entries out.
const ResourceEntry& entry_at(std::span<const std::optional<ResourceEntry>> resources, std::uint32_t index) {
  if (index >= resources.size() || !resources[index]) tavik_panic("no entry found for key");
  return *resources[index];
}

// Names the passes that wait on themselves, dumps the whole graph, then panics. It reads names and
// handles from `passes`, so it has to run before `split_into_groups` moves the records away.
[[noreturn]] void report_cycle(std::span<const std::uint32_t> final_versions, std::span<const RenderGraphHandle> roots,
                               std::span<const PassRecord> passes,
                               std::span<const std::optional<ResourceEntry>> resources) {
  for (const PassRecord& pass : passes) {
    for (const RenderGraphHandle& read : pass.reads) {
      for (const RenderGraphHandle& write : pass.writes) {
        // A pass that writes version 2 produces version 3, so reading version 3 in the same pass
        // means waiting for itself. A cycle through two or more passes matches nothing here and
        // has to be found in the dump.
        if (write.index != read.index || write.version + 1 != read.version) continue;
        const std::string name = display_name(entry_at(resources, read.index));
        TAVIK_ERROR(kCompileLogTarget,
                    "Pass \"{}\" has resource \"{}\" with handle {} and version {} as both input and output",
                    pass.name.view(), name, read.index, read.version);
      }
    }
  }
  const auto path = tavik_local_persistent_data::engine_data_dir() / "output" / "render_graph.dot";
  // A dump that cannot be written is only logged; the panic below follows either way.
  if (auto written = write_render_graph_dot(path, roots, passes, final_versions, resources); !written) {
    TAVIK_ERROR(kCompileLogTarget, "Could not write render graph to a file -> {}", written.error());
  } else {
    TAVIK_ERROR(kCompileLogTarget, "Cyclic graph detected, wrote dump to {}", path.string());
  }
  tavik_panic("Cyclic graph detected. Render Graph should be a DAG.");
}

void check_pass(std::uint64_t p, std::size_t pass_count) {
  if (p >= pass_count) tavik_foundation::panic_index_out_of_bounds(p, pass_count);
}

// The passes the frame needs directly: producers of the root handles and passes marked as roots.
void collect_root_passes(std::span<const RenderGraphHandle> roots, std::span<const PassRecord> passes,
                         const HandleToPass& handle_to_pass, std::vector<std::uint64_t>& root_passes) {
  TAVIK_PROFILE_SCOPE("Create root_passes");
  root_passes.clear();
  for (const RenderGraphHandle& root : roots) {
    // No pass produces version 0, so such a root keeps nothing alive. A root of version 3 brings
    // in the writers of version 2, and the walk in `link_passes` finds what those need. The same
    // pass may be listed more than once.
    if (root.version == 0) continue;
    handle_to_pass.for_each_producer(root.index, root.version - 1, [&](std::uint64_t p) { root_passes.push_back(p); });
  }
  for (const PassRecord& pass : passes) {
    if (pass.root_marker) root_passes.push_back(pass.pass_index);
  }
}

// Walks from the roots and links every live pass to the passes it waits for
// (`scratch.pass_links[p]`). Answers how many passes the walk never reached.
std::size_t link_passes(std::span<const std::uint32_t> final_resource_versions, std::span<const PassRecord> passes,
                        const std::unordered_map<std::uint32_t, std::uint32_t>& history_links,
                        const HandleToPass& handle_to_pass, CompileScratch& scratch) {
  const std::size_t pass_count = passes.size();
  // Lists past `pass_count` are left alone so that they keep their capacity for a later, larger graph.
  std::vector<std::vector<std::uint64_t>>& pass_links = scratch.pass_links;
  if (pass_links.size() < pass_count) pass_links.resize(pass_count);
  // All lists are cleared before the walk rather than on a pass's first visit: the
  // write-after-read step can add links to a pass that has not been visited yet, and clearing
  // later would lose them.
  for (std::size_t p = 0; p < pass_count; ++p) pass_links[p].clear();
  std::vector<std::uint8_t>& visited = scratch.visited;
  std::vector<std::uint64_t>& stack = scratch.stack;
  std::size_t unvisited = pass_count;
  TAVIK_PROFILE_SCOPE("Create pass_links");
  visited.assign(pass_count, 0);
  // The roots are copied, because the history step below appends to `root_passes` while the walk
  // is running.
  stack.assign(scratch.root_passes.begin(), scratch.root_passes.end());
  while (!stack.empty()) {
    const std::uint64_t p = stack.back();
    stack.pop_back();
    check_pass(p, pass_count);
    // A pass is marked when popped, not when pushed, so it can sit on the stack several times.
    // This check makes sure it is linked and counted as reached once.
    if (visited[p]) continue;
    visited[p] = 1;
    --unvisited;
    const PassRecord& pass = passes[p];
    const auto link_producers = [&](const RenderGraphHandle& handle) {
      if (handle.version == 0) return;
      handle_to_pass.for_each_producer(handle.index, handle.version - 1, [&](std::uint64_t producer) {
        pass_links[p].push_back(producer);
        stack.push_back(producer);
      });
    };
    for (const RenderGraphHandle& read : pass.reads) link_producers(read);
    // Overwriting a version waits for that version's producer even when the pass does not read it:
    // a write on version 1 links to the writers of version 0. A chain of writes is thereby kept
    // alive and in order as a whole.
    for (const RenderGraphHandle& write : pass.writes) link_producers(write);
    // Write-after-read: whoever overwrites the version this pass reads waits
    // for it, but is not made live by it. A pass never waits for itself.
    for (const RenderGraphHandle& read : pass.reads) {
      // The final version is overwritten by nobody, and it has no slot in the table, so looking it
      // up would panic.
      if (read.version == final_resource_versions[read.index]) continue;
      // If p reads version 1 of a resource whose final version is 3, the writers of version 1,
      // which produce version 2, must wait for p. A writer that is not live may gain a link here
      // too; that has no effect, as the later walks start from the roots and do not get to it.
      for (const std::uint64_t writer : handle_to_pass.producers(read.index, read.version)) {
        if (writer != p) pass_links[writer].push_back(p);
      }
    }
    if (!history_links.empty()) {
      const auto link_history = [&](const RenderGraphHandle& handle) {
        const auto it = history_links.find(handle.index);
        if (it == history_links.end()) return;
        const std::uint32_t current = it->second;
        const std::uint32_t final_version = final_resource_versions[current];
        // Without a writer there is no `final_version - 1` to look up, and the unsigned
        // subtraction would wrap around. The use is logged and compilation goes on.
        if (final_version == 0) {
          TAVIK_ERROR(kCompileLogTarget,
                      "History Resource needs to be written to, otherwise a normal resource would suffice");
          return;
        }
        // The writers of next frame's history must run whenever this frame's
        // history is used, but as roots, not as passes the reader waits for:
        // the reader usually feeds them (an indirect dispatch, a pass chain),
        // and the two versions live in different objects, so no order is needed.
        handle_to_pass.for_each_producer(current, final_version - 1, [&](std::uint64_t producer) {
          scratch.root_passes.push_back(producer);
          stack.push_back(producer);
        });
      };
      for (const RenderGraphHandle& read : pass.reads) link_history(read);
      for (const RenderGraphHandle& write : pass.writes) link_history(write);
    }
  }
  return unvisited;
}

// Optional for the result, since a repeated link raises a dependency count as often as it later
// lowers it. It must run between linking and counting, though: links dropped after the count would
// leave counts that never reach zero, which would be reported as a cycle.
void deduplicate_links(std::size_t pass_count, CompileScratch& scratch) {
  TAVIK_PROFILE_SCOPE("Deduplicate passes");
  sort_unique(scratch.root_passes);
  for (std::size_t p = 0; p < pass_count; ++p) sort_unique(scratch.pass_links[p]);
}

// `scratch.dependency_count[p]`: how many links of reachable passes point at p.
void count_dependencies(std::size_t pass_count, CompileScratch& scratch) {
  std::vector<std::uint64_t>& dependency_count = scratch.dependency_count;
  std::vector<std::uint8_t>& visited = scratch.visited;
  std::vector<std::uint64_t>& stack = scratch.stack;
  const std::vector<std::vector<std::uint64_t>>& pass_links = scratch.pass_links;
  dependency_count.assign(pass_count, 0);
  TAVIK_PROFILE_SCOPE("Create dependency_count");
  visited.assign(pass_count, 0);
  stack.assign(scratch.root_passes.begin(), scratch.root_passes.end());
  while (!stack.empty()) {
    const std::uint64_t p = stack.back();
    stack.pop_back();
    if (visited[p]) continue;
    visited[p] = 1;
    for (const std::uint64_t d : pass_links[p]) {
      check_pass(d, pass_count);
      ++dependency_count[d];
    }
    stack.insert(stack.end(), pass_links[p].begin(), pass_links[p].end());
  }
}

// Breadth-first from the passes nothing depends on: `scratch.level[p]` is the
// pass's distance from them (kNoLevel for passes never reached) and
// `scratch.group_sizes[l]` the number of passes at level l. Answers how many
// passes were left without a level.
std::size_t assign_levels(std::size_t pass_count, CompileScratch& scratch) {
  std::vector<std::uint64_t>& root_passes = scratch.root_passes;
  std::vector<std::uint64_t>& dependency_count = scratch.dependency_count;
  const std::vector<std::vector<std::uint64_t>>& pass_links = scratch.pass_links;
  std::vector<std::uint64_t>& level = scratch.level;
  level.assign(pass_count, kNoLevel);
  std::vector<std::uint64_t>& group_sizes = scratch.group_sizes;
  group_sizes.clear();
  TAVIK_PROFILE_SCOPE("Sort passes.");
  {
    TAVIK_PROFILE_SCOPE("Deduplicate and Strip root passes");
    // A root that another live pass waits for must not start at level 0; it gets a deeper level
    // through the links that point at it.
    std::erase_if(root_passes, [&](std::uint64_t p) { return dependency_count[p] != 0; });
    // Needed even when the deduplication toggle is off: a root queued twice would lower the counts
    // of its links twice.
    sort_unique(root_passes);
  }
  // With no root left, this records one level of size 0, so the result then holds a single empty
  // group.
  group_sizes.push_back(root_passes.size());
  std::size_t remaining = pass_count - root_passes.size();
  // First in, first out: `stack` serves as the queue, read from `head`.
  std::vector<std::uint64_t>& queue = scratch.stack;
  queue.clear();
  std::size_t head = 0;
  for (const std::uint64_t root : root_passes) {
    level[root] = 0;
    queue.push_back(root);
  }
  while (head < queue.size()) {
    TAVIK_PROFILE_SCOPE("Handle pass");
    const std::uint64_t p = queue[head++];
    const std::uint64_t l = level[p];
    for (const std::uint64_t d : pass_links[p]) {
      if (dependency_count[d] == 0) {
        tavik_panic("compiling logic found an invalid state, passes can only be ready to be added to the queue once");
      }
      // The last pass to release d sets its level. The queue runs in order of level, so that is
      // the longest path: if A waits for B and C, and B waits for C, then A gets 0, B gets 1 and C
      // gets 2, although C is also one step from A.
      if (--dependency_count[d] != 0) continue;
      if (group_sizes.size() <= l + 1) group_sizes.push_back(0);
      ++group_sizes[l + 1];
      --remaining;
      level[d] = l + 1;
      queue.push_back(d);
    }
  }
  // Holds the dead passes as well as those stuck behind a cycle; the caller tells them apart. Ten
  // passes of which three are dead leave three without a level, and a cycle leaves more.
  return remaining;
}

// Groups in execution order: the deepest level first, the roots last.
std::vector<std::vector<PassRecord>> split_into_groups(std::vector<PassRecord>& passes, const CompileScratch& scratch) {
  TAVIK_PROFILE_SCOPE("Split passes in groups");
  const std::vector<std::uint64_t>& level = scratch.level;
  const std::vector<std::uint64_t>& group_sizes = scratch.group_sizes;
  const std::size_t group_count = group_sizes.size();
  std::vector<std::vector<PassRecord>> groups(group_count);
  for (std::size_t g = 0; g < group_count; ++g) groups[group_count - 1 - g].reserve(group_sizes[g]);
  for (std::size_t p = 0; p < passes.size(); ++p) {
    // A pass without a level was not needed by any root. It stays behind in `passes` and is not
    // executed.
    if (level[p] == kNoLevel) continue;
    // With three levels, level 0 goes to groups[2] and level 2 to groups[0]. Going by position
    // keeps the passes of one group in the order they were recorded.
    groups[group_count - 1 - level[p]].push_back(std::move(passes[p]));
  }
  return groups;
}

}  // namespace

std::vector<std::vector<PassRecord>> compile_passes(
    std::span<const std::uint32_t> final_resource_versions, std::span<const RenderGraphHandle> roots,
    std::vector<PassRecord> passes, const std::unordered_map<std::uint32_t, std::uint32_t>& history_links,
    std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>> resource_sources,
    std::span<const std::optional<ResourceEntry>> resources) {
  CompileScratch scratch;
  return compile_passes(final_resource_versions, roots, std::move(passes), history_links, std::move(resource_sources),
                        resources, scratch);
}

// `final_resource_versions` and `roots` may be views into `scratch` itself, as they are when
// called from `RenderGraphCompiler::compile`, so no step in here may touch
// `scratch.final_versions` or `scratch.roots`.
std::vector<std::vector<PassRecord>> compile_passes(
    std::span<const std::uint32_t> final_resource_versions, std::span<const RenderGraphHandle> roots,
    std::vector<PassRecord> passes, const std::unordered_map<std::uint32_t, std::uint32_t>& history_links,
    std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>> resource_sources,
    std::span<const std::optional<ResourceEntry>> resources, CompileScratch& scratch) {
  TAVIK_PROFILE_SCOPE("Compile pass groups");
  const std::size_t pass_count = passes.size();
  std::optional<HandleToPass> handle_to_pass;
  {
    TAVIK_PROFILE_SCOPE("Create handle_to_pass");
    handle_to_pass.emplace(final_resource_versions, passes, resource_sources, scratch);
  }
  collect_root_passes(roots, passes, *handle_to_pass, scratch.root_passes);
  const std::size_t unreached = link_passes(final_resource_versions, passes, history_links, *handle_to_pass, scratch);
  if (kDeduplicatePasses.get()) deduplicate_links(pass_count, scratch);
  count_dependencies(pass_count, scratch);
  // Every reached pass must get a level; one that does not waits on itself through a cycle.
  if (assign_levels(pass_count, scratch) != unreached) report_cycle(final_resource_versions, roots, passes, resources);
  return split_into_groups(passes, scratch);
}

CompiledResources compile_resources(std::span<const std::uint32_t> outliving,
                                    std::vector<std::optional<ResourceEntry>> resources, std::uint32_t resource_count,
                                    std::span<const RenderGraphHandle> roots,
                                    std::vector<std::vector<PassRecord>> groups) {
  CompileScratch scratch;
  return compile_resources(outliving, std::move(resources), resource_count, roots, std::move(groups), scratch);
}

// Creates each used resource in the first group that touches it and frees it in the last. With
// three groups, a resource used in groups 0 and 2 is created in 0 and freed in 2. A handle whose
// index is not below `resource_count` panics in the first sweep, which lets the later sweeps index
// without checks.
CompiledResources compile_resources(std::span<const std::uint32_t> outliving,
                                    std::vector<std::optional<ResourceEntry>> resources, std::uint32_t resource_count,
                                    std::span<const RenderGraphHandle> roots,
                                    std::vector<std::vector<PassRecord>> groups, CompileScratch& scratch) {
  TAVIK_PROFILE_SCOPE("Compile resource database");
  const std::uint64_t group_count = groups.size();
  std::vector<std::uint64_t>& last_usage = scratch.last_usage;
  last_usage.assign(resource_count, 0);
  const auto usage_at = [&](std::uint32_t index) -> std::uint64_t& {
    if (index >= last_usage.size()) tavik_foundation::panic_index_out_of_bounds(index, last_usage.size());
    return last_usage[index];
  };
  {
    TAVIK_PROFILE_SCOPE("Find last resource usages");
    // `group_count` is one past the last group, so the comparison with g below cannot match and
    // the resource is not freed. The std::max in the sweep keeps this value.
    for (const RenderGraphHandle& root : roots) usage_at(root.index) = group_count;
    for (const std::uint32_t index : outliving) usage_at(index) = group_count;
    for (std::uint64_t g = 0; g < group_count; ++g) {
      for (const PassRecord& pass : groups[g]) {
        for (const RenderGraphHandle& h : pass.reads) usage_at(h.index) = std::max(usage_at(h.index), g);
        for (const RenderGraphHandle& h : pass.writes) usage_at(h.index) = std::max(usage_at(h.index), g);
      }
    }
  }
  if (resources.size() < resource_count) resources.resize(resource_count);

  CompiledResources out;
  out.pass_groups.reserve(group_count);
  std::vector<std::uint32_t>& noted = scratch.noted;
  noted.clear();
  for (std::uint64_t g = 0; g < group_count; ++g) {
    TAVIK_PROFILE_SCOPE("Create Resources for Pass Group");
    PassGroup group;
    const auto note = [&](const RenderGraphHandle& h) {
      noted.push_back(h.index);
      if (resources[h.index]) {
        // Moving the content out leaves the optional engaged, so the reset is what stops a later
        // use from creating the resource again.
        group.resources_to_create.emplace_back(h.index, std::move(*resources[h.index]));
        resources[h.index].reset();
      }
    };
    for (const PassRecord& pass : groups[g]) {
      for (const RenderGraphHandle& h : pass.reads) note(h);
      for (const RenderGraphHandle& h : pass.writes) note(h);
    }
    // A last usage of 0 can mean group 0 or no use at all, so only indices noted in this group are
    // tested.
    for (const std::uint32_t index : noted) {
      if (last_usage[index] == g) group.resources_to_free.push_back(index);
    }
    std::sort(group.resources_to_free.begin(), group.resources_to_free.end());
    // An index is noted once for each handle that names it, and without this it would be listed
    // for freeing several times.
    group.resources_to_free.erase(std::unique(group.resources_to_free.begin(), group.resources_to_free.end()),
                                  group.resources_to_free.end());
    noted.clear();
    group.passes = std::move(groups[g]);
    out.pass_groups.push_back(std::move(group));
  }
  // A root that still has its entry was used by no group. It has to be picked up before the sweep
  // below, which would drop it; the reset keeps a root that is listed twice from being added
  // twice.
  for (const RenderGraphHandle& root : roots) {
    if (root.index < resources.size() && resources[root.index]) {
      out.unscheduled_roots.emplace_back(root.index, std::move(*resources[root.index]));
      resources[root.index].reset();
    }
  }
  for (std::optional<ResourceEntry>& entry : resources) {
    if (!entry) continue;
    // Of the entries nobody used, persistent resources are handed back to the caller and the
    // others are dropped.
    if (auto* persistent = std::get_if<PersistentEntry>(&*entry))
      out.untouched_persistent.push_back(std::move(persistent->resource));
    entry.reset();
  }
  return out;
}

// Friend of `RenderGraph`: the steps of compilation that take the graph apart.
class RenderGraphCompiler {
 public:
  static CompiledRenderGraph compile(RenderGraph graph, std::vector<RenderGraphHandle> caller_roots,
                                     DebugComposerHooks* debug_composer);

 private:
  static void resolve_static_resources(RenderGraph& graph);
};

// Gives every static handle an entry at its index. A description still waiting in the store is
// taken first; otherwise the entry refers to the resource already built, and having neither is
// fatal.
void RenderGraphCompiler::resolve_static_resources(RenderGraph& graph) {
  RenderGraphPersistentStore& store = graph.store_;
  for (const auto& [key, cell] : graph.static_handles_) {
    std::optional<ResourceEntry> entry = store.static_descriptions().take(key);
    if (!entry) {
      std::optional<RenderGraphResource>* built = store.static_resources().get(key);
      if (built == nullptr || !built->has_value()) {
        tavik_panic("No static resource was found for the provided static resource handle.");
      }
      entry = StaticEntry{**built};
    }
    graph.register_resource(cell.index(), std::move(*entry));
  }
}

CompiledRenderGraph RenderGraphCompiler::compile(RenderGraph graph, std::vector<RenderGraphHandle> caller_roots,
                                                 DebugComposerHooks* debug_composer) {
  TAVIK_PROFILE_SCOPE("compile_handle_agnostic");
  // Taken out of the store for the compilation and handed back with it.
  CompileScratch scratch = std::move(graph.store_.compile_scratch());
  resolve_static_resources(graph);

  std::optional<RenderGraphHandle> debug_output;
  // These calls receive the graph itself and can add to it, so they come before the roots, the
  // resource count and the final versions are read.
  if (debug_composer != nullptr) {
    debug_output = debug_composer->add_debug_composer_passes(graph);
    add_buffer_inspector_readback(graph, *debug_composer);
  }
  if (graph.store_.link()) drain_inspection_requests(graph);

  std::vector<RenderGraphHandle>& roots = scratch.roots;
  roots.clear();
  {
    TAVIK_PROFILE_SCOPE("Gather root handles");
    for (const ReadbackRequest& request : graph.readbacks_) {
      roots.insert(roots.end(), request.buffers.begin(), request.buffers.end());
      roots.insert(roots.end(), request.textures.begin(), request.textures.end());
    }
    roots.insert(roots.end(), caller_roots.begin(), caller_roots.end());
    for (const auto& [key, cell] : graph.static_handles_) roots.push_back(cell.current());
    if (debug_output) roots.push_back(*debug_output);
  }

  const std::uint32_t resource_count = graph.resource_counter_->load();
  std::vector<std::uint32_t>& final_versions = scratch.final_versions;
  final_versions.assign(resource_count, 0);
  {
    TAVIK_PROFILE_SCOPE("Create final_resource_versions");
    for (const PassRecord& pass : graph.passes_) {
      for (const RenderGraphHandle& write : pass.writes) {
        if (write.index >= resource_count) tavik_foundation::panic_index_out_of_bounds(write.index, resource_count);
        // A write on version v produces v + 1, so writes on versions 0, 1 and 2 give a final
        // version of 3. A resource that is only read stays at 0.
        final_versions[write.index] = std::max(final_versions[write.index], write.version + 1);
      }
    }
    for (const auto& [index, sources] : graph.resource_sources_) {
      if (index >= resource_count) tavik_foundation::panic_index_out_of_bounds(index, resource_count);
      // Sources count as producers of version 1 even if no pass writes the resource. Raising the
      // final version to 1 gives it the version 0 slot without which the lookup in `HandleToPass`
      // would panic.
      final_versions[index] = std::max<std::uint32_t>(final_versions[index], 1);
    }
  }
  // What is carried into the next frame is needed as surely as a readback: its
  // last writer must run, or next frame's history would silently be stale.
  for (const auto& [handle, index] : graph.persistent_outputs_) {
    // An output nobody wrote has no pass to keep alive, so it adds no root.
    if (index < resource_count && final_versions[index] != 0) roots.push_back({index, final_versions[index]});
  }

  // Taken now, because the next statement moves the passes out of the graph.
  const std::size_t pass_count = graph.passes_.size();
  std::vector<std::vector<PassRecord>> groups =
      compile_passes(final_versions, roots, std::move(graph.passes_), graph.history_links_,
                     std::move(graph.resource_sources_), graph.resources_, scratch);

  CompiledRenderGraph compiled(std::move(graph.store_));
  if (debug_composer != nullptr || compiled.store.link()) {
    TAVIK_PROFILE_SCOPE("Update debug output");
    // Has to sit between the two compile steps: the groups show which resources survived, and
    // `compile_resources` moves the entries away. Every index below `resource_count` needs an
    // entry here, or `entry_at` panics.
    compiled.debug_resources.reserve(resource_count);
    for (std::uint32_t i = 0; i < resource_count; ++i) {
      const ResourceEntry& entry = entry_at(graph.resources_, i);
      compiled.debug_resources.push_back({debug_label(entry), final_versions[i], 1, resource_type(entry)});
    }
    for (const auto& group : groups) {
      for (const PassRecord& pass : group) {
        // Every resource starts as stripped (1); a single handle in a surviving pass clears the
        // mark.
        for (const RenderGraphHandle& h : pass.reads) compiled.debug_resources[h.index].stripped = 0;
        for (const RenderGraphHandle& h : pass.writes) compiled.debug_resources[h.index].stripped = 0;
      }
    }
  }

  std::vector<std::uint32_t>& outliving = scratch.outliving;
  outliving.clear();
  // Unlike the root list, this also takes persistent outputs that no pass wrote, so a group that
  // merely reads one does not free it.
  for (const auto& [handle, index] : graph.persistent_outputs_) outliving.push_back(index);
  for (const auto& [key, cell] : graph.static_handles_) outliving.push_back(cell.index());

  CompiledResources resources =
      compile_resources(outliving, std::move(graph.resources_), resource_count, roots, std::move(groups), scratch);
  compiled.untouched_persistent = std::move(resources.untouched_persistent);
  compiled.pass_groups = std::move(resources.pass_groups);
  compiled.unscheduled_roots = std::move(resources.unscheduled_roots);
  compiled.readbacks = std::move(graph.readbacks_);
  compiled.debug_composer_output = debug_output;
  compiled.static_handles = std::move(graph.static_handles_);
  compiled.resource_counter = std::move(graph.resource_counter_);
  compiled.persistent_outputs = std::move(graph.persistent_outputs_);
  scratch.last_pass_count = pass_count;
  scratch.last_resource_count = resource_count;
  // Comes last because `roots`, `final_versions` and `outliving` refer into the scratch up to this
  // point.
  compiled.store.compile_scratch() = std::move(scratch);
  return compiled;
}

CompiledRenderGraph compile_handle_agnostic(RenderGraph graph, std::vector<RenderGraphHandle> roots,
                                            DebugComposerHooks* debug_composer) {
  return RenderGraphCompiler::compile(std::move(graph), std::move(roots), debug_composer);
}

// Reports the groups in execution order, with creations and frees as counts only. Versions are the
// recorded ones: a write listed as resource 5, version 2 means that the pass produces version 3.
std::vector<DebugPassGroupInfo> CompiledRenderGraph::debug_pass_groups() const {
  std::vector<DebugPassGroupInfo> groups;
  groups.reserve(pass_groups.size());
  for (const PassGroup& group : pass_groups) {
    DebugPassGroupInfo info;
    info.passes.reserve(group.passes.size());
    for (const PassRecord& pass : group.passes) {
      DebugPassInfo pass_info{std::string(pass.name.view()), pass.pass_index, {}, {}};
      pass_info.reads.reserve(pass.reads.size());
      for (const RenderGraphHandle& h : pass.reads) pass_info.reads.push_back({h.index, h.version});
      pass_info.writes.reserve(pass.writes.size());
      for (const RenderGraphHandle& h : pass.writes) pass_info.writes.push_back({h.index, h.version});
      info.passes.push_back(std::move(pass_info));
    }
    info.resource_creation_count = group.resources_to_create.size();
    info.resource_free_count = group.resources_to_free.size();
    groups.push_back(std::move(info));
  }
  return groups;
}

}  // namespace tavik_render_graph
