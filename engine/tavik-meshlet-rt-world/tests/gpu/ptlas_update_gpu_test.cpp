// The partitioned TLAS's emit kernel on lavapipe (validation and its
// synchronization checks on) against a CPU reference of its rules, frame by
// frame over small tables of instances: every instance emitted past the
// write cursor at its own record, dirty slots rewritten and a vacated one
// taken out (a static one, or a skinned one gone under the same staging
// generation), the selected LOD ranges alone visited, an update that finds
// the update arguments full retried on the next frame; written instances
// that move written again in the same frame, also while new ones are being
// written and outside the selected ranges, in the room the write arguments
// keep for the skinned instances and the staged slots reported moved, and
// unannounced movers beyond that room caught up later without taking a new
// instance's record. The write args, update args, counters, op list, held
// BLAS addresses and held transforms read back must equal the reference's.
// The frames go through `PartitionedTlas::update` as the world records them;
// lavapipe has no partitioned build, so the build is kept aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

#include "tavik_meshlet_rt_world/ptlas_update.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_meshlet_rt_world {
namespace ptlas_gpu {
namespace {

namespace fakes = api::fakes;
namespace vk_support = tavik_render_backend_vulkan::test_support;

constexpr std::uint32_t kCapacity = 8;
constexpr std::uint32_t kGrid = 4;          // 16 partitions
constexpr float kExtent = 8.0f;             // cells of 2
constexpr std::array kCentre{1.0f, -1.0f};  // origin (-3, -5)

// Buffers from lavapipe, storage ones filled with 0xAB so that anything the
// kernel leaves unwritten shows; partitioned sizes of a fixed rule.
class LavapipeBuffers final : public fakes::FakeDevice {
 public:
  explicit LavapipeBuffers(api::Device& device) : device_(device) {
    capabilities_.supports_partitioned_acceleration_structures = 4096;
  }
  std::map<std::string, std::shared_ptr<api::Buffer>, std::less<>> latest;

  const api::DeviceCapabilities& capabilities() const override { return capabilities_; }
  std::shared_ptr<api::Buffer> create_buffer(std::string_view name, std::uint64_t size,
                                             const api::BufferCreateDesc& desc) override {
    if (desc.usage != api::BufferUsage::Storage || desc.location != api::MemoryLocation::GpuOnly) {
      return keep(device_.create_buffer(name, size, desc));
    }
    const std::vector<std::byte> poison(size, std::byte{0xAB});
    return keep(device_.create_buffer_with_data(name, desc, poison));
  }
  std::shared_ptr<api::Buffer> create_buffer_with_data(std::string_view name, const api::BufferCreateDesc& desc,
                                                       std::span<const std::byte> bytes) override {
    return keep(device_.create_buffer_with_data(name, desc, bytes));
  }
  api::AccelerationStructureSizeInfo partitioned_top_level_build_sizes(const api::PartitionedTopLevelDesc&) override {
    return {4096, 4096, 1024};
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> create_partitioned_top_level_acceleration_structure(
      std::string_view name, const api::PartitionedTopLevelDesc&, std::shared_ptr<api::Buffer> buffer) override {
    return std::make_shared<fakes::FakeTopLevel>(std::string(name), std::move(buffer));
  }

 private:
  std::shared_ptr<api::Buffer> keep(std::shared_ptr<api::Buffer> buffer) {
    latest[std::string(buffer->name())] = buffer;
    return buffer;
  }
  api::Device& device_;
  api::DeviceCapabilities capabilities_;
};

// Passes DMA and compute work to lavapipe's command buffer and keeps the
// partitioned builds aside.
class WithoutBuilds final : public api::CommandBuffer {
 public:
  explicit WithoutBuilds(api::CommandBuffer& real) : real_(real) {}
  std::vector<api::acceleration_structure_packet::BuildPartitionedTopLevel> builds;
  std::uint32_t dispatches = 0;  // 3 when the dirty pass ran

  std::string debug_text() const override { return "WithoutBuilds"; }
  std::unique_ptr<api::RenderCommandEncoder> begin_render(const api::RenderPassBeginInfo&) override { unused(); }
  void end_render(std::unique_ptr<api::RenderCommandEncoder>) override { unused(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_compute() override { return real_.begin_compute(); }
  std::unique_ptr<api::ComputeCommandEncoder> begin_parallel_compute() override { unused(); }
  void end_compute(std::unique_ptr<api::ComputeCommandEncoder> encoder) override {
    for (const auto& packet : encoder->packets()) {
      if (std::holds_alternative<api::compute_packet::Dispatch>(packet) ||
          std::holds_alternative<api::compute_packet::DispatchIndirect>(packet)) {
        ++dispatches;
      }
    }
    real_.end_compute(std::move(encoder));
  }
  std::unique_ptr<api::DmaCommandEncoder> begin_dma() override { return real_.begin_dma(); }
  std::unique_ptr<api::DmaCommandEncoder> begin_parallel_dma(const api::ParallelDmaDesc&) override { unused(); }
  void end_dma(std::unique_ptr<api::DmaCommandEncoder> encoder) override { real_.end_dma(std::move(encoder)); }
  std::unique_ptr<api::AccelerationStructureCommandEncoder> begin_acceleration_structure() override {
    return std::make_unique<api::AccelerationStructureCommandEncoder>();
  }
  void end_acceleration_structure(std::unique_ptr<api::AccelerationStructureCommandEncoder> encoder) override {
    encoder->mark_submitted();
    for (const auto& packet : encoder->packets()) {
      builds.push_back(std::get<api::acceleration_structure_packet::BuildPartitionedTopLevel>(packet));
    }
  }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_raytrace() override { unused(); }
  std::unique_ptr<api::RaytraceCommandEncoder> begin_parallel_raytrace() override { unused(); }
  void end_raytrace(std::unique_ptr<api::RaytraceCommandEncoder>) override { unused(); }
  api::RenderResourceHandle allocate_descriptor_data(std::span<const std::byte> bytes) override {
    return real_.allocate_descriptor_data(bytes);
  }

 private:
  [[noreturn]] static void unused() { TAVIK_PANIC("not used by the partitioned TLAS"); }
  api::CommandBuffer& real_;
};

// One instance of the table: where its LOD centre lands in the x-z plane,
// and its record fields.
struct TestInstance {
  float x = 0, z = 0;
  std::uint32_t id = 0, mask = 0, sbt = 0, flags = 0;
  std::uint64_t blas = 0;
};

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// The records: a transform that doubles x, so that the LOD centre (0.5, 0, -0.5)
// lands at (x, z).
std::vector<std::uint32_t> instance_words(const std::vector<TestInstance>& table) {
  std::vector<std::uint32_t> words;
  for (const TestInstance& t : table) {
    const std::array<float, 12> m{2, 0, 0, t.x - 1.0f, 0, 1, 0, 7, 0, 0, 1, t.z + 0.5f};
    for (const float f : m) words.push_back(bits(f));
    words.push_back(t.id | t.mask << 24);
    words.push_back(t.sbt | t.flags << 24);
    words.push_back(static_cast<std::uint32_t>(t.blas));
    words.push_back(static_cast<std::uint32_t>(t.blas >> 32));
  }
  return words;
}

std::vector<std::uint32_t> lod_words(std::size_t n) {
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::uint32_t w : {0u, 0u, bits(0.5f), bits(0.0f), bits(-0.5f), bits(1.0f)}) words.push_back(w);
  }
  return words;
}

using WriteRecord = std::array<std::uint32_t, 26>;
using UpdateRecord = std::array<std::uint32_t, 4>;
using Rows = std::array<std::uint32_t, 12>;

// The kernel's rules, pass by pass, on CPU copies of its buffers. Which of
// the moved instances get the room a pass leaves in the write args is up to
// the GPU's atomic order: they are listed, and `resolve_rewrites` applies the
// ones the GPU made.
struct Reference {
  explicit Reference(std::uint32_t capacity) : held(capacity, 0), held_rows(capacity, Rows{}) {}

  std::vector<std::uint64_t> held;
  std::vector<Rows> held_rows;
  std::vector<WriteRecord> fresh;                 // the new instances, in slot order
  std::vector<WriteRecord> counted;               // the dirty slots' writes of the pass
  std::vector<std::uint32_t> rewrite_candidates;  // written slots that moved, of the pass
  std::vector<std::uint32_t> update_candidates;   // slots, of the frame
  std::array<std::uint32_t, 2> counters{};

  static std::uint32_t cell(float coordinate, float origin, const PtlasEmitConstants& k) {
    const float c = std::floor((coordinate - origin) / k.cell_size);
    if (!(c > 0.0f)) return 0;
    return std::min(static_cast<std::uint32_t>(std::min(c, static_cast<float>(k.grid_dimension - 1))),
                    k.grid_dimension - 1);
  }
  static WriteRecord record_of(const std::vector<std::uint32_t>& records, std::uint32_t slot, bool present,
                               const PtlasEmitConstants& k) {
    WriteRecord r{};
    r[22] = slot;
    if (present) {
      const std::uint32_t* w = &records[slot * 16];
      std::copy_n(w, 12, r.begin());
      r[18] = w[12] & 0xFFFFFF;
      r[19] = w[12] >> 24;
      r[20] = w[13] & 0xFFFFFF;
      r[21] = (w[13] >> 24) & 0xF;
      const float x = std::bit_cast<float>(w[0]) * 0.5f + std::bit_cast<float>(w[3]);
      const float z = -0.5f * std::bit_cast<float>(w[10]) + std::bit_cast<float>(w[11]);
      r[23] = cell(z, k.grid_origin[1], k) * k.grid_dimension + cell(x, k.grid_origin[0], k);
      r[24] = w[14];
      r[25] = w[15];
    }
    return r;
  }
  void hold(const WriteRecord& r) {
    held[r[22]] = r[24] | std::uint64_t{r[25]} << 32;
    std::copy_n(r.begin(), 12, held_rows[r[22]].begin());
  }
  static Rows rows(const std::vector<std::uint32_t>& records, std::uint32_t slot) {
    Rows r;
    std::copy_n(&records[slot * 16], 12, r.begin());
    return r;
  }
  std::uint64_t blas(const std::vector<std::uint32_t>& records, std::uint32_t slot) const {
    return records[slot * 16 + 14] | std::uint64_t{records[slot * 16 + 15]} << 32;
  }
  void start_frame() {
    fresh.clear();
    update_candidates.clear();
    counters = {};
  }
  void start_pass() {
    counted.clear();
    rewrite_candidates.clear();
  }
  void write_counted(const std::vector<std::uint32_t>& records, std::uint32_t slot, bool present,
                     const PtlasEmitConstants& k) {
    ++counters[0];
    const WriteRecord r = record_of(records, slot, present, k);
    hold(r);
    counted.push_back(r);
  }
  void emit(const std::vector<std::uint32_t>& records, std::uint32_t slot, const PtlasEmitConstants& k) {
    if (slot >= k.instance_count) return;
    if (slot >= k.write_cursor && slot < k.write_end) {
      const WriteRecord r = record_of(records, slot, true, k);
      hold(r);
      fresh.push_back(r);
    } else if (slot < k.write_cursor) {
      if (rows(records, slot) != held_rows[slot]) {
        ++counters[0];  // every attempt counts, made or not
        rewrite_candidates.push_back(slot);
      } else if (blas(records, slot) != held[slot]) {
        ++counters[1];
        update_candidates.push_back(slot);
      }
    }
  }
  // `made`: the rewrites the GPU made. The others keep their held transform
  // and fall back to an update when their BLAS changed.
  void resolve_rewrites(const std::vector<std::uint32_t>& records, std::span<const std::uint32_t> made,
                        const PtlasEmitConstants& k) {
    for (const std::uint32_t slot : rewrite_candidates) {
      if (std::ranges::find(made, slot) != made.end()) {
        hold(record_of(records, slot, true, k));
      } else if (blas(records, slot) != held[slot]) {
        ++counters[1];
        update_candidates.push_back(slot);
      }
    }
  }
  // The dirty slots, then the listed instances that may move.
  void dirty_pass(const PtlasEmitConstants& k, const std::vector<std::uint32_t>& records,
                  std::span<const std::uint32_t> visited) {
    for (std::uint32_t i = 0; i < visited.size(); ++i) {
      const std::uint32_t slot = visited[i];
      if (i >= k.dirty_count) {
        emit(records, slot, k);
      } else if (slot >= k.instance_count) {
        write_counted(records, slot, false, k);
      } else if (slot < k.write_cursor) {
        write_counted(records, slot, true, k);
      }
    }
  }
  void emit_pass(const PtlasEmitConstants& k, const std::vector<std::uint32_t>& records,
                 std::span<const std::uint32_t> ranges) {
    if (k.mode == std::to_underlying(PtlasPassMode::EmitRanges)) {
      for (const std::uint32_t range : ranges) {
        for (std::uint32_t i = 0; i < kPtlasEmitGroupSize; ++i) emit(records, range * kPtlasEmitGroupSize + i, k);
      }
    } else {
      for (std::uint32_t slot = 0; slot < k.instance_count; ++slot) emit(records, slot, k);
    }
  }
};

std::vector<WriteRecord> records_between(const std::vector<std::uint32_t>& words, std::size_t first, std::size_t end) {
  std::vector<WriteRecord> out(end - first);
  for (std::size_t i = first; i < end; ++i) std::copy_n(words.begin() + i * 26, 26, out[i - first].begin());
  return out;
}

bool by_slot(const WriteRecord& a, const WriteRecord& b) { return a[22] < b[22]; }

class PtlasEmitGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    kPtlasPartitions.set(kGrid * kGrid);
    kPtlasWriteOps.set(4);
    kPtlasUpdateOps.set(1);
    kPtlasGridExtent.set(kExtent);
    kPtlasGridCentre.set(kCentre);
  }
  void TearDown() override {
    kPtlasPartitions.set(1024);
    kPtlasWriteOps.set(0xFFFFFFFF);
    kPtlasUpdateOps.set(0xFFFFFFFF);
    kPtlasGridExtent.set(2048.0f);
    kPtlasGridCentre.set({0.0f, 0.0f});
    GpuFrameTest::TearDown();
  }
  // A structure for `capacity` instances, the last `skinned` of each frame skinned.
  void size_for(std::uint32_t capacity, std::uint32_t skinned) {
    capacity_ = capacity;
    skinned_ = skinned;
    reference_ = Reference(capacity);
  }

  std::vector<std::uint32_t> read(std::string_view name) {
    const auto found = buffers_.latest.find(name);
    EXPECT_NE(found, buffers_.latest.end()) << name;
    if (found == buffers_.latest.end()) return {};
    return vk_support::read_back_buffer<std::uint32_t>(device(), found->second);
  }
  PtlasEmitConstants constants(std::string_view name) {
    const std::vector<std::uint32_t> words = read(name);
    PtlasEmitConstants k;
    EXPECT_EQ(words.size() * 4, sizeof k);
    std::memcpy(static_cast<void*>(&k), words.data(), sizeof k);
    return k;
  }

  // Runs one frame of `table` on lavapipe and checks it against the
  // reference; `ranges`: the selected ranges, or none for a frame that
  // patched every instance.
  void frame(const std::vector<TestInstance>& table, std::uint64_t version, std::vector<std::uint32_t> assembled,
             std::vector<std::uint32_t> moved, std::optional<std::vector<std::uint32_t>> ranges = std::nullopt) {
    const std::vector<std::uint32_t> records = instance_words(table);
    const auto instances =
        device().create_buffer_with_data("frame instances", kStorageDesc, std::as_bytes(std::span(records)));
    const std::vector<std::uint32_t> lod = lod_words(table.size());
    const auto lod_buffer =
        device().create_buffer_with_data("frame instance LOD", kStorageDesc, std::as_bytes(std::span(lod)));
    PtlasFrameInput input{.instances = instances,
                          .instance_lod = lod_buffer,
                          .instance_count = static_cast<std::uint32_t>(table.size()),
                          .instance_records = capacity_,
                          .skinned_count = skinned_,
                          .assembled_instances = assembled,
                          .assembled_version = version,
                          .moved_slots = std::move(moved),
                          .frame_index = ++frame_index_};
    if (ranges) {
      const std::array<std::uint32_t, 3> args{static_cast<std::uint32_t>(ranges->size()), 1, 1};
      input.lod_range_args = device().create_buffer_with_data(
          "range args", {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs},
          std::as_bytes(std::span(args)));
      input.lod_patch_flags = 2;
      input.range_list =
          device().create_buffer_with_data("range list", kStorageDesc, std::as_bytes(std::span(*ranges)));
    }
    bool dirty_pass_ran = false;
    vk_support::submit_and_wait(device(), [&](api::CommandBuffer& command_buffer) {
      WithoutBuilds recording(command_buffer);
      ptlas_.update(buffers_, recording, shaders(), std::move(input));
      ASSERT_EQ(recording.builds.size(), 1u);
      dirty_pass_ran = recording.dispatches == 3;
    });

    held_rows_ = read("MeshletRaytraced PTLAS held transforms");

    // The reference, from the constants and dirty slots the frame uploaded.
    const std::vector<std::uint32_t> visited = read("MeshletRaytraced PTLAS dirty slots");
    const PtlasEmitConstants emit = constants("MeshletRaytraced PTLAS emit constants");
    const PtlasEmitConstants dirty_pass = constants("MeshletRaytraced PTLAS dirty constants");
    last_emit_ = emit;
    const std::vector<std::uint32_t> write_words = read("MeshletRaytraced PTLAS write args");
    ASSERT_EQ(write_words.size(), std::size_t{emit.write_ops} * 26);
    const std::size_t fresh = emit.write_end - std::min(emit.write_cursor, emit.write_end);
    ASSERT_LE(fresh, emit.write_ops) << "the new instances always have room";
    reference_.start_frame();
    written_.clear();
    rewritten_.clear();

    // Dirty pass: records from `fresh` on, in any order. The dirty slots and
    // the listed instances that move always fit.
    std::size_t at = fresh;
    if (dirty_pass_ran) {
      reference_.start_pass();
      reference_.dirty_pass(dirty_pass, records, visited);
      const std::size_t count = reference_.counters[0];
      ASSERT_LE(fresh + count, emit.write_ops) << "the dirty pass found no room";
      std::vector<WriteRecord> got = records_between(write_words, at, at + count);
      std::vector<WriteRecord> expected = reference_.counted;
      for (const std::uint32_t slot : reference_.rewrite_candidates) {
        expected.push_back(Reference::record_of(records, slot, true, emit));
      }
      std::ranges::sort(got, by_slot);
      std::ranges::sort(expected, by_slot);
      EXPECT_EQ(got, expected) << "dirty pass";
      reference_.resolve_rewrites(records, reference_.rewrite_candidates, emit);
      rewritten_ = reference_.rewrite_candidates;
      written_ = got;
      at += count;
    }

    // Emit pass: the new instances at records 0 .. fresh in slot order, then
    // as many of the moved instances as the rest of the records hold.
    reference_.start_pass();
    const std::uint32_t before = reference_.counters[0];
    reference_.emit_pass(emit, records,
                         ranges ? std::span<const std::uint32_t>(*ranges) : std::span<const std::uint32_t>());
    ASSERT_EQ(reference_.fresh.size(), fresh);
    EXPECT_EQ(records_between(write_words, 0, fresh), reference_.fresh) << "the new instances' records";
    const std::size_t room = emit.write_ops - std::min<std::size_t>(at, emit.write_ops);
    const std::size_t made = std::min<std::size_t>(reference_.counters[0] - before, room);
    std::vector<std::uint32_t> emit_rewritten;
    for (const WriteRecord& r : records_between(write_words, at, at + made)) {
      EXPECT_NE(std::ranges::find(reference_.rewrite_candidates, r[22]), reference_.rewrite_candidates.end())
          << "slot " << r[22] << " written again without moving";
      EXPECT_EQ(r, Reference::record_of(records, r[22], true, emit)) << "rewrite of slot " << r[22];
      emit_rewritten.push_back(r[22]);
      written_.push_back(r);
    }
    std::ranges::sort(emit_rewritten);
    EXPECT_EQ(std::ranges::adjacent_find(emit_rewritten), emit_rewritten.end()) << "a slot written twice";
    reference_.resolve_rewrites(records, emit_rewritten, emit);
    rewritten_.insert(rewritten_.end(), emit_rewritten.begin(), emit_rewritten.end());
    std::ranges::sort(rewritten_);
    written_.insert(written_.end(), reference_.fresh.begin(), reference_.fresh.end());
    std::ranges::sort(written_, by_slot);

    const std::vector<std::uint32_t> counters = read("MeshletRaytraced PTLAS counters");
    EXPECT_EQ(counters, (std::vector<std::uint32_t>{reference_.counters[0], reference_.counters[1]}));

    // Updates: with room for one, any one of the candidates is made; the
    // others keep their held address and come back next frame.
    const std::vector<std::uint32_t> update_words = read("MeshletRaytraced PTLAS update args");
    const std::uint32_t updates = std::min<std::uint32_t>(reference_.counters[1], 1);
    updated_.clear();
    for (std::uint32_t i = 0; i < updates; ++i) {
      const UpdateRecord u{update_words[0], update_words[1], update_words[2], update_words[3]};
      ASSERT_NE(std::ranges::find(reference_.update_candidates, u[0]), reference_.update_candidates.end()) << u[0];
      const std::uint64_t blas = reference_.blas(records, u[0]);
      EXPECT_EQ(u, (UpdateRecord{u[0], records[u[0] * 16 + 13] & 0xFFFFFF, static_cast<std::uint32_t>(blas),
                                 static_cast<std::uint32_t>(blas >> 32)}));
      reference_.held[u[0]] = blas;
      updated_.push_back(u[0]);
    }

    const auto address = [&](std::string_view name) { return buffers_.latest.at(std::string(name))->gpu_va(); };
    const std::uint64_t write_args = address("MeshletRaytraced PTLAS write args");
    const std::uint64_t update_args = address("MeshletRaytraced PTLAS update args");
    const auto writes =
        static_cast<std::uint32_t>(std::min<std::size_t>(fresh + reference_.counters[0], emit.write_ops));
    EXPECT_EQ(read("MeshletRaytraced PTLAS op list"),
              (std::vector<std::uint32_t>{kPtlasOpWriteInstance, writes, static_cast<std::uint32_t>(write_args),
                                          static_cast<std::uint32_t>(write_args >> 32), 104, 0, kPtlasOpUpdateInstance,
                                          updates, static_cast<std::uint32_t>(update_args),
                                          static_cast<std::uint32_t>(update_args >> 32), 16, 0}));
    const std::vector<std::uint32_t> held = read("MeshletRaytraced PTLAS held BLAS");
    std::vector<std::uint64_t> held64(held.size() / 2);
    for (std::size_t i = 0; i < held64.size(); ++i) held64[i] = held[2 * i] | std::uint64_t{held[2 * i + 1]} << 32;
    EXPECT_EQ(held64, reference_.held);
    ASSERT_EQ(held_rows_.size(), std::size_t{capacity_} * 12);
    for (std::uint32_t slot = 0; slot < capacity_; ++slot) {
      Rows rows;
      std::copy_n(held_rows_.begin() + slot * 12, 12, rows.begin());
      EXPECT_EQ(rows, reference_.held_rows[slot]) << "held transform of slot " << slot;
    }
  }
  // Of `slots`, those whose held rows are not the rows of `table`.
  std::vector<std::uint32_t> stale_slots(const std::vector<TestInstance>& table,
                                         const std::vector<std::uint32_t>& slots) const {
    const std::vector<std::uint32_t> words = instance_words(table);
    std::vector<std::uint32_t> stale;
    for (const std::uint32_t slot : slots) {
      if (held_rows(slot) != Reference::rows(words, slot)) stale.push_back(slot);
    }
    return stale;
  }
  // The rows the kernel holds for `slot` after the last frame.
  Rows held_rows(std::uint32_t slot) const {
    Rows rows;
    std::copy_n(held_rows_.begin() + slot * 12, 12, rows.begin());
    return rows;
  }

  static constexpr api::BufferCreateDesc kStorageDesc{.location = api::MemoryLocation::GpuOnly,
                                                      .usage = api::BufferUsage::Storage};
  LavapipeBuffers buffers_{device()};
  PartitionedTlas ptlas_;
  std::uint32_t capacity_ = kCapacity;
  std::uint32_t skinned_ = 0;
  Reference reference_{kCapacity};
  PtlasEmitConstants last_emit_;
  std::vector<WriteRecord> written_;  // by slot
  std::vector<std::uint32_t> updated_;
  std::vector<std::uint32_t> rewritten_;  // ascending
  std::vector<std::uint32_t> held_rows_;
  std::uint64_t frame_index_ = 0;
};

std::uint64_t blas(std::uint32_t k) { return 0x1'0000'0000ull * (k + 1) + 256ull * k; }

std::vector<std::uint32_t> slots_of(const std::vector<WriteRecord>& writes) {
  std::vector<std::uint32_t> out;
  for (const WriteRecord& r : writes) out.push_back(r[22]);
  return out;
}

std::vector<std::uint32_t> partitions_of(const std::vector<WriteRecord>& writes) {
  std::vector<std::uint32_t> out;
  for (const WriteRecord& r : writes) out.push_back(r[23]);
  return out;
}

TEST_F(PtlasEmitGpuTest, OperationsOfFiveFramesEqualTheReference) {
  // Grid cells of 2 from (-3, -5), 4 x 4; outside it, the edge cells.
  std::vector<TestInstance> table{
      {.x = 0.0f, .z = 0.0f, .id = 100, .mask = 0xFF, .sbt = 0, .flags = 1, .blas = blas(0)},       // partition 9
      {.x = -10.0f, .z = 2.0f, .id = 101, .mask = 0x0F, .sbt = 2, .flags = 0x21, .blas = blas(1)},  // 12
      {.x = 4.0f, .z = -4.0f, .id = 102, .mask = 0x01, .sbt = 4, .flags = 1, .blas = blas(2)},      // 3
      {.x = 2.0f, .z = 100.0f, .id = 103, .mask = 0x80, .sbt = 6, .flags = 4, .blas = blas(3)},     // 14
      {.x = 1.5f, .z = -2.0f, .id = 104, .mask = 0xFF, .sbt = 8, .flags = 1, .blas = blas(4)},      // 6
      {.x = -2.5f, .z = -4.5f, .id = 0xFFFFFF, .mask = 0xFF, .sbt = 10, .flags = 1, .blas = 0}};    // 0

  // 1: the first four instances are written (W = 4).
  frame(table, 1, {0, 1, 2, 3, 4, 5}, {});
  EXPECT_EQ((std::array{last_emit_.write_cursor, last_emit_.write_end}), (std::array<std::uint32_t, 2>{0, 4}));
  EXPECT_EQ(partitions_of(written_), (std::vector<std::uint32_t>{9, 12, 3, 14}));
  EXPECT_EQ(written_[1][21], 1u) << "flag bits above the four shared ones are dropped";

  // 2: slot 2 holds another instance (moved there), slot 1 changed tier: a
  // dirty write, the last two instances, one update.
  table[2] = {.x = 4.2f, .z = 2.2f, .id = 120, .mask = 0xFF, .sbt = 12, .flags = 1, .blas = blas(12)};
  table[1].blas = blas(11);
  frame(table, 2, {0, 1, 20, 3, 4, 5}, {2});
  EXPECT_EQ(partitions_of(written_), (std::vector<std::uint32_t>{15, 6, 0}));
  EXPECT_EQ(updated_, (std::vector<std::uint32_t>{1}));

  // 3: the last instance is gone; every instance has been written, and the
  // selected range (1) holds none of them, so slot 3's new BLAS waits.
  table.pop_back();
  table[3].blas = blas(13);
  frame(table, 3, {0, 1, 20, 3, 4}, {5}, std::vector<std::uint32_t>{1});
  EXPECT_EQ(last_emit_.mode, std::to_underlying(PtlasPassMode::EmitRanges));
  ASSERT_EQ(written_.size(), 1u);
  WriteRecord vacated{};
  vacated[22] = 5;
  EXPECT_EQ(written_[0], vacated) << "the vacated slot is written empty, BLAS address 0";
  EXPECT_TRUE(updated_.empty());

  // 4: range 0 selected, two changed BLASes and room for one update.
  table[4].blas = blas(14);
  frame(table, 3, {0, 1, 20, 3, 4}, {}, std::vector<std::uint32_t>{0});
  EXPECT_EQ(reference_.update_candidates, (std::vector<std::uint32_t>{3, 4}));
  ASSERT_EQ(updated_.size(), 1u);
  const std::uint32_t first = updated_[0];

  // 5: the other one.
  frame(table, 3, {0, 1, 20, 3, 4}, {}, std::vector<std::uint32_t>{0});
  EXPECT_EQ(updated_, (std::vector<std::uint32_t>{first == 3 ? 4u : 3u}));
  EXPECT_TRUE(written_.empty());
}

TEST_F(PtlasEmitGpuTest, WrittenInstancesThatMoveAreWrittenAgainInTheSameFrame) {
  std::vector<TestInstance> table{
      {.x = 0.0f, .z = 0.0f, .id = 200, .mask = 0xFF, .sbt = 0, .flags = 1, .blas = blas(0)},    // partition 9
      {.x = -2.0f, .z = -4.0f, .id = 201, .mask = 0xFF, .sbt = 2, .flags = 1, .blas = blas(1)},  // 0
      {.x = 4.0f, .z = -4.0f, .id = 202, .mask = 0x01, .sbt = 4, .flags = 1, .blas = blas(2)},   // 3
      {.x = 2.0f, .z = 2.0f, .id = 203, .mask = 0x80, .sbt = 6, .flags = 4, .blas = blas(3)},    // 14
      {.x = 1.5f, .z = -2.0f, .id = 204, .mask = 0xFF, .sbt = 8, .flags = 1, .blas = blas(4)}};  // 6
  const std::vector<std::uint32_t> assembled{0, 1, 2, 3, 4};
  const TestInstance first_place = table[1];
  frame(table, 1, assembled, {});
  const Rows first_rows = held_rows(1);

  // 2: slot 1 moves while the last instance is still being written: both
  // are written, the new one at the first record.
  table[1].x = 4.5f;  // partition 3
  frame(table, 1, assembled, {});
  EXPECT_EQ(slots_of(written_), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_EQ(rewritten_, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(partitions_of(written_), (std::vector<std::uint32_t>{3, 6}));

  // 3: slot 1 moves back and slot 3 moves with a new BLAS, which goes with
  // its write; slot 2's new BLAS alone is an update.
  table[1] = first_place;
  table[3].z = -4.0f;  // partition 2
  table[3].blas = blas(13);
  table[2].blas = blas(12);
  frame(table, 1, assembled, {});
  EXPECT_EQ(rewritten_, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(updated_, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(held_rows(1), first_rows) << "slot 1 holds its first transform again";

  // 4: nothing moved: nothing written.
  frame(table, 1, assembled, {});
  EXPECT_TRUE(written_.empty());
  EXPECT_TRUE(updated_.empty());

  // 5: a dirty slot and a moved instance in one frame.
  table[2] = {.x = -2.5f, .z = 2.5f, .id = 220, .mask = 0xFF, .sbt = 12, .flags = 1, .blas = blas(22)};
  table[0].x = -2.5f;
  frame(table, 2, {0, 1, 22, 3, 4}, {2});
  EXPECT_EQ(slots_of(written_), (std::vector<std::uint32_t>{0, 2}));
  EXPECT_EQ(rewritten_, (std::vector<std::uint32_t>{0}));
}

std::vector<std::uint32_t> slot_range(std::uint32_t first, std::uint32_t end) {
  std::vector<std::uint32_t> slots(end - first);
  std::iota(slots.begin(), slots.end(), first);
  return slots;
}

// 300 instances on a 20 x 15 lattice, the last 50 skinned; two ranges of 256.
std::vector<TestInstance> lattice() {
  std::vector<TestInstance> table(300);
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    table[i] = {.x = -3.0f + 0.3f * static_cast<float>(i % 20),
                .z = -5.0f + 0.5f * static_cast<float>(i / 20),
                .id = i,
                .mask = 0xFF,
                .sbt = 0,
                .flags = 1,
                .blas = blas(i)};
  }
  return table;
}

TEST_F(PtlasEmitGpuTest, EveryInstanceKnownToMoveIsWrittenAgainInOneFrame) {
  size_for(300, 50);  // skinned: slots 250 .. 299
  kPtlasWriteOps.set(150);
  std::vector<TestInstance> table = lattice();
  const std::vector<std::uint32_t> assembled = slot_range(0, 300);
  frame(table, 1, assembled, {});
  ASSERT_EQ(written_.size(), 150u);

  // 2: the other 150 are written while slot 3, reported moved by the
  // staging, and 30 slots nobody reported (a moved node) move: the 150 new
  // instances keep their records, the room left holds 17 of the 31.
  table[3].x += 0.25f;
  for (std::uint32_t slot = 10; slot < 40; ++slot) table[slot].z += 0.25f;
  frame(table, 1, assembled, {3});
  EXPECT_EQ(last_emit_.write_ops, 150u + 1u + kPtlasRewriteMargin);
  EXPECT_EQ(reference_.fresh.size(), 150u);
  EXPECT_EQ(rewritten_.size(), 1u + kPtlasRewriteMargin);

  // 3: the 14 left catch up.
  frame(table, 1, assembled, {});
  EXPECT_EQ(rewritten_.size(), 31u - 1u - kPtlasRewriteMargin);
  EXPECT_EQ(stale_slots(table, slot_range(0, 300)), std::vector<std::uint32_t>{});

  // 4: only range 1 (slots 256 ..) is selected; every skinned instance
  // moves, six of them in range 0, and so do the static slots 7 and 20,
  // which the staging reports. The room of a frame without new instances
  // or dirty slots used to be one record.
  std::vector<std::uint32_t> moving{7, 20};
  for (const std::uint32_t slot : slot_range(250, 300)) moving.push_back(slot);
  for (const std::uint32_t slot : moving) table[slot].x += 0.5f;
  frame(table, 1, assembled, {20, 7}, std::vector<std::uint32_t>{1});
  EXPECT_EQ(last_emit_.mode, std::to_underlying(PtlasPassMode::EmitRanges));
  EXPECT_EQ(rewritten_, moving);
  EXPECT_EQ(stale_slots(table, moving), std::vector<std::uint32_t>{}) << "still at their old place";
  const std::vector<std::uint32_t> now = instance_words(table);
  for (const WriteRecord& r : written_) {
    EXPECT_TRUE(std::equal(r.begin(), r.begin() + 12, now.begin() + r[22] * 16)) << "written rows of " << r[22];
  }

  // 5: the skinned instance of slot 298 goes under the same generation: the
  // one of slot 299 takes its slot, and slot 299 is taken out.
  const TestInstance last = table[299];
  table.erase(table.begin() + 298);
  std::vector<std::uint32_t> fewer = slot_range(0, 299);
  fewer[298] = 299;
  skinned_ = 49;
  frame(table, 1, fewer, {});
  EXPECT_EQ((std::array{last_emit_.instance_count, last_emit_.write_cursor, last_emit_.dirty_count}),
            (std::array<std::uint32_t, 3>{299, 299, 2}));
  EXPECT_EQ(slots_of(written_), (std::vector<std::uint32_t>{298, 299}));
  ASSERT_EQ(written_.size(), 2u);
  EXPECT_EQ(written_[0][18], last.id) << "slot 298 holds the instance of slot 299";
  WriteRecord vacated{};
  vacated[22] = 299;
  EXPECT_EQ(written_[1], vacated) << "slot 299 is written empty, BLAS address 0";
  EXPECT_EQ(reference_.held[299], 0u);
}

}  // namespace
}  // namespace ptlas_gpu
}  // namespace tavik_meshlet_rt_world
