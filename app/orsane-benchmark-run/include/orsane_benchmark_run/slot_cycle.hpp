#pragma once
// The two small rules that keep a benchmark run's late-arriving data aligned
// with its recorded frames: `SlotCycle` tells on which updates the GPU results
// of a frame-in-flight slot belong to a recorded frame (they come back one full
// rotation of the slots later), and `take_within_limit` tells how many pending
// per-frame values (image-quality samples) may still be appended. Both are
// plain values owned by one run on the render thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace orsane_benchmark_run {

// The name of a frame-in-flight slot ("frame 0", "frame 1", "frame 2"), shared
// between the frame function and the run.
using SlotName = std::shared_ptr<const std::string>;

class SlotCycle {
 public:
  enum class State : std::uint8_t { Empty, Recording, Draining, Finished };

  // Called once per update with the slot whose results just came back and
  // whether the run reached its end in this update. True when those results
  // belong to a recorded frame: from the second rotation on while recording,
  // then once for each slot of the last rotation after the end. A frame that
  // is not `recorded` (the one that starts past a timed run's end) puts no
  // slot of its own in the rotation.
  bool observe(const SlotName& slot, bool ending, bool recorded = true);

  bool is_finished() const { return state_ == State::Finished; }
  State state() const { return state_; }

 private:
  bool front_is(const SlotName& slot) const;

  State state_ = State::Empty;
  std::deque<SlotName> queue_;
};

// How many of `pending` values to append when `recorded` are already there
// and the run has counted `limit` frames. Without `limiting` (the run has not
// reached its end) everything pending is taken. Once limiting, the values stop
// at the frame count and `done` is set when nothing more is to come; a run
// that limits before any value was recorded takes none.
std::size_t take_within_limit(bool& done, std::size_t pending, std::size_t recorded, std::size_t limit, bool limiting);

}  // namespace orsane_benchmark_run
