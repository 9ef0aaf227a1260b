// "build-gbuffers" on lavapipe (validation and synchronization checks on): a
// plane of two triangles, placed by each node transform of a table, is
// ray cast on the CPU into a visibility buffer of (node, mesh part, triangle)
// texels. The decoded G-buffer must give back, per covered texel, the CPU's
// barycentrics (so the surface's depth), its interpolated vertex normal and
// its face normal, both on the side the camera sees: the face normal points
// back along the camera ray whichever way the triangle is wound, and the
// vertex normal lies on the face normal's side. Uncovered texels keep the
// cleared stencil. The normals buffer holds one packed word a vertex, as the
// model streamer's meshes do.
#include <gtest/gtest.h>

#include <iostream>

#include "gbuffer_gpu_frame.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_gbuffer {
namespace {

using namespace gpu_testing;
namespace vb = tavik_visibility_buffer;

// Away from 0 so that reading the wrong record, part or triangle shows.
constexpr std::uint32_t kNode = 3;
constexpr std::uint32_t kPart = 2;
constexpr std::uint32_t kFirstIndex = 6;
constexpr std::uint32_t kFirstVertex = 4;

// The mesh archives' normal: x, y, z as 10-bit signed normalised integers from
// bit 0 up, then a 2-bit sign (+1).
std::uint32_t pack_normal(glm::vec3 n) {
  std::uint32_t word = 1u << 30;
  for (int k = 0; k < 3; ++k) {
    const auto scaled = static_cast<std::int32_t>(std::lround(std::clamp(n[k], -1.0F, 1.0F) * 511.0F));
    word |= (static_cast<std::uint32_t>(scaled) & 0x3FFu) << (10 * k);
  }
  return word;
}

// A placement of the plane: its node's scale and a turn about local x,
// applied before the shared tilt.
struct PlaneCase {
  const char* name;
  glm::vec3 scale;
  float flip_degrees;  // 180 turns the plane over
};

// The square is wound so that cross(e1, e2) points down in its own space, its
// vertex normals up; the camera looks down at it, its rays grazing enough that
// near the far edge some vertex normals lean away from the camera while still
// on the face's side seen. Between them the placements turn both normals,
// either one and neither.
constexpr std::array<PlaneCase, 4> kPlacements{
    // Its top seen: the face is wound away from the camera.
    PlaneCase{"Top", glm::vec3(3.0F, 1.0F, 2.0F), 0.0F},
    // A mirroring node flips the winding, not the vertex normals: its top is
    // seen, the face wound towards the camera.
    PlaneCase{"MirroredTop", glm::vec3(-3.0F, 1.0F, 2.0F), 0.0F},
    // Turned over, its underside seen (a two-sided leaf's back): the face is
    // wound towards the camera, the vertex normals point away.
    PlaneCase{"Underside", glm::vec3(3.0F, 1.0F, 2.0F), 180.0F},
    // Mirrored and turned over.
    PlaneCase{"MirroredUnderside", glm::vec3(-3.0F, 1.0F, 2.0F), 180.0F},
};

glm::mat4 placement(const PlaneCase& plane) {
  return glm::translate(glm::mat4(1.0F), glm::vec3(0.2F, -0.3F, 0.5F)) *
         glm::rotate(glm::mat4(1.0F), glm::radians(25.0F), glm::normalize(glm::vec3(1.0F, 0.0F, 0.4F))) *
         glm::rotate(glm::mat4(1.0F), glm::radians(plane.flip_degrees), glm::vec3(1.0F, 0.0F, 0.0F)) *
         glm::scale(glm::mat4(1.0F), plane.scale);
}

class SceneGBufferGpuTest : public GBufferFrameTest {
 protected:
  // The G-buffer of the plane under `world`, from a visibility buffer of the hits `expected`.
  Decoded decode(const glm::mat4& world, const std::vector<std::optional<SquareHit>>& expected) {
    // Indices and positions start with unrelated entries that the part's first index skips.
    std::vector<std::uint32_t> indices{1, 2, 3, 3, 2, 1};
    for (const auto& t : kTriangles) {
      for (const int c : t) indices.push_back(kFirstVertex + static_cast<std::uint32_t>(c));
    }
    std::vector<float> positions(3 * kFirstVertex, 7.0F);
    std::vector<std::uint32_t> normals(kFirstVertex, pack_normal(glm::vec3(0.0F, -1.0F, 0.0F)));
    for (int c = 0; c < 4; ++c) {
      positions.insert(positions.end(), {kCorners[c].x, kCorners[c].y, kCorners[c].z});
      normals.push_back(pack_normal(vertex_normal(c)));
    }
    const auto index_buffer = device_buffer("Plane indices", indices);
    const auto position_buffer = device_buffer("Plane positions", positions);
    const auto normal_buffer = device_buffer("Plane normals", normals);

    // Part records: material, first index, index count; the nodes' "MeshData pointers".
    std::vector<std::uint32_t> parts(3 * (kPart + 1), 0);
    parts[3 * kPart + 1] = kFirstIndex;
    parts[3 * kPart + 2] = 6;
    std::vector<std::uint32_t> mesh_data(6 * (kNode + 1), 0xFFFFFFFF);
    mesh_data[6 * kNode] = index_buffer->render_handle().raw();
    mesh_data[6 * kNode + 1] = position_buffer->render_handle().raw();
    mesh_data[6 * kNode + 2] = normal_buffer->render_handle().raw();
    std::vector<float> transforms(16 * (kNode + 1), 0.0F);
    std::memcpy(&transforms[16 * kNode], &world[0][0], 64);
    std::vector<float> inverse_transposes(9 * (kNode + 1), 0.0F);
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
    std::memcpy(&inverse_transposes[9 * kNode], &normal_matrix[0][0], 36);

    const auto visibility = channel_texture("Plane visibility buffer", api::TextureUsage::SAMPLED, [&](std::size_t i) {
      const auto& e = expected[i];
      return e ? vb::encode_texel({kNode, kPart, e->triangle}) : vb::VbufferChannels{};
    });

    tavik_render_graph::RenderGraph graph = new_graph();
    const mb::WorldRenderGraphBindings scene = scene_bindings(graph, {.transforms = transforms,
                                                                      .inverse_transposes = inverse_transposes,
                                                                      .mesh_parts = parts,
                                                                      .node_mesh_part_offsets = {},
                                                                      .mesh_data = mesh_data});
    const auto history = graph.store().allocate_persistent_handles(1)[0];
    GBuffers set = build_from_scene(history, device(), graph, shaders(), graph.import_texture(visibility), scene,
                                    tavik_camera::Camera::gpu_constants(matrices).to_bytes(), 5);
    return run_and_decode(std::move(graph), set);
  }
};

// Which of the CPU's normals the decoded ones turned, over a placement's texels.
struct Turns {
  std::size_t face_turned = 0;
  std::size_t face_kept = 0;
  std::size_t shading_turned = 0;
  std::size_t shading_kept = 0;
};

TEST_F(SceneGBufferGpuTest, APlaneDecodesToTheNormalsSeenAndDepthOfACpuRayCast) {
  Turns all;
  for (const PlaneCase& plane : kPlacements) {
    SCOPED_TRACE(plane.name);
    const glm::mat4 world = placement(plane);
    const std::vector<std::optional<SquareHit>> expected = cast(world);
    const auto covered = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.has_value(); });
    // The plane covers part of the image, both triangles and the background show.
    ASSERT_GT(covered, static_cast<long>(expected.size() / 8));
    ASSERT_LT(covered, static_cast<long>(expected.size()));
    const Decoded decoded = decode(world, expected);
    ASSERT_EQ(decoded.stencil.size(), expected.size());
    Turns turns;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (!expected[i]) {
        wrong += decoded.stencil[i] != 0 ? 1 : 0;
        continue;
      }
      const SquareHit& e = *expected[i];
      const glm::vec2 bary = decoded.first[i];
      // The depth of the point the decoded barycentrics name on the CPU's triangle.
      const auto& c = kTriangles[e.triangle];
      const float depth = depth_of(
          world, (1.0F - bary.x - bary.y) * kCorners[c[0]] + bary.x * kCorners[c[1]] + bary.y * kCorners[c[2]]);
      const glm::vec3 shading = decode_octahedron(decoded.shading_normal[i]);
      const glm::vec3 face = decode_octahedron(decoded.face_normal[i]);
      // Each decoded normal is the CPU's, or its opposite; which one follows
      // from the side seen: the face normal points back along the camera ray,
      // the shading normal lies on the face normal's side.
      const float face_sign = glm::dot(face, e.face_normal) < 0.0F ? -1.0F : 1.0F;
      const float shading_sign = glm::dot(shading, e.shading_normal) < 0.0F ? -1.0F : 1.0F;
      (face_sign < 0.0F ? turns.face_turned : turns.face_kept) += 1;
      (shading_sign < 0.0F ? turns.shading_turned : turns.shading_kept) += 1;
      const bool ok = decoded.stencil[i] == 1 && glm::length(bary - e.bary) < 1e-3F &&
                      std::fabs(depth - e.depth) < 1e-3F * e.depth &&
                      glm::dot(face, face_sign * e.face_normal) > 0.9995F && glm::dot(face, e.direction) < 0.0F &&
                      glm::dot(shading, shading_sign * e.shading_normal) > 0.9995F && glm::dot(shading, face) > 0.0F;
      if (!ok && wrong < 5) {
        ADD_FAILURE() << "texel " << i % kWidth << "," << i / kWidth << ": barycentrics (" << bary.x << ", " << bary.y
                      << ") expected (" << e.bary.x << ", " << e.bary.y << "), depth " << depth << " expected "
                      << e.depth << ", shading normal (" << shading.x << ", " << shading.y << ", " << shading.z
                      << ") against the CPU's (" << e.shading_normal.x << ", " << e.shading_normal.y << ", "
                      << e.shading_normal.z << "), face normal (" << face.x << ", " << face.y << ", " << face.z
                      << ") against the CPU's (" << e.face_normal.x << ", " << e.face_normal.y << ", "
                      << e.face_normal.z << ") and the ray (" << e.direction.x << ", " << e.direction.y << ", "
                      << e.direction.z << "), stencil " << int(decoded.stencil[i]);
      }
      wrong += ok ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
    std::cout << plane.name << ": face normal turned at " << turns.face_turned << " texels, kept at " << turns.face_kept
              << "; shading normal turned at " << turns.shading_turned << ", kept at " << turns.shading_kept << '\n';
    all.face_turned += turns.face_turned;
    all.face_kept += turns.face_kept;
    all.shading_turned += turns.shading_turned;
    all.shading_kept += turns.shading_kept;
  }
  // The placements show each normal both as wound and turned over.
  EXPECT_GT(all.face_turned, 0u);
  EXPECT_GT(all.face_kept, 0u);
  EXPECT_GT(all.shading_turned, 0u);
  EXPECT_GT(all.shading_kept, 0u);
}

// The same plane and camera moved together far from the world's origin, as
// the benchmark's first view lies, with the engine camera's near plane of
// 1 cm: every texel decodes to the barycentrics it has with both at the
// origin. The camera ray through a pixel must not be taken towards its point
// on the near plane, whose coordinates there carry too few digits for the
// centimetre it lies from the eye.
TEST_F(SceneGBufferGpuTest, ACameraFarFromTheOriginDecodesTheBarycentricsItHasAtTheOrigin) {
  constexpr float kEngineNear = 0.01F;
  const glm::vec3 far_away{-420.0F, 20.4F, 200.0F};
  const glm::mat4 world = placement(kPlacements[0]);
  look_from(glm::vec3(0.0F), kEngineNear);
  const std::vector<std::optional<SquareHit>> expected = cast(world);
  look_from(far_away, kEngineNear);
  const Decoded decoded = decode(glm::translate(glm::mat4(1.0F), far_away) * world, expected);
  ASSERT_EQ(decoded.first.size(), expected.size());
  std::size_t covered = 0, wrong = 0;
  float worst = 0.0F;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!expected[i]) continue;
    ++covered;
    const float off = glm::length(decoded.first[i] - expected[i]->bary);
    worst = std::max(worst, off);
    wrong += off < 1e-3F ? 0 : 1;
  }
  ASSERT_GT(covered, expected.size() / 8);
  std::cout << "barycentrics off by at most " << worst << " over " << covered << " texels\n";
  EXPECT_EQ(wrong, 0u) << "of " << covered << " texels; the worst off by " << worst;
}

}  // namespace
}  // namespace tavik_gbuffer
