// The composer's frames as they are recorded on a device with cluster
// acceleration structures: a batch's fill pass and build, the gather of its
// tier references into the arena a frame later, the buffers the published
// ranges name, the size read-back of a batch's addresses five frames later,
// the statistics that follow from it, the batch's address log while GPU
// profiling is on, and the skinned tier lists a skinned mesh gets at
// admission.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "recording_fakes.hpp"
#include "tavik_clas_composer/composer.hpp"
#include "tavik_clas_composer/static_batch_recording.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/profiling.hpp"

namespace tavik_clas_composer {
namespace {

using testing::ClusterDevice;
using testing::LogCommandBuffer;
using testing::NamedPipelines;

class AllResident : public ClusterResidency {
 public:
  std::optional<std::uint32_t> first_page(std::uint32_t) const override { return 7; }
  bool mesh_pages_resident(std::uint32_t) const override { return true; }
  bool pages_resident(std::span<const std::uint32_t>) const override { return true; }
};

// Two leaves on page 0 under a root on page 1: tiers {leaves}, {root}.
std::shared_ptr<const ClasTierPlan> two_tiers(bool skinned) {
  const std::vector<ClusterNode> nodes{
      {{0, 0, 0}, 1, 0.0f, 0, 0x000, {}}, {{2, 0, 0}, 1, 0.0f, 0, 0x001, {}}, {{1, 0, 0}, 2, 4.0f, 1, 0x100, {0, 1}}};
  const std::vector<ClusterBuildInfo> infos{
      {.vertex_count = 3, .index_count = 3, .cluster_ref = 0x000, .page_offset = 0},
      {.vertex_count = 4, .index_count = 6, .cluster_ref = 0x001, .page_offset = 40},
      {.vertex_count = 3, .index_count = 3, .cluster_ref = 0x100, .page_offset = 0}};
  const std::vector<std::uint32_t> roots{2};
  return std::make_shared<ClasTierPlan>(plan_tiers(nodes, roots, infos, skinned, "g"));
}

class ComposerRecording : public ::testing::Test {
 protected:
  ComposerRecording() {
    pool_.slice_addresses = {0x1000, 0x2000};
    pool_.page_table = device_.create_buffer("page_table", 64, {});
    pool_.page_handles = device_.create_buffer("page_data handles", 8, {});
    pool_.slice_shift = 10;
  }
  void frame() {
    device_.buffers.clear();
    command_buffer_.log.clear();
    ClasGpuRecorder recorder(device_, command_buffer_, pipelines_, pool_);
    composer_.build_pending(residency_, {}, &recorder);
  }
  std::vector<std::string> created() const {
    std::vector<std::string> names;
    for (const auto& buffer : device_.buffers)
      names.push_back(fmt::format("{} {}", buffer->name(), buffer->size_in_bytes()));
    return names;
  }
  // The batch addresses the device would have written: first + i x step for slot i.
  void write_addresses(std::uint64_t first, std::uint64_t step, std::size_t n) {
    ASSERT_FALSE(device_.readbacks.empty());
    auto& readback = *device_.readbacks.back();
    ASSERT_EQ(readback.size_in_bytes(), n * 8);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t address = first + i * step;
      std::memcpy(readback.bytes().data() + i * 8, &address, 8);
    }
  }
  static std::vector<std::string> logged(std::string_view prefix) {
    std::vector<std::string> lines;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.message.starts_with(prefix)) lines.push_back(record.message);
    }
    return lines;
  }
  std::shared_ptr<api::Buffer> created_named(std::string_view name) const {
    for (const auto& buffer : device_.buffers) {
      if (buffer->name() == name) return buffer;
    }
    return nullptr;
  }

  MeshletClasComposer composer_;
  AllResident residency_;
  ClusterDevice device_;
  LogCommandBuffer command_buffer_;
  NamedPipelines pipelines_;
  StaticBatchPool pool_;
};

TEST_F(ComposerRecording, ABatchIsFilledAndBuiltThenItsTierReferencesAreGatheredTheNextFrame) {
  composer_.register_mesh(0, two_tiers(false), "g");
  frame();
  EXPECT_EQ(device_.queries, (std::vector<std::string>{"flags=FAST_TRACE clusters=3 vertices=10 indices=12"}));
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "CLAS-storage[static batch x1] 3000", "CLAS-dst_addresses[static batch x1] 24",
                           "CLAS-scratch[static batch x1] 72", "CLAS-src_infos[static batch x1] 192",
                           "CLAS-src_infos_count[static batch x1] 4", "CLAS-pos-scratch[static batch x1] 136",
                           "CLAS-poolVAs[static batch] 24", "CLAS-cluster_table[static batch] 144"}));
  EXPECT_EQ(command_buffer_.log,
            (std::vector<std::string>{
                "dispatch cs-fill-clas-cluster-src-infos groups=(3,1,1) constants=(3,10,0) "
                "bindings=[CLAS-poolVAs[static batch], CLAS-cluster_table[static batch], page_table, page_data "
                "handles, CLAS-src_infos[static batch x1] rw, CLAS-pos-scratch[static batch x1] rw]",
                "build clusters=3 mode=ImplicitDestinations implicit=CLAS-storage[static batch x1] "
                "src=CLAS-src_infos[static batch x1] count=CLAS-src_infos_count[static batch x1] "
                "dst=CLAS-dst_addresses[static batch x1] sizes=null scratch=CLAS-scratch[static batch x1]",
                "copy CLAS-dst_addresses[static batch x1] -> CLAS-addresses readback[static batch]",
                "readback CLAS-addresses readback[static batch]"}));
  ASSERT_EQ(device_.readbacks.size(), 1u);
  EXPECT_EQ(device_.readbacks[0]->name(), "CLAS-addresses readback[static batch]");
  EXPECT_EQ(device_.readbacks[0]->size_in_bytes(), 24u);
  const auto dst = created_named("CLAS-dst_addresses[static batch x1]");
  EXPECT_EQ(composer_.memory_stats().slab_bytes, 3000u) << "the slab is the storage buffer";

  frame();
  EXPECT_EQ(created(),
            (std::vector<std::string>{"MeshletRT tier CLAS refs arena 33554432", "MeshletRT tier cut indices[g] 12"}));
  EXPECT_EQ(command_buffer_.log,
            (std::vector<std::string>{"dispatch cs-gather-clas-refs groups=(1,1,1) constants=(3,0,0) "
                                      "bindings=[MeshletRT tier cut indices[g], CLAS-dst_addresses[static batch x1], "
                                      "MeshletRT tier CLAS refs arena rw]"}));
  const auto arena = created_named("MeshletRT tier CLAS refs arena");
  const std::optional<ClasAddressRange> range = composer_.clas_address_range(0);
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->buffer, arena) << "the finest tier's references, in the arena";
  EXPECT_EQ((std::array{range->first, range->count}), (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(composer_.state(0)->dst_addresses, nullptr) << "handed to the deferred releases once gathered";
  EXPECT_GT(dst.use_count(), 1) << "still held while in-flight work may read it";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(dst.use_count(), 1) << "released three frames after the gather";
}

TEST_F(ComposerRecording, ABatchsAddressesAreMeasuredFiveFramesLaterOnceTheyAreBack) {
  auto& logs = tavik_foundation::testing::capture_logs();
  composer_.register_mesh(0, two_tiers(false), "g");
  frame();  // frame 1: 3 clusters in a 3000-byte slab
  // Addresses 0x10000 + 800 x {1, 0, 2}... read back in slot order, sizes from the sorted gaps.
  auto& first = *device_.readbacks.back();
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t address = 0x10000 + std::array<std::uint64_t, 3>{1800, 0, 800}[i];
    std::memcpy(first.bytes().data() + i * 8, &address, 8);
  }
  first.available = true;
  logs.clear();
  for (int f = 2; f <= 5; ++f) frame();
  EXPECT_EQ(composer_.packing_stats().built_clusters, 0u) << "not polled before five frames have passed";
  EXPECT_TRUE(logged("CLAS sizes").empty());
  frame();  // frame 6
  EXPECT_EQ(composer_.size_readbacks_waiting(), 0u);
  // Gaps 800 and 1000; the last CLAS gets their median, 1000.
  EXPECT_EQ(logged("CLAS sizes"),
            (std::vector<std::string>{"CLAS sizes: batch 3 clusters actual 0.00 MiB in a 0.00 MiB slab (93% used) "
                                      "min 800 p10 800 p50 1000 p90 1000 max 1000; running 3 clusters 0.0 / 0.0 MiB "
                                      "(93%); hist[768:1 896:2]"}));
  EXPECT_EQ((std::array{composer_.packing_stats().built_clusters, composer_.packing_stats().built_clas_bytes,
                        composer_.packing_stats().built_slab_bytes}),
            (std::array<std::uint64_t, 3>{3, 2800, 3000}));

  // A read-back the GPU has not finished waits for a later frame.
  composer_.register_mesh(1, two_tiers(false), "h");
  frame();  // frame 7
  write_addresses(0x20000, 1000, 3);
  for (int f = 8; f <= 14; ++f) frame();
  EXPECT_EQ(composer_.size_readbacks_waiting(), 1u) << "its contents are not available yet";
  device_.readbacks.back()->available = true;
  frame();
  EXPECT_EQ(composer_.size_readbacks_waiting(), 0u);
  EXPECT_EQ((std::array{composer_.packing_stats().built_clusters, composer_.packing_stats().built_clas_bytes,
                        composer_.packing_stats().built_slab_bytes}),
            (std::array<std::uint64_t, 3>{6, 5800, 6000}))
      << "running totals over both batches";
}

TEST_F(ComposerRecording, EverySixHundredthFrameLogsMemoryAndTheLargestMeshes) {
  auto& logs = tavik_foundation::testing::capture_logs();
  composer_.register_mesh(0, two_tiers(false), "a");
  composer_.register_mesh(1, two_tiers(false), "b");
  frame();  // one batch of both meshes, 6 clusters in 6000 bytes
  write_addresses(0x10000, 1000, 6);
  device_.readbacks.back()->available = true;
  for (int f = 2; f <= 599; ++f) frame();
  EXPECT_TRUE(logged("RT CLAS").empty()) << "only on every 600th frame";
  logs.clear();
  frame();
  // Equal shares: the higher mesh index comes first. Each mesh has gathered references of two tiers.
  EXPECT_EQ(logged("RT CLAS"),
            (std::vector<std::string>{"RT CLAS memory: 0.0 / 768.0 MiB in 1 slabs, bias 0,                      0 "
                                      "rebuilds queued, 0 absent from RT; packing over 6 built                      "
                                      "clusters: 0.0 MiB of CLAS in 0.0 MiB of implicit slabs (100% used)",
                                      "RT CLAS top: 0.0 MiB 3 clusters tier 0/2 b",
                                      "RT CLAS top: 0.0 MiB 3 clusters tier 0/2 a"}));
}

TEST_F(ComposerRecording, GpuProfilingLogsTheBatchAddressRangesAndEachMeshsSlots) {
  auto& logs = tavik_foundation::testing::capture_logs();
  const auto batch_lines = [&] {
    std::vector<std::string> lines = logged("CLAS static batch");
    for (std::string& line : logged("  mesh ")) lines.push_back(std::move(line));
    return lines;
  };
  composer_.register_mesh(0, two_tiers(false), "a");
  logs.clear();
  frame();
  EXPECT_TRUE(batch_lines().empty()) << "profiling is off by default";

  api::profiling::kOpenUnforcedGpuScopes.set(true);
  composer_.register_mesh(1, two_tiers(false), "b");
  composer_.register_mesh(2, two_tiers(false), "c");
  logs.clear();
  frame();
  api::profiling::kOpenUnforcedGpuScopes.set(false);
  // The fake buffers sit at address 0: the ranges end at the buffers' sizes.
  EXPECT_EQ(batch_lines(), (std::vector<std::string>{
                               "CLAS static batch x2: clusters=6 storage VA 0x0..0x1770, dst_addresses VA 0x0..0x30",
                               "  mesh 1: dst slots 0..3 (3 clusters)", "  mesh 2: dst slots 3..6 (3 clusters)"}));
}

TEST_F(ComposerRecording, ASkinnedMeshGetsOneLocatorBufferPerTierAtAdmission) {
  composer_.register_mesh(2, two_tiers(true), "s");
  frame();
  EXPECT_EQ(composer_.skinned_mesh(2), nullptr) << "no published state yet";
  const SkinnedTierRefs* refs = composer_.skinned_tier_refs(2);
  ASSERT_NE(refs, nullptr);
  ASSERT_EQ(refs->tiers.size(), 2u);
  EXPECT_EQ(refs->tiers[0].cut, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(refs->tiers[1].cut, (std::vector<std::uint32_t>{2}));
  ASSERT_NE(refs->tiers[0].buffer, nullptr);
  EXPECT_EQ(refs->tiers[0].buffer->name(), "SkinnedCLAS-tier-refs[s]");
  // Locators: page from the mesh's first, byte offset, counts, global reference (first page 7).
  std::vector<std::uint32_t> words(8);
  const auto bytes = std::const_pointer_cast<api::Buffer>(refs->tiers[0].buffer)->mapped_contents();
  ASSERT_EQ(bytes.size(), 32u);
  std::memcpy(words.data(), bytes.data(), 32);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0, 0, 3 | (1u << 16), 0x700, 0, 40, 4 | (2u << 16), 0x701}));

  frame();
  const SkinnedMeshEntry* entry = composer_.skinned_mesh(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->cluster_count, 3u) << "a skinned mesh is built whole";
  EXPECT_EQ(entry->clusters[1], (ClusterShape{.vertex_count = 4, .triangle_count = 2}));
  ASSERT_EQ(entry->tiers.size(), 2u);
  EXPECT_EQ(entry->tiers[1].clusters, (std::vector<std::uint32_t>{2}));
}

}  // namespace
}  // namespace tavik_clas_composer
