// The cascaded shadows on lavapipe (validation and synchronization checks on):
// a box standing on a plane under a known sun, seen by a camera whose depth
// and normals are ray cast on the CPU. The resolved shadow term must agree
// with the box's shadow footprint, traced on the CPU from each texel towards
// the sun, at full and half resolution; without instances every texel is lit.
#include "tavik_shadow_mapping/csm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_shadow_mapping {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr float kNear = 0.1F;
constexpr float kPlaneHalf = 12.0F;
const glm::vec3 kBoxMin{-1.0F, 0.0F, -1.0F};
const glm::vec3 kBoxMax{1.0F, 2.0F, 1.0F};

// What a camera ray meets: nothing, the plane y = 0, or the box.
struct Hit {
  float distance = std::numeric_limits<float>::infinity();
  glm::vec3 normal{0.0F};
};

// The slab test; the entry distance and face normal when the ray enters at t > 0.
std::optional<Hit> box_hit(glm::vec3 origin, glm::vec3 direction) {
  float enter = -std::numeric_limits<float>::infinity();
  float leave = std::numeric_limits<float>::infinity();
  glm::vec3 normal{0.0F};
  for (int axis = 0; axis < 3; ++axis) {
    if (std::fabs(direction[axis]) < 1e-9F) {
      if (origin[axis] < kBoxMin[axis] || origin[axis] > kBoxMax[axis]) return std::nullopt;
      continue;
    }
    float near = (kBoxMin[axis] - origin[axis]) / direction[axis];
    float far = (kBoxMax[axis] - origin[axis]) / direction[axis];
    const float side = near < far ? -1.0F : 1.0F;
    if (near > far) std::swap(near, far);
    if (near > enter) {
      enter = near;
      normal = glm::vec3(0.0F);
      normal[axis] = side;
    }
    leave = std::min(leave, far);
  }
  if (enter > leave || leave <= 0.0F) return std::nullopt;
  if (enter <= 0.0F) return Hit{0.0F, normal};  // starts inside
  return Hit{enter, normal};
}

Hit scene_hit(glm::vec3 origin, glm::vec3 direction) {
  Hit hit;
  if (direction.y < 0.0F) {
    const float t = -origin.y / direction.y;
    const glm::vec3 p = origin + t * direction;
    if (std::fabs(p.x) <= kPlaneHalf && std::fabs(p.z) <= kPlaneHalf) hit = {t, {0, 1, 0}};
  }
  if (const auto box = box_hit(origin, direction); box && box->distance < hit.distance) hit = *box;
  return hit;
}

class RasterShadowsGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  struct Texel {
    float depth = 0.0F;  // nothing drawn
    glm::vec3 normal{0.0F};
    bool shadowed = false;
  };

  void SetUp() override {
    GpuFrameTest::SetUp();
    const glm::vec3 eye{2.0F, 5.0F, -7.0F};
    matrices.world_to_view = glm::lookAtLH(eye, glm::vec3(-1.0F, 0.0F, -0.8F), glm::vec3(0, 1, 0));
    matrices.view_to_world = glm::inverse(matrices.world_to_view);
    matrices.view_to_clip = tavik_camera::reversed_infinite_projection(35.0F, float(kWidth) / kHeight, kNear);
    matrices.clip_to_view = glm::inverse(matrices.view_to_clip);
    matrices.world_to_clip = matrices.view_to_clip * matrices.world_to_view;
    matrices.clip_to_world = glm::inverse(matrices.world_to_clip);
    matrices.position = glm::vec4(eye, 0.0F);
    camera.current = matrices;
    camera.near_plane = kNear;
    trace_scene(eye);
  }

  // Per texel: device depth, world normal and whether the box hides the sun.
  void trace_scene(glm::vec3 eye) {
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        // Row 0 is the top of the image (y up in clip space).
        const glm::vec2 ndc{(float(x) + 0.5F) / kWidth * 2.0F - 1.0F, 1.0F - (float(y) + 0.5F) / kHeight * 2.0F};
        const glm::vec4 on_near = matrices.clip_to_world * glm::vec4(ndc, 1.0F, 1.0F);
        const glm::vec3 direction = glm::normalize(glm::vec3(on_near) / on_near.w - eye);
        const Hit hit = scene_hit(eye, direction);
        Texel texel;
        if (std::isfinite(hit.distance)) {
          const glm::vec3 p = eye + hit.distance * direction;
          const glm::vec4 clip = matrices.world_to_clip * glm::vec4(p, 1.0F);
          texel.depth = clip.z / clip.w;
          texel.normal = hit.normal;
          texel.shadowed = box_hit(p + hit.normal * 1e-3F, sun).has_value();
        }
        texels.push_back(texel);
      }
    }
  }

  std::shared_ptr<api::Texture> upload(const char* name, api::TextureFormat format,
                                       const std::function<std::vector<std::uint8_t>(const Texel&)>& bytes) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.width = kWidth;
    desc.height = kHeight;
    return texture_from_texels(name, desc,
                               [&](std::uint32_t x, std::uint32_t y) { return bytes(texels[y * kWidth + x]); });
  }

  template <class T>
  rg::RenderGraphBuffer buffer(rg::RenderGraph& graph, const char* name, api::BufferUsage usage,
                               const std::vector<T>& data) {
    return graph.create_buffer_from_data(name, api::MemoryLocation::GpuOnly, usage, std::span<const T>(data));
  }

  // The plane and the box as two instances of two meshes in one index buffer.
  ShadowCasterDraws casters(rg::RenderGraph& graph, std::uint32_t instance_count) {
    std::vector<float> positions;
    std::vector<std::uint32_t> indices;
    const auto quad = [&](glm::vec3 a, glm::vec3 b, glm::vec3 c, glm::vec3 d) {
      const auto base = static_cast<std::uint32_t>(positions.size() / 3);
      for (const glm::vec3& v : {a, b, c, d}) positions.insert(positions.end(), {v.x, v.y, v.z});
      indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    };
    quad({-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1});  // the plane's unit square, scaled by its instance
    const std::uint32_t box_first_index = static_cast<std::uint32_t>(indices.size());
    const glm::vec3 l{-0.5F, 0.0F, -0.5F};
    const glm::vec3 h{0.5F, 1.0F, 0.5F};
    quad({l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, h.y, l.z}, {l.x, h.y, l.z});
    quad({l.x, l.y, h.z}, {h.x, l.y, h.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z});
    quad({l.x, l.y, l.z}, {l.x, h.y, l.z}, {l.x, h.y, h.z}, {l.x, l.y, h.z});
    quad({h.x, l.y, l.z}, {h.x, h.y, l.z}, {h.x, h.y, h.z}, {h.x, l.y, h.z});
    quad({l.x, h.y, l.z}, {h.x, h.y, l.z}, {h.x, h.y, h.z}, {l.x, h.y, h.z});
    quad({l.x, l.y, l.z}, {h.x, l.y, l.z}, {h.x, l.y, h.z}, {l.x, l.y, h.z});
    const std::uint32_t box_index_count = static_cast<std::uint32_t>(indices.size()) - box_first_index;
    // Rows of the world transforms: the plane scaled to its half size, the box to its extent.
    const std::vector<float> instances{
        kPlaneHalf,
        0,
        0,
        0,
        0,
        1,
        0,
        0,
        0,
        0,
        kPlaneHalf,
        0,  // plane
        kBoxMax.x - kBoxMin.x,
        0,
        0,
        0,
        0,
        kBoxMax.y - kBoxMin.y,
        0,
        kBoxMin.y,
        0,
        0,
        kBoxMax.z - kBoxMin.z,
        0,
    };
    // Draw id, index count, instance count, first index, vertex offset, first instance.
    const std::vector<std::uint32_t> commands{0, 6, 1, 0, 0, 0, 1, box_index_count, 1, box_first_index, 0, 1};
    return {buffer(graph, "Caster indices", api::BufferUsage::IndexBuffer, indices),
            buffer(graph, "Caster positions", api::BufferUsage::Storage, positions),
            buffer(graph, "Caster instances", api::BufferUsage::Storage, instances),
            buffer(graph, "Caster commands", api::BufferUsage::IndirectArgs, commands),
            instance_count,
            2};
  }

  struct Frame {
    std::vector<float> term;          // the shadow term per texel
    std::vector<float> cascade_data;  // the 76 words of "Cascade GPU Data (SDSM)"
    std::vector<float> receiver_mask;
  };
  Frame shadow_frame(std::uint32_t instance_count, bool half_resolution) {
    const auto depth =
        upload("Shadow test depth", api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
               [](const Texel& t) {
                 std::vector<std::uint8_t> bytes(4);
                 std::memcpy(bytes.data(), &t.depth, 4);
                 return bytes;
               });
    const auto normals = upload("Shadow test normals", api::TextureFormat::R16g16b16a16Sfloat, [](const Texel& t) {
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 3; ++c) {
        const _Float16 half = static_cast<_Float16>(t.normal[c]);
        std::memcpy(&bytes[c * 2], &half, 2);
      }
      return bytes;
    });
    rg::RenderGraph graph = new_graph();
    RasterShadows shadows(graph.store(), {512, 512}, {256, 256});
    const rg::RenderGraphTexture d = graph.import_texture(depth);
    const rg::RenderGraphTexture n = graph.import_texture(normals);
    tavik_sky::SkyDiskConstants sun_record;
    sun_record.direction = {sun.x, sun.y, sun.z};
    const tavik_sky::SkyResources sky{std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      std::nullopt,
                                      buffer(graph, "Sky Disk Constants", api::BufferUsage::Storage,
                                             std::vector<tavik_sky::SkyDiskConstants>{sun_record}),
                                      std::nullopt};
    const DirectionalShadowInputs inputs{
        d, camera, sky, {-kPlaneHalf, 0.0F, -kPlaneHalf}, {kPlaneHalf, 2.0F, kPlaneHalf}};
    RasterShadowMaps maps =
        shadows.render_directional_light_shadows_indirect(graph, shaders(), casters(graph, instance_count), inputs);
    const rg::RenderGraphTexture result = shadows.resolve_shadows(graph, shaders(), maps, inputs, n, half_resolution);
    // The mask the casters' culling reads, made once more to read it back.
    std::vector<rg::RenderGraphBuffer> buffers;
    buffers.push_back(build_shadow_receiver_mask(
        graph, shaders(), d, tavik_camera::Camera::gpu_constants(camera.current).to_bytes(), maps.cascade_data));
    buffers.insert(buffers.begin(), std::move(maps.cascade_data));
    const std::uint64_t number = graph.enqueue_readback(buffers, std::span(&result, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    Frame frame;
    if (!contents) {
      ADD_FAILURE() << "no read-back";
      return frame;
    }
    const std::span<const std::byte> cascades = contents->buffers.at(0)->mapped_contents();
    frame.cascade_data.resize(kCascadeDataSize / 4);
    std::memcpy(frame.cascade_data.data(), cascades.data(), kCascadeDataSize);
    const std::span<const std::byte> mask_bytes = contents->buffers.at(1)->mapped_contents();
    frame.receiver_mask.resize(kReceiverMaskWords);
    std::memcpy(frame.receiver_mask.data(), mask_bytes.data(), std::size_t{kReceiverMaskWords} * 4);
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16Unorm.aligned_row_pitch(kWidth);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint16_t value = 0;
        std::memcpy(&value, bytes.data() + y * pitch + x * 2, 2);
        frame.term.push_back(static_cast<float>(value) / 65535.0F);
      }
    }
    return frame;
  }
  // The cascade a visible texel's view distance selects (the last one beyond
  // it, where rounding may put the farthest texels) and its position in that
  // cascade's shadow clip space, by the frame's data.
  std::pair<int, glm::vec4> shadow_position(const Frame& frame, std::uint32_t i) const {
    const float distance = kNear / texels[i].depth;
    int c = 0;
    while (c < 3 && distance > frame.cascade_data[64 + c]) ++c;
    glm::mat4 world_to_shadow;
    for (int k = 0; k < 16; ++k) world_to_shadow[k / 4][k % 4] = frame.cascade_data[c * 16 + k];
    const glm::vec2 ndc{(float(i % kWidth) + 0.5F) / kWidth * 2.0F - 1.0F,
                        1.0F - (float(i / kWidth) + 0.5F) / kHeight * 2.0F};
    const glm::vec4 world = matrices.clip_to_world * glm::vec4(ndc, texels[i].depth, 1.0F);
    return {c, world_to_shadow * (world / world.w)};
  }

  std::vector<float> shadow_term(std::uint32_t instance_count, bool half_resolution) {
    return shadow_frame(instance_count, half_resolution).term;
  }

  const glm::vec3 sun = glm::normalize(glm::vec3(1.0F, 0.7F, 0.5F));  // towards the sun
  tavik_camera::CameraMatrices matrices;
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
  std::vector<Texel> texels;
};

TEST_F(RasterShadowsGpuTest, TheResolvedShadowOfABoxOnAPlaneMatchesItsTracedFootprint) {
  const auto shadowed = std::count_if(texels.begin(), texels.end(), [](const Texel& t) { return t.shadowed; });
  // Enough of the image in shadow that an unshadowed result fails the agreement.
  ASSERT_GT(shadowed, static_cast<long>(texels.size() / 10));
  for (const bool half : {false, true}) {
    const std::vector<float> term = shadow_term(2, half);
    ASSERT_EQ(term.size(), texels.size());
    std::size_t agree = 0;
    std::size_t shadow_agree = 0;
    for (std::size_t i = 0; i < term.size(); ++i) {
      const bool dark = term[i] < 0.5F;
      agree += dark == texels[i].shadowed ? 1 : 0;
      shadow_agree += dark && texels[i].shadowed ? 1 : 0;
    }
    EXPECT_GT(static_cast<double>(agree) / term.size(), 0.95) << "half resolution " << half;
    EXPECT_GT(static_cast<double>(shadow_agree) / shadowed, 0.9) << "half resolution " << half;
  }
}

// The cascades come from the visible depth alone: the last split is the
// farthest visible view distance, the splits rise, and every visible texel
// lies inside the map of the cascade its distance selects.
TEST_F(RasterShadowsGpuTest, TheCascadesSpanTheVisibleDistancesAndCoverEveryVisibleTexel) {
  const Frame frame = shadow_frame(2, false);
  ASSERT_EQ(frame.cascade_data.size(), 76u);
  const float* splits = &frame.cascade_data[64];
  float farthest = 0.0F;
  for (const Texel& t : texels) {
    if (t.depth > 0.0F) farthest = std::max(farthest, kNear / t.depth);
  }
  EXPECT_NEAR(splits[3], farthest, farthest * 1e-4F);
  for (int c = 1; c < 4; ++c) EXPECT_GT(splits[c], splits[c - 1]) << c;
  std::size_t outside = 0;
  std::size_t visible = 0;
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    if (texels[i].depth <= 0.0F) continue;
    ++visible;
    const glm::vec4 s = shadow_position(frame, i).second;
    outside += std::fabs(s.x) > 1.0F || std::fabs(s.y) > 1.0F || s.z < 0.0F || s.z > 1.0F ? 1 : 0;
  }
  EXPECT_GT(visible, texels.size() / 2);
  EXPECT_EQ(outside, 0u);
}

// Each cell of a near cascade's grid holds the smallest shadow depth of the
// visible texels in it, 1.0 where none falls; texels near a cell edge may
// land on either side, so a few cells may differ.
TEST_F(RasterShadowsGpuTest, TheReceiverMaskHoldsTheNearestReceiverDepthPerCell) {
  const Frame frame = shadow_frame(2, false);
  ASSERT_EQ(frame.receiver_mask.size(), std::size_t{kReceiverMaskWords});
  std::vector<float> expected(kReceiverMaskWords, 1.0F);
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    if (texels[i].depth <= 0.0F) continue;
    const auto [c, s] = shadow_position(frame, i);
    if (c >= 3) continue;
    const glm::vec2 uv{s.x * 0.5F + 0.5F, 0.5F - s.y * 0.5F};
    if (uv.x < 0.0F || uv.y < 0.0F || uv.x >= 1.0F || uv.y >= 1.0F) continue;
    const std::size_t cell = std::size_t(c) * 4096 + std::size_t(uv.y * 64) * 64 + std::size_t(uv.x * 64);
    expected[cell] = std::min(expected[cell], std::clamp(s.z, 0.0F, 1.0F));
  }
  std::size_t occupied = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    occupied += expected[i] < 1.0F ? 1 : 0;
    differing += std::fabs(frame.receiver_mask[i] - expected[i]) > 1e-3F ? 1 : 0;
  }
  EXPECT_GT(occupied, 200u);
  EXPECT_LT(differing, occupied / 50);
}

TEST_F(RasterShadowsGpuTest, WithoutInstancesTheClearedMapsLeaveEveryTexelLit) {
  const std::vector<float> term = shadow_term(0, false);
  ASSERT_EQ(term.size(), texels.size());
  EXPECT_GE(*std::min_element(term.begin(), term.end()), 0.999F);
}

}  // namespace
}  // namespace tavik_shadow_mapping
