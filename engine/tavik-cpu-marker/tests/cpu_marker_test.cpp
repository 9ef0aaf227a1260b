/*
 * Checks the marker table through its public functions: how frames rotate, how durations are
 * stored, that the table fills without the profiler recording, and that no sample is lost or
 * doubled across threads. The table is shared by the whole process, so tests that look at the
 * current frame's content first call `new_frame` to drop what earlier ones left there. The small
 * marked functions each own one marker site and return its id, which the tests use to look up
 * entries.
 */
#include "tavik_cpu_marker/cpu_marker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "tavik_profiler/profiler.hpp"

namespace {

using namespace std::chrono_literals;
using tavik_cpu_marker::cpu_marker::new_frame;
using tavik_cpu_marker::cpu_profiler::FrameTable;
using tavik_cpu_marker::cpu_profiler::MarkerEntry;
using tavik_cpu_marker::cpu_profiler::MarkerId;
namespace cpu_profiler = tavik_cpu_marker::cpu_profiler;

// The id is read while the scope is still open; the sample is recorded only as the function
// returns, so the caller finds it in the table.
MarkerId marked_function() {
  TAVIK_CPU_MARKER("tests::marked_function");
  return tavik_cpu_marker_scope.marker();
}

MarkerId marked_back_end_function() {
  TAVIK_CPU_MARKER_BACK_END("tests::marked_back_end_function");
  return tavik_cpu_marker_scope.marker();
}

MarkerId marked_while_not_recording() {
  TAVIK_CPU_MARKER("tests::marked_while_not_recording");
  return tavik_cpu_marker_scope.marker();
}

MarkerId marked_while_recording() {
  TAVIK_CPU_MARKER("tests::marked_while_recording");
  return tavik_cpu_marker_scope.marker();
}

MarkerId marked_on_worker() {
  TAVIK_CPU_MARKER("tests::marked_on_worker");
  return tavik_cpu_marker_scope.marker();
}

std::uint64_t sum_of(const std::vector<std::uint32_t>& samples) {
  return std::accumulate(samples.begin(), samples.end(), std::uint64_t{0});
}

TEST(CpuMarkerTest, AFrameIsReadableForOneFrameThenDropped) {
  new_frame();
  const MarkerId id = marked_function();
  marked_function();
  marked_function();
  const MarkerId back_end = marked_back_end_function();

  FrameTable current = cpu_profiler::current_frame();
  ASSERT_TRUE(current.contains(id));
  EXPECT_EQ(current[id].samples.size(), 3u);
  // Holds only while each run stays below 2^32 ns, about 4.3 s; a longer one would lose its high
  // bits in the sample but not in the total.
  EXPECT_EQ(current[id].total, sum_of(current[id].samples));
  EXPECT_TRUE(current[id].excluded_from_back_end_time);
  ASSERT_TRUE(current.contains(back_end));
  EXPECT_FALSE(current[back_end].excluded_from_back_end_time);

  new_frame();
  // Stays 0 if the marker is missing, so the check below fails instead of reading a nonexistent
  // entry.
  std::size_t samples_in_finished_frame = 0;
  cpu_profiler::read_previous_frame([&](const FrameTable& finished) {
    if (const auto it = finished.find(id); it != finished.end()) samples_in_finished_frame = it->second.samples.size();
  });
  EXPECT_EQ(samples_in_finished_frame, 3u);
  // The only thing in the new frame is new_frame's own marker.
  current = cpu_profiler::current_frame();
  // That marker is declared before the lock in `new_frame`, so it ends after the swap and the
  // unlock and lands in the fresh table.
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current.begin()->second.samples.size(), 1u);
  EXPECT_TRUE(current.begin()->second.excluded_from_back_end_time);

  new_frame();
  // The second call swaps the table holding `id` back into the current place and clears it, so
  // neither table has it now.
  EXPECT_FALSE(cpu_profiler::previous_frame().contains(id));
  EXPECT_FALSE(cpu_profiler::current_frame().contains(id));
}

TEST(CpuMarkerTest, SamplesKeepTheLowBitsAndTheTotalKeepsEverything) {
  const struct {
    const char* name;
    std::vector<std::chrono::nanoseconds> durations;
    std::vector<std::uint32_t> samples;
    std::uint64_t total;
  } cases[] = {
      {"three runs", {10ns, 20ns, 30ns}, {10, 20, 30}, 60},
      {"five seconds", {5s}, {705'032'704}, 5'000'000'000},  // 5e9 mod 2^32
      {"exactly 2^32 ns", {4'294'967'296ns, 1ns}, {0, 1}, 4'294'967'297},
      {"negative", {-5ns}, {0}, 0},
  };
  new_frame();
  for (const auto& c : cases) {
    // The cases share one file and line, so only the name can tell their markers apart; with a
    // common id their samples would mix in one entry.
    const MarkerId id = cpu_profiler::register_marker(c.name, __FILE__, __LINE__);
    for (const auto d : c.durations) cpu_profiler::record_duration(id, false, d);
    const MarkerEntry entry = cpu_profiler::current_frame().at(id);
    EXPECT_EQ(entry.samples, c.samples) << c.name;
    EXPECT_EQ(entry.total, c.total) << c.name;
  }

  // The first sample of the frame decides the flag.
  constexpr std::uint32_t kLine = 42;
  // The line is a constant because `__LINE__` would differ between the two registrations and make
  // them different sites.
  const MarkerId id = cpu_profiler::register_marker("tests::flag", __FILE__, kLine);
  cpu_profiler::record_duration(id, false, 1ns);
  cpu_profiler::record_duration(id, true, 1ns);
  EXPECT_FALSE(cpu_profiler::current_frame().at(id).excluded_from_back_end_time);
  // The same site registered twice shares one entry.
  cpu_profiler::record_duration(cpu_profiler::register_marker("tests::flag", __FILE__, kLine), false, 1ns);
  // Two samples from the flag check plus the one recorded through the second registration.
  EXPECT_EQ(cpu_profiler::current_frame().at(id).samples.size(), 3u);
}

TEST(CpuMarkerTest, MarkersFillTheTableWhetherOrNotTheProfilerRecords) {
  new_frame();
  tavik_profiler::set_recording(false);
  const MarkerId quiet = marked_while_not_recording();
  tavik_profiler::set_recording(true);
  const MarkerId recorded = marked_while_recording();
  tavik_profiler::set_recording(false);

  const FrameTable current = cpu_profiler::current_frame();
  ASSERT_TRUE(current.contains(quiet));
  EXPECT_EQ(current.at(quiet).samples.size(), 1u);
  ASSERT_TRUE(current.contains(recorded));
  EXPECT_EQ(current.at(recorded).samples.size(), 1u);

  const std::string trace = tavik_profiler::export_chrome_trace();
  // Searched without quotes to rule the name out in any form; the recorded one is searched with
  // quotes, as a complete JSON string.
  EXPECT_EQ(trace.find("tests::marked_while_not_recording"), std::string::npos);
  EXPECT_NE(trace.find("\"tests::marked_while_recording\""), std::string::npos);
}

// A worker completes markers while the main thread starts frames: reading each
// finished frame once, plus what is left at the end, must find every sample
// exactly once, with its time.
TEST(CpuMarkerTest, EverySampleLandsInExactlyOneFrame) {
  constexpr std::uint64_t kWorkerCompletions = 100'000;
  // Gives the id to look up and leaves one sample in the current frame before the worker starts,
  // hence the `+ 1` in the expected count.
  const MarkerId id = marked_on_worker();  // one completion on this thread too
  std::atomic<bool> worker_done{false};
  std::thread worker([&] {
    for (std::uint64_t i = 0; i < kWorkerCompletions; ++i) marked_on_worker();
    // Set after the last completion, so once the main thread sees true, no further samples can
    // arrive.
    worker_done.store(true);
  });

  // Plain integers suffice: the reader callback runs on the main thread, and the worker never
  // touches them.
  std::uint64_t samples = 0;
  std::uint64_t sample_time = 0;
  std::uint64_t total_time = 0;
  const auto count_finished_frame = [&] {
    cpu_profiler::read_previous_frame([&](const FrameTable& finished) {
      if (const auto it = finished.find(id); it != finished.end()) {
        samples += it->second.samples.size();
        sample_time += sum_of(it->second.samples);
        total_time += it->second.total;
      }
    });
  };
  while (!worker_done.load()) {
    new_frame();
    // Must follow each `new_frame` exactly once: skipping it loses a frame at the next swap,
    // repeating it counts a frame twice.
    count_finished_frame();
  }
  worker.join();
  // Samples that arrived after the loop's last swap are still in the current frame; this moves
  // them to where they can be counted. It also covers a worker that finished before the loop ran
  // at all.
  new_frame();
  count_finished_frame();

  EXPECT_FALSE(cpu_profiler::current_frame().contains(id));
  EXPECT_EQ(samples, kWorkerCompletions + 1);
  EXPECT_EQ(total_time, sample_time);
}

}  // namespace
