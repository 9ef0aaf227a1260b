// "build-gbuffers-meshlet-cluster" on lavapipe (validation and
// synchronization checks on): the square, packed as a cluster by the
// cooker's packer behind another cluster and placed by a rotated, scaled and
// mirrored node transform, is ray cast on the CPU into a meshlet visibility
// buffer of (cluster, instance, triangle) texels. The decoded G-buffer must
// give back, per covered texel, the vertex normals blended at the CPU's
// barycentrics, the face normal seen from the camera, the texture coordinates
// blended there (an affine map of the square, so they also name the point
// hit: its depth is checked), and the frame's visibility texel naming the
// node and its first mesh part (its material); uncovered texels keep what the
// scene's build wrote. A skinned instance's square is read from its posed copy
// in the skinned pool, its main-pool page holding only filler.
#include <gtest/gtest.h>

#include "gbuffer_gpu_frame.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_virtualized_geometry/cluster_packing.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_gbuffer {
namespace {

using namespace gpu_testing;
namespace vb = tavik_visibility_buffer;
namespace vg = tavik_virtualized_geometry;

// Away from 0 so that reading the wrong record, cluster, page or part shows.
constexpr std::uint32_t kClusterNode = 3;
constexpr std::uint32_t kNodePart = 5;
constexpr std::uint32_t kInstance = 1;
constexpr std::uint32_t kCluster = 2;  // global: the instance's clusters start at 1
constexpr std::uint32_t kVirtualPage = 2;
constexpr std::uint32_t kPhysicalPage = 3;  // slice 1's second page, two pages a slice
constexpr std::uint32_t kSliceShift = 1;
constexpr std::uint32_t kPageBytes = 131072;
// The skinned instance's copy: the mesh's first page is its skinned root page,
// physical page 1 of the skinned pool's one slice (the main pool's slice shift).
constexpr std::uint32_t kSkinnedRootPage = 1;
constexpr std::uint32_t kSkinnedPhysicalPage = 1;

// The square's texture coordinates, an affine map of its local x-z.
glm::vec2 tex_coord_of(glm::vec3 local) { return {0.25F + 0.5F * local.x, 0.75F - 1.5F * local.z}; }
glm::vec3 local_of(glm::vec2 uv) { return {(uv.x - 0.25F) / 0.5F, 0.0F, (0.75F - uv.y) / 1.5F}; }

class ClusterGBufferGpuTest : public GBufferFrameTest {
 protected:
  void SetUp() override {
    GBufferFrameTest::SetUp();
    // Mirrored in x: the winding flips, and the normals must stay outside.
    world = glm::translate(glm::mat4(1.0F), glm::vec3(0.2F, -0.3F, 0.5F)) *
            glm::rotate(glm::mat4(1.0F), glm::radians(25.0F), glm::normalize(glm::vec3(1.0F, 0.0F, 0.4F))) *
            glm::scale(glm::mat4(1.0F), glm::vec3(-3.0F, 1.0F, 2.0F));
    expected = cast(world);
  }

  // The square packed behind a lone triangle, so its data starts inside the page.
  static vg::PackedClusters pack() {
    std::vector<std::array<float, 3>> positions{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
    std::vector<std::array<float, 3>> normals(3, {1, 0, 0});
    std::vector<std::array<float, 2>> tex_coords(3, {9, 9});
    std::vector<std::uint32_t> vertex_indices{0, 1, 2};
    for (std::uint32_t c = 0; c < 4; ++c) {
      positions.push_back({kCorners[c].x, kCorners[c].y, kCorners[c].z});
      const glm::vec3 n = vertex_normal(static_cast<int>(c));
      normals.push_back({n.x, n.y, n.z});
      const glm::vec2 uv = tex_coord_of(kCorners[c]);
      tex_coords.push_back({uv.x, uv.y});
      vertex_indices.push_back(3 + c);
    }
    std::vector<std::uint8_t> corners{0, 1, 2};
    for (const auto& t : kTriangles) corners.insert(corners.end(), t.begin(), t.end());
    const std::vector<vg::ClusterSource> clusters{
        {.first_vertex = 0, .vertex_count = 3, .triangle_count = 1},
        {.first_vertex = 3, .vertex_count = 4, .first_triangle_byte = 3, .triangle_count = 2}};
    auto packed = vg::pack_clusters({positions, vertex_indices, corners, clusters, normals, tex_coords});
    EXPECT_TRUE(packed.has_value());
    return packed ? *packed : vg::PackedClusters{};
  }

  // With `skinned`, the instance is skinned and its posed copy holds the
  // square; the main pool's page holds filler.
  Decoded decode(bool skinned = false) {
    const vg::PackedClusters packed = pack();
    if (packed.page_count != 1) return {};
    std::vector<std::byte> slice(2 * kPageBytes, std::byte{0x5A});
    std::vector<std::byte> skinned_slice = slice;
    std::copy(packed.pages.begin(), packed.pages.end(),
              (skinned ? skinned_slice : slice).begin() + kSkinnedPhysicalPage * kPageBytes);
    const auto slice0 = device_buffer("Unused slice", std::vector<std::uint32_t>(64, 0));
    const auto slice1 = device_buffer("Cluster slice", slice);
    const auto skinned_slice0 = device_buffer("Skinned slice", skinned_slice);
    // Cluster 0 is no one's; the instance's clusters 1 (the lone triangle) and 2 (the square) lie in its page.
    std::vector<std::uint32_t> descs(16, 0xFFFFFFFF);
    descs.insert(descs.end(), packed.descs.begin(), packed.descs.end());
    descs[16] = descs[32] = kVirtualPage;
    std::vector<std::uint32_t> instances(5 * (kInstance + 1), 0);
    instances[5 * kInstance] = kClusterNode;
    instances[5 * kInstance + 2] = skinned ? 1 : 0;
    instances[5 * kInstance + 4] = 1;
    const std::vector<std::uint32_t> skinned_roots{0xFFFFFFFF, kSkinnedRootPage};
    const std::vector<std::uint32_t> skinned_table{0x80000000u, kSkinnedPhysicalPage, 0x80000000u};
    const std::vector<std::uint32_t> skinned_slices{skinned_slice0->render_handle().raw()};
    const std::vector<std::uint32_t> page_table{0x80000000u, 0x80000000u, kPhysicalPage, 0x80000000u};
    const std::vector<std::uint32_t> slices{slice0->render_handle().raw(), slice1->render_handle().raw()};
    std::vector<std::uint32_t> part_offsets(kClusterNode + 1, 0);
    part_offsets[kClusterNode] = kNodePart;
    std::vector<float> transforms(16 * (kClusterNode + 1), 0.0F);
    std::memcpy(&transforms[16 * kClusterNode], &world[0][0], 64);

    const auto meshlet_visibility =
        channel_texture("Meshlet visibility buffer", api::TextureUsage::SAMPLED, [&](std::size_t i) {
          const auto& e = expected[i];
          if (!e) return std::array<std::uint16_t, 4>{};
          const std::uint32_t stored = kCluster + 1;
          return std::array<std::uint16_t, 4>{
              static_cast<std::uint16_t>(stored & 0xFFFF), static_cast<std::uint16_t>(stored >> 16),
              static_cast<std::uint16_t>(kInstance & 0xFFFF),
              static_cast<std::uint16_t>(((kInstance >> 16) & 0xFF) | (e->triangle << 8))};
        });
    // Nothing classical in view: the scene's build leaves every texel empty.
    const auto frame_visibility =
        channel_texture("Frame visibility buffer", api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE,
                        [](std::size_t) { return std::array<std::uint16_t, 4>{}; });

    rg::RenderGraph graph = new_graph();
    const mb::WorldRenderGraphBindings scene =
        scene_bindings(graph, {.transforms = transforms, .node_mesh_part_offsets = part_offsets});
    const auto from = [&](const char* name, const std::vector<std::uint32_t>& words) {
      return graph_buffer(graph, name, words);
    };
    struct Clusters {
      std::array<rg::RenderGraphBuffer, 7> buffers;
      rg::PassBuilder bind_to_pass(rg::PassBuilder pass) const {
        for (const auto& b : buffers) pass = std::move(pass).read(b);
        return pass;
      }
    };
    const Clusters clusters{{from("Instance descs", instances), from("Cluster descs", descs),
                             from("Page table", page_table), from("Slice handles", slices),
                             from("Skinned roots", skinned_roots), from("Skinned page table", skinned_slices),
                             from("Skinned pool page table", skinned_table)}};
    const auto history = graph.store().allocate_persistent_handles(1)[0];
    const std::array<std::byte, 528> camera = tavik_camera::Camera::gpu_constants(matrices).to_bytes();
    rg::RenderGraphTexture visibility = graph.import_texture(frame_visibility);
    GBuffers set = build_from_scene(history, device(), graph, shaders(), visibility, scene, camera, 5);
    build_from_clusters(graph, shaders(), set, visibility, graph.import_texture(meshlet_visibility), clusters,
                        kSliceShift, scene, camera, 6);
    return run_and_decode(std::move(graph), set, &visibility);
  }

  glm::mat4 world{1.0F};
  std::vector<std::optional<SquareHit>> expected;

  // The texels that do not decode to the CPU's ray cast (the first five are reported).
  std::size_t wrong_texels(const Decoded& decoded) const {
    if (decoded.stencil.size() != expected.size() || decoded.visibility.size() != expected.size()) {
      ADD_FAILURE() << "no decoded frame";
      return expected.size();
    }
    const vb::VbufferTexel surface{kClusterNode, kNodePart, vb::kSurfaceTexCoordsTriangle};
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const auto texel = vb::decode_texel(decoded.visibility[i]);
      if (!expected[i]) {
        wrong += decoded.stencil[i] != 0 || texel ? 1 : 0;
        continue;
      }
      const SquareHit& e = *expected[i];
      // The camera sees the square's top, where the mirrored winding turns cross(e1, e2) down.
      const glm::vec3 face = glm::dot(e.face_normal, e.direction) > 0.0F ? -e.face_normal : e.face_normal;
      const glm::vec2 uv = decoded.first[i];
      const glm::vec2 expected_uv = tex_coord_of(e.local);
      const float depth = depth_of(world, local_of(uv));
      const glm::vec3 shading = decode_octahedron(decoded.shading_normal[i]);
      const bool ok = decoded.stencil[i] == 1 && texel == surface && glm::length(uv - expected_uv) < 2e-3F &&
                      std::fabs(depth - e.depth) < 1e-3F * e.depth && glm::dot(shading, e.shading_normal) > 0.9995F &&
                      glm::dot(decode_octahedron(decoded.face_normal[i]), face) > 0.9995F;
      if (!ok && wrong < 5) {
        ADD_FAILURE() << "texel " << i % kWidth << "," << i / kWidth << ": texture coordinates (" << uv.x << ", "
                      << uv.y << ") expected (" << expected_uv.x << ", " << expected_uv.y << "), depth " << depth
                      << " expected " << e.depth << ", shading normal (" << shading.x << ", " << shading.y << ", "
                      << shading.z << ") expected (" << e.shading_normal.x << ", " << e.shading_normal.y << ", "
                      << e.shading_normal.z << "), stencil " << int(decoded.stencil[i]) << ", part "
                      << (texel ? int(texel->mesh_part) : -1) << ", triangle " << (texel ? int(texel->triangle) : -1);
      }
      wrong += ok ? 0 : 1;
    }
    return wrong;
  }
};

TEST_F(ClusterGBufferGpuTest, ASquaresClusterDecodesToTheNormalsTextureCoordinatesPartAndDepthOfACpuRayCast) {
  const auto covered = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.has_value(); });
  // The square covers part of the image, both triangles and the background show.
  ASSERT_GT(covered, static_cast<long>(expected.size() / 8));
  ASSERT_LT(covered, static_cast<long>(expected.size()));
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const auto& e) { return e && e->triangle == 1; }));
  EXPECT_EQ(wrong_texels(decode()), 0u);
}

TEST_F(ClusterGBufferGpuTest, ASkinnedInstancesClusterIsReadFromItsPosedCopy) {
  EXPECT_EQ(wrong_texels(decode(true)), 0u);
}

}  // namespace
}  // namespace tavik_gbuffer
