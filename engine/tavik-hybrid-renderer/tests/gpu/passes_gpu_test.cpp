// The hybrid frame's compute passes at 64 × 64 on lavapipe (validation and its
// synchronization checks on). The camera looks down at the plane y = 0; the
// visibility, depth and shading-normal textures are what a rasteriser would
// store for it, made on the CPU by casting each pixel's ray. The
// reprojection shows no motion for a still camera and, for a moved one, the
// motion a CPU projection of each pixel's surface point (or, where the sky
// is seen, its direction) into the previous view gives; the sun lighting on
// the plane equals a CPU evaluation of the diffuse-specular model, each mesh
// part's surface with its own record and base-colour map; and the
// composited frame stays finite and non-negative when an input is not, and
// adds each surface's albedo (a neural pixel's from "Albedo buffer", any
// other's from its material) times the indirect light, the sky's on the
// surface's side while global illumination is off; water and fog reach
// the second compositing pass. A virtual base-colour map, streamed page by
// page through the feedback the passes write, settles on the texels of the
// same map stored whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_hybrid_renderer/passes.hpp"
#include "tavik_material_api/conductors.hpp"
#include "tavik_material_api/testing/fg_ramp.hpp"
#include "tavik_neubtf/testing/neubtf_fixtures.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_texture_asset/upload_layout.hpp"
#include "tavik_virtual_texture/testing/gpu_fixture.hpp"
#include "tavik_visibility_buffer/vbuffer_layout.hpp"
#include "tavik_volumetric_fog/volumetric_fog.hpp"

namespace tavik_hybrid_renderer {
namespace {

namespace api = tavik_render_backend_api;
using Format = api::TextureFormat;

constexpr std::uint32_t kSize = 64;
// The texels of the tests' 2 × 2 base-colour map.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kMapTexels{
    {{255, 64, 128, 255}, {10, 20, 30, 255}, {40, 50, 60, 255}, {128, 255, 32, 255}}};
constexpr float kNear = 0.1F;
const glm::vec3 kSunDirection = glm::normalize(glm::vec3(0.3F, 0.8F, 0.2F));
const glm::vec3 kSunColor{0.9F, 0.7F, 0.5F};
// The plane's diffuse-specular records: dielectrics of roughness 0.5, by
// default both parts' of base colour (200, 150, 100) / 255.
constexpr std::array<std::uint8_t, 3> kBaseColor{200, 150, 100};
constexpr float kRoughness = 0.5F;
// A Lambertian surface reflects albedo / pi of the irradiance it receives.
constexpr float kInvPi = std::numbers::inv_pi_v<float>;
constexpr std::uint32_t kNoTexture = 0xFFFFFFFFu;

// Words 0-3: the base-colour map, no other maps, the base colour; 4-7: no
// emission, roughness 0.5 (dielectric), no IOR, no extent.
std::vector<std::uint32_t> plane_record(std::array<std::uint8_t, 3> color, std::uint32_t base_color_map = kNoTexture) {
  return {base_color_map,
          kNoTexture,
          kNoTexture,
          color[0] | (color[1] << 8) | (color[2] << 16) | (255u << 24),
          0u,
          static_cast<std::uint32_t>(kRoughness * 8388608.0F) << 1,
          0u,
          0xFFFFFFFFu};
}

// The layered model's 68-byte record of one Lambertian layer of colour
// `color` / 256 (the base-colour map's reference in place of the colour, when
// given), IOR 1.5, roughness 0.5; layers 1-3 zero.
std::vector<std::uint32_t> layered_plane_record(std::array<std::uint8_t, 3> color,
                                                std::uint32_t base_color_map = kNoTexture) {
  std::vector<std::uint32_t> words(17, 0u);
  words[1] = 1u << 24;  // one layer, no normal map
  words[4] = 0xFFFFFFFFu;
  words[5] = base_color_map != kNoTexture ? 0x80000000u | (base_color_map & 0xFFFFFFu)
                                          : color[0] | (color[1] << 8) | (color[2] << 16);
  words[6] = 76u | (51u << 9) | (255u << 18);
  words[7] = static_cast<std::uint32_t>(kRoughness * 8388608.0F) << 1;
  return words;
}

// Left-handed view looking along +z, reversed infinite projection (depth = near / z).
tavik_camera::CameraMatrices camera_at(glm::vec3 eye, glm::vec3 target) {
  const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0F, 1.0F, 0.0F));
  glm::mat4 projection(0.0F);
  projection[0][0] = 1.0F;
  projection[1][1] = 1.0F;
  projection[2][3] = 1.0F;
  projection[3][2] = kNear;
  tavik_camera::CameraMatrices m;
  m.view_to_clip = m.view_to_clip_no_jitter = projection;
  m.clip_to_view = m.clip_to_view_no_jitter = glm::inverse(projection);
  m.world_to_view = view;
  m.view_to_world = glm::inverse(view);
  m.world_to_clip = m.world_to_clip_no_jitter = projection * view;
  m.clip_to_world = m.clip_to_world_no_jitter = glm::inverse(projection * view);
  m.position = glm::vec4(eye, 0.0F);
  return m;
}

// Where the ray through a pixel's centre meets the plane, if in front of the camera.
struct PixelRay {
  glm::vec3 direction;
  std::optional<glm::vec3> hit;
};
PixelRay cast(const tavik_camera::CameraMatrices& m, std::uint32_t x, std::uint32_t y) {
  const float ndc_x = (static_cast<float>(x) + 0.5F) / kSize * 2.0F - 1.0F;
  const float ndc_y = 1.0F - (static_cast<float>(y) + 0.5F) / kSize * 2.0F;
  const glm::vec3 eye(m.position);
  const glm::vec4 on_ray = m.clip_to_world * glm::vec4(ndc_x, ndc_y, 1.0F, 1.0F);
  const glm::vec3 direction = glm::normalize(glm::vec3(on_ray) / on_ray.w - eye);
  if (direction.y >= -1e-4F) return {direction, std::nullopt};
  return {direction, eye + direction * (-eye.y / direction.y)};
}

std::vector<std::uint8_t> bytes_of(const void* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::memcpy(bytes.data(), data, size);
  return bytes;
}

std::vector<std::uint8_t> halves(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes;
  for (const float v : values) {
    const std::uint16_t h = tavik_foundation::half_from_float(v);
    bytes.push_back(static_cast<std::uint8_t>(h & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return bytes;
}

// The diffuse-specular model for a dielectric without stored IOR (F0 = 0.04):
// GGX with the height-correlated Smith term and Schlick's Fresnel, over a
// Lambertian base weighted by what the specular interface lets through both
// ways (its directional albedo from Karis's fitted curve, or from the FG
// texture `fg` holds), times n·l.
glm::vec3 cpu_diffuse_specular(glm::vec3 base, float roughness, glm::vec3 n, glm::vec3 v, glm::vec3 l,
                               const tavik_material_api::testing::FgRamp* fg = nullptr) {
  const double pi = std::numbers::pi;
  const double nv = glm::dot(n, v);
  const double nl = glm::dot(n, l);
  if (nv <= 0.0 || nl <= 0.0) return glm::vec3(0.0F);
  const double a = std::max(double(roughness) * roughness, 0.01);
  const glm::vec3 h = glm::normalize(v + l);
  const double nh = glm::dot(n, h);
  const double vh = glm::dot(v, h);
  const double d = a * a / (pi * std::pow(nh * nh * (a * a - 1.0) + 1.0, 2.0));
  const auto lambda = [&](double c) { return 0.5 * (std::sqrt(1.0 + a * a * (1.0 - c * c) / (c * c)) - 1.0); };
  const double g = 1.0 / (1.0 + lambda(nv) + lambda(nl));
  const double f0 = 0.04;
  const double f = f0 + (1.0 - f0) * std::pow(1.0 - vh, 5.0);
  const double specular = f * d * g / (4.0 * nv);
  const auto albedo = [&](double c) {
    if (fg != nullptr) {
      const std::array<float, 2> terms = fg->sample(float(c), roughness);
      return f0 * terms[0] + terms[1];
    }
    const double r0 = roughness * -1.0 + 1.0, r1 = roughness * -0.0275 + 0.0425;
    const double r2 = roughness * -0.572 + 1.04, r3 = roughness * 0.022 - 0.04;
    const double a004 = std::min(r0 * r0, std::exp2(-9.28 * c)) * r0 + r1;
    return f0 * (-1.04 * a004 + r2) + (1.04 * a004 + r3);
  };
  const double through = (1.0 - albedo(nv)) * (1.0 - albedo(nl));
  return glm::vec3(static_cast<float>(specular)) + base * static_cast<float>(nl / pi * through);
}

class HybridPassesGpuTest : public tavik_virtual_texture::testing::VirtualTextureGpuTest {
 protected:
  std::shared_ptr<api::Texture> image(const char* name, Format format,
                                      const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>& f) {
    api::TextureCreateDesc desc;
    desc.format = format;
    desc.width = kSize;
    desc.height = kSize;
    return texture_from_texels(name, desc, f);
  }

  // A texture holding `texel` everywhere.
  std::shared_ptr<api::Texture> uniform_image(const char* name, Format format, std::vector<std::uint8_t> texel) {
    return image(name, format, [&](std::uint32_t, std::uint32_t) { return texel; });
  }

  // The frame's inputs for a camera: the plane's visibility, depth and G-buffer.
  struct Inputs {
    std::shared_ptr<api::Texture> visibility, depth, gbuffer[5], albedo, odd_reflections;
  };
  Inputs inputs_for(const tavik_camera::CameraMatrices& m) {
    Inputs in;
    // Mesh part 1 (neural where a test makes it so) on the left half, part 0
    // on the right; every other column is its part's triangle 0, whose first
    // channel is 0.
    in.visibility = image("visibility", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
      tavik_visibility_buffer::VbufferChannels channels{};
      if (cast(m, x, y).hit) channels = tavik_visibility_buffer::encode_texel({0, x < kSize / 2 ? 1u : 0u, x % 2});
      return bytes_of(channels.data(), sizeof(channels));
    });
    in.depth = image("depth", Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
                     [&](std::uint32_t x, std::uint32_t y) {
                       const PixelRay ray = cast(m, x, y);
                       float depth = 0.0F;
                       if (ray.hit) depth = kNear / (m.world_to_view * glm::vec4(*ray.hit, 1.0F)).z;
                       return bytes_of(&depth, 4);
                     });
    // Texture coordinates, the up normal (octahedral (0, 1)) as shading and geometric normal, zero velocity.
    const std::array<std::vector<std::uint8_t>, 4> texels{halves({0, 0}), halves({0, 1}), halves({0, 1}),
                                                          halves({0, 0, 0, 0})};
    const std::array<Format, 4> formats{Format::R16g16Sfloat, Format::R16g16Sfloat, Format::R16g16Sfloat,
                                        Format::R16g16b16a16Sfloat};
    for (std::size_t k = 0; k < 4; ++k) {
      in.gbuffer[k] = image("g-buffer", formats[k], [&](std::uint32_t, std::uint32_t) { return texels[k]; });
    }
    in.gbuffer[4] =
        image("stencil", Format::R8Uint, [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>{1}; });
    in.albedo = image("Albedo buffer", Format::R8g8b8a8Unorm,
                      [](std::uint32_t, std::uint32_t) { return std::vector<std::uint8_t>{128, 128, 128, 255}; });
    // Column by column: NaN, +infinity, -1 and 0.25.
    in.odd_reflections = image("reflections", Format::R16g16b16a16Sfloat, [](std::uint32_t x, std::uint32_t) {
      const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0F,
                              0.25F};
      const float v = values[x % 4];
      return halves({v, v, v, 1});
    });
    return in;
  }

  // A 2 × 2 base-colour map of kMapTexels, row by row.
  std::shared_ptr<api::Texture> base_colour_map() {
    api::TextureCreateDesc desc;
    desc.format = Format::R8g8b8a8Unorm;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = desc.height = 2;
    return texture_from_texels("base colour map", desc, [](std::uint32_t x, std::uint32_t y) {
      const std::array<std::uint8_t, 4>& t = kMapTexels[2 * y + x];
      return std::vector<std::uint8_t>(t.begin(), t.end());
    });
  }

  struct Recorded {
    explicit Recorded(rg::RenderGraph g) : graph(std::move(g)) {}
    rg::RenderGraph graph;
    std::optional<tavik_sky::SkyResources> sky;
    std::optional<rg::RenderGraphTexture> visibility, depth, albedo, reflections;
    std::optional<tavik_gbuffer::GBuffers> gbuffer;
    std::optional<rg::RenderGraphBuffer> materials, dummy;
    // The mesh slots that give surfaces their texture coordinates (slots 0
    // and 3 of the geometry bindings); absent: empty buffers.
    std::optional<rg::RenderGraphBuffer> mesh_parts, mesh_data;
    PassFrame frame;
  };
  // One record per mesh part, back to back.
  using Records = std::vector<std::vector<std::uint32_t>>;
  // A graph with the inputs imported and the frame's shared bindings set.
  void prepare(Recorded& r, const Inputs& in, const tavik_camera::CameraMatrices& m,
               const Records& records = {plane_record(kBaseColor), plane_record(kBaseColor)}) {
    rg::RenderGraph& g = r.graph;
    const tavik_sky::SkyDiskConstants disk{0.01F,
                                           {kSunDirection.x, kSunDirection.y, kSunDirection.z},
                                           {kSunColor.x, kSunColor.y, kSunColor.z},
                                           0.0F,
                                           {0, 0}};
    r.sky.emplace(tavik_sky::SkyResources{
        .cubemap = std::nullopt,
        .transmittance_lut = std::nullopt,
        .sky_view_lut = std::nullopt,
        .aerial_perspective_lut = std::nullopt,
        .sky_disk_constants =
            g.create_buffer_from_data("Sky disk constants", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                      std::span<const tavik_sky::SkyDiskConstants>(&disk, 1)),
        .atmosphere_constants = std::nullopt});
    std::vector<std::uint32_t> words;
    for (const auto& record : records) words.insert(words.end(), record.begin(), record.end());
    r.materials.emplace(g.create_buffer_from_data("materials", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                                  std::span<const std::uint32_t>(words)));
    const std::array<std::uint32_t, 4> zeros{};
    r.dummy.emplace(g.create_buffer_from_data("geometry", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage,
                                              std::span<const std::uint32_t>(zeros)));
    r.visibility.emplace(g.import_texture(in.visibility));
    r.depth.emplace(g.import_texture(in.depth));
    r.albedo.emplace(g.import_texture(in.albedo));
    r.reflections.emplace(g.import_texture(in.odd_reflections));
    r.gbuffer.emplace(tavik_gbuffer::GBuffers{g.import_texture(in.gbuffer[0]), g.import_texture(in.gbuffer[1]),
                                              g.import_texture(in.gbuffer[2]), g.import_texture(in.gbuffer[3]),
                                              g.import_texture(in.gbuffer[4]), std::nullopt});
    PassFrame& f = r.frame;
    f.width = kSize;
    f.height = kSize;
    f.camera = tavik_camera::Camera::gpu_constants(m).to_bytes();
    f.geometry.visibility = &*r.visibility;
    f.geometry.depth = &*r.depth;
    f.gbuffer = &*r.gbuffer;
    f.sky = &*r.sky;
    f.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
    f.scene_bindings = [&r](rg::PassBuilder p) { return std::move(p).read(*r.materials); };
    f.geometry_bindings = [&r](rg::PassBuilder p) {
      for (int i = 0; i < 8; ++i) {
        const std::optional<rg::RenderGraphBuffer>& slot = i == 0 ? r.mesh_parts : i == 3 ? r.mesh_data : r.dummy;
        p = std::move(p).read(slot ? *slot : *r.dummy);
      }
      return p;
    };
  }

  // Runs the graph and reads the textures back, in order.
  std::vector<std::vector<std::byte>> read_back(Recorded& r,
                                                std::initializer_list<const rg::RenderGraphTexture*> textures) {
    std::vector<std::uint64_t> numbers;
    for (const rg::RenderGraphTexture* texture : textures) {
      numbers.push_back(r.graph.enqueue_readback({}, std::span(texture, 1)));
    }
    run(rg::compile(std::move(r.graph)));
    rg::RenderGraph next = new_graph();
    std::vector<std::vector<std::byte>> all;
    for (const std::uint64_t number : numbers) {
      const std::optional<rg::ReadbackContents> contents = next.take_readback(number);
      EXPECT_TRUE(contents && contents->textures.size() == 1);
      if (!contents || contents->textures.size() != 1) return {};
      const auto span = contents->textures[0]->mapped_contents();
      all.emplace_back(span.begin(), span.end());
    }
    store_.emplace(std::move(next.store()));
    return all;
  }

  static std::uint32_t word_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + y * Format::R11g11b10Ufloat.aligned_row_pitch(kSize) + x * 4, 4);
    return word;
  }
  static glm::vec3 rgb_at(const std::vector<std::byte>& bytes, std::uint32_t x, std::uint32_t y) {
    const std::array<float, 3> c = unpack_r11g11b10(word_at(bytes, x, y));
    return {c[0], c[1], c[2]};
  }
};

// Last frame's depth decides whether a surface was seen: absent, it was
// wherever it reprojects onto the screen; equal to this frame's (a still
// camera), it was; at the near plane everywhere, something hid it.
enum class PreviousDepth : std::uint8_t { Absent, Same, Nearer };

TEST_F(HybridPassesGpuTest, TheReprojectionIsStillForAStillCameraAndFollowsAMovedOne) {
  const tavik_camera::CameraMatrices current = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const struct {
    const char* name;
    tavik_camera::CameraMatrices previous;
    PreviousDepth previous_depth;
    float seen;
  } cases[] = {
      {"still", current, PreviousDepth::Absent, 1.0F},
      {"still, last depth equal", current, PreviousDepth::Same, 1.0F},
      {"still, hidden last frame", current, PreviousDepth::Nearer, 0.0F},
      {"moved", camera_at({0.4F, 2.2F, -3.3F}, {0.1F, 0.0F, 0.2F}), PreviousDepth::Absent, 1.0F},
  };
  const Inputs in = inputs_for(current);
  for (const auto& c : cases) {
    Recorded r(new_graph());
    prepare(r, in, current);
    std::optional<rg::RenderGraphTexture> previous_depth;
    if (c.previous_depth == PreviousDepth::Same)
      previous_depth.emplace(r.graph.import_texture(inputs_for(current).depth));
    if (c.previous_depth == PreviousDepth::Nearer) {
      previous_depth.emplace(r.graph.import_texture(
          image("nearer depth", Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
                [](std::uint32_t, std::uint32_t) {
                  const float near_plane = 1.0F;
                  return bytes_of(&near_plane, 4);
                })));
    }
    r.frame.geometry.previous_depth = previous_depth ? &*previous_depth : nullptr;
    const rg::RenderGraphTexture target = create_reprojection_texture(r.graph, kSize, kSize);
    reproject_texture(r.graph, shaders(), r.frame, tavik_camera::Camera::gpu_constants(c.previous).to_bytes(),
                      reprojection_matrix(current, c.previous), target);
    const auto read = read_back(r, {&target});
    ASSERT_EQ(read.size(), 1u) << c.name;
    const std::vector<std::byte>& bytes = read[0];
    const std::uint64_t pitch = Format::R16g16b16a16Sfloat.aligned_row_pitch(kSize);
    std::size_t checked = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        std::array<std::uint16_t, 4> h{};
        std::memcpy(h.data(), bytes.data() + y * pitch + x * 8, 8);
        const glm::vec2 motion(tavik_foundation::float_from_half(h[0]), tavik_foundation::float_from_half(h[1]));
        // The surface point, or the sky's direction as a point at infinity.
        const PixelRay ray = cast(current, x, y);
        const glm::vec4 point = ray.hit ? glm::vec4(*ray.hit, 1.0F) : glm::vec4(ray.direction, 0.0F);
        const glm::vec4 clip = c.previous.world_to_clip * point;
        if (clip.w <= 0.0F) continue;
        const glm::vec2 previous_uv(clip.x / clip.w * 0.5F + 0.5F, 0.5F - clip.y / clip.w * 0.5F);
        const glm::vec2 uv((x + 0.5F) / kSize, (y + 0.5F) / kSize);
        const glm::vec2 expected = previous_uv - uv;
        ASSERT_NEAR(motion.x, expected.x, 2e-3F) << c.name << " at " << x << ", " << y;
        ASSERT_NEAR(motion.y, expected.y, 2e-3F) << c.name << " at " << x << ", " << y;
        const bool on_screen =
            previous_uv.x >= 0.0F && previous_uv.x <= 1.0F && previous_uv.y >= 0.0F && previous_uv.y <= 1.0F;
        ASSERT_EQ(tavik_foundation::float_from_half(h[3]), on_screen ? c.seen : 0.0F)
            << c.name << " at " << x << ", " << y;
        ++checked;
      }
    }
    EXPECT_GT(checked, kSize * kSize / 2) << c.name;
  }
}

TEST_F(HybridPassesGpuTest, TheSunLightsThePlaneAsTheDiffuseSpecularModelSays) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  // An 8-bit sun-shadow visibility of 128 passes 128 / 255 of the light.
  const struct {
    bool skin;
    std::optional<std::uint8_t> shadow;
  } cases[] = {{true, std::nullopt}, {false, std::nullopt}, {false, 128}};
  for (const auto& c : cases) {
    const bool skin = c.skin;
    Recorded r(new_graph());
    prepare(r, in, camera);
    std::optional<rg::RenderGraphTexture> shadow;
    if (c.shadow) {
      shadow.emplace(r.graph.import_texture(image("sun shadow", Format::R8Unorm, [&](std::uint32_t, std::uint32_t) {
        return std::vector<std::uint8_t>{*c.shadow};
      })));
    }
    const float visibility = c.shadow ? static_cast<float>(*c.shadow) / 255.0F : 1.0F;
    const SunLightingTargets targets = create_sun_lighting_targets(r.graph, kSize, kSize, skin);
    sun_direct_lighting(r.graph, shaders(), r.frame, {.sun_shadow = shadow ? &*shadow : nullptr}, targets);
    const auto read = read_back(r, {&targets.lighting});
    ASSERT_EQ(read.size(), 1u);
    const std::vector<std::byte>& bytes = read[0];
    const glm::vec3 base = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
    std::size_t lit = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const PixelRay ray = cast(camera, x, y);
        glm::vec3 expected(0.0F);
        if (ray.hit) {
          const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - *ray.hit);
          expected = kSunColor * visibility * cpu_diffuse_specular(base, kRoughness, {0, 1, 0}, v, kSunDirection);
          ++lit;
        }
        const glm::vec3 got = rgb_at(bytes, x, y);
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F)
              << "skin " << skin << ", shadow " << int{c.shadow.value_or(255)} << " at " << x << ", " << y;
        }
      }
    }
    EXPECT_GT(lit, kSize * kSize / 4);
  }
}

// Given the conductor table, the sun pass lights a layered record by the
// layered model: one Lambertian layer reflects the sun's albedo / pi times
// n·l and nothing specular, as the path tracers light it (without the
// table the record is read as a diffuse-specular one, whose dielectric lobe
// and the light it keeps from the base the case "layered records" below
// checks).
TEST_F(HybridPassesGpuTest, TheSunLightsALayeredRecordByTheLayeredModelGivenTheConductorTable) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  const std::vector<tavik_material_api::ConductorF0> conductors = tavik_material_api::conductor_f0_values();
  const std::shared_ptr<api::Buffer> table =
      device().create_buffer_with_data("conductor F0", {}, std::as_bytes(std::span(conductors)));
  const glm::vec3 base = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 256.0F;
  Recorded r(new_graph());
  prepare(r, in, camera, {layered_plane_record(kBaseColor), layered_plane_record(kBaseColor)});
  r.frame.material_model = tavik_material_api::MaterialModel::WeidlichWilkie;
  const rg::RenderGraphBuffer table_buffer = r.graph.import_buffer(table);
  const SunLightingTargets targets = create_sun_lighting_targets(r.graph, kSize, kSize, false);
  sun_direct_lighting(r.graph, shaders(), r.frame, {.conductor_f0 = &table_buffer}, targets);
  const auto read = read_back(r, {&targets.lighting});
  ASSERT_EQ(read.size(), 1u);
  std::size_t lit = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      if (!cast(camera, x, y).hit) continue;
      const glm::vec3 expected = kSunColor * base * (kSunDirection.y * kInvPi);
      const glm::vec3 got = rgb_at(read[0], x, y);
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], expected[ch], 1.0F / 255.0F) << "at " << x << ", " << y;
      ++lit;
    }
  }
  EXPECT_GT(lit, kSize * kSize / 4);
}

// Given the material database's FG texture, the sun pass splits the light
// between the specular lobe and the diffuse base by it, not by the fitted
// curve: for two ramps of known content the plane's light is the CPU model's
// over the ramp's bilinear lookup at each pixel's n·v and n·l, and differs
// from the fitted curve's where the plane is lit.
TEST_F(HybridPassesGpuTest, TheSunSplitsItsLightByTheGivenFgTexture) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  const glm::vec3 base = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
  for (const tavik_material_api::testing::FgRamp& ramp : tavik_material_api::testing::kFgRamps) {
    SCOPED_TRACE(ramp.name);
    Recorded r(new_graph());
    prepare(r, in, camera);
    api::TextureCreateDesc desc;
    desc.format = Format::R16g16Sfloat;
    desc.width = desc.height = tavik_material_api::testing::FgRamp::kSize;
    const rg::RenderGraphTexture fg = r.graph.import_texture(texture_from_texels(
        "Preintegrate FG texture", desc, [&](std::uint32_t x, std::uint32_t y) { return ramp.texel_bytes(x, y); }));
    const SunLightingTargets targets = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {.preintegrated_fg = &fg}, targets);
    const auto read = read_back(r, {&targets.lighting});
    ASSERT_EQ(read.size(), 1u);
    std::size_t lit = 0, apart = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const PixelRay ray = cast(camera, x, y);
        if (!ray.hit) continue;
        const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - *ray.hit);
        const glm::vec3 expected =
            kSunColor * cpu_diffuse_specular(base, kRoughness, {0, 1, 0}, v, kSunDirection, &ramp);
        const glm::vec3 fitted = kSunColor * cpu_diffuse_specular(base, kRoughness, {0, 1, 0}, v, kSunDirection);
        const glm::vec3 got = rgb_at(read[0], x, y);
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F) << x << ", " << y;
        ++lit;
        if (glm::length(got - fitted) > 8.0F / 255.0F) ++apart;
      }
    }
    EXPECT_GT(lit, kSize * kSize / 4);
    EXPECT_GT(apart, lit / 2);
  }
}

// One neural material on the left half's mesh part: the neural step lights
// those pixels first and the sun pass leaves them, so each keeps exactly the
// light the neural step alone writes (which differs from the analytic term:
// lit twice or overwritten, it would show), the right half takes the
// analytic term and the sky stays dark. Without a top level the neural
// pixels are unshadowed.
TEST_F(HybridPassesGpuTest, NeuralPixelsKeepTheNeuralLightAndTheOthersTakeTheSunPass) {
  if (!device().capabilities().supports_inline_ray_tracing) GTEST_SKIP() << "the device lacks ray queries";
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  auto made =
      tavik_neubtf::NeuBtf::create_networks(tavik_neubtf::testing::random_material(61, 10.0F), *store_, device());
  ASSERT_TRUE(made.has_value()) << made.error().message;
  const std::vector<std::shared_ptr<const tavik_neubtf::NeuBtf>> materials{*made};
  // Slot 0 (the right half's part) has no neural material, slot 1 the first.
  const std::vector<std::uint32_t> indices{0, 1};
  const NeuralMaterialInputs neural_inputs{
      materials, device().create_buffer_with_data("MaterialSystem::neural_material_index_buffer", {},
                                                  std::as_bytes(std::span(indices)))};
  tavik_neubtf_hybrid::NeuBtfHybrid neural_pass;

  // Run 0: the neural step alone; run 1: the neural step, then the sun pass.
  std::array<std::vector<std::byte>, 2> lighting;
  std::vector<std::byte> map;
  for (std::size_t run = 0; run < 2; ++run) {
    Recorded r(new_graph());
    prepare(r, in, camera);
    const SunLightingTargets targets = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    const rg::RenderGraphTexture albedo = r.graph.create_texture(
        "Albedo buffer", rg::TextureDesc::create(rg::TextureDimension::d2(kSize, kSize), Format::R8g8b8a8Unorm,
                                                 api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE));
    const std::optional<NeuralMaterialResult> neural =
        neural_materials(r.graph, shaders(), neural_pass, r.frame, neural_inputs, nullptr, targets, albedo);
    ASSERT_TRUE(neural.has_value());
    if (run == 1) sun_direct_lighting(r.graph, shaders(), r.frame, {.neural_materials = &neural->map}, targets);
    const auto read = read_back(r, {&targets.lighting, &neural->map});
    ASSERT_EQ(read.size(), 2u);
    lighting[run] = read[0];
    map = read[1];
  }

  const glm::vec3 base = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
  std::size_t neural = 0, unlike_analytic = 0, analytic = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const PixelRay ray = cast(camera, x, y);
      std::uint32_t entry = 0;
      std::memcpy(&entry, map.data() + y * Format::R32Uint.aligned_row_pitch(kSize) + x * 4, 4);
      const bool neural_pixel = ray.hit && x < kSize / 2;
      ASSERT_EQ(entry != tavik_neubtf_hybrid::kNoNeuralMaterial, neural_pixel) << x << ", " << y;
      const glm::vec3 got = rgb_at(lighting[1], x, y);
      if (!ray.hit) {
        ASSERT_EQ(got, glm::vec3(0.0F)) << x << ", " << y;
        continue;
      }
      const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - *ray.hit);
      const glm::vec3 sun = kSunColor * cpu_diffuse_specular(base, kRoughness, {0, 1, 0}, v, kSunDirection);
      if (neural_pixel) {
        ASSERT_EQ(word_at(lighting[1], x, y), word_at(lighting[0], x, y)) << x << ", " << y;
        ++neural;
        const glm::vec3 difference = glm::abs(got - sun);
        unlike_analytic += std::max({difference.x, difference.y, difference.z}) > 8.0F / 255.0F;
      } else {
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], sun[ch], 2.0F / 255.0F) << x << ", " << y;
        ++analytic;
      }
    }
  }
  EXPECT_GT(neural, kSize * kSize / 8);
  EXPECT_GT(analytic, kSize * kSize / 8);
  EXPECT_GT(unlike_analytic, neural * 3 / 4);
}

// With global illumination on, a surface adds to its sun light albedo / pi
// times the indirect irradiance times the occlusion. The left half's mesh part is
// neural when the index buffer is bound: its albedo is the one "Albedo
// buffer" holds; every other surface (and every one without the buffer)
// takes its material's base colour. Every even column is its part's
// triangle 0, whose first visibility channel is 0: it is a surface all the
// same, not sky.
TEST_F(HybridPassesGpuTest, CompositingLightsEachSurfaceWithItsOwnAlbedoIncludingTriangleZero) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  const glm::vec3 indirect{0.5F, 0.375F, 0.25F};
  constexpr std::uint8_t kOcclusion = 160;
  constexpr std::array<std::uint8_t, 3> kNeuralAlbedo{40, 80, 240};
  const std::shared_ptr<api::Texture> gi = uniform_image("global illumination", Format::R16g16b16a16Sfloat,
                                                         halves({indirect.x, indirect.y, indirect.z, 1.0F}));
  const std::shared_ptr<api::Texture> occlusion = uniform_image("ambient occlusion", Format::R8Unorm, {kOcclusion});
  const std::shared_ptr<api::Texture> neural_albedo =
      image("Albedo buffer", Format::R8g8b8a8Unorm, [&](std::uint32_t, std::uint32_t) {
        return std::vector<std::uint8_t>{kNeuralAlbedo[0], kNeuralAlbedo[1], kNeuralAlbedo[2], 255};
      });
  // Slot 0 (the right half's part) has no neural material, slot 1 the first.
  const std::vector<std::uint32_t> indices{0, 1};
  const std::shared_ptr<api::Buffer> index_buffer = device().create_buffer_with_data(
      "MaterialSystem::neural_material_index_buffer", {}, std::as_bytes(std::span(indices)));
  const glm::vec3 material = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
  const glm::vec3 buffered = glm::vec3(kNeuralAlbedo[0], kNeuralAlbedo[1], kNeuralAlbedo[2]) / 255.0F;
  const float occluded = static_cast<float>(kOcclusion) / 255.0F;
  for (const bool with_neural : {true, false}) {
    Recorded r(new_graph());
    prepare(r, in, camera);
    const rg::RenderGraphTexture gi_texture = r.graph.import_texture(gi);
    const rg::RenderGraphTexture occlusion_texture = r.graph.import_texture(occlusion);
    const rg::RenderGraphTexture albedo = r.graph.import_texture(neural_albedo);
    const rg::RenderGraphBuffer neural_indices = r.graph.import_buffer(index_buffer);
    const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
    const rg::RenderGraphTexture part1 = compositing_part1(r.graph, shaders(), r.frame,
                                                           {.sun_lighting = &sun.lighting,
                                                            .albedo = &albedo,
                                                            .ambient_occlusion = &occlusion_texture,
                                                            .neural_materials = with_neural ? &neural_indices : nullptr,
                                                            .global_illumination = &gi_texture,
                                                            .global_illumination_on = true});
    const auto read = read_back(r, {&part1, &sun.lighting});
    ASSERT_EQ(read.size(), 2u);
    std::array<std::size_t, 2> checked{};  // triangle 0, triangle 1
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const glm::vec3 got = rgb_at(read[0], x, y);
        if (!cast(camera, x, y).hit) {
          // No sky cubemap: the sky is black.
          ASSERT_EQ(got, glm::vec3(0.0F)) << x << ", " << y;
          continue;
        }
        const bool neural_pixel = with_neural && x < kSize / 2;
        const glm::vec3 expected =
            rgb_at(read[1], x, y) + (neural_pixel ? buffered : material) * kInvPi * indirect * occluded;
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F + expected[ch] / 64.0F)
              << (neural_pixel ? "neural" : "analytic") << " pixel, triangle " << x % 2 << ", at " << x << ", " << y
              << (with_neural ? "" : " without the index buffer");
        }
        ++checked[x % 2];
      }
    }
    EXPECT_GT(checked[0], kSize * kSize / 8);
    EXPECT_GT(checked[1], kSize * kSize / 8);
  }
}

// The indirect light of a surface comes from global illumination while that
// is on, and from the sky while it is off, both darkened by the ambient
// occlusion. The sky is brighter above the horizon than below, so the up-facing
// plane, lit by the upper hemisphere alone, takes the upper radiance: the whole
// sky's mean or the lower hemisphere's would differ by far more than the
// tolerance: a sky of radiance L over the hemisphere gives the irradiance
// pi L, of which the surface reflects its albedo times L. With global
// illumination on the sky adds nothing of its own, and the surface reflects
// albedo / pi of the traced irradiance.
TEST_F(HybridPassesGpuTest, WithoutGlobalIlluminationTheSkyLightsTheSurfaceOnItsNormalsSide) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  const glm::vec3 above{0.6F, 0.5F, 0.4F};
  const glm::vec3 below{0.05F, 0.1F, 0.2F};
  const glm::vec3 traced{0.25F, 0.125F, 0.5F};
  constexpr std::uint8_t kOcclusion = 192;
  // Vulkan's face order +x, -x, +y, -y, +z, -z; on the four side faces the
  // rows of the upper half look above the horizon.
  constexpr std::uint32_t kFace = 16;
  api::TextureCreateDesc cube_desc;
  cube_desc.texture_type = api::TextureType::TypeCube;
  cube_desc.format = Format::R16g16b16a16Sfloat;
  cube_desc.width = cube_desc.height = kFace;
  const std::uint64_t face_bytes = (cube_desc.mip_level_size_in_bytes(0) + 511) / 512 * 512;
  std::vector<std::byte> cube_texels(cube_desc.size_in_bytes(), std::byte{0});
  for (std::uint32_t face = 0; face < 6; ++face) {
    for (std::uint32_t y = 0; y < kFace; ++y) {
      const bool upper = face == 2 || (face != 3 && y < kFace / 2);
      const glm::vec3 radiance = upper ? above : below;
      const std::vector<std::uint8_t> texel = halves({radiance.x, radiance.y, radiance.z, 1.0F});
      for (std::uint32_t x = 0; x < kFace; ++x) {
        std::memcpy(&cube_texels[face * face_bytes + y * Format::R16g16b16a16Sfloat.aligned_row_pitch(kFace) + x * 8],
                    texel.data(), 8);
      }
    }
  }
  const std::shared_ptr<api::Texture> cube = device().create_texture_with_data("Sky Cubemap", cube_desc, cube_texels);
  const std::shared_ptr<api::Texture> gi =
      uniform_image("global illumination", Format::R16g16b16a16Sfloat, halves({traced.x, traced.y, traced.z, 1.0F}));
  const std::shared_ptr<api::Texture> occlusion = uniform_image("ambient occlusion", Format::R8Unorm, {kOcclusion});
  const glm::vec3 material = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
  const float occluded = static_cast<float>(kOcclusion) / 255.0F;
  struct Case {
    bool global_illumination;
    glm::vec3 reflected_per_albedo;
  };
  for (const Case& c : {Case{false, above}, Case{true, traced * kInvPi}}) {
    Recorded r(new_graph());
    prepare(r, in, camera);
    r.sky->cubemap = r.graph.import_texture(cube);
    const rg::RenderGraphTexture gi_texture = r.graph.import_texture(gi);
    const rg::RenderGraphTexture occlusion_texture = r.graph.import_texture(occlusion);
    const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
    const rg::RenderGraphTexture part1 =
        compositing_part1(r.graph, shaders(), r.frame,
                          {.sun_lighting = &sun.lighting,
                           .ambient_occlusion = &occlusion_texture,
                           .global_illumination = c.global_illumination ? &gi_texture : nullptr,
                           .global_illumination_on = c.global_illumination});
    const auto read = read_back(r, {&part1, &sun.lighting});
    ASSERT_EQ(read.size(), 2u);
    std::size_t checked = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        if (!cast(camera, x, y).hit) continue;
        const glm::vec3 got = rgb_at(read[0], x, y);
        const glm::vec3 expected = rgb_at(read[1], x, y) + material * c.reflected_per_albedo * occluded;
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F + expected[ch] / 64.0F)
              << "global illumination " << (c.global_illumination ? "on" : "off") << ", at " << x << ", " << y;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, kSize * kSize / 4);
  }
}

// The sun's light on the plane at `hit`, of base colour `color` times the
// map's texel (0, 0) in even columns `x` and (1, 1) in odd ones.
glm::vec3 lit_by_map_column(const tavik_camera::CameraMatrices& camera, const glm::vec3& hit, std::uint32_t x,
                            const std::array<std::uint8_t, 3>& color) {
  const std::array<std::uint8_t, 4>& t = kMapTexels[x % 2 == 0 ? 0 : 3];
  const glm::vec3 albedo = glm::vec3(color[0], color[1], color[2]) / 255.0F * (glm::vec3(t[0], t[1], t[2]) / 255.0F);
  const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - hit);
  return kSunColor * cpu_diffuse_specular(albedo, kRoughness, {0, 1, 0}, v, kSunDirection);
}

// Each surface takes its own mesh part's record: the right half's part 0 and
// the left half's part 1 differ in base colour, and the sun pass and the
// compositing albedo follow each. A record's base-colour map multiplies its
// colour at the surface's texture coordinates: the barycentrics (1/2, 1/2)
// average each triangle's corners 1 and 2 onto a texel of its own, and its
// corner 0 lies on another. A virtual-texture reference is not sampled in a
// frame without virtual textures, and a
// part past the buffer's records is unlit and has no albedo. Layered records
// give their base layer's colour and map; a buffer of no known model gives
// no surface a record.
// Neighbours in one 8-texel row whose meshes' buffers differ in length each
// read their own texture coordinates: texels 4 to 7 of every run are node 1,
// whose vertices lie past the end of node 0's buffers. A length asked of one
// lane's buffer for the whole row leaves node 1 unmapped.
TEST_F(HybridPassesGpuTest, NeighboursInARowReadTheirOwnMeshesTextureCoordinates) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  Inputs in = inputs_for(camera);
  const auto node_of = [](std::uint32_t x) { return x % 8 < 4 ? 0u : 1u; };
  in.visibility = image("visibility", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
    tavik_visibility_buffer::VbufferChannels channels{};
    if (cast(camera, x, y).hit) channels = tavik_visibility_buffer::encode_texel({node_of(x), 1u, x % 2});
    return bytes_of(channels.data(), sizeof(channels));
  });
  in.gbuffer[0] =
      image("barycentrics", Format::R16g16Sfloat, [](std::uint32_t, std::uint32_t) { return halves({0.5F, 0.5F}); });
  const std::shared_ptr<api::Texture> map = base_colour_map();
  // Triangle 0 averages onto texel (0, 0), triangle 1 onto (1, 1), in both meshes.
  const std::vector<float> corners{0.75F, 0.75F, 0.25F, 0.0F, 0.25F, 0.5F, 0.25F, 0.25F, 0.75F, 0.5F, 0.75F, 1.0F};
  constexpr std::uint32_t kFar = 100;  // node 1's first vertex
  std::vector<float> far_coords(2 * (kFar + 6), 0.0F);
  std::copy(corners.begin(), corners.end(), far_coords.begin() + 2 * kFar);
  const std::vector<std::uint32_t> near_indices{0, 1, 2, 3, 4, 5};
  const std::vector<std::uint32_t> far_indices{kFar, kFar + 1, kFar + 2, kFar + 3, kFar + 4, kFar + 5};
  const auto upload = [&](const char* name, const auto& data) {
    return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(data)));
  };
  const std::shared_ptr<api::Buffer> buffers[] = {
      upload("near indices", near_indices), upload("near tex coords", corners), upload("far indices", far_indices),
      upload("far tex coords", far_coords)};
  const std::vector<std::uint32_t> parts{0, 0, 6, 1, 0, 6};
  std::vector<std::uint32_t> nodes;
  for (std::size_t n = 0; n < 2; ++n) {
    nodes.insert(nodes.end(), {buffers[2 * n]->render_handle().raw(), kNoTexture, kNoTexture, kNoTexture,
                               buffers[2 * n + 1]->render_handle().raw(), 0u});
  }
  const std::shared_ptr<api::Buffer> part_buffer = upload("mesh parts", parts);
  const std::shared_ptr<api::Buffer> node_buffer = upload("mesh data", nodes);
  constexpr std::array<std::uint8_t, 3> kColor{60, 180, 220};

  Recorded r(new_graph());
  prepare(r, in, camera, {plane_record(kColor), plane_record(kColor, map->render_handle().index())});
  r.frame.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  r.mesh_parts.emplace(r.graph.import_buffer(part_buffer));
  r.mesh_data.emplace(r.graph.import_buffer(node_buffer));
  const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
  sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
  const auto read = read_back(r, {&sun.lighting});
  ASSERT_EQ(read.size(), 1u);
  std::array<std::size_t, 2> checked{};
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const PixelRay ray = cast(camera, x, y);
      if (!ray.hit) continue;
      const glm::vec3 lit = lit_by_map_column(camera, *ray.hit, x, kColor);
      const glm::vec3 got = rgb_at(read[0], x, y);
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_NEAR(got[ch], lit[ch], 2.0F / 255.0F) << "node " << node_of(x) << " at " << x << ", " << y;
      }
      ++checked[node_of(x)];
    }
  }
  EXPECT_GT(checked[0], kSize * kSize / 8);
  EXPECT_GT(checked[1], kSize * kSize / 8);
}

// A surface decoded from clusters has no triangle of its mesh part: its
// texel names the triangle kSurfaceTexCoordsTriangle and the G-buffer's first
// target holds its texture coordinates themselves. Its node has no classical
// buffers, yet its map is sampled there: even columns on texel (0, 0), odd
// ones on (1, 1).
TEST_F(HybridPassesGpuTest, ASurfaceDecodedFromClustersSamplesItsMapAtTheTargetsTextureCoordinates) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  Inputs in = inputs_for(camera);
  in.visibility = image("visibility", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
    tavik_visibility_buffer::VbufferChannels channels{};
    if (cast(camera, x, y).hit) {
      channels = tavik_visibility_buffer::encode_texel({0u, 1u, tavik_visibility_buffer::kSurfaceTexCoordsTriangle});
    }
    return bytes_of(channels.data(), sizeof(channels));
  });
  in.gbuffer[0] = image("texture coordinates", Format::R16g16Sfloat, [](std::uint32_t x, std::uint32_t) {
    return x % 2 == 0 ? halves({0.25F, 0.25F}) : halves({0.75F, 0.75F});
  });
  const std::shared_ptr<api::Texture> map = base_colour_map();
  constexpr std::array<std::uint8_t, 3> kColor{60, 180, 220};

  Recorded r(new_graph());
  prepare(r, in, camera, {plane_record(kColor), plane_record(kColor, map->render_handle().index())});
  r.frame.material_model = tavik_material_api::MaterialModel::DiffuseSpecular;
  const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
  sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
  const auto read = read_back(r, {&sun.lighting});
  ASSERT_EQ(read.size(), 1u);
  std::size_t checked = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const PixelRay ray = cast(camera, x, y);
      if (!ray.hit) continue;
      const glm::vec3 lit = lit_by_map_column(camera, *ray.hit, x, kColor);
      const glm::vec3 got = rgb_at(read[0], x, y);
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], lit[ch], 2.0F / 255.0F) << "at " << x << ", " << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, kSize * kSize / 4);
}

TEST_F(HybridPassesGpuTest, EachSurfaceIsLitAndCompositedWithItsOwnPartsMaterial) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  Inputs in = inputs_for(camera);
  in.gbuffer[0] =
      image("barycentrics", Format::R16g16Sfloat, [](std::uint32_t, std::uint32_t) { return halves({0.5F, 0.5F}); });
  const glm::vec3 indirect{0.5F, 0.375F, 0.25F};
  const std::shared_ptr<api::Texture> gi =
      image("global illumination", Format::R16g16b16a16Sfloat,
            [&](std::uint32_t, std::uint32_t) { return halves({indirect.x, indirect.y, indirect.z, 1.0F}); });

  // Triangle 0 averages onto texel (0, 0) of the map, triangle 1 onto (1, 1).
  const std::shared_ptr<api::Texture> map = base_colour_map();
  const auto texel_of = [&](std::uint32_t triangle) {
    const std::array<std::uint8_t, 4>& t = kMapTexels[triangle == 0 ? 0 : 3];
    return glm::vec3(t[0], t[1], t[2]) / 255.0F;
  };
  // Both parts' two triangles are vertices 0-5; the texture coordinates of
  // corners 0, 1 and 2 of each triangle.
  const std::vector<std::uint32_t> indices{0, 1, 2, 3, 4, 5};
  const std::vector<float> tex_coords{0.75F, 0.75F, 0.25F, 0.0F, 0.25F, 0.5F, 0.25F, 0.25F, 0.75F, 0.5F, 0.75F, 1.0F};
  const auto upload = [&](const char* name, const auto& data) {
    return device().create_buffer_with_data(name, {}, std::as_bytes(std::span(data)));
  };
  const std::shared_ptr<api::Buffer> index_buffer = upload("mesh indices", indices);
  const std::shared_ptr<api::Buffer> tex_coord_buffer = upload("mesh tex coords", tex_coords);
  // Part records (material, first index, index count); node 0's "MeshData pointers".
  const std::vector<std::uint32_t> parts{0, 0, 6, 1, 0, 6};
  const std::vector<std::uint32_t> node{index_buffer->render_handle().raw(),     kNoTexture, kNoTexture, kNoTexture,
                                        tex_coord_buffer->render_handle().raw(), 0u};
  const std::shared_ptr<api::Buffer> part_buffer = upload("mesh parts", parts);
  const std::shared_ptr<api::Buffer> node_buffer = upload("mesh data", node);

  constexpr std::array<std::uint8_t, 3> kRight{200, 150, 100};
  constexpr std::array<std::uint8_t, 3> kLeft{60, 180, 220};
  const std::uint32_t plain = map->render_handle().index();
  const auto color = [](std::array<std::uint8_t, 3> bytes, float scale) {
    return glm::vec3(bytes[0], bytes[1], bytes[2]) / scale;
  };
  // A lit window's pane: a white surface that glows; its record's radiance
  // (word 4 of a diffuse-specular record, word 0 of a layered one) is added
  // to what it reflects. The radiance as rgb9e5: mantissas 384, 288 and 160
  // times 2^(19 - 24).
  const glm::vec3 kGlow{12.0F, 9.0F, 5.0F};
  const auto glowing = [](std::vector<std::uint32_t> record, std::size_t word) {
    record[word] = 384u | (288u << 9) | (160u << 18) | (19u << 27);
    return record;
  };
  constexpr std::array<std::uint8_t, 3> kWhite{255, 255, 255};
  // A window's glass: a base layer that transmits (layer type 2 in bits 8 to
  // 10 of word 3) reflects only off its face, it scatters no diffuse light.
  const auto glass = [](std::vector<std::uint32_t> record) {
    record[3] |= 2u << 8;
    return record;
  };
  using tavik_material_api::MaterialModel;
  // The base colours expected on the right and the left half (none: no
  // record), the left one times the map's texel where it is mapped, and the
  // radiance the left half emits.
  const struct {
    const char* name;
    std::optional<MaterialModel> model;
    Records records;
    std::optional<glm::vec3> right, left;
    bool left_mapped;
    glm::vec3 left_emitted{0.0F};
  } cases[] = {
      {"two base colours",
       MaterialModel::DiffuseSpecular,
       {plane_record(kRight), plane_record(kLeft)},
       color(kRight, 255.0F),
       color(kLeft, 255.0F),
       false},
      {"a mapped part",
       MaterialModel::DiffuseSpecular,
       {plane_record(kRight), plane_record(kLeft, plain)},
       color(kRight, 255.0F),
       color(kLeft, 255.0F),
       true},
      {"a virtual map",
       MaterialModel::DiffuseSpecular,
       {plane_record(kRight), plane_record(kLeft, plain | 0x800000u)},
       color(kRight, 255.0F),
       color(kLeft, 255.0F),
       false},
      {"a part past the records",
       MaterialModel::DiffuseSpecular,
       {plane_record(kRight)},
       color(kRight, 255.0F),
       std::nullopt,
       false},
      {"layered records",
       MaterialModel::WeidlichWilkie,
       {layered_plane_record(kRight), layered_plane_record(kLeft)},
       color(kRight, 256.0F),
       color(kLeft, 256.0F),
       false},
      {"a mapped layered part",
       MaterialModel::WeidlichWilkie,
       {layered_plane_record(kRight), layered_plane_record(kLeft, plain)},
       color(kRight, 256.0F),
       glm::vec3(1.0F),
       true},
      {"an emitting part",
       MaterialModel::DiffuseSpecular,
       {plane_record(kRight), glowing(plane_record(kWhite), 4)},
       color(kRight, 255.0F),
       glm::vec3(1.0F),
       false,
       kGlow},
      {"an emitting layered part",
       MaterialModel::WeidlichWilkie,
       {layered_plane_record(kRight), glowing(layered_plane_record(kWhite), 0)},
       color(kRight, 256.0F),
       color(kWhite, 256.0F),
       false,
       kGlow},
      {"a glass layered part",
       MaterialModel::WeidlichWilkie,
       {layered_plane_record(kRight), glass(layered_plane_record(kWhite))},
       color(kRight, 256.0F),
       glm::vec3(0.0F),
       false},
      // Long enough to hold the parts' records in either model.
      {"no known model", std::nullopt, Records(8, plane_record(kLeft)), std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r(new_graph());
    prepare(r, in, camera, c.records);
    r.frame.material_model = c.model;
    r.mesh_parts.emplace(r.graph.import_buffer(part_buffer));
    r.mesh_data.emplace(r.graph.import_buffer(node_buffer));
    const rg::RenderGraphTexture gi_texture = r.graph.import_texture(gi);
    const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
    const rg::RenderGraphTexture part1 = compositing_part1(r.graph, shaders(), r.frame,
                                                           {.sun_lighting = &sun.lighting,
                                                            .albedo = &*r.albedo,
                                                            .global_illumination = &gi_texture,
                                                            .global_illumination_on = true});
    const auto read = read_back(r, {&sun.lighting, &part1});
    ASSERT_EQ(read.size(), 2u);
    std::array<std::size_t, 2> checked{};  // right, left
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const PixelRay ray = cast(camera, x, y);
        if (!ray.hit) continue;
        const bool on_left = x < kSize / 2;
        const std::optional<glm::vec3>& base = on_left ? c.left : c.right;
        glm::vec3 albedo(0.0F), lit(0.0F);
        if (base) {
          albedo = *base;
          if (on_left && c.left_mapped) albedo *= texel_of(x % 2);
          const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - *ray.hit);
          lit = kSunColor * cpu_diffuse_specular(albedo, kRoughness, {0, 1, 0}, v, kSunDirection);
        }
        const glm::vec3 got_lit = rgb_at(read[0], x, y);
        const glm::vec3 emitted = on_left ? c.left_emitted : glm::vec3(0.0F);
        const glm::vec3 composited = emitted + lit + albedo * kInvPi * indirect;
        const glm::vec3 got_composited = rgb_at(read[1], x, y);
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_NEAR(got_lit[ch], lit[ch], 2.0F / 255.0F) << "sun light at " << x << ", " << y;
          // The target's 5-bit blue mantissa keeps a glow to within 1/32 of itself.
          ASSERT_NEAR(got_composited[ch], composited[ch], 2.0F / 255.0F + composited[ch] / 64.0F + emitted[ch] / 32.0F)
              << "composited at " << x << ", " << y;
        }
        ++checked[on_left ? 1 : 0];
      }
    }
    EXPECT_GT(checked[0], kSize * kSize / 8);
    EXPECT_GT(checked[1], kSize * kSize / 8);
  }
}

TEST_F(HybridPassesGpuTest, TheCompositedFrameIsFiniteAndNonNegativeWhateverItsInputsHold) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  Recorded r(new_graph());
  prepare(r, in, camera);
  const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, true);
  sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
  const rg::RenderGraphTexture part1 =
      compositing_part1(r.graph, shaders(), r.frame,
                        {.sun_lighting = &sun.lighting, .albedo = &*r.albedo, .reflections = &*r.reflections});
  const rg::RenderGraphTexture part2 = compositing_part2(r.graph, shaders(), r.frame, {.part1 = &part1});
  const auto read = read_back(r, {&part2, &sun.lighting});
  ASSERT_EQ(read.size(), 2u);
  const std::vector<std::byte>& frame = read[0];
  const std::vector<std::byte>& sun_bytes = read[1];

  std::size_t surface_with_finite_reflection = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // An all-ones exponent is an infinity or a NaN; the format holds no negatives.
      const std::uint32_t word = word_at(frame, x, y);
      const std::array<std::uint32_t, 3> exponents{(word >> 6) & 31, (word >> 17) & 31, word >> 27};
      for (const std::uint32_t e : exponents) ASSERT_NE(e, 31u) << std::hex << word << " at " << x << ", " << y;
      const glm::vec3 c = rgb_at(frame, x, y);
      // Where the reflection is an ordinary 0.25 it adds to the sun's light.
      if (cast(camera, x, y).hit && x % 4 == 3) {
        const glm::vec3 expected = rgb_at(sun_bytes, x, y) + glm::vec3(0.25F);
        for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(c[ch], expected[ch], 2.0F / 255.0F) << x << ", " << y;
        ++surface_with_finite_reflection;
      }
    }
  }
  EXPECT_GT(surface_with_finite_reflection, 0u);
}

TEST_F(HybridPassesGpuTest, WaterNearerThanTheOpaqueSurfaceReplacesItInTheSecondCompositingPass) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  Recorded r(new_graph());
  prepare(r, in, camera);
  // Water at the near plane over the left half, none over the right.
  const rg::RenderGraphTexture water_depth =
      r.graph.import_texture(image("water depth", Format::must_query_support(api::MustQuerySupportFormat::R32Sfloat),
                                   [](std::uint32_t x, std::uint32_t) {
                                     const float depth = x < kSize / 2 ? 1.0F : 0.0F;
                                     return bytes_of(&depth, 4);
                                   }));
  const glm::vec3 water{0.125F, 0.25F, 0.5F};
  const rg::RenderGraphTexture shaded = r.graph.import_texture(
      image("Water shaded output", Format::R16g16b16a16Sfloat,
            [&](std::uint32_t, std::uint32_t) { return halves({water.x, water.y, water.z, 1.0F}); }));
  r.frame.geometry.water_depth = &water_depth;
  const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
  sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
  const rg::RenderGraphTexture part1 =
      compositing_part1(r.graph, shaders(), r.frame, {.sun_lighting = &sun.lighting, .albedo = &*r.albedo});
  const rg::RenderGraphTexture part2 =
      compositing_part2(r.graph, shaders(), r.frame, {.part1 = &part1, .water = {&shaded, nullptr, nullptr}});
  const auto read = read_back(r, {&part2, &part1});
  ASSERT_EQ(read.size(), 2u);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const glm::vec3 expected = x < kSize / 2 ? water : rgb_at(read[1], x, y);
      const glm::vec3 got = rgb_at(read[0], x, y);
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F) << x << ", " << y;
    }
  }
}

TEST_F(HybridPassesGpuTest, FogDimsTheFrameByTheTransmittanceOfTheSurfacesSliceAndAddsItsLight) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const Inputs in = inputs_for(camera);
  Recorded r(new_graph());
  prepare(r, in, camera);
  // A froxel grid of 8 × 8 columns and 64 slices whose transmittance alternates
  // slice by slice, so a surface read in its neighbour's slice shows.
  constexpr std::uint32_t kSlices = 64;
  const auto transmittance = [](std::uint32_t slice) { return slice % 2 == 0 ? 1.0F : 0.5F; };
  const glm::vec3 light{0.0625F, 0.125F, 0.25F};
  const auto froxels = [&](const char* name, const std::function<glm::vec3(std::uint32_t)>& value) {
    api::TextureCreateDesc desc;
    desc.texture_type = api::TextureType::Type3d;
    desc.format = Format::R16g16b16a16Sfloat;
    desc.width = kSize / 8;
    desc.height = kSize / 8;
    desc.depth = kSlices;
    std::vector<std::uint8_t> packed;
    for (std::uint32_t z = 0; z < kSlices; ++z) {
      const glm::vec3 v = value(z);
      const std::vector<std::uint8_t> texel = halves({v.x, v.y, v.z, 1.0F});
      for (std::uint32_t i = 0; i < desc.width * desc.height; ++i)
        packed.insert(packed.end(), texel.begin(), texel.end());
    }
    const std::vector<std::uint8_t> upload =
        tavik_texture_asset::prepare_data_for_upload(packed, desc.width, desc.height, desc.depth, desc.format);
    const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(upload.data()), upload.size());
    return r.graph.import_texture(device().create_texture_with_data(name, desc, bytes));
  };
  const tavik_volumetric_fog::VolumetricFogOutput fog{
      froxels("fog density", [](std::uint32_t) { return glm::vec3(0.0F); }),
      froxels("fog shadow", [](std::uint32_t) { return glm::vec3(0.0F); }),
      froxels("fog transmittance", [&](std::uint32_t z) { return glm::vec3(transmittance(z)); }),
      froxels("fog light", [&](std::uint32_t) { return light; }),
      {},
      kSize / 8,
      kSize / 8,
      kSlices};
  const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
  sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
  const rg::RenderGraphTexture part1 =
      compositing_part1(r.graph, shaders(), r.frame, {.sun_lighting = &sun.lighting, .albedo = &*r.albedo});
  const rg::RenderGraphTexture part2 = compositing_part2(r.graph, shaders(), r.frame, {.part1 = &part1, .fog = &fog});
  const auto read = read_back(r, {&part2, &part1});
  ASSERT_EQ(read.size(), 2u);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      // Slice boundaries at 0.1 m × 2560^(s / 64); the sky lies beyond the last one.
      const PixelRay ray = cast(camera, x, y);
      const float z = ray.hit ? (camera.world_to_view * glm::vec4(*ray.hit, 1.0F)).z : 256.0F;
      const float s = std::log(std::max(z, 0.1F) / 0.1F) / std::log(2560.0F) * kSlices;
      // A surface within rounding of a slice boundary may fall on either side.
      if (ray.hit && std::fabs(s - std::round(s)) < 1e-3F) continue;
      const auto slice = static_cast<std::uint32_t>(std::clamp(static_cast<int>(std::ceil(s)) - 1, 0, 63));
      const glm::vec3 expected = rgb_at(read[1], x, y) * transmittance(slice) + light;
      const glm::vec3 got = rgb_at(read[0], x, y);
      for (int ch = 0; ch < 3; ++ch) ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F) << x << ", " << y;
    }
  }
}

// A 2048 × 1024 BC7 base-colour map of solid 4 × 4 blocks, each naming its
// block and level (4 × 4 pages of 512 × 256 texels at level 0, the tail from
// level 4), mapped onto the plane so that each pixel reads a texel of its
// own between texel centres, of a 64 × 64-texel window. The same map stored
// whole (one linear level) gives the reference frame. As a virtual texture
// it is registered with a small cache and streamed from a content store
// through the "texture tiles" queue, frame after frame: the service, then
// the sun and first compositing passes, which read the finest resident data
// and write feedback for the pages they lack. Within kSettleFrames frames
// every pixel of both passes carries the whole map's texels; the first frame
// does not (nothing is resident before feedback was read back). Moving the
// window onto pages not yet resident streams those pages in within the same
// bound.
TEST_F(HybridPassesGpuTest, AVirtualBaseColourMapSettlesOnTheWholeMapsTexelsAndAMovedViewStreamsItsPages) {
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  namespace vt = tavik_virtual_texture;
  constexpr std::uint32_t kMapWidth = 2048, kMapHeight = 1024, kMapMips = 12;
  constexpr int kSettleFrames = 12;
  constexpr std::array<std::uint8_t, 3> kColor{255, 255, 255};
  constexpr std::uint32_t kVirtualReference = 0x800000u;  // a material's map reference to a virtual texture

  vt::VirtualTextureSystem system(device(), {.cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 4096});
  const auto map =
      vt::testing::StreamedAndWholeBc7::create(device(), system, "ground", kMapWidth, kMapHeight, kMapMips);
  ASSERT_TRUE(map.has_value());

  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const std::vector<std::uint8_t> indirect_texel = halves({0.3F, 0.25F, 0.2F, 1.0F});
  const std::shared_ptr<api::Texture> gi =
      image("gi", Format::R16g16b16a16Sfloat, [&](std::uint32_t, std::uint32_t) { return indirect_texel; });
  // One frame of the plane mapped onto the window from texel `origin`: the
  // sun lighting and the composited surface, read back.
  const auto frame = [&](glm::uvec2 origin, std::uint32_t reference, bool virtual_map) {
    Inputs in = inputs_for(camera);
    in.visibility = image("visibility", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
      tavik_visibility_buffer::VbufferChannels channels{};
      if (cast(camera, x, y).hit) {
        channels = tavik_visibility_buffer::encode_texel({0u, 0u, tavik_visibility_buffer::kSurfaceTexCoordsTriangle});
      }
      return bytes_of(channels.data(), sizeof(channels));
    });
    in.gbuffer[0] = image("texture coordinates", Format::R16g16Sfloat, [&](std::uint32_t x, std::uint32_t y) {
      return halves({(static_cast<float>(origin.x + x) + 0.3F) / kMapWidth,
                     (static_cast<float>(origin.y + y) + 0.7F) / kMapHeight});
    });
    if (virtual_map) service(system, map->streamed.queue.get());
    Recorded r(new_graph());
    prepare(r, in, camera, {plane_record(kColor, reference)});
    std::optional<mb::VirtualTextureSet> set;
    if (virtual_map) {
      const auto bindings = system.gpu_bindings();
      EXPECT_TRUE(bindings && bindings->texture_count == 1);
      set.emplace(mb::VirtualTextureSet::from_imported(vt::import_bindings(*bindings, r.graph)));
      r.frame.virtual_textures = &*set;
    }
    const rg::RenderGraphTexture gi_texture = r.graph.import_texture(gi);
    const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
    const rg::RenderGraphTexture part1 = compositing_part1(
        r.graph, shaders(), r.frame,
        {.sun_lighting = &sun.lighting, .global_illumination = &gi_texture, .global_illumination_on = true});
    auto read = read_back(r, {&sun.lighting, &part1});
    // Give the storage queue's readers a moment between frames.
    if (virtual_map) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return read;
  };
  // Whether every lit pixel of both passes matches the reference frame's.
  const auto matches = [&](const std::vector<std::vector<std::byte>>& got,
                           const std::vector<std::vector<std::byte>>& reference) {
    if (got.size() != 2 || reference.size() != 2) return false;
    for (std::size_t pass = 0; pass < 2; ++pass) {
      for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
          if (!cast(camera, x, y).hit) continue;
          const glm::vec3 a = rgb_at(got[pass], x, y), b = rgb_at(reference[pass], x, y);
          for (int ch = 0; ch < 3; ++ch) {
            if (std::fabs(a[ch] - b[ch]) > 2.0F / 255.0F) return false;
          }
        }
      }
    }
    return true;
  };
  // The frames until the virtual map's frame matches the whole map's.
  const auto settle = [&](glm::uvec2 origin) {
    const auto reference = frame(origin, map->whole->render_handle().index(), false);
    // The reference carries the map's detail: its lit red spans many blocks' codes.
    float least = 1e9F, most = 0.0F;
    for (std::uint32_t x = 0; x < kSize; ++x) {
      least = std::min(least, rgb_at(reference[0], x, kSize - 1).x);
      most = std::max(most, rgb_at(reference[0], x, kSize - 1).x);
    }
    EXPECT_GT(most - least, 0.02F) << "the reference frame shows the map";
    for (int frames = 1; frames <= kSettleFrames; ++frames) {
      if (matches(frame(origin, kVirtualReference | map->id, true), reference)) return frames;
      if (HasFailure()) return 0;
    }
    return kSettleFrames + 1;
  };

  const int first = settle({480, 224});
  EXPECT_GT(first, 1) << "nothing is resident before feedback was read back";
  EXPECT_LE(first, kSettleFrames) << "the view's pages were not streamed in";
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(system.resident_tile({0, 0, x, y})) << x << ", " << y;
  }
  EXPECT_FALSE(system.resident_tile({0, 0, 2, 2}));
  EXPECT_FALSE(system.resident_tile({0, 0, 3, 2}));

  const int moved = settle({1480, 700});
  EXPECT_GT(moved, 1) << "the moved view's pages were not resident before";
  EXPECT_LE(moved, kSettleFrames) << "the moved view's pages were not streamed in";
  EXPECT_TRUE(system.resident_tile({0, 0, 2, 2}));
  EXPECT_TRUE(system.resident_tile({0, 0, 3, 2}));
}

// The same streamed map seen at three footprints: each pixel's texture
// coordinates step 1, 3 or (a grazing view) 11 level-0 texels across and 1,
// 3 or 1 down. The passes read and ask for the level a sampler would choose
// from those steps (0, 1 and 3), so after 16 frames (the first settles
// within 12) only pages of that level are resident: a view of the far ground does not bring in its finest
// pages.
TEST_F(HybridPassesGpuTest, AVirtualMapIsAskedForAtTheLevelOfEachPixelsFootprint) {
  namespace mb = tavik_scene_runtime_api::mesh_bindings;
  namespace vt = tavik_virtual_texture;
  constexpr std::uint32_t kMapWidth = 2048, kMapHeight = 1024, kMapMips = 12;
  constexpr std::array<std::uint8_t, 3> kColor{255, 255, 255};
  constexpr std::uint32_t kVirtualReference = 0x800000u;
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const std::vector<std::uint8_t> indirect_texel = halves({0.3F, 0.25F, 0.2F, 1.0F});
  const std::shared_ptr<api::Texture> gi =
      image("gi", Format::R16g16b16a16Sfloat, [&](std::uint32_t, std::uint32_t) { return indirect_texel; });
  const struct {
    glm::vec2 step;  // level-0 texels a pixel
    std::uint32_t level;
  } cases[] = {{{1.0F, 1.0F}, 0}, {{3.0F, 3.0F}, 1}, {{11.0F, 1.0F}, 3}};
  for (const auto& c : cases) {
    vt::VirtualTextureSystem system(device(),
                                    {.cache_tiles = 16, .page_table_entries = 8192, .feedback_entries = 4096});
    const auto map =
        vt::testing::StreamedAndWholeBc7::create(device(), system, "ground", kMapWidth, kMapHeight, kMapMips);
    ASSERT_TRUE(map.has_value());
    for (int frame = 0; frame < 16; ++frame) {
      Inputs in = inputs_for(camera);
      in.visibility = image("visibility", Format::R16g16b16a16Uint, [&](std::uint32_t x, std::uint32_t y) {
        tavik_visibility_buffer::VbufferChannels channels{};
        if (cast(camera, x, y).hit) {
          channels =
              tavik_visibility_buffer::encode_texel({0u, 0u, tavik_visibility_buffer::kSurfaceTexCoordsTriangle});
        }
        return bytes_of(channels.data(), sizeof(channels));
      });
      in.gbuffer[0] = image("texture coordinates", Format::R16g16Sfloat, [&](std::uint32_t x, std::uint32_t y) {
        return halves({(static_cast<float>(x) * c.step.x + 0.3F) / kMapWidth,
                       (static_cast<float>(y) * c.step.y + 0.7F) / kMapHeight});
      });
      service(system, map->streamed.queue.get());
      Recorded r(new_graph());
      prepare(r, in, camera, {plane_record(kColor, kVirtualReference | map->id)});
      const auto bindings = system.gpu_bindings();
      ASSERT_TRUE(bindings && bindings->texture_count == 1);
      mb::VirtualTextureSet set = mb::VirtualTextureSet::from_imported(vt::import_bindings(*bindings, r.graph));
      r.frame.virtual_textures = &set;
      const rg::RenderGraphTexture gi_texture = r.graph.import_texture(gi);
      const SunLightingTargets sun = create_sun_lighting_targets(r.graph, kSize, kSize, false);
      sun_direct_lighting(r.graph, shaders(), r.frame, {}, sun);
      const rg::RenderGraphTexture part1 = compositing_part1(
          r.graph, shaders(), r.frame,
          {.sun_lighting = &sun.lighting, .global_illumination = &gi_texture, .global_illumination_on = true});
      read_back(r, {&part1});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 4 x 4 pages of 512 x 256 at level 0, each level down half as many a side; the tail from level 4.
    std::vector<std::string> resident;
    bool wanted_level = false;
    for (std::uint32_t mip = 0; mip < 4; ++mip) {
      for (std::uint32_t y = 0; y < std::max(1u, 4u >> mip); ++y) {
        for (std::uint32_t x = 0; x < std::max(1u, 4u >> mip); ++x) {
          if (!system.resident_tile({map->id, mip, x, y})) continue;
          resident.push_back(fmt::format("{}:({},{})", mip, x, y));
          wanted_level = wanted_level || mip == c.level;
          EXPECT_EQ(mip, c.level) << "step " << c.step.x << " x " << c.step.y << ": a page of level " << mip;
        }
      }
    }
    EXPECT_TRUE(wanted_level) << "step " << c.step.x << ": no page of level " << c.level
                              << " came in; resident: " << fmt::format("{}", fmt::join(resident, " "));
  }
}

// A face seen from the side turned from the sun, as a leaf card lit from
// behind, takes no sun even where its shading normal faces it; where the
// viewer sees the back of the shading normal the face is lit on its geometric
// normal, as the path tracers light it. Octahedral codes: (0, 1) is up, (1, 1)
// is -z (towards the camera, away from the sun), (0, 0) is +z (away from the camera).
TEST_F(HybridPassesGpuTest, TheSunLightsAFaceOnlyFromTheSideSeenAndOnItsGeometricNormalWhereTheShadingOnesBackIsSeen) {
  const tavik_camera::CameraMatrices camera = camera_at({0.0F, 2.0F, -3.0F}, {0.0F, 0.0F, 0.0F});
  const struct {
    const char* name;
    std::array<float, 2> shading, geometric;
    bool lit;  // lit as the up normal says; otherwise dark
  } cases[] = {{"shading up, seen side turned from the sun", {0, 1}, {1, 1}, false},
               {"shading normal's back seen, geometric up", {0, 0}, {0, 1}, true}};
  for (const auto& c : cases) {
    Inputs in = inputs_for(camera);
    in.gbuffer[1] = image("shading normal", Format::R16g16Sfloat,
                          [&](std::uint32_t, std::uint32_t) { return halves({c.shading[0], c.shading[1]}); });
    in.gbuffer[2] = image("geometric normal", Format::R16g16Sfloat,
                          [&](std::uint32_t, std::uint32_t) { return halves({c.geometric[0], c.geometric[1]}); });
    Recorded r(new_graph());
    prepare(r, in, camera);
    const SunLightingTargets targets = create_sun_lighting_targets(r.graph, kSize, kSize, false);
    sun_direct_lighting(r.graph, shaders(), r.frame, {}, targets);
    const auto read = read_back(r, {&targets.lighting});
    ASSERT_EQ(read.size(), 1u);
    const glm::vec3 base = glm::vec3(kBaseColor[0], kBaseColor[1], kBaseColor[2]) / 255.0F;
    std::size_t hits = 0;
    for (std::uint32_t y = 0; y < kSize; ++y) {
      for (std::uint32_t x = 0; x < kSize; ++x) {
        const PixelRay ray = cast(camera, x, y);
        glm::vec3 expected(0.0F);
        if (ray.hit) {
          ++hits;
          const glm::vec3 v = glm::normalize(glm::vec3(camera.position) - *ray.hit);
          if (c.lit) expected = kSunColor * cpu_diffuse_specular(base, kRoughness, {0, 1, 0}, v, kSunDirection);
        }
        const glm::vec3 got = rgb_at(read[0], x, y);
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(got[ch], expected[ch], 2.0F / 255.0F) << c.name << " at " << x << ", " << y;
      }
    }
    EXPECT_GT(hits, kSize * kSize / 4);
  }
}

}  // namespace
}  // namespace tavik_hybrid_renderer
