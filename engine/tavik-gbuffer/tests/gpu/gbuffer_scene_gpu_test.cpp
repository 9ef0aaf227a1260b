// "build-gbuffers" on lavapipe (validation and synchronization checks on): a
// plane of two triangles, placed by a rotated and scaled node transform, is
// ray cast on the CPU into a visibility buffer of (node, mesh part, triangle)
// texels. The decoded G-buffer must give back, per covered texel, the CPU's
// barycentrics (so the surface's depth), its interpolated vertex normal and
// its face normal; uncovered texels keep the cleared stencil. The normals
// buffer holds one packed word a vertex, as the model streamer's meshes do.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"

namespace tavik_gbuffer {
namespace {

namespace api = tavik_render_backend_api;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace vb = tavik_visibility_buffer;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
// Away from 0 so that reading the wrong record, part or triangle shows.
constexpr std::uint32_t kNode = 3;
constexpr std::uint32_t kPart = 2;
constexpr std::uint32_t kFirstIndex = 6;
constexpr std::uint32_t kFirstVertex = 4;

struct Expected {
  std::optional<vb::VbufferTexel> texel;
  glm::vec2 bary{0.0F};
  float depth = 0.0F;
  glm::vec3 shading_normal{0.0F};
  glm::vec3 face_normal{0.0F};
};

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

glm::vec3 decode_octahedron(glm::vec2 e) {
  glm::vec3 n(e, 1.0F - std::fabs(e.x) - std::fabs(e.y));
  if (n.z < 0.0F) {
    const glm::vec2 folded =
        (1.0F - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0.0F ? 1.0F : -1.0F, n.y >= 0.0F ? 1.0F : -1.0F);
    n.x = folded.x;
    n.y = folded.y;
  }
  return glm::normalize(n);
}

class SceneGBufferGpuTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    const glm::vec3 eye{0.6F, 2.5F, -3.5F};
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F, 0.0F, 0.5F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(50.0F, float(kWidth) / kHeight, 0.1F);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
    world = glm::translate(glm::mat4(1.0F), glm::vec3(0.2F, -0.3F, 0.5F)) *
            glm::rotate(glm::mat4(1.0F), glm::radians(25.0F), glm::normalize(glm::vec3(1.0F, 0.0F, 0.4F))) *
            glm::scale(glm::mat4(1.0F), glm::vec3(3.0F, 1.0F, 2.0F));
    cast(eye);
  }

  // The mesh's vertices from kFirstVertex on: a unit square in local x-z with
  // vertex normals leaning apart, so interpolation and the normal transform show.
  static constexpr std::array<glm::vec3, 4> kCorners{glm::vec3{-1, 0, -1}, glm::vec3{1, 0, -1}, glm::vec3{1, 0, 1},
                                                     glm::vec3{-1, 0, 1}};
  static glm::vec3 vertex_normal(int corner) {
    return glm::normalize(glm::vec3(0.0F, 1.0F, 0.0F) + 0.4F * kCorners[corner]);
  }
  static constexpr std::array<std::array<int, 3>, 2> kTriangles{std::array<int, 3>{0, 1, 2},
                                                                std::array<int, 3>{0, 2, 3}};

  void cast(glm::vec3 eye) {
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const glm::vec2 ndc{(float(x) + 0.5F) / kWidth * 2.0F - 1.0F, 1.0F - (float(y) + 0.5F) / kHeight * 2.0F};
        const glm::vec4 far = matrices.clip_to_world * glm::vec4(ndc, 1.0F, 1.0F);
        const glm::vec3 direction = glm::normalize(glm::vec3(far) / far.w - eye);
        Expected e;
        for (std::uint32_t t = 0; t < kTriangles.size(); ++t) {
          const auto& c = kTriangles[t];
          const glm::vec3 p0 = glm::vec3(world * glm::vec4(kCorners[c[0]], 1.0F));
          const glm::vec3 e1 = glm::vec3(world * glm::vec4(kCorners[c[1]], 1.0F)) - p0;
          const glm::vec3 e2 = glm::vec3(world * glm::vec4(kCorners[c[2]], 1.0F)) - p0;
          const glm::vec3 q = glm::cross(direction, e2);
          const float det = glm::dot(e1, q);
          const glm::vec3 s = eye - p0;
          const glm::vec2 bary = glm::vec2(glm::dot(s, q), glm::dot(direction, glm::cross(s, e1))) / det;
          const float distance = glm::dot(e2, glm::cross(s, e1)) / det;
          if (bary.x < 0.0F || bary.y < 0.0F || bary.x + bary.y > 1.0F || distance <= 0.0F) continue;
          const glm::vec4 clip = matrices.world_to_clip * glm::vec4(eye + distance * direction, 1.0F);
          const glm::vec3 local = (1.0F - bary.x - bary.y) * vertex_normal(c[0]) + bary.x * vertex_normal(c[1]) +
                                  bary.y * vertex_normal(c[2]);
          e = {vb::VbufferTexel{kNode, kPart, t}, bary, clip.z / clip.w, glm::normalize(normal_matrix * local),
               glm::normalize(glm::cross(e1, e2))};
        }
        expected.push_back(e);
      }
    }
  }

  // Reached through their bindless handles only, as the world's mesh buffers are.
  template <class T>
  std::shared_ptr<api::Buffer> device_buffer(const char* name, const std::vector<T>& data) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
  }

  struct Decoded {
    std::vector<glm::vec2> bary;
    std::vector<glm::vec2> shading_normal;
    std::vector<glm::vec2> face_normal;
    std::vector<std::uint8_t> stencil;
  };

  Decoded decode() {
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

    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Uint;
    desc.width = kWidth;
    desc.height = kHeight;
    const auto visibility = texture_from_texels("Plane visibility buffer", desc, [&](std::uint32_t x, std::uint32_t y) {
      const Expected& e = expected[y * kWidth + x];
      const vb::VbufferChannels channels = e.texel ? vb::encode_texel(*e.texel) : vb::VbufferChannels{};
      std::vector<std::uint8_t> bytes(8);
      std::memcpy(bytes.data(), channels.data(), 8);
      return bytes;
    });

    tavik_render_graph::RenderGraph graph = new_graph();
    const auto small = [&](const char* name) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(std::vector<std::uint32_t>(16, 0)));
    };
    const auto from = [&](const char* name, const auto& data) {
      return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                           std::span(data));
    };
    const mb::WorldRenderGraphBindings scene{
        mb::SceneBindings{0, std::nullopt, small("Material data"), {}, std::nullopt},
        mb::SceneBufferBindings{from("World transforms", transforms), from("Inverse transposes", inverse_transposes),
                                std::nullopt},
        small("Valid node indices"),
        small("Parent indices"),
        mb::RenderGraphMeshBindings{mb::MeshSlots{from("Mesh parts", parts), small("Node mesh part offsets"),
                                                  small("Node selected LOD"), from("MeshData pointers", mesh_data),
                                                  from("Previous MeshData pointers", mesh_data), std::nullopt,
                                                  std::nullopt, std::nullopt}},
        std::nullopt,
        std::nullopt,
        std::nullopt};
    const auto history = graph.store().allocate_persistent_handles(1)[0];
    GBuffers set = build_from_scene(history, device(), graph, shaders(), graph.import_texture(visibility), scene,
                                    tavik_camera::Camera::gpu_constants(matrices).to_bytes(), 5);
    std::vector<tavik_render_graph::RenderGraphTexture> read;
    for (auto* texture : {&set.vbuffer_tex_coords, &set.shading_normal, &set.geometric_normal, &set.gbuffer_stencil}) {
      read.push_back(std::move(*texture));
    }
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(tavik_render_graph::compile(std::move(graph)), number);
    Decoded decoded;
    if (!contents) return decoded;
    const auto texels = [&](std::size_t k, std::uint32_t texel_bytes, auto&& each) {
      const std::span<const std::byte> bytes = contents->textures.at(k)->mapped_contents();
      const std::uint64_t pitch = (std::uint64_t{kWidth} * texel_bytes + 255) / 256 * 256;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) each(bytes.data() + y * pitch + x * texel_bytes);
      }
    };
    texels(0, 8, [&](const std::byte* p) {
      glm::vec2 v;
      std::memcpy(&v, p, 8);
      decoded.bary.push_back(v);
    });
    const auto halves = [](const std::byte* p) {
      _Float16 h[2];
      std::memcpy(h, p, 4);
      return glm::vec2(static_cast<float>(h[0]), static_cast<float>(h[1]));
    };
    texels(1, 4, [&](const std::byte* p) { decoded.shading_normal.push_back(halves(p)); });
    texels(2, 4, [&](const std::byte* p) { decoded.face_normal.push_back(halves(p)); });
    texels(3, 1, [&](const std::byte* p) { decoded.stencil.push_back(std::to_integer<std::uint8_t>(*p)); });
    return decoded;
  }

  tavik_camera::CameraMatrices matrices;
  glm::mat4 world{1.0F};
  std::vector<Expected> expected;
};

TEST_F(SceneGBufferGpuTest, APlaneDecodesToTheNormalsAndDepthOfACpuRayCast) {
  const auto covered = std::count_if(expected.begin(), expected.end(), [](const Expected& e) { return e.texel; });
  // The plane covers part of the image, both triangles and the background show.
  ASSERT_GT(covered, static_cast<long>(expected.size() / 8));
  ASSERT_LT(covered, static_cast<long>(expected.size()));
  const Decoded decoded = decode();
  ASSERT_EQ(decoded.stencil.size(), expected.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    if (!e.texel) {
      wrong += decoded.stencil[i] != 0 ? 1 : 0;
      continue;
    }
    const glm::vec2 bary = decoded.bary[i];
    // The depth of the point the decoded barycentrics name on the CPU's triangle.
    const auto& c = kTriangles[e.texel->triangle];
    const glm::vec3 local =
        (1.0F - bary.x - bary.y) * kCorners[c[0]] + bary.x * kCorners[c[1]] + bary.y * kCorners[c[2]];
    const glm::vec4 clip = matrices.world_to_clip * world * glm::vec4(local, 1.0F);
    const float depth = clip.z / clip.w;
    const bool ok = decoded.stencil[i] == 1 && glm::length(bary - e.bary) < 1e-3F &&
                    std::fabs(depth - e.depth) < 1e-3F * e.depth &&
                    glm::dot(decode_octahedron(decoded.shading_normal[i]), e.shading_normal) > 0.9995F &&
                    glm::dot(decode_octahedron(decoded.face_normal[i]), e.face_normal) > 0.9995F;
    if (!ok && wrong < 5) {
      ADD_FAILURE() << "texel " << i % kWidth << "," << i / kWidth << ": barycentrics (" << bary.x << ", " << bary.y
                    << ") expected (" << e.bary.x << ", " << e.bary.y << "), depth " << depth << " expected " << e.depth
                    << ", stencil " << int(decoded.stencil[i]);
    }
    wrong += ok ? 0 : 1;
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace tavik_gbuffer
