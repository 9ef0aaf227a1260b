#pragma once
// Small asset types and a fixture for the streamer's tests: objects are put
// into an in-memory content store, and load jobs either queue in a channel the
// test runs by hand or go to a real streaming thread pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"

namespace tavik_asset_streamer::testing {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Bytes;
using tavik_archive::ByteSpan;

// Root record: kind tag (1 byte, 0 = value, 1 = loader error, 2 = throw),
// 7 zero bytes, then a little-endian 64-bit value.
enum class TestKind : std::uint8_t { Value = 0, LoaderError = 1, Throw = 2 };

inline Bytes test_payload(std::uint64_t value, std::uint8_t kind = 0) {
  Bytes bytes(16, 0);
  bytes[0] = kind;
  std::memcpy(bytes.data() + 8, &value, sizeof value);
  return bytes;
}

inline std::uint64_t read_u64(ByteSpan bytes, std::size_t at) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Counts live values, so a test sees when the store drops one.
inline std::atomic<int>& live_test_assets() {
  static std::atomic<int> count{0};
  return count;
}

struct TestAsset {
  static constexpr std::string_view kTypePath = "tavik_asset_streamer::testing::TestAsset";
  static constexpr std::size_t kRootSize = 16;

  explicit TestAsset(std::uint64_t v) : value(v) { ++live_test_assets(); }
  TestAsset(const TestAsset& other) : value(other.value) { ++live_test_assets(); }
  TestAsset(TestAsset&& other) noexcept : value(other.value) { ++live_test_assets(); }
  TestAsset& operator=(const TestAsset&) = default;
  TestAsset& operator=(TestAsset&&) = default;
  ~TestAsset() { --live_test_assets(); }

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return tavik_archive::in_field(validator.tag(root, 3, "TestKind"), "ArchivedTestAsset", "kind");
  }
  static std::expected<void, std::string> load(ByteSpan root, const cas::Cid& cid, StreamingContext& context) {
    const std::size_t at = root.size() - kRootSize;
    switch (root[at]) {
      case 1: return std::unexpected(std::string("the test loader refused this asset"));
      case 2: throw std::runtime_error("the test loader threw");
      default: context.loading_asset(cid, TestAsset(read_u64(root, at + 8))); return {};
    }
  }

  std::uint64_t value;
};

// Root record: the 33-byte id of a `TestAsset` it depends on.
struct ParentAsset {
  static constexpr std::string_view kTypePath = "tavik_asset_streamer::testing::ParentAsset";
  static constexpr std::size_t kRootSize = cas::kCidSize;

  static tavik_archive::Check check(tavik_archive::Validator& validator, std::uint64_t root) {
    return cas::check_cid(validator, root);
  }
  static std::expected<void, std::string> load(ByteSpan root, const cas::Cid& cid, StreamingContext& context) {
    const cas::Cid child_cid = cas::load_cid(root, root.size() - kRootSize);
    AssetHandle<TestAsset> child = context.request_dependency<TestAsset>(child_cid);
    context.loading_asset(cid, ParentAsset{std::move(child)});
    return {};
  }

  AssetHandle<TestAsset> child;
};

// Never registered: its lookups must stop the program naming it.
struct StreamedTextureAsset {
  static constexpr std::string_view kTypePath = "tavik_texture_streamer::StreamedTextureAsset";
};

class StreamerTest : public ::testing::Test {
 protected:
  StreamerTest() {
    database->register_type<TestAsset>();
    database->register_type<ParentAsset>();
  }
  ~StreamerTest() override { kEvictReleasedAssets.set(false); }

  cas::Cid put(const Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }
  cas::Cid put_value(std::uint64_t value, std::uint8_t kind = 0) { return put(test_payload(value, kind)); }
  cas::Cid put_parent(const cas::Cid& child) {
    tavik_archive::Writer writer;
    tavik_archive::Record record(writer, cas::kCidSize);
    cas::put_cid(record, 0, child);
    record.commit();
    return put(std::move(writer).finish());
  }

  StreamingContext context(std::optional<SubKey> subkey = std::nullopt) {
    return StreamingContext(job_channel.sender, database, content, subkey);
  }

  // Runs every queued job (and those they queue) on this thread; returns how many ran.
  int run_queued_jobs() {
    int ran = 0;
    while (auto job = job_channel.receiver.try_recv()) {
      (*job)();
      ++ran;
    }
    return ran;
  }

  TypedAssetStore<TestAsset>& store() { return TypedAssetStore<TestAsset>::get(*database); }

  std::shared_ptr<tavik_key_value_store_api::testing::MemoryKvStore> kv =
      std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>();
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::IntegrityCheckedContentStore>(std::make_shared<cas::KvContentStore>(kv));
  std::shared_ptr<AssetDatabase> database = std::make_shared<AssetDatabase>();
  tavik_foundation::Channel<LoadJob> job_channel = tavik_foundation::channel<LoadJob>();
};

}  // namespace tavik_asset_streamer::testing
