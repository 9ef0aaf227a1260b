// The client thread: one poll loop over the request socket, the table
// subscription and an eventfd that the handle writes after queueing a request.
// Every request waits in `pending_` under its id until its reply, a refusal or
// its deadline, whichever comes first, and is answered exactly once.

#include <fmt/format.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/thread.hpp"
#include "tavik_workspace_recipe/recipe_archive.hpp"
#include "tavik_zmq_client/wire.hpp"
#include "tavik_zmq_client/zmq_client.hpp"

namespace tavik_zmq_client {

namespace {

using Clock = std::chrono::steady_clock;
using wire::RequestKind;

// A reply has exactly 3 frames and a push 2; anything longer is refused
// without keeping its frames.
constexpr std::size_t kMaxFrames = 3;
// Messages taken from one socket per loop turn, so a flood on one endpoint
// cannot starve the other or the request queue.
constexpr int kMessagesPerTurn = 64;

// One request awaiting its outcome. `kind` and the alternative held in `reply` must agree (a bool
// sender for a build, a `FeatureToggleReply` sender for toggles), because `take_reply` compares
// only `kind` before it picks the sender with `std::get`.
struct Pending {
  RequestKind kind;
  Clock::time_point deadline;
  std::variant<tavik_foundation::Sender<bool>, tavik_foundation::Sender<FeatureToggleReply>> reply;
};

// Sends the negative answer but leaves `pending_` alone: callers pass an entry that was never
// inserted, was already extracted, or is erased right afterwards. For a build the reason reaches
// only the log, since the caller's channel carries a bare false.
void answer_failure(Pending& pending, const std::string& reason) {
  TAVIK_WARN(kLogTarget, "Asset server request {} failed: {}", wire::kind_text(pending.kind), reason);
  if (auto* build = std::get_if<tavik_foundation::Sender<bool>>(&pending.reply)) {
    (void)build->send(false);
  } else {
    (void)std::get<tavik_foundation::Sender<FeatureToggleReply>>(pending.reply).send(std::unexpected(reason));
  }
}

// `Refused` means the oversized message has been consumed in full, so the next call starts at a
// fresh message.
enum class Received { Nothing, Message, Refused };

// Takes the next message's frames without waiting. A message with more frames
// or bytes than allowed is drained and refused; only its first frame is kept,
// so a reply's request id can still settle its request.
Received receive_message(zmq::socket_t& socket, std::size_t max_bytes, std::vector<zmq::message_t>& frames) {
  frames.clear();
  zmq::message_t frame;
  if (!socket.recv(frame, zmq::recv_flags::dontwait)) return Received::Nothing;
  bool refused = false;
  std::size_t bytes = 0;
  while (true) {
    // Both `more()` and `size()` have to be read before the frame is moved into `frames`, which
    // leaves it empty.
    const bool more = frame.more();
    bytes += frame.size();
    // The byte limit covers the sum of all frames, id and kind included. With a limit of 1048576,
    // an 8-byte id and a 15-byte kind leave 1048553 bytes for the body.
    if (frames.size() == kMaxFrames || bytes > max_bytes) {
      refused = true;
      // A fourth frame, or a body that exceeds the limit, cuts the list back to the id frame. If
      // the first frame alone is too large, the list is still empty and stays so, and no id can be
      // recovered.
      frames.resize(std::min<std::size_t>(frames.size(), 1));
    }
    if (!refused) frames.push_back(std::move(frame));
    if (!more) break;
    // The remaining parts of a multipart message are already here.
    (void)socket.recv(frame, zmq::recv_flags::none);
  }
  return refused ? Received::Refused : Received::Message;
}

// The views borrow the frames' memory, so they must be used up before the next `receive_message`
// clears the vector.
std::vector<std::string_view> views_of(const std::vector<zmq::message_t>& frames) {
  std::vector<std::string_view> views;
  views.reserve(frames.size());
  for (const zmq::message_t& frame : frames) views.emplace_back(frame.data<char>(), frame.size());
  return views;
}

// The context comes first so that it is built before the sockets and destroyed after them;
// terminating a ZeroMQ context waits until its sockets are closed.
struct Sockets {
  zmq::context_t context{1};
  zmq::socket_t requests{context, zmq::socket_type::dealer};
  zmq::socket_t tables{context, zmq::socket_type::sub};
};

// State of the client thread. Once `run` has started, only that thread uses the members, so
// `pending_` and the sockets need no lock; other threads reach the loop through the request
// channel and the eventfd.
class Loop {
 public:
  Loop(std::unique_ptr<Sockets> sockets, ClientSettings settings,
       tavik_foundation::Receiver<AssetServerRequest> requests, ClientThread::TableSink deliver_table, int wake_fd)
      : sockets_(std::move(sockets)),
        settings_(settings),
        requests_(std::move(requests)),
        deliver_table_(std::move(deliver_table)),
        wake_fd_(wake_fd) {}

  void run() {
    try {
      while (turn()) {
      }
    } catch (const zmq::error_t& error) {
      TAVIK_ERROR(kLogTarget, "Asset server client stopped: {}", error.what());
    }
    // Unanswered requests see their reply channels close when `pending_` goes.
  }

 private:
  // One pass of the loop; false ends the thread. Deadlines are checked last, so a reply taken in
  // this pass wins over a deadline that has just gone by.
  bool turn() {
    zmq_pollitem_t items[] = {
        {static_cast<void*>(sockets_->requests), 0, ZMQ_POLLIN, 0},
        {static_cast<void*>(sockets_->tables), 0, ZMQ_POLLIN, 0},
        {nullptr, wake_fd_, ZMQ_POLLIN, 0},
    };
    if (zmq_poll(items, 3, poll_timeout_ms()) < 0) {
      // A signal interrupting the poll is no failure; the next turn computes a new timeout and
      // polls again.
      if (zmq_errno() == EINTR) return true;
      throw zmq::error_t();
    }
    if (items[2].revents & ZMQ_POLLIN) {
      // Reading resets the eventfd counter to zero, however many wake-ups were added to it. Left
      // unread, it would make every following poll return at once.
      std::uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
    }
    // Requests are drained every turn, not only on a wake-up, so one queued
    // between a drain and the next poll waits at most one turn.
    if (!take_requests()) return false;
    if (items[0].revents & ZMQ_POLLIN) take_replies();
    if (items[1].revents & ZMQ_POLLIN) take_tables();
    expire(Clock::now());
    return true;
  }

  // Scans all entries because id order is not deadline order: with the default settings, build 1
  // may wait 10 minutes while toggle request 2, sent later, is due after 10 seconds.
  long poll_timeout_ms() const {
    // For `zmq_poll`, -1 means to wait without limit, which is right when no deadline is running.
    if (pending_.empty()) return -1;
    Clock::time_point earliest = Clock::time_point::max();
    for (const auto& [id, pending] : pending_) earliest = std::min(earliest, pending.deadline);
    // Rounding up matters: with 0.4 ms left, truncation would give 0 and the loop would spin until
    // the deadline. A deadline already past gives a negative count, which is raised to 0 so that
    // it is not taken for an endless wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now());
    return std::max<long>(0, static_cast<long>(left.count()));
  }

  // False once every request sender is gone: the handle was dropped.
  bool take_requests() {
    while (true) {
      auto request = requests_.try_recv();
      if (!request) return request.error() != tavik_foundation::RecvError::Disconnected;
      if (auto* build = std::get_if<BuildWorkspace>(&*request)) {
        // `recipe` must outlive the `send` call below, which receives only a view of its bytes.
        const auto recipe = tavik_workspace_recipe::serialize(*build->recipe);
        send(RequestKind::BuildWorkspace, {reinterpret_cast<const char*>(recipe.data()), recipe.size()},
             settings_.build_timeout, std::move(build->reply));
      } else {
        send(RequestKind::FeatureToggles, {}, settings_.feature_toggle_timeout,
             std::move(std::get<RequestFeatureToggles>(*request).reply));
      }
    }
  }

  // Assigns an id, queues the three frames and records the request. The timeout runs from this
  // point, when the thread picks the request up, and not from the moment the caller queued it.
  template <typename Reply>
  void send(RequestKind kind, std::string_view body, std::chrono::milliseconds timeout, Reply reply) {
    // Ids start at 1 and count up, and one is used even if the send fails. A late reply to an
    // expired request therefore finds no entry and cannot settle a newer request.
    const std::uint64_t id = next_id_++;
    Pending pending{kind, Clock::now() + timeout, std::move(reply)};
    const auto frames = wire::encode_request(id, kind, body);
    // Once the first part is queued, ZeroMQ accepts the rest of the message.
    if (!sockets_->requests.send(zmq::buffer(frames[0]), zmq::send_flags::sndmore | zmq::send_flags::dontwait)) {
      answer_failure(pending, "the request queue to the asset server is full");
      return;
    }
    (void)sockets_->requests.send(zmq::buffer(frames[1]), zmq::send_flags::sndmore);
    (void)sockets_->requests.send(zmq::buffer(frames[2]), zmq::send_flags::none);
    // Recording after the send is early enough, since replies are read by this same thread, later
    // in the turn.
    pending_.emplace(id, std::move(pending));
  }

  // Stops when the socket is empty or after `kMessagesPerTurn` messages; whatever is left makes
  // the next poll return immediately.
  void take_replies() {
    std::vector<zmq::message_t> frames;
    for (int i = 0; i < kMessagesPerTurn; ++i) {
      const Received received = receive_message(sockets_->requests, settings_.max_reply_bytes, frames);
      if (received == Received::Nothing) return;
      if (received == Received::Refused) {
        refuse_reply(views_of(frames), "too many frames or bytes");
        continue;
      }
      take_reply(views_of(frames));
    }
  }

  // A reply whose id is readable settles that request even when the rest is
  // malformed, so the caller is not kept waiting until the deadline.
  // An empty node when no request waits for this reply's id.
  using PendingNode = std::map<std::uint64_t, Pending>::node_type;
  // Extracting removes the entry from the map while the node keeps it alive for the caller, so a
  // second reply with the same id finds nothing. The length check also guards `wire_id`, which
  // reads exactly 8 bytes.
  PendingNode take_pending(const std::vector<std::string_view>& frames) {
    if (frames.empty() || frames[0].size() != wire::kRequestIdBytes) return {};
    return pending_.extract(wire_id(frames[0]));
  }

  void refuse_reply(const std::vector<std::string_view>& frames, const std::string& reason) {
    if (PendingNode pending = take_pending(frames)) {
      answer_failure(pending.mapped(), fmt::format("malformed reply: {}", reason));
    } else {
      TAVIK_WARN(kLogTarget, "Refused a reply from the asset server: {}", reason);
    }
  }

  // Decoding comes before the lookup, so a malformed reply still has its entry in `pending_` when
  // `refuse_reply` looks for it.
  void take_reply(const std::vector<std::string_view>& frames) {
    auto reply = wire::decode_reply(frames);
    if (!reply) {
      refuse_reply(frames, reply.error());
      return;
    }
    PendingNode found = take_pending(frames);
    if (!found) {
      TAVIK_WARN(kLogTarget, "Refused a reply from the asset server: no request waits for it");
      return;
    }
    Pending& pending = found.mapped();
    // The entry is already out of the map here, so a reply of the wrong kind ends the request with
    // a failure; a correct one arriving later would be refused as unknown.
    if (reply->kind != pending.kind) {
      answer_failure(pending, "malformed reply: the reply kind differs from the request");
    } else if (auto* built = std::get_if<bool>(&reply->body)) {
      (void)std::get<tavik_foundation::Sender<bool>>(pending.reply).send(*built);
    } else {
      (void)std::get<tavik_foundation::Sender<FeatureToggleReply>>(pending.reply)
          .send(std::move(std::get<tavik_feature_toggles::FeatureToggleValues>(reply->body)));
    }
  }

  // Assembles the little-endian id: bytes 2C 01 followed by six zeros give 0x2C + (0x01 << 8) =
  // 300. The cast to `unsigned char` prevents sign extension, which would turn a byte of 0x80 or
  // more into set high bits.
  static std::uint64_t wire_id(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < wire::kRequestIdBytes; ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
  }

  void take_tables() {
    std::vector<zmq::message_t> frames;
    for (int i = 0; i < kMessagesPerTurn; ++i) {
      const Received received = receive_message(sockets_->tables, settings_.max_table_bytes, frames);
      if (received == Received::Nothing) return;
      if (received == Received::Refused) {
        TAVIK_WARN(kLogTarget, "Refused a table of contents from the asset server: too many frames or bytes");
        continue;
      }
      // `archive` points into `frames`, so the table is decoded by `deliver_table_` before the
      // next message replaces them. A refusal affects this one message and the loop goes on.
      const auto views = views_of(frames);
      auto archive = wire::decode_table_push(views);
      auto delivered = archive ? deliver_table_(*archive) : std::unexpected(archive.error());
      if (!delivered)
        TAVIK_WARN(kLogTarget, "Refused a table of contents from the asset server: {}", delivered.error());
    }
  }

  // A deadline equal to `now` counts as expired. Erasing returns the following entry, so the
  // iterator is advanced by hand only for entries that stay.
  void expire(Clock::time_point now) {
    for (auto entry = pending_.begin(); entry != pending_.end();) {
      if (entry->second.deadline > now) {
        ++entry;
        continue;
      }
      const auto timeout = entry->second.kind == RequestKind::BuildWorkspace ? settings_.build_timeout
                                                                             : settings_.feature_toggle_timeout;
      answer_failure(entry->second, fmt::format("no answer within {} ms", timeout.count()));
      entry = pending_.erase(entry);
    }
  }

  // Owned by the loop, so the sockets close when it is destroyed.
  std::unique_ptr<Sockets> sockets_;
  ClientSettings settings_;
  tavik_foundation::Receiver<AssetServerRequest> requests_;
  ClientThread::TableSink deliver_table_;
  // Borrowed: `ClientThread::State` owns the descriptor and closes it after joining the thread.
  int wake_fd_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Pending> pending_;
};

// Checks both endpoints before any socket exists, then sets the options before connecting, as
// ZeroMQ applies them to later connections. Connecting happens in the background, so success here
// does not mean that a server is running; an absent one shows up as requests that time out.
std::expected<std::unique_ptr<Sockets>, ZmqClientError> open_sockets(const ServerAddress& address,
                                                                     const ClientSettings& settings) {
  for (const std::string* endpoint : {&address.toc_addr, &address.kv_addr}) {
    if (!is_loopback_tcp_endpoint(*endpoint)) {
      return std::unexpected(
          ZmqClientError{ZmqClientErrorKind::InvalidAddress,
                         fmt::format("Asset server address `{}` is not tcp://127.0.0.1:<port>", *endpoint)});
    }
  }
  try {
    auto sockets = std::make_unique<Sockets>();
    // With no linger, unsent messages are discarded on close, so shutdown does not wait for a
    // server that is not there.
    sockets->requests.set(zmq::sockopt::linger, 0);
    sockets->requests.set(zmq::sockopt::maxmsgsize, static_cast<std::int64_t>(settings.max_reply_bytes));
    sockets->tables.set(zmq::sockopt::linger, 0);
    sockets->tables.set(zmq::sockopt::maxmsgsize, static_cast<std::int64_t>(settings.max_table_bytes));
    // ZeroMQ matches subscriptions by prefix, so a longer topic beginning with "toc" also arrives
    // and is left to `wire::decode_table_push` to judge.
    sockets->tables.set(zmq::sockopt::subscribe, wire::kTableOfContentsTopic);
    sockets->requests.connect(address.kv_addr);
    sockets->tables.connect(address.toc_addr);
    return sockets;
  } catch (const zmq::error_t& error) {
    return std::unexpected(ZmqClientError{ZmqClientErrorKind::SocketSetup,
                                          fmt::format("Could not open the asset-server sockets: {}", error.what())});
  }
}

}  // namespace

struct ClientThread::State {
  int wake_fd = -1;
  std::thread thread;

  // The order is wake, join, close: the thread polls `wake_fd` until it ends. The join returns
  // only once the loop has seen the request channel disconnected, so the request senders must be
  // gone before this runs. If `start` failed at the eventfd, there is neither a thread nor a
  // descriptor to release.
  ~State() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

// Defaulted here and not in the header because `std::unique_ptr<State>` needs the complete `State`
// to destroy it. Assigning over a running thread destroys its old state and so waits for that
// thread.
ClientThread::ClientThread() = default;
ClientThread::ClientThread(ClientThread&&) noexcept = default;
ClientThread& ClientThread::operator=(ClientThread&&) noexcept = default;
ClientThread::~ClientThread() = default;

void ClientThread::wake() const {
  // A handle over channels alone has no state, and waking it does nothing.
  if (!state_) return;
  const std::uint64_t one = 1;
  (void)::write(state_->wake_fd, &one, sizeof one);
}

// Sockets and eventfd are opened on the caller's thread, so a setup failure is returned to the
// caller before any thread exists.
std::expected<ClientThread, ZmqClientError> ClientThread::start(const ServerAddress& address,
                                                                const ClientSettings& settings,
                                                                tavik_foundation::Receiver<AssetServerRequest> requests,
                                                                TableSink deliver_table) {
  auto sockets = open_sockets(address, settings);
  if (!sockets) return std::unexpected(std::move(sockets.error()));
  auto state = std::make_unique<State>();
  // Non-blocking, so a read with no wake-up waiting cannot stall the loop.
  state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state->wake_fd < 0) {
    return std::unexpected(ZmqClientError{ZmqClientErrorKind::SocketSetup,
                                          fmt::format("Could not open the asset-server sockets: eventfd failed "
                                                      "(errno {})",
                                                      errno)});
  }
  // Sockets move to the thread before it starts and are never touched here again.
  state->thread = std::thread([loop = std::make_shared<Loop>(std::move(*sockets), settings, std::move(requests),
                                                             std::move(deliver_table), state->wake_fd)] {
    tavik_foundation::set_current_thread_name("Asset server client");
    // The thread's callable holds the only reference to the loop; when the thread ends, the
    // sockets and any unanswered `pending_` entries are destroyed with it.
    loop->run();
  });
  ClientThread thread;
  thread.state_ = std::move(state);
  return thread;
}

}  // namespace tavik_zmq_client
