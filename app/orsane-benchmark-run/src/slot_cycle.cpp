/*
 * Tracks slots whose recorded data waits to be collected. observe queues a slot when something was
 * recorded and returns true when the slot at the front of the queue comes round again. After the
 * ending call the queue drains without new entries until it is empty. take_within_limit is
 * separate and caps how much may still be taken.
 */
#include "orsane_benchmark_run/slot_cycle.hpp"

namespace orsane_benchmark_run {

// Two empty names match, and so do two distinct handles whose names are equal.
bool SlotCycle::front_is(const SlotName& slot) const {
  if (queue_.empty()) return false;
  const SlotName& front = queue_.front();
  if (front == slot) return true;
  return front && slot && *front == *slot;
}

bool SlotCycle::observe(const SlotName& slot, bool ending, bool recorded) {
  switch (state_) {
    case State::Empty:
      if (!recorded) {
        state_ = ending ? State::Finished : State::Empty;
        return false;
      }
      queue_.assign(1, slot);
      state_ = ending ? State::Draining : State::Recording;
      return false;
    case State::Recording: {
      // Queued before the front is tested: with A, B waiting, a recorded A makes A, B, A; the old
      // A is due and B, A remain.
      if (recorded) queue_.push_back(slot);
      bool due = false;
      if (front_is(slot)) {
        queue_.pop_front();
        due = true;
      }
      if (ending) state_ = queue_.empty() ? State::Finished : State::Draining;
      return due;
    }
    case State::Draining:
      if (queue_.empty()) {
        state_ = State::Finished;
        return false;
      }
      if (!front_is(slot)) return false;
      queue_.pop_front();
      if (queue_.empty()) state_ = State::Finished;
      return true;
    case State::Finished: return false;
  }
  return false;
}

std::size_t take_within_limit(bool& done, std::size_t pending, std::size_t recorded, std::size_t limit, bool limiting) {
  if (done) return 0;
  if (!limiting) return pending;
  if (recorded == 0 || recorded >= limit) {
    done = true;
    return 0;
  }
  // Limit 100 with 95 recorded leaves room for 5: 3 pending are all taken, while 20 pending give 5
  // and set done.
  const std::size_t room = limit - recorded;
  if (room > pending) return pending;
  done = true;
  return room;
}

}  // namespace orsane_benchmark_run
