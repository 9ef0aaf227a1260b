#pragma once
// `ClusterPageResidency`: decides, once per flush of the cluster world, which
// virtual pages of the main cluster page pool are backed. Demand comes from
// the GPU's cluster cut (request entries read back a few frames later, the
// root pins first); requests become 128 KiB reads from the meshes' stored
// cluster pages through the storage queue, landed reads are mapped, pages the
// GPU has not touched for a while are evicted, and a LOD error scale rises
// when the pool cannot hold what the cut asks for. The service also measures
// itself: conservation checks of the cut's counters, request-to-mapping and
// request-to-draw latencies, a statistics record per flush with a history,
// and the end of every burst of paging activity. Render thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"

namespace tavik_cluster_world {

inline constexpr std::string_view kWorldLogTarget = "tavik_cluster_world::cluster_world";
inline constexpr std::uint32_t kNoInflight = 0xFFFFFFFF;
inline constexpr std::uint32_t kPinEntry = 0xFF000000;
inline constexpr std::uint32_t kRequestPageMask = 0xFFFFFF;
inline constexpr std::size_t kRequestCapacity = 16384;
inline constexpr std::size_t kHistoryLimit = 240;
inline constexpr std::size_t kFlushTimesLimit = 1024;
inline constexpr std::uint32_t kViolationInterval = 60;

// Where a mesh's packed cluster pages are stored: page i is the 128 KiB at
// `offset + i * 128 KiB` of the object's payload; the last one may be short.
struct MeshStreamSource {
  std::optional<tavik_asset_streamer::Cid> cid;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// A mesh's virtual range in the main pool.
struct PageOwner {
  std::uint32_t first_page = 0;
  std::uint32_t page_count = 0;
  std::uint32_t mesh = 0;
  friend constexpr auto operator<=>(const PageOwner&, const PageOwner&) = default;
};

// The cut's counter block ("cluster page request count"), word by word.
enum CutCounter : std::size_t {
  kRequested = 0,
  kDemanded = 1,
  kRootsConsidered = 2,
  kRootsResident = 3,
  kRootsWritten = 4,
  kRootsRefused = 5,
  kPops = 6,
  kDedupDropped = 7,
  kOwnPageMissing = 8,
  kEmitted = 9,
  kDescended = 10,
  kChildren = 11,
  kInstances = 12,
  kInstancesInvisible = 13,
  kOffscreen = 14,
  kBackfacing = 15,
  kFrontierDrawn = 16,
  kDrawn = 17,
  kPrefetch = 18,
  kWalk = 21,
  kCutCounterWords = 24,
};
using CutCounters = std::array<std::uint32_t, kCutCounterWords>;

// What the GPU handed back since the last service (the newest ready slots of
// the read-back rings).
struct PagingFeedback {
  std::optional<CutCounters> counters;
  // Every ready "cluster page requests" read-back, oldest first.
  std::vector<std::vector<std::uint32_t>> request_slots;
  std::optional<std::vector<std::uint32_t>> use_ages;
  // Frames and milliseconds from the request of the last "cluster page
  // requests" read-back used to its use.
  std::uint32_t readback_age = 0;
  float rb_ms = 0.0f;
  // The debug-tracking setting, and the world sphere of each GPU request
  // entry from the ready sphere read-backs (a later one overwriting an
  // earlier one's entries).
  bool debug_tracking = false;
  std::vector<std::array<float, 4>> spheres;
};

// What happened last to a page, kept per page while debug tracking is on.
enum class DebugPageState : std::uint8_t { Requested, Refused, Deferred, InFlight, Mapped, Evicted };
struct DebugPageRecord {
  std::array<float, 4> sphere{};  // zero until a sphere with a positive radius was seen
  std::uint32_t since = 0;        // flush of the last state change
  std::uint32_t last_mapped = 0;
  std::uint32_t mapped_count = 0;
  std::uint32_t evicted_count = 0;
  DebugPageState state = DebugPageState::Requested;
};

using Buckets = std::array<std::uint32_t, 8>;

struct PagingStats {
  Buckets prio_demand{};
  Buckets prio_issued{};
  Buckets latency{};
  Buckets lat_ms{};
  Buckets draw_lat{};
  Buckets draw_ms{};
  std::uint64_t mapped_bytes = 0;
  std::uint64_t io_pending_bytes = 0;
  std::uint64_t io_max_us = 0;
  double t_ms = 0.0;
  std::uint32_t requested = 0;
  std::uint32_t demanded = 0;
  std::uint32_t mapped = 0;
  std::uint32_t evicted = 0;
  std::uint32_t aged_scan = 0;
  std::uint32_t oldest_age = 0;
  float error_scale = 1.0f;
  std::uint32_t refused = 0;
  std::uint32_t deferred = 0;
  std::uint32_t dropped = 0;
  std::uint32_t free_pages = 0;
  std::uint32_t pinned = 0;
  std::uint32_t refetched = 0;
  std::uint32_t maxfetch = 0;
  std::uint32_t offscreen = 0;
  std::uint32_t backfacing = 0;
  std::uint32_t readback_age = 0;
  std::uint32_t maxlat = 0;
  std::uint32_t touched = 0;
  std::uint32_t traversal_only = 0;
  std::uint32_t cut_clusters = 0;
  std::uint32_t descended_clusters = 0;
  std::array<std::uint32_t, 3> prefetch{};
  std::array<std::uint32_t, 3> walk{};
  std::uint32_t io_inflight = 0;
  std::uint32_t inflight = 0;
  std::uint32_t io_reads = 0;
  std::uint32_t io_slow = 0;
  std::uint32_t svc_inflight = 0;
  std::uint32_t svc_noowner = 0;
  std::uint32_t svc_resident = 0;
  std::uint32_t svc_issued = 0;
  float dt_ms = 0.0f;
  float rb_ms = 0.0f;
  float maxlat_ms = 0.0f;
  std::uint32_t first_drawn = 0;
  std::uint32_t maxdraw = 0;
  float maxdraw_ms = 0.0f;
};

// One burst of paging activity, from the first demand or mapping to more
// than seven quiet flushes.
struct PagingEpisode {
  bool active = false;
  std::uint64_t start_time = 0;
  std::uint64_t last_time = 0;
  std::uint32_t start_flush = 0;
  std::uint32_t last_flush = 0;
  std::uint32_t pages = 0;
  std::uint32_t peak_demand = 0;
  std::uint32_t refused = 0;
  std::uint32_t worst_frames = 0;
  float worst_ms = 0.0f;
  std::uint32_t first_drawn = 0;
};

// Flush buckets: at most 1, 2, 3, 4, 5-6, 7-8, 9-16, more.
std::size_t flush_bucket(std::uint32_t flushes);
// Millisecond buckets: up to 8, 16, 33, 66, 133, 266, 533, more.
std::size_t ms_bucket(double ms);
// How far one eviction pass goes: pages not used for more than `min_age`
// flushes may go, at most `budget` of them.
struct EvictionLimits {
  std::uint32_t min_age = 0;
  std::uint32_t budget = 0;
  friend constexpr bool operator==(const EvictionLimits&, const EvictionLimits&) = default;
};
EvictionLimits eviction_limits(std::uint32_t page_count, std::uint32_t pressure);
// The conservation messages of a counter block (none when the cut did nothing).
std::vector<std::string> conservation_violations(const CutCounters& counters);

class ClusterPageResidency {
 public:
  explicit ClusterPageResidency(ClusterPagePool& pool) : pool_(&pool) {}

  // Where the mesh's pages come from; its virtual range starts at `first_page`.
  void set_mesh_pages(std::uint32_t mesh, std::uint32_t first_page, std::uint32_t page_count, MeshStreamSource source);
  // Pins: pinned pages are fetched without GPU demand and never evicted. At
  // most a third of the pool is pinned; a request past it is refused (false)
  // and changes nothing. A page pinned twice (a mesh's root that a skinned
  // instance also holds) stays pinned until it is released as often.
  bool pin_pages(std::span<const std::uint32_t> pages);
  // Releases one pin of each page; a page no longer pinned may be evicted
  // once it is stale. Pages not pinned are ignored.
  void unpin_pages(std::span<const std::uint32_t> pages);
  // Evicts every resident page and streams from cold; pins are fetched again.
  void purge();

  // One service. `now_us` is microseconds since the world's creation.
  void service(api::CommandBuffer& command_buffer, tavik_asset_streamer::StorageQueue& queue,
               const PagingFeedback& feedback, std::uint64_t now_us);

  // The last step of eviction: tries candidates from the back, evicting at
  // most `budget` pages not used for more than `min_age` flushes; the untried
  // ones stay for the next service.
  std::uint32_t drain_doomed(std::vector<std::uint32_t> candidates, std::uint32_t budget, std::uint32_t min_age);

  std::uint32_t flush_count() const { return flush_count_; }
  float lod_error_scale() const { return lod_error_scale_; }
  float load() const { return load_; }
  std::uint32_t inflight_count() const { return inflight_count_; }
  const std::deque<PagingStats>& history() const { return history_; }
  const PagingEpisode& episode() const { return episode_; }
  const std::vector<std::uint32_t>& mapped_this_flush() const { return mapped_this_flush_; }
  const std::set<std::uint32_t>& pinned() const { return pinned_; }
  const std::set<std::uint32_t>& pin_fetch() const { return pin_fetch_; }
  std::uint32_t age_cutoff() const { return age_cutoff_; }
  const std::vector<std::uint32_t>& doomed() const { return doomed_; }
  // The newest counter block of the cut read back (absent before the first).
  const std::optional<CutCounters>& last_counters() const { return last_counters_; }
  const std::map<std::uint32_t, DebugPageRecord>& debug_records() const { return debug_records_; }
  bool is_pinned_slot(std::uint32_t physical) const { return physical < pin_flags_.size() && pin_flags_[physical]; }
  std::uint32_t mapped_at(std::uint32_t page) const { return page < mapped_at_.size() ? mapped_at_[page] : 0; }
  std::uint32_t loaded_at(std::uint32_t physical) const {
    return physical < loaded_at_.size() ? loaded_at_[physical] : 0;
  }
  ClusterPagePool& pool() const { return *pool_; }

 private:
  struct LoopState;
  struct RecentMap {
    std::uint32_t page;
    std::uint32_t request_flush;
    std::uint64_t request_time;
  };

  void grow_lists();
  void publish_landed_reads(api::CommandBuffer& command_buffer, tavik_asset_streamer::StorageQueue& queue,
                            std::uint64_t now, PagingStats& stats);
  void drop_lost_reads(const tavik_asset_streamer::StorageQueue& queue, PagingStats& stats);
  void count_first_draws(std::uint64_t now, PagingStats& stats);
  std::vector<std::uint32_t> gather_requests(const PagingFeedback& feedback) const;
  void dedup(std::vector<std::uint32_t>& requests);
  void request_loop(const std::vector<std::uint32_t>& requests, tavik_asset_streamer::StorageQueue& queue,
                    std::uint64_t now, PagingStats& stats);
  void evict_stale_pages(PagingStats& stats);
  std::uint32_t last_use(std::uint32_t physical) const;
  void update_error_scale(PagingStats& stats);
  void check_conservation(const CutCounters& counters);
  void update_episode(const PagingStats& stats, std::uint64_t now);
  const PageOwner* owner_of(std::uint32_t page) const;
  void set_debug_state(std::uint32_t page, DebugPageState state);
  void attach_spheres(const PagingFeedback& feedback, std::span<const std::uint32_t> gpu_part);

  ClusterPagePool* pool_;
  std::vector<PageOwner> page_index_;
  std::vector<MeshStreamSource> sources_;
  bool page_index_dirty_ = false;

  std::vector<std::uint32_t> inflight_;
  std::uint32_t inflight_count_ = 0;
  std::deque<std::pair<std::uint64_t, std::vector<std::uint32_t>>> inflight_batches_;
  std::vector<std::uint32_t> request_flush_;
  std::vector<std::uint64_t> request_time_;
  std::vector<std::uint32_t> mapped_at_;
  std::vector<std::uint32_t> refetch_count_;
  std::vector<std::uint32_t> dedup_stamp_;
  std::uint32_t dedup_generation_ = 0;
  std::vector<std::uint32_t> loaded_at_;
  std::vector<std::uint32_t> use_ages_;
  std::vector<std::uint32_t> doomed_;
  std::uint32_t age_cutoff_ = 511;
  std::uint32_t max_age_stamp_ = 0;
  std::vector<RecentMap> recently_mapped_;
  std::deque<std::pair<std::uint32_t, std::uint64_t>> flush_times_;
  std::uint64_t last_time_ = 0;
  std::set<std::uint32_t> pinned_;
  std::map<std::uint32_t, std::uint32_t> pin_holds_;
  std::set<std::uint32_t> pin_fetch_;
  std::vector<std::uint8_t> pin_flags_;
  std::vector<std::uint32_t> mapped_this_flush_;

  std::uint32_t flush_count_ = 0;
  float load_ = 0.0f;
  float lod_error_scale_ = 1.0f;
  std::uint32_t above_scale_count_ = 0;

  std::deque<PagingStats> history_;
  PagingEpisode episode_;
  std::optional<std::uint32_t> last_violation_flush_;
  std::uint64_t io_reads_seen_ = 0;
  std::uint64_t io_slow_seen_ = 0;
  std::optional<CutCounters> last_counters_;
  bool debug_enabled_ = false;
  std::map<std::uint32_t, DebugPageRecord> debug_records_;
  std::map<std::uint32_t, std::array<float, 4>> pending_spheres_;
};

}  // namespace tavik_cluster_world
