#pragma once
// A move-only value that reports to a Ledger: how many instances are alive,
// which values were destroyed in which order, and any instance destroyed twice.
// Containers that leak, double-destroy or copy their values show up here.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavik_collections::testing {

struct Ledger {
  int live = 0;
  int destroyed_twice = 0;
  std::vector<int> destroyed;  // values of non-moved-from instances, in destruction order

  ~Ledger() {
    EXPECT_EQ(live, 0) << "instances leaked";
    EXPECT_EQ(destroyed_twice, 0);
  }
};

class Counted {
 public:
  static constexpr int kMovedFrom = -1;

  Counted(Ledger& ledger, int value) : ledger_(&ledger), value_(value) { ++ledger_->live; }
  Counted(Counted&& other) noexcept : ledger_(other.ledger_), value_(other.value_) {
    other.value_ = kMovedFrom;
    ++ledger_->live;
  }
  Counted& operator=(Counted&& other) noexcept {
    if (value_ != kMovedFrom) ledger_->destroyed.push_back(value_);
    value_ = other.value_;
    other.value_ = kMovedFrom;
    return *this;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (state_ != kAlive) {
      ++ledger_->destroyed_twice;
      return;
    }
    state_ = kDead;
    --ledger_->live;
    if (value_ != kMovedFrom) ledger_->destroyed.push_back(value_);
  }

  int value() const { return value_; }

 private:
  static constexpr std::uint32_t kAlive = 0xA11FEu;
  static constexpr std::uint32_t kDead = 0xDEADu;

  Ledger* ledger_;
  int value_;
  std::uint32_t state_ = kAlive;
};

template <typename Range>
std::vector<int> values_of(const Range& range) {
  std::vector<int> out;
  for (const Counted& c : range) out.push_back(c.value());
  return out;
}

}  // namespace tavik_collections::testing
