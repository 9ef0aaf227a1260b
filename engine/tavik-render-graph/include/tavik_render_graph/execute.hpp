#pragma once
// Execution of a compiled render graph: resources are created just before
// the first pass group that uses them, every group is recorded into the
// frame's command buffer, resources go back to the store's pools right after
// their last group, persistent and static resources are handed to the store,
// and the frame's read-backs are filed under the fence value its submission
// signals. What remains is the `ExecutedRenderGraph`, which the application
// keeps until it has presented and then turns back into the persistent store.
// Render thread only; the inspection link's snapshot is shared with the
// inspection server under its own lock.

#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_execution.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_render_graph {

inline constexpr std::string_view kExecuteLogTarget = "tavik_render_graph::execute";

// The value the frame's submission must signal on the store's "Render Graph Fence".
struct RenderGraphFenceSignal {
  std::shared_ptr<backend::Fence> fence;
  std::uint64_t value = 0;
};

class ExecutedRenderGraph {
 public:
  ExecutedRenderGraph(RenderGraphPersistentStore store, ResourceTable resources,
                      std::vector<DebugResourceRow> resource_infos, std::optional<RenderGraphHandle> debug_output,
                      std::shared_ptr<std::atomic<std::uint32_t>> resource_counter,
                      std::map<RenderGraphStaticHandle, MutRenderGraphHandle> static_handles);
  ExecutedRenderGraph(ExecutedRenderGraph&&) = default;
  ExecutedRenderGraph& operator=(ExecutedRenderGraph&&) = default;

  // Nothing when the frame never created the resource; the wrong kind stops the program.
  std::shared_ptr<backend::Buffer> get_buffer(const RenderGraphBuffer& buffer) const;
  std::shared_ptr<backend::Texture> get_texture(const RenderGraphTexture& texture) const;
  std::shared_ptr<backend::Texture> debug_composer_texture() const;

  const ResourceTable& resources() const { return resources_; }
  const std::vector<DebugResourceRow>& resource_infos() const { return resource_infos_; }
  const RenderGraphPersistentStore& store() const { return store_; }
  // For the debug windows that take their read-backs after execution.
  RenderGraphPersistentStore& store() { return store_; }

  // Unshared transient objects go to the pools, the pools age by one frame,
  // dropped static resources are freed; the store is handed back.
  RenderGraphPersistentStore release_store() &&;

 private:
  RenderGraphPersistentStore store_;
  ResourceTable resources_;
  std::vector<DebugResourceRow> resource_infos_;
  std::optional<RenderGraphHandle> debug_composer_output_;
  std::shared_ptr<std::atomic<std::uint32_t>> resource_counter_;
  std::map<RenderGraphStaticHandle, MutRenderGraphHandle> static_handles_;
};

struct ExecutionResult {
  ExecutedRenderGraph executed;
  RenderGraphFenceSignal signal;
};
struct SubmittedExecution {
  ExecutedRenderGraph executed;
  std::shared_ptr<backend::Fence> fence;
};
struct SplitExecution {
  ExecutedRenderGraph executed;
  RenderGraphFenceSignal signal;
  std::vector<std::unique_ptr<backend::CommandBuffer>> command_buffers;  // in submission order
};

ResourceTable new_resource_table(std::size_t count);
// Materialises `entry` (from the pools where possible) into slot `index`. A
// persistent or static object that something besides the table already holds
// is marked as owned elsewhere, so that it never goes to a pool.
void create_resource_in_slot(ResourceTable& table, backend::Device& device, RenderGraphPersistentStore& store,
                             ResourceEntry entry, std::uint32_t index);
void return_resource_to_pool(RenderGraphPersistentStore& store, RenderGraphResource resource);
// The buffers behind read-back handles, in handle order.
std::vector<std::shared_ptr<backend::Buffer>> resolve_readback_buffers(std::span<const RenderGraphHandle> handles,
                                                                       const ResourceTable& table);

// Inspection: the snapshot document of one execution ({"resources": [...], "pass_groups": [...]}).
std::string inspection_snapshot_json(std::span<const DebugResourceRow> resources,
                                     std::span<const DebugPassGroupInfo> pass_groups);
// Stores the snapshot on the store's inspection link while the server asks for snapshots.
void publish_tolmar_snapshot(const RenderGraphPersistentStore& store, std::span<const DebugResourceRow> resources,
                             std::optional<std::vector<DebugPassGroupInfo>> pass_groups);
// Answers the inspection read-backs whose copies the GPU has finished; the rest stay pending.
void poll_tolmar_readbacks(RenderGraphPersistentStore& store);

}  // namespace tavik_render_graph
