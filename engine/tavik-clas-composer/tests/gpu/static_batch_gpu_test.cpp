// The static batch's kernels on lavapipe (validation and its synchronization
// checks on) against their CPU references. The fill kernel reads clusters
// from main-pool pages in either slice, copies their positions and indices
// into the position scratch and writes their build records; clusters on
// unmapped pages or too large for their page get zeroed records, and those
// of a mesh with opacity micromaps reference its array and their first
// micromap indices. The gather kernel copies a mesh's per-tier CLAS
// addresses into its references.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <span>

#include "lavapipe_batch.hpp"
#include "tavik_clas_composer/static_batch_recording.hpp"
#include "tavik_clas_composer/static_fill.hpp"
#include "tavik_clas_composer/tier_gather.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_clas_composer::static_batch_gpu {
namespace {

namespace vk_support = tavik_render_backend_vulkan::test_support;
using testing::ComputeOnly;
using testing::kPoisonWord;
using testing::LavapipeBuffers;

// 32768 words are 131072 bytes, the page size that the bounds check in the first test and the last
// cluster of mesh A are worked out from.
constexpr std::uint32_t kPageWords = 32768;
// The slice of a physical page is its number shifted right by this, and the low bit picks the page
// within the slice: physical page 3 is slice 1, second page.
constexpr std::uint32_t kSliceShift = 1;  // two pages a slice
constexpr std::uint32_t kUnmapped = 0x80000000u;
constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

class StaticBatchGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  // The bytes are uploaded as they lie in memory, so T has to have the layout the shader reads.
  // The tests use it with 32-bit and 64-bit words.
  template <typename T>
  static std::shared_ptr<api::Buffer> upload(const char* name, std::span<const T> values) {
    return device().create_buffer_with_data(name, kStorage, std::as_bytes(values));
  }
};

// A cluster written into a page as the cooker packs it: positions, then one
// word per triangle with its three corners in bits 0-7, 8-15 and 16-23.
struct PackedCluster {
  std::uint32_t page = 0;  // mesh-relative
  // In bytes from the start of the page, and a multiple of 4, since write() divides it by 4 to get
  // a word index.
  std::uint32_t offset = 0;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
};

// Clusters lie 1000 apart while the largest here uses 192 coordinates, so no two clusters share a
// value and a copy from the wrong place is noticed. The values are small multiples of a quarter,
// which a float holds exactly, so they can be compared with ==. Cluster 2, vertex 1, axis 2 gives
// 2005 * 0.25 = 501.25.
float position(std::uint32_t cluster, std::uint32_t v, std::uint32_t axis) {
  return static_cast<float>(cluster * 1000 + v * 3 + axis) * 0.25f;
}
// The modulo keeps each corner below the vertex count, which must not be zero. For cluster 1,
// triangle 2 and 5 vertices the corners are 3, 15 % 5 = 0 and 28 % 5 = 3. Repeated corners do no
// harm because the test compares copied bytes, not geometry.
std::array<std::uint32_t, 3> corners(std::uint32_t cluster, std::uint32_t t, std::uint32_t vertices) {
  return {(t + cluster) % vertices, (t * 7 + 1) % vertices, (t * 13 + 2) % vertices};
}

// Nothing here checks the end of the page, so the caller has to leave out clusters that run past
// it.
void write(std::vector<std::uint32_t>& page, std::uint32_t cluster, const PackedCluster& c) {
  std::uint32_t at = c.offset / 4;
  for (std::uint32_t v = 0; v < c.vertices; ++v) {
    for (std::uint32_t axis = 0; axis < 3; ++axis) {
      const float p = position(cluster, v, axis);
      std::memcpy(&page[at++], &p, 4);
    }
  }
  for (std::uint32_t t = 0; t < c.triangles; ++t) {
    const auto k = corners(cluster, t, c.vertices);
    // With at most 64 vertices a corner fits its 8 bits. The filled top byte makes a copy that
    // takes four bytes per triangle instead of three differ from the expected indices.
    page[at++] = k[0] | (k[1] << 8) | (k[2] << 16) | 0xEE000000u;  // the top byte is not an index
  }
}

// The low half of an address is in the first of its two words.
std::uint64_t address(const ClusterSourceRecord& r, std::size_t word) {
  return r[word] | (std::uint64_t{r[word + 1]} << 32);
}

TEST_F(StaticBatchGpuTest, FillRecordsEqualTheReferenceAndPointAtTheCopiedClusters) {
  // Main pool: two slices of two pages. Mesh A starts at virtual page 0, mesh B at 2.
  // Virtual 0 -> physical 3 (slice 1), 1 -> physical 0 (slice 0), 2 -> not mapped, 3 -> physical 1.
  const std::vector<std::uint32_t> page_table{3, 0, kUnmapped, 1};
  // The filler stands wherever no cluster is written, so a read from a wrong offset or page yields
  // neither zeros nor a plausible position.
  std::vector<std::vector<std::uint32_t>> physical(4, std::vector<std::uint32_t>(kPageWords, 0x5A5A5A5Au));
  // The first cluster takes 3 * 12 + 4 = 40 bytes, so the second starts directly behind it at 40.
  // The last needs 4 * 12 + 2 * 4 = 56 bytes but starts 16 before the end of the page, so it
  // overruns by 40.
  const std::vector<PackedCluster> a{{.page = 0, .offset = 0, .vertices = 3, .triangles = 1},
                                     {.page = 0, .offset = 40, .vertices = 5, .triangles = 3},
                                     {.page = 1, .offset = 0, .vertices = 64, .triangles = 126},
                                     {.page = 1, .offset = 131072 - 16, .vertices = 4, .triangles = 2}};
  const std::vector<PackedCluster> b{{.page = 0, .offset = 0, .vertices = 4, .triangles = 2},
                                     {.page = 1, .offset = 256, .vertices = 7, .triangles = 5}};
  // Leaves out exactly the clusters whose records must come back zeroed. Virtual page 2 has to be
  // skipped before the lookup, because its table entry is the unmapped marker and would index far
  // outside the four physical pages.
  const auto place = [&](const std::vector<PackedCluster>& clusters, std::uint32_t base, std::uint32_t first_id) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      const std::uint32_t virtual_page = base + clusters[i].page;
      if (virtual_page == 2 || clusters[i].offset + clusters[i].vertices * 12 + clusters[i].triangles * 4 > 131072) {
        continue;
      }
      write(physical[page_table[virtual_page]], first_id + static_cast<std::uint32_t>(i), clusters[i]);
    }
  };
  place(a, 0, 0);
  // Mesh B's ids start at 10 although its clusters take slots 4 and 5. A mix-up of slot and id
  // therefore shows in the positions.
  place(b, 2, 10);
  // Slices are joined in physical order: pages 0 and 1 make slice 0, pages 2 and 3 slice 1. The
  // page table's physical numbers are only right with this order.
  std::vector<std::uint32_t> slice0(physical[0]), slice1(physical[2]);
  slice0.insert(slice0.end(), physical[1].begin(), physical[1].end());
  slice1.insert(slice1.end(), physical[3].begin(), physical[3].end());

  const auto entry = [](std::uint32_t mesh, std::uint32_t base, std::uint32_t first_slot,
                        const std::vector<PackedCluster>& clusters) {
    // Builds the plan entry from the same cluster list that filled the pages, so both agree on
    // offsets and counts. The mesh-relative reference has the page from bit 8 up and the cluster's
    // index below it: index 1 on page 1 is 0x101.
    ClasBatchEntry e;
    e.mesh = mesh;
    e.first_slot = first_slot;
    e.page_base = base;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      e.clusters.push_back(
          {.vertex_count = clusters[i].vertices,
           .index_count = clusters[i].triangles * 3,
           .cluster_ref = global_cluster_ref((clusters[i].page << 8) | static_cast<std::uint32_t>(i), base),
           .cluster_flags = 0,
           .page_offset = clusters[i].offset});
    }
    return e;
  };
  // Mesh B's CLASes reference opacity micromaps with 16-bit indices, its clusters' first at 3 and 7.
  constexpr std::uint64_t kMicromapArray = 0xABC000001000ull;
  constexpr std::uint64_t kMicromapIndices = 0xDE00002000ull;
  // Slot 4 is the first after mesh A's four clusters; the two meshes must not overlap in the
  // table.
  ClasBatchEntry with_micromaps = entry(1, 2, 4, b);
  with_micromaps.has_omm = true;
  with_micromaps.omm_array_address = kMicromapArray;
  with_micromaps.omm_index_address = kMicromapIndices;
  with_micromaps.omm_index_size_word = omm_index_size_word(1);
  // One entry per cluster, in cluster order. The 3 belongs to the cluster on the unmapped page and
  // so must not show up in its record; the 7 is checked below.
  with_micromaps.omm_index_offsets = std::vector<std::uint32_t>{3, 7};
  const StaticBatchPlan plan{
      .batch_id = 4, .entries = {entry(0, 0, 0, a), std::move(with_micromaps)}, .cluster_count = 6};

  const auto slice_buffer0 = upload<std::uint32_t>("main slice 0", slice0);
  const auto slice_buffer1 = upload<std::uint32_t>("main slice 1", slice1);
  // The handles are in the same slice order as the addresses in the pool, since a slice number
  // selects from either list.
  const std::vector<std::uint32_t> handles{slice_buffer0->render_handle().raw(), slice_buffer1->render_handle().raw()};
  const StaticBatchPool pool{.slice_addresses = {slice_buffer0->gpu_va(), slice_buffer1->gpu_va()},
                             .page_table = upload<std::uint32_t>("page_table", page_table),
                             .page_handles = upload<std::uint32_t>("page_data handles", handles),
                             .slice_shift = kSliceShift};
  LavapipeBuffers batch_device(device());
  // Declared outside the lambda so that the recorded batch still holds its buffers when they are
  // read back after the submit.
  RecordedStaticBatch batch;
  std::size_t builds = 0;
  vk_support::submit_and_wait(device(), [&](api::CommandBuffer& command_buffer) {
    ComputeOnly recording(command_buffer);
    batch = record_static_clas_batch(plan, pool, shaders(), batch_device, recording);
    builds = recording.builds;
  });
  EXPECT_EQ(builds, 1u);
  ASSERT_NE(batch.src_infos, nullptr);
  const auto gpu_records = vk_support::read_back_buffer<std::uint32_t>(device(), batch.src_infos);
  const auto gpu_scratch = vk_support::read_back_buffer<std::uint32_t>(device(), batch.position_scratch);
  // An assertion, not an expectation, because the copy into `records` below reads six times
  // sixteen words without checking the length.
  ASSERT_EQ(gpu_records.size(), 6u * kClusterSourceRecordWords);

  const ClusterTable table = cluster_table(plan);
  const std::uint64_t scratch_va = batch.position_scratch->gpu_va();
  // The scratch comes first and the slices follow in order, so slice s is at index s + 1.
  const std::vector<std::uint64_t> pool_addresses{scratch_va, slice_buffer0->gpu_va(), slice_buffer1->gpu_va()};
  const std::array<std::span<const std::uint32_t>, 2> slices{slice0, slice1};
  // The GPU scratch is compared whole, including words no cluster writes. The reference therefore
  // starts from the poison word that the batch device's new buffers are expected to hold.
  std::vector<std::uint32_t> scratch(table.scratch_bytes / 4, kPoisonWord);
  const std::vector<ClusterSourceRecord> expected = fill_static_cluster_records({.pool_addresses = pool_addresses,
                                                                                 .table = table.entries,
                                                                                 .main_page_table = page_table,
                                                                                 .main_slice_shift = kSliceShift,
                                                                                 .slices = slices},
                                                                                scratch);
  std::vector<ClusterSourceRecord> records(6);
  for (std::size_t i = 0; i < records.size(); ++i) std::copy_n(gpu_records.begin() + i * 16, 16, records[i].begin());
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected[i]) << "cluster " << i;
  // Also catches a write for a skipped cluster or outside a cluster's own range, which the checks
  // per cluster below would miss.
  EXPECT_EQ(gpu_scratch, scratch);

  // What the device will read, worked out from the clusters themselves.
  struct Case {
    std::size_t slot;
    std::uint32_t cluster;  // the id its positions and corners were made from
    bool built;
    const char* why;
  };
  // These checks don't rely on the CPU reference, so an error shared by the kernel and the
  // reference still fails here.
  for (const Case& c : {Case{0, 0, true, "mesh A page 0 (slice 1)"}, Case{1, 1, true, "second cluster of that page"},
                        Case{2, 2, true, "64 vertices, 126 triangles on mesh A page 1 (slice 0)"},
                        Case{3, 3, false, "does not fit its page"}, Case{4, 10, false, "mesh B page 0 is not mapped"},
                        Case{5, 11, true, "mesh B page 1 (physical 1, slice 0)"}}) {
    const ClusterSourceRecord& r = records[c.slot];
    if (!c.built) {
      EXPECT_EQ(r, ClusterSourceRecord{}) << c.why;
      continue;
    }
    const ClusterTableEntry& e = table.entries[c.slot];
    EXPECT_EQ(r[0], e.cluster_ref) << "the id is the global reference: " << c.why;
    const bool micromaps = c.slot >= 4;
    // The triangle count sits in the low bits and the vertex count from bit 9. Slot 2 gives 126 |
    // 64 << 9 | 1 << 24 = 0x0100807E, and slot 5, with micromaps, 5 | 7 << 9 | 1 << 24 | 2 << 28 =
    // 0x21000E05.
    EXPECT_EQ(r[2], e.triangle_count | (e.vertex_count << 9) | (1u << 24) | (micromaps ? 2u << 28 : 0u))
        << "16-bit micromap indices on mesh B: " << c.why;
    EXPECT_EQ(r[3], micromaps ? 0u : 0x80000000u) << "opaque only without micromaps: " << c.why;
    EXPECT_EQ(r[5], micromaps ? 2u << 16 : 0u) << "micromap index stride: " << c.why;
    EXPECT_EQ(address(r, 12), micromaps ? kMicromapArray : 0u) << c.why;
    // Slot 5 is the one built cluster with micromaps; its first index is 7, so the address lies 14
    // bytes into the index buffer.
    EXPECT_EQ(address(r, 14), micromaps ? kMicromapIndices + 7 * 2 : 0u)
        << "the cluster's first micromap index, 2 bytes each: " << c.why;
    EXPECT_EQ(address(r, 8), scratch_va + e.first_vertex * 12) << c.why;
    EXPECT_EQ(address(r, 6), scratch_va + e.first_index_byte) << c.why;
    for (std::uint32_t v = 0; v < e.vertex_count; ++v) {
      for (std::uint32_t axis = 0; axis < 3; ++axis) {
        float p = 0;
        std::memcpy(&p, &gpu_scratch[(e.first_vertex + v) * 3 + axis], 4);
        ASSERT_EQ(p, position(c.cluster, v, axis)) << c.why << " vertex " << v;
      }
    }
    // Read as bytes because triangles straddle words: triangle 1 of a cluster is bytes 3, 4 and 5.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(gpu_scratch.data()) + e.first_index_byte;
    for (std::uint32_t t = 0; t < e.triangle_count; ++t) {
      const auto k = corners(c.cluster, t, e.vertex_count);
      ASSERT_EQ((std::array<std::uint32_t, 3>{bytes[t * 3], bytes[t * 3 + 1], bytes[t * 3 + 2]}), k)
          << "indices are tightly packed, three bytes a triangle: " << c.why << " triangle " << t;
    }
  }
}

TEST_F(StaticBatchGpuTest, GatherCopiesEachTiersAddressesToTheReferences) {
  // A batch of 70 destination slots; the mesh starts at slot 5, its tiers'
  // cuts name 67 slots (two groups), and its references start at 3.
  std::vector<std::uint64_t> dst(70);
  // Both halves of an address differ from slot to slot, so a copy that mixes the halves of two
  // slots is seen. Slot 5 holds 0x6'0000'0280.
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = 0x1'0000'0000ull * (i + 1) + 0x80 * i;
  std::vector<std::uint32_t> slots;
  // 5 and 64 have no common factor, so this names each slot from 0 to 63 once, but out of order:
  // 0, 5, 10 and so on to 60, then 1. A kernel that ignored the list and copied in sequence would
  // fail.
  for (std::uint32_t i = 0; i < 64; ++i) slots.push_back((i * 5) % 64);
  slots.insert(slots.end(), {2, 1, 70});  // 70 + 5 is past the batch: a null reference
  const auto dst_buffer = upload<std::uint64_t>("CLAS-dst_addresses[static batch x1]", dst);
  LavapipeBuffers batch_device(device());
  // Room for 80 references while the mesh fills 3 to 69, which leaves three untouched before it
  // and ten after it.
  const auto refs = batch_device.create_buffer("MeshletRT tier CLAS refs arena", 80 * 8, kStorage);
  vk_support::submit_and_wait(device(), [&](api::CommandBuffer& command_buffer) {
    record_clas_ref_gather(
        {.name = "mesh", .slots = slots, .dst_addresses = dst_buffer, .first_slot = 5, .refs = refs, .base = 3},
        shaders(), device(), command_buffer);
  });
  const auto gpu = vk_support::read_back_buffer<std::uint64_t>(device(), refs);
  // The same byte pattern the new buffer is expected to start with, so references outside the
  // mesh's range compare equal only if the kernel left them alone.
  std::vector<std::uint64_t> expected(80, 0xABABABABABABABABull);
  gather_clas_refs(slots, dst, 5, 3, expected);
  EXPECT_EQ(gpu, expected);
  EXPECT_EQ(gpu[2], 0xABABABABABABABABull) << "nothing before the base";
  EXPECT_EQ(gpu[3], dst[5 + 0]);
  EXPECT_EQ(gpu[4], dst[5 + 5]);
  // The 65th reference is the first one handled by the second group.
  EXPECT_EQ(gpu[3 + 64], dst[5 + 2]);
  EXPECT_EQ(gpu[3 + 66], 0u) << "a slot past the batch";
  EXPECT_EQ(gpu[3 + 67], 0xABABABABABABABABull) << "nothing past the mesh's references";
}

}  // namespace
}  // namespace tavik_clas_composer::static_batch_gpu
