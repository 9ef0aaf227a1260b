// Loads that fail: every cause ends its entry Failed with its text, logs once,
// completes the group and leaves the streaming threads running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "streamer_fixture.hpp"
#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_profiler/profiler.hpp"

#include <nlohmann/json.hpp>

namespace tavik_asset_streamer::testing {
namespace {

using ::testing::HasSubstr;

// Updates until the group completes; the bound only keeps a broken build from hanging.
bool update_until_complete(AssetDatabase& database, const LoadGroup& group) {
  // A steady clock, so that changes to the system time neither shorten nor stretch the 60 seconds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The loop both updates the database and waits: the sleep gives the pool's threads time to
  // finish jobs whose results a later update can take up.
  while (!group.is_complete() && std::chrono::steady_clock::now() < give_up) {
    database.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One more update after the loop, for results that came in after the last one inside it. The
  // return value is false if the time ran out.
  database.update();
  return group.is_complete();
}

class FailureTest : public StreamerTest {
 protected:
  // Tests here turn validation on, and the toggle would otherwise stay on for later tests.
  ~FailureTest() override { cas::kArchiveValidation.set(false); }

  // Flips the lowest bit of the middle byte of a stored value. The value stays under its old key,
  // so the content no longer matches the hash in its cid.
  void flip_stored_byte(const cas::Cid& cid) {
    const auto key = cid.key();
    auto found = kv->values.find(tavik_archive::Bytes(key.begin(), key.end()));
    ASSERT_NE(found, kv->values.end());
    // Stored values are shared and const, so a changed copy takes the place of the old one instead
    // of being edited where it lies.
    tavik_archive::Bytes changed = *found->second;
    changed[changed.size() / 2] ^= 0x01;
    found->second = std::make_shared<const tavik_archive::Bytes>(std::move(changed));
  }
};

TEST_F(FailureTest, EveryCauseEndsFailedAndLaterJobsRun) {
  // Needed for the "invalid archive" row: its kind of 7 has to be refused by the archive check,
  // before the loader sees it.
  cas::kArchiveValidation.set(true);
  // One thread only, so the good job at the end has to run on the same thread that met every
  // failure before it.
  auto pool = IoThread::new_with_threads(1);
  ASSERT_TRUE(pool.has_value());
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  StreamingContext ctx(pool->jobs(), database, content, std::nullopt);

  const cas::Cid flipped = put_value(2);
  flip_stored_byte(flipped);
  // The rows follow a load from start to end: the read, the hash, the archive check, then a loader
  // that returns an error and one that throws. The first row's cid is computed without storing its
  // object, so there is nothing to find.
  const struct {
    const char* label;
    cas::Cid cid;
    std::vector<std::string> message_parts;
  } cases[] = {
      {"missing object",
       cas::object_cid(cas::Plain{{}, cas::ObjectData{test_payload(99)}}),
       {"ReadError", "KeyNotFound"}},
      {"flipped byte", flipped, {"IntegrityCheckFailed"}},
      {"invalid archive", put_value(1, 7), {"CheckedArchiveError", "ArchivedTestAsset", "kind"}},
      {"loader error", put_value(3, 1), {"the test loader refused this asset"}},
      {"loader exception", put_value(4, 2), {"the test loader threw"}},
  };
  for (const auto& row : cases) ctx.request_asset<TestAsset>(row.cid);
  // Requested last, behind all the failing loads.
  const cas::Cid good = put_value(5);
  ctx.request_asset<TestAsset>(good);

  ASSERT_TRUE(update_until_complete(*database, *ctx.group()));
  // One failure for each row, and none from the good asset that shares the group.
  EXPECT_EQ(ctx.group()->failures().size(), std::size(cases));
  EXPECT_EQ((*store().try_get(ctx.key(good)))->value, 5u) << "a later job must still run";

  const auto records = logs.records();
  for (const auto& row : cases) {
    const AssetKey key = ctx.key(row.cid);
    EXPECT_EQ(store().status(key), AssetStatus::Failed) << row.label;
    // A failed entry still has a status and a failure text, but gives out no value.
    EXPECT_FALSE(store().try_get(key).has_value()) << row.label;
    const std::optional<std::string> failure = store().failure(key);
    ASSERT_TRUE(failure.has_value()) << row.label;
    for (const std::string& part : row.message_parts) EXPECT_THAT(*failure, HasSubstr(part)) << row.label;
    // Rebuilds the whole line that log_failed_load writes. Comparing complete messages, cid
    // included, keeps the rows apart, and the count of 1 catches a failure that is logged twice as
    // well as one that is not logged.
    const std::string logged = fmt::format("failed to load {} {}: {}", TestAsset::kTypePath, row.cid, *failure);
    EXPECT_EQ(
        std::count_if(records.begin(), records.end(), [&](const auto& record) { return record.message == logged; }), 1)
        << row.label;
  }
}

TEST_F(FailureTest, FailedKeyIsNotRetriedWhileItsEntryLives) {
  StreamingContext ctx = context();
  const cas::Cid broken = put_value(1, 1);
  // Subscribed before the request, so that no event of this load can be missed.
  auto events = store().subscribe();
  // The handle is kept to the end of the test, so the failed entry stays in use while the second
  // request is made.
  AssetHandle<TestAsset> handle = ctx.request_asset<TestAsset>(broken);
  run_queued_jobs();
  database->update();
  EXPECT_TRUE(ctx.group()->is_complete());
  const auto seen = events.drain();
  // One event in all: a failed load must not announce anything else first.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<StoreEvent::Failed>(seen[0].value));

  StreamingContext again = ctx.with_new_group();
  again.request_asset<TestAsset>(broken);
  // run_queued_jobs returns how many jobs it ran, so 0 shows that the second request started no
  // load.
  EXPECT_EQ(run_queued_jobs(), 0);
  // Complete without another database update, since nothing is left to wait for.
  EXPECT_TRUE(again.group()->is_complete());
  EXPECT_EQ(store().status(ctx.key(broken)), AssetStatus::Failed);
}

TEST_F(FailureTest, JoinedGroupLearnsOfTheFailure) {
  StreamingContext first = context();
  StreamingContext second = context();
  const cas::Cid broken = put_value(1, 1);
  // Both requests are made before any job runs, so the second one finds the load of the first
  // still in flight and joins it.
  first.request_asset<TestAsset>(broken);
  second.request_asset<TestAsset>(broken);
  run_queued_jobs();
  database->update();
  EXPECT_TRUE(second.group()->is_complete());
  // The group that did not start the load gets the failure too, and gets it once.
  EXPECT_EQ(second.group()->failures().size(), 1u);
}

// Once the loading group is done there is nothing to join: the entry's
// recorded failure must still reach each later requester, once.
TEST_F(FailureTest, EveryLaterRequesterOfAFailedKeyLearnsOfTheFailure) {
  StreamingContext first = context();
  const cas::Cid broken = put_value(1, 1);
  first.request_asset<TestAsset>(broken);
  run_queued_jobs();
  database->update();
  ASSERT_TRUE(first.group()->is_complete());
  ASSERT_EQ(first.group()->failures().size(), 1u);
  // Kept as the reference text: each later group must receive this very string, not a new wording.
  const std::string recorded = first.group()->failures()[0];

  // Two kinds of later requester: one derived from the loading context with a fresh group, and one
  // built separately.
  StreamingContext second = first.with_new_group();
  StreamingContext third = context();
  const struct {
    const char* label;
    StreamingContext* requester;
  } cases[] = {
      {"the loading group again", &first},
      {"a new group of the same context", &second},
      {"a group of another context", &third},
  };
  for (const auto& row : cases) {
    row.requester->request_asset<TestAsset>(broken);
    EXPECT_EQ(run_queued_jobs(), 0) << row.label;
    // Checked with no update after the request, so the recorded failure has to settle the group at
    // once.
    EXPECT_TRUE(row.requester->group()->is_complete()) << row.label;
  }
  // This group had the failure from loading and has just asked again, yet it must still list it a
  // single time.
  EXPECT_THAT(first.group()->failures(), ::testing::ElementsAre(recorded));
  EXPECT_THAT(second.group()->failures(), ::testing::ElementsAre(recorded));
  EXPECT_THAT(third.group()->failures(), ::testing::ElementsAre(recorded));
}

// A parent loads, but what it depends on fails: whoever asks for the parent
// later, after every group that loaded it is done, learns of that failure;
// whoever asks for a parent whose own dependency loaded learns of none, even
// when the group that loaded it saw other failures.
TEST_F(FailureTest, EveryLaterRequesterOfAParentLearnsOfItsFailedDependency) {
  StreamingContext first = context();
  const cas::Cid broken = put_value(1, 1);
  const cas::Cid broken_parent = put_parent(broken);
  // The control case: its child is stored without a failing kind, so it loads.
  const cas::Cid sound_parent = put_parent(put_value(2));
  first.request_asset<ParentAsset>(broken_parent);
  first.request_asset<ParentAsset>(sound_parent);
  run_queued_jobs();
  ASSERT_TRUE(update_until_complete(*database, *first.group()));
  // Two parents were loaded in this group, but only the broken child counts as a failure; the
  // parent that depends on it adds none of its own.
  ASSERT_EQ(first.group()->failures().size(), 1u);
  const std::string recorded = first.group()->failures()[0];
  // The text is recorded under the child's key, which is where later requesters of the parent have
  // to get it from.
  ASSERT_EQ(store().failure(first.key(broken)), recorded);

  const struct {
    const char* label;
    bool same_context;  // else another context over the same store
    cas::Cid parent;
    std::vector<std::string> failures;
  } cases[] = {
      {"a new group of the same context, broken parent", true, broken_parent, {recorded}},
      {"a group of another context, broken parent", false, broken_parent, {recorded}},
      {"a new group of the same context, sound parent", true, sound_parent, {}},
      {"a group of another context, sound parent", false, sound_parent, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Each row gets a group that has seen nothing yet, so whatever it lists came from this one
    // request.
    StreamingContext requester = row.same_context ? first.with_new_group() : context();
    requester.request_asset<ParentAsset>(row.parent);
    EXPECT_EQ(run_queued_jobs(), 0);
    EXPECT_TRUE(requester.group()->is_complete());
    // For the sound parent the expected list is empty, so a failure leaking over from the first
    // group's other load would show here.
    EXPECT_THAT(requester.group()->failures(), ::testing::ElementsAreArray(row.failures));
  }
}

// A parent asked for while its failing dependency is still loading: the later
// group waits for it and learns of the failure once, as the first one does.
TEST_F(FailureTest, RequesterOfAParentInFlightLearnsOfItsFailedDependencyOnce) {
  StreamingContext first = context();
  const cas::Cid broken_parent = put_parent(put_value(1, 1));
  first.request_asset<ParentAsset>(broken_parent);
  ASSERT_EQ(run_queued_jobs(), 2);  // the parent's load and its child's
  // The jobs have run, but no database update has followed, so the parent still counts as loading
  // when the second group asks for it.
  StreamingContext second = context();
  second.request_asset<ParentAsset>(broken_parent);
  ASSERT_TRUE(update_until_complete(*database, *second.group()));
  EXPECT_TRUE(first.group()->is_complete());
  EXPECT_EQ(first.group()->failures().size(), 1u);
  // The same single text in both groups, whether a group started the load or joined it.
  EXPECT_EQ(second.group()->failures(), first.group()->failures());
}

// The message has to carry the toggle's id, because that is what a user must change to get out of
// this error.
TEST(IoThreadTest, ZeroThreadsAreRefusedNamingTheToggle) {
  auto pool = IoThread::new_with_threads(0);
  ASSERT_FALSE(pool.has_value());
  EXPECT_THAT(std::string(io_thread_error_text(pool.error())), HasSubstr("0073716d7be495e5"));
}

// Thread names as the kernel holds them, read from one comm file per thread of this process. Being
// a set, it folds threads with equal names into one entry.
std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

TEST(IoThreadTest, ThreadsAreNamedByIndex) {
  // Each job holds its thread until all four have started, so four threads run them.
  auto pool = IoThread::new_with_threads(4);
  ASSERT_TRUE(pool.has_value());
  std::mutex mutex;
  std::set<std::string> seen;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // One deadline for every wait in this test, the jobs' own included, so a pool with too few
  // threads fails the test and does not hang it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int job = 0; job < 4; ++job) {
    // The job captures this function's locals by reference, which is why the test may not return
    // before all the jobs have finished.
    ASSERT_TRUE(pool->jobs()
                    .send([&] {
                      {
                        std::lock_guard lock(mutex);
                        seen.insert(std::string(tavik_foundation::current_thread_name()));
                      }
                      // Counted after the name is inserted, so once started reaches 4 all the
                      // names are in the set.
                      ++started;
                      while (started < 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
                      // The job's last use of the test's locals.
                      ++finished;
                    })
                    .has_value());
  }
  while (started < 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  std::lock_guard lock(mutex);
  // Full names with their index come from current_thread_name. The kernel's copy is cut:
  // "Streaming thread 0" has 18 characters, of which "Streaming threa" remains, the same for all
  // four threads.
  EXPECT_EQ(seen, (std::set<std::string>{"Streaming thread 0", "Streaming thread 1", "Streaming thread 2",
                                         "Streaming thread 3"}));
  // Linux keeps 15 bytes of a thread's name.
  EXPECT_TRUE(thread_names().contains("Streaming threa"));
  // The pool's threads are detached: the jobs must be done with this stack first.
  while (finished < 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
}

TEST(IoThreadTest, ProfilerShowsLoadScopesUnderTheFullThreadName) {
  // Switched on before the pool exists, so the first job's scope is recorded.
  tavik_profiler::set_recording(true);
  {
    // A single thread runs the jobs in order; with more, the second job could finish while the
    // first one's scope was still open.
    auto pool = IoThread::new_with_threads(1);
    ASSERT_TRUE(pool.has_value());
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool->jobs().send([&ran] { ran = true; }).has_value());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ran && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // One more job: once it has run, the first job's scope is closed.
    std::atomic<bool> second{false};
    // The flag of the first job is set inside its scope, so seeing it true does not yet mean that
    // the scope has been closed.
    ASSERT_TRUE(pool->jobs().send([&second] { second = true; }).has_value());
    while (!second && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  }
  tavik_profiler::set_recording(false);
  const auto trace = nlohmann::json::parse(tavik_profiler::export_chrome_trace());
  // Two passes over the events: the first collects the ids of the streaming threads, the second
  // looks for their scopes. The result then does not depend on where the name events stand in the
  // trace.
  std::set<std::int64_t> streaming_threads;
  for (const auto& event : trace["traceEvents"]) {
    // In the Chrome trace format a thread's name is an event called thread_name with the text in
    // its args. The prefix ends in a space after "thread", which a name cut to 15 bytes would not
    // match.
    if (event.value("name", "") == "thread_name" && event["args"].value("name", "").starts_with("Streaming thread ")) {
      streaming_threads.insert(event["tid"].get<std::int64_t>());
    }
  }
  bool load_on_streaming_thread = false;
  for (const auto& event : trace["traceEvents"]) {
    // "X" marks a complete event, one that carries its duration and so needs no separate end
    // event.
    if (event.value("ph", "") == "X" && event.value("name", "") == "Load" &&
        streaming_threads.contains(event["tid"].get<std::int64_t>())) {
      load_on_streaming_thread = true;
    }
  }
  EXPECT_TRUE(load_on_streaming_thread) << trace.dump();
}

}  // namespace
}  // namespace tavik_asset_streamer::testing
