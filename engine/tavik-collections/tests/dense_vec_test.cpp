/*
 * Runs DenseVec through random operations mirrored in a hash map, through short scripted
 * sequences, and through narrower tests of lookup, mutable iteration, value ownership and the one
 * forbidden id. The random and scripted tests share one consistency check, which reads the values,
 * ids and sparse arrays directly instead of trusting lookups alone. Each operation's answer is
 * compared as well as the resulting state, so a wrong return value fails even when the contents
 * end up right.
 */
#include "tavik_collections/dense_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "counted.hpp"

namespace {

using tavik_collections::DenseVec;
using tavik_collections::testing::Counted;
using tavik_collections::testing::Ledger;

// Taken from the int instantiation but compared with sparse entries of other element types too, so
// the marker must not depend on T.
constexpr std::uint64_t kEmpty = DenseVec<int>::kEmpty;

// Copies the pairs out in iteration order so they compare with a literal list; T must therefore be
// copyable.
template <typename T>
std::vector<std::pair<std::uint64_t, T>> iterated(const DenseVec<T>& vec) {
  std::vector<std::pair<std::uint64_t, T>> out;
  for (auto [id, value] : vec.iter()) out.emplace_back(id, value);
  return out;
}

// Every invariant of the three arrays, and agreement with a model of the contents.
template <typename T>
void expect_consistent(const DenseVec<T>& vec, const std::unordered_map<std::uint64_t, T>& model) {
  const auto& values = vec.values();
  const auto& sparse = vec.sparse();
  const auto& ids = vec.ids();
  // Equal sizes come first because the loops below index ids and values with the same positions. A
  // failed ASSERT leaves only this helper, so a caller that must stop has to check for it.
  ASSERT_EQ(values.size(), ids.size());
  ASSERT_EQ(vec.len(), model.size());
  ASSERT_EQ(values.size(), model.size());
  // Dense to sparse: ids {5, 2} need sparse[5] == 0 and sparse[2] == 1. This also rules out an id
  // listed twice, since one sparse entry cannot equal two positions.
  for (std::size_t k = 0; k < ids.size(); ++k) {
    ASSERT_LT(ids[k], sparse.size()) << "dense slot " << k;
    ASSERT_EQ(sparse[ids[k]], k) << "dense slot " << k;
  }
  // Sparse to dense. A model id beyond the end of sparse is not visited here, but the size checks
  // catch it: the dense ids are distinct and all in the model, so equal counts leave no room for
  // another.
  for (std::uint64_t i = 0; i < sparse.size(); ++i) {
    const auto expected = model.find(i);
    if (sparse[i] == kEmpty) {
      ASSERT_EQ(expected, model.end()) << "id " << i << " lost its entry";
      ASSERT_EQ(vec.get(i), nullptr);
      continue;
    }
    ASSERT_LT(sparse[i], ids.size()) << "id " << i;
    ASSERT_EQ(ids[sparse[i]], i) << "id " << i;
    ASSERT_NE(expected, model.end()) << "id " << i << " has a stale entry";
    ASSERT_EQ(values[sparse[i]], expected->second) << "id " << i;
    // Compares addresses, so the lookup must point at the element inside values, not at an equal
    // copy.
    ASSERT_EQ(vec.get(i), &values[sparse[i]]);
  }
}

TEST(DenseVecTest, MatchesAHashMapOverRandomOperations) {
  std::mt19937_64 rng(0x5eed'de5e);
  // A small range makes ids collide: 40,000 steps over 48 ids pick each about 833 times, which
  // exercises replacement, removal of absent ids and reinsertion.
  constexpr std::uint64_t kIdRange = 48;
  std::uniform_int_distribution<std::uint64_t> pick_id(0, kIdRange - 1);
  std::uniform_int_distribution<int> pick_op(0, 9);

  DenseVec<std::uint64_t> vec;
  std::unordered_map<std::uint64_t, std::uint64_t> model;
  std::size_t sparse_len = 0;  // one more than the largest id ever inserted

  for (std::uint64_t step = 0; step < 40'000; ++step) {
    const std::uint64_t id = pick_id(rng);
    const int op = pick_op(rng);
    // Operations 0 to 3 insert, 4 to 7 remove and 8 to 9 edit in place, roughly 40, 40 and 20
    // percent. Storing the step number makes every inserted value unique, so a leftover value
    // cannot pass for the current one.
    if (op < 4) {
      std::optional<std::uint64_t> previous;
      if (auto it = model.find(id); it != model.end()) previous = it->second;
      ASSERT_EQ(vec.insert(id, step), previous) << "step " << step;
      model[id] = step;
      sparse_len = std::max<std::size_t>(sparse_len, id + 1);
    } else if (op < 8) {
      std::optional<std::uint64_t> expected;
      if (auto it = model.find(id); it != model.end()) {
        expected = it->second;
        model.erase(it);
      }
      ASSERT_EQ(vec.remove(id), expected) << "step " << step;
    } else if (std::uint64_t* value = vec.get_mut(id)) {
      ASSERT_EQ(model.count(id), 1u) << "step " << step;
      *value = model[id] = ~step;
    } else {
      ASSERT_EQ(model.count(id), 0u) << "step " << step;
    }
    ASSERT_EQ(vec.sparse().size(), sparse_len) << "step " << step;
    // Without this wrapper a fatal failure in the helper would return here and the loop would
    // carry on with a broken container.
    ASSERT_NO_FATAL_FAILURE(expect_consistent(vec, model)) << "step " << step;
  }
  // Every id of the range was inserted at some point.
  EXPECT_EQ(vec.sparse().size(), kIdRange);
}

// With `answer` left out, the call is expected to return nothing. A removal that finds an entry
// needs a filler for `value` first, as in {Remove, 7, 0, 'x'}.
struct Op {
  enum Kind { Insert, Remove } kind;
  std::uint64_t id;
  char value = 0;                   // for Insert
  std::optional<char> answer = {};  // what the call returns
};

struct EdgeCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::pair<std::uint64_t, char>> iteration;  // dense order afterwards
  std::size_t sparse_len;
};

TEST(DenseVecTest, EdgeCases) {
  // In the hole-filling case, ids 7, 2, 5 occupy dense slots 0, 1, 2; removing 7 moves 5 into slot
  // 0, leaving 5, 2. The sparse length stays 8, which is the largest id plus one.
  const EdgeCase cases[] = {
      {"empty container", {}, {}, 0},
      {"remove from empty container", {{Op::Remove, 0}}, {}, 0},
      {"insert grows sparse to id + 1", {{Op::Insert, 5, 'a'}}, {{5, 'a'}}, 6},
      {"insert over an entry returns the old value", {{Op::Insert, 5, 'a'}, {Op::Insert, 5, 'b', 'a'}}, {{5, 'b'}}, 6},
      {"iteration is insertion order, not id order",
       {{Op::Insert, 7, 'x'}, {Op::Insert, 2, 'y'}, {Op::Insert, 5, 'z'}},
       {{7, 'x'}, {2, 'y'}, {5, 'z'}},
       8},
      {"removal moves the last entry into the hole",
       {{Op::Insert, 7, 'x'}, {Op::Insert, 2, 'y'}, {Op::Insert, 5, 'z'}, {Op::Remove, 7, 0, 'x'}},
       {{5, 'z'}, {2, 'y'}},
       8},
      {"replaced entry keeps its dense slot",
       {{Op::Insert, 1, 'a'}, {Op::Insert, 2, 'b'}, {Op::Insert, 1, 'c', 'a'}},
       {{1, 'c'}, {2, 'b'}},
       3},
      {"removing the only entry", {{Op::Insert, 3, 'a'}, {Op::Remove, 3, 0, 'a'}, {Op::Remove, 3}}, {}, 4},
      {"removing the last dense slot",
       {{Op::Insert, 1, 'a'}, {Op::Insert, 4, 'b'}, {Op::Remove, 4, 0, 'b'}},
       {{1, 'a'}},
       5},
      {"remove beyond sparse does not grow it", {{Op::Insert, 1, 'a'}, {Op::Remove, 100}}, {{1, 'a'}}, 2},
      {"sparse never shrinks", {{Op::Insert, 9, 'a'}, {Op::Remove, 9, 0, 'a'}, {Op::Insert, 0, 'b'}}, {{0, 'b'}}, 10},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    DenseVec<char> vec;
    std::unordered_map<std::uint64_t, char> model;
    for (const Op& op : c.ops) {
      if (op.kind == Op::Insert) {
        EXPECT_EQ(vec.insert(op.id, op.value), op.answer);
        model[op.id] = op.value;
      } else {
        EXPECT_EQ(vec.remove(op.id), op.answer);
        model.erase(op.id);
      }
    }
    EXPECT_EQ(iterated(vec), c.iteration);
    EXPECT_EQ(vec.sparse().size(), c.sparse_len);
    expect_consistent(vec, model);
  }
}

TEST(DenseVecTest, GetAnswersNothingForIdsWithoutEntry) {
  DenseVec<std::string> vec;
  EXPECT_EQ(vec.get(0), nullptr);
  vec.insert(5, "a");
  EXPECT_EQ(vec.get(3), nullptr);  // inside sparse, empty
  EXPECT_EQ(vec.get(6), nullptr);  // beyond sparse
  // The marker value is acceptable as a lookup key and finds nothing; only inserting it is fatal,
  // as the death test below shows.
  EXPECT_EQ(vec.get_mut(kEmpty), nullptr);
  ASSERT_NE(vec.get(5), nullptr);
  EXPECT_EQ(*vec.get(5), "a");
}

TEST(DenseVecTest, IterMutChangesValuesOnly) {
  DenseVec<int> vec;
  vec.insert(4, 40);
  vec.insert(1, 10);
  // The pair is taken by value, yet the write must reach the container: 40 + 4 gives 44 and 10 + 1
  // gives 11, with the order unchanged.
  for (auto [id, value] : vec.iter_mut()) value += static_cast<int>(id);
  EXPECT_EQ(iterated(vec), (std::vector<std::pair<std::uint64_t, int>>{{4, 44}, {1, 11}}));
}

TEST(DenseVecTest, OwnsItsValuesAndHandsBackRemovedOnes) {
  // Declared outside the inner scope because each Counted writes to the ledger when destroyed, so
  // the ledger has to outlive the container and both returned values.
  Ledger ledger;
  {
    DenseVec<Counted> vec;
    vec.insert(1, Counted(ledger, 1));
    vec.insert(2, Counted(ledger, 2));
    vec.insert(3, Counted(ledger, 3));

    std::optional<Counted> replaced = vec.insert(2, Counted(ledger, 20));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->value(), 2);
    std::optional<Counted> removed = vec.remove(1);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->value(), 1);
    EXPECT_TRUE(ledger.destroyed.empty()) << "values handed to the caller were destroyed";
    EXPECT_EQ(ledger.live, 4);  // 20, 3 in the container; 2, 1 with the caller
  }
  EXPECT_EQ(ledger.live, 0);
}

// The insert runs in a child process, and its error output must match the text, where both sides
// print as 2^64 - 1.
TEST(DenseVecDeathTest, IdEqualToTheEmptyMarkerIsFatal) {
  DenseVec<int> vec;
  EXPECT_DEATH(vec.insert(std::numeric_limits<std::uint64_t>::max(), 1),
               "assertion `left != right` failed: Id has to be < usize::MAX\n"
               "  left: 18446744073709551615\n right: 18446744073709551615");
}

}  // namespace
