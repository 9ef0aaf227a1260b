// The storage queue on a real device (lavapipe with the validation layer):
// reads land byte-equal in buffers, textures and mip chains; configuration,
// capacity, short reads, batch order and staging back-pressure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <thread>

#include "streamer_fixture.hpp"
#include "tavik_asset_streamer/storage_queue.hpp"
#include "tavik_render_backend_vulkan/testing/gpu_test_support.hpp"

namespace tavik_asset_streamer::testing {
namespace {

namespace vk_support = tavik_render_backend_vulkan::test_support;
using ::testing::HasSubstr;

// Answers ranged reads from the store it wraps, but cuts the bytes of
// `short_cid` in half and holds reads of `gated_cid` until `open_gate`.
class ControlledStore final : public cas::ContentStore {
 public:
  explicit ControlledStore(std::shared_ptr<cas::ContentStore> inner) : inner_(std::move(inner)) {}
  std::expected<cas::Cid, cas::ContentStoreError> put(const cas::Object& object) override {
    return inner_->put(object);
  }
  std::expected<std::unique_ptr<cas::Blob>, cas::ContentStoreError> get(const cas::Cid& cid) override {
    return inner_->get(cid);
  }
  std::expected<bool, cas::ContentStoreError> contains(const cas::Cid& cid) override { return inner_->contains(cid); }
  std::expected<cas::ByteView, cas::ContentStoreError> get_range(const cas::Cid& cid, std::uint64_t offset,
                                                                 std::uint64_t length) override {
    // Waits on the thread that asked for the range, which holds up that worker alone. The
    // predicate is tested before sleeping, so a gate opened earlier lets the read straight
    // through.
    if (gated_cid && cid == *gated_cid) {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [&] { return gate_open_; });
    }
    auto view = inner_->get_range(cid, offset, length);
    // A short read is a success with too few bytes, not an error: 1024 asked gives 512. Errors
    // from the wrapped store pass through unchanged.
    if (view && short_cid && cid == *short_cid) return view->slice(0, view->size() / 2);
    return view;
  }
  // The gate stays open once opened, so calling this again does no harm; TearDown relies on that.
  void open_gate() {
    {
      std::lock_guard lock(mutex_);
      gate_open_ = true;
    }
    opened_.notify_all();
  }

  // Tests set these before they enqueue the reads concerned, since get_range looks at both without
  // taking the mutex.
  std::optional<cas::Cid> short_cid;
  std::optional<cas::Cid> gated_cid;

 private:
  std::shared_ptr<cas::ContentStore> inner_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool gate_open_ = false;
};

class StorageQueueTest : public StreamerTest {
 public:
  // The devices are created once for the whole suite and deleted explicitly at its end, not during
  // the destruction of static objects.
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-asset-streamer-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }

 protected:
  // device() takes the first entry, so an empty list must stop the test here.
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override {
    // Opened even when a test ended early, so that no worker stays blocked in a gated read and
    // nothing waits for it in vain.
    controlled->open_gate();
    vk_support::expect_no_validation_errors();
  }
  static api::Device& device() { return *devices_->at(0); }

  // The last setting gives the queue two IO threads: in the batch order test one is held at the
  // gate while the other serves the fast read. A refused configuration fails the test and gives
  // back null.
  std::shared_ptr<StorageQueue> make_queue(std::uint64_t request_size = 8192, std::uint32_t max_in_flight = 16) {
    auto queue = StorageQueue::create(device(), controlled, {"test", request_size, max_in_flight, 2});
    EXPECT_TRUE(queue.has_value()) << (queue ? "" : queue.error());
    return queue ? *queue : nullptr;
  }

  // Returns when the GPU has finished, so results can be read and resources released right after
  // it.
  static void submit_and_wait(std::unique_ptr<api::CommandBuffer> command_buffer) {
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    device().graphics_queue()->submit(std::move(list), {})->wait();
  }

  // Flushes (submitting each frame's copies) until `sequence` completes; the
  // bound only keeps a broken build from hanging.
  std::vector<std::uint64_t> flush_until_complete(StorageQueue& queue, std::uint64_t sequence) {
    std::vector<std::uint64_t> tags;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!queue.is_complete(sequence) && std::chrono::steady_clock::now() < give_up) {
      // Each flush records into a command buffer of its own, which is submitted whether or not any
      // copy was ready.
      auto command_buffer = device().graphics_queue()->create_command_buffer();
      const FlushResult result = queue.flush(*command_buffer);
      // Requests of one batch may become ready in different flushes, so the tags are gathered over
      // all of them.
      tags.insert(tags.end(), result.tags.begin(), result.tags.end());
      submit_and_wait(std::move(command_buffer));
      std::this_thread::yield();
    }
    EXPECT_TRUE(queue.is_complete(sequence));
    return tags;
  }

  std::vector<std::uint8_t> read_back(const std::shared_ptr<api::Buffer>& buffer) {
    // The buffer is captured by reference, which is fine because the copy is recorded before this
    // call returns.
    return copy_and_read_back(buffer->size_in_bytes(), [&](api::DmaCommandEncoder& dma, const auto& target) {
      dma.copy_buffer_to_buffer(buffer, target);
    });
  }

  // Mip `mip` of `texture` with rows `row_pitch` apart, as the GPU holds it.
  std::vector<std::uint8_t> read_back_mip(const std::shared_ptr<api::Texture>& texture, std::uint32_t mip,
                                          std::uint32_t row_pitch, std::uint64_t size) {
    return copy_and_read_back(size, [&](api::DmaCommandEncoder& dma, const auto& target) {
      dma.copy_texture_subresource_to_buffer(texture, target,
                                             {.texture_box = api::TextureBox::from_mip(*texture, mip),
                                              .mip_level = mip,
                                              .buffer_row_pitch_in_bytes = row_pitch});
    });
  }

  // Records `copy` into a host-readable buffer of `size` bytes, runs it and
  // gives back what it wrote.
  template <class Copy>
  std::vector<std::uint8_t> copy_and_read_back(std::uint64_t size, Copy&& copy) {
    auto target = device().create_buffer("readback", size, {.location = api::MemoryLocation::GpuToCpu});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    copy(*dma, target);
    // Recorded after the copy and within the same encoder, so that the copied bytes are what the
    // host reads below.
    dma->mark_buffer_for_readback(target);
    command_buffer->end_dma(std::move(dma));
    submit_and_wait(std::move(command_buffer));
    // Read only after submit_and_wait has returned; before that the copy might not have run.
    const auto bytes = target->readback_contents();
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) return {};
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return std::vector<std::uint8_t>(data, data + bytes->size());
  }

  // Each byte is index * 7 + seed, cut to 8 bits: with seed 1, index 37 gives 260, stored as 4.
  // The values repeat every 256 bytes. Different seeds give different contents and so different
  // cids.
  static Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(index * 7 + seed);
    return bytes;
  }

  // The visible rows of an image whose rows lie `pitch` apart.
  static Bytes rows(const std::uint8_t* bytes, std::uint32_t row_bytes, std::uint32_t pitch, std::uint32_t count) {
    // Leaves out the padding between rows. With 64 visible bytes and a pitch of 256, bytes 64 to
    // 255 of each row are not compared, as an image copy need not write them.
    Bytes visible;
    for (std::uint32_t row = 0; row < count; ++row) {
      visible.insert(visible.end(), bytes + row * pitch, bytes + row * pitch + row_bytes);
    }
    return visible;
  }

  // Wraps the store of the base fixture, so what a test puts there can also be read through the
  // gate.
  std::shared_ptr<ControlledStore> controlled = std::make_shared<ControlledStore>(content);
  static inline std::vector<std::shared_ptr<api::Device>>* devices_ = nullptr;
};

// 1024 is accepted and 1000 is not. 0 has to be refused as well, although it divides evenly by any
// alignment. The last row has a valid request size, so only the missing IO thread can be the
// cause.
TEST_F(StorageQueueTest, ConfigurationIsChecked) {
  const struct {
    std::uint64_t request_size;
    std::uint32_t io_threads;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {1000, 1, "StorageQueue 'cfg' request size 1000 is not a valid texture copy offset"},
      {0, 1, "StorageQueue 'cfg' request size 0 is not a valid texture copy offset"},
      {1024, 1, nullptr},
      {1024, 0, "storage queue `cfg` needs at least one IO thread"},
  };
  for (const auto& row : cases) {
    auto queue = StorageQueue::create(device(), content, {"cfg", row.request_size, 4, row.io_threads});
    if (row.refusal == nullptr) {
      EXPECT_TRUE(queue.has_value()) << row.request_size;
    } else {
      ASSERT_FALSE(queue.has_value()) << row.request_size;
      EXPECT_EQ(queue.error(), row.refusal);
    }
  }
}

TEST_F(StorageQueueTest, EmptySubmitIsCompleteAtOnce) {
  auto queue = make_queue();
  // No earlier batch is pending, so no flush is needed.
  EXPECT_TRUE(queue->is_complete(queue->submit()));
}

TEST_F(StorageQueueTest, RequestsBeyondTheLimitOrSlotAreRejected) {
  auto queue = make_queue(1024, 128);
  const cas::Cid cid = put(pattern(1024, 1));
  auto buffer = device().create_buffer("destination", 1024, {});
  // Nothing is submitted in this loop, so no request can finish and free its place: 128 fill the
  // limit and the next one is turned away.
  for (int request = 0; request < 128; ++request) {
    ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(cid, 0, 16), 0}));
  }
  EXPECT_FALSE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(cid, 0, 16), 0}));
  EXPECT_EQ(queue->stats().requests_rejected, 1u);
  auto small = make_queue(1024, 4);
  // One byte more than the slot of 1024. The queue is new and its limit of 4 untouched, so size is
  // the only reason left to reject it.
  EXPECT_FALSE(small->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(cid, 0, 1025), 0}));
  EXPECT_EQ(small->stats().requests_rejected, 1u);
}

TEST_F(StorageQueueTest, ReadsLandInABufferByteEqual) {
  auto queue = make_queue();
  const Bytes payload = pattern(4096, 3);
  const cas::Cid cid = put(payload);
  auto buffer = device().create_buffer("destination", 2048, {});
  // Bytes 512 to 1535 of the object are to land at 256 to 1279 of the buffer. The tag 17 has no
  // meaning to the queue and must come back from the flush that handles the request.
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 256}}, StorageSource::create(cid, 512, 1024), 17}));
  const auto tags = flush_until_complete(*queue, queue->submit());
  EXPECT_EQ(tags, std::vector<std::uint64_t>{17});
  const auto contents = read_back(buffer);
  ASSERT_EQ(contents.size(), 2048u);
  EXPECT_TRUE(std::equal(payload.begin() + 512, payload.begin() + 1536, contents.begin() + 256));
  // Counts the bytes asked for, not the 4096 of the object or the 2048 of the buffer.
  EXPECT_EQ(queue->stats().bytes_copied, 1024u);
}

TEST_F(StorageQueueTest, ReadsLandInATextureAndAMipChainByteEqual) {
  // Distance between rows in the source bytes. A row of 16 pixels fills 64 of them here, the rest
  // is padding.
  constexpr std::uint32_t kPitch = 256;
  auto queue = make_queue();
  api::TextureCreateDesc desc;
  desc.width = 16;
  desc.height = 16;
  desc.mip_levels = 2;
  desc.usage = api::TextureUsage::SAMPLED;
  auto texture = device().create_texture("single", desc);
  auto chain = device().create_texture("chain", desc);
  const Bytes payload = pattern(8192, 5);
  const cas::Cid cid = put(payload);
  // Mip 0 has 16 rows of 256 bytes, so the first 4096 bytes cover it exactly.
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Texture{texture, kPitch, api::TextureBox::from_mip(*texture, 0)}},
                              StorageSource::create(cid, 0, 4096),
                              1}));
  // One read fills both mips: mip 0 starts at byte 0 and mip 1 at 4096, where its 8 rows take 2048
  // bytes.
  ASSERT_TRUE(queue->enqueue({{StorageDestination::TextureMips{chain, {{0, kPitch}, {4096, kPitch}}}},
                              StorageSource::create(cid, 0, 8192),
                              2}));
  // Both requests belong to one batch, so a single sequence number covers them.
  flush_until_complete(*queue, queue->submit());

  const auto single = read_back_mip(texture, 0, kPitch, 16 * kPitch);
  EXPECT_EQ(rows(single.data(), 64, kPitch, 16), rows(payload.data(), 64, kPitch, 16));
  const auto mip0 = read_back_mip(chain, 0, kPitch, 16 * kPitch);
  EXPECT_EQ(rows(mip0.data(), 64, kPitch, 16), rows(payload.data(), 64, kPitch, 16));
  // Mip 1 is 8 by 8 pixels: 8 rows of 32 visible bytes at the same pitch.
  const auto mip1 = read_back_mip(chain, 1, kPitch, 8 * kPitch);
  EXPECT_EQ(rows(mip1.data(), 32, kPitch, 8), rows(payload.data() + 4096, 32, kPitch, 8));
}

TEST_F(StorageQueueTest, ShortReadIsReportedAndItsBatchCompletes) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  auto queue = make_queue();
  const cas::Cid cid = put(pattern(2048, 9));
  // Set before the requests are made, so both reads come back with half their bytes.
  controlled->short_cid = cid;
  auto buffer = device().create_buffer("destination", 1024, {});
  const StorageSource source = StorageSource::create(cid, 0, 1024);
  // Two requests for the same range fail with the same text, which is what the log count at the
  // end needs.
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, source, 1}));
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, source, 2}));
  const std::uint64_t sequence = queue->submit();
  // Both reads fail before any flush, so one flush sees both texts. The IO
  // thread counts a failure before it marks the batch complete: wait for both.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((queue->stats().reads_failed < 2 || !queue->is_complete(sequence)) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(queue->is_complete(sequence));
  // Failures are logged by the flush after them.
  auto command_buffer = device().graphics_queue()->create_command_buffer();
  // A failed read gives no tag, so a caller that waits for tags has to look at the stats as well.
  EXPECT_TRUE(queue->flush(*command_buffer).tags.empty());
  submit_and_wait(std::move(command_buffer));
  const StorageQueueStats stats = queue->stats();
  // The offset is taken from the source, so the test does not assume that create keeps the 0 it
  // was given.
  const std::string expected = fmt::format("short read for {}: asked 1024 bytes at {}, got 512", cid, source.offset);
  EXPECT_EQ(stats.last_error, expected);
  EXPECT_EQ(stats.reads_failed, 2u);
  // Failed reads give their places back; otherwise they would count against the in-flight limit
  // for good.
  EXPECT_EQ(stats.requests_in_flight, 0u);
  const auto records = logs.records();
  // Both failures are counted in the stats, but the log gets their common text a single time.
  EXPECT_EQ(
      std::count_if(records.begin(), records.end(), [&](const auto& record) { return record.message == expected; }), 1)
      << "the same failure is logged once per flush";
}

TEST_F(StorageQueueTest, BatchesCompleteInOrder) {
  auto queue = make_queue();
  const cas::Cid slow = put(pattern(1024, 1));
  const cas::Cid fast = put(pattern(1024, 2));
  // Only the first batch's read is held; the second IO thread is free to serve the other batch.
  controlled->gated_cid = slow;
  auto buffer = device().create_buffer("destination", 1024, {});
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(slow, 0, 1024), 1}));
  const std::uint64_t first = queue->submit();
  ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(fast, 0, 1024), 2}));
  const std::uint64_t second = queue->submit();
  std::vector<std::uint64_t> tags;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Flushes until the fast read's tag arrives, while the slow one is still at the gate.
  while (tags.empty() && std::chrono::steady_clock::now() < give_up) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    tags = queue->flush(*command_buffer).tags;
    submit_and_wait(std::move(command_buffer));
  }
  // Copies are not held back by batch order: the later batch's data is recorded and its tag
  // returned. Only completion, checked next, goes in order.
  EXPECT_EQ(tags, std::vector<std::uint64_t>{2});
  EXPECT_FALSE(queue->is_complete(second)) << "an earlier batch is still pending";
  EXPECT_FALSE(queue->is_complete(first));
  // An empty submit still gets a sequence number of its own and takes its place in the order. With
  // nothing pending it would be complete at once.
  EXPECT_FALSE(queue->is_complete(queue->submit())) << "an empty batch waits behind pending ones too";
  EXPECT_FALSE(queue->is_complete(first)) << "an empty batch must not complete earlier ones";
  controlled->open_gate();
  // Waiting for the later batch is enough, because it cannot complete before the earlier one.
  flush_until_complete(*queue, second);
  EXPECT_TRUE(queue->is_complete(first));
}

// The workers are detached threads: a queue dropped while a read is still on
// one waits for it, so that no destination buffer is released on a worker,
// perhaps after its device has gone.
TEST_F(StorageQueueTest, ADroppedQueueWaitsForTheReadsItsWorkersHold) {
  auto queue = make_queue();
  const cas::Cid cid = put(pattern(1024, 5));
  controlled->gated_cid = cid;
  auto buffer = device().create_buffer("destination", 1024, {});
  // Watches the buffer without keeping it alive. The request takes the test's own reference by
  // move, so from then on only the queue and its workers can hold it.
  const std::weak_ptr<api::Buffer> held = buffer;
  ASSERT_TRUE(
      queue->enqueue({{StorageDestination::Buffer{std::move(buffer), 0}}, StorageSource::create(cid, 0, 1024), 1}));
  queue->submit();
  // The gate needs a thread of its own because dropping the queue blocks this one. The 200
  // milliseconds let the drop begin first: a queue that did not wait would be gone while a worker
  // still held the buffer.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    controlled->open_gate();
  });
  queue.reset();
  // Checked before the join, right after the drop returns, since a release that came later would
  // be too late.
  EXPECT_TRUE(held.expired()) << "the read's destination outlived its queue";
  opener.join();
}

TEST_F(StorageQueueTest, HeldStagingBuffersGiveABacklog) {
  // One slot per staging buffer; each recorded copy keeps its staging buffer
  // held by a command buffer that is never submitted.
  auto queue = make_queue(1024, 3);
  const cas::Cid cid = put(pattern(1024, 4));
  auto buffer = device().create_buffer("destination", 1024, {});
  // Keeps the recorded command buffers alive to the end of the test, and with them the staging
  // buffers they use.
  std::vector<std::unique_ptr<api::CommandBuffer>> held;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t backlog = 0;
  // One request per round. Five rounds take up five staging buffers, and the sixth request finds
  // none free and is reported as backlog.
  for (int round = 0; round < 6 && backlog == 0; ++round) {
    ASSERT_TRUE(queue->enqueue({{StorageDestination::Buffer{buffer, 0}}, StorageSource::create(cid, 0, 1024), 0}));
    const std::uint64_t sequence = queue->submit();
    // A backlog also ends this loop: its batch could not complete while the held command buffers
    // keep all staging memory.
    while (!queue->is_complete(sequence) && backlog == 0 && std::chrono::steady_clock::now() < give_up) {
      held.push_back(device().graphics_queue()->create_command_buffer());
      backlog = queue->flush(*held.back()).backlog;
    }
  }
  EXPECT_EQ(backlog, 1u);
  // Five buffers of 1024 bytes are in use; the waiting request has none and adds nothing.
  EXPECT_EQ(queue->stats().staging_bytes_used, 5u * 1024u);
}

}  // namespace
}  // namespace tavik_asset_streamer::testing
