/*
 * Streams cluster pages into the pool on demand and evicts those that have gone unused. Each
 * `service` call publishes the reads that landed, gathers pins and GPU requests, orders them by
 * priority, issues new reads, and then evicts and adjusts the LOD error scale by how many requests
 * went unmet. A requested page holds a slot in `inflight_` while its read runs and is mapped when
 * the read lands. Flush numbers act as the clock for page ages and latencies, and 0 in the
 * per-page lists means that nothing is recorded.
 */
#include "tavik_cluster_world/cluster_page_residency.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>

#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavik_cluster_world {

namespace sq = tavik_asset_streamer;

namespace {

// Ages of 511 flushes and more share the last bucket.
constexpr std::uint32_t kAgeBuckets = 512;

// Flush stamps are subtracted with this so that a stamp newer than the current count reads as age
// 0 and not as a huge age.
std::uint32_t saturating_sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

}  // namespace

// Buckets end at 1, 2, 3, 4, 6, 8 and 16 flushes, with the last one open: 5 goes to bucket 4, 12
// to bucket 6 and 17 to bucket 7. The limits must agree with the labels in the paging log line.
std::size_t flush_bucket(std::uint32_t flushes) {
  if (flushes <= 1) return 0;
  if (flushes <= 4) return flushes - 1;
  if (flushes <= 6) return 4;
  if (flushes <= 8) return 5;
  if (flushes <= 16) return 6;
  return 7;
}

// Limits are inclusive, so 33 ms falls in bucket 2 and 33.5 ms in bucket 3; anything over 533 ms
// goes to bucket 7.
std::size_t ms_bucket(double ms) {
  constexpr double kLimits[] = {8, 16, 33, 66, 133, 266, 533};
  for (std::size_t i = 0; i < std::size(kLimits); ++i) {
    if (ms <= kLimits[i]) return i;
  }
  return 7;
}

// Returns the age a page must exceed to be evicted and how many pages one flush may evict. A pool
// of 8192 pages gives 32 and 128 without pressure; with 300 unmet requests it gives 4 and 300.
EvictionLimits eviction_limits(std::uint32_t page_count, std::uint32_t pressure) {
  return {pressure == 0 ? 32u : 4u, std::max({64u, page_count / 64, pressure})};
}

// Checks that the cut's counters add up and returns one message for each rule they break. With 10
// roots written and 30 children pushed, 40 pops are expected, so 39 yields a message. Sums are
// 64-bit so that large counters cannot wrap into a false match.
std::vector<std::string> conservation_violations(const CutCounters& c) {
  std::vector<std::string> messages;
  // A cut that considered no roots and popped nothing did no work, so there is nothing to compare.
  if (c[kRootsConsidered] == 0 && c[kPops] == 0) return messages;
  if (std::uint64_t{c[kRootsWritten]} + c[kRootsRefused] != c[kRootsResident]) {
    messages.push_back(
        fmt::format("seed pass B wrote {} payload + {} skip roots but pass A counted {} resident — the compaction is "
                    "dropping roots",
                    c[kRootsWritten], c[kRootsRefused], c[kRootsResident]));
  }
  if (c[kOwnPageMissing] != 0) {
    messages.push_back(
        fmt::format("{} emit entries hit an unmapped group page — the descent only enqueues mapped "
                    "groups and nothing evicts mid-frame, so a page went away under the cut",
                    c[kOwnPageMissing]));
  }
  if (std::uint64_t{c[kChildren]} + c[kRootsWritten] != c[kPops]) {
    messages.push_back(
        fmt::format("queue not conserved: {} popped vs {} seeded + {} children pushed — entries "
                    "written but never popped (descend levels too shallow?) or popped twice",
                    c[kPops], c[kRootsWritten], c[kChildren]));
  }
  if (c[kDedupDropped] > c[kChildren]) {
    messages.push_back(
        fmt::format("{} dedup drops exceed {} pushed child groups — genuine DAG dedup only fires on "
                    "multi-parent child groups, so root pops are being claimed: visibility-flag bit "
                    "regions alias across instances",
                    c[kDedupDropped], c[kChildren]));
  }
  return messages;
}

// Replaces whatever range and source the mesh had before. A mesh without pages or without a `cid`
// gets no entry in the index, so `owner_of` finds no owner for its pages and no reads are issued
// for them.
void ClusterPageResidency::set_mesh_pages(std::uint32_t mesh, std::uint32_t first_page, std::uint32_t page_count,
                                          MeshStreamSource source) {
  if (sources_.size() <= mesh) sources_.resize(std::size_t{mesh} + 1);
  sources_[mesh] = std::move(source);
  std::erase_if(page_index_, [&](const PageOwner& owner) { return owner.mesh == mesh; });
  if (page_count != 0 && sources_[mesh].cid) page_index_.push_back({first_page, page_count, mesh});
  // The index is sorted at the start of the next `service`, once for all meshes added in between;
  // `owner_of` relies on that order.
  page_index_dirty_ = true;
}

// Pins all the given pages or none. Each successful call adds one hold per distinct page, to be
// matched by one `unpin_pages`. Pages already mapped have their slot flagged against eviction; the
// others enter `pin_fetch_` and are requested in every flush until they land.
bool ClusterPageResidency::pin_pages(std::span<const std::uint32_t> pages) {
  // At most a third of the pool may be pinned, which leaves the rest for streaming. In a pool of
  // 900 pages with 290 pinned, a call with 20 pages of which 12 are already pinned adds 8 and
  // passes at 298; 11 new ones would make 301 and be refused.
  const std::size_t limit = pool_->page_count() / 3;
  const std::set<std::uint32_t> unique(pages.begin(), pages.end());
  std::size_t fresh = 0;
  for (const std::uint32_t page : unique) {
    if (!pinned_.contains(page)) ++fresh;
  }
  if (limit < fresh + pinned_.size()) return false;
  for (const std::uint32_t page : unique) {
    ++pin_holds_[page];
    if (const auto physical = pool_->lookup(page)) {
      if (pin_flags_.size() <= *physical) pin_flags_.resize(std::size_t{*physical} + 1, 0);
      pin_flags_[*physical] = 1;
    } else {
      pin_fetch_.insert(page);
    }
    pinned_.insert(page);
  }
  return true;
}

void ClusterPageResidency::unpin_pages(std::span<const std::uint32_t> pages) {
  for (const std::uint32_t page : std::set<std::uint32_t>(pages.begin(), pages.end())) {
    const auto hold = pin_holds_.find(page);
    // A page that is not pinned is ignored, and one with other holds stays pinned.
    if (hold == pin_holds_.end() || --hold->second != 0) continue;
    pin_holds_.erase(hold);
    pinned_.erase(page);
    pin_fetch_.erase(page);
    // The page stays mapped; clearing the flag merely opens its slot to eviction by age.
    if (const auto physical = pool_->lookup(page); physical && *physical < pin_flags_.size()) {
      pin_flags_[*physical] = 0;
    }
  }
}

// Evicts every mapped page, pinned ones included, and forgets the usage and latency history. Reads
// in flight are left to run and map their pages when they land.
void ClusterPageResidency::purge() {
  std::size_t evicted = 0;
  for (const std::uint32_t page : pool_->table().mapped_pages()) {
    if (pool_->evict_page(page)) ++evicted;
  }
  // The flags belong to slots that have just lost their pages. All pins go back to `pin_fetch_` so
  // that the next `service` requests them again.
  std::fill(pin_flags_.begin(), pin_flags_.end(), 0);
  pin_fetch_ = pinned_;
  // Eviction in `service` is skipped while this list is empty, that is until new ages arrive from
  // the GPU.
  use_ages_.clear();
  lod_error_scale_ = 1.0f;
  load_ = 0.0f;
  std::fill(refetch_count_.begin(), refetch_count_.end(), 0);
  std::fill(mapped_at_.begin(), mapped_at_.end(), 0);
  std::fill(request_flush_.begin(), request_flush_.end(), 0);
  std::fill(request_time_.begin(), request_time_.end(), 0);
  recently_mapped_.clear();
  debug_records_.clear();
  pending_spheres_.clear();
  TAVIK_INFO(kWorldLogTarget, "cluster paging: purged {} resident pages; re-streaming from cold", evicted);
}

// Extends the per-page lists to cover all reserved virtual pages, and `loaded_at_` to cover all
// physical slots. The lists do not shrink. It must run before reads are published or requests
// handled, since both index these lists by page.
void ClusterPageResidency::grow_lists() {
  const std::size_t pages = pool_->table().entries.size();
  if (inflight_.size() < pages) inflight_.resize(pages, kNoInflight);
  request_flush_.resize(std::max(request_flush_.size(), pages), 0);
  request_time_.resize(std::max(request_time_.size(), pages), 0);
  mapped_at_.resize(std::max(mapped_at_.size(), pages), 0);
  refetch_count_.resize(std::max(refetch_count_.size(), pages), 0);
  dedup_stamp_.resize(std::max(dedup_stamp_.size(), pages), 0);
  loaded_at_.resize(std::max<std::size_t>(loaded_at_.size(), pool_->page_count()), 0);
}

// Runs one paging step; `now` is in microseconds. The order of the steps matters, as each one
// works on what the earlier ones left in the shared lists and in `stats`.
void ClusterPageResidency::service(api::CommandBuffer& command_buffer, sq::StorageQueue& queue,
                                   const PagingFeedback& feedback, std::uint64_t now) {
  TAVIK_PROFILE_SCOPE("service_page_requests");
  ++flush_count_;
  PagingStats stats;
  mapped_this_flush_.clear();
  if (page_index_dirty_) {
    page_index_dirty_ = false;
    std::sort(page_index_.begin(), page_index_.end());
  }
  // Switching debug tracking either way drops the old records, so that states from before a pause
  // do not mix with new ones.
  if (feedback.debug_tracking != debug_enabled_) {
    debug_records_.clear();
    pending_spheres_.clear();
    debug_enabled_ = feedback.debug_tracking;
  }
  grow_lists();
  // The first flush, or a clock that went backwards, gives 0 instead of a wrapped difference.
  stats.dt_ms =
      last_time_ == 0 || now < last_time_ ? 0.0f : static_cast<float>(static_cast<double>(now - last_time_) / 1000.0);
  last_time_ = now;
  // Keeps the times of recent flushes so that `count_first_draws` can turn a GPU stamp, which is a
  // flush number, into a time.
  if (flush_times_.size() >= kFlushTimesLimit) flush_times_.pop_front();
  flush_times_.emplace_back(flush_count_, now);

  pool_->tick();
  // Landed reads must be published before lost ones are dropped: `drop_lost_reads` takes any page
  // of a finished batch that is still in flight as lost and frees its slot.
  publish_landed_reads(command_buffer, queue, now, stats);
  drop_lost_reads(queue, stats);
  // Without a new read-back the previous ages stay in use.
  if (feedback.use_ages) use_ages_ = *feedback.use_ages;
  count_first_draws(now, stats);
  if (feedback.counters) {
    last_counters_ = feedback.counters;
    check_conservation(*feedback.counters);
    const CutCounters& c = *feedback.counters;
    stats.requested = c[kRequested];
    stats.demanded = c[kDemanded];
    stats.offscreen = c[kOffscreen];
    stats.backfacing = c[kBackfacing];
    stats.cut_clusters = c[kDrawn];
    stats.descended_clusters = c[kDescended];
    std::copy_n(c.begin() + kPrefetch, 3, stats.prefetch.begin());
    std::copy_n(c.begin() + kWalk, 3, stats.walk.begin());
  }
  // The pins form the front of this list, one per entry of `pin_fetch_`. Spheres are matched to
  // the GPU's part by position, so that has to happen before sorting and deduplication move the
  // entries.
  std::vector<std::uint32_t> requests = gather_requests(feedback);
  if (debug_enabled_ && feedback.counters) {
    attach_spheres(feedback, std::span<const std::uint32_t>(requests).subspan(pin_fetch_.size()));
  }
  {
    TAVIK_PROFILE_SCOPE("priority sort");
    // Priority is the top 8 bits, highest first. The sort is stable, so pins stay ahead of GPU
    // requests of equal priority.
    std::stable_sort(requests.begin(), requests.end(),
                     [](std::uint32_t a, std::uint32_t b) { return (a >> 24) > (b >> 24); });
  }
  // Runs after the sort because the first entry for a page is the one kept, and that is now the
  // one with the highest priority.
  dedup(requests);
  request_loop(requests, queue, now, stats);
  // Comes after the request loop, whose refused and deferred counts set how hard to evict. Slots
  // evicted now pass through the pool's quarantine, so they serve later flushes.
  if (!use_ages_.empty()) evict_stale_pages(stats);
  update_error_scale(stats);

  const sq::StorageQueueStats io = queue.stats();
  stats.readback_age = feedback.readback_age;
  stats.rb_ms = feedback.rb_ms;
  stats.io_inflight = static_cast<std::uint32_t>(io.requests_in_flight);
  stats.io_pending_bytes = io.bytes_waiting_for_staging;
  stats.io_max_us = io.read_time_max_us;
  // The queue's counters run on from flush to flush; the difference gives this flush's share, or 0
  // if a counter went backwards.
  stats.io_reads = static_cast<std::uint32_t>(io.reads > io_reads_seen_ ? io.reads - io_reads_seen_ : 0);
  stats.io_slow = static_cast<std::uint32_t>(io.slow_reads > io_slow_seen_ ? io.slow_reads - io_slow_seen_ : 0);
  io_reads_seen_ = io.reads;
  io_slow_seen_ = io.slow_reads;
  stats.inflight = inflight_count_;
  stats.error_scale = lod_error_scale_;
  stats.free_pages = pool_->free_page_count();
  stats.pinned = static_cast<std::uint32_t>(pinned_.size());
  // Every slot that is not free counts here, including those taken for reads still in flight.
  stats.mapped_bytes = std::uint64_t{pool_->page_count() - pool_->free_page_count()} * kClusterPageSize;
  stats.t_ms = static_cast<double>(now) / 1000.0;
  update_episode(stats, now);
  // Logged once in 60 flushes, and only if that flush had requests, mapped pages or refusals.
  if (flush_count_ % 60 == 0 && (stats.requested != 0 || stats.mapped != 0 || stats.refused != 0)) {
    const auto list = [](const Buckets& b) { return fmt::format("[{}]", fmt::join(b, ",")); };
    TAVIK_DEBUG(
        kWorldLogTarget,
        "cluster paging: f={} requested={} demanded={} mapped={} refetched={}/{} maxfetch={} offscreen={} "
        "backfacing={} evicted={} refused={} deferred={} free_pages={} cap={} load={:.2f} pinned={} aged_scan={} "
        "oldest_age={} error_scale={:.2f} prio_demand={} prio_issued={} readback_age={} "
        "latency[1,2,3,4,6,8,16,+]={} maxlat={} touched={} traversal_only={} cut_clusters={} "
        "descended_clusters={} t_ms={:.1f} dt_ms={:.2f} rb_ms={:.2f} lat_ms[8,16,33,66,133,266,533,+]={} "
        "maxlat_ms={:.1f} first_drawn={} draw_lat[1,2,3,4,6,8,16,+]={} maxdraw={} "
        "draw_ms[8,16,33,66,133,266,533,+]={} maxdraw_ms={:.1f}                  prefetch={}/{}/{} dropped={} "
        "io_inflight={}/{} io_pending_mb={:.1f} io_reads={} io_slow={} io_max_us={} "
        "svc=inflight:{}/noowner:{}/resident:{}/issued:{} walk={}/{}/{}",
        flush_count_, stats.requested, stats.demanded, stats.mapped, stats.refetched, stats.mapped, stats.maxfetch,
        stats.offscreen, stats.backfacing, stats.evicted, stats.refused, stats.deferred, stats.free_pages,
        pool_->page_count(), load_, stats.pinned, stats.aged_scan, stats.oldest_age, stats.error_scale,
        list(stats.prio_demand), list(stats.prio_issued), stats.readback_age, list(stats.latency), stats.maxlat,
        stats.touched, stats.traversal_only, stats.cut_clusters, stats.descended_clusters, stats.t_ms, stats.dt_ms,
        stats.rb_ms, list(stats.lat_ms), stats.maxlat_ms, stats.first_drawn, list(stats.draw_lat), stats.maxdraw,
        list(stats.draw_ms), stats.maxdraw_ms, stats.prefetch[0], stats.prefetch[1], stats.prefetch[2], stats.dropped,
        stats.io_inflight, stats.inflight, static_cast<double>(stats.io_pending_bytes) / 1048576.0, stats.io_reads,
        stats.io_slow, stats.io_max_us, stats.svc_inflight, stats.svc_noowner, stats.svc_resident, stats.svc_issued,
        stats.walk[0], stats.walk[1], stats.walk[2]);
  }
  if (history_.size() >= kHistoryLimit) history_.pop_front();
  history_.push_back(stats);
}

// Maps each page whose read has landed to the slot reserved for it, and records how long the page
// took from first request to mapping. The tag of a read is its virtual page number.
void ClusterPageResidency::publish_landed_reads(api::CommandBuffer& command_buffer, sq::StorageQueue& queue,
                                                std::uint64_t now, PagingStats& stats) {
  TAVIK_PROFILE_SCOPE("storage flush + publish");
  const sq::FlushResult landed = queue.flush(command_buffer);
  for (const std::uint64_t tag : landed.tags) {
    // Tags of pages that are no longer awaited are skipped, so no slot is mapped for them.
    if (tag >= inflight_.size() || inflight_[tag] == kNoInflight) continue;
    const auto page = static_cast<std::uint32_t>(tag);
    const std::uint32_t physical = std::exchange(inflight_[page], kNoInflight);
    --inflight_count_;
    pool_->map_page(page, physical);
    // A page pinned while it was unmapped has its slot flagged now and stops being requested.
    if (pinned_.contains(page)) {
      if (pin_flags_.size() <= physical) pin_flags_.resize(std::size_t{physical} + 1, 0);
      pin_flags_[physical] = 1;
      pin_fetch_.erase(page);
    }
    // 0 means unmapped in `mapped_at_` and unknown in `loaded_at_`, so the stamp is kept at 1 or
    // more.
    mapped_at_[page] = loaded_at_[physical] = std::max(flush_count_, 1u);
    ++stats.mapped;
    mapped_this_flush_.push_back(page);
    // A page first requested at flush 10 and landed at flush 13 has a latency of 3, counted in
    // bucket 2.
    if (request_flush_[page] != 0) {
      const std::uint32_t frames = saturating_sub(flush_count_, request_flush_[page]);
      ++stats.latency[flush_bucket(frames)];
      stats.maxlat = std::max(stats.maxlat, frames);
      if (request_time_[page] != 0) {
        const double ms = now > request_time_[page] ? static_cast<double>(now - request_time_[page]) / 1000.0 : 0.0;
        ++stats.lat_ms[ms_bucket(ms)];
        stats.maxlat_ms = std::max(stats.maxlat_ms, static_cast<float>(ms));
      }
      // Hands the request times to `count_first_draws` before they are cleared; clearing lets the
      // next request after an eviction start a new measurement.
      recently_mapped_.push_back({page, request_flush_[page], request_time_[page]});
      request_flush_[page] = 0;
      request_time_[page] = 0;
    }
    // The count includes the first load, so a page counts as refetched from its second load on. It
    // stops at the largest value instead of wrapping to 0.
    const std::uint32_t before = refetch_count_[page];
    if (before != 0xFFFFFFFF) refetch_count_[page] = before + 1;
    if (before != 0 && before != 0xFFFFFFFF) ++stats.refetched;
    stats.maxfetch = std::max(stats.maxfetch, refetch_count_[page]);
    set_debug_state(page, DebugPageState::Mapped);
  }
}

// Frees the slots of reads that ended without their page being published. Batches are checked in
// the order they were submitted, and the first unfinished one ends the search. A dropped page is
// neither mapped nor in flight, so a later request can issue a new read.
void ClusterPageResidency::drop_lost_reads(const sq::StorageQueue& queue, PagingStats& stats) {
  while (!inflight_batches_.empty() && queue.is_complete(inflight_batches_.front().first)) {
    for (const std::uint32_t page : inflight_batches_.front().second) {
      if (inflight_[page] == kNoInflight) continue;
      pool_->push_free(std::exchange(inflight_[page], kNoInflight));
      --inflight_count_;
      ++stats.dropped;
    }
    inflight_batches_.pop_front();
  }
}

// Measures the time from a page's request to its first draw. An entry is given up when its page
// has been evicted or when 1025 flushes have passed since the request.
void ClusterPageResidency::count_first_draws(std::uint64_t now, PagingStats& stats) {
  std::erase_if(recently_mapped_, [&](const RecentMap& entry) {
    if (mapped_at_[entry.page] == 0 || flush_count_ - entry.request_flush >= 1025) return true;
    const auto physical = pool_->lookup(entry.page);
    if (!physical || *physical >= use_ages_.size()) return false;
    const std::uint32_t age = use_ages_[*physical];
    // The word holds the last use shifted left by one, with bit 0 set for a draw: 85 means drawn
    // at flush 42. A stamp older than the mapping comes from before this page took the slot. For a
    // request at flush 38, that draw counts as 4 frames.
    if ((age & 1) == 0 || (age >> 1) < mapped_at_[entry.page]) return false;
    ++stats.first_drawn;
    const std::uint32_t frames = saturating_sub(age >> 1, entry.request_flush);
    ++stats.draw_lat[flush_bucket(frames)];
    stats.maxdraw = std::max(stats.maxdraw, frames);
    if (entry.request_time != 0) {
      // If the flush is no longer in `flush_times_`, the current time stands in for the draw time.
      std::uint64_t drawn_at = now;
      for (const auto& [flush, time] : flush_times_) {
        if (flush == (age >> 1)) drawn_at = time;
      }
      const double ms =
          drawn_at > entry.request_time ? static_cast<double>(drawn_at - entry.request_time) / 1000.0 : 0.0;
      ++stats.draw_ms[ms_bucket(ms)];
      stats.maxdraw_ms = std::max(stats.maxdraw_ms, static_cast<float>(ms));
    }
    return true;
  });
}

// Reports broken counter rules at most once per `kViolationInterval` flushes, so that a lasting
// fault does not flood the log. The full set of counters is logged every 120 flushes while the cut
// has work.
void ClusterPageResidency::check_conservation(const CutCounters& counters) {
  const std::vector<std::string> messages = conservation_violations(counters);
  if (!messages.empty() && (!last_violation_flush_ || flush_count_ - *last_violation_flush_ >= kViolationInterval)) {
    last_violation_flush_ = flush_count_;
    for (const std::string& message : messages) {
      TAVIK_ERROR(kWorldLogTarget, "cluster cut conservation VIOLATED: {}", message);
    }
  }
  const CutCounters& c = counters;
  if ((c[kRootsConsidered] != 0 || c[kPops] != 0) && flush_count_ % 120 == 0) {
    TAVIK_INFO(kWorldLogTarget,
               "cluster cut conservation: rootsConsidered={} rootsResident={} rootsWritten={} rootsRefused={} "
               "pops={} dedupDropped={} ownPageMissing={} emitted={} descended={} children={} drawn={} "
               "frontierDrawn={} instances={} instancesInvisible={}",
               c[kRootsConsidered], c[kRootsResident], c[kRootsWritten], c[kRootsRefused], c[kPops], c[kDedupDropped],
               c[kOwnPageMissing], c[kEmitted], c[kDescended], c[kChildren], c[kDrawn], c[kFrontierDrawn],
               c[kInstances], c[kInstancesInvisible]);
  }
}

void ClusterPageResidency::attach_spheres(const PagingFeedback& feedback, std::span<const std::uint32_t> gpu_part) {
  // Entry i of the GPU's list has sphere i only when the list is one read-back's, cut to its counter.
  if (gpu_part.size() != std::min<std::size_t>((*feedback.counters)[kRequested], kRequestCapacity)) return;
  for (std::size_t i = 0; i < gpu_part.size() && i < feedback.spheres.size(); ++i) {
    // Spheres without a positive fourth component are ignored. The others wait here until
    // `set_debug_state` sees the request for their page.
    if (feedback.spheres[i][3] > 0.0f) pending_spheres_[gpu_part[i] & kRequestPageMask] = feedback.spheres[i];
  }
}

// Moves a page's debug record to a new state. `since` holds the flush at which the present state
// began, so repeating a state leaves it alone, and the mapped and evicted counts rise on entry to
// a state only.
void ClusterPageResidency::set_debug_state(std::uint32_t page, DebugPageState state) {
  if (!debug_enabled_) return;
  const auto [it, fresh] =
      debug_records_.try_emplace(page, DebugPageRecord{.since = flush_count_, .last_mapped = flush_count_});
  DebugPageRecord& record = it->second;
  if (state == DebugPageState::Requested) {
    if (const auto sphere = pending_spheres_.find(page); sphere != pending_spheres_.end()) {
      record.sphere = sphere->second;
      pending_spheres_.erase(sphere);
    }
    if (!fresh && record.state == DebugPageState::Mapped) record.last_mapped = flush_count_;
  }
  // A new record goes on even if its initial state equals `state`, so that its first mapping or
  // eviction is counted.
  if (!fresh && record.state == state) return;
  record.state = state;
  record.since = flush_count_;
  if (state == DebugPageState::Mapped) {
    ++record.mapped_count;
    record.last_mapped = flush_count_;
  }
  if (state == DebugPageState::Evicted) ++record.evicted_count;
}

// Puts the pins first, then the GPU's requests from each read-back slot. `service` relies on this
// order to find the GPU's part.
std::vector<std::uint32_t> ClusterPageResidency::gather_requests(const PagingFeedback& feedback) const {
  TAVIK_PROFILE_SCOPE("pins");
  std::vector<std::uint32_t> requests;
  for (const std::uint32_t page : pin_fetch_) requests.push_back(kPinEntry | page);
  if (feedback.counters) {
    // The GPU list holds at most its capacity, whatever the counter says.
    const std::size_t written = std::min<std::size_t>((*feedback.counters)[kRequested], kRequestCapacity);
    for (const auto& slot : feedback.request_slots) {
      const std::size_t take = std::min(written, slot.size());
      requests.insert(requests.end(), slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  return requests;
}

// Keeps the first entry for each page. A page counts as seen when its stamp equals the current
// generation, so the list need not be cleared every flush.
void ClusterPageResidency::dedup(std::vector<std::uint32_t>& requests) {
  TAVIK_PROFILE_SCOPE("dedup");
  // When the generation wraps to 0, old stamps could match again, so they are all cleared and
  // counting restarts at 1.
  if (++dedup_generation_ == 0) {
    std::fill(dedup_stamp_.begin(), dedup_stamp_.end(), 0);
    dedup_generation_ = 1;
  }
  std::erase_if(requests, [&](std::uint32_t entry) {
    const std::uint32_t page = entry & kRequestPageMask;
    // Pages beyond the list are kept here; the request loop counts them as having no owner or as
    // unmet.
    if (page >= dedup_stamp_.size()) return false;
    if (dedup_stamp_[page] == dedup_generation_) return true;
    dedup_stamp_[page] = dedup_generation_;
    return false;
  });
}

// Finds the last range that starts at or before the page, then checks that the page lies inside
// it. With ranges of 4 pages at 0 and 5 pages at 10, page 12 belongs to the second, while page 7
// falls in the gap and has no owner. The ranges must be sorted and must not overlap.
const PageOwner* ClusterPageResidency::owner_of(std::uint32_t page) const {
  auto it = std::upper_bound(page_index_.begin(), page_index_.end(), page,
                             [](std::uint32_t p, const PageOwner& owner) { return p < owner.first_page; });
  if (it == page_index_.begin()) return nullptr;
  --it;
  return page - it->first_page < it->page_count ? &*it : nullptr;
}

// Issues a read for each requested page that is neither mapped nor in flight, highest priority
// first, until slots or queue space run out. The slot is taken now but mapped only when the read
// lands, so the GPU does not see unfinished data.
void ClusterPageResidency::request_loop(const std::vector<std::uint32_t>& requests, sq::StorageQueue& queue,
                                        std::uint64_t now, PagingStats& stats) {
  TAVIK_PROFILE_SCOPE("request loop");
  bool out_of_pages = pool_->free_page_count() == 0;
  bool queue_full = false;
  std::vector<std::uint32_t> issued;
  for (const std::uint32_t entry : requests) {
    // The top 3 of the 8 priority bits pick one of eight classes: priority 200 counts in class 6.
    ++stats.prio_demand[entry >> 29];
    const std::uint32_t page = entry & kRequestPageMask;
    const bool known = page < inflight_.size();
    // Records the first request alone, so the latency covers the whole wait, including flushes in
    // which the page was refused. The time is at least 1 because 0 means none.
    if (known && request_flush_[page] == 0 && mapped_at_[page] == 0) {
      request_flush_[page] = flush_count_;
      request_time_[page] = std::max<std::uint64_t>(now, 1);
    }
    set_debug_state(page, DebugPageState::Requested);
    if (known && inflight_[page] != kNoInflight) {
      ++stats.svc_inflight;
      set_debug_state(page, DebugPageState::InFlight);
      continue;
    }
    const bool mapped = pool_->lookup(page).has_value();
    // Once slots or queue space have run out, the loop goes on just to count the unmapped pages it
    // cannot serve. These counts become the eviction pressure.
    if (out_of_pages || queue_full) {
      if (!mapped) {
        ++(out_of_pages ? stats.refused : stats.deferred);
        set_debug_state(page, out_of_pages ? DebugPageState::Refused : DebugPageState::Deferred);
      }
      continue;
    }
    const PageOwner* owner = owner_of(page);
    if (owner == nullptr || !known) {
      ++stats.svc_noowner;
      continue;
    }
    const MeshStreamSource& source = sources_[owner->mesh];
    const std::uint64_t within = std::uint64_t{page - owner->first_page} * kClusterPageSize;
    // A page past the stored bytes can never land: no read for it.
    if (!source.cid || within >= source.size) {
      ++stats.svc_noowner;
      continue;
    }
    if (mapped) {
      ++stats.svc_resident;
      continue;
    }
    const std::optional<std::uint32_t> physical = pool_->take_free();
    if (!physical) {
      ++stats.refused;
      out_of_pages = true;
      set_debug_state(page, DebugPageState::Refused);
      continue;
    }
    // The last page of a mesh may be shorter than a full page. With pages of 131072 bytes and
    // 300000 stored bytes, the third page starts at 262144 and reads 37856 bytes.
    sq::StorageRequest read{
        .destination = {sq::StorageDestination::Buffer{pool_->slice_of(*physical), pool_->byte_offset_of(*physical)}},
        .source = sq::StorageSource::create(*source.cid, source.offset + within,
                                            std::min<std::uint64_t>(kClusterPageSize, source.size - within)),
        .tag = page,
    };
    // The slot was taken before the queue refused the read, so it goes back to the pool at once.
    // The remaining requests are then deferred without another try.
    if (!queue.enqueue(std::move(read))) {
      pool_->push_free(*physical);
      ++stats.deferred;
      queue_full = true;
      set_debug_state(page, DebugPageState::Deferred);
      continue;
    }
    set_debug_state(page, DebugPageState::InFlight);
    ++inflight_count_;
    inflight_[page] = *physical;
    ++stats.svc_issued;
    ++stats.prio_issued[entry >> 29];
    issued.push_back(page);
  }
  // One submission covers all reads of this flush. Its pages are remembered so that
  // `drop_lost_reads` can find those that did not land.
  if (!issued.empty()) inflight_batches_.emplace_back(queue.submit(), std::move(issued));
}

// Takes the later of the GPU's stamp and the load time, so a newly loaded page is not judged by an
// old stamp of the slot's previous page. 0 means that no use is known, and eviction skips such
// slots.
std::uint32_t ClusterPageResidency::last_use(std::uint32_t physical) const {
  const std::uint32_t age = physical < use_ages_.size() ? use_ages_[physical] >> 1 : 0;
  return std::max(age, loaded_at(physical));
}

// Picks old, unpinned pages and evicts up to the budget. One scan builds a histogram of ages and
// collects candidates using the cutoff from the previous scan; a second scan runs if pressure
// demands more. Leftover candidates wait in `doomed_` for later flushes.
void ClusterPageResidency::evict_stale_pages(PagingStats& stats) {
  TAVIK_PROFILE_SCOPE("evict_stale_pages");
  const std::uint32_t pressure = stats.refused + stats.deferred;
  const auto [min_age, budget] = eviction_limits(pool_->page_count(), pressure);
  std::vector<std::uint32_t> candidates = std::exchange(doomed_, {});
  // Without pressure a full scan runs on every eighth flush; the flushes in between work off the
  // leftovers.
  if (pressure == 0 && flush_count_ % 8 != 0) {
    stats.evicted = drain_doomed(std::move(candidates), budget, min_age);
    return;
  }
  candidates.clear();
  std::array<std::uint32_t, kAgeBuckets> histogram{};
  // This scan's cutoff is known only after the scan, so the previous one, lowered by one bucket,
  // stands in for it. The list is capped at eight times the budget.
  const std::uint32_t threshold = age_cutoff_ == 0 ? 0 : age_cutoff_ - 1;
  const std::uint32_t previous_stamp = max_age_stamp_ >> 1;
  std::uint32_t max_stamp = 0;
  const ClusterPageTable& table = pool_->table();
  const auto for_each_mapped = [&](auto&& visit) {
    for (std::size_t word = 0; word < table.mapped_bits.size(); ++word) {
      // Clearing the lowest set bit each time visits occupied slots alone: bit 5 of word 2 is slot
      // 133. A visitor that returns false ends the whole scan.
      for (std::uint64_t bits = table.mapped_bits[word]; bits != 0; bits &= bits - 1) {
        const auto physical = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
        if (!visit(physical, table.owner[physical])) return;
      }
    }
  };
  {
    TAVIK_PROFILE_SCOPE("evict: age histogram");
    for_each_mapped([&](std::uint32_t physical, std::uint32_t page) {
      const std::uint32_t age_word = physical < use_ages_.size() ? use_ages_[physical] : 0;
      max_stamp = std::max(max_stamp, age_word);
      // Counts the pages used in the newest frame that the previous scan saw; bit 0 clear means
      // the page was traversed but not drawn.
      if (previous_stamp != 0 && (age_word >> 1) == previous_stamp) {
        ++stats.touched;
        if ((age_word & 1) == 0) ++stats.traversal_only;
      }
      if (is_pinned_slot(physical)) return true;
      ++stats.aged_scan;
      const std::uint32_t last = last_use(physical);
      if (last == 0) return true;
      const std::uint32_t age = saturating_sub(flush_count_, last);
      stats.oldest_age = std::max(stats.oldest_age, age);
      if (age > min_age) {
        const std::uint32_t bucket = std::min(age, kAgeBuckets - 1);
        ++histogram[bucket];
        if (bucket >= threshold && candidates.size() < std::size_t{8} * budget) candidates.push_back(page);
      }
      return true;
    });
    max_age_stamp_ = max_stamp;
    std::uint32_t sum = 0;
    // Walks from the oldest bucket down until the budget is covered. With a budget of 64 and 20,
    // 30 and 25 pages in buckets 511, 510 and 509, the sum reaches 75 and the cutoff is 509. If
    // too few pages are old enough, the cutoff stays 1 and `min_age` alone decides.
    age_cutoff_ = 1;
    for (std::uint32_t bucket = kAgeBuckets - 1; bucket >= 2; --bucket) {
      sum += histogram[bucket];
      if (sum >= budget) {
        age_cutoff_ = bucket;
        break;
      }
    }
  }
  // The second scan uses the fresh cutoff and stops once the budget is met. It may list a page
  // that the first scan already found; `drain_doomed` passes over the repeat because the page is
  // no longer mapped by then.
  if (pressure != 0 && candidates.size() < budget) {
    TAVIK_PROFILE_SCOPE("evict: collect doomed");
    for_each_mapped([&](std::uint32_t physical, std::uint32_t page) {
      if (candidates.size() >= budget) return false;
      if (is_pinned_slot(physical)) return true;
      const std::uint32_t last = last_use(physical);
      if (last == 0) return true;
      const std::uint32_t age = saturating_sub(flush_count_, last);
      if (age > min_age && std::min(age, kAgeBuckets - 1) >= age_cutoff_) candidates.push_back(page);
      return true;
    });
    if (candidates.size() > budget) candidates.resize(budget);
  }
  stats.evicted = drain_doomed(std::move(candidates), budget, min_age);
}

// Evicts candidates from the end of the list and stores the rest in `doomed_`. Each one is checked
// again, because since it was listed it may have been unmapped, pinned or used. Candidates that
// fail the check do not count against the budget.
std::uint32_t ClusterPageResidency::drain_doomed(std::vector<std::uint32_t> candidates, std::uint32_t budget,
                                                 std::uint32_t min_age) {
  TAVIK_PROFILE_SCOPE("evict: drain");
  std::uint32_t evicted = 0;
  while (evicted < budget && !candidates.empty()) {
    const std::uint32_t page = candidates.back();
    candidates.pop_back();
    const auto physical = pool_->lookup(page);
    if (!physical || is_pinned_slot(*physical)) continue;
    const std::uint32_t last = last_use(*physical);
    // The age must exceed `min_age`: at flush 100 with a minimum of 32, a page last used at 68
    // stays and one last used at 67 goes.
    if (last == 0 || saturating_sub(flush_count_, last) <= min_age) continue;
    pool_->evict_page(page);
    // Resetting the stamp lets the next request time the page anew and makes `count_first_draws`
    // drop its entry.
    if (page < mapped_at_.size()) mapped_at_[page] = 0;
    ++evicted;
    set_debug_state(page, DebugPageState::Evicted);
  }
  doomed_ = std::move(candidates);
  return evicted;
}

// Coarsens the LOD while requests are refused for lack of slots and refines it again as slots
// become free. `load_` follows the used share of the pool slowly, moving 5 percent of the way each
// flush.
void ClusterPageResidency::update_error_scale(PagingStats& stats) {
  const float pages = static_cast<float>(std::max(pool_->page_count(), 1u));
  const float free = static_cast<float>(pool_->free_page_count());
  const float fraction = free / pages;
  load_ += ((1.0f - fraction) - load_) * 0.05f;
  // Raising is much faster than lowering: under steady refusals the scale goes from 1 to 4 in
  // about 70 flushes, while with a fifth of the pool free it drops by 0.5 percent a flush. The
  // clamp below keeps it between 1 and 64.
  const float factor = stats.refused != 0 ? 1.02f : fraction > 0.3f ? 0.95f : fraction > 0.1f ? 0.995f : 0.999f;
  lod_error_scale_ = std::min(std::max(lod_error_scale_ * factor, 1.0f), 64.0f);
  if (lod_error_scale_ > 4.0f) {
    // The test for equality gives one warning per stretch above 4; the count restarts when the
    // scale falls back to 4 or lower.
    if (++above_scale_count_ == 600) {
      TAVIK_WARN(kWorldLogTarget,
                 "cluster LOD error scale has been above {}x for {} flushes (now {:.2f}x, {} of {} pages free): the "
                 "page pool cannot hold the cut this view asks for; raise `meshlet-cluster-pool-budget-bytes`",
                 4, 600, lod_error_scale_, pool_->free_page_count(), pool_->page_count());
    }
  } else {
    above_scale_count_ = 0;
  }
}

// Groups busy flushes into one episode and logs a summary when it ends. A flush is busy if the GPU
// demanded pages or any were mapped. It needs the finished `stats`, so `service` calls it after
// the other steps.
void ClusterPageResidency::update_episode(const PagingStats& stats, std::uint64_t now) {
  PagingEpisode& e = episode_;
  const bool busy = stats.demanded > 0 || stats.mapped > 0;
  if (busy && !e.active) {
    e = {.active = true,
         .start_time = now,
         .last_time = now,
         .start_flush = flush_count_,
         .last_flush = flush_count_,
         .pages = stats.mapped,
         .peak_demand = stats.demanded,
         .refused = stats.refused,
         .worst_frames = stats.maxdraw,
         .worst_ms = stats.maxdraw_ms,
         .first_drawn = stats.first_drawn};
  } else if (busy) {
    e.last_flush = flush_count_;
    e.last_time = now;
    e.pages += stats.mapped;
    e.peak_demand = std::max(e.peak_demand, stats.demanded);
    e.refused += stats.refused;
    e.worst_frames = std::max(e.worst_frames, stats.maxdraw);
    if (!std::isnan(stats.maxdraw_ms)) e.worst_ms = std::max(e.worst_ms, stats.maxdraw_ms);
    e.first_drawn += stats.first_drawn;
  } else if (e.active && flush_count_ - e.last_flush > 7) {
    e.active = false;
    if (e.pages != 0) {
      TAVIK_INFO(kWorldLogTarget,
                 "cluster paging settled: f={}..{} ({} flushes, {:.1f} ms) pages={} first_drawn={} peak_demand={} "
                 "refused={} worst_request_to_draw={} frames / {:.1f} ms",
                 e.start_flush, e.last_flush, e.last_flush - e.start_flush,
                 static_cast<double>(e.last_time - e.start_time) / 1000.0, e.pages, e.first_drawn, e.peak_demand,
                 e.refused, e.worst_frames, e.worst_ms);
    }
  }
}

}  // namespace tavik_cluster_world
