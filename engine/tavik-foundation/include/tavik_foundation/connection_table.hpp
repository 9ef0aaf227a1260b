#pragma once
// `ConnectionTable`: the bounded table of the open connections of a local
// server, so that peers which connect and then send nothing, or too little,
// can take neither every descriptor of the process nor every place of the
// server. A connection is waiting from its accept until its server marks it
// busy (the server says when: at its first byte, or once its request is
// whole); a new connection that finds the table full takes the place of the
// oldest waiting one, and is refused only when every place is held by a busy
// connection.
//
// Thread safety: none; a server touches its table from its I/O thread only.
// The table holds its connections weakly: they own themselves (their pending
// operations keep them alive) and leave the table through `remove`.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace tavik_foundation {

// `Connection` has `void close()`, which ends the connection's pending
// operations and may call `remove` for it.
template <class Connection>
class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t capacity) : capacity_(std::max<std::size_t>(1, capacity)) {}

  // Enters `connection` as waiting. In a full table the oldest waiting
  // connection is closed and leaves first. False, with nothing entered, when
  // every place is held by a busy connection.
  bool admit(const std::shared_ptr<Connection>& connection) {
    if (entries_.size() >= capacity_) {
      const auto oldest = std::ranges::find_if(entries_, [](const Entry& entry) { return entry.waiting; });
      if (oldest == entries_.end()) return false;
      const std::shared_ptr<Connection> evicted = oldest->connection.lock();
      entries_.erase(oldest);
      if (evicted) evicted->close();
    }
    entries_.push_back({connection, connection.get(), true});
    return true;
  }

  // The server is receiving the connection's request or answering it: it no
  // longer gives way to new ones.
  void mark_busy(const Connection& connection) {
    if (const auto entry = find(connection); entry != entries_.end()) entry->waiting = false;
  }

  // The connection has closed; its place is free. Unknown connections are ignored.
  void remove(const Connection& connection) {
    if (const auto entry = find(connection); entry != entries_.end()) entries_.erase(entry);
  }

  // The connections not yet marked busy, oldest first.
  std::vector<std::shared_ptr<Connection>> waiting() const {
    return collect([](const Entry& entry) { return entry.waiting; });
  }

  // Every connection in the table, oldest first.
  std::vector<std::shared_ptr<Connection>> open() const {
    return collect([](const Entry&) { return true; });
  }

  std::size_t size() const { return entries_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    const Connection* key;
    bool waiting;
  };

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
  std::vector<Entry> entries_;  // oldest first
};

}  // namespace tavik_foundation
