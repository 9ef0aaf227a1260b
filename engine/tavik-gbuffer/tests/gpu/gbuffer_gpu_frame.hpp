#pragma once
// What the G-buffer kernels' lavapipe tests share: a 160 x 90 view of a unit
// square in local x-z of two triangles, its vertex normals leaning apart, under
// a node transform each test chooses; the CPU ray cast of every texel against
// it; and the read-back of the decoded targets.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_gbuffer/gbuffer.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_scene_runtime_api/mesh_bindings.hpp"

namespace tavik_gbuffer::gpu_testing {

namespace api = tavik_render_backend_api;
namespace mb = tavik_scene_runtime_api::mesh_bindings;
namespace rg = tavik_render_graph;

// The words of the scene's buffers a G-buffer test fills; an empty list is
// bound as a small buffer of zeros.
struct SceneWords {
  std::vector<float> transforms{};
  std::vector<float> inverse_transposes{};
  std::vector<std::uint32_t> mesh_parts{};
  std::vector<std::uint32_t> node_mesh_part_offsets{};
  std::vector<std::uint32_t> mesh_data{};
};

// A graph buffer of `words`, or of 16 zero words when there are none.
template <class T>
rg::RenderGraphBuffer graph_buffer(rg::RenderGraph& graph, const char* name, const std::vector<T>& words) {
  if (words.empty()) {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                         std::span<const std::uint32_t>(std::vector<std::uint32_t>(16, 0)));
  }
  return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span(words));
}

inline mb::WorldRenderGraphBindings scene_bindings(rg::RenderGraph& graph, const SceneWords& w) {
  const std::vector<std::uint32_t> none;
  return mb::WorldRenderGraphBindings{
      mb::SceneBindings{0, std::nullopt, graph_buffer(graph, "Material data", none), {}, std::nullopt},
      mb::SceneBufferBindings{graph_buffer(graph, "World transforms", w.transforms),
                              graph_buffer(graph, "Inverse transposes", w.inverse_transposes), std::nullopt},
      graph_buffer(graph, "Valid node indices", none),
      graph_buffer(graph, "Parent indices", none),
      mb::RenderGraphMeshBindings{mb::MeshSlots{
          graph_buffer(graph, "Mesh parts", w.mesh_parts),
          graph_buffer(graph, "Node mesh part offsets", w.node_mesh_part_offsets),
          graph_buffer(graph, "Node selected LOD", none), graph_buffer(graph, "MeshData pointers", w.mesh_data),
          graph_buffer(graph, "Previous MeshData pointers", w.mesh_data), std::nullopt, std::nullopt, std::nullopt}},
      std::nullopt,
      std::nullopt,
      std::nullopt};
}

inline constexpr std::uint32_t kWidth = 160;
inline constexpr std::uint32_t kHeight = 90;

inline constexpr std::array<glm::vec3, 4> kCorners{glm::vec3{-1, 0, -1}, glm::vec3{1, 0, -1}, glm::vec3{1, 0, 1},
                                                   glm::vec3{-1, 0, 1}};
inline constexpr std::array<std::array<std::uint8_t, 3>, 2> kTriangles{std::array<std::uint8_t, 3>{0, 1, 2},
                                                                       std::array<std::uint8_t, 3>{0, 2, 3}};
inline glm::vec3 vertex_normal(int corner) {
  return glm::normalize(glm::vec3(0.0F, 1.0F, 0.0F) + 0.4F * kCorners[corner]);
}

// Where a texel's camera ray meets the square: its triangle, barycentrics of
// corners 1 and 2, depth, the vertex normals blended there (by the node's
// normal matrix) and the face normal cross(e1, e2).
struct SquareHit {
  std::uint32_t triangle = 0;
  glm::vec2 bary{0.0F};
  float depth = 0.0F;
  glm::vec3 local{0.0F};
  glm::vec3 shading_normal{0.0F};
  glm::vec3 face_normal{0.0F};
  glm::vec3 direction{0.0F};
};

inline glm::vec3 decode_octahedron(glm::vec2 e) {
  glm::vec3 n(e, 1.0F - std::fabs(e.x) - std::fabs(e.y));
  if (n.z < 0.0F) {
    const glm::vec2 folded =
        (1.0F - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0.0F ? 1.0F : -1.0F, n.y >= 0.0F ? 1.0F : -1.0F);
    n.x = folded.x;
    n.y = folded.y;
  }
  return glm::normalize(n);
}

class GBufferFrameTest : public tavik_render_graph::gpu_testing::GpuFrameTest {
 protected:
  void SetUp() override {
    GpuFrameTest::SetUp();
    look_from(glm::vec3(0.0F), 0.1F);
  }

  // The camera at its eye moved by `offset`, looking at the point moved as far,
  // its near plane `near` away.
  void look_from(glm::vec3 offset, float near) {
    eye = kEye + offset;
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(0.0F, 0.0F, 0.5F) + offset, glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(50.0F, float(kWidth) / kHeight, near);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
  }

  // The square under `world`, cast for every texel, row by row.
  std::vector<std::optional<SquareHit>> cast(const glm::mat4& world) const {
    const glm::mat3 normal_matrix = glm::transpose(glm::inverse(glm::mat3(world)));
    std::vector<std::optional<SquareHit>> hits;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const glm::vec2 ndc{(float(x) + 0.5F) / kWidth * 2.0F - 1.0F, 1.0F - (float(y) + 0.5F) / kHeight * 2.0F};
        // Towards the pixel's point at infinity (depth 0), whose w is 0.
        const glm::vec4 far = matrices.clip_to_world * glm::vec4(ndc, 0.0F, 1.0F);
        const glm::vec3 direction = glm::normalize(glm::vec3(far) - eye * far.w);
        std::optional<SquareHit> hit;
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
          const glm::vec3 w{1.0F - bary.x - bary.y, bary.x, bary.y};
          const glm::vec4 clip = matrices.world_to_clip * glm::vec4(eye + distance * direction, 1.0F);
          const glm::vec3 blended = w.x * vertex_normal(c[0]) + w.y * vertex_normal(c[1]) + w.z * vertex_normal(c[2]);
          hit = SquareHit{t,
                          bary,
                          clip.z / clip.w,
                          w.x * kCorners[c[0]] + w.y * kCorners[c[1]] + w.z * kCorners[c[2]],
                          glm::normalize(normal_matrix * blended),
                          glm::normalize(glm::cross(e1, e2)),
                          direction};
        }
        hits.push_back(hit);
      }
    }
    return hits;
  }

  // The depth of local point `local` of the square under `world`.
  float depth_of(const glm::mat4& world, glm::vec3 local) const {
    const glm::vec4 clip = matrices.world_to_clip * world * glm::vec4(local, 1.0F);
    return clip.z / clip.w;
  }

  // Reached through their bindless handles only, as the world's buffers are.
  template <class T>
  std::shared_ptr<api::Buffer> device_buffer(const char* name, const std::vector<T>& data) {
    return device().create_buffer_with_data(name, {.location = api::MemoryLocation::CpuToGpu},
                                            std::as_bytes(std::span(data)));
  }

  // A 160 x 90 R16g16b16a16Uint texture of the four channels `texel` gives.
  std::shared_ptr<api::Texture> channel_texture(const char* name, api::TextureUsage usage,
                                                const std::function<std::array<std::uint16_t, 4>(std::size_t)>& texel) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Uint;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.usage = usage;
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      const std::array<std::uint16_t, 4> channels = texel(std::size_t{y} * kWidth + x);
      std::vector<std::uint8_t> bytes(8);
      std::memcpy(bytes.data(), channels.data(), 8);
      return bytes;
    });
  }

  // The targets as read back, in the order given: a two-float first target,
  // two octahedral normals, the stencil and, when read, a visibility buffer.
  struct Decoded {
    std::vector<glm::vec2> first;
    std::vector<glm::vec2> shading_normal;
    std::vector<glm::vec2> face_normal;
    std::vector<std::uint8_t> stencil;
    std::vector<std::array<std::uint16_t, 4>> visibility;
  };
  // Runs `graph`, reading back the set's first target, its two normals and
  // stencil, and `visibility` when given.
  Decoded run_and_decode(rg::RenderGraph graph, GBuffers& set, rg::RenderGraphTexture* visibility = nullptr) {
    std::vector<rg::RenderGraphTexture> read;
    for (auto* texture : {&set.vbuffer_tex_coords, &set.shading_normal, &set.geometric_normal, &set.gbuffer_stencil}) {
      read.push_back(std::move(*texture));
    }
    if (visibility != nullptr) read.push_back(std::move(*visibility));
    const std::uint64_t number = graph.enqueue_readback({}, read);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    return contents ? read_targets(*contents) : Decoded{};
  }

  static Decoded read_targets(const tavik_render_graph::ReadbackContents& contents) {
    Decoded decoded;
    const auto texels = [&](std::size_t k, std::uint32_t texel_bytes, auto&& each) {
      const std::span<const std::byte> bytes = contents.textures.at(k)->mapped_contents();
      const std::uint64_t pitch = (std::uint64_t{kWidth} * texel_bytes + 255) / 256 * 256;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) each(bytes.data() + y * pitch + x * texel_bytes);
      }
    };
    texels(0, 8, [&](const std::byte* p) {
      glm::vec2 v;
      std::memcpy(&v, p, 8);
      decoded.first.push_back(v);
    });
    const auto halves = [](const std::byte* p) {
      _Float16 h[2];
      std::memcpy(h, p, 4);
      return glm::vec2(static_cast<float>(h[0]), static_cast<float>(h[1]));
    };
    texels(1, 4, [&](const std::byte* p) { decoded.shading_normal.push_back(halves(p)); });
    texels(2, 4, [&](const std::byte* p) { decoded.face_normal.push_back(halves(p)); });
    texels(3, 1, [&](const std::byte* p) { decoded.stencil.push_back(std::to_integer<std::uint8_t>(*p)); });
    if (contents.textures.size() > 4) {
      texels(4, 8, [&](const std::byte* p) {
        std::array<std::uint16_t, 4> c;
        std::memcpy(c.data(), p, 8);
        decoded.visibility.push_back(c);
      });
    }
    return decoded;
  }

  static constexpr glm::vec3 kEye{0.6F, 2.5F, -3.5F};
  glm::vec3 eye = kEye;
  tavik_camera::CameraMatrices matrices;
};

}  // namespace tavik_gbuffer::gpu_testing
