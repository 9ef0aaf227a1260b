#pragma once
// Compilation: turns one frame's `RenderGraph` into a `CompiledRenderGraph` —
// which passes run (those a root needs), in which pass group (every pass as
// late as its consumers allow; passes of one group do not depend on each
// other), and before which group each resource is created and after which it
// may be freed. A graph with a cycle among its live passes is dumped to
// "output/render_graph.dot" and the program stops. Runs on the render thread;
// the compiled graph is handed to execution.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

inline constexpr std::string_view kCompileLogTarget = "tavik_render_graph::compile";

struct PassGroup {
  // In order of first use within the group.
  std::vector<std::pair<std::uint32_t, ResourceEntry>> resources_to_create;
  // In declaration order.
  std::vector<PassRecord> passes;
  // Ascending, without duplicates.
  std::vector<std::uint32_t> resources_to_free;
};

struct DebugResourceRow {
  std::string label;
  std::uint32_t final_version = 0;
  std::uint8_t stripped = 1;
  RenderGraphResourceType type = RenderGraphResourceType::Buffer;
};

struct DebugHandleRef {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend bool operator==(const DebugHandleRef&, const DebugHandleRef&) = default;
};
struct DebugPassInfo {
  std::string name;
  std::uint64_t pass_index = 0;
  std::vector<DebugHandleRef> reads;
  std::vector<DebugHandleRef> writes;
};
struct DebugPassGroupInfo {
  std::vector<DebugPassInfo> passes;
  std::uint64_t resource_creation_count = 0;
  std::uint64_t resource_free_count = 0;
};

// The buffer inspector's request as compilation sees it.
struct BufferInspectorRequest {
  enum class State : std::uint8_t { Idle, Requested, Pending, NotFound };
  State state = State::Idle;
  std::string name;
  std::uint64_t readback_number = 0;
};

// What compilation needs of the debug composer, which lives outside this library.
class DebugComposerHooks {
 public:
  virtual ~DebugComposerHooks() = default;
  // Adds the composer's passes; the returned handle (the composed output) becomes a root.
  virtual std::optional<RenderGraphHandle> add_debug_composer_passes(RenderGraph& graph) = 0;
  virtual BufferInspectorRequest& buffer_inspector() = 0;
  // The (index, version) the composer's own lookup gives for a label.
  virtual std::optional<RenderGraphHandle> copy_debug_texture(std::string_view label, const RenderGraph& graph) = 0;
};

class ExecutedRenderGraph;
struct RenderGraphFenceSignal;
struct ExecutionResult;
struct SubmittedExecution;
struct SplitExecution;

// Command buffers submitted before and after the graph's own.
struct ExtraCommandBuffers {
  std::vector<std::unique_ptr<backend::CommandBuffer>> leading;
  std::vector<std::unique_ptr<backend::CommandBuffer>> trailing;
};

class CompiledRenderGraph {
 public:
  explicit CompiledRenderGraph(RenderGraphPersistentStore moved_store) : store(std::move(moved_store)) {}

  RenderGraphPersistentStore store;
  std::vector<RenderGraphResource> untouched_persistent;
  std::vector<PassGroup> pass_groups;
  std::vector<std::pair<std::uint32_t, ResourceEntry>> unscheduled_roots;
  std::vector<DebugResourceRow> debug_resources;
  std::vector<ReadbackRequest> readbacks;
  std::optional<RenderGraphHandle> debug_composer_output;
  std::map<RenderGraphStaticHandle, MutRenderGraphHandle> static_handles;
  std::shared_ptr<std::atomic<std::uint32_t>> resource_counter;
  std::map<RenderGraphPersistentHandle, std::uint32_t> persistent_outputs;

  // Copies of the schedule for the inspection tools; the graph is unchanged.
  std::vector<DebugPassGroupInfo> debug_pass_groups() const;

  // Execution (execute.cpp): records every group into `command_buffer`, which
  // the caller submits with `submit`.
  ExecutionResult execute(backend::Device& device, backend::CommandBuffer& command_buffer) &&;
  // Adds the render-graph fence signal to `desc` and submits leading, graph and trailing command buffers.
  static std::shared_ptr<backend::Fence> submit(const RenderGraphFenceSignal& signal,
                                                std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffers,
                                                backend::Queue& queue, backend::SubmitDesc desc,
                                                std::optional<ExtraCommandBuffers> extra = std::nullopt);
  // One command buffer for the whole graph.
  SubmittedExecution execute_and_submit(backend::Device& device, backend::Queue& queue, backend::SubmitDesc desc,
                                        std::optional<ExtraCommandBuffers> extra = std::nullopt) &&;
  // On Intel and Brenhold GPUs the work is split into a second command buffer
  // right after the first group that records an indirect draw.
  SplitExecution indirect_draw_sync_workaround_execute(backend::Device& device, backend::Queue& queue) &&;
  SubmittedExecution indirect_draw_sync_workaround_execute_and_submit(
      backend::Device& device, backend::Queue& queue, backend::SubmitDesc desc,
      std::optional<ExtraCommandBuffers> extra = std::nullopt) &&;
  // For a frame that goes to the queue a piece at a time, with the caller's
  // own work between the pieces: each pass is recorded into a command buffer
  // of its own just before that is submitted alone (with `frame_token`, so
  // the frame's GPU timings stay one frame's), and a dispatch of more than
  // `groups_per_piece` groups whose pipeline `dispatches_in_bands` is a piece
  // per band of its groups (`dispatch_bands`), each recorded with its own
  // descriptor set and the pass's constants. A raster pass of more than one
  // indirect draw entry is a piece per entry, in order: the first loads its
  // attachments as the pass does, each later one loads what the one before
  // stored, and all but the last store every aspect. An indexed entry of
  // more than `draws_per_piece` draws is likewise a piece per run of at most
  // that many of its commands: the count the GPU wrote is read back once the
  // pieces before are done, and each run draws a copy of its commands with no
  // count (the shaders see the commands' own first instances). `after_piece` runs after each
  // submission with the queue's fence, whose target value is then that
  // piece's, and what the piece is; the next piece is recorded only once it
  // returned, so a caller that waits there holds one piece in flight. The
  // barriers a piece records order it after the earlier ones across
  // submissions too, as they follow on the one queue. The frame's fence
  // signal is left to the caller's `submit`.
  static constexpr std::uint64_t kGroupsPerPiece = 4096;
  static constexpr std::uint32_t kDrawsPerPiece = 16;
  enum class Piece : std::uint8_t { WholePass, Band, DrawEntry, DrawRun };
  ExecutionResult execute_in_pieces(backend::Device& device, backend::Queue& queue,
                                    const std::shared_ptr<const backend::FrameToken>& frame_token,
                                    const std::function<void(backend::Fence& submitted, Piece piece)>& after_piece,
                                    std::uint64_t groups_per_piece = kGroupsPerPiece,
                                    std::uint32_t draws_per_piece = kDrawsPerPiece) &&;
  // The compute pipelines the passes dispatch, each once, in pass order.
  std::vector<std::shared_ptr<backend::Pipeline>> dispatched_pipelines() const;
  // Submits each of `pieces` (recorded elsewhere) on its own, in order, each
  // with `frame_token`, and calls `after_piece` after each submission with the
  // queue's fence, whose target value is then that piece's, and whether it
  // was the last. The frame's fence signal and swapchain sync are left to the
  // caller's closing `submit`, once every piece is on the queue.
  static void submit_pieces(std::vector<std::unique_ptr<backend::CommandBuffer>> pieces, backend::Queue& queue,
                            const std::shared_ptr<const backend::FrameToken>& frame_token,
                            const std::function<void(backend::Fence& submitted, bool last)>& after_piece);

 private:
  template <class Recorder>
  ExecutionResult run(backend::Device& device, Recorder&& record_group) &&;
};

// The whole compilation. `debug_composer` may be null.
CompiledRenderGraph compile_handle_agnostic(RenderGraph graph, std::vector<RenderGraphHandle> roots,
                                            DebugComposerHooks* debug_composer);

// The short form: the current handles of the given resources are the roots.
template <GraphResource... R>
CompiledRenderGraph compile(RenderGraph graph, const R&... roots) {
  return compile_handle_agnostic(std::move(graph), {handle_cell(roots).current()...}, nullptr);
}

// Ordering and grouping. Stops the program on a cycle, after writing the dump.
std::vector<std::vector<PassRecord>> compile_passes(
    std::span<const std::uint32_t> final_resource_versions, std::span<const RenderGraphHandle> roots,
    std::vector<PassRecord> passes, const std::unordered_map<std::uint32_t, std::uint32_t>& history_links,
    std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>> resource_sources,
    std::span<const std::optional<ResourceEntry>> resources);

struct CompiledResources {
  std::vector<RenderGraphResource> untouched_persistent;
  std::vector<PassGroup> pass_groups;
  std::vector<std::pair<std::uint32_t, ResourceEntry>> unscheduled_roots;
};

// The same, reusing the storage of `scratch` (the store keeps one between frames).
std::vector<std::vector<PassRecord>> compile_passes(
    std::span<const std::uint32_t> final_resource_versions, std::span<const RenderGraphHandle> roots,
    std::vector<PassRecord> passes, const std::unordered_map<std::uint32_t, std::uint32_t>& history_links,
    std::unordered_map<std::uint32_t, std::vector<RenderGraphHandle>> resource_sources,
    std::span<const std::optional<ResourceEntry>> resources, CompileScratch& scratch);

// Lifetimes: every entry ends in exactly one creation list, `unscheduled_roots`,
// `untouched_persistent`, or is released. `outliving` lists further indices
// that must outlive the frame (persistent outputs and static resources).
CompiledResources compile_resources(std::span<const std::uint32_t> outliving,
                                    std::vector<std::optional<ResourceEntry>> resources, std::uint32_t resource_count,
                                    std::span<const RenderGraphHandle> roots,
                                    std::vector<std::vector<PassRecord>> groups);
CompiledResources compile_resources(std::span<const std::uint32_t> outliving,
                                    std::vector<std::optional<ResourceEntry>> resources, std::uint32_t resource_count,
                                    std::span<const RenderGraphHandle> roots,
                                    std::vector<std::vector<PassRecord>> groups, CompileScratch& scratch);

}  // namespace tavik_render_graph
