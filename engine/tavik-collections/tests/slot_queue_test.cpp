/*
 * Tests SlotQueue, which keeps its entries contiguous in push order and returns from each push a
 * slot number that identifies the entry until it is removed. Removal closes the gap and makes the
 * freed numbers available to later pushes, so a slot number says nothing about the position in the
 * queue. Fixed examples show the order rules, a random run compares them with a simple model, and
 * the last tests cover ownership and fatal misuse.
 */
#include "tavik_collections/slot_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "counted.hpp"

namespace {

using tavik_collections::SlotQueue;
using tavik_collections::testing::Counted;
using tavik_collections::testing::Ledger;
using tavik_collections::testing::values_of;

// std::span has no operator==, so views are copied into vectors before EXPECT_EQ compares them.
template <typename T>
std::vector<T> to_vector(std::span<const T> span) {
  return {span.begin(), span.end()};
}
using Strings = std::vector<std::string>;

// A, B, C, D in slots 0..3.
SlotQueue<std::string> abcd() {
  SlotQueue<std::string> queue;
  for (const char* entry : {"A", "B", "C", "D"}) queue.push(entry);
  return queue;
}

TEST(SlotQueueTest, RemoveReturnsInQueueOrderAndReusesTheLastFreedSlotFirst) {
  SlotQueue<std::string> queue;
  EXPECT_EQ(queue.push("A"), 0u);
  EXPECT_EQ(queue.push("B"), 1u);
  EXPECT_EQ(queue.push("C"), 2u);
  EXPECT_EQ(queue.push("D"), 3u);

  // The argument order differs from the queue order on purpose: the result follows the queue (A,
  // C), while the free slots are stacked as given, leaving 0 on top. The pushes below therefore
  // get 0, then 2, then the new slot 4.
  const std::uint32_t slots[] = {2, 0};
  EXPECT_EQ(queue.remove(slots), (Strings{"A", "C"}));
  EXPECT_EQ(to_vector(queue.entries()), (Strings{"B", "D"}));
  EXPECT_EQ(to_vector(queue.entries_from_slot(1)), (Strings{"B", "D"}));
  EXPECT_EQ(to_vector(queue.entries_from_slot(3)), (Strings{"D"}));

  EXPECT_EQ(queue.push("E"), 0u);
  EXPECT_EQ(queue.push("F"), 2u);
  EXPECT_EQ(queue.push("G"), 4u);
  // The queue is now B, D, E, F, G: E has the lowest slot number but sits at position 2.
  EXPECT_EQ(to_vector(queue.entries_from_slot(0)), (Strings{"E", "F", "G"}));
}

TEST(SlotQueueTest, Reading) {
  SlotQueue<std::string> queue = abcd();
  EXPECT_EQ(to_vector(queue.entries_from_slot(2)), (Strings{"C", "D"}));
  const std::uint32_t b[] = {1};
  EXPECT_EQ(queue.remove(b), (Strings{"B"}));
  // C keeps slot 2 but has moved from position 2 to 1, so reading from slot 2 and from index 1
  // gives the same entries.
  EXPECT_EQ(to_vector(queue.entries_from_slot(2)), (Strings{"C", "D"}));
  EXPECT_EQ(to_vector(queue.entries_from(1)), (Strings{"C", "D"}));
  EXPECT_EQ(to_vector(queue.entries_from_slot(std::nullopt)), (Strings{"A", "C", "D"}));
  EXPECT_EQ(to_vector(queue.entries_from(0)), (Strings{"A", "C", "D"}));
  // An index equal to the length is valid and yields an empty view; one more is fatal.
  EXPECT_TRUE(queue.entries_from(queue.len()).empty());

  EXPECT_TRUE(queue.remove({}).empty());
  EXPECT_EQ(to_vector(queue.entries()), (Strings{"A", "C", "D"}));
  // The empty removal left the free slots untouched, so the slot that B gave up is next.
  EXPECT_EQ(queue.push("E"), 1u);
}

// Against a model that keeps (slot, value) pairs in order and a stack of freed slots.
TEST(SlotQueueTest, MatchesAModelOverRandomPushesAndRemovals) {
  std::mt19937 rng(20240611);
  SlotQueue<int> queue;
  std::vector<std::pair<std::uint32_t, int>> model;
  std::vector<std::uint32_t> free_stack;
  std::uint32_t next_slot = 0;

  for (int step = 0; step < 3000; ++step) {
    // Two steps in three push one entry, but a removal can take up to six, so the queue keeps
    // shrinking again and slots are reused often.
    if (model.empty() || rng() % 3 != 0) {
      std::uint32_t expected_slot = next_slot;
      if (free_stack.empty()) {
        ++next_slot;
      } else {
        expected_slot = free_stack.back();
        free_stack.pop_back();
      }
      ASSERT_EQ(queue.push(step), expected_slot) << "step " << step;
      model.emplace_back(expected_slot, step);
    } else {
      std::vector<std::pair<std::uint32_t, int>> shuffled = model;
      std::shuffle(shuffled.begin(), shuffled.end(), rng);
      // Keeps between 1 and min(size, 6) entries; with four in the model that is 1 to 4. The model
      // is not empty in this branch, so the modulo is never by zero.
      shuffled.resize(1 + rng() % std::min<std::size_t>(model.size(), 6));
      std::vector<std::uint32_t> slots;
      for (const auto& [slot, value] : shuffled) slots.push_back(slot);

      std::vector<int> expected_removed;
      // Collecting the values while walking the model gives them in queue order, whatever order
      // the shuffled slots have.
      std::erase_if(model, [&](const auto& entry) {
        const bool gone = std::find(slots.begin(), slots.end(), entry.first) != slots.end();
        if (gone) expected_removed.push_back(entry.second);
        return gone;
      });
      // Appended in argument order, so the last slot passed to remove is the first to be reused.
      free_stack.insert(free_stack.end(), slots.begin(), slots.end());
      ASSERT_EQ(queue.remove(slots), expected_removed) << "step " << step;
    }

    std::vector<int> expected_entries;
    for (const auto& [slot, value] : model) expected_entries.push_back(value);
    ASSERT_EQ(to_vector(queue.entries()), expected_entries) << "step " << step;
    for (std::size_t p = 0; p < model.size(); ++p) {
      // The entry at position p must start a view of size - p entries. Checking each position
      // catches a slot that still points to where its entry was before a removal closed the gap.
      const auto from_slot = queue.entries_from_slot(model[p].first);
      ASSERT_EQ(from_slot.size(), model.size() - p) << "step " << step << " slot " << model[p].first;
      ASSERT_EQ(from_slot.front(), model[p].second) << "step " << step;
    }
  }
}

TEST(SlotQueueTest, OwnsItsEntriesAndHandsOutRemovedOnes) {
  Ledger ledger;
  std::vector<Counted> removed;
  {
    SlotQueue<Counted> queue;
    for (int v = 0; v < 5; ++v) queue.push(Counted(ledger, v));
    const std::uint32_t slots[] = {3, 1};
    removed = queue.remove(slots);
    EXPECT_EQ(values_of(removed), (std::vector<int>{1, 3}));
    EXPECT_EQ(values_of(queue.entries()), (std::vector<int>{0, 2, 4}));
    // Neither moving the removed values out nor closing the gaps may count as destroying a value.
    EXPECT_TRUE(ledger.destroyed.empty());
  }
  // The queue is gone along with the three values it held; the two removed ones live until the
  // vector is cleared.
  EXPECT_EQ(ledger.live, 2);
  removed.clear();
}

// `misuse` is a plain function pointer, so the lambdas cannot capture anything, and `message` is
// matched as a regular expression.
struct FatalCase {
  const char* name;
  void (*misuse)(SlotQueue<std::string>& queue);
  const char* message;
};

TEST(SlotQueueDeathTest, MisusedSlotsAndIndicesAreFatal) {
  const FatalCase cases[] = {
      {"remove a slot never handed out", [](SlotQueue<std::string>& q) { q.remove(std::vector<std::uint32_t>{9}); },
       "index out of bounds: the len is 4 but the index is 9"},
      {"read from a slot never handed out", [](SlotQueue<std::string>& q) { q.entries_from_slot(4); },
       "index out of bounds: the len is 4 but the index is 4"},
      {"read beyond the end", [](SlotQueue<std::string>& q) { q.entries_from(5); },
       "index out of bounds: the len is 4 but the index is 5"},
      {"remove a slot twice",
       [](SlotQueue<std::string>& q) {
         // The first removal is legal. Slot 1 has been handed out before, so the second call fails
         // as not in use, whereas slot 9 fails the bounds check.
         q.remove(std::vector<std::uint32_t>{1});
         q.remove(std::vector<std::uint32_t>{1});
       },
       "slot 1 is not in use"},
      {"same slot twice in one call", [](SlotQueue<std::string>& q) { q.remove(std::vector<std::uint32_t>{2, 0, 2}); },
       "slot 2 is not in use"},
      {"read from a freed slot",
       [](SlotQueue<std::string>& q) {
         q.remove(std::vector<std::uint32_t>{3});
         q.entries_from_slot(3);
       },
       "slot 3 is not in use"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from four entries, which is the length quoted in the out-of-bounds messages.
    SlotQueue<std::string> queue = abcd();
    EXPECT_DEATH(c.misuse(queue), c.message);
  }
}

}  // namespace
