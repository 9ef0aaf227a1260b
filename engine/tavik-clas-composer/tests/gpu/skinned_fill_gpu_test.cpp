// The skinned fill kernel on lavapipe (validation and its synchronization
// checks on) against its CPU reference: a batch of two instances, one of a
// 70-cluster mesh and one on a tier of another mesh, whose clusters lie in
// posed skinned pages, in unposed main-pool pages of either slice, in no
// page at all, or do not fit their page. The records and the repacked
// indices read back must equal the reference's; the addresses must be those
// the test works out from its own pools, and the indices each record points
// at must be the corners the test wrote into the cluster's page. The batch
// goes through its recording, as a frame records it.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <unordered_map>

#include "lavapipe_batch.hpp"
#include "skinned_meshes.hpp"
#include "tavik_clas_composer/skinned_batch_recording.hpp"
#include "tavik_clas_composer/skinned_fill.hpp"
#include "tavik_clas_composer/toggles.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_clas_composer {
namespace {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;

constexpr std::uint64_t kPage = 131072;
constexpr std::uint32_t kSliceShift = 1;  // two main-pool pages a slice
constexpr std::uint32_t kUnmapped = 0x80000000u;
constexpr api::BufferCreateDesc kStorage{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

using testing::ComputeOnly;
using testing::FakeMeshes;
using testing::kPoisonWord;
using testing::LavapipeBuffers;

// A triangle's corners as the test writes them into a page.
std::array<std::uint32_t, 3> corners(std::uint32_t id, std::uint32_t t, std::uint32_t vertices) {
  return {(t + id) % vertices, (t * 7 + 1) % vertices, (t * 13 + 2) % vertices};
}

// Writes a cluster as the cooker packs it: positions, then one word per
// triangle with its corners in bits 0-7, 8-15 and 16-23 and a top byte that
// is not an index.
void write_cluster(std::span<std::uint32_t> page, const ClusterLocator& c) {
  std::uint32_t at = c.byte_offset / 4;
  for (std::uint32_t w = 0; w < c.vertex_count * 3; ++w) {
    const float p = static_cast<float>(c.id * 1000 + w) * 0.5f;
    std::memcpy(&page[at++], &p, 4);
  }
  for (std::uint32_t t = 0; t < c.triangle_count; ++t) {
    const auto k = corners(c.id, t, c.vertex_count);
    page[at++] = k[0] | (k[1] << 8) | (k[2] << 16) | 0xEE000000u;
  }
}

class SkinnedFillGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kAllowClusterOpacityMicromaps.set(true);
    GpuFrameTest::TearDown();
  }
  static std::shared_ptr<api::Buffer> words(const char* name, std::span<const std::uint32_t> values) {
    return device().create_buffer_with_data(name, kStorage, std::as_bytes(values));
  }
};

std::uint64_t address(const ClusterSourceRecord& r, std::size_t word) {
  return r[word] | (std::uint64_t{r[word + 1]} << 32);
}

TEST_F(SkinnedFillGpuTest, RecordsEqualTheReferenceAndPointIntoTheRightPool) {
  constexpr std::size_t kPageWords = kPage / 4;
  // Mesh 0 starts at main page 0, mesh 1 at main page 3. Main virtual page 1
  // (physical 3, slice 1) and 3 (physical 2, slice 1) are mapped, 0 and 2 are not.
  const std::vector<std::uint32_t> main_table{kUnmapped, 3, kUnmapped, 2, kUnmapped};
  // Instance A's copy starts at skinned page 0: its page 0 maps to physical 2,
  // its page 1 is not mapped (the main pool's page is read), its page 2 nowhere.
  // Instance B's copy starts at skinned page 4: page 0 maps to physical 1.
  const std::vector<std::uint32_t> skinned_table{2, kUnmapped, kUnmapped, kUnmapped, 1};
  // Main pool: two slices of two pages; the skinned pool: one slice of four.
  std::vector<std::uint32_t> skinned_words(4 * kPageWords, 0x5A5A5A5Au);
  std::vector<std::vector<std::uint32_t>> main_words(2, std::vector<std::uint32_t>(2 * kPageWords, 0x5A5A5A5Au));
  // The page each instance reads a relative page from, or none.
  const auto page_of_a = [&](std::uint32_t page) -> std::span<std::uint32_t> {
    if (page == 0) return std::span(skinned_words).subspan(2 * kPageWords, kPageWords);
    if (page == 1) return std::span(main_words[1]).subspan(kPageWords, kPageWords);
    return {};
  };
  const auto page_of_b = [&](std::uint32_t) { return std::span(skinned_words).subspan(kPageWords, kPageWords); };

  // Mesh 0: 70 clusters spread over its three pages, the last of them too
  // large for its page; mesh 1: a tier of 3 clusters on its page 0.
  std::vector<ClusterLocator> mesh0;
  for (std::uint32_t c = 0; c < 70; ++c) {
    mesh0.push_back(
        {.page = c % 3, .byte_offset = 400 * c, .vertex_count = 3 + c % 60, .triangle_count = 1 + c, .id = 1000 + c});
  }
  mesh0[69].byte_offset = static_cast<std::uint32_t>(kPage) - 16;
  const std::vector<ClusterLocator> tier{
      {.page = 0, .byte_offset = 64, .vertex_count = 64, .triangle_count = 128, .id = 7},
      {.page = 0, .byte_offset = 4096, .vertex_count = 10, .triangle_count = 8, .id = 8},
      {.page = 0, .byte_offset = 0, .vertex_count = 300, .triangle_count = 2, .id = 9}};
  const auto locator_words = [](const std::vector<ClusterLocator>& locators) {
    std::vector<std::uint32_t> out;
    for (const ClusterLocator& l : locators) {
      const auto w = l.words();
      out.insert(out.end(), w.begin(), w.end());
    }
    return out;
  };
  const auto fits = [](const ClusterLocator& c) {
    return c.vertex_count <= 256 && c.byte_offset + c.vertex_count * 12 + c.triangle_count * 4 <= kPage;
  };
  for (const ClusterLocator& c : mesh0) {
    if (const auto page = page_of_a(c.page); !page.empty() && fits(c)) write_cluster(page, c);
  }
  for (const ClusterLocator& c : tier) {
    if (fits(c)) write_cluster(page_of_b(c.page), c);
  }
  const auto main0 = words("main slice 0", main_words[0]);
  const auto main1 = words("main slice 1", main_words[1]);
  const auto skinned = words("skinned slice", skinned_words);
  const std::vector<std::uint32_t> handles{main0->render_handle().raw(), main1->render_handle().raw()};

  const std::vector<std::uint32_t> mesh0_words = locator_words(mesh0);
  const std::vector<std::uint32_t> tier_words = locator_words(tier);
  const auto mesh0_buffer = words("mesh 0 locators", mesh0_words);
  const auto tier_buffer = words("mesh 1 tier locators", tier_words);
  const std::uint32_t mesh0_handle = mesh0_buffer->render_handle().raw();
  const std::uint32_t tier_handle = tier_buffer->render_handle().raw();

  FakeMeshes meshes;
  meshes.entries[0].cluster_count = 70;
  meshes.entries[1].cluster_count = 20;
  meshes.entries[1].micromaps = OpacityMicromapData{
      .first_address = 0x1234'5678'9ABCull, .second_address = 0xFEDC'BA98'7654ull, .handle_buffer = 55, .parameter = 2};
  meshes.entries[1].tiers = {SkinnedTier{.clusters = {4, 5, 6}, .source_handle = tier_handle}};
  const std::vector<SkinnedClasInstance> instances{
      {.source_handle = mesh0_handle, .instance_slot = 1, .mesh = 0, .fill_parameters = {0, 0}},
      {.tier_selected = true, .selected_tier = 0, .instance_slot = 2, .mesh = 1, .fill_parameters = {4, 3}}};
  SkinnedClasBatchState state;
  const SkinnedClasBatchPlan plan = plan_skinned_clas_batch(meshes, state, instances, {"skinned", {skinned->gpu_va()}},
                                                            {"main", {main0->gpu_va(), main1->gpu_va()}});
  ASSERT_EQ(plan.total_clusters, 73u);
  ASSERT_EQ(plan.groups[0], 2u);

  const auto main_table_buffer = words("main page table", main_table);
  const auto handles_buffer = words("main page_data handles", handles);
  const auto skinned_table_buffer = words("skinned page table", skinned_table);
  // Recorded as a frame records it: the buffers are lavapipe's and the fill
  // pass runs there; the cluster build, which lavapipe lacks, is kept aside.
  LavapipeBuffers batch_device(device());
  SkinnedBatchResources resources;
  std::vector<DeferredRelease> deferred;
  std::size_t builds = 0;
  vk_support::submit_and_wait(device(), [&](api::CommandBuffer& command_buffer) {
    ComputeOnly recording(command_buffer);
    const auto ranges = record_skinned_clas_batch(
        plan, resources, deferred, 0, {main_table_buffer, handles_buffer, skinned_table_buffer, kSliceShift, skinned},
        shaders(), batch_device, recording);
    EXPECT_EQ(ranges.size(), 2u);
    builds = recording.builds;
  });
  EXPECT_EQ(builds, 1u);
  ASSERT_NE(resources.src_infos, nullptr);
  const std::vector<std::uint32_t> gpu = vk_support::read_back_buffer<std::uint32_t>(device(), resources.src_infos);
  ASSERT_EQ(gpu.size(), std::size_t{plan.total_clusters} * kClusterSourceRecordWords);
  ASSERT_NE(resources.index_scratch, nullptr);
  const std::vector<std::uint32_t> gpu_indices =
      vk_support::read_back_buffer<std::uint32_t>(device(), resources.index_scratch);
  const std::uint64_t scratch_address = resources.index_scratch->gpu_va();

  const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> sources{{mesh0_handle, mesh0_words},
                                                                              {tier_handle, tier_words}};
  const std::vector<std::span<const std::uint32_t>> main_slices{main_words[0], main_words[1]};
  std::vector<std::uint32_t> expected_indices(gpu_indices.size(), kPoisonWord);
  const std::vector<ClusterSourceRecord> expected =
      fill_skinned_cluster_records({.pool_addresses = plan.pool_addresses,
                                    .fill_records = plan.fill_records,
                                    .main_page_table = main_table,
                                    .main_slice_count = 2,
                                    .skinned_page_table = skinned_table,
                                    .main_slice_shift = kSliceShift,
                                    .sources = &sources,
                                    .total_clusters = plan.total_clusters,
                                    .skinned_slice = skinned_words,
                                    .main_slices = main_slices,
                                    .index_scratch_address = scratch_address},
                                   expected_indices);
  EXPECT_EQ(gpu_indices, expected_indices) << "the repacked indices";
  std::vector<ClusterSourceRecord> read(plan.total_clusters);
  for (std::size_t i = 0; i < read.size(); ++i) std::copy_n(gpu.begin() + i * 16, 16, read[i].begin());
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], expected[i]) << "cluster " << i;

  // Where the records point, worked out from the pools themselves.
  struct Case {
    std::size_t cluster;
    std::uint64_t vertices;  // 0: a zeroed record
    const char* why;
  };
  const std::uint64_t s = skinned->gpu_va(), m1 = main1->gpu_va();
  for (const Case& c : {Case{0, s + 2 * kPage + 0, "posed page of instance A"},
                        Case{3, s + 2 * kPage + 1200, "posed page of instance A"},
                        Case{1, m1 + 1 * kPage + 400, "unposed main page 1: physical 3, second page of slice 1"},
                        Case{2, 0, "page 2 is in neither pool"}, Case{69, 0, "the cluster does not fit its page"},
                        Case{70, s + 1 * kPage + 64, "tier cluster on instance B's posed page"},
                        Case{72, 0, "300 vertices pass the device's limit"}}) {
    EXPECT_EQ(address(read[c.cluster], 8), c.vertices) << c.why;
    if (c.vertices == 0) {
      EXPECT_EQ(read[c.cluster], ClusterSourceRecord{}) << c.why;
    }
  }
  // Every built cluster's indices, three bytes a triangle where its record
  // points, are the corners written into its page.
  std::vector<std::uint8_t> index_bytes(gpu_indices.size() * 4);
  std::memcpy(index_bytes.data(), gpu_indices.data(), index_bytes.size());
  std::size_t checked_triangles = 0;
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (read[i] == ClusterSourceRecord{}) continue;
    const ClusterLocator& c = i < mesh0.size() ? mesh0[i] : tier[i - mesh0.size()];
    const std::uint64_t at = address(read[i], 6) - scratch_address;
    ASSERT_LE(at + c.triangle_count * 3, index_bytes.size()) << "cluster " << i << "'s indices lie in the scratch";
    for (std::uint32_t t = 0; t < c.triangle_count; ++t) {
      const auto k = corners(c.id, t, c.vertex_count);
      for (std::uint32_t corner = 0; corner < 3; ++corner) {
        ASSERT_EQ(index_bytes[at + t * 3 + corner], k[corner]) << "cluster " << i << " triangle " << t;
      }
    }
    checked_triangles += c.triangle_count;
  }
  EXPECT_GT(checked_triangles, 1000u);
  // Instance A carries no micromaps and is opaque; instance B's tier carries its mesh's.
  EXPECT_EQ(read[0][0], 1000u);
  EXPECT_EQ(read[0][2], 1u | (3u << 9) | (1u << 24));
  EXPECT_EQ(read[0][3], 0x80000000u);
  EXPECT_EQ(read[0][4], 1u | (12u << 16));
  EXPECT_EQ(read[70][0], 7u);
  EXPECT_EQ(read[70][2], 128u | (64u << 9) | (1u << 24) | (2u << 28));
  EXPECT_EQ(read[70][3], 0u);
  EXPECT_EQ(address(read[70], 12), 0x1234'5678'9ABCull);
  EXPECT_EQ(address(read[70], 14), 0xFEDC'BA98'7654ull);
}

}  // namespace
}  // namespace tavik_clas_composer
