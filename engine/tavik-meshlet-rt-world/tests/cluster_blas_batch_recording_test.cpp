// The cluster-BLAS batches as they are recorded: the arrays and chunk objects
// a batch creates, the upload of its source records, one cluster bottom-level
// build per rebuilt chunk with its offsets, and what it retires. No device
// here has cluster acceleration structures, so the device answers build-info
// queries from a formula and the command buffer keeps the recorded packets.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_meshlet_rt_world/cluster_blas_batch_state.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_meshlet_rt_world::cluster_blas_batch_recording_test {
namespace {

namespace fakes = api::fakes;
namespace as = api::acceleration_structure_packet;
namespace dma = api::dma_packet;
using tavik_foundation::testing::capture_logs;

// Stands in for the device's answer to a limits query. It echoes the three limits it was given, so
// a recorded build can later be matched to the query that sized it, and derives both sizes from
// the total reference count alone.
class LimitsBuildInfo final : public api::ClusterBottomLevelBuildInfo {
 public:
  LimitsBuildInfo(std::uint32_t count, std::uint32_t total, std::uint32_t per_blas)
      : count_(count), total_(total), per_blas_(per_blas) {}
  std::string debug_text() const override { return "LimitsBuildInfo"; }
  api::ClasSizeRequirements build_sizes() const override { return {}; }
  // 64 bytes of structure and 4 of scratch per reference, so tests can tell the sizes apart.
  api::ClusterBlasSizeRequirements blas_build_sizes() const override { return {64ull * total_, 4ull * total_}; }
  std::uint32_t acceleration_structure_count() const override { return count_; }
  std::uint32_t max_total_cluster_references() const override { return total_; }
  std::uint32_t max_cluster_references_count() const override { return per_blas_; }

 private:
  std::uint32_t count_, total_, per_blas_;
};

class NamedClusterBlas final : public api::ClusterBottomLevelAccelerationStructure {
 public:
  // The buffer is kept alive by this object, as a chunk's structure needs its pool for as long as
  // it exists.
  NamedClusterBlas(std::string name, std::shared_ptr<api::Buffer> buffer)
      : name(std::move(name)), buffer_(std::move(buffer)) {}
  std::string debug_text() const override { return name; }
  // Ignored on purpose of comparison: `name` stays what the device was given at creation, and the
  // command buffer prints that name in its build lines.
  void set_debug_name(std::string_view) override {}
  std::uint64_t gpu_address() const override { return 0; }
  std::shared_ptr<api::Buffer> buffer() const override { return buffer_; }
  std::string name;

 private:
  std::shared_ptr<api::Buffer> buffer_;
};

// Logs every cluster bottom-level build-info query as "flags count total per_blas".
class ClusterDevice final : public fakes::FakeDevice {
 public:
  std::vector<std::string> queries;
  // Each call adds one line, in call order, before the answer is made. The tests read an empty
  // list as "no chunk got new storage", and the lines otherwise show which limits a chunk was
  // sized for.
  std::shared_ptr<api::ClusterBottomLevelBuildInfo> create_cluster_bottom_level_build_info_with_limits(
      api::BuildFlags flags, std::uint32_t count, std::uint32_t total, std::uint32_t per_blas) override {
    queries.push_back(fmt::format("{} {} {} {}", std::to_underlying(flags), count, total, per_blas));
    return std::make_shared<LimitsBuildInfo>(count, total, per_blas);
  }
  std::shared_ptr<api::ClusterBottomLevelAccelerationStructure> create_cluster_bottom_level_acceleration_structure(
      std::string_view name, std::shared_ptr<api::Buffer> buffer) override {
    // The concrete type matters: `end_acceleration_structure` casts a request's structure back to
    // `NamedClusterBlas` to print its name, and a different type there would throw
    // `std::bad_cast`.
    return std::make_shared<NamedClusterBlas>(std::string(name), std::move(buffer));
  }
  // "name size location usage" of the buffers created since the last call.
  std::vector<std::string> take_created() {
    std::vector<std::string> names;
    for (const auto& buffer : buffers) {
      names.push_back(fmt::format("{} {} {} {}", buffer->name(), buffer->size_in_bytes(),
                                  api::location_name(buffer->desc().location), int(buffer->desc().usage)));
    }
    // Clearing does two jobs. It starts the next list from empty, and it drops the fake device's
    // own references, so a staging buffer can again be held by its owner alone, which is the
    // condition for rewriting it.
    buffers.clear();
    return names;
  }
};

std::string name_of(const std::shared_ptr<api::Buffer>& buffer) {
  // A missing buffer becomes the word "null" in a log line, so a test shows a text difference
  // instead of crashing.
  return buffer ? std::string(buffer->name()) : "null";
}

// Writes each DMA and acceleration-structure packet as one line, then drops
// the encoder, as a command buffer does once the GPU has finished with it.
class RecordingCommandBuffer final : public api::CommandBuffer {
 public:
  std::vector<std::string> log;
  std::vector<std::shared_ptr<api::Buffer>> copied_from;  // sources of the copies, in order
  bool keep_encoders = false;                             // emulates GPU work still in flight

  std::string debug_text() const override { return "RecordingCommandBuffer"; }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return std::make_unique<api::DmaCommandEncoder>(); }
  // Turns the encoder's packets into log lines in recorded order. Unless `keep_encoders` is set,
  // the encoder is destroyed on return along with the buffer references in its packets.
  // `copied_from` still holds the copy sources until the fixture clears it.
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      if (const auto* fill = std::get_if<dma::Fill>(&packet)) {
        log.push_back(fmt::format("fill {} {}", name_of(fill->buffer), fill->data));
      } else if (const auto* copy = std::get_if<dma::CopyBufferToBuffer>(&packet)) {
        log.push_back(fmt::format("copy {}+{} -> {}+{} {}", name_of(copy->src), copy->src_offset_in_bytes,
                                  name_of(copy->dst), copy->dst_offset_in_bytes, copy->size_in_bytes));
        copied_from.push_back(copy->src);
      } else {
        log.emplace_back(api::packet_name(packet));
      }
    }
    // A kept encoder keeps its packets and so their shared buffer references. That extra holder is
    // how a staging buffer looks busy to the batch.
    if (keep_encoders) kept_dma_.push_back(std::move(encoder));
  }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return std::make_unique<api::AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    encoder->mark_submitted();
    // Logged once per encoder, even if it holds no packets, so the tests can see that the builds
    // share one encoder and that the uploads were recorded ahead of it.
    log.emplace_back("as encoder");
    for (const auto& packet : encoder->packets()) {
      const auto* build = std::get_if<as::BuildClusterBottomLevel>(&packet);
      if (build == nullptr) {
        log.emplace_back(api::packet_name(packet));
        continue;
      }
      const api::ClusterBlasBuildRequest& r = build->request;
      // The request carries its limits in the build info and not as plain numbers, so they are
      // read back through the cluster interface. The reference cast throws if the info is of
      // another kind, rather than logging wrong limits.
      const auto& info = dynamic_cast<const api::ClusterBottomLevelBuildInfo&>(*r.build_info);
      log.push_back(fmt::format(
          "build {} limits={}/{}/{} refs={} src={}+{} count={}+{} dst={}+{} scratch={}",
          dynamic_cast<const NamedClusterBlas&>(*r.cluster_blas).name, info.acceleration_structure_count(),
          info.max_total_cluster_references(), info.max_cluster_references_count(), name_of(r.cluster_references),
          name_of(r.src_infos), r.src_infos_offset_bytes, name_of(r.src_infos_count), r.src_infos_count_offset_bytes,
          name_of(r.dst_addresses_array), r.dst_addresses_offset_bytes, name_of(build->scratch)));
    }
  }
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { unused(); }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override { unused(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override { unused(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { unused(); }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder>) override { unused(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { unused(); }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override { unused(); }
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte>) override { unused(); }

 private:
  // Being `[[noreturn]]`, this lets the overrides above have no return statement although most of
  // them return a value. A batch that began to use another encoder type would panic here instead
  // of passing unnoticed.
  [[noreturn]] static void unused() { TAVIK_PANIC("not used by the cluster-BLAS batch"); }
  std::vector<std::unique_ptr<api::DmaCommandEncoder>> kept_dma_;
};

// Makes n slots with the same reference count and distinct, non-null addresses 0x1000 apart,
// starting at 0x100000. The 8 is the bytes per reference: slot 2047 with two references spans
// 0x8ff000 to 0x8ff010, as the description test at the end expects.
std::vector<ClusterBlasSourceRecord> records(std::uint32_t n, std::uint32_t count) {
  std::vector<ClusterBlasSourceRecord> out(n);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = {count, 8, 0x100000 + 0x1000ull * i};
  return out;
}

// Copies the first `count` elements out of a mapped buffer. If the buffer is too small, the
// expectation fails and zeroed elements come back, so nothing is read past the end. The buffer
// must not be null, and T must be a type that can be copied as bytes.
template <typename T>
std::vector<T> contents_as(const std::shared_ptr<api::Buffer>& buffer, std::size_t count) {
  std::vector<T> out(count);
  const auto bytes = buffer->mapped_contents();
  EXPECT_GE(bytes.size(), count * sizeof(T));
  if (bytes.size() >= count * sizeof(T)) std::memcpy(out.data(), bytes.data(), count * sizeof(T));
  return out;
}

class ClusterBlasBatchRecording : public ::testing::Test {
 protected:
  // Runs one frame of the fixture's batch. The log, the copy sources and the queries are reset
  // first, so afterwards they describe this call alone. The device's list of created buffers is
  // not reset; tests that check it call `take_created` themselves. Each call, an empty one
  // included, advances the frame index and with it the staging ring slot.
  ClusterBlasBatchResult frame(const std::vector<ClusterBlasSourceRecord>& sources, bool force = false,
                               api::BuildFlags flags = kStaticClusterBlasFlags) {
    command_buffer_.log.clear();
    // This must come before the build. The list holds shared references to the previous frame's
    // staging buffers, and a buffer with a second holder is replaced instead of rewritten.
    command_buffer_.copied_from.clear();
    device_.queries.clear();
    std::uint32_t total = 0;
    // The total is derived from the records, so a test that edits a count can't pass a stale
    // total.
    for (const ClusterBlasSourceRecord& record : sources) total += record.cluster_references_count;
    return batch_.build(device_, command_buffer_,
                        {.sources = sources,
                         .slot_meshes = slot_meshes_,
                         .total_references = total,
                         .build_flags = flags,
                         .force = force,
                         .frame_index = frame_index_++});
  }
  // The line expected from `end_acceleration_structure` for one chunk of the "static" batch; both
  // format strings must change together. The offsets are the chunk index times 2048 slots of
  // 16-byte records, 4 bytes for its count, and 2048 addresses of 8 bytes. Chunk 1 thus reads its
  // records at 32768 and its count at 4, and writes addresses at 16384.
  std::string build_line(std::uint32_t chunk, std::string_view limits) const {
    return fmt::format(
        "build MeshletRaytraced static ClusterBLAS #{0} limits={1} refs=MeshletRaytraced static ClusterBLAS "
        "src_infos src=MeshletRaytraced static ClusterBLAS src_infos+{2} count=MeshletRaytraced static ClusterBLAS "
        "src_counts+{3} dst=MeshletRaytraced static ClusterBLAS dst_addresses+{4} scratch=MeshletRaytraced static "
        "ClusterBLAS scratch #{0}",
        chunk, limits, chunk * 32768, chunk * 4, chunk * 16384);
  }
  // Returns a reference into the current state. Copy the chunk if its old values are needed after
  // another frame, since a reallocation replaces them in place.
  const ClusterBlasChunk& chunk(std::size_t c) const { return batch_.state()->chunks.at(c); }

  ClusterDevice device_;
  RecordingCommandBuffer command_buffer_;
  ClusterBlasBatch batch_{"static"};
  std::vector<std::uint32_t> slot_meshes_;
  std::uint64_t frame_index_ = 0;
};

// Calls the batch directly and not through `frame`, because each case needs its own batch name,
// flags and a fixed frame index. The single slot gives one chunk; 2049 slots are one more than a
// chunk holds and give two.
TEST_F(ClusterBlasBatchRecording, AFirstBatchCreatesItsArraysAndBuildsEveryChunk) {
  struct Case {
    const char* batch;
    api::BuildFlags flags;
    std::uint32_t n;
    std::uint32_t capacity;
    std::vector<std::uint32_t> counts;
    std::vector<std::string> queries;  // flags, slots, references capacity, per-slot limit
  };
  // In the second case chunk 0 has 2048 x 3 = 6144 references and is sized for 7680, a quarter
  // more. Chunk 1 has 3 references and gets 1024. Both queries ask for 2048 slots, although chunk
  // 1 uses one.
  for (const Case& c :
       {Case{"static", kStaticClusterBlasFlags, 1, 2048, {1}, {"34 2048 1024 3"}},
        Case{"skinned", kSkinnedClusterBlasFlags, 2049, 4096, {2048, 1}, {"33 2048 7680 3", "33 2048 1024 3"}}}) {
    ClusterBlasBatch batch(c.batch);
    device_.queries.clear();
    const auto sources = records(c.n, 3);
    const ClusterBlasBatchResult result = batch.build(device_, command_buffer_,
                                                      {.sources = sources,
                                                       .slot_meshes = {},
                                                       .total_references = 3 * c.n,
                                                       .build_flags = c.flags,
                                                       .force = false,
                                                       .frame_index = 6});
    EXPECT_TRUE(result.built) << c.n;
    EXPECT_TRUE(result.retired.empty()) << c.n;
    EXPECT_EQ(device_.queries, c.queries) << c.n;
    ASSERT_NE(batch.state(), nullptr);
    EXPECT_EQ(batch.state()->capacity, c.capacity);
    EXPECT_EQ(batch.state()->total_references, 3 * c.n);
    EXPECT_EQ(batch.dst_addresses(), batch.state()->dst_addresses);

    // The three arrays for the capacity, then per chunk its pool and scratch,
    // then the staging buffers of ring slot 6 % 4.
    const std::string prefix = fmt::format("MeshletRaytraced {} ClusterBLAS ", c.batch);
    std::vector<std::string> expected{
        fmt::format("{}dst_addresses {} GpuOnly 0", prefix, c.capacity * 8),
        fmt::format("{}src_infos {} GpuOnly 0", prefix, c.capacity * 16),
        fmt::format("{}src_counts {} GpuOnly 0", prefix, c.capacity / 512),
    };
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      // Mirrors the capacities in the queries: 7680 for a full chunk 0, 1024 for a chunk with a
      // single slot. With the fake's formula the full chunk's pool is 64 x 7680 = 491520 bytes and
      // its scratch 4 x 7680 = 30720.
      const std::uint64_t references = i == 0 && c.n > 1 ? 7680 : 1024;
      expected.push_back(fmt::format("{}pool #{} {} GpuOnly 5", prefix, i, 64 * references));
      expected.push_back(fmt::format("{}scratch #{} {} GpuOnly 6", prefix, i, 4 * references));
    }
    expected.push_back(fmt::format("{}src_infos staging {} CpuToGpu 0", prefix, c.capacity * 16));
    expected.push_back(fmt::format("{}src_counts staging {} CpuToGpu 0", prefix, c.capacity / 512));
    // The order of creation is compared too. Taking the list also empties it, so the second case
    // doesn't see the first one's buffers.
    EXPECT_EQ(device_.take_created(), expected);
    EXPECT_NE(batch.state()->src_infos_staging[2], nullptr);

    // The staging buffers hold the records and the slots per chunk, which the
    // copies move into the arrays.
    EXPECT_EQ(contents_as<ClusterBlasSourceRecord>(batch.state()->src_infos_staging[2], c.n), sources);
    EXPECT_EQ(contents_as<std::uint32_t>(batch.state()->src_counts_staging[2], c.counts.size()), c.counts);
    // Stops the test before the indexed reads below if too few packets were recorded.
    ASSERT_GE(command_buffer_.log.size(), 4u);
    // The address array is cleared ahead of the builds that write into it, so a slot whose chunk
    // is not built reads as zero.
    EXPECT_EQ(command_buffer_.log[0], fmt::format("fill {}dst_addresses 0", prefix));
    EXPECT_EQ(command_buffer_.log[1],
              fmt::format("copy {0}src_infos staging+0 -> {0}src_infos+0 {1}", prefix, 16 * c.n));
    EXPECT_EQ(command_buffer_.log[2],
              fmt::format("copy {0}src_counts staging+0 -> {0}src_counts+0 {1}", prefix, 4 * c.counts.size()));
    EXPECT_EQ(command_buffer_.log[3], "as encoder");
    EXPECT_EQ(command_buffer_.log.size(), 4 + c.counts.size());
    // This test bypasses `frame`, which would otherwise clear the log between batches.
    command_buffer_.log.clear();
  }
}

// Both chunks share the record, count and address arrays and differ there by offset, while
// structure and scratch are their own. The copies move 2049 x 16 = 32784 bytes of records and two
// 4-byte counts.
TEST_F(ClusterBlasBatchRecording, BuildRequestsNameEachChunksObjectsAndOffsets) {
  frame(records(2049, 3));
  EXPECT_EQ(command_buffer_.log, (std::vector<std::string>{
                                     "fill MeshletRaytraced static ClusterBLAS dst_addresses 0",
                                     "copy MeshletRaytraced static ClusterBLAS src_infos staging+0 -> "
                                     "MeshletRaytraced static ClusterBLAS src_infos+0 32784",
                                     "copy MeshletRaytraced static ClusterBLAS src_counts staging+0 -> "
                                     "MeshletRaytraced static ClusterBLAS src_counts+0 8",
                                     "as encoder",
                                     build_line(0, "2048/7680/3"),
                                     build_line(1, "2048/1024/3"),
                                 }));
}

// 4100 slots make three chunks of 2048, 2048 and 4 slots, and slot 3000 lies in chunk 1. The
// records are uploaded whole (4100 x 16 = 65600 bytes) even though one chunk is rebuilt. There is
// no fill this time: clearing the array would wipe the addresses of chunks 0 and 2, which are not
// rebuilt.
TEST_F(ClusterBlasBatchRecording, OnlyTheChunkOfAChangedSlotIsRebuilt) {
  auto sources = records(4100, 2);
  frame(sources);
  const auto first_blas = chunk(1).blas;
  device_.take_created();

  const ClusterBlasBatchResult unchanged = frame(sources);
  EXPECT_FALSE(unchanged.built);
  EXPECT_TRUE(command_buffer_.log.empty()) << fmt::format("{}", command_buffer_.log);

  // Only the address changes, not the count, so the chunk must be rebuilt but still fits the 5120
  // references it was sized for (4096 plus a quarter).
  sources[3000].cluster_references += 0x40;
  const ClusterBlasBatchResult changed = frame(sources);
  EXPECT_TRUE(changed.built);
  EXPECT_TRUE(changed.retired.empty());
  EXPECT_TRUE(device_.queries.empty()) << "chunk 1 keeps its storage";
  EXPECT_EQ(chunk(1).blas, first_blas);
  EXPECT_EQ(command_buffer_.log, (std::vector<std::string>{
                                     "copy MeshletRaytraced static ClusterBLAS src_infos staging+0 -> "
                                     "MeshletRaytraced static ClusterBLAS src_infos+0 65600",
                                     "copy MeshletRaytraced static ClusterBLAS src_counts staging+0 -> "
                                     "MeshletRaytraced static ClusterBLAS src_counts+0 12",
                                     "as encoder",
                                     build_line(1, "2048/5120/2"),
                                 }));
  EXPECT_EQ(contents_as<ClusterBlasSourceRecord>(command_buffer_.copied_from.at(0), 4100), sources);
}

// Forcing affects which chunks are built, not where: there is no query, nothing is retired and the
// structure object stays the same. It holds for that one frame, as the last, unforced call shows.
TEST_F(ClusterBlasBatchRecording, ForcingRebuildsEveryChunkInItsStorage) {
  const auto sources = records(4100, 2);
  frame(sources);
  const auto blas0 = chunk(0).blas;
  const ClusterBlasBatchResult forced = frame(sources, true);
  EXPECT_TRUE(forced.built);
  EXPECT_TRUE(forced.retired.empty());
  EXPECT_TRUE(device_.queries.empty());
  EXPECT_EQ(chunk(0).blas, blas0);
  EXPECT_EQ(std::ranges::count_if(command_buffer_.log, [](const std::string& l) { return l.starts_with("build "); }),
            3);
  EXPECT_FALSE(frame(sources).built) << "not forced: nothing changed";
}

TEST_F(ClusterBlasBatchRecording, AChunkReallocatesOnlyWhenItsReferencesOutgrowIt) {
  // Chunk 0 holds 80 slots of 10 references (800, capacity 1024); chunk 1 one slot.
  auto sources = records(2049, 0);
  // Gives the first `slots` slots of chunk 0 `count` references each and the rest none. The
  // chunk's total is then slots x count, and its heaviest slot stays at 10 in every step, so the
  // total alone decides about reallocation.
  auto set_chunk0 = [&](std::uint32_t slots, std::uint32_t count) {
    for (std::uint32_t s = 0; s < 2048; ++s) sources[s].cluster_references_count = s < slots ? count : 0;
  };
  set_chunk0(80, 10);
  sources[2048].cluster_references_count = 1;
  frame(sources);
  const auto chunk1 = chunk(1).blas;
  device_.take_created();

  struct Step {
    std::uint32_t slots, count;
    std::vector<std::string> queries;
  };
  for (const Step& step : {Step{90, 10, {}},                       // 900 fit in 1024
                           Step{110, 10, {"34 2048 1375 10"}}}) {  // 1100: 1100 + 275
    device_.take_created();
    // A copy, not a reference: the frame may overwrite the chunk in the state. The copy also keeps
    // the old structure alive, so a new one can't appear at the same address and look unchanged.
    const auto before = chunk(0);
    set_chunk0(step.slots, step.count);
    const ClusterBlasBatchResult result = frame(sources);
    EXPECT_EQ(device_.queries, step.queries) << step.slots * step.count;
    EXPECT_EQ(chunk(1).blas, chunk1) << "the other chunk stays";
    if (step.queries.empty()) {
      EXPECT_EQ(chunk(0).blas, before.blas);
      EXPECT_TRUE(result.retired.empty());
      continue;
    }
    EXPECT_EQ(chunk(0).references_capacity, 1375u);
    EXPECT_EQ(chunk(0).per_slot_limit, 10u);
    EXPECT_EQ(chunk(0).structure_size, 64u * 1375);
    EXPECT_NE(chunk(0).blas, before.blas);
    ASSERT_EQ(result.retired.size(), 1u);
    // Retired entries carry no type, so the reader must know what was retired. An outgrown chunk
    // retires a `ClusterBlasChunk`; outgrown arrays retire the whole `ClusterBlasBatchState`, as
    // the next test shows.
    const auto* retired = static_cast<const ClusterBlasChunk*>(result.retired[0].get());
    EXPECT_EQ(retired->blas, before.blas);
    EXPECT_EQ(retired->pool, before.pool);
    EXPECT_EQ(retired->scratch, before.scratch);
    // The frame index is 2 here, a ring slot used for the first time, which is why two staging
    // buffers are created along with the chunk's pool and scratch.
    EXPECT_EQ(device_.take_created().size(), 4u) << "pool, scratch and two staging buffers";
    EXPECT_EQ(command_buffer_.log.back(), build_line(0, "2048/1375/10"));
  }
}

// Going from 2000 to 3000 slots adds a second chunk without replacing the arrays. 5000 slots
// exceed 4096, so a new state replaces the old one, and its three chunks are allocated afresh,
// including those the old state already had.
TEST_F(ClusterBlasBatchRecording, OutgrowingTheCapacityRetiresTheArraysAndRebuildsEverything) {
  frame(records(2000, 1));  // capacity 4096
  const auto first_state = batch_.state();
  const auto first_addresses = batch_.dst_addresses();
  EXPECT_TRUE(frame(records(3000, 1)).retired.empty()) << "3000 slots fit in 4096";

  const ClusterBlasBatchResult grown = frame(records(5000, 1));
  EXPECT_EQ(batch_.state()->capacity, 8192u);
  // One entry covers the arrays and the chunks together, because the old state is retired as a
  // unit. Its address array must remain readable through that entry until the holder lets it go.
  ASSERT_EQ(grown.retired.size(), 1u);
  EXPECT_EQ(grown.retired[0].get(), first_state);
  EXPECT_EQ(static_cast<const ClusterBlasBatchState*>(grown.retired[0].get())->dst_addresses, first_addresses);
  EXPECT_NE(batch_.dst_addresses(), first_addresses);
  EXPECT_EQ(device_.queries.size(), 3u) << "every chunk of the new state is allocated";
  EXPECT_EQ(command_buffer_.log.front(), "fill MeshletRaytraced static ClusterBLAS dst_addresses 0");
}

TEST_F(ClusterBlasBatchRecording, AChunkWithNullReferencesIsLoggedAndBuiltOnceTheyArrive) {
  auto& logs = capture_logs();
  auto sources = records(2100, 1);
  // Four references at address zero: a non-zero count without data is what makes the slot
  // malformed. It blocks all of chunk 0, while chunk 1 is built as usual.
  sources[5] = {4, 8, 0};
  logs.clear();
  const ClusterBlasBatchResult first = frame(sources);
  EXPECT_TRUE(first.built);
  EXPECT_EQ(device_.queries, (std::vector<std::string>{"34 2048 1024 1"})) << "only chunk 1 is allocated";
  EXPECT_EQ(chunk(0).blas, nullptr);
  EXPECT_EQ(command_buffer_.log.front(), "fill MeshletRaytraced static ClusterBLAS dst_addresses 0")
      << "the unbuilt chunk's addresses read as inactive instances";
  EXPECT_EQ(command_buffer_.log.back(), build_line(1, "2048/1024/1"));
  // Kept in a local so that the iterators found below and the end they are compared with belong to
  // the same container.
  const auto records_logged = logs.records();
  const auto error = std::ranges::find_if(records_logged,
                                          [](const auto& r) { return r.level == tavik_foundation::log::Level::Error; });
  ASSERT_NE(error, records_logged.end());
  EXPECT_EQ(error->message,
            "meshlet ClusterBLAS static batch: malformed input at slot 5: cluster_references_count=4 "
            "cluster_references=0x0; chunk 0 is not built");
  // The summary still counts the malformed slot: 2099 slots with one reference plus 4 make 2103.
  // Its "1/2 chunks built" shows the chunk that was left out.
  EXPECT_NE(std::ranges::find(records_logged,
                              tavik_foundation::testing::CapturedRecord{
                                  tavik_foundation::log::Level::Info, "tavik_meshlet_rt_world::meshlet_raytraced_world",
                                  "meshlet ClusterBLAS static batch encode: 2100 BLASes, 2103 total refs, heaviest "
                                  "slot 5 with 4 refs, 1/2 chunks built"}),
            records_logged.end());

  // With unchanged input, chunk 1 is up to date and chunk 0 is still malformed, so no packet is
  // recorded at all.
  const ClusterBlasBatchResult still_null = frame(sources);
  EXPECT_FALSE(still_null.built);
  EXPECT_TRUE(command_buffer_.log.empty());

  // Chunk 0 now has 2047 + 4 = 2051 references. A quarter of that, rounded down, is 512, hence a
  // capacity of 2563, and the heaviest slot sets the limit to 4. This is its first allocation.
  sources[5].cluster_references = 0x7000;
  const ClusterBlasBatchResult arrived = frame(sources);
  EXPECT_TRUE(arrived.built);
  EXPECT_EQ(device_.queries, (std::vector<std::string>{"34 2048 2563 4"}));
  EXPECT_EQ(command_buffer_.log.back(), build_line(0, "2048/2563/4"));
  EXPECT_NE(chunk(0).blas, nullptr);
}

// An empty batch drops what is known about the built inputs but not the storage. The following
// frame has the same records as the first and still rebuilds both chunks, without a single new
// query.
TEST_F(ClusterBlasBatchRecording, AnEmptyBatchKeepsTheStateAndTheNextBatchRebuildsAll) {
  const auto sources = records(2049, 1);
  frame(sources);
  const auto state = batch_.state();
  const ClusterBlasBatchResult empty = frame({});
  EXPECT_FALSE(empty.built);
  EXPECT_TRUE(command_buffer_.log.empty());
  EXPECT_EQ(batch_.state(), state);
  EXPECT_EQ(batch_.state()->total_references, 0u);
  EXPECT_EQ(batch_.state()->chunks.size(), 2u);

  const ClusterBlasBatchResult again = frame(sources);
  EXPECT_TRUE(again.built);
  EXPECT_TRUE(device_.queries.empty()) << "the chunks are reused";
  EXPECT_EQ(std::ranges::count_if(command_buffer_.log, [](const std::string& l) { return l.starts_with("build "); }),
            2);
}

TEST_F(ClusterBlasBatchRecording, StagingRotatesOverFourFramesAndSkipsBuffersStillInFlight) {
  auto sources = records(10, 1);
  std::vector<const api::Buffer*> used;  // raw: holding them would keep them from reuse
  for (std::uint32_t f = 0; f < 5; ++f) {
    // The count must differ in each frame. Unchanged records would record no copy, and
    // `copied_from.at(0)` would throw.
    sources[0].cluster_references_count = 2 + f;
    device_.buffers.clear();  // the fake device would otherwise hold every buffer it made
    frame(sources);
    // The first copy of a frame is the one of the source records; the counts come second.
    used.push_back(command_buffer_.copied_from.at(0).get());
  }
  EXPECT_EQ(used[4], used[0]) << "frame 4 rewrites frame 0's buffer";
  for (std::size_t f = 1; f < 4; ++f) EXPECT_NE(used[f], used[0]) << f;
  EXPECT_EQ(contents_as<ClusterBlasSourceRecord>(command_buffer_.copied_from.at(0), 10), sources);

  // Frame 5 rewrites ring slot 1, and an encoder the GPU has not finished
  // keeps it; frame 9, on the same slot, must not overwrite it.
  command_buffer_.keep_encoders = true;
  device_.buffers.clear();
  sources[0].cluster_references_count = 20;
  frame(sources);
  const std::shared_ptr<api::Buffer> in_flight = command_buffer_.copied_from.at(0);
  EXPECT_EQ(in_flight.get(), used[1]);
  // A copy by value of what frame 5 uploaded, compared at the end with the busy buffer to show
  // that the later frame did not write into it.
  const auto frame5 = sources;
  sources[0].cluster_references_count = 21;
  frame_index_ = 9;  // slot 1 again
  frame(sources);
  EXPECT_NE(command_buffer_.copied_from.at(0), in_flight);
  EXPECT_EQ(contents_as<ClusterBlasSourceRecord>(command_buffer_.copied_from.at(0), 10), sources);
  EXPECT_EQ(contents_as<ClusterBlasSourceRecord>(in_flight, 10), frame5);
}

// The slot is passed by reference and ends up naming the buffer returned. Here 8 is the minimum
// size: 4 bytes still create an 8-byte buffer, and the remainder reads as zero.
TEST(UploadReusing, RewritesItsBufferOnlyWhenLargeEnoughAndNotHeldElsewhere) {
  ClusterDevice device;
  std::shared_ptr<api::Buffer> slot;
  const std::vector<std::byte> four{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  EXPECT_EQ(upload_reusing(device, slot, "upload", 8, four), slot);
  EXPECT_EQ(device.take_created(), (std::vector<std::string>{"upload 8 CpuToGpu 0"}));
  EXPECT_EQ(contents_as<std::uint8_t>(slot, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0, 0, 0}));

  struct Step {
    const char* what;
    bool held;
    std::size_t bytes;
    bool reused;
  };
  // The steps build on each other through `slot`. The second holder forces a new buffer; then 6
  // bytes fit into that 8-byte one and are written in place; 12 bytes do not fit and create a
  // buffer of 12.
  for (const Step& step : {Step{"held by an encoder", true, 4, false}, Step{"sole holder", false, 6, true},
                           Step{"too small", false, 12, false}}) {
    const api::Buffer* before = slot.get();
    // Plays the part of an unfinished encoder and ends with the iteration, as `result` does, so
    // the next step starts with `slot` as a holder on its own again.
    const std::shared_ptr<api::Buffer> encoder_reference = step.held ? slot : nullptr;
    const std::vector<std::byte> bytes(step.bytes, std::byte{9});
    const auto result = upload_reusing(device, slot, "upload", 8, bytes);
    EXPECT_EQ(result, slot) << step.what;
    EXPECT_EQ(result.get() == before, step.reused) << step.what;
    // Besides counting, this releases the device's reference to a new buffer. Without that, the
    // "sole holder" step would find two holders and could not reuse it.
    EXPECT_EQ(device.take_created().size(), step.reused ? 0u : 1u) << step.what;
    EXPECT_EQ(contents_as<std::uint8_t>(result, step.bytes), std::vector<std::uint8_t>(step.bytes, 9)) << step.what;
    EXPECT_EQ(result->size_in_bytes(), std::max<std::size_t>(8, step.bytes)) << step.what;
  }
}

TEST_F(ClusterBlasBatchRecording, ChangedChunksAreDescribedWithTheirMeshes) {
  auto& logs = capture_logs();
  slot_meshes_.resize(2049);
  // Chunk 0 gets the meshes 20 down to 8, in descending order and repeated. The expected text
  // shows them sorted, without duplicates and cut after twelve, so 20 is replaced by the ellipsis
  // while the count still says 13.
  for (std::uint32_t s = 0; s < 2049; ++s) slot_meshes_[s] = s < 2048 ? 20 - s % 13 : 4;  // 13 meshes in chunk 0
  logs.clear();
  frame(records(2049, 2));
  std::vector<std::string> described;
  for (const auto& r : logs.records()) {
    if (r.level == tavik_foundation::log::Level::Debug) described.push_back(r.message);
  }
  EXPECT_EQ(described, (std::vector<std::string>{
                           "meshlet ClusterBLAS static chunk 0: slots 0..2048, refs VA 0x100000..0x8ff010, 13 meshes "
                           "[8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19] …",
                           "meshlet ClusterBLAS static chunk 1: slots 2048..2049, refs VA 0x900000..0x900010, 1 meshes "
                           "[4]",
                       }));
}

}  // namespace
}  // namespace tavik_meshlet_rt_world::cluster_blas_batch_recording_test
