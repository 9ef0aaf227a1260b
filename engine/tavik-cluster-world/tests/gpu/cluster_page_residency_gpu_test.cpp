// The residency service on lavapipe with the real storage queue: requested
// pages stream in byte-equal, the request loop's cases, eviction by age, root
// pins, and the service's own diagnostics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cluster_gpu_fixture.hpp"
#include "tavik_cluster_world/cluster_page_residency.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"

namespace tavik_cluster_world {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace sq = tavik_asset_streamer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Holds every ranged read until `open`, so pages stay in flight as long as a
// test needs.
class GatedStore final : public cas::ContentStore {
 public:
  // The gate starts open, so reads pass straight through until a test closes it. Storing, plain
  // reads and lookups are never held.
  explicit GatedStore(std::shared_ptr<cas::ContentStore> inner) : inner_(std::move(inner)) {}
  std::expected<cas::Cid, cas::ContentStoreError> put(const cas::Object& object) override {
    return inner_->put(object);
  }
  std::expected<std::unique_ptr<cas::Blob>, cas::ContentStoreError> get(const cas::Cid& cid) override {
    return inner_->get(cid);
  }
  std::expected<bool, cas::ContentStoreError> contains(const cas::Cid& cid) override { return inner_->contains(cid); }
  std::expected<cas::ByteView, cas::ContentStoreError> get_range(const cas::Cid& cid, std::uint64_t offset,
                                                                 std::uint64_t length) override {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a gate that is already open.
    opened_.wait(lock, [&] { return open_; });
    // Unlocking before the read lets several reads run side by side and keeps set_open from
    // waiting for a slow one.
    lock.unlock();
    return inner_->get_range(cid, offset, length);
  }
  void set_open(bool open) {
    {
      // The flag changes under the mutex, so a reader cannot check it, miss the change and then
      // sleep through the notification.
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    opened_.notify_all();
  }

 private:
  std::shared_ptr<cas::ContentStore> inner_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
};

using testing::kPage;

class ClusterResidencyGpu : public testing::ClusterGpuTest {
 protected:
  void TearDown() override {
    // Opened first, because a reader still blocked in get_range would never finish while the queue
    // is being released. The queue then goes before the base class tears down the fixture it was
    // created from.
    store->set_open(true);
    queue.reset();
    testing::ClusterGpuTest::TearDown();
  }

  // ASSERT_TRUE requires a void function. max_in_flight bounds the reads the queue accepts at
  // once; beyond it, requests are deferred.
  void make_queue(std::uint32_t max_in_flight = 64) {
    auto created = sq::StorageQueue::create(device(), store, {"cluster pages", kPage, max_in_flight, 2});
    ASSERT_TRUE(created.has_value()) << created.error();
    queue = *created;
  }

  // Stored cluster pages: `bytes` of a word pattern seeded by `seed`.
  MeshStreamSource put_pages(std::uint64_t bytes, std::uint32_t seed) {
    cas::Bytes data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>((i * 2654435761u + seed) >> 13);
    auto cid = store->put(cas::Plain{{}, cas::ObjectData{data}});
    EXPECT_TRUE(cid.has_value());
    // The seed is the key, so two archives in one test need different seeds if both are to be
    // compared. The bytes are moved here because put still reads them above.
    stored[seed] = std::move(data);
    return {.cid = *cid, .offset = 0, .size = bytes};
  }

  // An entry has its priority in the top byte and its page below: 0x01000004 asks for page 4 at
  // priority 1. kRequested counts duplicates too. With kRootsConsidered left at zero, the
  // conservation checks treat the cut as idle.
  static PagingFeedback requests(std::vector<std::uint32_t> entries) {
    PagingFeedback feedback;
    feedback.counters = CutCounters{};
    (*feedback.counters)[kRequested] = static_cast<std::uint32_t>(entries.size());
    feedback.request_slots.push_back(std::move(entries));
    return feedback;
  }

  void service(ClusterPageResidency& residency, const PagingFeedback& feedback = {}) {
    // Simulated time moves 16 ms per service, so logged durations do not depend on how fast the
    // test runs.
    now_us += 16000;
    submit([&](api::CommandBuffer& command_buffer) {
      residency.service(command_buffer, *queue, feedback, now_us);
      // The upload follows the service in the same command buffer, so the pages it has just mapped
      // or evicted reach the GPU table with it.
      residency.pool().upload_page_table(command_buffer, device());
    });
  }

  // Services until nothing is in flight; the bound only keeps a broken build
  // from hanging.
  void settle(ClusterPageResidency& residency) {
    // Each pass is a real flush that advances flush_count and the clock, so tests that count
    // flushes must read the number after settling. The gate must be open, or the loop runs to its
    // bound and the assertion fails.
    for (int i = 0; i < 2000 && residency.inflight_count() != 0; ++i) {
      service(residency);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(residency.inflight_count(), 0u);
  }

  // Needs at least one earlier service, since an empty history has no back element.
  static const PagingStats& last(const ClusterPageResidency& residency) { return residency.history().back(); }

  // Declared before the store, whose initializer uses it; members are initialized in declaration
  // order.
  std::shared_ptr<tavik_key_value_store_api::testing::MemoryKvStore> kv =
      std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>();
  std::shared_ptr<GatedStore> store = std::make_shared<GatedStore>(
      std::make_shared<cas::IntegrityCheckedContentStore>(std::make_shared<cas::KvContentStore>(kv)));
  std::shared_ptr<sq::StorageQueue> queue;
  std::map<std::uint32_t, cas::Bytes> stored;
  std::uint64_t now_us = 0;
};

TEST_F(ClusterResidencyGpu, RequestedPagesStreamInEqualToTheStoredPages) {
  make_queue();
  ClusterPagePool pool(device(), 8 * kPage, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  pool.allocate_virtual(2);  // another mesh's range first, so the rebase shows
  const std::uint32_t first = pool.allocate_virtual(4);
  // Three and a half pages, as a packed archive rarely fills its last page.
  residency.set_mesh_pages(0, first, 4, put_pages(3 * kPage + kPage / 2, 1));
  // The mesh starts at virtual page 2, so these entries are pages 5, 3 and 2 of the pool but 3, 1
  // and 0 of the archive.
  service(residency, requests({0x01000000 | (first + 3), 0x01000000 | (first + 1), 0x02000000 | first}));
  EXPECT_EQ(last(residency).svc_issued, 3u);
  settle(residency);
  ASSERT_TRUE(pool.is_range_mapped(first, 2));
  EXPECT_FALSE(pool.lookup(first + 2)) << "never requested";
  ASSERT_TRUE(pool.lookup(first + 3));

  const cas::Bytes& bytes = stored[1];
  for (const std::uint32_t page : {0u, 1u, 3u}) {
    const std::uint32_t physical = *pool.lookup(first + page);
    // The archive ends halfway through page 3, so 65536 bytes are compared there; a full page
    // would read past the stored bytes.
    const std::uint64_t size = std::min(kPage, bytes.size() - page * kPage);
    const auto words = read_words(pool.slice_of(physical), pool.byte_offset_of(physical), size / 4);
    ASSERT_EQ(words.size() * 4, size);
    EXPECT_EQ(std::memcmp(words.data(), bytes.data() + page * kPage, size), 0) << "page " << page;
  }
  // The GPU page table follows.
  std::vector<std::uint32_t> expected = pool.table().entries;
  expected.resize(pool.table().table_capacity, kClusterPageUnmapped);
  EXPECT_EQ(read_words(pool.page_table_buffer()), expected);
  // One value is found by virtual page, the other by physical slot; both must name the same flush.
  EXPECT_EQ(residency.mapped_at(first), residency.loaded_at(*pool.lookup(first)));
}

TEST_F(ClusterResidencyGpu, TheRequestLoopCountsEachCase) {
  struct Case {
    const char* name;
    std::uint32_t pool_pages;
    std::uint32_t max_in_flight;
    std::vector<std::uint32_t> resident;   // mesh-relative pages landed before the tested service
    std::vector<std::uint32_t> in_flight;  // issued while the store holds its reads
    std::vector<std::uint32_t> pins;
    std::vector<std::uint32_t> gpu;  // request entries; the page is mesh-relative
    // Refused means the pool had no free slot, deferred that the queue had no room, and
    // svc_noowner that the page belongs to no mesh range.
    std::uint32_t issued, svc_inflight, svc_resident, refused, deferred, svc_noowner;
    std::vector<std::uint32_t> now_in_flight;
    // The factor one service applies to the error scale: 1.02 when slots ran out, otherwise 0.95.
    float scale;
    // With debug tracking on for the tested service: what it left each page in.
    std::vector<std::pair<std::uint32_t, DebugPageState>> states;
  };
  using enum DebugPageState;
  // Some expectations are easy to misread. With an empty free list, resident page 0 counts neither
  // as resident nor as refused. In "pins first" the queue has a single place, and pinned page 5
  // takes it ahead of a request with top byte 0x7F.
  const Case cases[] = {
      {"in flight", 8, 64, {}, {2}, {}, {0x01000002}, 0, 1, 0, 0, 0, 0, {2}, 0.95f, {{2, InFlight}}},
      {"resident",
       8,
       64,
       {1},
       {},
       {},
       {0x01000001, 0x01000002},
       1,
       0,
       1,
       0,
       0,
       0,
       {2},
       0.95f,
       {{1, Requested}, {2, InFlight}}},
      {"empty free list",
       2,
       64,
       {0, 1},
       {},
       {},
       {0x01000002, 0x01000003, 0x01000000},
       0,
       0,
       0,
       2,
       0,
       0,
       {},
       1.02f,
       {{0, Requested}, {2, Refused}, {3, Refused}}},
      {"queue refusal",
       8,
       2,
       {},
       {},
       {},
       {0x01000001, 0x01000002, 0x01000003, 0x01000004},
       2,
       0,
       0,
       0,
       2,
       0,
       {1, 2},
       0.95f,
       {{1, InFlight}, {2, InFlight}, {3, Deferred}, {4, Deferred}}},
      {"duplicates",
       8,
       64,
       {},
       {},
       {},
       {0x20000003, 0x60000003, 0x20000003},
       1,
       0,
       0,
       0,
       0,
       0,
       {3},
       0.95f,
       {{3, InFlight}}},
      {"pins first",
       8,
       1,
       {},
       {},
       {5},
       {0x7F000001, 0x01000002},
       1,
       0,
       0,
       0,
       2,
       0,
       {5},
       0.95f,
       {{1, Deferred}, {2, Deferred}, {5, InFlight}}},
      {"past the mesh", 8, 64, {}, {}, {}, {0x01000000 | 40}, 0, 0, 0, 0, 0, 1, {}, 0.95f, {{40, Requested}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The in-flight limit is fixed when the queue is created, so each case needs its own.
    make_queue(c.max_in_flight);
    ClusterPagePool pool(device(), c.pool_pages * kPage, "Meshlet Cluster Pool");
    ClusterPageResidency residency(pool);
    pool.allocate_virtual(8);
    residency.set_mesh_pages(0, 0, 8, put_pages(8 * kPage, 2));
    std::vector<std::uint32_t> resident;
    for (const std::uint32_t page : c.resident) resident.push_back(0x01000000 | page);
    if (!resident.empty()) {
      service(residency, requests(resident));
      settle(residency);
    }
    // Closed after the resident pages have landed and before anything else is issued. From here
    // reads stay in flight, so the counts do not depend on timing.
    store->set_open(false);
    if (!c.in_flight.empty()) {
      std::vector<std::uint32_t> flying;
      for (const std::uint32_t page : c.in_flight) flying.push_back(0x01000000 | page);
      service(residency, requests(flying));
    }
    ASSERT_TRUE(residency.pin_pages(c.pins));
    // Read after the earlier requests took their slots, so the difference below belongs to the
    // tested service alone.
    const std::uint32_t free_before = pool.free_page_count();
    PagingFeedback tested = requests(c.gpu);
    tested.debug_tracking = true;
    service(residency, tested);
    const PagingStats& stats = last(residency);
    std::vector<std::pair<std::uint32_t, DebugPageState>> states;
    for (const auto& [page, record] : residency.debug_records()) {
      states.emplace_back(page, record.state);
      EXPECT_EQ(record.since, residency.flush_count()) << "page " << page;
    }
    // Compared as a sequence, so the expected states are listed by ascending page.
    EXPECT_EQ(states, c.states);
    EXPECT_EQ(stats.svc_issued, c.issued);
    EXPECT_EQ(stats.svc_inflight, c.svc_inflight);
    EXPECT_EQ(stats.svc_resident, c.svc_resident);
    EXPECT_EQ(stats.refused, c.refused);
    EXPECT_EQ(stats.deferred, c.deferred);
    EXPECT_EQ(stats.svc_noowner, c.svc_noowner);
    EXPECT_EQ(pool.free_page_count(), free_before - c.issued) << "a refused read gives its page back";
    // The scale has a floor of 1, so a factor of 0.95 shows up as 1 here and the empty free list
    // alone gives a visible change.
    EXPECT_FLOAT_EQ(residency.lod_error_scale(), std::max(1.0f, c.scale));
    // What is in flight now lands on opening the store.
    store->set_open(true);
    settle(residency);
    std::vector<std::uint32_t> landed;
    for (std::uint32_t page = 0; page < 8; ++page) {
      const bool before = std::find(c.resident.begin(), c.resident.end(), page) != c.resident.end();
      // Pages issued before the tested service land here too: page 2 of the "in flight" case
      // appears although that service issued nothing.
      if (pool.lookup(page) && !before) landed.push_back(page);
    }
    EXPECT_EQ(landed, c.now_in_flight);
    // The name is a char pointer; string_view makes this compare text and not addresses. Top bytes
    // 0x20 and 0x60 compete for page 3, and the one read must be counted in class 3.
    if (c.name == std::string_view("duplicates")) {
      EXPECT_EQ(stats.prio_issued[3], 1u) << "the higher priority survives";
    }
    // The queue is released while the pool its reads write to still exists, as both pool and
    // residency end with this iteration.
    queue.reset();
  }
}

TEST_F(ClusterResidencyGpu, AnEmptyPoolRaisesTheScaleAndAFreeOneLowersIt) {
  make_queue();
  ClusterPagePool pool(device(), 2 * kPage, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  pool.allocate_virtual(4);
  residency.set_mesh_pages(0, 0, 4, put_pages(4 * kPage, 3));
  // Fills both slots, so the requests for page 2 below find no free one.
  service(residency, requests({0x01000000, 0x01000001}));
  settle(residency);
  std::vector<float> scales;
  for (int i = 0; i < 3; ++i) {
    service(residency, requests({0x01000002}));
    scales.push_back(residency.lod_error_scale());
  }
  // Measured from the first refusal, so the services spent settling do not matter: two more
  // refusals multiply by 1.02 twice.
  EXPECT_FLOAT_EQ(scales[2], scales[0] * 1.02f * 1.02f);
  ClusterPagePool roomy(device(), 10 * kPage, "roomy");
  ClusterPageResidency idle(roomy);
  // Ten free pages and no requests call for a lower scale, but it already stands at its floor.
  service(idle);
  EXPECT_FLOAT_EQ(idle.lod_error_scale(), 1.0f) << "never below 1";
}

TEST_F(ClusterResidencyGpu, PinsAreLimitedToAThirdOfThePool) {
  ClusterPagePool pool(device(), 300 * kPage, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  pool.allocate_virtual(300);
  std::vector<std::uint32_t> pages(101);
  for (std::uint32_t i = 0; i < pages.size(); ++i) pages[i] = i;
  // A third of 300 pages is 100, so 101 are refused as a whole and none of them is pinned.
  EXPECT_FALSE(residency.pin_pages(pages));
  EXPECT_TRUE(residency.pinned().empty()) << "a refusal changes nothing";
  pages.pop_back();
  EXPECT_TRUE(residency.pin_pages(pages));
  // A page that is already pinned does not count again, so this passes at the limit, while the new
  // page 200 would be number 101.
  EXPECT_TRUE(residency.pin_pages(std::vector<std::uint32_t>{5})) << "already pinned";
  EXPECT_FALSE(residency.pin_pages(std::vector<std::uint32_t>{200}));
  EXPECT_EQ(residency.pin_fetch().size(), 100u);
}

TEST_F(ClusterResidencyGpu, StalePagesAreEvictedAndTheirSlotsReturnAtTheThirdTick) {
  // Room for all 80 reads in one service; the default of 64 would defer 16 of them.
  make_queue(128);
  ClusterPagePool pool(device(), 80 * kPage, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  pool.allocate_virtual(80);
  residency.set_mesh_pages(0, 0, 80, put_pages(80 * kPage, 4));
  std::vector<std::uint32_t> all;
  for (std::uint32_t page = 0; page < 80; ++page) all.push_back(0x01000000 | page);
  service(residency, requests(all));
  settle(residency);
  ASSERT_TRUE(pool.is_range_mapped(0, 80));
  ASSERT_TRUE(residency.pin_pages(std::vector<std::uint32_t>{79}));
  // Use ages as the GPU stamps them, relative to the scan flush `at`: page 0
  // last touched 32 flushes before, page 1 33 flushes before, page 2 six
  // flushes before, the rest at `rest`; the pinned page 79 never.
  const auto ages_at = [&](std::uint32_t at, std::uint32_t rest) {
    PagingFeedback feedback;
    // One word per physical slot, hence the lookups, with the flush number above bit 0. For `at` =
    // 100, page 0 gets (100 - 32) << 1 | 1 = 137.
    feedback.use_ages = std::vector<std::uint32_t>(80, rest << 1);
    auto& ages = *feedback.use_ages;
    ages[*pool.lookup(0)] = (at - 32) << 1 | 1;
    ages[*pool.lookup(1)] = (at - 33) << 1;
    ages[*pool.lookup(2)] = (at - 6) << 1 | 1;
    ages[*pool.lookup(79)] = 0;
    return feedback;
  };
  // Scans run on multiples of 8; the first one comes well after every load.
  const std::uint32_t scan = (residency.flush_count() + 48 + 7) / 8 * 8;
  while (residency.flush_count() < scan - 1) service(residency);
  // The first scan only finds the age cutoff: 64 pages (the budget) are
  // 33 flushes old or older.
  service(residency, ages_at(scan, scan - 33));
  EXPECT_EQ(last(residency).evicted, 0u);
  EXPECT_EQ(last(residency).aged_scan, 79u) << "the pinned page is not aged";
  // Page 1 and pages 3 to 78 make 77 pages aged 33, more than the budget of 64, so the cutoff
  // falls at 33. Pages 0 and 2 are younger.
  EXPECT_EQ(residency.age_cutoff(), 33u);
  // Built while pages 0, 1, 2 and 79 are still mapped, because the lambda dereferences their
  // lookups. At the next scan page 0 is again 32 flushes old and page 1 is 33, while the rest have
  // aged to 41.
  const PagingFeedback feedback = ages_at(scan + 8, scan - 33);
  while (residency.flush_count() < scan + 7) service(residency, feedback);
  const std::uint32_t free_before = pool.free_page_count();
  service(residency, feedback);
  ASSERT_EQ(residency.flush_count(), scan + 8);
  EXPECT_EQ(last(residency).evicted, 64u) << "the budget of a pass";
  EXPECT_EQ(residency.doomed().size(), 77u - 64u) << "77 pages older than 32 flushes, the pin aside";
  EXPECT_EQ(pool.free_page_count(), free_before) << "evicted pages sit in quarantine";
  std::vector<std::uint32_t> freed;
  // The 64 pages evicted at the scan come back in the third pass. The 13 evicted one flush later
  // still have a tick to wait, so the last count is 64 and not 77.
  for (int i = 0; i < 3; ++i) {
    service(residency, feedback);
    if (i == 0) {
      EXPECT_EQ(last(residency).evicted, 13u) << "the next flush drains the rest";
    }
    freed.push_back(pool.free_page_count() - free_before);
  }
  EXPECT_THAT(freed, ElementsAre(0, 0, 64)) << "free at the third tick";
  EXPECT_TRUE(pool.lookup(0)) << "touched 32 flushes ago";
  EXPECT_FALSE(pool.lookup(1)) << "touched 33 flushes ago";
  EXPECT_EQ(residency.mapped_at(1), 0u);
  EXPECT_TRUE(pool.lookup(2));
  EXPECT_TRUE(pool.lookup(79)) << "pinned";
}

// Counts over all records captured so far, so callers compare the number before and after a
// service to see whether it logged.
std::size_t count_logs(std::string_view starts) {
  std::size_t found = 0;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.target == kWorldLogTarget && record.message.starts_with(starts)) ++found;
  }
  return found;
}

TEST_F(ClusterResidencyGpu, DiagnosticsThrottleViolationsEndBurstsAndBoundTheHistory) {
  make_queue();
  ClusterPagePool pool(device(), 8 * kPage, "Meshlet Cluster Pool");
  ClusterPageResidency residency(pool);
  pool.allocate_virtual(8);
  residency.set_mesh_pages(0, 0, 8, put_pages(8 * kPage, 5));
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  CutCounters broken{};
  // One considered root makes the cut count as active; without it the missing page would not be
  // checked.
  broken[kRootsConsidered] = 1;
  broken[kOwnPageMissing] = 1;
  std::vector<std::size_t> violations_at;
  std::optional<std::uint32_t> settled_at;
  std::string settled;
  while (residency.flush_count() < 250) {
    // The number flush_count will have once the service below has run, so the conditions are
    // written in flush numbers.
    const std::uint32_t next = residency.flush_count() + 1;
    PagingFeedback feedback;
    // The spacing runs from the last message logged: 60 is 59 after 1 and stays silent, 120 is far
    // past 1, and 180 is exactly 60 after 120.
    if (next == 1 || next == 60 || next == 120 || next == 180) feedback.counters = broken;
    // Issued one flush ahead of the demand, so the page can land inside the burst and be counted
    // in its summary.
    if (next == 99) feedback = requests({0x01000004});
    if (next >= 100 && next <= 110) {
      if (!feedback.counters) feedback.counters = CutCounters{};
      (*feedback.counters)[kDemanded] = 3;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // time for the page to land
    }
    const std::size_t before = count_logs("cluster cut conservation VIOLATED: ");
    const std::size_t settled_before = count_logs("cluster paging settled: ");
    service(residency, feedback);
    if (count_logs("cluster cut conservation VIOLATED: ") > before) violations_at.push_back(next);
    if (count_logs("cluster paging settled: ") > settled_before) {
      settled_at = next;
      for (const auto& record : logs.records()) {
        if (record.message.starts_with("cluster paging settled: ")) settled = record.message;
      }
    }
  }
  EXPECT_THAT(violations_at, ElementsAre(1, 120, 180)) << "60 apart logs, 59 apart does not";
  // The last demand is at flush 110, so the burst is reported after 8 quiet flushes, though its
  // printed span still ends at 110.
  EXPECT_EQ(settled_at, 118u);
  // Each service is 16 ms after the last: the burst spans 160 ms, printed with one decimal.
  EXPECT_THAT(settled, StartsWith("cluster paging settled: f=100..110 (10 flushes, 160.0 ms) "));
  EXPECT_THAT(settled, HasSubstr(" pages=1 "));
  EXPECT_THAT(settled, HasSubstr(" peak_demand=3 "));
  // The 250 flushes are enough to fill the history, which then stays at its limit.
  EXPECT_EQ(residency.history().size(), kHistoryLimit);
  EXPECT_TRUE(pool.lookup(4));
}

}  // namespace
}  // namespace tavik_cluster_world
