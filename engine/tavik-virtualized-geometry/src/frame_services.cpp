/*
 * Holds the state that lives across frames around the meshlet passes: the frozen culling view,
 * persistent graph handles and the GPU read-backs of queue statistics, level-of-detail histogram
 * and posed bounds. Each update first drains read-backs that have completed, decoding them into
 * the stored results, and then enqueues this frame's. Results therefore describe an earlier frame,
 * and each travels with the execution it was expected in and that frame's capacity. Frustum
 * extraction and the limits for attaching an instance are here too.
 */
#include "tavik_virtualized_geometry/frame_services.hpp"

#include <cmath>
#include <cstring>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_virtualized_geometry {
namespace {

// The words of a read-back; a length that is no whole number of `unit`-byte elements breaks the buffers' contract.
std::vector<std::uint32_t> words_of(std::span<const std::byte> bytes, std::size_t unit) {
  // Alignment is checked along with the length. An empty span passes and gives no words.
  if (bytes.size() % unit != 0 || reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) != 0) {
    tavik_panic("cast_slice: read-back bytes are not a whole number of aligned elements");
  }
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

}  // namespace

// The matrix is column-major, so row i is gathered from every fourth element. Each plane is a sum
// or difference of clip rows and is positive inside: with the identity, the first is (1, 0, 0, 1),
// meaning x + 1 >= 0. The last is row 2 alone because clip depth starts at 0, not -w.
Frustum Frustum::from_matrix(const std::array<float, 16>& m) {
  const auto row = [&](int i) { return std::array<float, 4>{m[i], m[4 + i], m[8 + i], m[12 + i]}; };
  const auto combine = [](const std::array<float, 4>& a, const std::array<float, 4>& b, float sign) {
    return std::array<float, 4>{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2], a[3] + sign * b[3]};
  };
  const std::array<float, 4> r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  Frustum frustum{
      {combine(r3, r0, 1), combine(r3, r0, -1), combine(r3, r1, -1), combine(r3, r1, 1), combine(r3, r2, -1), r2}};
  for (auto& plane : frustum.planes) {
    // Dividing by the normal's length turns the plane equation into a true distance, which can be
    // compared with a sphere radius. A plane with a zero normal, as a projection without a far
    // limit can give, is left undivided to avoid NaN.
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    if (length > 0.0F) {
      for (float& value : plane) value /= length;
    }
  }
  return frustum;
}

// The first call with freeze set captures the current view and later ones return that copy,
// whatever the camera does. A call without freeze drops it, so freezing again captures anew. The
// flag returned says whether the view is a frozen one.
std::pair<CullingView, bool> CullingViewFreeze::culling_view(const CullingView& current, bool freeze) {
  std::lock_guard lock(mutex_);
  if (!freeze) {
    stored_.reset();
    return {current, false};
  }
  if (!stored_) stored_ = current;
  return {*stored_, true};
}

// Allocates on first use and returns the same handle from then on. The handle comes from the first
// graph's store, so later graphs have to share that store.
tavik_render_graph::RenderGraphPersistentHandle PersistentHandleSlot::get(tavik_render_graph::RenderGraph& graph) {
  std::lock_guard lock(mutex_);
  if (!handle_) handle_ = graph.store().allocate_persistent_handles(1).front();
  return *handle_;
}

// Logs on calls 120, 240 and so on, and at once whenever a queue refused entries. The latest
// statistics are kept even when nothing is logged; the result says whether a line was written.
bool ClusterQueueStatsLog::record(const MeshletClusterQueueStats& stats, std::uint32_t capacity) {
  last_ = stats;
  ++calls_;
  const bool refused = stats.refused_seed != 0 || stats.refused_descend != 0 || stats.refused_surviving != 0;
  if (calls_ % 120 != 0 && !refused) return false;
  TAVIK_INFO(kRasterWorldLogTarget,
             "meshlet cluster queue: cap={} peak seed/descend/surviving={}/{}/{} refused {}/{}/{}", capacity,
             stats.peak_seed, stats.peak_descend, stats.peak_surviving, stats.refused_seed, stats.refused_descend,
             stats.refused_surviving);
  return true;
}

MeshletClusterQueueStats decode_cluster_stats(std::span<const std::byte> bytes) {
  std::vector<std::uint32_t> words = words_of(bytes, 4);
  // A short read-back is padded with zeros and a longer one cut, so the six reads below stay in
  // bounds.
  words.resize(6, 0);
  return {words[0], words[1], words[2], words[3], words[4], words[5]};
}

LodHistogram decode_lod_histogram(std::span<const std::byte> bytes) {
  const std::vector<std::uint32_t> words = words_of(bytes, 4);
  // The copy below takes 64 words whatever the length. Extra words are ignored; the buffer is
  // sized 4 x N + 256 bytes, of which the bins take the first 256.
  if (words.size() < 64) tavik_panic("LOD histogram read-back holds fewer than 64 bins");
  LodHistogram histogram{true, {}};
  std::memcpy(histogram.bins.data(), words.data(), 64 * 4);
  return histogram;
}

std::vector<std::array<std::uint32_t, 4>> decode_skinned_posed_bounds(std::span<const std::byte> bytes) {
  // Elements of 16 bytes, so a trailing partial record panics instead of being dropped.
  const std::vector<std::uint32_t> words = words_of(bytes, 16);
  std::vector<std::array<std::uint32_t, 4>> records(words.size() / 4);
  if (!records.empty()) std::memcpy(records.data(), words.data(), words.size() * 4);
  return records;
}

// Takes results strictly in the order they were enqueued. The first one that is not ready ends the
// drain, and later ones wait even if complete. The number is popped only after consume returns.
void drain_readbacks(std::deque<std::uint64_t>& queue,
                     const std::function<std::optional<tavik_render_graph::ReadbackContents>(std::uint64_t)>& take,
                     const std::function<void(tavik_render_graph::ReadbackContents&)>& consume) {
  while (!queue.empty()) {
    std::optional<tavik_render_graph::ReadbackContents> contents = take(queue.front());
    if (!contents) return;
    consume(*contents);
    queue.pop_front();
  }
}

void drain_readbacks(std::deque<std::uint64_t>& queue, tavik_render_graph::RenderGraphPersistentStore& store,
                     const std::function<void(tavik_render_graph::ReadbackContents&)>& consume) {
  drain_readbacks(queue, [&store](std::uint64_t number) { return store.take_readback(number); }, consume);
}

// The two deques of a queue move in lockstep: take looks at the front frame, the consumer pops it,
// and the generic drain then pops the number. When take returns nothing, both stay as they are.
void InstanceStateReadbacks::drain(Queue& queue, tavik_render_graph::RenderGraphPersistentStore& store,
                                   const std::function<void(std::span<const std::byte>, std::uint32_t)>& consume) {
  // A graph runs as the store's next execution, so a read-back is submitted
  // with the execution its frame expected or never; one that is neither
  // pending nor completed is handed over empty and skipped.
  const auto take = [&](std::uint64_t number) -> std::optional<tavik_render_graph::ReadbackContents> {
    // Say the frame expected execution 7. With the counter still at 6 the graph never ran, so the
    // entry is skipped. If it ran but the fence stands at 6, the GPU is not done and the drain
    // stops until a later call.
    const std::uint64_t execution = queue.frames.front().first;
    if (store.execution_counter() < execution) return tavik_render_graph::ReadbackContents{};
    if (auto contents = store.try_take_readback(number)) return contents;
    if (store.fence()->completed_value() < execution) return std::nullopt;
    return tavik_render_graph::ReadbackContents{};
  };
  drain_readbacks(queue.numbers, take, [&](tavik_render_graph::ReadbackContents& contents) {
    // Read before the pop, which destroys the entry.
    const std::uint32_t capacity = queue.frames.front().second;
    queue.frames.pop_front();
    // A skipped read-back arrives without buffers; its frame entry is gone by now, but nothing is
    // decoded and the previous result stays.
    if (!contents.buffers.empty()) consume(contents.buffers.front()->mapped_contents(), capacity);
  });
}

// Called while the frame's graph is being recorded, before it executes; the expected execution
// number below depends on that.
void InstanceStateReadbacks::update(tavik_render_graph::RenderGraph& graph,
                                    const tavik_render_graph::RenderGraphBuffer& overflow,
                                    const tavik_render_graph::RenderGraphBuffer* histogram, std::uint32_t capacity) {
  tavik_render_graph::RenderGraphPersistentStore& store = graph.store();
  drain(stats_queue_, store, [this](std::span<const std::byte> bytes, std::uint32_t frame_capacity) {
    stats_.record(decode_cluster_stats(bytes), frame_capacity);
  });
  // Drained even when this frame has no histogram, so that read-backs from earlier frames still
  // arrive.
  drain(histogram_queue_, store,
        [this](std::span<const std::byte> bytes, std::uint32_t) { histogram_ = decode_lod_histogram(bytes); });
  // The counter names the last execution, so this graph is expected to be the next. The capacity
  // is kept with it so that the log shows the value of the frame measured, not the current one.
  const std::pair<std::uint64_t, std::uint32_t> frame{store.execution_counter() + 1, capacity};
  stats_queue_.numbers.push_back(graph.enqueue_readback(std::span(&overflow, 1), {}));
  stats_queue_.frames.push_back(frame);
  if (histogram != nullptr) {
    histogram_queue_.numbers.push_back(graph.enqueue_readback(std::span(histogram, 1), {}));
    histogram_queue_.frames.push_back(frame);
  }
}

void InstanceStateReadbacks::update_posed_bounds(tavik_render_graph::RenderGraph& graph,
                                                 const tavik_render_graph::RenderGraphBuffer& posed_bounds) {
  tavik_render_graph::RenderGraphPersistentStore& store = graph.store();
  drain(posed_bounds_queue_, store, [this](std::span<const std::byte> bytes, std::uint32_t) {
    posed_bounds_ = decode_skinned_posed_bounds(bytes);
  });
  posed_bounds_queue_.numbers.push_back(graph.enqueue_readback(std::span(&posed_bounds, 1), {}));
  // The capacity is 0 because the consumer of posed bounds ignores it.
  posed_bounds_queue_.frames.push_back({store.execution_counter() + 1, 0});
}

tavik_render_graph::RenderGraphPersistentHandle InstanceStateReadbacks::seed_state_handle(
    tavik_render_graph::RenderGraph& graph) {
  // Kept after the first call so that each frame's graph refers to the same persistent resource.
  if (!seed_state_) seed_state_ = graph.store().allocate_persistent_handles(1).front();
  return *seed_state_;
}

// Only the first limit broken is reported, both in the log and to the caller. Each limit is
// exclusive: a level count equal to kMaxDescendLevels is already refused.
std::expected<void, std::string> check_attach_limits(std::uint32_t instance_index, std::uint32_t level_count) {
  std::string message;
  if (instance_index >= kMaxMeshletInstances) {
    // The index is zero-based, so the count is one more; it is widened first because 0xFFFFFFFF +
    // 1 would wrap to 0.
    message = fmt::format("meshlet instance count {} exceeds the 24-bit vbuffer instanceIndex field",
                          std::uint64_t{instance_index} + 1);
  } else if (level_count >= kMaxDescendLevels) {
    message =
        fmt::format("mesh level_count {} exceeds MAX_DESCEND_LEVELS {}; raise it", level_count, kMaxDescendLevels);
  } else {
    return {};
  }
  TAVIK_ERROR(kRasterWorldLogTarget, "{}", message);
  return std::unexpected(std::move(message));
}

}  // namespace tavik_virtualized_geometry
