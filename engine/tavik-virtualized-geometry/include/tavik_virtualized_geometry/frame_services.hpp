#pragma once
// Small services that virtualized geometry keeps across frames: the view
// frustum of a view-projection matrix, the switch that freezes the culling
// view, the lazily taken identities of its persistent GPU resources, the
// periodic log of the cluster queue's statistics, the in-order draining of
// GPU read-backs and the decoders of their bytes, and the limits a meshlet
// instance attach must keep. Each stateful service has its own lock; all of
// them are used on the render thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavik_render_graph/persistent_store.hpp"

namespace tavik_render_graph {
class RenderGraph;
struct RenderGraphBuffer;
}  // namespace tavik_render_graph

namespace tavik_virtualized_geometry {

inline constexpr std::string_view kLogTarget = "tavik_virtualized_geometry";
inline constexpr std::string_view kRasterWorldLogTarget = "tavik_scene_runtime::meshlet_raster_world";

// Six planes (a, b, c, d); a point p is inside when a.x + b.y + c.z + d >= 0.
struct Frustum {
  std::array<std::array<float, 4>, 6> planes{};

  // With r0..r3 the rows of the column-major matrix: r3 + r0, r3 - r0,
  // r3 - r1, r3 + r1, r3 - r2, r2, each divided by the length of its
  // (a, b, c) when that length is above 0.
  static Frustum from_matrix(const std::array<float, 16>& view_projection);
  friend bool operator==(const Frustum&, const Frustum&) = default;
};

// The view that culling and level-of-detail selection use (176 bytes on the GPU).
struct CullingView {
  std::array<float, 16> view_projection{};
  Frustum frustum;
  std::array<float, 3> camera_position{};
  float projection_scale = 0.0F;
  friend bool operator==(const CullingView&, const CullingView&) = default;
};
static_assert(sizeof(CullingView) == 176);

// While the freeze toggle is on, culling keeps the view of the frame it came on in.
class CullingViewFreeze {
 public:
  // The view to cull against and whether it is the frozen copy.
  std::pair<CullingView, bool> culling_view(const CullingView& current, bool freeze);

 private:
  std::mutex mutex_;
  std::optional<CullingView> stored_;
};

// A persistent resource's handle, taken from the graph's store on first use and kept.
class PersistentHandleSlot {
 public:
  tavik_render_graph::RenderGraphPersistentHandle get(tavik_render_graph::RenderGraph& graph);

 private:
  std::mutex mutex_;
  std::optional<tavik_render_graph::RenderGraphPersistentHandle> handle_;
};

struct MeshletClusterQueueStats {
  std::uint32_t refused_seed = 0, refused_descend = 0, refused_surviving = 0;
  std::uint32_t peak_seed = 0, peak_descend = 0, peak_surviving = 0;
  friend constexpr bool operator==(const MeshletClusterQueueStats&, const MeshletClusterQueueStats&) = default;
};

// Logs the statistics on every 120th record and on every record that refused entries.
class ClusterQueueStatsLog {
 public:
  // True when this record was logged.
  bool record(const MeshletClusterQueueStats& stats, std::uint32_t capacity);
  const std::optional<MeshletClusterQueueStats>& last() const { return last_; }

 private:
  std::optional<MeshletClusterQueueStats> last_;
  std::uint64_t calls_ = 0;
};

// The LOD debug histogram as last read back.
struct LodHistogram {
  bool present = false;
  std::array<std::uint32_t, 64> bins{};
};

// Views of a mapped read-back; bytes that are not whole 4-byte words (16-byte
// records for the list) are a broken invariant naming "cast_slice".
// Fewer than 24 bytes give the leading counters and zeros for the rest.
MeshletClusterQueueStats decode_cluster_stats(std::span<const std::byte> bytes);
// At least 256 bytes (the buffer is made so); fewer stop the program.
LodHistogram decode_lod_histogram(std::span<const std::byte> bytes);
std::vector<std::array<std::uint32_t, 4>> decode_skinned_posed_bounds(std::span<const std::byte> bytes);

// Hands every completed read-back at the front of `queue` to `consume`, in
// request order, and stops at the first that is still pending. `take` gives
// nothing while a read-back is pending.
void drain_readbacks(std::deque<std::uint64_t>& queue,
                     const std::function<std::optional<tavik_render_graph::ReadbackContents>(std::uint64_t)>& take,
                     const std::function<void(tavik_render_graph::ReadbackContents&)>& consume);
void drain_readbacks(std::deque<std::uint64_t>& queue, tavik_render_graph::RenderGraphPersistentStore& store,
                     const std::function<void(tavik_render_graph::ReadbackContents&)>& consume);

// The read-backs of the instance-state update: each frame the cluster
// queue's statistics, logged through `ClusterQueueStatsLog` with the capacity
// of the frame that wrote them, the skinned instances' posed bounds when
// there are any, and, once per request, the LOD histogram. Every frame first
// hands the completed read-backs of earlier frames to their consumers, oldest
// first, and then queues its own; each consumer keeps the value of the last
// one it was handed. A read-back whose graph never ran (dropped unexecuted,
// or run on another store) is let go. It also holds the handle under which
// the instance seed state persists, taken from the graph's store on first
// use. Render thread.
class InstanceStateReadbacks {
 public:
  // "meshlet instance seed state"'s handle, the same every frame.
  tavik_render_graph::RenderGraphPersistentHandle seed_state_handle(tavik_render_graph::RenderGraph& graph);
  // The next frame reads its LOD histogram back.
  void request_lod_histogram() { histogram_requested_ = true; }
  // Read and reset by the frame's selection.
  bool take_histogram_request() { return std::exchange(histogram_requested_, false); }
  // Takes the completed read-backs, then queues this frame's of `overflow`
  // and, when present, of `histogram`, after the passes that write them.
  void update(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphBuffer& overflow,
              const tavik_render_graph::RenderGraphBuffer* histogram, std::uint32_t capacity);
  // Takes the completed read-backs of the posed bounds, then queues this frame's.
  void update_posed_bounds(tavik_render_graph::RenderGraph& graph,
                           const tavik_render_graph::RenderGraphBuffer& posed_bounds);
  const ClusterQueueStatsLog& stats() const { return stats_; }
  const LodHistogram& lod_histogram() const { return histogram_; }
  // Per instance record: the world centre and radius (float bits) of its posed copy, zeros without one.
  const std::vector<std::array<std::uint32_t, 4>>& skinned_posed_bounds() const { return posed_bounds_; }

 private:
  // The read-backs of one kind in request order, each beside the execution
  // that submits it and the cluster capacity of its frame.
  struct Queue {
    std::deque<std::uint64_t> numbers;
    std::deque<std::pair<std::uint64_t, std::uint32_t>> frames;
  };
  static void drain(Queue& queue, tavik_render_graph::RenderGraphPersistentStore& store,
                    const std::function<void(std::span<const std::byte>, std::uint32_t)>& consume);

  bool histogram_requested_ = false;
  Queue stats_queue_, histogram_queue_, posed_bounds_queue_;
  ClusterQueueStatsLog stats_;
  LodHistogram histogram_;
  std::vector<std::array<std::uint32_t, 4>> posed_bounds_;
  std::optional<tavik_render_graph::RenderGraphPersistentHandle> seed_state_;
};

// The visibility buffer stores the instance in 24 bits and the descent runs at most 32 levels.
inline constexpr std::uint32_t kMaxMeshletInstances = 1U << 24;
inline constexpr std::uint32_t kMaxDescendLevels = 32;

// Refuses an attach that would give an instance record index past 24 bits or
// a level count of 32 or more; the error is the message, already logged at
// error level under the raster world's target.
std::expected<void, std::string> check_attach_limits(std::uint32_t instance_index, std::uint32_t level_count);

}  // namespace tavik_virtualized_geometry
