/*
 * Checks when a shared object is destroyed, by counting destructor calls, and what is reported
 * when a strong reference outlives the owner. The fixture tests cover orderly teardown and require
 * that nothing was logged by the end of each test. Two of them use threads, one for contention on
 * the counts and one for the memory ordering of the last release. The death tests cover the broken
 * teardown in a child process, first as a panic and then as a log record when a panic is already
 * running, matching the child's stderr text.
 */
#include "tavik_arc_final_owner/arc_final_owner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_arc_final_owner_test {

// Counts its own destructions into a counter owned by the test.
struct Tracked {
  // Only the counter's address is kept, so the counter must outlive every Tracked that points to
  // it.
  Tracked(std::atomic<int>& destroyed_count, int initial) : destroyed(&destroyed_count), value(initial) {}
  ~Tracked() { destroyed->fetch_add(1); }
  // With copying deleted and no move declared, the object can only be built in place, so each
  // counted destruction belongs to one object made by a test.
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

  std::atomic<int>* destroyed;
  int value;
};

// An empty type that serves only as a template argument, so that the type name test meets a
// nested, namespaced name.
struct Queue {};

// The mutex makes this type neither copyable nor movable, so an owner that tried to relocate its
// object would not compile with it.
template <typename T>
struct Behind {
  std::mutex lock;
  T inner;
};

}  // namespace tavik_arc_final_owner_test

// This must come before the first formatting of an owner: the formatters of Arc and ArcFinalOwner
// exist only for a T that is itself formattable.
template <>
struct fmt::formatter<tavik_arc_final_owner_test::Tracked> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const tavik_arc_final_owner_test::Tracked& tracked, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Tracked({})", tracked.value);
  }
};

namespace {

using tavik_arc_final_owner::Arc;
using tavik_arc_final_owner::ArcFinalOwner;
using tavik_arc_final_owner::WeakArc;
using tavik_arc_final_owner_test::Tracked;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;

class ArcFinalOwnerTest : public ::testing::Test {
 protected:
  // The log capture is reached through a global function, so records left by an earlier test would
  // otherwise fail the check in TearDown.
  void SetUp() override { capture_logs().clear(); }
  void TearDown() override { EXPECT_EQ(capture_logs().records(), std::vector<CapturedRecord>{}); }
  std::atomic<int> destroyed{0};
};

TEST_F(ArcFinalOwnerTest, DestroysTAtOwnerDestructionWhenNoOtherStrongReferenceRemains) {
  {
    auto owner = ArcFinalOwner<Tracked>::make(destroyed, 1);
    EXPECT_EQ(owner->value, 1);
  }
  EXPECT_EQ(destroyed, 1) << "no clones";

  {
    auto owner = ArcFinalOwner<Tracked>::make(destroyed, 2);
    {
      Arc<Tracked> clone = owner.clone();
      Arc<Tracked> clone_of_clone = clone.clone();
      // The clone moves into the thread's closure and is released on that side. The count goes
      // from 3 (owner, clone, clone of clone) to 2 once the thread is joined.
      std::thread([moved = std::move(clone)] { EXPECT_EQ(moved->value, 2); }).join();
      EXPECT_EQ(owner.arc().strong_count(), 2u);
    }
    EXPECT_EQ(destroyed, 1) << "the clones' release must leave T to the owner";
  }
  EXPECT_EQ(destroyed, 2) << "clones released before the owner";

  // Declared outside the block so that it outlives the owner and can be tried after T is gone.
  std::optional<WeakArc<Tracked>> weak;
  {
    auto owner = ArcFinalOwner<Tracked>::make(destroyed, 3);
    weak = owner.downgrade();
    // Declared after the owner, so it is destroyed first and the owner again finds a count of 1.
    std::optional<Arc<Tracked>> upgraded = weak->upgrade();
    ASSERT_TRUE(upgraded.has_value());
    EXPECT_EQ((*upgraded)->value, 3);
  }
  EXPECT_EQ(destroyed, 3) << "an outstanding weak reference does not keep T alive";
  EXPECT_FALSE(weak->upgrade().has_value());
  // Copying a weak reference after T's destruction touches only the counts, whose allocation the
  // outstanding weak reference still keeps.
  EXPECT_FALSE(WeakArc<Tracked>(*weak).upgrade().has_value());

  {
    auto first = ArcFinalOwner<Tracked>::make(destroyed, 4);
    // The moved-from owner holds nothing, so its own destruction at the end of the block neither
    // destroys nor reports.
    auto second = std::move(first);
    EXPECT_EQ(destroyed, 3);
    second = ArcFinalOwner<Tracked>::make(destroyed, 5);
    EXPECT_EQ(destroyed, 4) << "assigning over an owner ends the replaced owner";
    EXPECT_EQ(second->value, 5);
  }
  EXPECT_EQ(destroyed, 5);
}

// A `std::shared_ptr` made from a clone holds one strong reference, released
// with its last copy even while a `std::weak_ptr` to it remains.
TEST_F(ArcFinalOwnerTest, SharedPointersFromAnArcLetGoWithTheirLastCopy) {
  std::weak_ptr<Tracked> weak;
  {
    auto owner = ArcFinalOwner<Tracked>::make(destroyed, 6);
    {
      std::shared_ptr<Tracked> shared = tavik_arc_final_owner::shared_from_arc(owner.clone());
      const std::shared_ptr<Tracked> copy = shared;
      weak = shared;
      EXPECT_EQ(copy.get(), owner.get());
      EXPECT_EQ(owner.arc().strong_count(), 2u) << "all copies share one reference";
    }
    // The weak pointer keeps the control block and its deleter in existence. The count is back to
    // 1 only because the deleter empties its Arc when called, not when it is itself destroyed.
    EXPECT_EQ(owner.arc().strong_count(), 1u);
  }
  EXPECT_EQ(destroyed, 1) << "the owner destroyed T without a report";
  EXPECT_TRUE(weak.expired());
}

TEST_F(ArcFinalOwnerTest, DebugTextAndTypeName) {
  auto owner = ArcFinalOwner<Tracked>::make(destroyed, 7);
  EXPECT_EQ(fmt::format("{}", owner), "ArcFinalOwner(Tracked(7))");
  EXPECT_EQ(fmt::format("{}", owner.clone()), "Tracked(7)");

  EXPECT_EQ(ArcFinalOwner<Tracked>::type_name(),
            "tavik_arc_final_owner::ArcFinalOwner<tavik_arc_final_owner_test::Tracked>");
  using Guarded = tavik_arc_final_owner_test::Behind<tavik_arc_final_owner_test::Queue>;
  EXPECT_EQ(ArcFinalOwner<Guarded>::type_name(),
            "tavik_arc_final_owner::ArcFinalOwner<tavik_arc_final_owner_test::Behind<tavik_arc_final_owner_test::Queue>"
            ">");
  // Types that cannot move (a mutex inside) are destroyed in place.
  auto guarded = ArcFinalOwner<Guarded>::make();
  // Locking shows that the mutex in the owner's storage is usable. The guard is declared last, so
  // it unlocks before the mutex is destroyed.
  std::lock_guard lock(guarded->lock);
}

TEST_F(ArcFinalOwnerTest, ManyThreadsCloningWhileTheOwnerLives) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<long> seen{0};
  {
    auto owner = ArcFinalOwner<Tracked>::make(destroyed, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&seen, shared = owner.clone()] {
        for (int round = 0; round < kRounds; ++round) {
          Arc<Tracked> clone = shared.clone();
          // Every 64th round goes through a weak reference, so upgrades compete with plain clones.
          // The upgrade succeeds because the local clone keeps the count above 0, so each round
          // adds 1 either way and the total is 8 * 20000 = 160000.
          if (round % 64 == 0) {
            std::optional<Arc<Tracked>> upgraded = clone.downgrade().upgrade();
            seen.fetch_add(upgraded ? (*upgraded)->value : 0, std::memory_order_relaxed);
          } else {
            seen.fetch_add(clone->value, std::memory_order_relaxed);
          }
        }
      });
    }
    // Each closure holds a strong reference, so the threads must finish before the owner leaves
    // the block.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(owner.arc().strong_count(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(seen, long{kThreads} * kRounds);
}

// The last clone is released on another thread just before the owner goes. The
// owner waits only on a relaxed read of the count, so the other thread's write
// to T reaches T's destructor only through the counts' own release/acquire
// ordering; the thread sanitizer build reports a race if that ordering is wrong.
TEST_F(ArcFinalOwnerTest, LastCloneReleasedOnAnotherThreadJustBeforeTheOwnerGoes) {
  // There is no constructor, so make fills the first member through C++20 parenthesised aggregate
  // initialisation, and written starts at 0.
  struct Payload {
    std::atomic<int>* seen_at_destruction;
    int written = 0;
    ~Payload() { seen_at_destruction->store(written, std::memory_order_relaxed); }
  };
  // Counting from 1 keeps the expected value different from the initial 0, so a write the
  // destructor did not see would show.
  for (int iteration = 1; iteration <= 500; ++iteration) {
    std::atomic<int> seen{0};
    std::optional<ArcFinalOwner<Payload>> owner(ArcFinalOwner<Payload>::make(&seen));
    std::thread releaser([clone = (*owner).clone(), iteration]() mutable {
      clone->written = iteration;
      // Moving the clone out of the closure, which needs the mutable lambda, ties its release to
      // the end of the body.
      Arc<Payload> released = std::move(clone);
    });
    while ((*owner).arc().strong_count() != 1) std::this_thread::yield();
    // Ended before the join, while the releasing thread may still be running.
    owner.reset();
    EXPECT_EQ(seen.load(std::memory_order_relaxed), iteration);
    releaser.join();
  }
}

TEST(ArcFinalOwnerDeathTest, LiveCloneAtOwnerDestructionStopsTheProgram) {
  EXPECT_DEATH(
      {
        std::atomic<int> destroyed{0};
        std::optional<Arc<Tracked>> late_holder;
        tavik_foundation::set_panic_hook(
            [&destroyed, previous = tavik_foundation::take_panic_hook()](const tavik_foundation::PanicInfo& info) {
              // The earlier hook runs first so that the panic text comes before the count, the
              // order the pattern expects. A count of 0 shows that T survives while the late
              // holder still refers to it.
              previous(info);
              std::fprintf(stderr, "destroyed=%d\n", destroyed.load());
            });
        {
          auto owner = ArcFinalOwner<Tracked>::make(destroyed, 1);
          late_holder = owner.clone();
        }
      },
      "\n`tavik_arc_final_owner::ArcFinalOwner<tavik_arc_final_owner_test::Tracked>` cannot be dropped as it has "
      "more than one strong reference\ndestroyed=0\n");
}

TEST(ArcFinalOwnerDeathTest, LiveCloneWhilePanickingIsLoggedOnceWithoutASecondPanic) {
  EXPECT_DEATH(
      {
        // The death test sees only the child's stderr.
        capture_logs().set_echo_to_stderr(true);
        tavik_foundation::set_panic_hook([previous = tavik_foundation::take_panic_hook()](
                                             const tavik_foundation::PanicInfo& info) {
          previous(info);
          std::atomic<int> destroyed{0};
          std::optional<Arc<Tracked>> late_holder;
          {
            // This owner lives and dies inside the panic hook, where the thread already counts as
            // panicking, so its destructor takes the logging branch and the hook can carry on.
            auto owner = ArcFinalOwner<Tracked>::make(destroyed, 1);
            late_holder = owner.clone();
          }
          // The owner let go of its own reference: the late holder is now the last.
          std::fprintf(stderr, "hook finished: destroyed=%d strong=%zu", destroyed.load(), late_holder->strong_count());
          // This takes the count from 1 to 0, so T is destroyed by an ordinary release.
          late_holder.reset();
          std::fprintf(stderr, " then destroyed=%d\n", destroyed.load());
        });
        tavik_panic("the device failed first");
      },
      "\nthe device failed first\n"
      "\\[ERROR tavik_arc_final_owner\\] `tavik_arc_final_owner::ArcFinalOwner<tavik_arc_final_owner_test::Tracked>` "
      "cannot be dropped as it has more than one strong reference \\(ignored while panicking\\)\n"
      "hook finished: destroyed=0 strong=1 then destroyed=1\n");
}

// Evaluated while compiling, so a compiler whose signature text does not fit the parsing breaks
// the build instead of giving wrong names at run time.
static_assert(tavik_arc_final_owner::detail::type_name_of<int>() == "int");

}  // namespace
