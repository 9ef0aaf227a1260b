#pragma once
// The asset database and its typed stores: one `TypedAssetStore<T>` per
// registered asset type, each a sharded map from `AssetKey` to an entry that
// holds the loaded value, the shared handle and the load group it arrived
// with. Loaders deliver through the store's channel; only the per-frame
// `update` (on the frame's thread) puts values in place, retires replaced ones,
// reports failures and evicts released entries.
//
// Thread safety: requests, lookups and deliveries may come from any thread;
// every entry access takes its shard's reader-writer lock. A read guard from
// `try_get` holds its shard's read lock, so drop it before requesting the same
// key on that thread. Registration happens before the database is shared.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "tavik_asset_streamer/load_group.hpp"
#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_asset_streamer {

using tavik_content_addressable_storage::Cid;

// Eviction of released entries (7c03143c0e64c6f9, off by default).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kEvictReleasedAssets;

// The device's LUID when it reports one, so that two devices keep their own copies.
using SubKey = std::array<std::uint8_t, 8>;

struct AssetKey {
  std::optional<SubKey> subkey;
  Cid cid;
  bool operator==(const AssetKey&) const = default;
};

// Lookups hash on every call, so the hash works in a fixed buffer and
// allocates nothing.
struct AssetKeyHash {
  std::size_t operator()(const AssetKey& key) const;
};

// What a caller may learn about a key without touching its value.
enum class AssetStatus : std::uint8_t { Absent, Pending, Ready, Failed };

template <class T>
struct StoreMessage {
  struct Loaded {
    T asset;
    AssetKey key;
    LoadGroupRef group;
  };
  struct Failed {
    AssetKey key;
    LoadGroupRef group;
    std::string text;
  };
  struct Released {
    AssetKey key;
  };
  std::variant<Loaded, Failed, Released> value;
};

struct StoreEvent {
  struct Loaded {
    AssetKey key;
    LoadGroupRef group;
  };
  struct Failed {
    AssetKey key;
    std::string text;
  };
  struct Removed {
    AssetKey key;
  };
  std::variant<Loaded, Failed, Removed> value;
};

// Shared by every outside copy of one entry's handle; the last copy to go
// tells the store, which evicts the entry later if nobody took a new one.
template <class T>
class HandleToken {
 public:
  HandleToken(AssetKey key, tavik_foundation::Sender<StoreMessage<T>> sender)
      : key_(std::move(key)), sender_(std::move(sender)) {}
  HandleToken(const HandleToken&) = delete;
  HandleToken& operator=(const HandleToken&) = delete;
  ~HandleToken() {
    // The store may be gone already; then nobody is left to tell.
    (void)sender_.send(StoreMessage<T>{typename StoreMessage<T>::Released{key_}});
  }
  const AssetKey& key() const { return key_; }

 private:
  AssetKey key_;
  tavik_foundation::Sender<StoreMessage<T>> sender_;
};

template <class T>
class AssetHandle {
 public:
  AssetHandle() = default;
  explicit AssetHandle(std::shared_ptr<HandleToken<T>> token) : token_(std::move(token)) {}
  const AssetKey& key() const { return token_->key(); }
  bool operator==(const AssetHandle& other) const { return token_ == other.token_; }
  explicit operator bool() const { return token_ != nullptr; }

 private:
  std::shared_ptr<HandleToken<T>> token_;
};

// What a version-aware lookup found: the newest version visible, an older
// visible version to use while the newest loads, or nothing visible yet.
template <class T>
struct RequestOutcome {
  struct Ready {
    AssetHandle<T> handle;
  };
  struct Fallback {
    AssetHandle<T> requested;
    AssetHandle<T> current;
  };
  struct Pending {
    AssetHandle<T> handle;
  };
  std::variant<Ready, Fallback, Pending> value;
};

template <class T>
struct AssetEntry {
  std::optional<T> asset;
  std::weak_ptr<HandleToken<T>> handle;
  LoadGroupRef latch;         // the group that requested the load
  LoadGroupRef loaded_latch;  // the group the current value was delivered with
  std::atomic<std::uint32_t> keep_alive{0};
  std::optional<std::string> failure;
  // The key's own outcome: complete once its load and the outcomes of what it
  // depends on are in, holding all their failures. Unlike `latch` it is not
  // shared with the requester's other loads, so a later requester of this key
  // learns of exactly the failures beneath it.
  LoadGroupRef outcome;
  // Set from the request until the load's result is applied; such an entry
  // is never evicted, so a load always finds its entry.
  bool in_flight = true;
};

// A shared view of a visible value; holds the shard's read lock.
template <class T>
class ReadGuard {
 public:
  ReadGuard(std::shared_lock<std::shared_mutex> lock, const T& value) : lock_(std::move(lock)), value_(&value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

class AssetDatabase;

class AnyAssetStore {
 public:
  virtual ~AnyAssetStore() = default;
  virtual const void* type_identity() const = 0;
  virtual void update(AssetDatabase& database) = 0;
};

template <class T>
const void* asset_type_identity() {
  static const char identity = 0;
  return &identity;
}

class AssetDatabase {
 public:
  // Registering a type again replaces (and drops) its earlier store.
  template <class T>
  void register_type();

  // Runs every store's update once, in registration order, then checks the count.
  void update();
  // Logs when the frame's updates did not run exactly once per store.
  void check_update_count() const;

  const AnyAssetStore* find(const void* identity) const {
    const auto found = stores_.find(identity);
    return found == stores_.end() ? nullptr : found->second.get();
  }
  AnyAssetStore* find(const void* identity) {
    const auto found = stores_.find(identity);
    return found == stores_.end() ? nullptr : found->second.get();
  }

  std::atomic<std::int32_t> update_count{0};

  // A load that failed for good, kept for those that must not go on without
  // it: a benchmark whose scene lost an asset measures a different scene.
  struct FailedLoad {
    std::string type_path;
    Cid cid;
    std::string cause;
  };
  void record_failed_load(FailedLoad failed);
  // The first failure recorded, if any; any thread.
  std::optional<FailedLoad> first_failed_load() const;

 private:
  std::unordered_map<const void*, std::unique_ptr<AnyAssetStore>> stores_;
  std::vector<const void*> order_;
  mutable std::mutex failed_lock_;
  std::optional<FailedLoad> first_failed_;
};

// What each asset type tells the store: its full type path for messages.
// Asset types define `static constexpr std::string_view kTypePath`.
template <class T>
concept NamedAsset = requires {
  { T::kTypePath } -> std::convertible_to<std::string_view>;
};

inline constexpr std::size_t kShardCount = 16;

template <NamedAsset T>
class TypedAssetStore final : public AnyAssetStore {
 public:
  using Entry = AssetEntry<T>;
  using Message = StoreMessage<T>;

  TypedAssetStore() {
    auto [sender, receiver] = tavik_foundation::channel<Message>();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }

  const void* type_identity() const override { return asset_type_identity<T>(); }

  static TypedAssetStore& get(AssetDatabase& database) {
    AnyAssetStore* store = database.find(asset_type_identity<T>());
    if (store == nullptr || store->type_identity() != asset_type_identity<T>()) {
      TAVIK_PANIC("TypedAssetStore::get failed for type: {}. Make sure the type is registered in the AssetDatabase!",
                  T::kTypePath);
    }
    return static_cast<TypedAssetStore&>(*store);
  }

  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<AssetKey, Entry, AssetKeyHash> entries;
  };

  // The bits just below the hash's top seven pick the shard.
  Shard& shard(const AssetKey& key) {
    static_assert(kShardCount == 16, "the shift below takes log2 of the shard count");
    return shards_[(static_cast<std::uint64_t>(AssetKeyHash{}(key)) << 7) >> (64 - 4)];
  }

  // The request core: the first request of a key inserts its entry and sends
  // the load (`send_load(outcome)` runs under the shard's write lock, so two
  // racing requests give one entry and one job); later ones share the handle,
  // and a requester from another group waits for the loading group as a
  // whole. `dependent`, when present, is the outcome of the key whose loader
  // asks for this one: it takes on this key's failures.
  template <class SendLoad>
  AssetHandle<T> request(const AssetKey& key, const LoadGroupRef& requester, const LoadGroupRef& dependent,
                         SendLoad&& send_load) {
    Shard& target = shard(key);
    std::unique_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    if (found != target.entries.end()) {
      Entry& entry = found->second;
      // A failure already recorded, here or beneath, reaches this requester
      // too, even when the group that loaded the key is done and there is
      // nothing to join.
      if (!join_group(entry.latch, requester)) hand_on_outcome(entry, requester);
      if (dependent) hand_on_outcome(entry, dependent);
      return AssetHandle<T>(outside_handle(entry, key));
    }
    requester->acquire();
    LoadGroupRef outcome = LoadGroup::create();
    outcome->acquire();
    if (dependent) join_group(outcome, dependent);
    send_load(outcome);
    Entry& entry = target.entries[key];
    entry.latch = requester;
    entry.outcome = std::move(outcome);
    return AssetHandle<T>(outside_handle(entry, key));
  }

  // The value, once it and every load of the group it came with are in place.
  std::optional<ReadGuard<T>> try_get(const AssetKey& key) {
    Shard& target = shard(key);
    std::shared_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    if (found == target.entries.end() || !is_visible(found->second)) return std::nullopt;
    if (!found->second.asset) tavik_panic("called `Option::unwrap()` on a `None` value");
    return ReadGuard<T>(std::move(lock), *found->second.asset);
  }

  // The value the outcome of a version-aware lookup points at: the fallback's
  // current version, else its one handle. A fallback keeps answering with the
  // older version after the newest became visible; a new lookup moves on.
  std::optional<ReadGuard<T>> try_get_best(const RequestOutcome<T>& outcome) {
    return std::visit(
        [&](const auto& found) {
          using Found = std::decay_t<decltype(found)>;
          if constexpr (std::is_same_v<Found, typename RequestOutcome<T>::Fallback>) {
            return try_get(found.current.key());
          } else {
            return try_get(found.handle.key());
          }
        },
        outcome.value);
  }

  AssetStatus status(const AssetKey& key) {
    Shard& target = shard(key);
    std::shared_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    if (found == target.entries.end()) return AssetStatus::Absent;
    const Entry& entry = found->second;
    if (entry.failure && !entry.asset) return AssetStatus::Failed;
    return is_visible(entry) ? AssetStatus::Ready : AssetStatus::Pending;
  }

  std::optional<std::string> failure(const AssetKey& key) {
    Shard& target = shard(key);
    std::shared_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    return found == target.entries.end() ? std::nullopt : found->second.failure;
  }

  // A new outside handle of an existing entry.
  std::optional<AssetHandle<T>> handle_of(const AssetKey& key) {
    Shard& target = shard(key);
    std::unique_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    if (found == target.entries.end()) return std::nullopt;
    return AssetHandle<T>(outside_handle(found->second, key));
  }

  // Keeps an entry whose last holder let go for three more updates.
  void keep_alive(const AssetKey& key) {
    Shard& target = shard(key);
    std::shared_lock lock(target.mutex);
    const auto found = target.entries.find(key);
    if (found == target.entries.end()) tavik_panic("called `Option::unwrap()` on a `None` value");
    found->second.keep_alive.exchange(3, std::memory_order_acq_rel);
  }

  void send(Message message) {
    // A closed channel drops the message and what it holds.
    (void)sender_->send(std::move(message));
  }

  tavik_foundation::Receiver<StoreEvent> subscribe() {
    auto [sender, receiver] = tavik_foundation::channel<StoreEvent>();
    std::unique_lock lock(subscribers_->mutex);
    subscribers_->senders.push_back(std::move(sender));
    return std::move(receiver);
  }

  std::size_t retired_count() const {
    std::lock_guard lock(retired_mutex_);
    return retired_.size();
  }

  void update(AssetDatabase& database) override {
    database.update_count.fetch_sub(1, std::memory_order_acq_rel);
    age_retired();
    std::unordered_set<AssetKey, AssetKeyHash> released;
    while (auto message = receiver_->try_recv()) {
      std::visit([&](auto& value) { apply(std::move(value), released); }, message->value);
    }
    if (!kEvictReleasedAssets.get()) return;
    for (const AssetKey& key : released) try_evict(key);
  }

 private:
  struct Subscribers {
    std::shared_mutex mutex;
    std::vector<tavik_foundation::Sender<StoreEvent>> senders;

    // Drops every subscriber whose receiving end is gone, keeping the order.
    void notify(const StoreEvent& event) {
      std::unique_lock lock(mutex);
      std::erase_if(senders, [&](const auto& sender) { return !sender.send(event).has_value(); });
    }
  };

  struct RetiredAsset {
    std::uint32_t frames_left = 3;
    T asset;
  };

  static bool is_visible(const Entry& entry) { return entry.loaded_latch && entry.loaded_latch->is_complete(); }

  std::shared_ptr<HandleToken<T>> outside_handle(Entry& entry, const AssetKey& key) {
    if (auto token = entry.handle.lock()) return token;
    auto token = std::make_shared<HandleToken<T>>(key, *sender_);
    entry.handle = token;
    return token;
  }

  void age_retired() {
    std::lock_guard lock(retired_mutex_);
    for (RetiredAsset& retired : retired_) retired.frames_left -= retired.frames_left > 0 ? 1 : 0;
    std::erase_if(retired_, [](const RetiredAsset& retired) { return retired.frames_left == 0; });
  }

  // `group` waits for the entry's outcome, or takes its failures when it is
  // complete (or already waits for `group`, which a cycle would make).
  static void hand_on_outcome(const Entry& entry, const LoadGroupRef& group) {
    if (join_group(entry.outcome, group)) return;
    for (std::string& text : entry.outcome->failures()) group->add_failure(std::move(text));
  }

  void apply(typename Message::Released released_message, std::unordered_set<AssetKey, AssetKeyHash>& released) {
    released.insert(std::move(released_message.key));
  }

  void apply(typename Message::Loaded loaded, std::unordered_set<AssetKey, AssetKeyHash>&) {
    LoadGroupRef outcome;
    {
      Shard& target = shard(loaded.key);
      std::unique_lock lock(target.mutex);
      const auto found = target.entries.find(loaded.key);
      if (found != target.entries.end()) {
        Entry& entry = found->second;
        if (entry.asset) {
          std::lock_guard retired_lock(retired_mutex_);
          retired_.push_back(RetiredAsset{3, std::move(*entry.asset)});
        }
        entry.asset.emplace(std::move(loaded.asset));
        entry.loaded_latch = loaded.group;
        entry.failure.reset();
        entry.in_flight = false;
        outcome = entry.outcome;
      }
    }
    if (outcome) outcome->release();
    (void)loaded.group->on_complete(
        [subscribers = subscribers_, key = loaded.key, group = std::weak_ptr(loaded.group)] {
          subscribers->notify(StoreEvent{StoreEvent::Loaded{key, group.lock()}});
        });
    loaded.group->release();
  }

  void apply(typename Message::Failed failed, std::unordered_set<AssetKey, AssetKeyHash>&) {
    LoadGroupRef outcome;
    {
      Shard& target = shard(failed.key);
      std::unique_lock lock(target.mutex);
      const auto found = target.entries.find(failed.key);
      if (found != target.entries.end()) {
        found->second.failure = failed.text;
        found->second.in_flight = false;
        outcome = found->second.outcome;
      }
    }
    if (outcome) {
      outcome->add_failure(failed.text);
      outcome->release();
    }
    subscribers_->notify(StoreEvent{StoreEvent::Failed{failed.key, failed.text}});
    failed.group->add_failure(std::move(failed.text));
    failed.group->release();
  }

  // Removes an entry nobody outside holds once its `keep_alive` has run out;
  // until then each pass counts it down and looks again next update.
  void try_evict(const AssetKey& key) {
    {
      Shard& target = shard(key);
      std::unique_lock lock(target.mutex);
      const auto found = target.entries.find(key);
      if (found == target.entries.end()) return;
      Entry& entry = found->second;
      if (entry.in_flight || !entry.handle.expired()) return;
      if (entry.keep_alive.load(std::memory_order_acquire) > 0) {
        entry.keep_alive.fetch_sub(1, std::memory_order_acq_rel);
        send(Message{typename Message::Released{key}});
        return;
      }
      // The value goes with the node, after the shard is unlocked.
      auto node = target.entries.extract(found);
      lock.unlock();
      subscribers_->notify(StoreEvent{StoreEvent::Removed{key}});
    }
  }

  std::array<Shard, kShardCount> shards_;
  std::optional<tavik_foundation::Sender<Message>> sender_;
  std::optional<tavik_foundation::Receiver<Message>> receiver_;
  std::shared_ptr<Subscribers> subscribers_ = std::make_shared<Subscribers>();
  mutable std::mutex retired_mutex_;
  std::vector<RetiredAsset> retired_;
};

template <class T>
void AssetDatabase::register_type() {
  const void* identity = asset_type_identity<T>();
  if (stores_.find(identity) == stores_.end()) order_.push_back(identity);
  stores_[identity] = std::make_unique<TypedAssetStore<T>>();
}

}  // namespace tavik_asset_streamer
