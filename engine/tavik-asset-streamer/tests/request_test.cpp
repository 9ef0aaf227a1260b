// Requests, per-frame updates, eviction and the lookups of the typed stores,
// with load jobs run by hand on the test's thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "streamer_fixture.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_asset_streamer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<StoreEvent> drain(tavik_foundation::Receiver<StoreEvent>& events) { return events.drain(); }

// The two requests share one load: the second finds the key already pending, so it returns an
// equal handle, queues no job and leaves the group's count at 1.
TEST_F(StreamerTest, RepeatedRequestSendsOneJobAndCountsOnce) {
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(7);
  AssetHandle<TestAsset> first = ctx.request_asset<TestAsset>(cid);
  AssetHandle<TestAsset> second = ctx.request_asset<TestAsset>(cid);
  EXPECT_EQ(first, second);
  EXPECT_EQ(ctx.group()->pending(), 1);
  EXPECT_EQ(run_queued_jobs(), 1);
  // Running the job is not enough to make the value visible. The status stays Pending until the
  // next `update` on the database takes in the finished load, so tests run jobs first and update
  // second.
  EXPECT_EQ(store().status(ctx.key(cid)), AssetStatus::Pending);
  database->update();
  EXPECT_TRUE(ctx.group()->is_complete());
  auto value = store().try_get(ctx.key(cid));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)->value, 7u);
}

// Both contexts come from separate `context()` calls and so have separate groups. The second
// group's one request is for an asset the first group is already loading, which ties its
// completion to the first group's other load as well.
TEST_F(StreamerTest, SecondContextWaitsForTheWholeLoadingGroup) {
  StreamingContext first = context();
  StreamingContext second = context();
  const cas::Cid shared = put_value(1);
  const cas::Cid other = put_value(2);
  first.request_asset<TestAsset>(shared);
  first.request_asset<TestAsset>(other);
  second.request_asset<TestAsset>(shared);
  EXPECT_EQ(second.group()->pending(), 1);

  // Takes a single job instead of draining the channel, to stop at the point where `shared` is
  // loaded and `other` is still queued. Jobs come out in the order they were requested.
  auto job = job_channel.receiver.try_recv();  // `shared` only
  ASSERT_TRUE(job.has_value());
  (*job)();
  database->update();
  EXPECT_EQ(first.group()->pending(), 1);
  EXPECT_EQ(second.group()->pending(), 1) << "the second group must wait for all of the first";

  // The one job left is `other`. Had the second context queued its own load of `shared`, this
  // would return 2.
  EXPECT_EQ(run_queued_jobs(), 1) << "no job may be sent for the second request";
  database->update();
  EXPECT_TRUE(first.group()->is_complete());
  EXPECT_TRUE(second.group()->is_complete());
}

// Each group joins a load the other one started, so the waits form a cycle: first waits on b,
// second waits on a. If each held out for the other to complete first, neither would finish; one
// update after both jobs must close both.
TEST_F(StreamerTest, GroupsWantingEachOthersLoadsBothComplete) {
  StreamingContext first = context();
  StreamingContext second = context();
  const cas::Cid a = put_value(1);
  const cas::Cid b = put_value(2);
  first.request_asset<TestAsset>(a);
  second.request_asset<TestAsset>(b);
  first.request_asset<TestAsset>(b);
  second.request_asset<TestAsset>(a);
  EXPECT_EQ(run_queued_jobs(), 2);
  database->update();
  EXPECT_TRUE(first.group()->is_complete());
  EXPECT_TRUE(second.group()->is_complete());
}

// One content id is requested under two different sub keys and under none. The sub key is part of
// an entry's identity, and having none is distinct from having one, so nothing is shared and three
// jobs are queued.
TEST_F(StreamerTest, SubKeysKeepSeparateEntries) {
  const cas::Cid cid = put_value(3);
  StreamingContext device_a = context(SubKey{1, 0, 0, 0, 0, 0, 0, 0});
  StreamingContext device_b = context(SubKey{2, 0, 0, 0, 0, 0, 0, 0});
  StreamingContext no_device = context();
  AssetHandle<TestAsset> a = device_a.request_asset<TestAsset>(cid);
  AssetHandle<TestAsset> b = device_b.request_asset<TestAsset>(cid);
  AssetHandle<TestAsset> none = no_device.request_asset<TestAsset>(cid);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == none);
  EXPECT_EQ(run_queued_jobs(), 3);
}

TEST_F(StreamerTest, DependenciesKeepTheirLoadersGroupOpen) {
  StreamingContext ctx = context();
  const cas::Cid child = put_value(11);
  const cas::Cid parent = put_parent(child);
  ctx.request_asset<ParentAsset>(parent);

  // The parent's job is run alone because its loader queues the child's job while it runs.
  // `run_queued_jobs` loops until the channel is empty, so it would run the child too and skip the
  // state checked below.
  auto parent_job = job_channel.receiver.try_recv();
  ASSERT_TRUE(parent_job.has_value());
  (*parent_job)();
  database->update();
  auto& parents = TypedAssetStore<ParentAsset>::get(*database);
  EXPECT_FALSE(parents.try_get(ctx.key(parent)).has_value()) << "visible before its dependency";
  // The parent's loader has finished, yet the group still counts one load: the child requested
  // through `request_dependency`, whose job is waiting in the channel.
  EXPECT_EQ(ctx.group()->pending(), 1);

  EXPECT_EQ(run_queued_jobs(), 1);
  database->update();
  EXPECT_TRUE(parents.try_get(ctx.key(parent)).has_value());
  EXPECT_TRUE(store().try_get(ctx.key(child)).has_value());
}

TEST_F(StreamerTest, OnlyTheLastOutsideHandleReleasesTheEntry) {
  // This switch is shared by the whole program, not held by the database, so the fixture's
  // destructor turns it off again for the tests that follow.
  kEvictReleasedAssets.set(true);
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(5);
  auto events = store().subscribe();
  // Optionals let the loop below drop one handle at a time. The three cover both ways of getting
  // another holder: copying a handle and requesting the same key again.
  std::optional<AssetHandle<TestAsset>> copies[3];
  copies[0] = ctx.request_asset<TestAsset>(cid);
  copies[1] = copies[0];
  copies[2] = ctx.request_asset<TestAsset>(cid);
  run_queued_jobs();
  database->update();
  // Throws away the events of the load itself, so that what is drained after the loop comes from
  // the releases alone.
  drain(events);

  // With `dropped` at 0 and 1 some handle is still held and the entry stays Ready; at 2 the last
  // one goes and the same round's update removes it.
  for (int dropped = 0; dropped < 3; ++dropped) {
    copies[dropped].reset();
    database->update();
    const bool last = dropped == 2;
    EXPECT_EQ(store().status(ctx.key(cid)), last ? AssetStatus::Absent : AssetStatus::Ready) << dropped;
  }
  const auto seen = drain(events);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<StoreEvent::Removed>(seen[0].value));
}

TEST_F(StreamerTest, KeepAliveEntryGoesInTheFourthUpdate) {
  kEvictReleasedAssets.set(true);
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(6);
  {
    AssetHandle<TestAsset> handle = ctx.request_asset<TestAsset>(cid);
    run_queued_jobs();
    database->update();
    // Called while the handle is still held. The key must have an entry in the store, since
    // `keep_alive` on a missing one ends the program.
    store().keep_alive(ctx.key(cid));
  }
  // The handle was dropped at the brace above. Without `keep_alive` the first update would evict
  // the entry; with it, updates 1 to 3 leave it Ready and update 4 removes it.
  for (int update = 1; update <= 4; ++update) {
    database->update();
    EXPECT_EQ(store().status(ctx.key(cid)), update < 4 ? AssetStatus::Ready : AssetStatus::Absent) << update;
  }
}

TEST_F(StreamerTest, EvictionIsOffByDefault) {
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(6);
  ctx.request_asset<TestAsset>(cid);
  run_queued_jobs();
  // The returned handle was discarded, so the entry has no outside holder. Five updates are one
  // more than a kept-alive entry lasts when eviction is on.
  for (int update = 0; update < 5; ++update) database->update();
  EXPECT_EQ(store().status(ctx.key(cid)), AssetStatus::Ready);
}

TEST_F(StreamerTest, InFlightEntryIsNeverEvicted) {
  kEvictReleasedAssets.set(true);
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(9);
  ctx.request_asset<TestAsset>(cid);  // the handle goes at once
  // This update sees a released entry whose job has not run yet. Evicting it here would leave the
  // load with no entry to deliver to and the group waiting.
  database->update();
  EXPECT_EQ(store().status(ctx.key(cid)), AssetStatus::Pending);
  run_queued_jobs();
  database->update();
  EXPECT_TRUE(ctx.group()->is_complete());
  // The released key was dropped while the load ran; a new holder and its release evict it.
  store().handle_of(ctx.key(cid)).reset();
  database->update();
  EXPECT_EQ(store().status(ctx.key(cid)), AssetStatus::Absent);
}

TEST_F(StreamerTest, ReplacedValueIsDroppedInTheThirdUpdateAfter) {
  StreamingContext ctx = context();
  const cas::Cid cid = put_value(1);
  AssetHandle<TestAsset> handle = ctx.request_asset<TestAsset>(cid);
  run_queued_jobs();
  database->update();
  // The counter covers the whole program and includes copies and moved-from values, so the test
  // compares against a baseline taken once the first load has settled.
  const int live_before = live_test_assets();

  // Delivers a second value for the same key directly, without a request or a job. The handle
  // taken earlier stays valid and its key reads the new value afterwards.
  ctx.loading_asset(cid, TestAsset(2));
  ctx.group()->acquire();  // the replacing load counts like any other
  database->update();      // update N replaces and retires the old value
  EXPECT_EQ(store().retired_count(), 1u);
  // Old and new value are alive together. With a baseline of 1, the count is 2 from update N to
  // N+2 and returns to 1 in N+3.
  EXPECT_EQ(live_test_assets(), live_before + 1);
  database->update();  // N+1
  database->update();  // N+2
  EXPECT_EQ(live_test_assets(), live_before + 1);
  database->update();  // N+3
  EXPECT_EQ(store().retired_count(), 0u);
  EXPECT_EQ(live_test_assets(), live_before);
  EXPECT_EQ((*store().try_get(ctx.key(cid)))->value, 2u);
}

TEST_F(StreamerTest, GroupLoadsAreAnnouncedTogetherInOrder) {
  StreamingContext ctx = context();
  auto events = store().subscribe();
  const std::vector<cas::Cid> cids = {put_value(1), put_value(2), put_value(3)};
  for (const cas::Cid& cid : cids) ctx.request_asset<TestAsset>(cid);
  // Runs two of the three queued jobs. The group is still open after them, so the update must
  // neither announce nor show the two values that are ready.
  for (int job = 0; job < 2; ++job) (*job_channel.receiver.try_recv())();
  database->update();
  EXPECT_TRUE(drain(events).empty());
  EXPECT_FALSE(store().try_get(ctx.key(cids[0])).has_value());
  run_queued_jobs();
  database->update();
  std::vector<cas::Cid> announced;
  for (const StoreEvent& event : drain(events)) {
    ASSERT_TRUE(std::holds_alternative<StoreEvent::Loaded>(event.value));
    announced.push_back(std::get<StoreEvent::Loaded>(event.value).key.cid);
  }
  EXPECT_EQ(announced, cids);
}

TEST_F(StreamerTest, UpdateCountMismatchIsLogged) {
  auto& logs = tavik_foundation::testing::capture_logs();
  const struct {
    std::int32_t offset;
    const char* text;
  } cases[] = {
      {+1,
       "Streaming system isn't calling an `update` for every registered asset, did you forget to include a call "
       "to `update` after adding a new asset?"},
      {-1, "Streaming system has been calling `update` more than once for every asset"},
  };
  for (const auto& row : cases) {
    logs.clear();
    // The database is shared by both rows, so this undoes the offset the previous row left in the
    // count. The update after it must log nothing, which gives a clean starting point.
    database->update_count = 0;
    database->update();
    EXPECT_TRUE(logs.records().empty());
    database->update_count += row.offset;
    database->check_update_count();
    EXPECT_THAT(logs.records(),
                ElementsAre(tavik_foundation::testing::CapturedRecord{
                    tavik_foundation::log::Level::Error, "tavik_asset_streamer::asset_database", row.text}));
  }
}

TEST_F(StreamerTest, GetOrRequestFallsBackUntilTheNewestIsVisible) {
  StreamingContext ctx = context();
  const std::vector<cas::Cid> versions = {put_value(1), put_value(2), put_value(3)};
  {
    // The older version is loaded in a group of its own, so it does not count in `ctx`. Its handle
    // and context are gone after this block, but the entry stays because eviction is off.
    StreamingContext older = ctx.with_new_group();
    older.request_asset<TestAsset>(versions[1]);
    run_queued_jobs();
    database->update();
  }
  // The list runs from oldest to newest. Version 3 is not loaded, so it is requested; version 2 is
  // visible and serves meanwhile; version 1 is left alone.
  auto outcome = get_or_request<TestAsset>(ctx, versions);
  ASSERT_TRUE(std::holds_alternative<RequestOutcome<TestAsset>::Fallback>(outcome.value));
  const auto& fallback = std::get<RequestOutcome<TestAsset>::Fallback>(outcome.value);
  EXPECT_EQ(fallback.current.key().cid, versions[1]);
  EXPECT_EQ(fallback.requested.key().cid, versions[2]);
  EXPECT_EQ(store().status(ctx.key(versions[0])), AssetStatus::Absent) << "older versions are never requested";

  const auto best_value = [&](const RequestOutcome<TestAsset>& found) -> std::optional<std::uint64_t> {
    const auto value = store().try_get_best(found);
    return value ? std::optional((*value)->value) : std::nullopt;
  };
  EXPECT_EQ(best_value(outcome), 2u) << "a fallback reads the older version";

  EXPECT_EQ(run_queued_jobs(), 1);
  database->update();
  EXPECT_EQ(best_value(outcome), 2u) << "the fallback stays on its version until a new lookup";
  const RequestOutcome<TestAsset> ready = get_or_request<TestAsset>(ctx, versions);
  ASSERT_TRUE(std::holds_alternative<RequestOutcome<TestAsset>::Ready>(ready.value));
  EXPECT_EQ(std::get<RequestOutcome<TestAsset>::Ready>(ready.value).handle.key().cid, versions[2]);
  EXPECT_EQ(best_value(ready), 3u);
  // The newest version was already visible at the second lookup, so that lookup queued nothing.
  EXPECT_EQ(run_queued_jobs(), 0);
}

TEST_F(StreamerTest, GetOrRequestWithNothingVisibleIsPending) {
  StreamingContext ctx = context();
  auto outcome = get_or_request<TestAsset>(ctx, {put_value(1), put_value(2)});
  EXPECT_TRUE(std::holds_alternative<RequestOutcome<TestAsset>::Pending>(outcome.value));
  EXPECT_FALSE(store().try_get_best(outcome).has_value());
  run_queued_jobs();
  database->update();
  const auto loaded = store().try_get_best(outcome);
  ASSERT_TRUE(loaded.has_value()) << "a pending outcome reads its one version once it is visible";
  EXPECT_EQ((*loaded)->value, 2u);
}

// A load holds the bytes of its stored object in the context's admission
// budget while its loader runs, and waits while too many bytes are held.
TEST_F(StreamerTest, LoadsAreAdmittedThroughTheByteBudget) {
  const auto admission = std::make_shared<StreamingByteBudget>(64);
  LoadSettings settings;
  settings.admission = admission;
  StreamingContext ctx(job_channel.sender, database, content, std::nullopt, LoadGroup::create(), settings);
  const cas::Cid cid = put_value(9);
  ctx.request_asset<TestAsset>(cid);
  auto job = job_channel.receiver.try_recv();
  ASSERT_TRUE(job.has_value());

  // Leaves 1 of the 64 bytes free. The stored object holds a 16-byte payload, so the load cannot
  // be admitted until bytes come back.
  ASSERT_TRUE(admission->try_admit(63));  // another load's bytes
  std::atomic<bool> done{false};
  // The job blocks while it waits for admission, so it needs its own thread; on the test's thread
  // nobody would be left to give the bytes back.
  std::thread load([&] {
    (*job)();
    done = true;
  });
  // Either the load waits for the held bytes, or (unadmitted) it finishes.
  while (admission->waiting() == 0 && !done) std::this_thread::yield();
  // A fatal assertion would return from the test here and destroy a thread that is still joinable,
  // which ends the program. The non-fatal form lets the test go on to release the bytes and join.
  EXPECT_FALSE(done) << "the load ran while the budget was full";
  admission->give_back(63);
  load.join();
  EXPECT_EQ(admission->in_flight(), 0u) << "the load gives its bytes back when its loader is done";
  database->update();
  const auto value = store().try_get(ctx.key(cid));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)->value, 9u);
}

// The bytes come back however the loader ends.
TEST_F(StreamerTest, FailedAndThrowingLoadsGiveTheirBytesBack) {
  const auto admission = std::make_shared<StreamingByteBudget>(1 << 20);
  LoadSettings settings;
  settings.admission = admission;
  StreamingContext ctx(job_channel.sender, database, content, std::nullopt, LoadGroup::create(), settings);
  // The first kind makes the loader return an error, the second makes it throw. Both must end as
  // Failed, and the exception must not leave the job, which runs directly on the test's thread.
  for (const TestKind kind : {TestKind::LoaderError, TestKind::Throw}) {
    const cas::Cid cid = put_value(1, static_cast<std::uint8_t>(kind));
    ctx.request_asset<TestAsset>(cid);
    EXPECT_EQ(run_queued_jobs(), 1);
    // Checked before the update: the bytes are returned when the job ends, not when the database
    // takes in the result.
    EXPECT_EQ(admission->in_flight(), 0u) << static_cast<int>(kind);
    database->update();
    EXPECT_EQ(store().status(ctx.key(cid)), AssetStatus::Failed);
  }
}

using StreamerDeathTest = StreamerTest;

TEST_F(StreamerDeathTest, UnregisteredTypeStopsNamingIt) {
  // The expected text is a regular expression, hence the escaped dot. The statement runs in a
  // child process, so the stop does not take the test program with it.
  EXPECT_DEATH(TypedAssetStore<StreamedTextureAsset>::get(*database),
               "TypedAssetStore::get failed for type: tavik_texture_streamer::StreamedTextureAsset\\. Make sure the "
               "type is registered in the AssetDatabase!");
}

TEST_F(StreamerDeathTest, KeepAliveOfAMissingKeyStops) {
  // Storing the object does not create an entry. The content store holds this id, but nothing has
  // requested it, so the typed store has no such key.
  EXPECT_DEATH(store().keep_alive(AssetKey{std::nullopt, put_value(1)}),
               "called `Option::unwrap\\(\\)` on a `None` value");
}

}  // namespace
}  // namespace tavik_asset_streamer::testing
