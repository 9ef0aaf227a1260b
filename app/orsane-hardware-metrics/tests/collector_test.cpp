/*
 * Runs the collection loop and the collector against scripted, counting and failing sources, then
 * compares stored samples, history and log text. The CollectionThread tests that use run() execute
 * the loop on the test's own thread, so everything is finished when the call returns. The
 * collector tests start a real thread and either wait for its effects or fill the shared slot
 * themselves. Sampling rate and captured logs are shared by the whole process, so the fixture
 * resets them around each of its tests. The remaining tests pin error texts, the sampling period
 * and how timestamps are printed.
 */
#include "orsane_hardware_metrics/collector.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "orsane_hardware_metrics/amd/adlx.hpp"
#include "test_support.hpp"

namespace orsane_hardware_metrics {
namespace {

using namespace std::chrono_literals;
using test_support::messages;
using test_support::sample_at;
using Outcome = std::expected<std::optional<GpuMetrics>, HardwareMetricsError>;

// Plays back scripted outcomes; before each call it takes what the thread
// stored in the slot, as the render thread would, so every stored sample is seen.
class ScriptedSource final : public MetricsSource {
 public:
  // The slot must be the same one the loop stores into, or nothing would be seen. The vector is
  // not owned and has to outlive the source.
  ScriptedSource(std::deque<Outcome> script, std::shared_ptr<LatestSampleSlot> slot, std::vector<GpuMetrics>* stored)
      : script_(std::move(script)), slot_(std::move(slot)), stored_(stored) {}
  Outcome sample() override {
    // Taking comes before the script check: what the loop stored after call n is picked up by call
    // n + 1, so the last scripted sample is collected by the extra call that finds the script
    // empty.
    if (auto taken = slot_->take()) stored_->push_back(*taken);
    // The error is what ends the loop; without it collection_thread would not return to run().
    if (script_.empty()) return std::unexpected(HardwareMetricsError::other("script ended"));
    auto next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

 private:
  std::deque<Outcome> script_;
  std::shared_ptr<LatestSampleSlot> slot_;
  std::vector<GpuMetrics>* stored_;
};

class CollectionThread : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests compare the complete log, so messages of earlier tests must be gone.
    tavik_foundation::testing::capture_logs().clear();
    kGpuSamplingRate.set(std::nullopt);  // back to back: nothing here depends on pacing
  }
  // The rate is global, so later tests would run without pacing if it were not put back.
  void TearDown() override { kGpuSamplingRate.set(10u); }

  std::vector<GpuMetrics> run(std::deque<Outcome> script) {
    auto slot = std::make_shared<LatestSampleSlot>();
    std::vector<GpuMetrics> stored;
    // Called directly rather than on a new thread: it returns once the source reports an error, so
    // the vector can be read without any locking.
    collection_thread(std::make_unique<ScriptedSource>(std::move(script), slot, &stored), slot);
    return stored;
  }
};

TEST_F(CollectionThread, RepeatedTimestampIsDroppedWithOneWarning) {
  // The second sample repeats 1 s and is dropped; the third, at 1.1 s, is stored.
  const auto stored = run({sample_at(1, 0), sample_at(1, 0), sample_at(1, 100'000'000)});
  EXPECT_EQ(stored, (std::vector{sample_at(1, 0), sample_at(1, 100'000'000)}));
  const auto logged = messages(kLogTarget);
  // Counts one message instead of comparing the whole log, because the end of the script logs an
  // error too.
  EXPECT_EQ(std::ranges::count(logged,
                               "Dropping duplicate GPU metrics sample at Timestamp { duration: 1s }; "
                               "the collector should have reported it stale"),
            1);
}

TEST_F(CollectionThread, OnlyTheLastStoredTimestampIsCompared) {
  // The third sample equals the first, but the last stored time is then 1.1 s, so it is kept and
  // the count is 3.
  EXPECT_EQ(run({sample_at(1, 0), sample_at(1, 100'000'000), sample_at(1, 0)}).size(), 3u);
  // The first sample is never a duplicate, not even at zero; "no new sample" stores nothing.
  EXPECT_EQ(run({sample_at(0, 0), std::optional<GpuMetrics>{}, sample_at(0, 0)}), std::vector{sample_at(0, 0)});
}

TEST_F(CollectionThread, SourceErrorEndsTheThreadWithTheCauseChain) {
  const auto stored =
      run({sample_at(1, 0), sample_at(2, 0),
           std::unexpected(HardwareMetricsError::other("Failed to fetch NVML device", {"GPU is lost"}))});
  // The sample at 2 s is taken by the very call that then returns the error, so both are counted.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(messages(kLogTarget),
            std::vector<std::string>{"Metrics collection thread closing because it encountered an error while "
                                     "collecting GPU metrics -> Failed to fetch NVML device -> GPU is lost"});
}

TEST(SamplingPeriod, IsTheSinglePrecisionReciprocalAndSurvivesZero) {
  // In single precision 1/10 is about 0.10000000149, which gives 100,000,001 ns, while 1/2 is
  // exact. No rate means no period, and a rate of zero gets the period of 10 instead of a division
  // by zero.
  EXPECT_EQ(sampling_period(10u), std::chrono::nanoseconds(100'000'001));
  EXPECT_EQ(sampling_period(2u), std::chrono::nanoseconds(500'000'000));
  EXPECT_EQ(sampling_period(std::nullopt), std::nullopt);
  EXPECT_EQ(sampling_period(0u), sampling_period(10u));
}

TEST(TimestampDebug, UsesTheLargestWholeUnit) {
  // The unit is the largest one that leaves a whole part of at least 1, and trailing zeros go:
  // 1500 ns reads 1.5µs, while 3 s and 1 ns keeps all nine decimals. Zero falls through to ns.
  const std::pair<Timestamp, std::string_view> cases[] = {
      {sample_at(12, 500'000'000).timestamp, "Timestamp { duration: 12.5s }"},
      {sample_at(0, 250'000'000).timestamp, "Timestamp { duration: 250ms }"},
      {sample_at(0, 1'500).timestamp, "Timestamp { duration: 1.5µs }"},
      {sample_at(0, 7).timestamp, "Timestamp { duration: 7ns }"},
      {sample_at(0, 0).timestamp, "Timestamp { duration: 0ns }"},
      {sample_at(3, 1).timestamp, "Timestamp { duration: 3.000000001s }"},
  };
  for (const auto& [timestamp, text] : cases) EXPECT_EQ(timestamp_debug(timestamp), text);
}

// Counts its calls and whether it was released; samples with a fresh time each call.
class CountingSource final : public MetricsSource {
 public:
  // The flag is shared because the test reads it after the source has been destroyed.
  explicit CountingSource(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
  ~CountingSource() override { released_->store(true); }
  // Counting up before use gives 1 s, 2 s and so on, so no sample is dropped as a repeat.
  Outcome sample() override { return sample_at(++calls_, 0); }

 private:
  std::shared_ptr<std::atomic<bool>> released_;
  std::uint64_t calls_ = 0;
};

// Tries up to 2000 times with 5 ms between tries, so it gives up after 10 s or a little more. The
// predicate runs before the first sleep, so a condition that already holds costs no wait.
template <class Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 2000; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST_F(CollectionThread, DroppingTheCollectorEndsTheThreadAndReleasesTheSource) {
  auto released = std::make_shared<std::atomic<bool>>(false);
  {
    auto collector = HardwareMetricsCollector::start_with_source(std::make_unique<CountingSource>(released), "GPU");
    ASSERT_TRUE(collector.has_value());
    // The thread fills the slot in its own time, so polling repeats until a sample arrives. It
    // stops at the first one, which is why the history holds exactly one entry however many
    // samples the source has produced.
    ASSERT_TRUE(eventually([&] { return collector->poll() != nullptr; }));
    EXPECT_EQ(collector->samples().size(), 1u);
  }
  // The thread may still be finishing when the collector's scope ends, so the test waits for the
  // source's destructor. The log is read straight after, which relies on the closing message being
  // written before the source is released.
  ASSERT_TRUE(eventually([&] { return released->load(); }));
  EXPECT_EQ(
      messages(kLogTarget),
      std::vector<std::string>{"Metrics collection thread closing because it was disconnected from the main thread."});
}

// Fails at once, so the thread never stores and the test alone fills the slot.
class FailingSource final : public MetricsSource {
 public:
  Outcome sample() override { return std::unexpected(HardwareMetricsError::other("unplugged")); }
};

TEST(Collector, PollMovesTheNewestSampleOnceAndKeepsABoundedHistory) {
  auto collector = HardwareMetricsCollector::start_with_source(std::make_unique<FailingSource>(), "GPU");
  ASSERT_TRUE(collector.has_value());
  EXPECT_EQ(collector->device_name(), "GPU");
  // The collector's own slot: storing here looks to poll() like a sample from the thread.
  auto& slot = *collector->latest_sample();
  EXPECT_EQ(collector->poll(), nullptr);
  EXPECT_TRUE(collector->samples().empty());

  slot.store(sample_at(1000, 0));
  slot.store(sample_at(1001, 0));  // replaces the one not yet taken
  const GpuMetrics* taken = collector->poll();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->timestamp, sample_at(1001, 0).timestamp);
  // The slot is now empty, so poll() returns null and the history does not grow.
  EXPECT_EQ(collector->poll(), nullptr);
  EXPECT_EQ(collector->samples().size(), 1u);

  // One sample is already in the history, so this adds more than fits and the oldest must go. The
  // last i is kMaxStoredSamples + 4, hence the newest time of 2000 + kMaxStoredSamples + 4
  // seconds.
  for (std::uint64_t i = 0; i < HardwareMetricsCollector::kMaxStoredSamples + 5; ++i) {
    slot.store(sample_at(2000 + i, 0));
    collector->poll();
  }
  EXPECT_EQ(collector->samples().size(), HardwareMetricsCollector::kMaxStoredSamples);
  EXPECT_EQ(collector->samples().back().timestamp.duration.secs,
            2000 + HardwareMetricsCollector::kMaxStoredSamples + 4);
}

TEST(HardwareMetricsErrorText, DisplayDebugAndCauses) {
  using tavik_render_backend_api::Vendor;
  const auto arm = HardwareMetricsError::unsupported_vendor(Vendor::named(Vendor::Kind::Arm));
  EXPECT_EQ(arm.display(), "We do not support metrics collection for vendor Arm");
  EXPECT_EQ(arm.debug(), "UnsupportedVendor(Arm)");
  // An unknown vendor keeps its numeric id, printed in decimal.
  EXPECT_EQ(HardwareMetricsError::unsupported_vendor(Vendor::unknown(4318)).debug(),
            "UnsupportedVendor(Unknown(4318))");
  EXPECT_EQ(HardwareMetricsError::no_devices().display(), "No devices were reported by the vendor SDK");
  EXPECT_TRUE(HardwareMetricsError::no_devices().causes().empty());
  const auto thread =
      HardwareMetricsError::thread_creation(std::make_error_code(std::errc::resource_unavailable_try_again));
  // The system error code becomes the single cause, kept apart from the display text.
  EXPECT_EQ(thread.causes().size(), 1u);
  EXPECT_EQ(thread.display(), "An error occurred while creating the metrics collecting thread");
}

TEST(CollectorStart, VendorsWithoutSourceAndAmdWithoutHelperFail) {
  using Kind = tavik_render_backend_api::Vendor::Kind;
  EXPECT_EQ(HardwareMetricsCollector::start(test_support::adapter(Kind::Arm), nullptr).error().debug(),
            "UnsupportedVendor(Arm)");
  // The missing helper is an error only for AMD; the Arm case above gets its vendor error with the
  // same null argument.
  const auto amd = HardwareMetricsCollector::start(test_support::adapter(Kind::Amd), nullptr);
  ASSERT_FALSE(amd.has_value());
  EXPECT_EQ(amd.error().display(), "ADLX Helper is required when initializing AMD hardware metrics.");
  // An Intel adapter without LUID never reaches the library.
  EXPECT_EQ(HardwareMetricsCollector::start(test_support::adapter(Kind::Intel), nullptr).error().kind(),
            HardwareMetricsError::Kind::NoDevices);
}

}  // namespace
}  // namespace orsane_hardware_metrics
