// GPU timings into the named-scope profiler: results become one pseudo-thread
// of nested scopes on the CPU timeline, read back from the profiler's Chrome
// trace; presentation times become "On screen" scopes.

#include <tavik_feature_toggles/testing/registered_toggles.hpp>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_profiler/profiler.hpp>
#include <tavik_render_backend_api/profiling.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

namespace {

using namespace tavik_render_backend_api;
using namespace tavik_render_backend_api::profiling;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;
using tavik_render_backend_api_types::GpuTimestamp;
using tavik_render_backend_api_types::GpuTimingEntry;
using tavik_render_backend_api_types::ProfilingContext;

// Equality compares the doubles exactly, so expected times are written as the decimal values that
// the trace holds, such as 1000.1.
struct ExportedScope {
  std::string name;
  double ts;   // µs from the profiler's origin
  double dur;  // µs
  std::string data;
  bool operator==(const ExportedScope&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and prints it when a matcher fails.
void PrintTo(const ExportedScope& s, std::ostream* out) {
  *out << "{" << s.name << ", " << s.ts << ", " << s.dur << ", " << s.data << "}";
}

// The scopes of the track named `thread`, in export order; empty when there is no such track.
std::vector<ExportedScope> exported_scopes_of(std::string_view thread) {
  // Two passes are needed because scopes carry only a thread id: the metadata events ("M") first
  // give the ids whose name matches, then the complete events ("X") are filtered by those ids.
  const auto events = nlohmann::json::parse(tavik_profiler::export_chrome_trace())["traceEvents"];
  std::set<int> tids;
  for (const auto& e : events) {
    if (e["ph"] == "M" && e["args"]["name"] == thread) tids.insert(e["tid"].get<int>());
  }
  std::vector<ExportedScope> scopes;
  for (const auto& e : events) {
    if (e["ph"] != "X" || !tids.contains(e["tid"].get<int>())) continue;
    // A scope without args, or with args that lack `data`, gets an empty string, which is what
    // tests expect for GPU scopes.
    scopes.push_back({e["name"], e["ts"], e["dur"], e.contains("args") ? e["args"].value("data", "") : ""});
  }
  return scopes;
}

// SetUp clears the captured log but not the profiler's scopes, so each test that reads a track
// uses names of its own, such as `nested: C` or `tie: first`.
class GpuProfiling : public ::testing::Test {
 protected:
  void SetUp() override {
    tavik_profiler::set_recording(true);
    capture_logs().clear();
  }
  void TearDown() override { tavik_profiler::set_recording(false); }

  // The name's key is valid only in interner_, so a test must hand that same interner to
  // process_gpu_stats.
  GpuTimingEntry entry(const char* name, std::uint64_t gpu_start_ns, std::uint64_t gpu_end_ns) {
    return {GpuTimestamp::from_nanoseconds(gpu_start_ns), GpuTimestamp::from_nanoseconds(gpu_end_ns),
            *interner_.get_or_intern(name)};
  }
  // `cpu_after_origin_ns` is where `gpu_reference_ns` lies on the profiler's timeline.
  static CommandBufferProfilingResult result(std::vector<GpuTimingEntry> entries, std::uint64_t gpu_reference_ns,
                                             std::int64_t cpu_after_origin_ns, std::string display_name,
                                             std::shared_ptr<const ProfilingContext> context) {
    // The two timestamps name the same moment on two clocks. An entry at GPU time g therefore lies
    // at the CPU reference plus g minus the GPU reference: 100 ns past a reference placed at
    // origin + 1 ms is exported as 1000.1 µs.
    return {
        std::move(entries), GpuTimestamp::from_nanoseconds(gpu_reference_ns),
        GpuTimestamp::from_nanoseconds(static_cast<std::uint64_t>(tavik_profiler::origin_ns() + cpu_after_origin_ns)),
        std::move(display_name), std::move(context)};
  }

  ScopeNameInterner interner_;
};

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST_F(GpuProfiling, ResultsBecomeNestedScopesOnTheCpuTimeline) {
  const auto context = std::make_shared<const ProfilingContext>(ProfilingContext{"Nested"});
  // A's GPU clock reads 50 s when the profiler's reads origin + 1 ms; C's reads
  // 7 s at origin + 2 ms. C started first on the GPU clock, so the track takes its name.
  const std::vector<CommandBufferProfilingResult> results = {
      result({entry("Shadows", 50 * kSecond + 100, 50 * kSecond + 400),
              entry("Lighting", 50 * kSecond + 500, 50 * kSecond + 900)},
             50 * kSecond, 1'000'000, "nested: A", context),
      result({}, 0, 0, "nested: B", context),
      result({entry("Lighting", 7 * kSecond + 50, 7 * kSecond + 250)}, 7 * kSecond, 2'000'000, "nested: C", context),
  };
  process_gpu_stats(interner_, results);

  // A command buffer's scope runs from its first start to its last end: A covers 100 to 900 ns, so
  // 0.8 µs, and C covers 50 to 250 ns past 2 ms, so 2000.05 µs for 0.2 µs. The number in the name
  // counts only results that have timings: B is empty, so C is `1` and not `2`.
  EXPECT_THAT(
      exported_scopes_of("nested: C"),
      ::testing::ElementsAre(ExportedScope{"Context `Nested` Command buffer `0`", 1000.1, 0.8, ""},
                             ExportedScope{"Shadows", 1000.1, 0.3, ""}, ExportedScope{"Lighting", 1000.5, 0.4, ""},
                             ExportedScope{"Context `Nested` Command buffer `1`", 2000.05, 0.2, ""},
                             ExportedScope{"Lighting", 2000.05, 0.2, ""}));
  EXPECT_THAT(exported_scopes_of("nested: A"), ::testing::IsEmpty());
  // An empty result beside others with timings is skipped silently; the error in
  // FramesWithoutTimingsReportNothing needs every result to be empty.
  EXPECT_THAT(capture_logs().records(), ::testing::IsEmpty());
}

TEST_F(GpuProfiling, EqualStartsNameTheTrackAfterTheFirstResult) {
  const std::vector<CommandBufferProfilingResult> results = {
      result({entry("Sky", 100, 200)}, 0, 0, "tie: first", nullptr),
      result({entry("Sky", 100, 300)}, 0, 0, "tie: second", nullptr),
  };
  process_gpu_stats(interner_, results);
  // Two results give two scopes each, one for the command buffer and one for `Sky`, all on the
  // first result's track.
  EXPECT_EQ(exported_scopes_of("tie: first").size(), 4u);
  EXPECT_THAT(exported_scopes_of("tie: second"), ::testing::IsEmpty());
  // A null context leaves the name between the backticks empty.
  EXPECT_EQ(exported_scopes_of("tie: first").front().name, "Context `` Command buffer `0`");
}

TEST_F(GpuProfiling, FramesWithoutTimingsReportNothing) {
  const std::vector<CommandBufferProfilingResult> all_empty = {result({}, 0, 0, "empty: frame", nullptr),
                                                               result({}, 0, 0, "empty: frame", nullptr)};
  // An empty list is no error, unlike the list of two empty results below, which logs one record
  // for the whole call.
  process_gpu_stats(interner_, {});
  EXPECT_THAT(capture_logs().records(), ::testing::IsEmpty());

  process_gpu_stats(interner_, all_empty);
  EXPECT_THAT(capture_logs().records(),
              ::testing::ElementsAre(
                  CapturedRecord{Level::Error, "tavik_render_backend_api::profiling",
                                 "No gpu stats to process, likely caused by empty command buffers or device removal"}));

  // Nothing at all while the profiler is not recording.
  tavik_profiler::set_recording(false);
  // The error provoked above has to go, or the check below would see it.
  capture_logs().clear();
  process_gpu_stats(interner_, all_empty);
  process_gpu_stats(interner_, std::vector{result({entry("Off", 0, 10)}, 0, 0, "empty: off", nullptr)});
  EXPECT_THAT(capture_logs().records(), ::testing::IsEmpty());
  EXPECT_THAT(exported_scopes_of("empty: frame"), ::testing::IsEmpty());
  EXPECT_THAT(exported_scopes_of("empty: off"), ::testing::IsEmpty());
}

// A cached key is answered from the table alone: the second call, given an
// interner that does not know the key, still finds it.
TEST(ScopeIdCacheDeathTest, NamesAreRegisteredOncePerKey) {
  ScopeNameInterner interner;
  const std::uint32_t key = *interner.get_or_intern("Volumetrics");
  ScopeIdTable table;
  // One lock covers the calls below, which take the locked profiler as an argument.
  auto profiler = tavik_profiler::lock_profiler();
  const auto id = scope_id_for_name(profiler, table, interner, key);
  EXPECT_EQ(scope_id_for_name(profiler, table, ScopeNameInterner(), key), id);
  EXPECT_EQ(table.size(), 1u);
  // The first interned name got key 0, so key + 1 is 1, which neither the table nor the interner
  // knows.
  EXPECT_DEATH(scope_id_for_name(profiler, table, interner, key + 1),
               ::testing::HasSubstr("GPU scope name key 1 is not in the scope-name interner"));
}

TEST(ScopeNameInternerDeathTest, ConcurrentInterningGivesOneKeyPerName) {
  ScopeNameInterner interner;
  // Sized before the threads start, so the references they capture stay valid, and each thread
  // appends only to its own vector without a lock.
  std::vector<std::vector<std::uint32_t>> keys(8);
  std::vector<std::thread> threads;
  for (auto& mine : keys) {
    threads.emplace_back([&interner, &mine] {
      // 200 rounds over 50 names intern each name four times per thread, so both first insertions
      // and repeated lookups race.
      for (int i = 0; i < 200; ++i) mine.push_back(*interner.get_or_intern(fmt::format("scope {}", i % 50)));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(interner.size(), 50u);
  for (const auto& mine : keys) {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(interner.resolve(mine[i]), fmt::format("scope {}", i % 50));
    // Which thread interns a name first decides its key, so the numbers can differ between runs,
    // but all threads must have received the same sequence.
    EXPECT_EQ(mine, keys.front());
  }
  // Fifty names leave key 50 unassigned, and resolving it gives nullopt rather than a panic.
  EXPECT_EQ(interner.resolve(50), std::nullopt);

  // A full interner cannot name the command buffer's scope.
  ScopeNameInterner full(1);
  const std::vector<CommandBufferProfilingResult> results = {
      {{{GpuTimestamp{}, GpuTimestamp{0, 10}, *full.get_or_intern("Only")}}}};
  // `Only` has used the single slot. Processing the result needs one more name, for the command
  // buffer's scope, and that is what dies below.
  EXPECT_EQ(full.get_or_intern("Second"), std::nullopt);
  // This suite has no fixture to switch recording on, and without recording process_gpu_stats
  // would do nothing and the death would not happen.
  tavik_profiler::set_recording(true);
  EXPECT_DEATH(process_gpu_stats(full, results), ::testing::HasSubstr("Failed to get or intern string"));
  tavik_profiler::set_recording(false);
}

TEST_F(GpuProfiling, PresentsChainIntoOnScreenScopesAcrossCalls) {
  constexpr std::int64_t kMs = 1'000'000;
  const std::int64_t origin = tavik_profiler::origin_ns();
  DisplayTimingState state;
  // A present stays on screen until the next one, so each scope needs two presents: 10 to 26 ms
  // gives 16 ms for present 7, 26 to 43 ms gives 17 ms for present 8. Present 9 waits in `state`
  // for its end.
  const profiling::PresentTiming first_batch[] = {
      {origin + 10 * kMs, 7}, {origin + 26 * kMs, 8}, {origin + 43 * kMs, 9}};
  report_display_timings(state, first_batch);
  // An empty batch must leave the state alone, or present 9 would lose its scope when present 10
  // arrives at 60 ms.
  report_display_timings(state, {});
  const profiling::PresentTiming second_batch[] = {{origin + 60 * kMs, 10}};
  report_display_timings(state, second_batch);
  EXPECT_THAT(exported_scopes_of("Display"), ::testing::ElementsAre(ExportedScope{"On screen", 10'000, 16'000, "7"},
                                                                    ExportedScope{"On screen", 26'000, 17'000, "8"},
                                                                    ExportedScope{"On screen", 43'000, 17'000, "9"}));

  // While not recording, the chain still moves on without adding scopes.
  tavik_profiler::set_recording(false);
  const profiling::PresentTiming unseen[] = {{origin + 77 * kMs, 11}};
  report_display_timings(state, unseen);
  // Had the chain stopped at present 10, the first scope after recording resumes would stretch
  // back over the unrecorded time.
  EXPECT_EQ(state.previous->present_id, 11u);
  EXPECT_EQ(exported_scopes_of("Display").size(), 3u);
}

TEST(GpuScopeToggles, RegisteredAndGateUnforcedScopes) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // An empty result means that the registered toggles match these rows, so a changed type or
  // default has to be changed here too.
  const ExpectedToggle expected[] = {{"a75f482648e6b14d", "bool", "false"}, {"6ff7fc682384194d", "u32", "4096"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");

  struct Case {
    bool toggle;
    bool forced;
    bool opens;
  };
  // The whole truth table: a scope opens when the toggle is on or the scope is forced.
  const Case cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const Case& c : cases) {
    kOpenUnforcedGpuScopes.set(c.toggle);
    EXPECT_EQ(gpu_scope_opens(c.forced), c.opens) << "toggle " << c.toggle << " forced " << c.forced;
  }
  // The toggle outlives the test and the last case leaves it on, so it is set back for tests that
  // run later.
  kOpenUnforcedGpuScopes.set(false);
}

}  // namespace
