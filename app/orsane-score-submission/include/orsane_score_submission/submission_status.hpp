#pragma once
// The submission state of one finished run, shared behind its own mutex
// between the run's submission thread (which writes it) and the screens
// (which poll it). Held by `std::shared_ptr`; any thread may call.

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace orsane_score_submission {

class SubmissionStatus {
 public:
  // The upload runs (or encoding failed before it started).
  struct Pending {};
  // The storage step failed; the error as the user sees it.
  struct Failed {
    std::string error;
  };
  // Stored: the service's submission id (empty when the run was kept without
  // a result page, e.g. stored locally only) and the codes of the
  // achievements the reply unlocked.
  struct Submitted {
    std::string submission_id;
    std::vector<std::uint32_t> achievements;
  };
  using State = std::variant<Pending, Failed, Submitted>;

  void set(State state) {
    const std::scoped_lock lock(mutex_);
    state_ = std::move(state);
  }

  State state() const {
    const std::scoped_lock lock(mutex_);
    return state_;
  }

  // Runs `read(state)` under the lock, for readers that must not see the state change halfway.
  template <class Read>
  auto read(Read&& read) const {
    const std::scoped_lock lock(mutex_);
    return read(state_);
  }

 private:
  mutable std::mutex mutex_;
  State state_ = Pending{};
};

}  // namespace orsane_score_submission
