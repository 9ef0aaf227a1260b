/*
 * Tests the profiler through its public functions, reading results back from the exported trace or
 * from the frames a view keeps. The profiler is one per process and cannot be reset, so the tests
 * set the recording switch themselves, use scope names of their own and compare frame numbers
 * relative to one another. Threads are named before their first scope, which is when their stream
 * takes its name. The death tests run the misuse in a child process, so the abort does not end the
 * test run.
 */
#include "tavik_profiler/profiler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/thread.hpp"

namespace {

using tavik_profiler::ScopeId;

// `__LINE__` is the helper's own line, so calls differ only by name, and repeating a name reuses
// its id.
void record_scope(const char* name) {
  const auto handle = tavik_profiler::open_scope(tavik_profiler::register_scope(name, __FILE__, __LINE__));
  tavik_profiler::close_scope(handle);
}

TEST(ProfilerTest, SameSiteGivesTheSameIdFromEveryThread) {
  const ScopeId id = tavik_profiler::register_scope("tests::site", "a.cpp", 10);
  // Each of these three changes just one part of the key, so every part is shown to count.
  EXPECT_NE(tavik_profiler::register_scope("tests::site", "a.cpp", 11), id);
  EXPECT_NE(tavik_profiler::register_scope("tests::site", "b.cpp", 10), id);
  EXPECT_NE(tavik_profiler::register_scope("tests::other", "a.cpp", 10), id);

  // Sized up front and not resized, so the reference each thread holds to its slot stays valid.
  // The joins below come before the slots are read.
  std::vector<ScopeId> ids(8);
  std::vector<std::thread> threads;
  for (auto& slot : ids) {
    threads.emplace_back([&slot] { slot = tavik_profiler::register_scope("tests::site", "a.cpp", 10); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(ids, testing::Each(id));
}

// Records while the switch is on and off, on two threads, then has python's
// json module read the export back and check names, nesting and threads.
TEST(ProfilerTest, ChromeTraceHoldsTheScopesRecordedWhileRecording) {
  using tavik_profiler::close_scope;
  using tavik_profiler::open_scope;
  using tavik_profiler::register_scope;

  // The switch is shared by the whole process, and another test may have left it on.
  tavik_profiler::set_recording(false);
  EXPECT_FALSE(open_scope(register_scope("tests::while_off", __FILE__, __LINE__)).recorded());
  record_scope("tests::while_off");

  tavik_profiler::set_recording(true);
  // Supplies the frame mark that the script looks for at its end.
  tavik_profiler::new_frame();
  const auto outer = open_scope(register_scope("tests::outer", __FILE__, __LINE__));
  EXPECT_TRUE(outer.recorded());
  record_scope("tests::inner");
  close_scope(outer);
  std::thread([] {
    tavik_foundation::set_current_thread_name("profiler-worker");
    record_scope("tests::worker");
  }).join();
  // These two are still open at the first export and closed before the second, so the same scopes
  // are first expected to be absent and then present.
  const auto spans_switch = open_scope(register_scope("tests::spans_switch", __FILE__, __LINE__));
  const auto left_open = open_scope(register_scope("tests::left_open", __FILE__, __LINE__));
  tavik_profiler::set_recording(false);
  record_scope("tests::after_off");

  const std::string trace = tavik_profiler::export_chrome_trace();
  // Closes in reverse order of opening, as `close_scope` asserts. Recording is already off, yet
  // the ends are still stored.
  close_scope(left_open);
  close_scope(spans_switch);
  const auto with_spans_switch = tavik_profiler::export_chrome_trace();

  // `present` and `absent` list scope names separated by ";".
  const auto check = [](const std::string& text, const std::string& present, const std::string& absent) {
    // Scopes in `present` must occur exactly once, so their names may not be recorded elsewhere in
    // this process. The script looks up outer, inner and worker directly, so `present` must
    // include them. The small tolerance in the nesting check allows for rounding in the
    // microsecond values.
    const char* script = R"PY(
import json, sys
with open(0, encoding="utf-8") as f:
    events = json.load(f)["traceEvents"]
present, absent = sys.argv[1].split(";"), sys.argv[2].split(";")
def fail(why):
    print("trace check failed:", why, file=sys.stderr)
    sys.exit(1)
complete = {}
for e in events:
    if e["ph"] == "X":
        if not all(isinstance(e[k], (int, float)) for k in ("ts", "dur", "pid", "tid")) or e["dur"] < 0:
            fail("malformed event %r" % e)
        complete.setdefault(e["name"], []).append(e)
for name in present:
    if len(complete.get(name, [])) != 1:
        fail("expected one %s, got %r" % (name, complete.get(name)))
for name in absent:
    if name in complete:
        fail("unexpected %s" % name)
outer, inner, worker = complete["tests::outer"][0], complete["tests::inner"][0], complete["tests::worker"][0]
if inner["tid"] != outer["tid"] or inner["ts"] < outer["ts"] or \
        inner["ts"] + inner["dur"] > outer["ts"] + outer["dur"] + 1e-6:
    fail("inner not nested in outer: %r %r" % (inner, outer))
if worker["tid"] == outer["tid"]:
    fail("worker shares the main thread's track")
names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
if names.get(worker["tid"]) != "profiler-worker":
    fail("worker thread name %r" % names.get(worker["tid"]))
if not any(e["ph"] == "i" and e["name"] == "frame" for e in events):
    fail("no frame mark")
)PY";
    // The trace goes in through standard input, which the script opens as descriptor 0; only the
    // name lists are passed as arguments.
    const auto result = tavik_foundation::testing::run_process(
        {tavik_foundation::testing::kPython3, "-c", script, present, absent}, {.standard_input = text});
    EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  };
  check(trace, "tests::outer;tests::inner;tests::worker",
        "tests::while_off;tests::after_off;tests::left_open;tests::spans_switch");
  // A scope that was open when recording stopped is recorded whole once it closes.
  check(with_spans_switch, "tests::outer;tests::inner;tests::worker;tests::spans_switch;tests::left_open",
        "tests::while_off;tests::after_off");
}

// The complete events of the pseudo-thread `thread`, in export order, as
// (name, start µs, duration µs, data).
struct ExportedScope {
  std::string name;
  double ts;
  double dur;
  std::string data;
  bool operator==(const ExportedScope&) const = default;
};

std::vector<ExportedScope> exported_scopes_of(std::string_view thread) {
  const auto events = nlohmann::json::parse(tavik_profiler::export_chrome_trace())["traceEvents"];
  std::vector<int> tids;
  for (const auto& e : events) {
    // The test for "M" must come first: frame marks carry no "args", and indexing a constant json
    // object with a missing key is undefined.
    if (e["ph"] == "M" && e["args"]["name"] == thread) tids.push_back(e["tid"].get<int>());
  }
  // An EXPECT lets the function go on, which is why the loop below tests for an empty list before
  // it calls `front()`.
  EXPECT_EQ(tids.size(), 1u) << "one track named " << thread;
  std::vector<ExportedScope> scopes;
  for (const auto& e : events) {
    if (e["ph"] != "X" || tids.empty() || e["tid"] != tids.front()) continue;
    // Without "args", or without "data" in them, the text is empty, which matches a user scope
    // begun without data.
    scopes.push_back({e["name"], e["ts"], e["dur"], e.contains("args") ? e["args"].value("data", "") : ""});
  }
  return scopes;
}

TEST(ProfilerTest, UserScopesAppearOnTheirPseudoThreadRelativeToTheOrigin) {
  const std::int64_t origin = tavik_profiler::origin_ns();
  tavik_profiler::UserScopeStream stream;
  {
    auto lock = tavik_profiler::lock_profiler();
    // Registered through the lock object, because the free `register_scope` would wait for the
    // mutex this thread already holds.
    const auto outer = lock.register_scope("tests::user_outer", "", 0);
    const auto inner = lock.register_scope("tests::user_inner", "", 0);
    // Nanoseconds here, microseconds in the export: the outer scope runs from 1,000 to 4,000 and
    // comes out as start 1.0, duration 3.0.
    stream.begin(outer, origin + 1'000);
    stream.begin(inner, origin + 1'500, "7");
    stream.end(origin + 2'000);
    stream.begin(inner, origin + 2'500);
    stream.end(origin + 3'000);
    stream.end(origin + 4'000);
    EXPECT_EQ(stream.scope_count(), 3u);
    // The two inner scopes follow one another, so three scopes reach a depth of only 2.
    EXPECT_EQ(stream.depth(), 2u);
    EXPECT_EQ(stream.time_range(), std::make_pair(origin + 1'000, origin + 4'000));
    lock.report_user_scopes("tests::user track", stream);
    // A second report continues the same track.
    lock.report_user_scopes("tests::user track", stream);
  }
  // These numbers are exact in binary, so comparing doubles with == works. The order is that of
  // the `begin` calls, not of the ends.
  const ExportedScope once[] = {
      {"tests::user_outer", 1.0, 3.0, ""}, {"tests::user_inner", 1.5, 0.5, "7"}, {"tests::user_inner", 2.5, 0.5, ""}};
  std::vector<ExportedScope> twice(std::begin(once), std::end(once));
  twice.insert(twice.end(), std::begin(once), std::end(once));
  EXPECT_EQ(exported_scopes_of("tests::user track"), twice);
}

// A frame's scopes as (thread, name, depth), in the frame's order.
struct ViewedScope {
  std::string thread;
  std::string name;
  std::uint32_t depth;
  bool operator==(const ViewedScope&) const = default;
};
// Lets gtest print a mismatch readably, for example "view-main/tests::frame_inner@1".
std::ostream& operator<<(std::ostream& out, const ViewedScope& s) {
  return out << s.thread << "/" << s.name << "@" << s.depth;
}

std::vector<ViewedScope> viewed_scopes(const tavik_profiler::RecordedFrame& frame) {
  std::vector<ViewedScope> scopes;
  for (const tavik_profiler::FrameThread& thread : frame.threads) {
    for (const tavik_profiler::FrameScope& scope : thread.scopes) {
      EXPECT_LE(scope.start_ns, scope.end_ns);
      const auto info = tavik_profiler::scope_info(scope.id);
      scopes.push_back({thread.name, info ? info->name : "?", scope.depth});
    }
  }
  return scopes;
}

// Each frame a view keeps holds the scopes that closed between its two
// `new_frame` marks, nested by time, on their own threads, the user scopes of
// pseudo-threads included; a scope open across a mark belongs to the frame it
// closes in.
TEST(FrameViewTest, EachFrameHoldsTheScopesClosedWithinItNestedPerThread) {
  using tavik_profiler::close_scope;
  using tavik_profiler::open_scope;
  using tavik_profiler::register_scope;
  tavik_profiler::set_recording(true);
  // Eight is more than the four frames this test can end, so none of them is pushed out.
  tavik_profiler::FrameView view(8);
  // What other tests left behind ends here.
  tavik_profiler::new_frame();
  // The mark before this one may only have started a frame, if recording was off until now. This
  // second one surely ends a frame, so the view has a number to count from.
  tavik_profiler::new_frame();
  ASSERT_FALSE(view.recent_frames().empty());
  const std::uint64_t first_number = view.recent_frames().back()->number + 1;

  // On a thread of its own, whose stream takes the name given here.
  std::thread([] {
    tavik_foundation::set_current_thread_name("view-main");
    // Opened before the mark and closed after it, to show that the closing decides the frame.
    const auto across = open_scope(register_scope("tests::across", __FILE__, __LINE__));
    const auto outer = open_scope(register_scope("tests::frame_outer", __FILE__, __LINE__));
    record_scope("tests::frame_inner");
    close_scope(outer);
    // Joined before the mark, so the worker's scope closes within the first frame.
    std::thread([] {
      tavik_foundation::set_current_thread_name("view-worker");
      record_scope("tests::frame_worker");
    }).join();
    {
      tavik_profiler::UserScopeStream stream;
      // The block ends before `new_frame` is called; with the lock still held, that call would
      // wait forever.
      auto lock = tavik_profiler::lock_profiler();
      // `clock_ns` takes no lock, so it can be called while the profiler is locked.
      const std::int64_t now = tavik_profiler::clock_ns();
      // A user scope goes into the frame during which it is reported, whatever its times are.
      stream.begin(lock.register_scope("tests::frame_gpu", "", 0), now - 2'000);
      stream.end(now - 1'000);
      lock.report_user_scopes("view gpu", stream);
    }
    tavik_profiler::new_frame();
    record_scope("tests::second_frame");
    close_scope(across);
    tavik_profiler::new_frame();
  }).join();

  const auto frames = view.recent_frames();
  ASSERT_GE(frames.size(), 3u);
  const auto& first = *frames[frames.size() - 2];
  const auto& second = *frames.back();
  EXPECT_EQ(first.number, first_number);
  EXPECT_EQ(second.number, first_number + 1);
  // One mark is both the end of a frame and the start of the next, so no time falls between them.
  EXPECT_EQ(first.end_ns, second.start_ns);
  EXPECT_LT(first.start_ns, first.end_ns);
  // Real threads come first, in the order their streams were made, then pseudo-threads. Within a
  // thread the order is by start, so the outer scope precedes the inner one although it closed
  // later.
  EXPECT_THAT(viewed_scopes(first), testing::ElementsAre(ViewedScope{"view-main", "tests::frame_outer", 0},
                                                         ViewedScope{"view-main", "tests::frame_inner", 1},
                                                         ViewedScope{"view-worker", "tests::frame_worker", 0},
                                                         ViewedScope{"view gpu", "tests::frame_gpu", 0}));
  // The scope open across the mark began in the first frame and encloses the second's.
  EXPECT_THAT(viewed_scopes(second), testing::ElementsAre(ViewedScope{"view-main", "tests::across", 0},
                                                          ViewedScope{"view-main", "tests::second_frame", 1}));
  // Start times are not clipped to the frame, so this scope begins before the frame that holds it.
  EXPECT_LT(second.threads.front().scopes.front().start_ns, second.start_ns);
  const auto info = tavik_profiler::scope_info(second.threads.front().scopes.back().id);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->file, __FILE__);
  // An id far above the number registered here gives nothing.
  EXPECT_FALSE(tavik_profiler::scope_info(1'000'000).has_value());
}

// A view keeps its most recent frames; frames pass while recording is off
// unrecorded, and the first frame after it starts at the first mark.
TEST(FrameViewTest, KeepsTheMostRecentFramesAndNoneWhileRecordingIsOff) {
  tavik_profiler::set_recording(true);
  tavik_profiler::FrameView view(3);
  tavik_profiler::FrameView none(0);
  // A request for no frames is raised to one.
  EXPECT_EQ(none.max_recent(), 1u);
  tavik_profiler::new_frame();
  // The mark above begins a frame and these five end at least five, more than either view keeps;
  // only the newest three and the newest one remain.
  for (int i = 0; i < 5; ++i) tavik_profiler::new_frame();
  auto frames = view.recent_frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[1]->number, frames[0]->number + 1);
  EXPECT_EQ(frames[2]->number, frames[0]->number + 2);
  EXPECT_EQ(none.recent_frames().size(), 1u);
  EXPECT_EQ(none.recent_frames().front()->number, frames[2]->number);

  const std::uint64_t last = frames.back()->number;
  tavik_profiler::set_recording(false);
  record_scope("tests::while_paused");
  // The first mark during the pause forgets the open frame's start and the second finds none;
  // neither hands out a frame.
  tavik_profiler::new_frame();
  tavik_profiler::new_frame();
  EXPECT_EQ(view.recent_frames().back()->number, last);
  tavik_profiler::set_recording(true);
  tavik_profiler::new_frame();
  EXPECT_EQ(view.recent_frames().back()->number, last) << "the mark after the pause starts a frame";
  // Read between the two marks, so a start no later than this shows that the frame began at the
  // first mark and not at the second.
  const std::int64_t resumed = tavik_profiler::clock_ns() - tavik_profiler::origin_ns();
  tavik_profiler::new_frame();
  frames = view.recent_frames();
  EXPECT_EQ(frames.back()->number, last + 1);
  EXPECT_LE(frames.back()->start_ns, resumed);
  // The scope run during the pause was not recorded, and none closed since, so every thread is
  // left out.
  EXPECT_TRUE(frames.back()->threads.empty());
}

TEST(ProfilerDeathTest, UnbalancedUserStreamsAreRefused) {
  tavik_profiler::UserScopeStream stream;
  // The id needs no registration, because a stream stores it without looking it up.
  stream.begin(0, 10);
  // The lock is taken in the child process only, so the parent's mutex stays free for later tests.
  EXPECT_DEATH(tavik_profiler::lock_profiler().report_user_scopes("tests::unbalanced", stream),
               testing::HasSubstr("user scopes reported while 1 of them are still open"));
  EXPECT_DEATH(tavik_profiler::UserScopeStream().end(5), testing::HasSubstr("user scope ended without a begin"));
}

TEST(ProfilerDeathTest, ScopesCloseInReverseOrder) {
  tavik_profiler::set_recording(true);
  // Neither scope is closed in the parent process. They stay at the bottom of this thread's stack,
  // and scopes opened later nest above them.
  const auto outer = tavik_profiler::open_scope(tavik_profiler::register_scope("tests::a", __FILE__, __LINE__));
  (void)tavik_profiler::open_scope(tavik_profiler::register_scope("tests::b", __FILE__, __LINE__));
  // The innermost open scope is "tests::b", so the handle of the outer one does not match the top
  // of the stack and the assertion fires.
  EXPECT_DEATH(tavik_profiler::close_scope(outer),
               testing::HasSubstr("profiler scopes must close in the reverse order of opening"));
}

}  // namespace
