/*
 * Implements the sharded LMDB store: opening hashes nothing and prepares every shard, while each
 * later operation hashes its key to one shard and works only there. A read opens a transaction,
 * looks the key up and, on success, hands the transaction to an LmdbBlob that ends it when
 * dropped. A write commits one transaction per attempt and enlarges the memory map between
 * attempts when LMDB reports it full. Two things in each shard coordinate this: its
 * UpgradableLock, and a count of open read transactions, which outlive the lock when a blob is
 * held.
 */
#include "tavik_key_value_store_lmdb/lmdb_kv_store.hpp"

#include <lmdb.h>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "tavik_foundation/panic.hpp"
#include "tavik_key_value_store_lmdb/seahash.hpp"
#include "tavik_key_value_store_lmdb/toggles.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace tavik_key_value_store_lmdb {

using tavik_key_value_store_api::Blob;
using tavik_key_value_store_api::ErrorCause;
using tavik_key_value_store_api::format_key;
using tavik_key_value_store_api::Precondition;

namespace {

// Indexed by code minus MDB_KEYEXIST, so the order must follow LMDB's numbering: MDB_MAP_FULL lies
// 7 above MDB_KEYEXIST and finds "MapFull".
constexpr std::array<const char*, 20> kLmdbErrorNames = {
    "KeyExist",   "NotFound",     "PageNotFound", "Corrupted", "Panic",      "VersionMismatch", "Invalid",
    "MapFull",    "DbsFull",      "ReadersFull",  "TlsFull",   "TxnFull",    "CursorFull",      "PageFull",
    "MapResized", "Incompatible", "BadRslot",     "BadTxn",    "BadValSize", "BadDbi"};
// LMDB headers that define a different range of codes fail to build here, instead of letting the
// lookup run past the table.
static_assert(MDB_LAST_ERRCODE - MDB_KEYEXIST + 1 == kLmdbErrorNames.size());

ErrorCause lmdb_cause(int code) { return ErrorCause{lmdb_error_name(code)}; }

KvStoreError lmdb_error(std::string message, int code) {
  return KvStoreError::other(std::move(message), lmdb_cause(code));
}

// Shared for reads; upgradable for the one writer, which reads may overlap;
// exclusive (reached only from upgradable) while the map is resized.
class UpgradableLock {
 public:
  void lock_shared() { rw_.lock_shared(); }
  void unlock_shared() { rw_.unlock_shared(); }
  // Excludes other writers but not readers, which use only `rw_`.
  void lock_upgradable() { upgrade_.lock(); }
  void unlock_upgradable() { upgrade_.unlock(); }
  // Call only while holding `upgrade_`: then at most one thread waits for exclusive access, and
  // two writers cannot block each other. Waits until the shared holders have left.
  void upgrade() { rw_.lock(); }
  void downgrade() { rw_.unlock(); }

 private:
  std::shared_mutex rw_;
  std::mutex upgrade_;
};

// The test is written as a subtraction because the sum itself could wrap around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// MDB_val has only a non-const pointer. Keys and plain puts are just read through it, so the
// const_cast leads to no write.
MDB_val as_val(ByteSpan bytes) { return MDB_val{bytes.size(), const_cast<std::uint8_t*>(bytes.data())}; }

}  // namespace

std::size_t shard_of(ByteSpan key) { return static_cast<std::size_t>(seahash(key) % kShardCount); }

std::uint64_t map_growth(std::uint64_t value_len) {
  // Dividing first and then adding one always leaves room beyond the value: 0 bytes give 1 unit,
  // 200 MiB give 2, and exactly 128 MiB also give 2, not 1.
  const std::uint64_t units = value_len / kInitialMapSize + 1;
  // Checked before multiplying: at the very top of the 64-bit range the product would wrap to 0,
  // so the result is capped.
  return units > std::numeric_limits<std::uint64_t>::max() / kInitialMapSize ? std::numeric_limits<std::uint64_t>::max()
                                                                             : units * kInitialMapSize;
}

std::string shard_directory_name(std::size_t shard) { return fmt::format("LmdbShard_{}", shard); }

std::string lmdb_error_name(int code) {
  // LMDB's own codes form one contiguous negative range. Operating-system errors are positive
  // errno values and fall through, so 13 becomes "Other(13)".
  if (code >= MDB_KEYEXIST && code <= MDB_LAST_ERRCODE) return kLmdbErrorNames[code - MDB_KEYEXIST];
  return fmt::format("Other({})", code);
}

// One LMDB environment with its lock. It is shared between the store and the blobs read from it,
// so the environment closes only after the last of them is gone.
struct LmdbKvStore::Shard {
  std::size_t index = 0;
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  std::size_t max_key_size = 0;
  UpgradableLock lock;
  // Read transactions open on the environment, those held by blobs and views
  // included; the map is resized only while this is 0.
  std::atomic<std::size_t> open_read_transactions{0};

  ~Shard() {
    // LMDB requires every transaction to be finished before this call; each blob holds a reference
    // to its shard until its own has ended. `env` is null if it could not even be created.
    if (env != nullptr) mdb_env_close(env);
  }

  bool can_be_key(ByteSpan key) const { return !key.empty() && key.size() <= max_key_size; }

  // Call with the shard lock held shared: a resize, which holds it exclusively, then cannot fall
  // between starting the transaction and counting it. A failed start is not counted. Each success
  // needs exactly one end_read.
  std::expected<MDB_txn*, int> begin_read() {
    MDB_txn* txn = nullptr;
    const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (rc != MDB_SUCCESS) return std::unexpected(rc);
    open_read_transactions.fetch_add(1);
    return txn;
  }

  void end_read(MDB_txn* txn) {
    // The transaction ends before the count falls, so a writer that sees 0 knows that none is left
    // on the old mapping. Blobs call this without the lock.
    mdb_txn_abort(txn);
    open_read_transactions.fetch_sub(1);
  }
};

namespace {

// Takes over a counted read transaction; the bytes point straight into the memory map and are
// valid only while it is open. It cannot be copied, since a second destructor would end the same
// transaction again.
class LmdbBlob final : public Blob {
 public:
  LmdbBlob(std::shared_ptr<LmdbKvStore::Shard> shard, MDB_txn* txn, MDB_val value)
      : shard_(std::move(shard)), txn_(txn), bytes_(static_cast<const std::uint8_t*>(value.mv_data), value.mv_size) {}
  // The body runs before the members are destroyed, so the environment is still open here even if
  // this blob holds the last reference to the shard.
  ~LmdbBlob() override { shard_->end_read(txn_); }
  LmdbBlob(const LmdbBlob&) = delete;
  LmdbBlob& operator=(const LmdbBlob&) = delete;

  ByteSpan bytes() const override { return bytes_; }

 private:
  std::shared_ptr<LmdbKvStore::Shard> shard_;
  MDB_txn* txn_;
  ByteSpan bytes_;
};

// The map reaches past the end of a truncated data file, and touching a page
// there raises SIGBUS: the file must hold every page the meta page counts.
std::expected<void, KvStoreError> check_data_file_length(const LmdbKvStore::Shard& shard,
                                                         const std::filesystem::path& directory) {
  MDB_envinfo info{};
  MDB_stat stat{};
  int rc = mdb_env_info(shard.env, &info);
  if (rc == MDB_SUCCESS) rc = mdb_env_stat(shard.env, &stat);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(
        lmdb_error(fmt::format("Could not inspect LMDB environment at `{}`", directory.string()), rc));
  }
  const std::filesystem::path data = directory / "data.mdb";
  std::error_code error;
  const std::uintmax_t length = std::filesystem::file_size(data, error);
  if (error) {
    return std::unexpected(
        KvStoreError::other(fmt::format("Could not read the length of `{}`: {}", data.string(), error.message())));
  }
  // Page numbers start at 0, hence the + 1: a last page of 9 with 4096-byte pages needs 10 * 4096
  // = 40960 bytes. A longer file is accepted.
  const std::uint64_t needed = (std::uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
  if (length < needed) {
    return std::unexpected(KvStoreError::other(
        fmt::format("The LMDB environment at `{}` is damaged: `data.mdb` holds {} bytes of the {} its pages need",
                    directory.string(), length, needed)));
  }
  return {};
}

std::expected<std::shared_ptr<LmdbKvStore::Shard>, KvStoreError> open_shard(const std::filesystem::path& directory,
                                                                            unsigned flags, std::size_t index) {
  // Owned from the start, so each early return below also closes the environment through the
  // destructor.
  auto shard = std::make_shared<LmdbKvStore::Shard>();
  shard->index = index;
  int rc = mdb_env_create(&shard->env);
  // Map size and reader limit are set before opening, as LMDB fixes the reader limit then. A
  // database that already uses more than 128 MiB is not cut down: LMDB raises a smaller setting to
  // the space in use.
  if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(shard->env, kInitialMapSize);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(shard->env, kMaxReaders);
  // Blobs carry their read transactions across threads, which needs MDB_NOTLS.
  if (rc == MDB_SUCCESS) rc = mdb_env_open(shard->env, directory.c_str(), flags | MDB_NOTLS, 0644);
  if (rc != MDB_SUCCESS) {
    return std::unexpected(lmdb_error(fmt::format("Could not open LMDB environment at `{}`", directory.string()), rc));
  }
  MDB_txn* txn = nullptr;
  // A read transaction is enough to open the unnamed default database, and it also works when the
  // environment is read-only.
  rc = mdb_txn_begin(shard->env, nullptr, MDB_RDONLY, &txn);
  if (rc == MDB_SUCCESS) {
    rc = mdb_dbi_open(txn, nullptr, 0, &shard->dbi);
    if (rc == MDB_SUCCESS) {
      // Committed although nothing was written: only then does the handle stay usable for later
      // transactions, whereas an abort would close it.
      rc = mdb_txn_commit(txn);
    } else {
      mdb_txn_abort(txn);
    }
  }
  if (rc != MDB_SUCCESS) {
    return std::unexpected(
        lmdb_error(fmt::format("Could not open default database in LMDB environment at `{}`", directory.string()), rc));
  }
  // Done before the shard is handed out, so no lookup can touch a missing page.
  if (auto whole = check_data_file_length(*shard, directory); !whole) return std::unexpected(std::move(whole.error()));
  // Asked of the library instead of assumed, because the limit is chosen when LMDB is built.
  shard->max_key_size = static_cast<std::size_t>(mdb_env_get_maxkeysize(shard->env));
  return shard;
}

// The order is option, then toggle, then default. An explicit option therefore wins even when the
// toggle is set.
std::filesystem::path resolve_root(const LmdbKvStoreOptions& options) {
  if (options.root) return *options.root;
  if (auto root = kLmdbStoreRoot.get()) return *root;
  return tavik_local_persistent_data::engine_data_dir();
}

}  // namespace

std::shared_ptr<LmdbKvStore> LmdbKvStore::open_default(const LmdbKvStoreOptions& options) {
  auto store = open(options);
  if (!store) TAVIK_PANIC("Failed to create Lmdb Shard: {}", store.error().debug());
  return std::move(*store);
}

std::expected<std::shared_ptr<LmdbKvStore>, KvStoreError> LmdbKvStore::open(const LmdbKvStoreOptions& options) {
  const std::filesystem::path directory = resolve_root(options) / "cooked_data" / "asset.db";
  // With MDB_NOLOCK LMDB keeps no table of readers, so nothing may write to these files while they
  // are open this way.
  const unsigned flags = options.read_only ? MDB_RDONLY | MDB_NOLOCK : 0;
  std::vector<std::shared_ptr<Shard>> shards;
  for (std::size_t n = 0; n < kShardCount; ++n) {
    const std::filesystem::path shard_directory = directory / shard_directory_name(n);
    std::error_code error;
    // Directories that already exist are no error. They are created in read-only mode too, where a
    // missing data file then makes opening the environment fail.
    std::filesystem::create_directories(shard_directory, error);
    if (error) TAVIK_PANIC("Failed to create path to Lmdb Shard: {}", error.message());
    auto shard = open_shard(shard_directory, flags, n);
    // The shards opened so far are closed as the vector goes out of scope; a store never exists
    // with only some of them.
    if (!shard) return std::unexpected(std::move(shard.error()));
    shards.push_back(std::move(*shard));
  }
  return std::shared_ptr<LmdbKvStore>(new LmdbKvStore(std::move(shards)));
}

LmdbKvStore::LmdbKvStore(std::vector<std::shared_ptr<Shard>> shards) : shards_(std::move(shards)) {}

LmdbKvStore::~LmdbKvStore() = default;

std::expected<std::uint64_t, KvStoreError> LmdbKvStore::capacity(std::size_t shard) const {
  TAVIK_ASSERT(shard < shards_.size(), "no Lmdb Shard {}", shard);
  MDB_envinfo info{};
  if (const int rc = mdb_env_info(shards_[shard]->env, &info); rc != MDB_SUCCESS) {
    return std::unexpected(lmdb_error("LMDB info() failed", rc));
  }
  MDB_stat stat{};
  if (const int rc = mdb_env_stat(shards_[shard]->env, &stat); rc != MDB_SUCCESS) {
    return std::unexpected(lmdb_error("LMDB stat() failed", rc));
  }
  // Rounds down by integer division: 10,000 bytes with 4,096-byte pages give 8,192. do_put builds
  // its new map size on this value. No shard lock is taken here, which lets do_put call it while
  // holding the lock exclusively.
  return std::uint64_t{info.me_mapsize} / stat.ms_psize * stat.ms_psize;
}

std::expected<std::unique_ptr<Blob>, KvStoreError> LmdbKvStore::do_get(ByteSpan key) {
  const std::shared_ptr<Shard>& shard = shards_[shard_of(key)];
  // LMDB rejects such keys outright; none of them can have been stored.
  if (!shard->can_be_key(key)) return std::unexpected(KvStoreError::key_not_found(key));
  // Held only until this function returns, not for the life of the blob; from then on the open
  // transaction count is what keeps the map from being resized.
  std::shared_lock lock(shard->lock);
  auto txn = shard->begin_read();
  if (!txn) return std::unexpected(lmdb_error("Could not start read-only transaction in Lmdb Shard", txn.error()));
  MDB_val k = as_val(key);
  MDB_val value{};
  const int rc = mdb_get(*txn, shard->dbi, &k, &value);
  // The blob now owns the transaction, so this is the one path after a successful start that does
  // not call end_read.
  if (rc == MDB_SUCCESS) return std::make_unique<LmdbBlob>(shard, *txn, value);
  shard->end_read(*txn);
  if (rc == MDB_NOTFOUND) return std::unexpected(KvStoreError::key_not_found(key));
  return std::unexpected(lmdb_error(fmt::format("Could not read `{}` from LMDB", format_key(key)), rc));
}

std::expected<bool, KvStoreError> LmdbKvStore::do_contains(ByteSpan key) {
  const std::shared_ptr<Shard>& shard = shards_[shard_of(key)];
  if (!shard->can_be_key(key)) return false;
  std::shared_lock lock(shard->lock);
  auto txn = shard->begin_read();
  if (!txn) return std::unexpected(lmdb_error("Could not start read-only transaction in Lmdb Shard", txn.error()));
  MDB_val k = as_val(key);
  MDB_val value{};
  const int rc = mdb_get(*txn, shard->dbi, &k, &value);
  // Ended before the result is judged, so every outcome below leaves nothing open. Only the return
  // code is used, not the value's bytes.
  shard->end_read(*txn);
  if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
    return std::unexpected(lmdb_error(fmt::format("Cannot check if `{}` exists in LMDB", format_key(key)), rc));
  }
  return rc == MDB_SUCCESS;
}

std::expected<void, KvStoreError> LmdbKvStore::do_put(ByteSpan key, ByteSpan value, const Precondition&) {
  Shard& shard = *shards_[shard_of(key)];
  shard.lock.lock_upgradable();
  // Releases the writer's place on every way out. It is declared outside the loop, so it is
  // destroyed after the Downgrade guard inside it and the two halves of the lock open in reverse
  // order.
  struct Unlock {
    UpgradableLock& lock;
    ~Unlock() { lock.unlock_upgradable(); }
  } unlock{shard.lock};

  const std::uint32_t limit = kLmdbStoreMaxSetAttempts.get();
  const std::uint64_t step = map_growth(value.size());
  // Has no end condition: it leaves by return or by the panic. With a limit of 3 the write is
  // tried in rounds 0, 1 and 2, and round 3 stops the program; with 0 it stops before any write.
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (attempt >= limit) {
      const auto current = capacity(shard.index);
      if (!current) return std::unexpected(current.error());
      TAVIK_PANIC(
          "Exhausted all {} attempts to store {} bytes to an LMDB shard, whose capacity is now {} bytes. Growth is "
          "sized to fit the value, so this is unlikely to be a capacity problem: check for a long-lived read "
          "transaction or for the volume being out of space. `lmdb-store-max-set-attempts` raises the attempt count.",
          kLmdbStoreMaxSetAttempts.get(), value.size(), *current);
    }

    MDB_txn* txn = nullptr;
    if (const int rc = mdb_txn_begin(shard.env, nullptr, 0, &txn); rc != MDB_SUCCESS) {
      return std::unexpected(lmdb_error("LMDB cannot begin RwTxn", rc));
    }
    MDB_val k = as_val(key);
    MDB_val v = as_val(value);
    int rc = mdb_put(txn, shard.dbi, &k, &v, 0);
    // LMDB frees the transaction on commit even when the commit fails, so abort belongs only to
    // the failed put. Either way no write transaction is open when the map is resized below.
    if (rc == MDB_SUCCESS) {
      rc = mdb_txn_commit(txn);
    } else {
      mdb_txn_abort(txn);
    }
    if (rc == MDB_SUCCESS) return {};
    // The map can fill up during the put or during the commit; both arrive here as MDB_MAP_FULL
    // and are worth another try. Any other code would not be helped by growing.
    if (rc != MDB_MAP_FULL) {
      return std::unexpected(
          lmdb_error(fmt::format("Could not store {} bytes under `{}` in LMDB", value.size(), format_key(key)), rc));
    }

    // Resizing remaps the file; a read transaction still open would keep
    // pointers into the old mapping. The exclusive lock stops new ones.
    shard.lock.upgrade();
    // Lives for one round of the loop, so reads run again during the next write attempt.
    struct Downgrade {
      UpgradableLock& lock;
      ~Downgrade() { lock.downgrade(); }
    } downgrade{shard.lock};
    // No new transaction can start now, so the count can only fall. The write does not wait for
    // it: a thread that holds a blob itself would otherwise block forever.
    if (const std::size_t open = shard.open_read_transactions.load(); open != 0) {
      return std::unexpected(KvStoreError::other(fmt::format(
          "Lmdb Shard {} is full and cannot grow to store {} bytes while {} blobs or views of it are held; drop them "
          "and write again",
          shard.index, value.size(), open)));
    }
    const auto current = capacity(shard.index);
    if (!current) return std::unexpected(current.error());
    // A 128 MiB map that must take a 10-byte value grows to 256 MiB; a 200 MiB value would raise
    // it to 384 MiB.
    const std::uint64_t new_size = saturating_add(*current, step);
    // LMDB takes a size_t, which may be narrower than 64 bits, so the size is capped instead of
    // cut off.
    const std::size_t map_size = new_size > std::numeric_limits<std::size_t>::max()
                                     ? std::numeric_limits<std::size_t>::max()
                                     : static_cast<std::size_t>(new_size);
    if (const int resized = mdb_env_set_mapsize(shard.env, map_size); resized != MDB_SUCCESS) {
      return std::unexpected(lmdb_error("LMDB set_map_size() failed", resized));
    }
  }
}

}  // namespace tavik_key_value_store_lmdb
