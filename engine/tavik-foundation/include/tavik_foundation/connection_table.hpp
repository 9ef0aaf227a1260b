#pragma once
// `ConnectionTable`: the bounded table of the open connections of a local
// server, so that peers which connect and then send nothing, or too little,
// can take neither every descriptor of the process nor every place of the
// server. A connection is waiting from its accept until its server says it
// has begun its request (`mark_begun`, at its first byte) or is busy
// (`mark_busy`: its request is whole, or it is being answered). A new
// connection that finds the table full takes the place of, in this order:
//   1. the oldest waiting connection that has been silent for `settle`;
//   2. the oldest connection that began its request `slow_head` ago or more
//      and has not finished it: a peer that sends a byte now and then and
//      never its request gives way, one in the middle of a real request not;
//   3. the oldest waiting connection, however new.
// It is refused only when every place is held by a busy connection or by one
// that has only just begun its request.
//
// Thread safety: none; a server touches its table from its I/O thread only.
// The table holds its connections weakly: they own themselves (their pending
// operations keep them alive) and leave the table through `remove`.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace tavik_foundation {

struct ConnectionTimes {
  // A silent connection younger than this is a request on its way, not an idle peer.
  std::chrono::milliseconds settle{50};
  // A request whose head takes longer than this is a peer holding its place.
  std::chrono::milliseconds slow_head{250};
};

// `Connection` has `void close()`, which ends the connection's pending
// operations and may call `remove` for it.
template <class Connection>
class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionTable(std::size_t capacity, ConnectionTimes times = {})
      : capacity_(std::max<std::size_t>(1, capacity)), times_(times) {}

  // Enters `connection` as waiting. In a full table one connection (see
  // above) is closed and leaves first. False, with nothing entered, when no
  // connection gives way.
  bool admit(const std::shared_ptr<Connection>& connection) {
    if (entries_.size() >= capacity_) {
      const auto giving_way = yielding_entry(Clock::now());
      if (giving_way == entries_.end()) return false;
      const std::shared_ptr<Connection> evicted = giving_way->connection.lock();
      entries_.erase(giving_way);
      if (evicted) evicted->close();
    }
    entries_.push_back({connection, connection.get(), State::Waiting, Clock::now()});
    return true;
  }

  // The server has the connection's first bytes; its request is not whole yet.
  void mark_begun(const Connection& connection) {
    const auto entry = find(connection);
    if (entry == entries_.end() || entry->state != State::Waiting) return;
    entry->state = State::Begun;
    entry->since = Clock::now();
  }

  // The server has the connection's whole request, or is answering it: it no
  // longer gives way to new ones.
  void mark_busy(const Connection& connection) {
    if (const auto entry = find(connection); entry != entries_.end()) entry->state = State::Busy;
  }

  // The connection has closed; its place is free. Unknown connections are ignored.
  void remove(const Connection& connection) {
    if (const auto entry = find(connection); entry != entries_.end()) entries_.erase(entry);
  }

  // The connections that have sent nothing yet, oldest first.
  std::vector<std::shared_ptr<Connection>> waiting() const {
    return collect([](const Entry& entry) { return entry.state == State::Waiting; });
  }

  // Every connection in the table, oldest first.
  std::vector<std::shared_ptr<Connection>> open() const {
    return collect([](const Entry&) { return true; });
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  enum class State { Waiting, Begun, Busy };
  struct Entry {
    std::weak_ptr<Connection> connection;
    const Connection* key;
    State state;
    Clock::time_point since;  // of the accept while waiting, of the first bytes once begun
  };

  auto yielding_entry(Clock::time_point now) {
    const auto oldest = [&](State state, Clock::duration at_least) {
      return std::ranges::find_if(entries_,
                                  [&](const Entry& e) { return e.state == state && now - e.since >= at_least; });
    };
    if (const auto idle = oldest(State::Waiting, times_.settle); idle != entries_.end()) return idle;
    if (const auto slow = oldest(State::Begun, times_.slow_head); slow != entries_.end()) return slow;
    return oldest(State::Waiting, Clock::duration::zero());
  }

  std::vector<std::shared_ptr<Connection>> collect(auto&& wanted) const {
    std::vector<std::shared_ptr<Connection>> found;
    for (const Entry& entry : entries_) {
      if (!wanted(entry)) continue;
      if (std::shared_ptr<Connection> connection = entry.connection.lock()) found.push_back(std::move(connection));
    }
    return found;
  }

  auto find(const Connection& connection) {
    return std::ranges::find_if(entries_, [&](const Entry& entry) { return entry.key == &connection; });
  }

  std::size_t capacity_;
  ConnectionTimes times_;
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace tavik_foundation
