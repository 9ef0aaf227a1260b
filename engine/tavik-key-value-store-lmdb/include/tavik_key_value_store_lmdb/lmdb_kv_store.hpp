#pragma once
// `LmdbKvStore`: the persistent `KvStore` of the cooked asset database,
// "cooked_data/asset.db" below a root directory, spread over 16 LMDB
// environments ("LmdbShard_0" to "LmdbShard_15") by SeaHash(key) mod 16. Reads
// hand out the value where it lies in the memory map; writes grow a shard's map
// when a value does not fit.
//
// Thread safety: any thread may call any operation. Each shard has one lock:
// reads take it shared while they run, `put` takes it upgradable for its whole
// run (writes to one shard are serialised, reads go on) and exclusive only to
// grow the map. A blob or range view keeps its read transaction open until it
// is dropped, on any thread; while any is alive the shard's map is not grown,
// and a `put` that needs growth fails instead (see `put`).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_key_value_store_api/kv_store.hpp"

namespace tavik_key_value_store_lmdb {

using tavik_key_value_store_api::ByteSpan;
using tavik_key_value_store_api::KvStoreError;

inline constexpr std::size_t kShardCount = 16;
inline constexpr std::uint64_t kInitialMapSize = 134'217'728;  // 128 MiB, also the growth unit
inline constexpr unsigned kMaxReaders = 4096;

// The shard a key lives in, the same on every run and machine.
std::size_t shard_of(ByteSpan key);

// How much a full shard's map grows to take a value of `value_len` bytes:
// value_len + 1 rounded up to whole 128 MiB units, so one resize suffices.
std::uint64_t map_growth(std::uint64_t value_len);

// "LmdbShard_" and the shard number.
std::string shard_directory_name(std::size_t shard);

// LMDB's name for a return code ("MapFull", "NotFound", ...), or "Other(<code>)"
// for operating-system errors.
std::string lmdb_error_name(int code);

struct LmdbKvStoreOptions {
  // When absent: the "lmdb-store-root" toggle when set, else the engine data directory.
  std::optional<std::filesystem::path> root = {};
  // Opens every environment read-only and without LMDB's lock file; the
  // database must exist.
  bool read_only = false;
};

class LmdbKvStore final : public tavik_key_value_store_api::KvStore {
 public:
  // Opens all 16 shards below <root>/cooked_data/asset.db, creating their
  // directories. Stops the program when a directory cannot be created
  // ("Failed to create path to Lmdb Shard") or a shard cannot be opened
  // ("Failed to create Lmdb Shard").
  static std::shared_ptr<LmdbKvStore> open_default(const LmdbKvStoreOptions& options);
  // As `open_default`, but a shard that cannot be opened is an error naming
  // its folder: among them a data file shorter than the pages its meta page
  // counts (reading past its end would stop the process with SIGBUS).
  static std::expected<std::shared_ptr<LmdbKvStore>, KvStoreError> open(const LmdbKvStoreOptions& options);

  ~LmdbKvStore() override;
  LmdbKvStore(const LmdbKvStore&) = delete;
  LmdbKvStore& operator=(const LmdbKvStore&) = delete;

  // The shard's map size rounded down to whole pages.
  std::expected<std::uint64_t, KvStoreError> capacity(std::size_t shard) const;

  // Defined in the source; named here only so that blobs there can hold one.
  struct Shard;

 protected:
  void do_persist() override {}
  // One committed transaction per call. On MapFull the map grows by the value
  // size rounded up to 128 MiB and the write is tried again, up to
  // `lmdb-store-max-set-attempts` tries in all, after which the program stops.
  // Growth needs that no blob or view of the shard is alive (LMDB remaps the
  // file, which would leave them pointing at freed memory): while one is, the
  // write fails with `Other` instead.
  std::expected<void, KvStoreError> do_put(ByteSpan key, ByteSpan value,
                                           const tavik_key_value_store_api::Precondition& precondition) override;
  // `KeyNotFound` only when the key is absent (or cannot be a key: empty or
  // longer than LMDB's limit); every other LMDB failure is `Other`.
  std::expected<std::unique_ptr<tavik_key_value_store_api::Blob>, KvStoreError> do_get(ByteSpan key) override;
  // Stops the program on LMDB failures other than not-found.
  std::expected<bool, KvStoreError> do_contains(ByteSpan key) override;
  // Every put is already committed.
  std::expected<void, KvStoreError> do_flush() override { return {}; }

 private:
  explicit LmdbKvStore(std::vector<std::shared_ptr<Shard>> shards);

  std::vector<std::shared_ptr<Shard>> shards_;
};

}  // namespace tavik_key_value_store_lmdb
