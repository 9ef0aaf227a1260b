// The world's meshlet raster world on lavapipe, from a streamed mesh whose
// bulk pages are packed cluster pages in the content store: the pages stream
// into the pool from where the object says they lie, the instance gets the
// mesh's cluster range, and the cluster descriptors the GPU holds name the
// pool's virtual pages. A mesh whose bulk pages were refused is logged once
// by name and attaches nothing. Drawn frame by frame as the program draws
// them, the pages beyond a mesh's roots stream in on the cut's demand: the
// cut asks for them, the flushes read its requests back and stream them, and
// the image converges to the mesh's finest clusters; pages the cut stops
// using are evicted.
#include "tavik_scene_runtime/world_meshlet_raster.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>
#include <thread>

#include "tavik_animation/record_packing.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_scene_runtime/testing/recording_neighbours.hpp"
#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"
#include "tavik_scene_runtime/world.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_virtualized_geometry/render.hpp"

namespace tavik_scene_runtime::world {
namespace {

namespace cas = tavik_content_addressable_storage;
namespace cw = tavik_cluster_world;
namespace mapi = tavik_model_api;
namespace rg = tavik_render_graph;
namespace vg = tavik_virtualized_geometry;

constexpr std::uint64_t kPage = mapi::kClusterPageBytes;

// The object of three clusters in a two-level tree: clusters 0 and 1 of
// level 0 (group 0, page 0) under cluster 2 of level 1 (the root group 1,
// page 1).
tavik_archive::Bytes write_two_levels(std::span<const std::uint32_t> descs, const tavik_archive::Bytes& pages) {
  const tavik_archive::Bytes records(3 * mapi::kClusterPageRecordSize, 0);
  const std::vector<std::uint32_t> child_offsets{0, 2, 3}, children{0, 1, 2};
  return mapi::write_cluster_pages({.records = records,
                                    .child_offsets = child_offsets,
                                    .children = children,
                                    .descs = descs,
                                    .pages = pages,
                                    .skin = {},
                                    .page_count = 2,
                                    .cluster_count = 3,
                                    .root_group = 1,
                                    .level_count = 2});
}

// The two-level tree with page p's bytes 0x10 + p.
struct BulkPages {
  static constexpr std::uint32_t kFinest = 0xFFFFFFFF;
  std::vector<std::uint32_t> descs = [] {
    std::vector<std::uint32_t> words(48, 0);
    words[2] = 3 | (1 << 16), words[10] = kFinest;
    words[17] = 40, words[18] = 3 | (1 << 16), words[19] = 0, words[26] = kFinest;
    words[32] = 1, words[34] = 4 | (2 << 16), words[35] = 1, words[42] = 0;
    words[36] = 0x3F800000;  // a sphere radius the test reads back
    return words;
  }();
  tavik_archive::Bytes pages = [] {
    tavik_archive::Bytes bytes(2 * kPage, 0x10);
    std::fill(bytes.begin() + kPage, bytes.end(), 0x11);
    return bytes;
  }();
  tavik_archive::Bytes write() const { return write_two_levels(descs, pages); }
};

// A square over [-0.5, 0.5]^2 at depth 0.5 in two levels: the coarse
// cluster 2 (the root group 1, page 1) covers all of it, its finer group 0
// (page 0) holds cluster 0 over the left half and cluster 1 over the right.
struct SquarePages {
  static vg::PackedClusters pack(const std::vector<std::array<float, 3>>& positions,
                                 const std::vector<vg::ClusterSource>& clusters) {
    std::vector<std::uint32_t> indices(positions.size());
    std::iota(indices.begin(), indices.end(), 0u);
    std::vector<std::uint8_t> corners;
    for (std::size_t c = 0; c < clusters.size(); ++c) corners.insert(corners.end(), {0, 1, 2, 0, 2, 3});
    return *vg::pack_clusters({positions, indices, corners, clusters, {}, {}});
  }
  vg::PackedClusters fine = pack({{-0.5F, -0.5F, 0.5F},
                                  {0.0F, -0.5F, 0.5F},
                                  {0.0F, 0.5F, 0.5F},
                                  {-0.5F, 0.5F, 0.5F},
                                  {0.0F, -0.5F, 0.5F},
                                  {0.5F, -0.5F, 0.5F},
                                  {0.5F, 0.5F, 0.5F},
                                  {0.0F, 0.5F, 0.5F}},
                                 {{0, 4, 0, 2, {-0.25F, 0, 0.5F, 0.6F}, 0, 1, 0, vg::kNoFinerGroup},
                                  {4, 4, 6, 2, {0.25F, 0, 0.5F, 0.6F}, 0, 1, 0, vg::kNoFinerGroup}});
  vg::PackedClusters coarse = pack({{-0.5F, -0.5F, 0.5F}, {0.5F, -0.5F, 0.5F}, {0.5F, 0.5F, 0.5F}, {-0.5F, 0.5F, 0.5F}},
                                   {{0, 4, 0, 2, {0, 0, 0.5F, 0.75F}, 1, 0, 1, 0}});
  tavik_archive::Bytes write() const {
    std::vector<std::uint32_t> descs = fine.descs;
    descs.insert(descs.end(), coarse.descs.begin(), coarse.descs.end());
    descs[2 * 16] = 1;  // the coarse cluster's page
    tavik_archive::Bytes pages(2 * kPage, 0);
    std::memcpy(pages.data(), fine.pages.data(), kPage);
    std::memcpy(pages.data() + kPage, coarse.pages.data(), kPage);
    return write_two_levels(descs, pages);
  }
  // The descriptors as the object stores them: pages and finer groups within the mesh.
  std::vector<std::uint32_t> descs() const {
    std::vector<std::uint32_t> descs = fine.descs;
    descs.insert(descs.end(), coarse.descs.begin(), coarse.descs.end());
    descs[2 * 16] = 1;
    return descs;
  }
};

constexpr std::uint32_t kSize = 64;
constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// An error scale of a million pixels keeps the cut at the root clusters.
constexpr float kRootsOnly = 1.0e6F;

// The cut's counter block as the CPU counts it for one instance of a mesh of
// the two-level tree (group 0 clusters 0 and 1, the root group 1 cluster 2)
// at the identity node, seen from the origin through the identity view at 32
// pixels per unit, with the mesh's pages in `resident` mapped: the seed
// writes the root group once its pages are mapped (asking for them before), every popped group's
// clusters either ask for their missing page, go down to their finer group
// when their error shows and its pages are mapped (asking for them
// otherwise, and drawing at the frontier meanwhile), or are emitted; emitted
// clusters in the frustum are drawn. A page is asked for once a cut.
cw::CutCounters count_cut(const std::vector<std::uint32_t>& descs, const std::set<std::uint32_t>& resident,
                          float error_scale) {
  const std::vector<std::vector<std::uint32_t>> groups{{0, 1}, {2}};
  const vg::Frustum frustum = vg::Frustum::from_matrix(kIdentity);
  const auto sphere = [&](std::uint32_t cluster) {
    std::array<float, 4> s{};
    std::memcpy(s.data(), &descs[cluster * 16 + 4], 16);
    return s;
  };
  const auto in_frustum = [&](const std::array<float, 4>& s) {
    return std::all_of(frustum.planes.begin(), frustum.planes.end(),
                       [&](const auto& p) { return p[0] * s[0] + p[1] * s[1] + p[2] * s[2] + p[3] >= -s[3]; });
  };
  const auto mapped = [&](std::uint32_t cluster) { return resident.contains(descs[cluster * 16]); };
  cw::CutCounters n{};
  std::set<std::uint32_t> asked;
  const auto ask = [&](std::uint32_t cluster, std::uint32_t for_cluster) {
    if (!asked.insert(descs[cluster * 16]).second) return false;
    ++n[cw::kRequested];
    ++n[cw::kDemanded];
    if (!in_frustum(sphere(for_cluster))) ++n[cw::kOffscreen];
    return true;
  };
  n[cw::kInstances] = n[cw::kRootsConsidered] = 1;
  const auto& roots = groups[1];
  if (std::none_of(roots.begin(), roots.end(), [&](std::uint32_t c) { return in_frustum(sphere(c)); })) {
    ++n[cw::kInstancesInvisible];
  }
  if (!std::all_of(roots.begin(), roots.end(), mapped)) {
    // The seed asks for the root pages it misses and writes nothing.
    for (const std::uint32_t c : roots) {
      if (!mapped(c) && ask(c, c)) ++n[cw::kPrefetch + 2];
    }
    return n;
  }
  n[cw::kRootsResident] = n[cw::kRootsWritten] = 1;
  std::vector<std::uint32_t> queue{1};
  std::vector<std::pair<std::uint32_t, bool>> emitted;  // cluster, waiting at the frontier
  while (!queue.empty()) {
    std::vector<std::uint32_t> next;
    for (const std::uint32_t group : queue) {
      ++n[cw::kPops];
      for (const std::uint32_t c : groups[group]) {
        ++n[cw::kWalk];
        if (!mapped(c)) {
          ++n[cw::kWalk + 1];
          if (ask(c, c)) ++n[cw::kPrefetch + 2];
          continue;
        }
        const std::uint32_t finer = descs[c * 16 + 10];
        if (finer == vg::kNoFinerGroup) ++n[cw::kWalk + 2];
        float error = 0.0F;
        std::memcpy(&error, &descs[c * 16 + 8], 4);
        const auto s = sphere(c);
        const float distance = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) - s[3];
        const bool wanted =
            finer != vg::kNoFinerGroup && vg::cluster_error_shows(error, distance, 32.0F, 0.01F, error_scale);
        bool descend = wanted;
        if (wanted) {
          for (const std::uint32_t child : groups[finer]) {
            if (mapped(child)) continue;
            descend = false;
            if (ask(child, c)) ++n[cw::kPrefetch + 1];
          }
        }
        if (descend) {
          ++n[cw::kDescended];
          ++n[cw::kChildren];
          next.push_back(finer);
        } else {
          if (wanted) ++n[cw::kPrefetch];
          emitted.emplace_back(c, wanted);
        }
      }
    }
    queue = std::move(next);
  }
  for (const auto& [c, frontier] : emitted) {
    ++n[cw::kEmitted];
    if (!in_frustum(sphere(c))) continue;
    ++n[cw::kDrawn];
    if (frontier) ++n[cw::kFrontierDrawn];
  }
  return n;
}

class WorldMeshletRasterGpuTest : public testing::WorldGpuTest {
 protected:
  void SetUp() override {
    WorldGpuTest::SetUp();
    cw::kMeshletClusterPoolBudget.set(std::size_t{32 * kPage});
    auto created = tavik_asset_streamer::StorageQueue::create(device(), content, {"cluster pages", kPage, 64, 2});
    ASSERT_TRUE(created.has_value());
    queue_ = *created;
    world_ = World::create({.device = shared_device(), .shaders = &pipelines(), .freelist_pipeline = nullptr},
                           testing::recording_neighbours(log_, shared_device()));
    meshlets_ = std::make_unique<ClusterMeshletRasterWorld>(device(), world_->mesh_composer(), queue_, 1);
  }
  // A meshlet raster world whose cluster pool holds `pages` pages, made before anything is attached.
  void remake_meshlets(std::uint32_t pages) {
    cw::kMeshletClusterPoolBudget.set(std::size_t{pages} * kPage);
    meshlets_ = std::make_unique<ClusterMeshletRasterWorld>(device(), world_->mesh_composer(), queue_, 1);
  }
  void TearDown() override {
    if (store_) tavik_render_backend_vulkan::test_support::wait_for_idle(*device().graphics_queue());
    store_.reset();
    meshlets_.reset();
    world_.reset();
    cw::kMeshletClusterPoolBudget.set(std::size_t{536870912});
    cw::kClusterPageDebugTracking.set(false);
    WorldGpuTest::TearDown();
  }

  // A composed mesh whose cluster data is `bulk` (stored) and whose layout is what the loader read of it.
  SharedMesh mesh(const std::string& name, const tavik_archive::Bytes& bulk,
                  std::expected<mapi::ClusterPages, std::string> layout) {
    auto streamed = std::make_shared<StreamedMesh>();
    streamed->name = name;
    const std::uint32_t words[4] = {0, 1, 2, 0};
    streamed->buffers.positions = device().create_buffer_with_data("positions", {}, std::as_bytes(std::span(words)));
    streamed->cluster_metadata.emplace();
    streamed->cluster_metadata->word_0 = 3;
    const auto cid = content->put(cas::Plain{{}, cas::ObjectData{bulk}});
    EXPECT_TRUE(cid.has_value());
    streamed->cluster_pages = *cid;
    streamed->cluster_page_layout = std::move(layout);
    SharedMesh shared = world_->mesh_composer().create_mesh({name, std::move(streamed)});
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    world_->mesh_composer().update(device(), *command_buffer, 0);
    submit(std::move(command_buffer));
    return shared;
  }

  // One instance of the square's mesh at node (2, 1); empty when the object or the attach was refused.
  std::optional<SharedMesh> attach_square(const SquarePages& square) {
    const tavik_archive::Bytes object = square.write();
    const auto layout = mapi::read_cluster_pages(object);
    EXPECT_TRUE(layout.has_value()) << (layout ? std::string() : layout.error());
    if (!layout) return std::nullopt;
    SharedMesh shared = mesh("square", object, layout);
    const NodeHandle node{2, 1};
    const bool attached = meshlets_->attach_instances(std::span(&node, 1), shared, false).has_value();
    EXPECT_TRUE(attached);
    if (!attached) return std::nullopt;
    return shared;
  }

  void flush() {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    meshlets_->update_streamed_clusters(device(), *command_buffer);
    submit(std::move(command_buffer));
  }

  // One frame as the program draws it: the streaming update flushes the
  // cluster world, then the frame's graph cuts, culls and draws the meshlets
  // through the identity view. The visibility texels' stored cluster (global
  // cluster + 1, 0 where nothing is drawn). `error_scale` is the tolerance in
  // pixels; kRootsOnly keeps the cut at the root clusters.
  std::vector<std::uint32_t> frame(float error_scale) {
    flush();
    if (!store_) store_.emplace(device());
    rg::RenderGraph graph(std::move(*store_));
    std::vector<float> nodes;
    for (int n = 0; n < 8; ++n) nodes.insert(nodes.end(), kIdentity.begin(), kIdentity.end());
    auto node_transforms = graph.create_buffer_from_data("node transforms", api::MemoryLocation::GpuOnly,
                                                         api::BufferUsage::Storage, std::span<const float>(nodes));
    const std::uint32_t zero = 0;
    auto mesh_buffer =
        graph.create_buffer_from_data("mesh buffer", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const std::uint32_t>(&zero, 1));
    auto inputs = meshlets_->frame_inputs(graph, std::move(node_transforms), std::move(mesh_buffer));
    EXPECT_TRUE(inputs.has_value());
    if (!inputs) return {};
    inputs->view = {.view_projection = kIdentity, .projection_scale = 32.0F, .lod_error_scale = error_scale};
    inputs->culling.view_projection = kIdentity;
    inputs->culling.frustum = vg::Frustum::from_matrix(kIdentity);
    inputs->culling.projection_scale = 32.0F;
    inputs->extent = {kSize, kSize};
    const vg::SingleCullOutput output = vg::render_single_phase(std::move(*inputs), pipelines(), graph);
    auto copy = graph.create_buffer("vbuffer texels", output.targets.vbuffer.desc.mip_level_size_in_bytes(0),
                                    {api::MemoryLocation::GpuToCpu, api::BufferUsage::Storage});
    rg::PassBuilder(graph, "copy vbuffer").copy_texture_to_buffer(output.targets.vbuffer, copy);
    const std::uint64_t pitch = output.targets.vbuffer.desc.format.aligned_row_pitch(kSize);
    const std::uint64_t id = graph.readback_handles({copy.handle.current()}, {});
    auto queue = device().graphics_queue();
    rg::SubmittedExecution submitted = rg::compile(std::move(graph)).execute_and_submit(device(), *queue, {});
    submitted.fence->wait();
    rg::RenderGraph next(std::move(submitted.executed).release_store());
    const auto contents = next.take_readback(id);
    store_.emplace(std::move(next.store()));
    std::vector<std::uint32_t> texels(std::size_t{kSize} * kSize, 0);
    EXPECT_TRUE(contents.has_value());
    if (!contents) return texels;
    const auto bytes = contents->buffers.at(0)->mapped_contents();
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::array<std::uint16_t, 4> texel{};
        std::memcpy(texel.data(), bytes.data() + y * pitch + x * 8, 8);
        texels[y * kSize + x] = texel[0] | (std::uint32_t{texel[1]} << 16);
      }
    }
    return texels;
  }

  std::optional<rg::RenderGraphPersistentStore> store_;
  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  testing::CallLog log_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<World> world_;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> queue_;
  std::unique_ptr<ClusterMeshletRasterWorld> meshlets_;
};

TEST_F(WorldMeshletRasterGpuTest, PackedPagesStreamAndTheDescriptorsNameThePoolsPages) {
  const BulkPages bulk;
  const tavik_archive::Bytes object = bulk.write();
  const auto layout = mapi::read_cluster_pages(object);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  // A mesh attached first takes the first pages and clusters, so the second's are rebased.
  const SharedMesh pebble = mesh("pebble", object, layout);
  const SharedMesh rock = mesh("rock", object, layout);
  const NodeHandle first{2, 1}, node{3, 1};
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&first, 1), pebble, false).has_value());
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&node, 1), rock, false).has_value());
  ASSERT_TRUE(meshlets_->instance_of(node).has_value());
  EXPECT_TRUE(meshlets_->is_live(*meshlets_->instance_of(node)));

  // The root pages are read on the queue's workers: flush until they are
  // mapped. The finer page waits for a cut to ask for it.
  const cw::ClusterPagePool& pool = meshlets_->cluster_world().pool();
  const auto root_resident = [&](std::uint32_t mesh) {
    const std::uint32_t first = meshlets_->cluster_world().mesh_pages_resident(mesh).second;
    return first != cw::kNoFirstPage && pool.lookup(first + 1).has_value();
  };
  const auto resident_now = [&] { return root_resident(0) && root_resident(1); };
  for (int i = 0; i < 500 && !resident_now(); ++i) {
    flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(resident_now());
  const std::uint32_t first_page = meshlets_->cluster_world().mesh_pages_resident(1).second;
  EXPECT_EQ(first_page, 2u);
  flush();

  EXPECT_EQ(meshlets_->raster().instance_descs().get(*meshlets_->instance_of(node)).first_cluster, 3u);
  // Each mesh's tree follows the world's groups: its two groups hold its
  // clusters (indices within the mesh), its root group is its coarse cluster's,
  // and the coarse cluster's finer group is the mesh's group 0, rebased.
  const auto all = read_back<ClusterDesc>(meshlets_->cluster_descs().buffer());
  const auto groups = read_back<std::array<std::uint32_t, 4>>(meshlets_->group_records().buffer());
  const auto roots = read_back<std::uint32_t>(meshlets_->root_groups().buffer());
  const auto children = read_back<std::uint32_t>(meshlets_->group_children().buffer());
  ASSERT_GE(all.size(), 6u);
  ASSERT_GE(groups.size(), 5u);
  ASSERT_GE(roots.size(), 2u);
  EXPECT_EQ(groups[0], (std::array<std::uint32_t, 4>{0, 0, 0, 0})) << "the empty root";
  EXPECT_NE(roots[0], roots[1]);
  for (std::uint32_t m = 0; m < 2; ++m) {
    SCOPED_TRACE(m == 0 ? "first mesh" : "second mesh");
    ASSERT_GT(roots[m], 1u);
    ASSERT_LT(roots[m], groups.size());
    const std::uint32_t first_group = roots[m] - 1;
    const std::uint32_t mesh_page = meshlets_->cluster_world().mesh_pages_resident(m).second;
    for (std::uint32_t c = 0; c < 3; ++c) {
      ClusterDesc expected{};
      std::copy_n(bulk.descs.begin() + c * 16, 16, expected.begin());
      expected[0] += mesh_page;
      if (c == 2) expected[10] = first_group;
      EXPECT_EQ(all[m * 3 + c], expected) << "cluster " << c;
    }
    const auto& fine = groups[first_group];
    const auto& root = groups[roots[m]];
    EXPECT_EQ(fine[1], 2u);
    EXPECT_EQ(root[1], 1u);
    ASSERT_LE(fine[0] + 3, children.size());
    EXPECT_EQ(root[0], fine[0] + 2);
    for (std::uint32_t c = 0; c < 3; ++c) EXPECT_EQ(children[fine[0] + c], c);
  }
  // The frame's cluster inputs count both instances and their six clusters.
  tavik_render_graph::RenderGraph graph{tavik_render_graph::RenderGraphPersistentStore(device())};
  const auto storage = [&](const char* name) {
    return graph.create_buffer(name, 64, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  };
  const auto inputs = meshlets_->frame_inputs(graph, storage("node transforms"), storage("mesh buffer"));
  ASSERT_TRUE(inputs.has_value());
  EXPECT_EQ(inputs->instance_count, 2u);
  EXPECT_EQ(inputs->world_cluster_count, 6u);
  EXPECT_EQ(inputs->lod_level_count, 2u) << "selection descends both levels";
  EXPECT_EQ(inputs->slice_shift, meshlets_->cluster_world().pool().slice_shift());
  EXPECT_FALSE(inputs->skinned_instances) << "no posed copies to bound";

  // The root's virtual page holds its own stored page, read from where the
  // object's pages start; the finer page is not read until a cut asks.
  EXPECT_FALSE(pool.lookup(first_page).has_value());
  for (std::uint32_t p = 1; p < 2; ++p) {
    const auto physical = pool.lookup(first_page + p);
    ASSERT_TRUE(physical.has_value()) << "page " << p;
    const auto slice = read_back<std::uint8_t>(pool.slice_of(*physical));
    const std::uint64_t at = pool.byte_offset_of(*physical);
    ASSERT_GE(slice.size(), at + kPage);
    const std::vector<std::uint8_t> stored(slice.begin() + at, slice.begin() + at + kPage);
    EXPECT_EQ(stored, std::vector<std::uint8_t>(kPage, static_cast<std::uint8_t>(0x10 + p))) << "page " << p;
  }
}

// An emissive mesh's finest clusters, one group each, become the work list of
// its instances once the flush placed its pages: per instance in slot order
// each finest cluster's reference rebased onto the mesh's first page (its
// place in its page after the page), the running first slot and its triangle
// count. A mesh attached as not emissive lists nothing, and before the flush
// no page is placed, so nothing is listed.
TEST_F(WorldMeshletRasterGpuTest, AnEmissiveMeshsFinestClustersFormTheWorkListOfItsPlacedInstances) {
  const BulkPages bulk;
  const tavik_archive::Bytes object = bulk.write();
  const auto layout = mapi::read_cluster_pages(object);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  const SharedMesh rock = mesh("rock", object, layout);
  const SharedMesh lamp = mesh("lamp", object, layout);
  const std::array<NodeHandle, 2> lamps{NodeHandle{2, 1}, NodeHandle{4, 1}};
  const NodeHandle stone{3, 1};
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&stone, 1), rock, false, false).has_value());
  ASSERT_TRUE(meshlets_->attach_instances(lamps, lamp, false, true).has_value());
  EXPECT_TRUE(meshlets_->emissive_cluster_work_list().items.empty()) << "no page is placed yet";
  flush();

  const std::uint32_t first_page = meshlets_->cluster_world().mesh_pages_resident(1).second;
  ASSERT_NE(first_page, cw::kNoFirstPage);
  EXPECT_EQ(first_page, 2u) << "the lamp's pages follow the rock's";
  std::vector<std::uint32_t> instances;
  for (const NodeHandle node : lamps) instances.push_back(meshlets_->instance_of(node).value());
  std::sort(instances.begin(), instances.end());
  // Clusters 0 and 1 share the mesh's page 0 and are its finest; cluster 2 is coarser.
  std::vector<mapi::EmissiveClusterWorkItem> expected;
  std::uint32_t first = 0;
  for (const std::uint32_t instance : instances) {
    for (std::uint32_t place = 0; place < 2; ++place) {
      expected.push_back({instance, mapi::make_cluster_ref(first_page, place), first, 1});
      first += 1;
    }
  }
  const mapi::EmissiveClusterWorkList list = meshlets_->emissive_cluster_work_list();
  ASSERT_EQ(list.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [instance, cluster, at, count] = list.items[i];
    EXPECT_EQ((std::array{instance, cluster, at, count}),
              (std::array{expected[i].instance, expected[i].cluster, expected[i].first, expected[i].count}))
        << "item " << i;
  }
  EXPECT_EQ(list.total, 4u);
}

// The image of the square drawn by `clusters` (stored cluster numbers, left
// half first): pixel centres 16.5 to 47.5 lie inside [-0.5, 0.5], the left
// half's up to 31.5.
std::vector<std::uint32_t> square_of(std::uint32_t left, std::uint32_t right) {
  std::vector<std::uint32_t> image(std::size_t{kSize} * kSize, 0);
  for (std::uint32_t y = 16; y < 48; ++y) {
    for (std::uint32_t x = 16; x < 48; ++x) image[y * kSize + x] = x < 32 ? left : right;
  }
  return image;
}

TEST_F(WorldMeshletRasterGpuTest, PagesStreamOnTheCutsDemandAndTheImageConvergesToTheFinestClusters) {
  const SquarePages square;
  const std::optional<SharedMesh> mesh_ = attach_square(square);
  ASSERT_TRUE(mesh_.has_value());
  const cw::ClusterWorld& clusters = meshlets_->cluster_world();
  const auto resident = [&](std::uint32_t page) {
    const std::uint32_t first = clusters.mesh_pages_resident(0).second;
    return first != cw::kNoFirstPage && clusters.pool().lookup(first + page).has_value();
  };

  // Without frames only the root page streams in: nothing asks for the other.
  for (int i = 0; i < 500 && !resident(1); ++i) {
    flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(resident(1)) << "the root page is pinned";
  for (int i = 0; i < 10; ++i) {
    flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(resident(0)) << "a page no cut asked for";

  // The coarse cluster is drawn while the finer pages stream in, and the
  // image then settles on the two fine clusters. Every counter block the
  // world reads back is the CPU's count of the cut while the fine page was
  // missing or of the cut once it was there, and passes the conservation
  // checks. With debug tracking the request carries the waiting cluster's
  // sphere into the page's record.
  const std::vector<std::uint32_t> coarse = square_of(3, 3), finest = square_of(1, 2);
  const std::vector<std::uint32_t> descs = square.descs();
  const cw::CutCounters waiting = count_cut(descs, {1}, 1.0F), converged = count_cut(descs, {0, 1}, 1.0F);
  ASSERT_NE(waiting, converged);
  std::set<cw::CutCounters> blocks;
  const auto note_counters = [&](const char* phase) {
    const auto& counters = clusters.residency().last_counters();
    // Blocks of flushes before a cut ran are all zero.
    if (!counters || ((*counters)[cw::kRootsConsidered] == 0 && (*counters)[cw::kPops] == 0)) return;
    blocks.insert(*counters);
    EXPECT_EQ(cw::conservation_violations(*counters), std::vector<std::string>{}) << phase;
  };
  cw::kClusterPageDebugTracking.set(true);
  std::vector<std::vector<std::uint32_t>> images;
  for (int i = 0; i < 200 && (images.empty() || images.back() != finest); ++i) {
    images.push_back(frame(1.0F));
    note_counters("converging");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(images.empty());
  EXPECT_EQ(images.front(), coarse) << "the first frame draws the root";
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_TRUE(images[i] == coarse || images[i] == finest) << "frame " << i << " is neither level";
  }
  ASSERT_EQ(images.back(), finest) << "after " << images.size() << " frames";
  EXPECT_GT(images.size(), 2u) << "the requests come back frames later";
  EXPECT_TRUE(resident(0));
  const auto& history = clusters.residency().history();
  const auto issued = std::count_if(history.begin(), history.end(), [](const cw::PagingStats& stats) {
    return stats.svc_issued != 0 && stats.prio_issued[0xC0 >> 5] + stats.prio_issued[0x80 >> 5] != 0;
  });
  EXPECT_EQ(issued, 1) << "one read, issued for the cut's request";

  // A page the cut keeps drawing from stays however long it has been resident.
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(frame(1.0F), finest) << "frame " << i << " after the fine page came";
    note_counters("converged");
  }
  EXPECT_TRUE(resident(0));
  EXPECT_EQ(blocks, (std::set<cw::CutCounters>{waiting, converged}));
  ASSERT_TRUE(clusters.residency().last_counters().has_value());
  EXPECT_EQ(*clusters.residency().last_counters(), converged);
  const cw::PagingStats& steady = history.back();
  EXPECT_EQ(steady.cut_clusters, converged[cw::kDrawn]);
  EXPECT_EQ(steady.descended_clusters, converged[cw::kDescended]);
  // Each flush's read-backs complete before the next (the tests wait for every submission).
  EXPECT_EQ(steady.readback_age, 1u);
  EXPECT_GT(steady.rb_ms, 0.0F);
  const std::uint32_t fine_page = clusters.mesh_pages_resident(0).second;
  const auto& records = clusters.residency().debug_records();
  ASSERT_TRUE(records.contains(fine_page));
  const cw::DebugPageRecord& record = records.at(fine_page);
  // Requests of the cut still waiting in flight land after the mapping and mark it requested again.
  EXPECT_EQ(record.mapped_count, 1u);
  EXPECT_EQ(record.evicted_count, 0u);
  EXPECT_NE(clusters.residency().mapped_at(fine_page), 0u);
  EXPECT_GE(record.last_mapped, clusters.residency().mapped_at(fine_page));
  const std::array<float, 4> coarse_sphere{0.0F, 0.0F, 0.5F, 0.75F};
  EXPECT_EQ(record.sphere, coarse_sphere) << "the waiting coarse cluster's world sphere";
  cw::kClusterPageDebugTracking.set(false);

  // A cut that stays at the root no longer touches the fine page: it is
  // evicted once it has gone unused long enough, and the pinned root stays.
  int frames = 0;
  blocks.clear();
  for (; frames < 120 && resident(0); ++frames) {
    images.back() = frame(kRootsOnly);
    note_counters("at the root");
  }
  EXPECT_FALSE(resident(0)) << "after " << frames << " frames at the root";
  EXPECT_EQ(blocks, (std::set<cw::CutCounters>{converged, count_cut(descs, {1}, kRootsOnly)}));
  EXPECT_GT(frames, 32) << "an unused page stays for 32 flushes";
  EXPECT_TRUE(resident(1));
  EXPECT_EQ(images.back(), coarse);
}

// A pool of one page holds the square's root page and has no room for the
// fine one: the cut keeps asking for it, every flush refuses it and raises
// the cluster world's LOD error scale by 2 %. The frame inputs carry that
// scale into the cut, which multiplies the live one by it: with a live
// tolerance just under the coarse cluster's projected error, the cut stops
// wanting the fine group once the world's scale passes the 3 % gap, and its
// counter block becomes that of a cut that stays at the root.
TEST_F(WorldMeshletRasterGpuTest, TheCutCoarsensByTheScaleThePoolsShortageRaises) {
  remake_meshlets(1);
  const SquarePages square;
  const std::optional<SharedMesh> mesh_ = attach_square(square);
  ASSERT_TRUE(mesh_.has_value());
  const cw::ClusterWorld& clusters = meshlets_->cluster_world();
  ASSERT_EQ(clusters.pool().page_count(), 1u);

  // The coarse cluster (descriptor 2) seen from the origin, as the cut projects it.
  const std::vector<std::uint32_t> descs = square.descs();
  float error = 0.0F;
  std::memcpy(&error, &descs[2 * 16 + 8], 4);
  std::array<float, 4> sphere{};
  std::memcpy(sphere.data(), &descs[2 * 16 + 4], 16);
  const float distance = std::sqrt(sphere[0] * sphere[0] + sphere[1] * sphere[1] + sphere[2] * sphere[2]) - sphere[3];
  const float projected = error * 32.0F / std::max(distance, 0.01F);
  const float live = projected / 1.03F;
  ASSERT_TRUE(vg::cluster_error_shows(error, distance, 32.0F, 0.01F, live));
  ASSERT_FALSE(vg::cluster_error_shows(error, distance, 32.0F, 0.01F, live * 1.04F));

  const cw::CutCounters waiting = count_cut(descs, {1}, live), at_root = count_cut(descs, {1}, kRootsOnly);
  ASSERT_NE(waiting, at_root);
  std::set<cw::CutCounters> blocks;
  float scale_at_root = 0.0F;
  std::vector<std::uint32_t> image;
  for (int i = 0; i < 200 && !blocks.contains(at_root); ++i) {
    image = frame(live);
    const auto& counters = clusters.residency().last_counters();
    if (counters && ((*counters)[cw::kRootsConsidered] != 0 || (*counters)[cw::kPops] != 0)) {
      blocks.insert(*counters);
      EXPECT_EQ(cw::conservation_violations(*counters), std::vector<std::string>{});
    }
    scale_at_root = clusters.lod_error_scale();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(blocks.contains(waiting)) << "the cut asked for the fine page while the scale was low";
  ASSERT_TRUE(blocks.contains(at_root)) << "the world's scale never reached the cut";
  EXPECT_GT(scale_at_root, 1.0F);
  EXPECT_FALSE(clusters.pool().lookup(clusters.mesh_pages_resident(0).second).has_value()) << "no room for it";
  EXPECT_EQ(image, square_of(3, 3)) << "the coarse cluster throughout";
  // Before the root page was mapped, the cut only asked for it.
  blocks.erase(waiting);
  blocks.erase(at_root);
  for (const cw::CutCounters& block : blocks) EXPECT_EQ(block, count_cut(descs, {}, live));
}

// A skinned square drawn from its animated copy: its instance is held as
// skinned and, once all its pages are mapped, gets copies in both skinned
// pools; the frame's job, made from the world's own records (the cluster skin
// buffer built from the cooked skin list, the mesh's first page, the copy in
// the frame's pool), poses that copy by the skeleton (one bone, moved by
// (0.125, -0.25, 0.5)) and leaves the other pool's copy at rest; the frame
// then binds the pool it posed.
TEST_F(WorldMeshletRasterGpuTest, ASkinnedMeshIsPosedFromItsCookedSkinIntoTheFramesPool) {
  const SquarePages square;
  std::vector<std::uint32_t> skin;
  for (int v = 0; v < 12; ++v) skin.insert(skin.end(), {0u, 0xFFu});  // bone 0, weight 1
  // The layout as the loader reads a skinned mesh's object: the stored pages and the skin list beside them.
  const tavik_archive::Bytes object = square.write();
  auto layout = mapi::read_cluster_pages(object);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  layout->skin = skin;
  const SharedMesh base = mesh("square", object, layout);
  const SharedMesh posed = world_->mesh_composer().create_animated_copy(base, "posed square");
  {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    world_->mesh_composer().update(device(), *command_buffer, 0);
    submit(std::move(command_buffer));
  }
  const auto animated = world_->mesh_composer().animated_buffers(posed.key());
  ASSERT_TRUE(animated.has_value());
  const NodeHandle node{2, 1};
  ASSERT_TRUE(meshlets_->attach_instances(std::span(&node, 1), posed, false).has_value());
  const auto instance = meshlets_->instance_of(node);
  ASSERT_TRUE(instance.has_value());
  EXPECT_TRUE(meshlets_->is_live_animated(*instance));

  // The copies wait for every page of the mesh: the cut at full detail asks for the finer one.
  const cw::ClusterWorld& clusters = meshlets_->cluster_world();
  for (int i = 0; i < 300 && !clusters.skinned_first_page(*instance, 1); ++i) {
    frame(1.0F);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(clusters.skinned_first_page(*instance, 1).has_value());

  constexpr std::uint32_t kPool = 1;
  constexpr std::array<float, 3> kMove{0.125F, -0.25F, 0.5F};
  auto sample = std::make_shared<tavik_animation::SkeletonSample>();
  const std::array<float, 12> bone{1, 0, 0, kMove[0], 0, 1, 0, kMove[1], 0, 0, 1, kMove[2]};
  sample->bone_transforms = device().create_buffer_with_data(
      "bone transforms", {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage},
      std::as_bytes(std::span(bone)));
  sample->num_bones = 1;
  const std::vector<tavik_animation::ClusterSkinningWork> jobs =
      cluster_skinning_jobs({*instance}, *meshlets_, {{*animated, sample}}, kPool);
  ASSERT_EQ(jobs.size(), 1u);
  const std::uint32_t first_page = clusters.mesh_pages_resident(0).second;
  EXPECT_EQ(jobs[0].cluster_count, 3u);
  EXPECT_EQ(jobs[0].source_first_page, first_page);
  EXPECT_EQ(jobs[0].skinned_first_page, *clusters.skinned_first_page(*instance, kPool));
  EXPECT_EQ(read_back<std::uint32_t>(jobs[0].skin), *tavik_animation::pack_cluster_skin_buffer(layout->descs, skin));
  const auto buffers = meshlets_->skinning_buffers(kPool);
  ASSERT_TRUE(buffers.has_value());
  auto command_buffer = device().graphics_queue()->create_command_buffer();
  tavik_animation::animation_system::apply_cluster_skinning(device(), pipelines(), *command_buffer, jobs, *buffers);
  submit(std::move(command_buffer));

  // Each cluster's positions in the posed copy moved with the bone; the other pool's copy stayed at rest.
  const std::vector<std::uint32_t> descs = square.descs();
  for (std::uint32_t pool = 0; pool < 2; ++pool) {
    SCOPED_TRACE(pool == kPool ? "the posed pool" : "the other pool");
    const cw::ClusterPagePool& skinned = clusters.skinned_pool(pool);
    const auto words = read_back<std::uint32_t>(skinned.page_data_buffer());
    const std::uint32_t copy = *clusters.skinned_first_page(*instance, pool);
    for (std::uint32_t c = 0; c < 3; ++c) {
      const std::uint32_t* desc = &descs[std::size_t{c} * 16];
      const auto physical = skinned.lookup(copy + desc[0]);
      ASSERT_TRUE(physical.has_value());
      const std::uint64_t at = std::uint64_t{*physical} * kPage + desc[1];
      const vg::PackedClusters& packed = c < 2 ? square.fine : square.coarse;
      const std::uint64_t rest_at = packed.descs[(c < 2 ? c : 0) * 16 + 1];
      for (std::uint32_t v = 0; v < (desc[2] & 0xFFFF); ++v) {
        for (std::uint32_t k = 0; k < 3; ++k) {
          float got = 0, rest = 0;
          std::memcpy(&got, &words[(at + v * 12 + k * 4) / 4], 4);
          std::memcpy(&rest, packed.pages.data() + rest_at + v * 12 + k * 4, 4);
          EXPECT_NEAR(got, rest + (pool == kPool ? kMove[k] : 0.0F), 1e-6F) << "cluster " << c << " vertex " << v;
        }
      }
    }
  }
  meshlets_->set_skinned_pool(kPool);
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device())};
  const auto storage = [&](const char* name) {
    return graph.create_buffer(name, 64, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  };
  const auto inputs = meshlets_->frame_inputs(graph, storage("node transforms"), storage("mesh buffer"));
  ASSERT_TRUE(inputs.has_value());
  EXPECT_TRUE(inputs->skinned_instances) << "selection bounds the posed copy";
  EXPECT_EQ(inputs->clusters.skinned_root_pages.name(), "meshlet skinned root pages 1");
  EXPECT_EQ(inputs->clusters.skinned_pool_page_table.name(), clusters.skinned_pool(kPool).page_table_buffer()->name());
  EXPECT_NE(clusters.skinned_pool(0).page_table_buffer()->name(), clusters.skinned_pool(1).page_table_buffer()->name());
}

TEST_F(WorldMeshletRasterGpuTest, AMeshWhoseBulkPagesWereRefusedIsLoggedOnceAndAttachesNothing) {
  const std::string refusal = "the cluster pages are not packed cluster pages of format 2; cook the scene again";
  const SharedMesh old = mesh("old rock", tavik_archive::Bytes(200, 0), std::unexpected(refusal));
  for (std::uint32_t n = 1; n <= 2; ++n) {
    const NodeHandle node{n, 1};
    ASSERT_TRUE(meshlets_->attach_instances(std::span(&node, 1), old, false).has_value());
    EXPECT_FALSE(meshlets_->instance_of(node).has_value());
  }
  const auto records = tavik_foundation::testing::capture_logs().records();
  const auto logged = std::count_if(records.begin(), records.end(), [&](const auto& record) {
    return record.message == "mesh old rock stays invisible under meshlet rendering: " + refusal;
  });
  EXPECT_EQ(logged, 1);
  EXPECT_EQ(meshlets_->raster().mesh_count(), 0u);
}

}  // namespace
}  // namespace tavik_scene_runtime::world
