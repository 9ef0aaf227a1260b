// The read-back ring against a simulated queue (copies land and results
// become readable only at "submission") and once on lavapipe.
#include "tavik_gpu_shared/request_readback.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "gpu_test_support.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_gpu_shared::request_readback {
namespace {

namespace api = tavik_render_backend_api;
using Words = std::vector<std::uint32_t>;

// A read-back buffer whose contents change, and become readable, only when
// the simulated submission that carries its copies completes.
class SimulatedBuffer final : public api::Buffer {
 public:
  // The bytes start as zero, an id that no request uses because the counter is raised before its
  // first use.
  SimulatedBuffer(std::string name, std::uint64_t size) : name_(std::move(name)), bytes_(size) {}
  std::string debug_text() const override { return name_; }
  api::RenderResourceHandle render_handle() const override { return {}; }
  std::string_view name() const override { return name_; }
  // Ignored, since completion is modelled by the flag below and not by a fence.
  void set_readback_sync_point(const std::shared_ptr<api::Fence>&) override {}
  std::optional<std::span<const std::byte>> readback_contents() const override {
    if (!completed) return std::nullopt;
    return std::span<const std::byte>(bytes_);
  }
  std::optional<std::span<const std::byte>> readback_contents_unchecked() const override { return readback_contents(); }
  void set_debug_name(std::string_view) override {}
  api::BufferCreateDesc desc() const override { return {.location = api::MemoryLocation::GpuToCpu}; }
  std::uint64_t size_in_bytes() const override { return bytes_.size(); }
  // Available whatever the completion state, because the simulated copies write through it before
  // the buffer is marked.
  std::span<std::byte> mapped_contents() override { return bytes_; }
  std::span<std::byte> mapped_contents_unchecked() override { return bytes_; }
  std::uint64_t gpu_va() const override { return 0; }

  // Nothing resets this, so a reused buffer stays readable with its old contents. That is the
  // situation the id behind the data has to detect.
  bool completed = false;

 private:
  std::string name_;
  std::vector<std::byte> bytes_;
};

class SimulatedDevice final : public api::fakes::FakeDevice {
 public:
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc&) override {
    auto buffer = std::make_shared<SimulatedBuffer>(std::string(name), size);
    created.push_back(buffer);
    return buffer;
  }
  // Weak references, so that this list does not keep a buffer alive which the ring has released.
  std::vector<std::weak_ptr<SimulatedBuffer>> created;
};

std::shared_ptr<api::Buffer> source(const Words& words) {
  return std::make_shared<api::fakes::FakeBuffer>(
      "source", words.size() * 4, api::BufferCreateDesc{},
      std::vector<std::byte>(std::as_bytes(std::span(words)).begin(), std::as_bytes(std::span(words)).end()));
}

class ReadbackRingTest : public ::testing::Test {
 protected:
  // One frame's request, recorded but not yet submitted.
  void request_frame(const Words& words) {
    // Each frame gets its own encoder, kept until submit_all runs it. Clearing the list instead
    // drops the copies as if they had never been submitted.
    pending_.push_back(std::make_unique<api::DmaCommandEncoder>());
    request(ring_, device_, *pending_.back(), source(words));
  }
  // The GPU runs every recorded copy; the marked buffers become readable.
  void submit_all() {
    for (const auto& encoder : pending_) {
      // Packets run in recording order, so the data and the id are in place before the buffer is
      // marked readable.
      for (const api::DmaPacket& packet : encoder->packets()) {
        if (const auto* copy = std::get_if<api::dma_packet::CopyBufferToBuffer>(&packet)) {
          std::memcpy(copy->dst->mapped_contents_unchecked().data() + copy->dst_offset_in_bytes,
                      copy->src->mapped_contents_unchecked().data() + copy->src_offset_in_bytes, copy->size_in_bytes);
        } else if (const auto* mark = std::get_if<api::dma_packet::MarkBufferForReadback>(&packet)) {
          // The cast holds because the ring creates its read-back buffers through device_, which
          // makes SimulatedBuffer objects.
          static_cast<SimulatedBuffer&>(*mark->dst).completed = true;
        }
      }
    }
    pending_.clear();
  }
  // The words are copied out because the span handed to the consumer points into the slot's
  // buffer.
  std::vector<Words> completed() {
    std::vector<Words> handed;
    collect_completed(ring_,
                      [&](std::span<const std::uint32_t> words) { handed.emplace_back(words.begin(), words.end()); });
    return handed;
  }
  std::vector<std::optional<std::uint64_t>> ids() const {
    std::vector<std::optional<std::uint64_t>> result;
    for (const auto& slot : ring_.slots) result.push_back(slot.request_id);
    return result;
  }

  SimulatedDevice device_;
  ReadbackRing ring_{"ring"};
  std::vector<std::unique_ptr<api::DmaCommandEncoder>> pending_;
};

TEST_F(ReadbackRingTest, SlotsRotateAndAnUndrainedSlotIsOverwrittenWithAWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  for (std::uint32_t i = 1; i <= 4; ++i) request_frame({i});
  using Ids = std::vector<std::optional<std::uint64_t>>;
  // The counter starts at 1, so slot 0 is filled last, by request 4.
  EXPECT_EQ(ids(), (Ids{4, 1, 2, 3}));
  EXPECT_TRUE(logs.records().empty());
  // Nothing was submitted or collected, so request 5 meets the undrained request 1 in slot 1 and
  // causes the single warning.
  request_frame({5});
  EXPECT_EQ(ids(), (Ids{4, 5, 2, 3}));
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, tavik_foundation::log::Level::Warn);
  EXPECT_EQ(logs.records()[0].target, kLogTarget);
  EXPECT_EQ(logs.records()[0].message,
            "ring: ring slot 1 overwritten before it was drained; those requests are dropped and will be re-requested");
}

TEST_F(ReadbackRingTest, NothingIsHandedOverBeforeASubmissionCompletes) {
  request_frame({1, 2});
  // The preset value shows that a failed collect leaves the output as it was.
  Words out{99};
  EXPECT_TRUE(completed().empty());
  EXPECT_FALSE(collect_latest(ring_, out));
  EXPECT_EQ(out, (Words{99}));
}

TEST_F(ReadbackRingTest, CollectCompletedHandsOverEachResultOnceOldestFirst) {
  for (std::uint32_t i = 1; i <= 6; ++i) {
    request_frame({i, i * 10});
    // Draining the first four frees slots 1 and 2 for requests 5 and 6, so just these two are left
    // for the second collection.
    if (i == 4) {
      submit_all();
      completed();  // drains ids 1 to 4
    }
  }
  submit_all();
  EXPECT_EQ(completed(), (std::vector<Words>{{5, 50}, {6, 60}}));
  // The last result handed over is request 6, which is also the newest request, so the difference
  // is 0.
  EXPECT_EQ(ring_.last_latency_requests, 0u);
  request_frame({7, 70});
  EXPECT_TRUE(completed().empty()) << "results already handed over must not come again";
  submit_all();
  EXPECT_EQ(completed(), (std::vector<Words>{{7, 70}}));
}

TEST_F(ReadbackRingTest, LatencyCountsRequestsSinceTheNewestHandedOver) {
  request_frame({5});
  request_frame({6});
  submit_all();
  request_frame({7});  // not submitted yet
  EXPECT_EQ(completed(), (std::vector<Words>{{5}, {6}}));
  // The value is written for each result, so the last one stands: the counter is 3 and the newest
  // id handed over is 2, which gives 1.
  EXPECT_EQ(ring_.last_latency_requests, 1u);
}

TEST_F(ReadbackRingTest, CollectLatestTakesTheNewestAndSupersedesOlderResults) {
  request_frame({5});
  request_frame({6});
  submit_all();
  Words out;
  EXPECT_TRUE(collect_latest(ring_, out));
  EXPECT_EQ(out, (Words{6}));
  // Slot 1 held the older request. It is drained without ever being handed over.
  EXPECT_TRUE(ring_.slots[1].drained);
  EXPECT_TRUE(ring_.slots[2].drained);
  // Request 2 is still the newest completed one, but it is already drained, so neither collector
  // returns it again.
  EXPECT_FALSE(collect_latest(ring_, out));
  EXPECT_TRUE(completed().empty());
}

TEST_F(ReadbackRingTest, AReusedBufferNeverPassesItsPreviousResultAsTheNewOne) {
  for (std::uint32_t i = 1; i <= 4; ++i) request_frame({i});
  submit_all();
  EXPECT_EQ(completed().size(), 4u);
  // The size is unchanged, so the buffer is kept and still readable with id 1 at its end while the
  // slot now expects 5. The other slots lost their ids when they were collected.
  request_frame({5});  // slot 1 again, same buffer, copy not yet submitted
  Words out;
  EXPECT_FALSE(collect_latest(ring_, out));
  EXPECT_TRUE(completed().empty());
  submit_all();
  EXPECT_TRUE(collect_latest(ring_, out));
  EXPECT_EQ(out, (Words{5}));
}

TEST_F(ReadbackRingTest, ALargerSourceReplacesTheSlotBufferWhichRetiresAfterThreeRequests) {
  request_frame({1});
  // A weak reference observes the release without delaying it.
  const std::weak_ptr<api::Buffer> first = ring_.slots[1].buffer;
  for (std::uint32_t i = 2; i <= 4; ++i) request_frame({i});
  submit_all();
  completed();
  request_frame({5, 5});  // counter 5, slot 1, twice the size
  EXPECT_NE(ring_.slots[1].buffer, first.lock());
  pending_.clear();  // the recorded copies no longer hold the old buffer
  // At request 8 the old buffer, retired at request 5, is exactly three requests old, which is not
  // yet past the limit. Request 9 makes it four.
  for (std::uint32_t i = 6; i <= 8; ++i) request_frame({i});
  pending_.clear();
  EXPECT_FALSE(first.expired()) << "kept while three more requests were made";
  request_frame({9});
  EXPECT_TRUE(first.expired());
}

TEST(ReadbackRingDeathTest, DataOfAnOddLengthStopsTheProgram) {
  SimulatedDevice device;
  ReadbackRing ring("odd");
  api::DmaCommandEncoder dma;
  request(
      ring, device, dma,
      std::make_shared<api::fakes::FakeBuffer>("odd source", 6, api::BufferCreateDesc{}, std::vector<std::byte>(6)));
  // The reference outlives the temporary pointer because the ring's slot still owns the buffer.
  auto& slot = *device.created.back().lock();
  std::uint64_t id = 1;
  // Writes the id of the first request behind the six data bytes by hand. Without it the result
  // would be taken for an old copy and the length check never reached.
  std::memcpy(slot.mapped_contents().data() + 6, &id, sizeof(id));
  slot.completed = true;
  Words out;
  EXPECT_DEATH(collect_latest(ring, out), "cast_slice");
}

class ReadbackRingGpuTest : public tavik_gpu_test::GpuTest {};

TEST_F(ReadbackRingGpuTest, ResultsArriveInRequestOrderAfterSubmission) {
  ReadbackRing ring("gpu ring");
  const Words first{1, 2, 3, 4};
  const Words second{5, 6, 7, 8};
  const api::BufferCreateDesc storage{.location = api::MemoryLocation::GpuOnly};
  const auto a = device().create_buffer_with_data("a", storage, std::as_bytes(std::span(first)));
  const auto b = device().create_buffer_with_data("b", storage, std::as_bytes(std::span(second)));
  // Both requests are recorded in one DMA pass and take slots 1 and 2, each with its own buffer
  // and id.
  submit([&](api::CommandBuffer& command_buffer) {
    auto dma = command_buffer.begin_dma();
    request(ring, device(), *dma, a);
    request(ring, device(), *dma, b);
    command_buffer.end_dma(std::move(dma));
  });
  std::vector<Words> handed;
  // Collected straight after submit, so the test relies on the copies having finished by the time
  // submit returns.
  collect_completed(ring,
                    [&](std::span<const std::uint32_t> words) { handed.emplace_back(words.begin(), words.end()); });
  EXPECT_EQ(handed, (std::vector<Words>{first, second}));
}

}  // namespace
}  // namespace tavik_gpu_shared::request_readback
