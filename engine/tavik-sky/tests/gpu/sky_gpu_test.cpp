// The sky on lavapipe with validation and its synchronization checks: the
// cubemap faces of a small equirectangular image equal a CPU resampling, a
// bright disk planted in the image becomes the frame's sun, the atmosphere's
// transmittance table is within 1 % of a numpy integration of the same
// profile, its sky view is blue overhead at noon and red at the horizon at
// sunset, and the persistent tables are made on the first frame only.
#include "tavik_sky/sky.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <glm/geometric.hpp>

#include "tavik_camera/controller.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_sky {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

// At 64 by 32 an image texel spans 360 / 64 = 180 / 32 = 5.625 degrees both ways. A cube face of
// 32 texels over 90 degrees is finer, so neighbouring face texels often blend the same four image
// texels.
constexpr std::uint32_t kImageWidth = 64;
constexpr std::uint32_t kImageHeight = 32;
constexpr std::uint32_t kFace = 32;

struct Rgb {
  float r, g, b;
};

float half_to_float(std::uint16_t h) { return tavik_foundation::float_from_half(h); }

// The CPU side of the kernels' mapping: Vulkan cube faces, the azimuth from north over 2π, the polar angle over π.
glm::vec3 cube_direction(std::uint32_t face, float s01, float t01) {
  // Moves 0..1 to -1..1, so the middle of a face (0.5, 0.5) becomes (0, 0) and leaves just the
  // face's axis.
  const float s = s01 * 2 - 1, t = t01 * 2 - 1;
  // Ordered +X, -X, +Y, -Y, +Z, -Z. On the four side faces t grows downwards, hence the -t in y.
  // The index must be below 6.
  const glm::vec3 d[6] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
  return glm::normalize(d[face]);
}

// Maps a unit direction to image coordinates. North is -Z at u = 0 and +X is at u = 0.25; v runs
// from 0 straight up through 0.5 at the horizon to 1 straight down.
std::array<float, 2> equirect_uv(const glm::vec3& d) {
  float azimuth = std::atan2(d.x, -d.z);
  // atan2 gives -π..π, and the western half is negative. For (-1, 0, 0) it gives -π/2, which
  // becomes 3π/2 and so u = 0.75.
  if (azimuth < 0) azimuth += 2 * static_cast<float>(M_PI);
  // Rounding can leave a normalized y slightly beyond 1, where acos would return NaN; the clamp
  // prevents that.
  return {azimuth / (2 * static_cast<float>(M_PI)), std::acos(std::clamp(d.y, -1.0f, 1.0f)) / static_cast<float>(M_PI)};
}

// Fixture that runs the sky's passes on a real device and copies their results back for the CPU to
// compare. The toggles that steer the sky are globals, so tests set them before making a Sky and
// TearDown puts them back.
class SkyGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kSkyMode.set(
        SkyMode::hdri({.name = "sky17", .direction_offset = std::nullopt, .intensity_clamp_threshold = std::nullopt}));
    kCubemapFaceSize.set(512);
    kSunDirection.set(std::nullopt);
    kSkyViewLutSize.set({400, 200});
    // This override replaces the base's TearDown, which therefore has to be called explicitly.
    GpuFrameTest::TearDown();
  }

  Sky make_sky() {
    rg::RenderGraph graph = new_graph();
    Sky sky(graph, 45.0, 0.0, Sky::sun_date_time(2021, 9, 6, 16, 20, 1).value());
    // The graph ends with this function. Its persistent store is moved out first, replacing
    // whatever store_ held, so that what the constructor registered there outlives the graph.
    store_.emplace(std::move(graph.store()));
    return sky;
  }

  // The image's half-float texels, and the image on the device.
  std::vector<std::uint16_t> image_texels_;
  // Fills image_texels_ and uploads the same halves. resample() reads that array, so the CPU side
  // starts from values already rounded to half precision, and this has to run before it.
  std::shared_ptr<api::Texture> make_image(const std::function<Rgb(std::uint32_t, std::uint32_t)>& value) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.width = kImageWidth;
    desc.height = kImageHeight;
    image_texels_.assign(std::size_t{kImageWidth} * kImageHeight * 4, 0);
    for (std::uint32_t y = 0; y < kImageHeight; ++y) {
      for (std::uint32_t x = 0; x < kImageWidth; ++x) {
        const Rgb c = value(x, y);
        // Four halves per texel, row by row: texel (3, 2) starts at (2 * 64 + 3) * 4 = 524.
        const std::size_t at = (std::size_t{y} * kImageWidth + x) * 4;
        image_texels_[at] = tavik_foundation::half_from_float(c.r);
        image_texels_[at + 1] = tavik_foundation::half_from_float(c.g);
        image_texels_[at + 2] = tavik_foundation::half_from_float(c.b);
        image_texels_[at + 3] = tavik_foundation::half_from_float(1.0f);
      }
    }
    return texture_from_texels("Sky test HDRI", desc, [&](std::uint32_t x, std::uint32_t y) {
      const std::size_t at = (std::size_t{y} * kImageWidth + x) * 4;
      std::vector<std::uint8_t> bytes(8);
      std::memcpy(bytes.data(), &image_texels_[at], 8);
      return bytes;
    });
  }

  // Reads a texel by coordinates that may lie outside the image: x wraps around the azimuth, y
  // stops at the poles' rows.
  Rgb image_at(int x, int y) const {
    // In C++ the remainder keeps the sign of x, so the width is added and the remainder taken
    // again: -1 gives -1, then 63; 64 gives 0, then 0.
    x = ((x % int(kImageWidth)) + int(kImageWidth)) % int(kImageWidth);
    y = std::clamp(y, 0, int(kImageHeight) - 1);
    const std::size_t at = (std::size_t(y) * kImageWidth + x) * 4;
    return {half_to_float(image_texels_[at]), half_to_float(image_texels_[at + 1]),
            half_to_float(image_texels_[at + 2])};
  }

  // Bilinear with the azimuth wrapping, as the kernel samples, and the spread
  // of the four texels it blends: where the image jumps, the GPU's own
  // rounding of the sample position (its arctangent is approximate) moves
  // the result by a share of the jump.
  std::pair<Rgb, float> resample(const glm::vec3& d) const {
    const auto [u, v] = equirect_uv(d);
    // Texel centres sit at half positions, hence the -0.5. At u = 0, px is -0.5, bx is -1 and fx
    // is 0.5, so the result is half of column 63 and half of column 0.
    const float px = u * kImageWidth - 0.5f, py = v * kImageHeight - 0.5f;
    // floor, since a plain cast to int would turn -0.5 into 0 and lose the blend across the seam.
    const float bx = std::floor(px), by = std::floor(py);
    const float fx = px - bx, fy = py - by;
    const int x0 = int(bx), y0 = int(by);
    const auto lerp = [](Rgb a, Rgb b, float t) {
      return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
    };
    const Rgb c[4] = {image_at(x0, y0), image_at(x0 + 1, y0), image_at(x0, y0 + 1), image_at(x0 + 1, y0 + 1)};
    // One range over all three channels of the four texels, which is at least as wide as the jump
    // in any single channel.
    float low = c[0].r, high = c[0].r;
    for (const Rgb& t : c) {
      low = std::min({low, t.r, t.g, t.b});
      high = std::max({high, t.r, t.g, t.b});
    }
    return {lerp(lerp(c[0], c[1], fx), lerp(c[2], c[3], fx), fy), high - low};
  }

  // Faces of the cubemap, then the sun constants, after one frame.
  struct Frame {
    std::vector<std::uint16_t> faces;  // 6 × kFace² texels of four halves
    SkyDiskConstants sun;
    std::vector<std::string> passes;
  };
  // Records the sky's passes, adds copies of the cubemap and the sun constants into readable
  // buffers, runs the graph and unpacks both. If the readback fails, faces stays empty and only
  // the pass names are filled, so callers check the size first. The cubemap must have kFace texels
  // a side, because the unpacking loops are fixed to that.
  Frame run_hdri_frame(Sky& sky, const std::optional<LoadedHdri>& image) {
    rg::RenderGraph graph = new_graph();
    sky.update_sun();
    tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
    const SkyResources r = sky.update(graph, shaders(), image, camera);
    Frame frame;
    // Collected before the test adds its own copy passes, so those do not appear in the list.
    for (const rg::PassRecord& pass : graph.passes()) frame.passes.emplace_back(pass.name.view());
    const api::TextureCreateDesc& desc = r.cubemap->desc;
    const api::BufferCreateDesc readable{.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage};
    // The order here sets the indices used on the readback below: 0 for the faces, 1 for the sun.
    const std::array<rg::RenderGraphBuffer, 2> read{
        graph.create_buffer("Sky test faces", desc.size_in_bytes(), readable),
        graph.create_buffer("Sky test sun", sizeof(SkyDiskConstants), readable)};
    rg::PassBuilder(graph, "Sky test copy faces").copy_texture_to_buffer(*r.cubemap, read[0]);
    rg::PassBuilder(graph, "Sky test copy sun").copy_buffer_to_buffer(r.sky_disk_constants, read[1]);
    const std::uint64_t number = graph.enqueue_readback(read, {});
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return frame;
    const auto face_bytes = contents->buffers.at(0)->mapped_contents();
    // Each face starts at a multiple of 512 bytes in the copied buffer, so the size is rounded up:
    // 8,192 stays as it is, 8,200 would become 8,704.
    const std::uint64_t layer = (desc.mip_level_size_in_bytes(0) + 511) / 512 * 512;
    const std::uint64_t pitch = desc.format.aligned_row_pitch(kFace);
    frame.faces.resize(std::size_t{6} * kFace * kFace * 4);
    // Copies row by row, because source rows are pitch bytes apart and may be padded, while
    // frame.faces is packed with 32 * 8 = 256 bytes to a row.
    for (std::uint32_t f = 0; f < 6; ++f) {
      for (std::uint32_t y = 0; y < kFace; ++y) {
        std::memcpy(&frame.faces[((std::size_t{f} * kFace + y) * kFace) * 4], face_bytes.data() + f * layer + y * pitch,
                    kFace * 8);
      }
    }
    std::memcpy(&frame.sun, contents->buffers.at(1)->mapped_contents().data(), sizeof(SkyDiskConstants));
    return frame;
  }
};

TEST_F(SkyGpuTest, CubemapFacesEqualACpuResamplingAndThePlantedDiskBecomesTheSun) {
  kCubemapFaceSize.set(kFace);
  // A smooth sky and a disk of 1,000 at 30° elevation, 200° azimuth.
  const glm::vec3 planted = sun_direction(200.0f * 0.017453292f, 30.0f * 0.017453292f);
  const auto image = make_image([&](std::uint32_t x, std::uint32_t y) {
    // Takes each texel at its centre and turns it into a direction by the inverse of
    // equirect_uv(), so image and resampling agree on where the disk lies.
    const float u = (x + 0.5f) / kImageWidth, v = (y + 0.5f) / kImageHeight;
    const float azimuth = u * 2 * static_cast<float>(M_PI), polar = v * static_cast<float>(M_PI);
    const glm::vec3 d(std::sin(polar) * std::sin(azimuth), std::cos(polar), -std::sin(polar) * std::cos(azimuth));
    // The disk is narrower than a texel, so it fills exactly one: column 35, row 10, whose centre
    // at azimuth 199.7° and polar angle 59.1° is about 1° from the planted direction. Its
    // neighbours' centres are more than 0.06 rad (3.4°) away.
    if (glm::dot(d, planted) > std::cos(0.06f)) return Rgb{1000.0f, 950.0f, 900.0f};
    return Rgb{0.2f + 0.5f * u, 0.3f + 0.6f * (1 - v), 0.9f - 0.3f * u * v};
  });
  Sky sky = make_sky();
  // The same identity goes into all three frames of this test, which marks the image as unchanged
  // between them.
  tavik_content_addressable_storage::Cid identity;
  identity.hash[0] = 7;
  const Frame frame = run_hdri_frame(sky, LoadedHdri{image, identity});
  ASSERT_EQ(frame.faces.size(), std::size_t{6} * kFace * kFace * 4);
  EXPECT_NE(std::ranges::find(frame.passes, "Render Sky Cubemap"), frame.passes.end());

  std::size_t mismatches = 0;
  for (std::uint32_t f = 0; f < 6; ++f) {
    for (std::uint32_t y = 0; y < kFace; ++y) {
      for (std::uint32_t x = 0; x < kFace; ++x) {
        auto [want, spread] = resample(cube_direction(f, (x + 0.5f) / kFace, (y + 0.5f) / kFace));
        // The cap comes after the blend, not before: half disk and half sky is about 500 and
        // becomes 100, as it must to match the cubemap.
        want = {std::min(want.r, 100.0f), std::min(want.g, 100.0f), std::min(want.b, 100.0f)};
        const std::size_t at = ((std::size_t{f} * kFace + y) * kFace + x) * 4;
        const float got[3] = {half_to_float(frame.faces[at]), half_to_float(frame.faces[at + 1]),
                              half_to_float(frame.faces[at + 2])};
        const float wanted[3] = {want.r, want.g, want.b};
        for (int c = 0; c < 3; ++c) {
          // 0.2 % of the value, but at least 0.002, plus 0.2 % of the spread. Away from the disk
          // the spread is small and adds little; beside it the spread is near 1,000 and adds about
          // 2.
          const float tolerance = 2e-3f * std::max(1.0f, std::abs(wanted[c])) + 2e-3f * spread;
          // The counter moves only when the tolerance is exceeded. The first five misses are
          // printed, later ones are just counted, so a wrong mapping does not flood the log.
          if (std::abs(got[c] - wanted[c]) > tolerance && mismatches++ < 5) {
            ADD_FAILURE() << "face " << f << " texel " << x << "," << y << " channel " << c << ": " << got[c]
                          << " != " << wanted[c];
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);

  // The brightest texel's direction, within one cubemap texel's angle of the disk.
  const glm::vec3 found(frame.sun.direction[0], frame.sun.direction[1], frame.sun.direction[2]);
  // A face covers 90°, so a texel is about 0.049 rad and the whole allowance is 0.06 + 0.049 =
  // 0.109 rad.
  const float texel_angle = (static_cast<float>(M_PI) / 2) / kFace;
  EXPECT_LT(std::acos(std::min(glm::dot(glm::normalize(found), planted), 1.0f)), 0.06f + texel_angle)
      << found.x << ", " << found.y << ", " << found.z;
  // Its radius from the texels above the clamp (the disk's is 0.06), and the CPU's colour.
  EXPECT_GT(frame.sun.angular_radius, 0.03f);
  // The two bounds are half and twice the planted 0.06.
  EXPECT_LT(frame.sun.angular_radius, 0.12f);
  EXPECT_FLOAT_EQ(frame.sun.color[0], 10.0f * 1.91198f);

  // Nothing changed: only the sun pass runs, the cubemap keeps its contents.
  const Frame second = run_hdri_frame(sky, LoadedHdri{image, identity});
  EXPECT_EQ(std::ranges::find(second.passes, "Render Sky Cubemap"), second.passes.end());
  EXPECT_NE(std::ranges::find(second.passes, "HDRI override sun disk constants"), second.passes.end());
  // Compared bit for bit: with no pass drawing the cubemap this frame, its texels can only have
  // come through from the first one.
  EXPECT_EQ(second.faces, frame.faces);
  EXPECT_EQ(second.sun.direction, frame.sun.direction);

  // Overridden, the editor's sun stands.
  sky.set_override_sun(true, 1.0f, 0.25f);
  const Frame overridden = run_hdri_frame(sky, LoadedHdri{image, identity});
  // Both calls take azimuth and then elevation, in radians.
  const glm::vec3 editor = sun_direction(1.0f, 0.25f);
  EXPECT_NEAR(overridden.sun.direction[0], editor.x, 1e-6f);
  EXPECT_NEAR(overridden.sun.direction[1], editor.y, 1e-6f);
  EXPECT_FLOAT_EQ(overridden.sun.angular_radius, 0.0093333f);
}

TEST_F(SkyGpuTest, WithoutAnImageTheCubemapIsBlackAndTheSunTheCpus) {
  kCubemapFaceSize.set(kFace);
  Sky sky = make_sky();
  const Frame frame = run_hdri_frame(sky, std::nullopt);
  // Needed because all_of is true for an empty range, so a failed readback would otherwise pass
  // the next check.
  ASSERT_FALSE(frame.faces.empty());
  // The counter tells the channels apart: indices 3, 7, 11 and so on are alpha and must be 1, the
  // rest must be zero.
  EXPECT_TRUE(std::ranges::all_of(frame.faces, [i = 0](std::uint16_t h) mutable {
    return (i++ % 4 == 3) ? h == tavik_foundation::half_from_float(1.0f) : h == 0;
  }));
  EXPECT_FALSE(sky.has_detection_cache());
  const SkyDiskConstants cpu = sky.sun_disk_constants();
  // Exact equality, since without an image the constants are passed through from the CPU and not
  // computed by a kernel.
  EXPECT_EQ(frame.sun.direction, cpu.direction);
}

TEST_F(SkyGpuTest, DispatchSizesFollowTheToggles) {
  struct Case {
    std::uint32_t face;
    std::array<std::uint32_t, 3> groups;
  };
  // One group covers 8 by 4 texels of one face, rounded up: 512 gives 64 and 128, while 100 gives
  // 12.5, so 13, and 25. The third count is the six faces.
  for (const Case& c : {Case{512, {64, 128, 6}}, Case{100, {13, 25, 6}}}) {
    kCubemapFaceSize.set(c.face);
    Sky sky = make_sky();
    // The graph is only recorded here, never compiled or run; the group counts are read from the
    // pass record.
    rg::RenderGraph graph = new_graph();
    tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
    (void)sky.update(graph, shaders(), std::nullopt, camera);
    const auto pass = std::ranges::find_if(
        graph.passes(), [](const rg::PassRecord& p) { return p.name.view() == "Render Sky Cubemap"; });
    // Must be fatal, because the iterator is dereferenced next.
    ASSERT_NE(pass, graph.passes().end());
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass->kind);
    EXPECT_EQ((std::array{dispatch.x, dispatch.y, dispatch.z}), c.groups) << c.face;
    // Hands the persistent store back before the graph goes out of scope, so the next round starts
    // with one.
    store_.emplace(std::move(graph.store()));
  }
  kSkyMode.set(SkyMode::physically_based());
  // Here a group covers 8 by 8 texels: 401 / 8 = 50.1 rounds up to 51 and 199 / 8 = 24.9 to 25, so
  // the odd edges are still covered.
  for (const auto& [size, groups] :
       {std::pair{std::array<std::uint32_t, 2>{400, 200}, std::array<std::uint32_t, 2>{50, 25}},
        std::pair{std::array<std::uint32_t, 2>{401, 199}, std::array<std::uint32_t, 2>{51, 25}}}) {
    kSkyViewLutSize.set(size);
    Sky sky = make_sky();
    rg::RenderGraph graph = new_graph();
    tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
    (void)sky.update(graph, shaders(), std::nullopt, camera);
    const auto pass = std::ranges::find_if(
        graph.passes(), [](const rg::PassRecord& p) { return p.name.view() == "Hillaire Sky-View LUT"; });
    ASSERT_NE(pass, graph.passes().end());
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass->kind);
    EXPECT_EQ((std::array{dispatch.x, dispatch.y}), groups);
    store_.emplace(std::move(graph.store()));
  }
}

// The transmittance table's texels read back, and the sky view's.
struct AtmosphereFrame {
  std::vector<std::uint16_t> transmittance;  // 256 × 64 × 4
  std::vector<std::uint16_t> sky_view;       // 400 × 200 × 4
  std::vector<std::string> passes;
};

class AtmosphereGpuTest : public SkyGpuTest {
 protected:
  // Counterpart of run_hdri_frame() for the atmosphere: records a frame without an image, reads
  // two tables back as textures and packs their rows. On failure the tables stay empty. The
  // sky-view toggle has to be at 400 by 200, the size taken below.
  AtmosphereFrame run_atmosphere_frame(Sky& sky, float camera_height_m) {
    rg::RenderGraph graph = new_graph();
    sky.update_sun();
    tavik_camera::Camera camera(tavik_camera::Camera::from_description({}));
    // Metres, with y up: the 200 the tests pass is 0.2 km above the ground.
    camera.current.position = glm::vec4(0.0f, camera_height_m, 0.0f, 0.0f);
    SkyResources r = sky.update(graph, shaders(), std::nullopt, camera);
    AtmosphereFrame frame;
    for (const rg::PassRecord& pass : graph.passes()) frame.passes.emplace_back(pass.name.view());
    // The handles are moved out of r, which is why r is not const and its tables are not used
    // again.
    const std::array<rg::RenderGraphTexture, 2> textures{std::move(*r.transmittance_lut), std::move(*r.sky_view_lut)};
    const std::uint64_t number = graph.enqueue_readback({}, textures);
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return frame;
    const auto take = [&](std::size_t i, std::uint32_t width, std::uint32_t height) {
      const auto bytes = contents->textures.at(i)->mapped_contents();
      // Rows start at multiples of 256 bytes. The transmittance row, 256 * 8 = 2,048, already
      // fits; the sky view's 400 * 8 = 3,200 is padded to 3,328.
      const std::uint64_t pitch = (std::uint64_t{width} * 8 + 255) / 256 * 256;
      std::vector<std::uint16_t> texels(std::size_t{width} * height * 4);
      for (std::uint32_t y = 0; y < height; ++y)
        std::memcpy(&texels[std::size_t{y} * width * 4], bytes.data() + y * pitch, width * 8);
      return texels;
    };
    // The index follows the order of the textures array: transmittance first, then the sky view.
    frame.transmittance = take(0, 256, 64);
    frame.sky_view = take(1, 400, 200);
    return frame;
  }
};

TEST_F(AtmosphereGpuTest, TransmittanceMatchesANumpyIntegrationAndTheTablesPersist) {
  kSkyMode.set(SkyMode::physically_based());
  kSunDirection.set(SunFeatureToggleParams{180.0f, 45.0f});
  Sky sky = make_sky();
  const AtmosphereFrame first = run_atmosphere_frame(sky, 200.0f);
  ASSERT_EQ(first.transmittance.size(), std::size_t{256} * 64 * 4);
  // The first frame has to record all five passes; the second frame's checks below are meaningful
  // only against this.
  for (const char* pass : {"Hillaire Transmittance LUT", "Hillaire Multi-Scatter LUT", "Hillaire Sky-View LUT",
                           "Hillaire Aerial Perspective", "Hillaire update sun disk constants"}) {
    EXPECT_NE(std::ranges::find(first.passes, pass), first.passes.end()) << pass;
  }
  // Earth's profile integrated by numpy at every texel centre, with many more steps.
  constexpr const char* kScript = R"(
import sys
import numpy as np
Rg, H = 6360.0, 60.0
beta_r = np.array([0.005802, 0.013558, 0.0331]); Hr = 8.0
mie_ext = np.array([0.0044] * 3); Hm = 1.2
ozone = np.array([0.00065, 0.001881, 0.000085]); peak, half = 25.0, 15.0
u = (np.arange(256) + 0.5) / 256; v = (np.arange(64) + 0.5) / 64
mu = u * 2 - 1; h = v * H
out = np.zeros((64, 256, 3))
for j in range(64):
    r0 = Rg + h[j]
    sin = np.sqrt(np.maximum(0, 1 - mu * mu))
    ox, oy = np.zeros(256), np.full(256, r0)
    def hit(radius):
        b = oy * mu; c = r0 * r0 - radius * radius; d = b * b - c
        s = np.sqrt(np.maximum(d, 0)); near, far = -b - s, -b + s
        t = np.where(near >= 0, near, np.where(far >= 0, far, -1.0))
        return np.where(d < 0, -1.0, t)
    ground, top = hit(Rg), hit(Rg + H)
    length = np.where(ground > 0, ground, np.maximum(top, 0))
    n = 4000
    t = (np.arange(n) + 0.5)[None, :] / n * length[:, None]
    px, py = t * sin[:, None], r0 + t * mu[:, None]
    alt = np.maximum(np.sqrt(px * px + py * py) - Rg, 0)
    ext = (beta_r[None, None, :] * np.exp(-alt / Hr)[..., None] + mie_ext * np.exp(-alt / Hm)[..., None]
           + ozone * np.maximum(0, 1 - np.abs(alt - peak) / half)[..., None])
    out[j] = np.exp(-(ext.sum(axis=1) * (length / n)[:, None]))
got = np.frombuffer(open(sys.argv[1], "rb").read(), np.float16).reshape(64, 256, 4)[..., :3].astype(np.float64)
err = np.abs(got - out) - (0.01 * out + 1e-3)
worst = np.unravel_index(np.argmax(err), err.shape)
print("worst", worst, got[worst], out[worst])
sys.exit(0 if err.max() <= 0 else 1)
)";
  tavik_foundation::testing::TempDir dir("tavik-sky");
  const std::filesystem::path file = dir.path() / "transmittance.f16";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file. The count is in bytes, two for each half.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(first.transmittance.data()),
             static_cast<std::streamsize>(first.transmittance.size() * 2));
  // With -c, sys.argv[1] is the path. For each texel the script follows a ray to the ground or the
  // top of the atmosphere: the column gives the cosine of the zenith angle from -1 to 1, the row
  // the altitude up to 60 km. It exits with 1 if any channel is off by more than 1 % plus 0.001,
  // the constant covering values near zero, and prints the worst texel.
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kScript, file.string()});
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;

  // Unchanged: the persistent tables keep their contents; the camera's run every frame.
  const AtmosphereFrame second = run_atmosphere_frame(sky, 200.0f);
  EXPECT_EQ(std::ranges::find(second.passes, "Hillaire Transmittance LUT"), second.passes.end());
  EXPECT_EQ(std::ranges::find(second.passes, "Hillaire Multi-Scatter LUT"), second.passes.end());
  EXPECT_NE(std::ranges::find(second.passes, "Hillaire Sky-View LUT"), second.passes.end());
  // Exact equality is fair here, because the table was kept and not computed a second time.
  EXPECT_EQ(second.transmittance, first.transmittance);
}

TEST_F(AtmosphereGpuTest, TheSkyIsBlueOverheadAtNoonAndRedAtTheHorizonAtSunset) {
  kSkyMode.set(SkyMode::physically_based());
  const auto rgb = [](const std::vector<std::uint16_t>& texels, std::uint32_t x, std::uint32_t y) {
    // The factor 400 is the table's row length, so this reads only the sky view, not the
    // transmittance table.
    const std::size_t at = (std::size_t{y} * 400 + x) * 4;
    return Rgb{half_to_float(texels[at]), half_to_float(texels[at + 1]), half_to_float(texels[at + 2])};
  };
  kSunDirection.set(SunFeatureToggleParams{180.0f, 89.0f});
  // Each sun height gets its own Sky, made after the toggle is set, so nothing carries over in the
  // object from noon to sunset.
  Sky noon = make_sky();
  const AtmosphereFrame high = run_atmosphere_frame(noon, 200.0f);
  ASSERT_FALSE(high.sky_view.empty());
  // The last row looks straight up, where the azimuths nearly meet, so column 0 is as good as any
  // other.
  const Rgb zenith = rgb(high.sky_view, 0, 199);
  EXPECT_GT(zenith.b, 1.5f * zenith.r) << zenith.r << " " << zenith.g << " " << zenith.b;

  kSunDirection.set(SunFeatureToggleParams{180.0f, 2.0f});
  Sky sunset = make_sky();
  const AtmosphereFrame low = run_atmosphere_frame(sunset, 200.0f);
  ASSERT_FALSE(low.sky_view.empty());
  // Towards the sun (azimuth 0 in the table), just above the horizon (the middle row).
  const Rgb horizon = rgb(low.sky_view, 0, 101);
  EXPECT_GT(horizon.r, horizon.b) << horizon.r << " " << horizon.g << " " << horizon.b;
  // Compares colour, not brightness. The check on the zenith keeps its red to blue ratio below 1 /
  // 1.5 = 0.67; at 0.6, for example, the horizon's ratio would have to exceed 1.2, which is
  // stricter than red merely being above blue.
  EXPECT_GT(horizon.r / horizon.b, 2.0f * zenith.r / zenith.b);
}

}  // namespace
}  // namespace tavik_sky
