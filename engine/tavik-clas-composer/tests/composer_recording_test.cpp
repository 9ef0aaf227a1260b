// The composer's frames as they are recorded on a device with cluster
// acceleration structures: a batch's fill pass and build, the gather of its
// tier references into the arena a frame later, the buffers the published
// ranges name, the size read-back of a batch's addresses five frames later,
// the statistics that follow from it, the batch's address log while GPU
// profiling is on, the skinned tier lists a skinned mesh gets at admission,
// the opacity micromaps of the meshes that carry them, and a batch with
// nothing to build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "recording_fakes.hpp"
#include "tavik_clas_composer/composer.hpp"
#include "tavik_clas_composer/static_batch_recording.hpp"
#include "tavik_clas_composer/toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/profiling.hpp"

namespace tavik_clas_composer {
namespace {

using testing::ClusterDevice;
using testing::LogCommandBuffer;
using testing::NamedPipelines;

// Every mesh starts at page 7; its pages are all resident, or none is.
class AllResident : public ClusterResidency {
 public:
  // With first page 7, a mesh-local reference such as 0x001 becomes 0x701 globally, the value the
  // locator test expects.
  std::optional<std::uint32_t> first_page(std::uint32_t) const override { return 7; }
  bool mesh_pages_resident(std::uint32_t) const override { return resident; }
  bool pages_resident(std::span<const std::uint32_t>) const override { return resident; }
  // Tests may flip this between frames, since frame() passes the same residency object to the
  // composer on each call.
  bool resident = true;
};

// Two leaves on page 0 under a root on page 1: tiers {leaves}, {root}.
std::shared_ptr<const ClasTierPlan> two_tiers(bool skinned) {
  // The root's error of 4 is the only one above level 0, so the planned exponents are 1 and 2:
  // threshold 2 splits the root into clusters 0 and 1, threshold 4 keeps cluster 2.
  const std::vector<ClusterNode> nodes{
      {{0, 0, 0}, 1, 0.0f, 0, 0x000, {}}, {{2, 0, 0}, 1, 0.0f, 0, 0x001, {}}, {{1, 0, 0}, 2, 4.0f, 1, 0x100, {0, 1}}};
  // Vertex counts add up to 10 and index counts to 12, the totals that the size queries of a whole
  // mesh report. The 6-index cluster makes a swapped cluster order visible.
  const std::vector<ClusterBuildInfo> infos{
      {.vertex_count = 3, .index_count = 3, .cluster_ref = 0x000, .page_offset = 0},
      {.vertex_count = 4, .index_count = 6, .cluster_ref = 0x001, .page_offset = 40},
      {.vertex_count = 3, .index_count = 3, .cluster_ref = 0x100, .page_offset = 0}};
  const std::vector<std::uint32_t> roots{2};
  return std::make_shared<ClasTierPlan>(plan_tiers(nodes, roots, infos, skinned, "g"));
}

// Drives the composer frame by frame against fake device objects. A test registers meshes, calls
// frame(), then compares what that one frame created, queried and logged; read-backs are the
// exception and pile up over frames.
class ComposerRecording : public ::testing::Test {
 protected:
  // These buffers are created before the first frame() clears device_.created, so they do not show
  // up in the creation lists.
  ComposerRecording() {
    pool_.slice_addresses = {0x1000, 0x2000};
    pool_.page_table = device_.create_buffer("page_table", 64, {});
    pool_.page_handles = device_.create_buffer("page_data handles", 8, {});
    pool_.slice_shift = 10;
  }
  // Clearing device_.created also drops the device's own references to the buffers, which the
  // use_count checks depend on. Buffers must therefore be looked up by name before the next call.
  // device_.readbacks is left alone so that later frames can still fill in an earlier batch's
  // results.
  StaticBatchPlan frame(std::span<const std::uint32_t> demand = {}) {
    device_.created.clear();
    device_.queries.clear();
    command_buffer_.log.clear();
    ClasGpuRecorder recorder(device_, command_buffer_, pipelines_, pool_);
    return composer_.build_pending(residency_, demand, &recorder);
  }
  std::vector<std::string> created() const {
    std::vector<std::string> names;
    for (const auto& buffer : device_.created)
      names.push_back(fmt::format("{} {}", buffer->name(), buffer->size_in_bytes()));
    return names;
  }
  // The batch addresses the device would have written: first + i x step for slot i.
  void write_addresses(std::uint64_t first, std::uint64_t step, std::size_t n) {
    // A failing ASSERT here returns from this helper only, and the calling test carries on.
    ASSERT_FALSE(device_.readbacks.empty());
    auto& readback = *device_.readbacks.back();
    ASSERT_EQ(readback.size_in_bytes(), n * 8);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t address = first + i * step;
      std::memcpy(readback.bytes().data() + i * 8, &address, 8);
    }
  }
  // Matches on the start of the message over the records captured since the last clear(), so tests
  // clear the log just before the frame they examine.
  static std::vector<std::string> logged(std::string_view prefix) {
    std::vector<std::string> lines;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.message.starts_with(prefix)) lines.push_back(record.message);
    }
    return lines;
  }
  // Returns null for an unknown name and the first match for a repeated one. The returned pointer
  // shares ownership and so adds one to use_count.
  std::shared_ptr<api::Buffer> created_named(std::string_view name) const {
    for (const auto& buffer : device_.created) {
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
  // With three clusters the sizes come to 1000 bytes of storage, 8 of address, 24 of scratch, 64
  // of build record and 48 of table entry per cluster. The x1 in the names is the number of meshes
  // in the batch.
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "CLAS-storage[static batch x1] 3000", "CLAS-dst_addresses[static batch x1] 24",
                           "CLAS-scratch[static batch x1] 72", "CLAS-src_infos[static batch x1] 192",
                           "CLAS-src_infos_count[static batch x1] 4", "CLAS-pos-scratch[static batch x1] 136",
                           "CLAS-poolVAs[static batch] 24", "CLAS-cluster_table[static batch] 144"}));
  // The order carries the data: the fill pass writes the build records the build reads, and the
  // build writes the addresses that are then copied out. With sizes=null the build reports no
  // sizes, which is why they are later worked out from the addresses.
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
  // Taken now because the next frame() empties the creation list. This copy is one owner in the
  // use_count checks below.
  const auto dst = created_named("CLAS-dst_addresses[static batch x1]");
  EXPECT_EQ(composer_.memory_stats().slab_bytes, 3000u) << "the slab is the storage buffer";

  frame();
  // The index buffer holds the cuts of both tiers back to back: 2 + 1 indices of 4 bytes are 12
  // bytes. One gather dispatch then covers all three references.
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
  // Tier 0 is the two leaves, so it occupies entries 0 and 1 of the arena, with the root's
  // reference after them.
  EXPECT_EQ((std::array{range->first, range->count}), (std::array<std::uint32_t, 2>{0, 2}));
  EXPECT_EQ(composer_.state(0)->dst_addresses, nullptr) << "handed to the deferred releases once gathered";
  EXPECT_GT(dst.use_count(), 1) << "still held while in-flight work may read it";
  // After these frames the only owner left is the local dst.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(dst.use_count(), 1) << "released three frames after the gather";
}

TEST_F(ComposerRecording, ABatchsAddressesAreMeasuredFiveFramesLaterOnceTheyAreBack) {
  auto& logs = tavik_foundation::testing::capture_logs();
  composer_.register_mesh(0, two_tiers(false), "g");
  frame();  // frame 1: 3 clusters in a 3000-byte slab
  // Addresses 0x10000 + 800 x {1, 0, 2}... read back in slot order, sizes from the sorted gaps.
  auto& first = *device_.readbacks.back();
  // Slots 0, 1 and 2 get offsets 1800, 0 and 800, out of address order on purpose: differences
  // between neighbouring slots would be meaningless, while the sorted offsets 0, 800, 1800 give
  // gaps of 800 and 1000.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint64_t address = 0x10000 + std::array<std::uint64_t, 3>{1800, 0, 800}[i];
    std::memcpy(first.bytes().data() + i * 8, &address, 8);
  }
  // Marked available straight away, so the frame count alone can be what delays the measurement in
  // the loop below.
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
  // This frame builds the second batch, whose read-back becomes the newest one and is the one
  // write_addresses fills.
  frame();  // frame 7
  write_addresses(0x20000, 1000, 3);
  // Five frames after frame 7 is frame 12, so by frame 14 the read-back is overdue and only its
  // missing available flag holds it back.
  for (int f = 8; f <= 14; ++f) frame();
  EXPECT_EQ(composer_.size_readbacks_waiting(), 1u) << "its contents are not available yet";
  // back() is still the second batch's read-back, which relies on frames 8 to 14 having added none
  // of their own.
  device_.readbacks.back()->available = true;
  frame();
  EXPECT_EQ(composer_.size_readbacks_waiting(), 0u);
  // Addresses 1000 apart give 3 x 1000 bytes for the second batch: 2800 + 3000 = 5800 of CLAS in
  // 3000 + 3000 = 6000 of slab.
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
  // Expects room for six addresses, so it also checks that both meshes were admitted in the first
  // frame. Even steps of 1000 fill the 6000-byte slab exactly, hence the 100% below.
  write_addresses(0x10000, 1000, 6);
  device_.readbacks.back()->available = true;
  // Brings the count to 599 frames, one short of the report; the batch is measured on the way, so
  // the report can include its packing.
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
  // Collects by prefix in two passes, so the batch line comes first and the mesh lines follow,
  // whatever was logged between them.
  const auto batch_lines = [&] {
    std::vector<std::string> lines = logged("CLAS static batch");
    for (std::string& line : logged("  mesh ")) lines.push_back(std::move(line));
    return lines;
  };
  composer_.register_mesh(0, two_tiers(false), "a");
  // Cleared after registration, so that only messages from the frame itself are looked at.
  logs.clear();
  frame();
  EXPECT_TRUE(batch_lines().empty()) << "profiling is off by default";

  // This toggle is global rather than part of the fixture, so it is switched off again right after
  // the one profiled frame; otherwise later tests would log these lines too.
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
  // The tier lists exist one frame before the mesh entry does: here the entry is still null, and
  // the frame() further down publishes it.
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
  // The tier list holds its buffer as const, while mapped_contents needs a non-const buffer; the
  // test only reads through it.
  const auto bytes = std::const_pointer_cast<api::Buffer>(refs->tiers[0].buffer)->mapped_contents();
  ASSERT_EQ(bytes.size(), 32u);
  std::memcpy(words.data(), bytes.data(), 32);
  // Four words per cluster, so two leaves fill 32 bytes. In the second leaf 4 | (2u << 16) packs 4
  // vertices with 6 / 3 = 2 triangles, and 0x701 is first page 7 shifted left by 8 plus cluster 1.
  EXPECT_EQ(words, (std::vector<std::uint32_t>{0, 0, 3 | (1u << 16), 0x700, 0, 40, 4 | (2u << 16), 0x701}));

  frame();
  const SkinnedMeshEntry* entry = composer_.skinned_mesh(2);
  ASSERT_NE(entry, nullptr);
  // All three clusters are counted, the root together with the leaves it replaces, because the
  // tiers select from one shared set by index.
  EXPECT_EQ(entry->cluster_count, 3u) << "a skinned mesh is built whole";
  EXPECT_EQ(entry->clusters[1], (ClusterShape{.vertex_count = 4, .triangle_count = 2}));
  ASSERT_EQ(entry->tiers.size(), 2u);
  EXPECT_EQ(entry->tiers[1].clusters, (std::vector<std::uint32_t>{2}));
}

// A mesh's opacity micromaps as the streamer hands them over: `count`
// micromaps, packed data and descriptors named after the mesh, and an index
// buffer at `index_address`.
std::shared_ptr<const ClusterMicromaps> micromaps(const std::string& mesh, std::uint32_t count,
                                                  std::uint32_t index_format, std::vector<std::uint32_t> offsets,
                                                  std::uint64_t index_address) {
  // The index format is a code, not a width: the tests' expected words show 0 for 32-bit, 1 for
  // 16-bit and 2 for 8-bit indices. Offsets may be empty, in which case the clusters all start at
  // index 0.
  auto m = std::make_shared<ClusterMicromaps>();
  m->input.histogram_entries = {
      {.count = count, .subdivision_level = 2, .format = api::OpacityMicromapFormat::Oc1_4State}};
  m->input.input_buffer = std::make_shared<testing::TestBuffer>(mesh + " data", 64, api::BufferCreateDesc{});
  m->input.per_omm_descs_buffer =
      std::make_shared<testing::TestBuffer>(mesh + " descs", 8ull * count, api::BufferCreateDesc{});
  // Only the index buffer gets a chosen address, since the expected table entries are computed
  // from it.
  m->index_buffer =
      std::make_shared<testing::TestBuffer>(mesh + " indices", 256, api::BufferCreateDesc{}, index_address);
  m->index_offsets = std::move(offsets);
  m->index_format = index_format;
  return m;
}

// Three clusters of one page, built whole.
std::shared_ptr<ClasTierPlan> untiered() {
  // Leaves the tiers empty, which is what makes the composer build the mesh whole. The plan is
  // returned non-const so that callers can attach micromaps or change the cluster count.
  auto plan = std::make_shared<ClasTierPlan>();
  for (std::uint32_t i = 0; i < 3; ++i) {
    plan->clusters.push_back({.vertex_count = 3, .index_count = 3, .cluster_ref = i, .page_offset = 48 * i});
  }
  return plan;
}

// The micromap words of each entry of the uploaded cluster table: index size
// word, array address, index address.
struct MicromapWords {
  // Holds the index size in bytes in both 16-bit halves, so 16-bit indices give 0x00020002. All
  // three fields stay zero for a cluster without micromaps.
  std::uint32_t size_word = 0;
  std::uint64_t array = 0;
  std::uint64_t indices = 0;
  bool operator==(const MicromapWords&) const = default;
};
// googletest finds this overload by argument-dependent lookup and uses it to print mismatches in
// hex.
void PrintTo(const MicromapWords& w, std::ostream* out) {
  *out << fmt::format("{{{:#x}, {:#x}, {:#x}}}", w.size_word, w.array, w.indices);
}

class ComposerMicromaps : public ComposerRecording {
 protected:
  static constexpr std::uint64_t kIndicesA = 0xA0000000;
  static constexpr std::uint64_t kIndicesB = 0xB0000000;

  ComposerMicromaps() {
    device_.capabilities_record.supports_inline_opacity_micromaps = true;
    // A nonzero starting address gives the buffers created from here on real addresses, so that an
    // array address can be told apart from the zero meaning no micromaps.
    device_.next_address = 0x100000;
  }
  // "a": whole, three micromaps, 16-bit indices from 0, 5 and 9; "b": tiered,
  // five micromaps, 8-bit indices, built at its coarser tier (its cluster 2,
  // from index 11); "c": tiered, without micromaps.
  void register_meshes() {
    // The three meshes are to land in one batch however slow the machine.
    composer_.set_admission_budget(std::chrono::hours(1));
    auto a = untiered();
    a->micromaps = micromaps("a", 3, 1, {0, 5, 9}, kIndicesA);
    // two_tiers returns a pointer to a const plan, so a copy is made to attach the micromaps to.
    auto b = std::make_shared<ClasTierPlan>(*two_tiers(false));
    b->micromaps = micromaps("b", 5, 2, {4, 6, 11}, kIndicesB);
    composer_.register_mesh(0, a, "a");
    composer_.register_mesh(1, b, "b");
    composer_.register_mesh(2, two_tiers(false), "c");
  }
  StaticBatchPlan build_batch() {
    // Demand is indexed by mesh. Mesh 1 asks for tier 1 and contributes only its root; the other
    // two have no demand and are built whole, giving 3 + 1 + 3 = 7 clusters.
    const std::array<std::uint32_t, 3> demand{kNoDemand, 1, kNoDemand};
    return frame(demand);
  }
  // Reads the uploaded table back through its mapping, so it has to run before the next frame()
  // clears the creation list. A missing table gives an empty vector, which fails the comparison
  // instead of crashing.
  std::vector<MicromapWords> table_words() const {
    const auto table = created_named("CLAS-cluster_table[static batch]");
    std::vector<MicromapWords> words;
    if (!table) return words;
    const auto bytes = std::const_pointer_cast<api::Buffer>(table)->mapped_contents();
    for (std::size_t at = 0; at + kClusterTableEntryBytes <= bytes.size(); at += kClusterTableEntryBytes) {
      MicromapWords w;
      std::memcpy(&w.size_word, bytes.data() + at + 12, 4);
      std::memcpy(&w.array, bytes.data() + at + 16, 8);
      std::memcpy(&w.indices, bytes.data() + at + 24, 8);
      words.push_back(w);
    }
    return words;
  }
  std::vector<std::uint32_t> contents_of(std::string_view name) const {
    const auto buffer = created_named(name);
    if (!buffer) return {};
    const auto bytes = std::const_pointer_cast<api::Buffer>(buffer)->mapped_contents();
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
  }
  // Zero stands for a missing buffer, which is why the test asserts a nonzero address before
  // building expectations from it.
  std::uint64_t address_of(std::string_view name) const {
    const auto buffer = created_named(name);
    return buffer ? buffer->gpu_va() : 0;
  }
};

TEST_F(ComposerMicromaps, MicromapArraysAreBuiltBeforeTheBatchWhoseClustersReferenceThem) {
  register_meshes();
  build_batch();
  // The vertices are 9 + 3 + 10 = 22 and the indices 9 + 3 + 12 = 24. The cluster query carries
  // the micromap flag for the whole batch, although mesh c has none.
  EXPECT_EQ(device_.queries,
            (std::vector<std::string>{
                "micromaps flags=FAST_TRACE count=3 data=a data descs=a descs",
                "micromaps flags=FAST_TRACE count=5 data=b data descs=b descs",
                "flags=FAST_TRACE | ALLOW_CLUSTER_OPACITY_MICROMAPS clusters=7 vertices=22 indices=24"}));
  // Arrays of 256 bytes and scratch of 64 a micromap; the scratch is b's, the larger.
  EXPECT_EQ(created(), (std::vector<std::string>{
                           "Meshlet OMM array[a] 768", "Meshlet OMM index offsets[a] 12", "Meshlet OMM array[b] 1280",
                           "Meshlet OMM index offsets[b] 4", "Meshlet OMM scratch[batch x2] 320",
                           "CLAS-storage[static batch x3] 7000", "CLAS-dst_addresses[static batch x3] 56",
                           "CLAS-scratch[static batch x3] 168", "CLAS-src_infos[static batch x3] 448",
                           "CLAS-src_infos_count[static batch x3] 4", "CLAS-pos-scratch[static batch x3] 296",
                           "CLAS-poolVAs[static batch] 24", "CLAS-cluster_table[static batch] 336"}));
  const auto array = created_named("Meshlet OMM array[a]");
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->desc().usage, api::BufferUsage::AccelerationStructure);
  EXPECT_EQ(created_named("Meshlet OMM scratch[batch x2]")->desc().usage, api::BufferUsage::ScratchBuild);
  // Byte offsets of the built clusters' first indices: a's three, b's cluster 2 only.
  EXPECT_EQ(contents_of("Meshlet OMM index offsets[a]"), (std::vector<std::uint32_t>{0, 10, 18}));
  EXPECT_EQ(contents_of("Meshlet OMM index offsets[b]"), (std::vector<std::uint32_t>{11}));
  ASSERT_GE(command_buffer_.log.size(), 3u);
  // One command builds both arrays, and it has to come first because the cluster build reads the
  // arrays that the table entries point to.
  EXPECT_EQ(command_buffer_.log[0],
            "build micromaps [Meshlet OMM array[a], Meshlet OMM array[b]] scratch=Meshlet OMM scratch[batch x2]");
  EXPECT_TRUE(command_buffer_.log[1].starts_with("dispatch cs-fill-clas-cluster-src-infos")) << command_buffer_.log[1];
  EXPECT_TRUE(command_buffer_.log[2].starts_with("build clusters=7")) << command_buffer_.log[2];

  // What the fill kernel writes into each cluster's build record.
  const std::uint64_t array_a = address_of("Meshlet OMM array[a]");
  const std::uint64_t array_b = address_of("Meshlet OMM array[b]");
  ASSERT_NE(array_a, 0u);
  const std::uint32_t a_offsets[] = {0, 5, 9};
  std::vector<MicromapWords> expected;
  // Entries follow mesh order, then cluster order. The last of a's clusters points to 0xA0000000 +
  // 9 x 2 = 0xA0000012.
  for (const std::uint32_t first : a_offsets) expected.push_back({0x00020002, array_a, kIndicesA + first * 2});
  expected.push_back({0x00010001, array_b, kIndicesB + 11});
  for (int c = 0; c < 3; ++c) expected.push_back({});
  EXPECT_EQ(table_words(), expected);

  // A frame later each micromapped mesh's state holds its binding.
  const auto scratch = created_named("Meshlet OMM scratch[batch x2]");
  frame();
  ASSERT_NE(composer_.state(0), nullptr);
  const auto& binding = composer_.state(0)->micromaps;
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->array_buffer, array);
  EXPECT_EQ(binding->scratch, scratch);
  EXPECT_EQ(binding->page_handles, pool_.page_handles);
  ASSERT_NE(composer_.state(1)->micromaps, nullptr);
  EXPECT_EQ(composer_.state(1)->micromaps->index_offsets->name(), "Meshlet OMM index offsets[b]");
  EXPECT_EQ(composer_.state(2)->micromaps, nullptr);
}

TEST_F(ComposerMicromaps, TheToggleAttachesTheArraysAndADeviceWithoutMicromapsBuildsNone) {
  struct Case {
    const char* what;
    bool supported;
    bool allowed;
  };
  for (const Case& c : {Case{"toggle off: built but not attached", true, false},
                        Case{"no micromap support: nothing built", false, true}}) {
    // A new composer forgets the meshes and batches of the previous case, so mesh indices 0 to 2
    // can be registered afresh.
    composer_ = MeshletClasComposer();
    device_.capabilities_record.supports_inline_opacity_micromaps = c.supported;
    // This toggle is global too and is set back as soon as the batch is recorded, so the later
    // frame() already runs with it on.
    kAllowClusterOpacityMicromaps.set(c.allowed);
    register_meshes();
    build_batch();
    kAllowClusterOpacityMicromaps.set(true);
    // In both cases the cluster query lacks the micromap flag; only the preceding micromap queries
    // depend on device support.
    std::vector<std::string> expected_queries{"flags=FAST_TRACE clusters=7 vertices=22 indices=24"};
    if (c.supported) {
      expected_queries.insert(expected_queries.begin(),
                              {"micromaps flags=FAST_TRACE count=3 data=a data descs=a descs",
                               "micromaps flags=FAST_TRACE count=5 data=b data descs=b descs"});
    }
    EXPECT_EQ(device_.queries, expected_queries) << c.what;
    EXPECT_EQ(created_named("Meshlet OMM scratch[batch x2]") != nullptr, c.supported) << c.what;
    EXPECT_EQ(command_buffer_.log.front().starts_with("build micromaps"), c.supported) << c.what;
    // Seven zeroed entries in both cases: with the toggle off the arrays exist, but no cluster
    // refers to them.
    EXPECT_EQ(table_words(), std::vector<MicromapWords>(7)) << c.what;
    frame();
    // The binding follows device support, not the toggle, so a mesh built with the toggle off
    // still keeps its arrays in its state.
    EXPECT_EQ(composer_.state(0)->micromaps != nullptr, c.supported) << c.what;
  }
}

TEST_F(ComposerMicromaps, ASkinnedMeshHandsItsMicromapsToTheSkinnedBuild) {
  auto plan = std::make_shared<ClasTierPlan>(*two_tiers(true));
  plan->micromaps = micromaps("s", 2, 0, {}, 0xC0000000);
  composer_.register_mesh(3, plan, "s");
  frame();
  // Read in the frame that creates the array; after the next frame() the lookup by name would
  // return zero.
  const std::uint64_t array = address_of("Meshlet OMM array[s]");
  const auto offsets = created_named("Meshlet OMM index offsets[s]");
  ASSERT_NE(offsets, nullptr);
  EXPECT_EQ(contents_of("Meshlet OMM index offsets[s]"), (std::vector<std::uint32_t>{0, 0, 0}))
      << "without per-cluster offsets every cluster starts at the first index";
  frame();
  const SkinnedMeshEntry* entry = composer_.skinned_mesh(3);
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->micromaps.has_value());
  // The first address is the micromap array, the second the start of the index buffer. The offsets
  // buffer is passed as a raw render handle instead of an address.
  EXPECT_EQ((std::array{entry->micromaps->first_address, entry->micromaps->second_address}),
            (std::array<std::uint64_t, 2>{array, 0xC0000000}));
  EXPECT_EQ((std::array{entry->micromaps->handle_buffer, entry->micromaps->parameter}),
            (std::array<std::uint32_t, 2>{offsets->render_handle().raw(), 0x00040004}))
      << "32-bit indices";

  SkinnedClasBatchState state;
  // One instance of mesh 3 gives a single fill record, although the mesh has three clusters.
  const std::array<SkinnedClasInstance, 1> instances{SkinnedClasInstance{.mesh = 3}};
  const SkinnedClasBatchPlan skinned =
      plan_skinned_clas_batch(composer_, state, instances, {"skinned", {0xA000}}, {"Meshlet Cluster Pool", {0x1000}});
  // The skinned build asks for a fast build, unlike the static batches with their FAST_TRACE, and
  // adds the micromap flag because its mesh carries micromaps.
  EXPECT_EQ(skinned.build_flags, kBuildFastBuild | kBuildAllowClusterOpacityMicromaps);
  ASSERT_EQ(skinned.fill_records.size(), 1u);
  EXPECT_EQ(skinned.fill_records[0].micromap_first_address, array);
}

TEST_F(ComposerRecording, ABatchWithoutClustersGetsAnEmptySizeReadBackAndRecordsNothing) {
  // The two cases reach an empty batch differently: non-resident pages keep a three-cluster mesh
  // from being admitted, while a mesh with zero clusters is admitted and still yields a published
  // result.
  struct Case {
    const char* what;
    bool resident;
    std::size_t clusters;
    std::size_t results;
  };
  for (const Case& c : {Case{"no admissible mesh", false, 3, 0}, Case{"a mesh without clusters", true, 0, 1}}) {
    // The batch id has to start from 0 again for each case, and read-backs are cleared by hand
    // because frame() keeps them.
    composer_ = MeshletClasComposer();
    device_.readbacks.clear();
    residency_.resident = c.resident;
    auto plan = untiered();
    plan->clusters.resize(c.clusters);
    composer_.register_mesh(0, plan, "e");
    EXPECT_EQ(frame().batch_id, 0u) << c.what;
    EXPECT_TRUE(command_buffer_.log.empty()) << c.what << ": " << fmt::format("{}", command_buffer_.log);
    EXPECT_TRUE(device_.queries.empty()) << c.what;
    EXPECT_TRUE(created().empty()) << c.what;
    ASSERT_EQ(device_.readbacks.size(), 1u) << c.what;
    EXPECT_EQ(device_.readbacks[0]->name(), "CLAS-sizes readback[empty]") << c.what;
    EXPECT_EQ(device_.readbacks[0]->size_in_bytes(), 4u) << c.what;
    EXPECT_EQ(composer_.size_readbacks_waiting(), 0u) << "nothing to measure: " << c.what;
    // A second registration leaves a mesh pending for the next frame, also in the case where the
    // first one was already admitted.
    composer_.register_mesh(1, plan, "f");
    EXPECT_EQ(frame().batch_id, 1u) << "the batch id advances anyway: " << c.what;
    // Results are collected after the second frame: the empty mesh e has been published by then,
    // while f, admitted only in this frame, is not yet counted.
    EXPECT_EQ(composer_.take_published_meshes().size(), c.results) << c.what;
  }
  residency_.resident = true;
}

}  // namespace
}  // namespace tavik_clas_composer
