// Batching, scratch choice and warnings of the native builder against a
// command buffer that keeps the recorded packets.
#include "tavik_acceleration_structures/native.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/acceleration_structure_encoder.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_acceleration_structures::native {
namespace {

namespace as = api::acceleration_structure_packet;
using Sizes = std::vector<std::uint64_t>;
using Batch = ScratchBatches::Batch;

// Batches are half-open index ranges. Together they cover the list in order, without reordering
// requests to fill a buffer better.
TEST(ScratchBatches, RunsAsLongAsFitInRequestOrder) {
  struct Case {
    Sizes sizes;
    std::uint64_t capacity;
    std::vector<Batch> expected;
  };
  // In the first case 100 + 100 fits in 250 and a third 100 would make 300, so the run ends at
  // index 2. In the third, 300 + 50 and 50 + 300 both exceed 300, which leaves each request alone.
  // An empty list yields no batch at all.
  const std::vector<Case> cases = {
      {{100, 100, 100}, 250, {{0, 2}, {2, 3}}},
      {{100, 100, 100}, 300, {{0, 3}}},  // a sum equal to the capacity still fits
      {{300, 50, 300}, 300, {{0, 1}, {1, 2}, {2, 3}}},
      {{}, 10, {}},
  };
  for (const Case& c : cases) {
    ScratchBatches batches(c.sizes, c.capacity);
    std::vector<Batch> seen;
    while (const auto batch = batches.next()) seen.push_back(*batch);
    EXPECT_EQ(seen, c.expected);
  }
}

TEST(ScratchBatchesDeathTest, ASingleRequestLargerThanTheCapacityStops) {
  // The first two sizes fit together, yet the very first call stops, since next() looks at the
  // request that ended the run before it returns the batch.
  ScratchBatches batches({10, 20, 500}, 100);
  EXPECT_DEATH(
      {
        while (batches.next()) {
        }
      },
      "Single BuildRequest does not fit in scratch, required scratch size: 500");
}

// A build info with freely chosen scratch sizes, so the tests can steer batching without real
// geometry. The builder reads the two scratch sizes from it; the remaining overrides exist to make
// the class concrete.
class FakeBlasInfo final : public api::BottomLevelBuildInfo {
 public:
  FakeBlasInfo(std::uint64_t scratch, std::uint64_t refit) : scratch_(scratch), refit_(refit) {}
  std::string debug_text() const override { return "FakeBlasInfo"; }
  // Build and refit scratch are separate values, which lets a test tell which of them the builder
  // used.
  api::AccelerationStructureSizeInfo build_sizes() const override { return {1024, scratch_, refit_}; }
  std::vector<std::shared_ptr<api::Geometry>> geometries() const override { return {}; }
  bool is_host_build() const override { return false; }
  std::shared_ptr<api::BottomLevelBuildInfo> with_value(std::uint64_t) const override { return nullptr; }

 private:
  std::uint64_t scratch_, refit_;
};

// The top-level counterpart, with a single scratch size reported for both build and refit, as the
// builder has no top-level refit to distinguish.
class FakeTlasInfo final : public api::TopLevelBuildInfo {
 public:
  explicit FakeTlasInfo(std::uint64_t scratch) : scratch_(scratch) {}
  std::string debug_text() const override { return "FakeTlasInfo"; }
  api::AccelerationStructureSizeInfo build_sizes() const override { return {1024, scratch_, scratch_}; }
  std::uint32_t instance_count() const override { return 1; }
  std::shared_ptr<api::Buffer> instance_buffer() const override { return nullptr; }
  bool is_host_build() const override { return false; }
  std::shared_ptr<api::TopLevelBuildInfo> with_value(std::uint64_t) const override { return nullptr; }

 private:
  std::uint64_t scratch_;
};

// Serves the plain cluster build as well as the instantiation, because both kinds of request take
// this build info type.
class FakeClasInfo final : public api::ClusterAccelerationStructureBuildInfo {
 public:
  explicit FakeClasInfo(std::uint64_t scratch) : scratch_(scratch) {}
  std::string debug_text() const override { return "FakeClasInfo"; }
  api::ClasSizeRequirements build_sizes() const override { return {512, scratch_}; }

 private:
  std::uint64_t scratch_;
};

// Keeps every acceleration-structure encoder it is handed, in order.
class RecordingCommandBuffer final : public api::CommandBuffer {
 public:
  std::vector<std::vector<api::AccelerationStructurePacket>> encoders;
  // Counts encoders when they begin, while the list above grows when they end. Comparing the two
  // shows whether a call touched the command buffer at all.
  int begun = 0;

  std::string debug_text() const override { return "RecordingCommandBuffer"; }
  // The builder records acceleration-structure work alone, so the other encoder kinds return null
  // and their end calls do nothing.
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { return nullptr; }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override {}
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override { return nullptr; }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { return nullptr; }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder>) override {}
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return nullptr; }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { return nullptr; }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder>) override {}
  // Hands out a real encoder, so the packets examined by the tests are those the encoder itself
  // produces.
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    ++begun;
    return std::make_unique<api::AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    // The packets are copied out because the encoder is destroyed when this call returns. An
    // encoder without packets still adds an empty entry, which the empty-list test relies on.
    encoders.emplace_back(encoder->packets().begin(), encoder->packets().end());
  }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { return nullptr; }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { return nullptr; }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override {}
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override { return {}; }
};

class NativeBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style the death test runs in a freshly started process instead of a bare fork, which
    // is the dependable choice when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The captured log is shared by the tests in this process, so messages of an earlier one would
    // otherwise show up in warnings().
    tavik_foundation::testing::capture_logs().clear();
  }

  // A builder whose default scratch buffer holds `size` bytes.
  AccelerationStructureBuilderNativeDevice builder(std::uint64_t size) {
    // The toggle has to be set before create(), which reads it to size the buffer.
    kDefaultScratchSize.set(size);
    // The builder from create() is a temporary; its scratch buffer is passed to a new builder that
    // can be returned by value. Each call adds one buffer to the fake device, which
    // scratch_buffers_made() counts.
    return AccelerationStructureBuilderNativeDevice(
        AccelerationStructureBuilderNativeDevice::create(*device_)->scratch());
  }
  // Refers to the one command buffer of the fixture, so several builds in a test add up and
  // batches() reports all of them in order.
  BuildArguments arguments() { return {device_, command_buffer_}; }

  // Makes one request per scratch size. The refit list is either empty, giving refit sizes of 0,
  // or at least as long as the scratch list, since it is indexed in step with it.
  static std::vector<api::BottomLevelBuildRequest> blas_requests(const Sizes& scratch, const Sizes& refit = {}) {
    std::vector<api::BottomLevelBuildRequest> requests;
    for (std::size_t i = 0; i < scratch.size(); ++i) {
      // The structure itself stays null: choosing scratch and cutting batches depend on the build
      // info alone.
      requests.push_back({nullptr, std::make_shared<FakeBlasInfo>(scratch[i], refit.empty() ? 0 : refit[i])});
    }
    return requests;
  }
  // Works for cluster request types whose build_info accepts a FakeClasInfo. The other fields keep
  // their defaults.
  template <typename Request>
  static std::vector<Request> cluster_requests(const Sizes& scratch) {
    std::vector<Request> requests;
    for (const std::uint64_t s : scratch) {
      Request request;
      request.build_info = std::make_shared<FakeClasInfo>(s);
      requests.push_back(request);
    }
    return requests;
  }
  // The number of requests and the scratch size of every batch packet recorded.
  template <typename Packet>
  std::vector<std::pair<std::size_t, std::uint64_t>> batches() const {
    // Entries follow recording order, first by encoder and then by packet, so tests can compare
    // the whole sequence.
    std::vector<std::pair<std::size_t, std::uint64_t>> result;
    for (const auto& encoder : command_buffer_.encoders) {
      for (const auto& packet : encoder) {
        // Packets of other kinds are skipped, so a test that mixes builds can look at one kind at
        // a time.
        if (const auto* p = std::get_if<Packet>(&packet)) {
          // The packet types name their request list differently, so the member that exists is
          // picked at compile time. A packet with none of these lists, such as a top-level build,
          // counts as one request.
          if constexpr (requires { p->build_requests; }) {
            result.emplace_back(p->build_requests.size(), p->scratch->size_in_bytes());
          } else if constexpr (requires { p->refit_requests; }) {
            result.emplace_back(p->refit_requests.size(), p->scratch->size_in_bytes());
          } else if constexpr (requires { p->requests; }) {
            result.emplace_back(p->requests.size(), p->scratch->size_in_bytes());
          } else {
            result.emplace_back(1, p->scratch->size_in_bytes());
          }
        }
      }
    }
    return result;
  }
  // Keeps warnings logged under the builder's own target, so unrelated messages do not disturb the
  // exact comparisons.
  std::vector<std::string> warnings() const {
    std::vector<std::string> messages;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.target == kLogTarget && record.level == tavik_foundation::log::Level::Warn) {
        messages.push_back(record.message);
      }
    }
    return messages;
  }
  // The default and the temporary buffers share name and usage, so both are counted: 1 means the
  // default sufficed, 2 means one temporary was made.
  std::size_t scratch_buffers_made() const {
    return static_cast<std::size_t>(std::ranges::count_if(device_->buffers, [](const auto& b) {
      return b->name() == kScratchName && b->desc().usage == api::BufferUsage::ScratchBuild;
    }));
  }

  std::shared_ptr<api::fakes::FakeDevice> device_ = std::make_shared<api::fakes::FakeDevice>();
  RecordingCommandBuffer command_buffer_;
};

using Batches = std::vector<std::pair<std::size_t, std::uint64_t>>;

TEST_F(NativeBuilderTest, BottomLevelBuildsAreBatchedIntoTheDefaultScratch) {
  const auto native = builder(250);
  native.build_bottom_level(arguments(), blas_requests({100, 100, 100}));
  // 100 + 100 = 200 fits in 250 and a third 100 would not, giving batches of two and one. The
  // second number is the size of the buffer used, here the default both times.
  EXPECT_EQ(batches<as::BatchBuildBottomLevel>(), (Batches{{2, 250}, {1, 250}}));
  // Both batches share one encoder; splitting adds packets, not encoders.
  EXPECT_EQ(command_buffer_.encoders.size(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(NativeBuilderTest, ALargestRequestAsLargeAsTheDefaultNeedsNoTemporaryBuffer) {
  const auto native = builder(256);
  native.build_bottom_level(arguments(), blas_requests({256, 10}));
  // 256 equals the default and therefore fits, but 256 + 10 does not, so the requests run one
  // after the other in the same buffer.
  EXPECT_EQ(batches<as::BatchBuildBottomLevel>(), (Batches{{1, 256}, {1, 256}}));
  EXPECT_EQ(scratch_buffers_made(), 1u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(NativeBuilderTest, OversizedRequestsGetOneTemporaryBufferAndAWarning) {
  const auto native = builder(256);
  native.build_bottom_level(arguments(), blas_requests({300, 50, 300}));
  // The temporary has the largest size, 300, and not the total of 650. Neighbours add up to 350,
  // so every request becomes its own batch in that one buffer.
  EXPECT_EQ(batches<as::BatchBuildBottomLevel>(), (Batches{{1, 300}, {1, 300}, {1, 300}}));
  EXPECT_EQ(scratch_buffers_made(), 2u);  // the default and the temporary, same name
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "Default scratch buffer too small, allocating temporary buffer of `300` bytes for BLAS build"});
}

TEST_F(NativeBuilderTest, RefitsReadTheRefitScratchSizes) {
  const auto native = builder(256);
  // The build sizes of 1000 would force a temporary buffer. The refit sizes add up to 200, so one
  // batch in the 256-byte default is enough.
  native.refit_bottom_level(arguments(), blas_requests({1000, 1000}, {100, 100}));
  EXPECT_EQ(batches<as::BatchRefitBottomLevel>(), (Batches{{2, 256}}));
  EXPECT_TRUE(warnings().empty());
  // The reverse case: build sizes of 1 would fit easily, but a refit size of 400 exceeds the
  // default and must bring the warning.
  native.refit_bottom_level(arguments(), blas_requests({1, 1}, {400, 10}));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "Default scratch buffer too small, allocating temporary buffer of `400` bytes for BLAS refit"});
}

// Micromap and bottom-level lists go through the encoder even when empty, while the cluster
// methods return early. The test fixes this difference.
TEST_F(NativeBuilderTest, EmptyListsRecordAnEmptyEncoderOrNothing) {
  const auto native = builder(256);
  native.build_bottom_level(arguments(), {});
  native.refit_bottom_level(arguments(), {});
  native.build_opacity_micromap_array(arguments(), {});
  ASSERT_EQ(command_buffer_.encoders.size(), 3u);
  for (const auto& encoder : command_buffer_.encoders) EXPECT_TRUE(encoder.empty());
  native.build_cluster_acceleration_structures(arguments(), {});
  native.build_cluster_template_acceleration_structures(arguments(), {});
  native.instantiate_cluster_acceleration_structures(arguments(), {});
  // Still 3 after the cluster calls, which shows that they returned before beginning an encoder
  // and did not just leave one empty.
  EXPECT_EQ(command_buffer_.begun, 3);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(NativeBuilderTest, ClusterListsGiveEveryBuildItsOwnScratchRange) {
  const auto native = builder(256);
  // 100 + 120 = 220 is within the default of 256, so the list stays one packet in the default
  // buffer.
  native.build_cluster_acceleration_structures(arguments(), cluster_requests<api::ClasBuildRequest>({100, 120}));
  EXPECT_EQ(batches<as::BuildClusterAccelerationStructures>(), (Batches{{2, 256}}));
  EXPECT_TRUE(warnings().empty());
  // Two builds of 200 bytes run side by side: 400 bytes, not the largest 200.
  native.instantiate_cluster_acceleration_structures(arguments(),
                                                     cluster_requests<api::ClasInstantiateBuildRequest>({200, 200}));
  EXPECT_EQ(batches<as::InstantiateClusterAccelerationStructures>(), (Batches{{2, 400}}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"Default scratch buffer too small, allocating temporary buffer of "
                                                 "`400` bytes for CLAS instantiate batch"});
}

TEST_F(NativeBuilderTest, TopLevelScratchIsCheckedAgainstTheDefaultBuffer) {
  const auto native = builder(256);
  // The first size fits the default, and the second gets a temporary of exactly 1000 bytes. The
  // single warning expected below belongs to the second build.
  native.build_top_level(arguments(), {nullptr, std::make_shared<FakeTlasInfo>(200)});
  native.build_top_level(arguments(), {nullptr, std::make_shared<FakeTlasInfo>(1000)});
  EXPECT_EQ(batches<as::BuildTopLevel>(), (Batches{{1, 256}, {1, 1000}}));
  EXPECT_EQ(warnings(),
            std::vector<std::string>{
                "Default scratch buffer too small, allocating temporary buffer of `1000` bytes for TLAS build"});
}

TEST_F(NativeBuilderTest, BuildsWithoutADefaultScratchStop) {
  const AccelerationStructureBuilderNativeDevice native(nullptr);
  EXPECT_EQ(native.debug_text(), "AccelerationStructureBuilderNativeDevice { scratch: None }");
  // Even an empty list stops, because the default scratch is fetched before its size is compared
  // with the required 0 bytes.
  EXPECT_DEATH(native.build_bottom_level(arguments(), {}), "the classical scratch is disabled");
  native.build_cluster_acceleration_structures(arguments(), {});  // checked only for a non-empty list
  // Questions that need no scratch buffer are still answered by such a builder.
  EXPECT_EQ(native.acceleration_structure_memory_location(), api::MemoryLocation::GpuOnly);
}

TEST_F(NativeBuilderTest, TheToggleSizesTheDefaultScratchWhenTheBuilderIsMade) {
  const auto native = builder(4096);
  // The buffer made last on the fake device is the default scratch, since creating the builder was
  // the latest allocation.
  const auto made = device_->buffers.back();
  EXPECT_EQ(made->name(), kScratchName);
  EXPECT_EQ(made->size_in_bytes(), 4096u);
  EXPECT_EQ(made->desc(), (api::BufferCreateDesc{api::MemoryLocation::GpuOnly, api::BufferUsage::ScratchBuild}));
  // Changing the toggle now must leave the existing buffer at 4096 bytes, because its size was
  // settled at creation.
  kDefaultScratchSize.set(8);
  EXPECT_EQ(native.scratch()->size_in_bytes(), 4096u);
}

// A size no buffer can have (as a "dev.yaml" may give it) is refused with a
// warning naming the value, and the builder gets the retail size.
TEST_F(NativeBuilderTest, AScratchSizeOfNoUsableBufferIsRefusedForTheRetailSize) {
  // Covers both edges of the accepted range, 0 and one byte above the maximum, and the largest
  // 64-bit value.
  for (const std::uint64_t size :
       {std::uint64_t{0}, std::uint64_t{kMaxDefaultScratchSize} + 1, std::numeric_limits<std::uint64_t>::max()}) {
    SCOPED_TRACE(size);
    // Cleared in each round, so the count of one record below refers to the current size alone.
    tavik_foundation::testing::capture_logs().clear();
    const auto native = builder(size);
    EXPECT_EQ(native.scratch()->size_in_bytes(), kRetailScratchSize);
    const auto records = tavik_foundation::testing::capture_logs().records();
    // A fatal assertion, as the lines after it index the first record. It also shows that the
    // refusal is reported once per builder.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Warn);
    // The space after the number makes the whole value match, so a longer number starting with the
    // same digits would not pass.
    EXPECT_TRUE(records[0].message.starts_with(fmt::format("Invalid feature toggle value {} ", size)))
        << records[0].message;
  }
  // The toggle is a process-wide object and still holds a refused value here, so a usable size is
  // put back for whatever runs next.
  kDefaultScratchSize.set(kRetailScratchSize);
}

}  // namespace
}  // namespace tavik_acceleration_structures::native
