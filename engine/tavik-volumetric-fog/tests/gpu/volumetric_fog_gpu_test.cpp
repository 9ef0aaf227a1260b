// Two frames of fog at 160×90 on lavapipe (validation and synchronization
// checks on). The scene depth is a wall 5 m away, then the left half of the
// wall moves back to 40 m: the froxels between the two walls come into view.
// The blur list must hold exactly the froxels, each once, that a CPU recount
// of the same depth rules finds revealed (none on the first frame, which has no history),
// and the indirect arguments one group per 64 of them. With the constant
// density of the default parameters, the integrated transmittance of every
// froxel is within 1e-3 of exp(-σ d) for the ray distance d to its far boundary.
// Under a sky cubemap of six constant faces the scattered light carries the
// faces' mean, and a fog whose density falls off with height samples each
// froxel at a depth that moves through the slice from frame to frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <glm/glm.hpp>
#include <set>

#include "fog_frame.hpp"
#include "tavik_blue_noise/blue_noise.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_volumetric_fog/volumetric_fog.hpp"

namespace tavik_volumetric_fog {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr float kNear = 0.01f;
constexpr float kAspect = float(kWidth) / float(kHeight);

// View depth of pixel (x, y) in each frame.
float wall_depth(int frame, std::uint32_t x) { return frame == 1 && x < kWidth / 2 ? 40.0f : 5.0f; }

glm::mat4 projection() { return tavik_camera::reversed_infinite_projection(60.0f, kAspect, kNear); }

// The view-space point at view depth 1 on the ray through the centre of froxel column (x, y).
glm::vec3 column_ray_per_depth(const FogPlan& plan, std::uint32_t x, std::uint32_t y) {
  const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(plan.grid.x, plan.grid.y) * 2.0f - 1.0f;
  const glm::vec4 near_point = glm::inverse(projection()) * glm::vec4(ndc, 1.0f, 1.0f);
  return glm::vec3(near_point) / near_point.z;
}

std::array<std::byte, 528> camera_record() {
  tavik_camera::CameraGpuConstants camera;
  camera.view_to_clip = camera.view_to_clip_no_jitter = camera.world_to_clip = projection();
  camera.clip_to_view = camera.clip_to_view_no_jitter = camera.clip_to_world = glm::inverse(projection());
  return camera.to_bytes();
}

// The reversed depth the rasteriser would store for a view depth.
float reversed_depth(float view_depth) { return kNear / view_depth; }
float view_depth(float reversed) { return reversed <= 0.0f ? 2.0f * kFroxelFarDepth : kNear / reversed; }

// Per froxel column, the view depth of the nearest surface the dilated tiles give.
std::vector<float> column_surfaces(int frame, const FogPlan& plan, std::uint32_t tile) {
  const Extent2d tiles = plan.tiles;
  std::vector<float> tile_max(std::size_t{tiles.width} * tiles.height, 0.0f);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      float& nearest = tile_max[(y / tile) * tiles.width + x / tile];
      nearest = std::max(nearest, reversed_depth(wall_depth(frame, x)));
    }
  }
  std::vector<float> surfaces(std::size_t{plan.grid.x} * plan.grid.y);
  for (std::uint32_t cy = 0; cy < plan.grid.y; ++cy) {
    for (std::uint32_t cx = 0; cx < plan.grid.x; ++cx) {
      const auto tx = static_cast<int>(std::min<std::uint32_t>(
          static_cast<std::uint32_t>((float(cx) + 0.5f) * float(tiles.width) / float(plan.grid.x)), tiles.width - 1));
      const auto ty = static_cast<int>(std::min<std::uint32_t>(
          static_cast<std::uint32_t>((float(cy) + 0.5f) * float(tiles.height) / float(plan.grid.y)), tiles.height - 1));
      float dilated = 0.0f;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = std::clamp(tx + dx, 0, int(tiles.width) - 1);
          const int y = std::clamp(ty + dy, 0, int(tiles.height) - 1);
          dilated = std::max(dilated, tile_max[y * tiles.width + x]);
        }
      }
      surfaces[cy * plan.grid.x + cx] = view_depth(dilated);
    }
  }
  return surfaces;
}

using Froxel = std::array<std::uint32_t, 3>;

// Froxels in front of this frame's surface whose slice began behind last frame's.
std::set<Froxel> revealed_froxels(const FogPlan& plan, std::uint32_t tile) {
  const std::vector<float> before = column_surfaces(0, plan, tile);
  const std::vector<float> now = column_surfaces(1, plan, tile);
  std::set<Froxel> revealed;
  for (std::uint32_t y = 0; y < plan.grid.y; ++y) {
    for (std::uint32_t x = 0; x < plan.grid.x; ++x) {
      const std::size_t column = std::size_t{y} * plan.grid.x + x;
      for (std::uint32_t z = 0; z < kFroxelDepthSlices; ++z) {
        const float start = froxel_slice_depth(float(z));
        if (start >= before[column] && start < now[column]) revealed.insert({x, y, z});
      }
    }
  }
  return revealed;
}

class FogGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  struct FrameResult {
    std::uint32_t listed = 0;
    std::array<std::uint32_t, 3> groups = {};
    std::set<Froxel> ids;  // the listed froxels
    std::vector<std::byte> transmittance;
    std::vector<std::byte> scattered_light;
    std::vector<std::byte> density;  // R16Sfloat
  };

  // What the sky hands the fog: a sun record of `sun`'s colour straight
  // overhead (black when only a cubemap is given) and the cubemap; neither: no sky bound.
  struct SkyFixture {
    std::optional<std::array<float, 3>> sun;
    std::shared_ptr<api::Texture> cubemap;
  };

  // One frame over the wall of `frame` (see `wall_depth`), the frame counter `counter`.
  FrameResult run_frame(const VolumetricFog& fog, int frame, const SkyFixture& sky = {},
                        std::optional<std::uint32_t> frame_counter = std::nullopt) {
    api::TextureCreateDesc depth_desc;
    depth_desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
    depth_desc.usage = api::TextureUsage::SAMPLED;
    depth_desc.width = kWidth;
    depth_desc.height = kHeight;
    const auto depth = texture_from_texels("Scene Depth", depth_desc, [&](std::uint32_t x, std::uint32_t) {
      const auto bits = std::bit_cast<std::array<std::uint8_t, 4>>(reversed_depth(wall_depth(frame, x)));
      return std::vector<std::uint8_t>(bits.begin(), bits.end());
    });

    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture depth_in_graph = graph.import_texture(depth);
    const tavik_blue_noise::BlueNoiseGraphBuffers noise = blue_noise_.import(graph);
    VolumetricFogInputs inputs;
    inputs.blue_noise = &noise;
    inputs.depth = &depth_in_graph;
    inputs.camera = inputs.previous_camera = camera_record();
    inputs.frame_counter = frame_counter.value_or(static_cast<std::uint32_t>(frame));
    std::optional<rg::RenderGraphBuffer> disk;
    std::optional<rg::RenderGraphTexture> cubemap;
    if (sky.sun || sky.cubemap) {
      // The 40-byte sun record: radius, direction, colour, then zeros.
      const std::array<float, 3> sun = sky.sun.value_or(std::array<float, 3>{});
      const std::array<float, 10> record{0.0093333f, 0.0f, 1.0f, 0.0f, sun[0], sun[1], sun[2], 0.0f, 0.0f, 0.0f};
      disk = graph.create_buffer_from_data("Sky Disk Constants", api::MemoryLocation::GpuOnly,
                                           api::BufferUsage::Storage, std::span<const float>(record));
      if (sky.cubemap) cubemap = graph.import_texture(sky.cubemap);
      inputs.sky = [&disk, &cubemap](rg::PassBuilder builder) {
        return std::move(builder).read_buffer(*disk).read_optional(cubemap ? &*cubemap : nullptr).bind_empty_n(4);
      };
    }
    const FogFrame recorded = record_fog_frame(fog, graph, shaders(), device(), inputs);

    const api::TextureCreateDesc& grid_desc = recorded.output.transmittance.desc;
    const rg::RenderGraphBuffer copy =
        graph.create_buffer("Fog test transmittance", grid_desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Fog test copy").copy_texture_to_buffer(recorded.output.transmittance, copy);
    const rg::RenderGraphBuffer light_copy =
        graph.create_buffer("Fog test scattered light", grid_desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Fog test light copy").copy_texture_to_buffer(recorded.output.scattered_light, light_copy);
    const rg::RenderGraphBuffer density_copy =
        graph.create_buffer("Fog test density", recorded.output.density.desc.size_in_bytes(),
                            {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph, "Fog test density copy").copy_texture_to_buffer(recorded.output.density, density_copy);
    const auto read_back = [&](const rg::RenderGraphBuffer& buffer) {
      return graph.enqueue_readback(std::span<const rg::RenderGraphBuffer>(&buffer, 1), {});
    };
    const std::uint64_t counter_number = read_back(recorded.blur_counter);
    const std::uint64_t ids_number = read_back(recorded.blur_ids);
    const std::uint64_t args_number = read_back(recorded.blur_dispatch_args);
    const std::uint64_t copy_number = read_back(copy);
    const std::uint64_t light_number = read_back(light_copy);
    const std::uint64_t density_number = read_back(density_copy);
    run(rg::compile(std::move(graph)));

    FrameResult result;
    rg::RenderGraph next = new_graph();
    const auto bytes_of = [&](std::uint64_t id) {
      std::optional<rg::ReadbackContents> contents = next.take_readback(id);
      EXPECT_TRUE(contents.has_value());
      if (!contents) return std::vector<std::byte>{};
      const auto span = contents->buffers.at(0)->mapped_contents();
      return std::vector<std::byte>(span.begin(), span.end());
    };
    const std::vector<std::byte> counter = bytes_of(counter_number);
    const std::vector<std::byte> ids = bytes_of(ids_number);
    const std::vector<std::byte> args = bytes_of(args_number);
    result.transmittance = bytes_of(copy_number);
    result.scattered_light = bytes_of(light_number);
    result.density = bytes_of(density_number);
    store_.emplace(std::move(next.store()));
    if (counter.size() >= 4) std::memcpy(&result.listed, counter.data(), 4);
    if (args.size() >= 12) std::memcpy(result.groups.data(), args.data(), 12);
    for (std::uint32_t entry = 0; entry < result.listed && (entry + 1) * 12 <= ids.size(); ++entry) {
      Froxel froxel;
      std::memcpy(froxel.data(), ids.data() + entry * 12, 12);
      result.ids.insert(froxel);
    }
    return result;
  }

  // A cubemap of `face` texels a side whose texel on face f (Vulkan order:
  // +x, -x, +y, -y, +z, -z) towards direction d holds `radiance(f, d)`.
  std::shared_ptr<api::Texture> sky_cubemap(
      std::uint32_t face, const std::function<std::array<float, 3>(std::uint32_t, glm::vec3)>& radiance) {
    api::TextureCreateDesc desc;
    desc.texture_type = api::TextureType::TypeCube;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = desc.height = face;
    const std::uint64_t pitch = desc.format.aligned_row_pitch(face);
    const std::uint64_t layer_size = (desc.mip_level_size_in_bytes(0) + 511) / 512 * 512;
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    for (std::uint32_t f = 0; f < 6; ++f) {
      for (std::uint32_t y = 0; y < face; ++y) {
        for (std::uint32_t x = 0; x < face; ++x) {
          const float s = (float(x) + 0.5f) / float(face) * 2.0f - 1.0f;
          const float t = (float(y) + 0.5f) / float(face) * 2.0f - 1.0f;
          const std::array<glm::vec3, 6> directions{glm::vec3(1, -t, -s), glm::vec3(-1, -t, s), glm::vec3(s, 1, t),
                                                    glm::vec3(s, -1, -t), glm::vec3(s, -t, 1),  glm::vec3(-s, -t, -1)};
          const std::array<float, 3> value = radiance(f, glm::normalize(directions[f]));
          const std::array<std::uint16_t, 4> texel{
              tavik_foundation::half_from_float(value[0]), tavik_foundation::half_from_float(value[1]),
              tavik_foundation::half_from_float(value[2]), tavik_foundation::half_from_float(1.0f)};
          std::memcpy(&bytes[f * layer_size + y * pitch + x * 8], &texel, 8);
        }
      }
    }
    return device().create_texture_with_data("Fog test sky", desc, bytes);
  }

  tavik_blue_noise::BlueNoiseBuffers blue_noise_ = tavik_blue_noise::BlueNoiseBuffers::create(device());
};

TEST_F(FogGpuTest, TheBlurCoversExactlyTheRevealedFroxelsAndTransmittanceFollowsBeerLambert) {
  std::uint64_t handles = 0;
  const VolumetricFog fog(handles);
  const FogPlan plan = plan_fog({kWidth, kHeight}, fog.tile_size());
  ASSERT_EQ(plan.grid, (FroxelGridExtent{20, 12, 64}));

  const FrameResult first = run_frame(fog, 0);
  EXPECT_EQ(first.listed, 0u) << "a first frame has no history to lose";
  EXPECT_EQ(first.groups, (std::array<std::uint32_t, 3>{0, 1, 1}));

  const FrameResult second = run_frame(fog, 1);
  const std::set<Froxel> revealed = revealed_froxels(plan, fog.tile_size());
  const auto expected = static_cast<std::uint32_t>(revealed.size());
  ASSERT_GT(expected, 0u);
  EXPECT_EQ(second.listed, expected);
  EXPECT_TRUE(second.ids == revealed) << "the list names other froxels than the recount, each once";
  EXPECT_EQ(second.groups, (std::array<std::uint32_t, 3>{(expected + kBlurGroupSize - 1) / kBlurGroupSize, 1, 1}));

  // Texels of four halves (RGBA16F); rows at the aligned pitch, slices one
  // after the other, the last row unpadded.
  const VolumetricFogParameters& p = fog.parameters();
  const float sigma = p.extinction + p.ambient_extinction;
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(plan.grid.x);
  ASSERT_GE(second.transmittance.size(), pitch * (plan.grid.y * plan.grid.z - 1) + plan.grid.x * 8);
  float worst = 0.0f;
  for (std::uint32_t z = 0; z < plan.grid.z; ++z) {
    for (std::uint32_t y = 0; y < plan.grid.y; ++y) {
      for (std::uint32_t x = 0; x < plan.grid.x; ++x) {
        const glm::vec3 per_depth = column_ray_per_depth(plan, x, y);
        const float distance = froxel_slice_depth(float(z + 1)) * glm::length(per_depth);
        std::uint16_t half = 0;
        std::memcpy(&half, second.transmittance.data() + (std::uint64_t{z} * plan.grid.y + y) * pitch + x * 8, 2);
        const float error = std::abs(tavik_foundation::float_from_half(half) - std::exp(-sigma * distance));
        worst = std::max(worst, error);
        ASSERT_LT(error, 1e-3f) << tavik_foundation::float_from_half(half) << " vs " << std::exp(-sigma * distance)
                                << " froxel " << x << ", " << y << ", " << z << " at " << distance << " m";
      }
    }
  }
  RecordProperty("worst_transmittance_error", std::to_string(worst));
}

// Through fog of constant density every froxel's scattered light is
// (1 - T) × albedo × incoming, T the transmittance to its far boundary and the
// incoming light the sky's sun (isotropic phase 1/4π at the default
// anisotropy, fully lit) plus the sky's ambient, the mean radiance of its
// cubemap over the sphere. Six faces of different constants, each a sixth of
// the sphere, make that mean the faces' average; without a cubemap there is
// no ambient, and without a sky no light at all.
TEST_F(FogGpuTest, ScatteredLightIsTheSkysSunAndItsCubemapsMeanThroughTheFogsAlbedo) {
  std::uint64_t handles = 0;
  const VolumetricFog fog(handles);
  const FogPlan plan = plan_fog({kWidth, kHeight}, fog.tile_size());
  const VolumetricFogParameters& p = fog.parameters();
  ASSERT_EQ(p.anisotropy, 0.0f);
  const float sigma = p.extinction + p.ambient_extinction;
  const float inverse_4pi = 1.0f / (4.0f * 3.14159265f);
  const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(plan.grid.x);
  const std::array<std::array<float, 3>, 6> faces{{{6.0f, 0.0f, 0.0f},
                                                   {0.0f, 12.0f, 0.0f},
                                                   {0.0f, 0.0f, 18.0f},
                                                   {0.0f, 0.0f, 0.0f},
                                                   {3.0f, 3.0f, 3.0f},
                                                   {0.0f, 6.0f, 6.0f}}};
  const std::array<float, 3> face_mean{1.5f, 3.5f, 4.5f};
  const std::shared_ptr<api::Texture> sky = sky_cubemap(16, [&](std::uint32_t f, glm::vec3) { return faces[f]; });
  // Light from above only, growing towards the zenith: (4, 8, 12) × max(y, 0),
  // whose mean over the sphere is a quarter of (4, 8, 12).
  const std::shared_ptr<api::Texture> upper_sky = sky_cubemap(32, [](std::uint32_t, glm::vec3 d) {
    const float up = std::max(d.y, 0.0f);
    return std::array<float, 3>{4.0f * up, 8.0f * up, 12.0f * up};
  });
  const std::array<float, 3> sun{20.0f, 30.0f, 40.0f};
  struct Case {
    const char* what;
    SkyFixture sky;
    std::array<float, 3> sun_part;      // of the incoming light, before the phase
    std::array<float, 3> ambient_part;  // of the incoming light
    float tolerance = 4e-3f;            // relative
  };
  const Case cases[] = {
      {"a sun of (20, 30, 40) and six constant faces", {sun, sky}, sun, face_mean},
      {"six constant faces alone", {std::nullopt, sky}, {}, face_mean},
      // The mean of a sky that varies within each face rests on every
      // direction's solid angle; the fog's few directions come within 1 % of it.
      {"light from above", {std::nullopt, upper_sky}, {}, {1.0f, 2.0f, 3.0f}, 1e-2f},
      {"a sun without a cubemap", {sun, nullptr}, sun, {}},
      {"no sky", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameResult frame = run_frame(fog, 0, c.sky);
    ASSERT_GE(frame.scattered_light.size(), pitch * (plan.grid.y * plan.grid.z - 1) + plan.grid.x * 8);
    float worst = 0.0f;
    for (std::uint32_t z = 0; z < plan.grid.z; z += 7) {
      for (std::uint32_t y = 0; y < plan.grid.y; ++y) {
        for (std::uint32_t x = 0; x < plan.grid.x; ++x) {
          const glm::vec3 per_depth = column_ray_per_depth(plan, x, y);
          const float scattered = 1.0f - std::exp(-sigma * froxel_slice_depth(float(z + 1)) * glm::length(per_depth));
          for (std::uint32_t channel = 0; channel < 3; ++channel) {
            const float incoming = c.sun_part[channel] * inverse_4pi + c.ambient_part[channel];
            const float want = scattered * p.albedo[channel] * incoming;
            std::uint16_t half = 0;
            std::memcpy(
                &half,
                frame.scattered_light.data() + (std::uint64_t{z} * plan.grid.y + y) * pitch + x * 8 + channel * 2, 2);
            const float error = std::abs(tavik_foundation::float_from_half(half) - want) / std::max(want, 1e-3f);
            worst = std::max(worst, error);
            ASSERT_LT(error, c.tolerance) << tavik_foundation::float_from_half(half) << " vs " << want << " froxel "
                                          << x << ", " << y << ", " << z << " channel " << channel;
          }
        }
      }
    }
    RecordProperty(std::string("worst_scattering_error ") + c.what, std::to_string(worst));
  }
}

// A fog whose density falls off steeply with height, seen from a camera that
// stays put. Each froxel's density is sampled at a depth inside its slice,
// another one every frame; the samples of 64 frames average to the mean of
// the density over the slice (uniform in the slice coordinate s, depth
// near × (far / near)^(s / 64)), where the slice centre's value alone is off
// by more than the tolerance. The froxels checked are those where the density
// curves enough for that difference to show and stays well above the 16-bit
// floor. Without history each frame holds its sample alone; with history the
// frames' blend keeps to the same mean.
TEST_F(FogGpuTest, EachFrameSamplesTheFroxelAtAnotherDepthAndTheFramesAverageTheSlice) {
  VolumetricFogParameters parameters;
  parameters.extinction = 1000.0f;
  parameters.height_falloff = 0.5f;
  const FogPlan plan = plan_fog({kWidth, kHeight}, kDefaultTileSize);
  const std::uint64_t pitch = api::TextureFormat::R16Sfloat.aligned_row_pitch(plan.grid.x);
  constexpr std::uint32_t kFrames = 64;

  struct Checked {
    std::uint64_t offset;  // of the froxel's texel in the read-back grid
    float slice_mean, centre, lowest, highest;
  };
  std::vector<Checked> checked;
  for (std::uint32_t z = 0; z < plan.grid.z; ++z) {
    for (std::uint32_t y = 0; y < plan.grid.y; ++y) {
      for (std::uint32_t x = 0; x < plan.grid.x; ++x) {
        const float height_per_depth = column_ray_per_depth(plan, x, y).y;
        const auto density = [&](float s) {
          const float height = std::max(height_per_depth * froxel_slice_depth(s), 0.0f);
          return parameters.extinction * std::exp(-parameters.height_falloff * height) + parameters.ambient_extinction;
        };
        double sum = 0.0;
        constexpr int kSteps = 1024;
        for (int i = 0; i < kSteps; ++i) sum += density(float(z) + (float(i) + 0.5f) / kSteps);
        const auto mean = static_cast<float>(sum / kSteps);
        const float centre = density(float(z) + 0.5f);
        if (mean < 0.01f || std::abs(centre - mean) < 0.06f * mean) continue;
        checked.push_back({(std::uint64_t{z} * plan.grid.y + y) * pitch + x * 2, mean, centre,
                           std::min(density(float(z)), density(float(z + 1))),
                           std::max(density(float(z)), density(float(z + 1)))});
      }
    }
  }
  ASSERT_GE(checked.size(), 20u) << "too few froxels where the slice's centre differs from its mean";

  struct Case {
    const char* what;
    bool history;
    float tolerance;  // relative, of the frames' average against the slice mean
  };
  const Case cases[] = {{"each frame alone", false, 0.02f}, {"with history", true, 0.04f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t handles = 1000;
    std::optional<VolumetricFog> fog;
    std::vector<std::vector<float>> samples(checked.size());
    for (std::uint32_t frame = 0; frame < kFrames; ++frame) {
      // A fog of fresh handles has no history to blend.
      if (!fog || !c.history) fog.emplace(handles, kDefaultTileSize, parameters);
      const FrameResult result = run_frame(*fog, 0, {}, frame);
      ASSERT_GE(result.density.size(), checked.back().offset + 2);
      for (std::size_t i = 0; i < checked.size(); ++i) {
        std::uint16_t half = 0;
        std::memcpy(&half, result.density.data() + checked[i].offset, 2);
        samples[i].push_back(tavik_foundation::float_from_half(half));
      }
    }
    float worst = 0.0f;
    for (std::size_t i = 0; i < checked.size(); ++i) {
      const Checked& f = checked[i];
      std::vector<float> distinct = samples[i];
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
      // The first froxel that fails stops the check; the rest would say the same.
      ASSERT_GE(distinct.size(), kFrames / 2) << "froxel " << i << ": the sample stays put from frame to frame";
      const auto [lowest, highest] = std::minmax_element(samples[i].begin(), samples[i].end());
      ASSERT_GE(*lowest, f.lowest * 0.998f) << "froxel " << i << ": sampled outside its slice";
      ASSERT_LE(*highest, f.highest * 1.002f) << "froxel " << i << ": sampled outside its slice";
      double sum = 0.0;
      for (const float sample : samples[i]) sum += sample;
      const auto average = static_cast<float>(sum / kFrames);
      const float error = std::abs(average - f.slice_mean) / f.slice_mean;
      worst = std::max(worst, error);
      ASSERT_LT(error, c.tolerance) << "froxel " << i << ": frames average " << average << ", the slice's mean is "
                                    << f.slice_mean << ", its centre " << f.centre;
    }
    RecordProperty(std::string("worst_average_error ") + c.what, std::to_string(worst));
  }
}

}  // namespace
}  // namespace tavik_volumetric_fog
