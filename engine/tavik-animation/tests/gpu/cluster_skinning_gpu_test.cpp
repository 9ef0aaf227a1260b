// Cluster skinning on lavapipe against a CPU skinning of the same vertices:
// an arm of three clusters over two pages, bent at the elbow, posed from the
// main cluster pool into one instance's copy in a skinned pool. Everything
// else stays as it was: the copy's triangles and texture coordinates, another
// instance's copy in the same pool, the other parity's pool and the main
// pool. A batch without clusters records nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "animation_gpu_test.hpp"
#include "tavik_animation/animation_system.hpp"
#include "tavik_animation/record_packing.hpp"
#include "tavik_cluster_world/cluster_page_pool.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"

namespace tavik_animation {
namespace cluster_skinning_test {

namespace cw = tavik_cluster_world;
namespace vg = tavik_virtualized_geometry;
using Vec3 = std::array<float, 3>;

constexpr std::uint32_t kPage = cw::layout::kClusterPageSize;
constexpr std::uint32_t kSegments = 6;
// Nine rings over a length of 2 lie 0.25 apart, so ring 4 sits exactly on the elbow at y = 1. With
// six vertices each they give 54 mesh vertices, and vertex v belongs to ring v / 6.
constexpr std::uint32_t kRings = 9;
constexpr float kLength = 2.0f;

// Rings up the arm, weighted from the upper arm (bone 0) to the forearm
// (bone 1) around the elbow at half its length; weights as unorm8.
struct Arm {
  // The four arrays run in parallel and are indexed by mesh vertex. Each weights word holds bone
  // 0's share in its low byte and bone 1's in the next.
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint32_t> weights;
};

Arm make_arm() {
  Arm arm;
  for (std::uint32_t r = 0; r < kRings; ++r) {
    const float y = kLength * static_cast<float>(r) / (kRings - 1);
    // The blend runs from 40% to 60% of the length. Rings 0 to 3 (at most 37.5%) clamp to 0 and
    // rings 5 to 8 (at least 62.5%) clamp to 1, so only ring 4 mixes both bones, at about half
    // each.
    const float t = std::clamp((y / kLength - 0.4f) / 0.2f, 0.0f, 1.0f);
    for (std::uint32_t s = 0; s < kSegments; ++s) {
      const float phi = 2.0f * std::numbers::pi_v<float> * static_cast<float>(s) / kSegments;
      arm.positions.push_back({0.25f * std::cos(phi), y, 0.25f * std::sin(phi)});
      arm.normals.push_back({std::cos(phi), 0.0f, std::sin(phi)});
      arm.uvs.push_back({static_cast<float>(s) / kSegments, y / kLength});
      const auto w1 = static_cast<std::uint32_t>(std::lround(t * 255.0f));
      // Bone 0 takes the remainder instead of being rounded on its own, so the two bytes add up to
      // exactly 255 and the blended matrix has a total weight of one.
      arm.weights.push_back((255 - w1) | (w1 << 8));
    }
  }
  return arm;
}

// Clusters of consecutive rings [first, last], packed into one page.
struct PackedPage {
  vg::PackedClusters packed;
  std::vector<std::uint32_t> vertices;  // mesh vertices of the page's clusters, in order
};

// Both ends of a range are inclusive, so a ring named by two ranges is stored once in each
// cluster. The range {0, 3} gives 4 * 6 = 24 vertices and 3 * 6 * 2 = 36 triangles.
PackedPage pack_rings(const Arm& arm, std::span<const std::array<std::uint32_t, 2>> ring_ranges) {
  PackedPage page;
  std::vector<std::uint8_t> corners;
  std::vector<vg::ClusterSource> clusters;
  for (const auto& [first, last] : ring_ranges) {
    vg::ClusterSource cluster{.first_vertex = static_cast<std::uint32_t>(page.vertices.size()),
                              .vertex_count = (last - first + 1) * kSegments,
                              .first_triangle_byte = static_cast<std::uint32_t>(corners.size()),
                              .triangle_count = (last - first) * kSegments * 2};
    for (std::uint32_t v = first * kSegments; v < (last + 1) * kSegments; ++v) page.vertices.push_back(v);
    for (std::uint32_t r = 0; r < last - first; ++r) {
      for (std::uint32_t s = 0; s < kSegments; ++s) {
        // Corners count from the cluster's own first vertex, not from the mesh's, which keeps them
        // within a byte: the largest here is 23, in a cluster of four rings.
        const auto a = static_cast<std::uint8_t>(r * kSegments + s);
        // The modulo joins the last segment back to the first, closing the tube without a
        // duplicated seam vertex.
        const auto b = static_cast<std::uint8_t>(r * kSegments + (s + 1) % kSegments);
        const auto c = static_cast<std::uint8_t>(a + kSegments), d = static_cast<std::uint8_t>(b + kSegments);
        corners.insert(corners.end(), {a, c, b, b, c, d});
      }
    }
    clusters.push_back(cluster);
  }
  auto packed = vg::pack_clusters({arm.positions, page.vertices, corners, clusters, arm.normals, arm.uvs});
  EXPECT_TRUE(packed.has_value());
  // The test stamps one page index on all descriptors of a PackedPage and appends its bytes as one
  // page, so the ranges passed in must fit a single page.
  EXPECT_EQ(packed->page_count, 1u);
  page.packed = std::move(*packed);
  return page;
}

// Three rows of four floats, the bone transforms' layout.
using Rows = std::array<float, 12>;

// The forearm turned 60 degrees about z around the elbow at (0, 1, 0).
std::array<Rows, 2> bent_elbow() {
  const float c = 0.5f, s = std::sqrt(3.0f) / 2.0f;
  const Rows upper{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The last column is e - R * e for the elbow e = (0, 1, 0), which keeps the elbow fixed. The
  // arm's end (0, 2, 0) goes to about (-0.866, 1.5, 0).
  const Rows fore{c, -s, 0, s, s, c, 0, 1 - c, 0, 0, 1, 0};
  return {upper, fore};
}

struct Posed {
  Vec3 position;
  Vec3 normal;
};

// Classical linear blend skinning of one vertex with unorm8 weights.
Posed skin_on_cpu(const std::array<Rows, 2>& bones, std::uint32_t weights, const Vec3& p, const Vec3& n) {
  Rows m{};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const float w = static_cast<float>((weights >> (8 * i)) & 0xFF) / 255.0f;
    for (std::size_t k = 0; k < 12; ++k) m[k] += w * bones[i][k];
  }
  Posed posed{};
  for (std::size_t r = 0; r < 3; ++r) {
    posed.position[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3];
    // A normal is a direction, so the translation column is left out.
    posed.normal[r] = m[r * 4] * n[0] + m[r * 4 + 1] * n[1] + m[r * 4 + 2] * n[2];
  }
  // Averaging two different rotations shortens vectors: halfway between 0 and 60 degrees, a normal
  // in the bending plane keeps only about 0.866 of its length.
  const float length = std::hypot(posed.normal[0], posed.normal[1], posed.normal[2]);
  for (float& v : posed.normal) v /= length;
  return posed;
}

std::vector<std::uint32_t> words_of(const std::vector<std::byte>& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// The offset must be a multiple of 4, since the division rounds down to the containing word. The
// bits are copied, not converted, because the pool is read back as integers.
float at(const std::vector<std::uint32_t>& words, std::uint64_t byte) {
  float value = 0;
  std::memcpy(&value, &words[byte / 4], 4);
  return value;
}

class ClusterSkinningGpuTest : public testing::AnimationGpuTest {
 protected:
  // Copies `bytes` (whole pages) into the pages [first, first + n) of `pool`.
  static void fill_pages(cw::ClusterPagePool& pool, std::uint32_t first, const std::vector<std::byte>& bytes) {
    auto source =
        device().create_buffer_with_data("cluster page contents", {.location = api::MemoryLocation::CpuToGpu}, bytes);
    submit([&](api::CommandBuffer& command_buffer) {
      auto dma = command_buffer.begin_dma();
      for (std::uint32_t p = 0; p < bytes.size() / kPage; ++p) {
        // Each page is looked up and copied on its own, because consecutive virtual pages need not
        // be neighbours physically or lie in the same slice.
        const std::uint32_t physical = *pool.lookup(first + p);
        dma->copy_buffer_to_buffer_range(source, std::uint64_t{p} * kPage, pool.slice_of(physical),
                                         pool.byte_offset_of(physical), kPage);
      }
      command_buffer.end_dma(std::move(dma));
    });
  }
};

TEST_F(ClusterSkinningGpuTest, ABentElbowPosesTheInstancesCopyAsTheCpuDoes) {
  const Arm arm = make_arm();
  // Rings 3 and 6 belong to two clusters each. The first cluster follows bone 0 alone, the second
  // spans the elbow, and the third follows bone 1 alone. That makes 24 + 24 + 18 = 66 cluster
  // vertices for 54 mesh vertices.
  const std::array<std::array<std::uint32_t, 2>, 2> first_page{{{0, 3}, {3, 6}}};
  const std::array<std::array<std::uint32_t, 2>, 1> second_page{{{6, 8}}};
  PackedPage pages[] = {pack_rings(arm, first_page), pack_rings(arm, second_page)};
  std::vector<std::uint32_t> descs;
  std::vector<std::byte> mesh_bytes;
  std::vector<std::uint32_t> cluster_vertices;  // mesh vertex of each cluster vertex, in cluster order
  for (std::uint32_t p = 0; p < 2; ++p) {
    // Word 0 of each 16-word descriptor is the page, counted from the mesh's first page. The pages
    // were packed separately, so the second one's clusters get 1 here. The check below adds this
    // word to the copy's first page.
    for (std::size_t w = 0; w < pages[p].packed.descs.size(); w += 16) pages[p].packed.descs[w] = p;
    descs.insert(descs.end(), pages[p].packed.descs.begin(), pages[p].packed.descs.end());
    mesh_bytes.insert(mesh_bytes.end(), pages[p].packed.pages.begin(), pages[p].packed.pages.end());
    cluster_vertices.insert(cluster_vertices.end(), pages[p].vertices.begin(), pages[p].vertices.end());
  }
  std::vector<std::uint32_t> skin;
  // Two words for each cluster vertex, in cluster order, so vertices of shared rings appear twice.
  // The low bytes 0 and 1 of the first word follow the order in which skin_on_cpu pairs weight
  // bytes with bones.
  for (const std::uint32_t v : cluster_vertices) skin.insert(skin.end(), {0x0100u, arm.weights[v]});
  const auto skin_words = pack_cluster_skin_buffer(descs, skin);
  ASSERT_TRUE(skin_words.has_value());
  const std::uint32_t cluster_count = static_cast<std::uint32_t>(descs.size() / 16);
  ASSERT_EQ(cluster_count, 3u);

  // The main pool: a page taken first, so virtual and physical pages differ;
  // a static mesh's page, then the arm's two.
  cw::ClusterPagePool main(device(), 6 * std::uint64_t{kPage}, "Meshlet Cluster Pool");
  ASSERT_TRUE(main.take_free().has_value());
  const auto static_mesh = main.allocate_backed(1);
  const auto arm_pages = main.allocate_backed(2);
  ASSERT_TRUE(static_mesh && arm_pages);
  std::vector<std::byte> static_bytes(kPage);
  // A varied pattern, beginning 7, 38, 69, so that a stray write into the static mesh's page shows
  // up when the main pool is compared.
  for (std::size_t i = 0; i < static_bytes.size(); ++i) static_bytes[i] = static_cast<std::byte>(i * 31 + 7);
  fill_pages(main, *static_mesh, static_bytes);
  fill_pages(main, *arm_pages, mesh_bytes);
  std::array<cw::ClusterPagePool, 2> skinned{
      cw::ClusterPagePool(device(), 6 * std::uint64_t{kPage}, "Meshlet Skinned Cluster Pool 0", cw::PoolKind::Skinned),
      cw::ClusterPagePool(device(), 6 * std::uint64_t{kPage}, "Meshlet Skinned Cluster Pool 1", cw::PoolKind::Skinned)};
  // Only pool 0 gives up a page beforehand. With the two copies of two pages each, it then uses
  // five of its six pages.
  ASSERT_TRUE(skinned[0].take_free().has_value());
  std::optional<std::uint32_t> posed_copy, other_copy, odd_copy;
  submit([&](api::CommandBuffer& command_buffer) {
    main.upload_page_table(command_buffer, device());
    posed_copy = skinned[0].copy_pages_from(command_buffer, main, *arm_pages, 2);
    other_copy = skinned[0].copy_pages_from(command_buffer, main, *arm_pages, 2);
    odd_copy = skinned[1].copy_pages_from(command_buffer, main, *arm_pages, 2);
    // The skinned tables are uploaded after the copies, since it is the copies that give out the
    // pages the tables have to map.
    for (auto& pool : skinned) pool.upload_page_table(command_buffer, device());
  });
  ASSERT_TRUE(posed_copy && other_copy && odd_copy);

  const std::array<Rows, 2> bones = bent_elbow();
  auto sample = std::make_shared<SkeletonSample>();
  sample->bone_transforms = gpu_buffer("bone transforms", std::vector<Rows>(bones.begin(), bones.end()));
  sample->num_bones = 2;
  // Both first pages are virtual numbers, and the descriptors' page words count from them. That
  // lets the same descriptors serve the source and any copy.
  const std::vector<ClusterSkinningWork> work{{.sample = sample,
                                               .skin = gpu_buffer("meshlet cluster skin", *skin_words),
                                               .cluster_count = cluster_count,
                                               .source_first_page = *arm_pages,
                                               .skinned_first_page = *posed_copy}};
  const ClusterSkinningBuffers buffers{.page_table = main.page_table_buffer(),
                                       .page_data_handles = main.page_data_handles(),
                                       .skinned_page_table = skinned[0].page_table_buffer(),
                                       .skinned_pages = skinned[0].page_data_buffer(),
                                       .slice_shift = main.slice_shift()};
  // The snapshots are taken after the page copies and before the skinning, so any later difference
  // comes from the skinning alone.
  const auto main_before = read_back<std::uint32_t>(main.page_data_buffer());
  const auto pool0_before = read_back<std::uint32_t>(skinned[0].page_data_buffer());
  const auto pool1_before = read_back<std::uint32_t>(skinned[1].page_data_buffer());
  submit([&](api::CommandBuffer& command_buffer) {
    animation_system::apply_cluster_skinning(device(), shaders(), command_buffer, work, buffers);
  });
  const auto pool0 = read_back<std::uint32_t>(skinned[0].page_data_buffer());

  // Positions and normals of the posed copy, against the CPU.
  std::vector<bool> posed_word(pool0.size(), false);
  std::size_t vertex = 0;
  float moved = 0.0f;
  for (std::uint32_t c = 0; c < cluster_count; ++c) {
    const std::uint32_t* desc = &descs[std::size_t{c} * 16];
    // Word 2 packs the vertex count in its low half and the triangle count in its high half. Word
    // 1, used next, is the cluster's byte offset inside its page.
    const std::uint32_t vertices = desc[2] & 0xFFFF, triangles = desc[2] >> 16;
    const std::uint64_t base = std::uint64_t{*skinned[0].lookup(*posed_copy + desc[0])} * kPage + desc[1];
    for (std::uint32_t v = 0; v < vertices; ++v, ++vertex) {
      const std::uint32_t mesh_vertex = cluster_vertices[vertex];
      // The pool stores packed normals, so the CPU starts from the same encoded and decoded value.
      // Starting from the exact normal would add the packing error to the comparison.
      const Vec3 rest_normal = vg::decode_cluster_normal(vg::encode_cluster_normal(arm.normals[mesh_vertex]));
      const Posed expected = skin_on_cpu(bones, arm.weights[mesh_vertex], arm.positions[mesh_vertex], rest_normal);
      // A cluster holds 12 bytes of position per vertex, then 4 bytes per triangle, then 4 bytes
      // of normal per vertex. With 24 vertices and 36 triangles the normals begin at 288 + 144 =
      // 432 bytes.
      const std::uint64_t normal_at = base + vertices * 12 + triangles * 4 + v * 4;
      const Vec3 normal = vg::decode_cluster_normal(pool0[normal_at / 4]);
      for (std::uint32_t k = 0; k < 3; ++k) {
        // Positions are stored as plain floats and get the tight tolerance. Normals went through
        // the packed encoding again after posing, so theirs is wider.
        EXPECT_NEAR(at(pool0, base + v * 12 + k * 4), expected.position[k], 1e-5f)
            << "cluster " << c << " vertex " << v;
        EXPECT_NEAR(normal[k], expected.normal[k], 1e-3f) << "cluster " << c << " vertex " << v;
        posed_word[(base + v * 12 + k * 4) / 4] = true;
        moved = std::max(moved, std::abs(expected.position[k] - arm.positions[mesh_vertex][k]));
      }
      posed_word[normal_at / 4] = true;
    }
  }
  EXPECT_EQ(vertex, cluster_vertices.size());
  // Guards against a pose that hardly differs from rest, where untouched vertices could pass too.
  // The largest shift along one axis is about 0.99, in x at the arm's end.
  EXPECT_GT(moved, 0.5f) << "the forearm moved";

  // Nothing else changed.
  std::size_t changed_elsewhere = 0;
  for (std::size_t w = 0; w < pool0.size(); ++w) changed_elsewhere += !posed_word[w] && pool0[w] != pool0_before[w];
  EXPECT_EQ(changed_elsewhere, 0u) << "words of pool 0 beside the posed positions and normals";
  EXPECT_TRUE(read_back<std::uint32_t>(skinned[1].page_data_buffer()) == pool1_before) << "the other parity's pool";
  EXPECT_TRUE(read_back<std::uint32_t>(main.page_data_buffer()) == main_before) << "the main pool";
  // Compares with the packed bytes instead of the snapshot, so this also proves that the page copy
  // delivered the mesh unchanged.
  for (std::uint32_t p = 0; p < 2; ++p) {
    const std::uint64_t other = std::uint64_t{*skinned[0].lookup(*other_copy + p)} * kPage / 4;
    EXPECT_TRUE(std::equal(pool0.begin() + other, pool0.begin() + other + kPage / 4,
                           words_of(mesh_bytes).begin() + std::uint64_t{p} * kPage / 4))
        << "the other instance's copy, page " << p;
  }
}

TEST_F(ClusterSkinningGpuTest, ABatchWithoutClustersRecordsNothing) {
  auto sample = std::make_shared<SkeletonSample>();
  // 96 bytes are two bones of twelve floats each.
  sample->bone_transforms = device().create_buffer("bone transforms", 96, {});
  const auto any = device().create_buffer("unused", 64, {});
  const ClusterSkinningBuffers buffers{any, any, any, any, 10};
  // Returns the number of commands logged by two calls together: one whose first item never has
  // clusters and whose second has the given count, and one with no work at all.
  const auto record = [&](std::uint32_t clusters) {
    api::fakes::ReplayLogCommandBuffer command_buffer;
    const std::vector<ClusterSkinningWork> work{{sample, any, 0, 0, 0}, {sample, any, clusters, 0, 0}};
    animation_system::apply_cluster_skinning(device(), shaders(), command_buffer, work, buffers);
    animation_system::apply_cluster_skinning(device(), shaders(), command_buffer, {}, buffers);
    return command_buffer.replayed.size();
  };
  EXPECT_EQ(record(0), 0u);
  // A count of exactly one means that neither the empty item nor the empty call adds a command,
  // and that 40000 clusters are not split over several.
  EXPECT_EQ(record(40000), 1u) << "one dispatch once there are clusters";
}

}  // namespace cluster_skinning_test
}  // namespace tavik_animation
