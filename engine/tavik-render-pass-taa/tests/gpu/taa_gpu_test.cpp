// TAA over several frames on lavapipe (validation and synchronization checks
// on): a still image with zero jitter passes within 1e-3, the history is
// bound from the second frame and dropped by a reset and by a new extent, and
// a history blend equals the CPU rule (history clamped to the current 3 × 3
// neighbourhood's range, widened where nothing moved and no surface changed
// its look by the range kept from last frame, then 0.9 of it and 0.1 of the
// current colour), the history is read where the reprojection says each
// pixel was last frame, a frame the camera drew jittered comes out as the
// unjittered one, and sparse flecks under the jitter keep their light.
#include "tavik_render_pass_taa/taa.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include <glm/glm.hpp>

#include "tavik_camera/camera.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace tavik_render_pass_taa {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

using Image = std::function<float(std::uint32_t, std::uint32_t)>;

class TaaGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  std::shared_ptr<api::Texture> half_texture(const char* name, std::uint32_t size, const Image& value, bool grey) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.width = size;
    desc.height = size;
    return texture_from_texels(name, desc, [&](std::uint32_t x, std::uint32_t y) {
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 4; ++c) {
        const float v = c == 3 ? 1.0f : (grey || c == 0 ? value(x, y) : 0.0f);
        const _Float16 half = static_cast<_Float16>(v);
        std::memcpy(&bytes[c * 2], &half, 2);
      }
      return bytes;
    });
  }

  struct Frame {
    bool had_history = false;
    std::vector<float> red;  // of the target
  };
  // `motion_x`: every pixel's surface was last frame at its uv plus this;
  // `jitter`: the camera's offset in pixels the image was drawn with;
  // `keep_range`: as the renderer passes it.
  Frame frame(std::uint32_t size, const Image& image, bool reset, float motion_x = 0.0f,
              std::array<float, 2> jitter = {0.0f, 0.0f}, bool keep_range = true) {
    const auto color = half_texture("TAA colour", size, image, true);
    const auto depth = half_texture("TAA depth", size, [](auto, auto) { return 0.5f; }, false);
    const auto motion = half_texture("TAA reprojection", size, [&](auto, auto) { return motion_x; }, false);
    rg::RenderGraph graph = new_graph();
    if (!taa_) taa_.emplace(graph.store());
    const rg::RenderGraphTexture c = graph.import_texture(color);
    const rg::RenderGraphTexture d = graph.import_texture(depth);
    const rg::RenderGraphTexture r = graph.import_texture(motion);
    const rg::RenderGraphTexture target =
        taa_->render(shaders(), graph, {c, d, r}, jitter[0], jitter[1], reset, keep_range);
    Frame result;
    result.had_history = !std::holds_alternative<rg::binding::Empty>(graph.passes().back().bindings[2]);
    const std::uint64_t number = graph.enqueue_readback({}, std::span(&target, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), number);
    if (!contents) return result;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = api::TextureFormat::R16g16b16a16Sfloat.aligned_row_pitch(size);
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        _Float16 half;
        std::memcpy(&half, bytes.data() + y * pitch + x * 8, 2);
        result.red.push_back(static_cast<float>(half));
      }
    }
    return result;
  }

  std::optional<TaaSystem> taa_;
};

float pattern(std::uint32_t x, std::uint32_t y) { return static_cast<float>((x * 7 + y * 13) % 17) / 16.0f; }

TEST_F(TaaGpuTest, StillImagePassesAndHistoryFollowsTheFrames) {
  const std::uint32_t size = 64;
  const bool resets[] = {false, false, false, true, false};
  const bool expected_history[] = {false, true, true, false, true};
  for (std::size_t i = 0; i < std::size(resets); ++i) {
    const Frame f = frame(size, pattern, resets[i]);
    EXPECT_EQ(f.had_history, expected_history[i]) << "frame " << i;
    ASSERT_EQ(f.red.size(), std::size_t{size} * size);
    std::size_t failures = 0;
    for (std::uint32_t t = 0; t < f.red.size(); ++t) {
      const float expected = static_cast<float>(static_cast<_Float16>(pattern(t % size, t / size)));
      if (std::abs(f.red[t] - expected) > 1e-3f && failures++ < 3) {
        ADD_FAILURE() << "frame " << i << " texel " << t << ": " << f.red[t] << " != " << expected;
      }
    }
    EXPECT_EQ(failures, 0u) << "frame " << i;
  }
  // A new extent has no history of its own.
  EXPECT_FALSE(frame(32, pattern, false).had_history);
  EXPECT_TRUE(frame(32, pattern, false).had_history);
}

// Last frame's grey 0.5 under a checkerboard of 0.375 and 0.625 lies within
// its neighbourhoods; the bright band at the left edge (0.875) clamps it up.
// Where nothing moved the range the grey frame showed is kept, shrunk by an
// eighth towards this frame's; where the surface moves now, or what was
// there last frame moved, the clamp is this frame's neighbourhood alone, so
// a moving surface leaves no trail; so it is on a frame whose surfaces
// changed their look (a map's pages arrived), so what they showed before
// (a map drawn white while none of it was there) goes with the camera held.
TEST_F(TaaGpuTest, HistoryIsClampedToTheRangeItsNeighbourhoodShowedAndBlended) {
  const std::uint32_t size = 64;
  const auto grey = [](std::uint32_t, std::uint32_t) { return 0.5f; };
  const auto board = [](std::uint32_t x, std::uint32_t y) {
    if (x < 8) return 0.875f;
    return (x + y) % 2 == 0 ? 0.375f : 0.625f;
  };
  // Whole pixels of motion, so the uniform grey reads as itself wherever it is read.
  const float moved = -2.0f / static_cast<float>(size);
  const struct {
    const char* name;
    float first_motion;
    float second_motion;
    float range_kept;
    bool keep_range = true;
  } cases[] = {
      {"still", 0.0f, 0.0f, 0.875f},
      {"the surface moves", 0.0f, moved, 0.0f},
      {"what was there moved", moved, 0.0f, 0.0f},
      {"the surfaces changed their look", 0.0f, 0.0f, 0.0f, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taa_.reset();
    ASSERT_FALSE(frame(size, grey, false, c.first_motion).had_history);
    const Frame f = frame(size, board, false, c.second_motion, {0.0f, 0.0f}, c.keep_range);
    ASSERT_TRUE(f.had_history);
    ASSERT_EQ(f.red.size(), std::size_t{size} * size);
    std::size_t failures = 0;
    for (std::uint32_t y = 0; y < size; ++y) {
      for (std::uint32_t x = 0; x < size; ++x) {
        float low = 1.0f, high = 0.0f;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(static_cast<int>(x) + dx, 0, static_cast<int>(size) - 1);
            const int ny = std::clamp(static_cast<int>(y) + dy, 0, static_cast<int>(size) - 1);
            low = std::min(low, board(nx, ny));
            high = std::max(high, board(nx, ny));
          }
        }
        low = std::min(low, low + (0.5f - low) * c.range_kept);
        high = std::max(high, high + (0.5f - high) * c.range_kept);
        const float expected = std::clamp(0.5f, low, high) * 0.9f + board(x, y) * 0.1f;
        if (std::abs(f.red[y * size + x] - expected) > 1e-3f && failures++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << "): " << f.red[y * size + x] << " != " << expected;
        }
      }
    }
    EXPECT_EQ(failures, 0u);
  }
}

// A ramp moved two pixels to the right: with the motion the history read is
// the current colour itself, so the blend changes nothing; history read in
// place would be clamped a step brighter than the ramp.
TEST_F(TaaGpuTest, HistoryIsReadWhereTheSurfaceWasLastFrame) {
  const std::uint32_t size = 64;
  const auto ramp = [](std::uint32_t x, std::uint32_t) { return static_cast<float>(x) / 64.0f; };
  const auto moved = [](std::uint32_t x, std::uint32_t) { return static_cast<float>(std::max(x, 2u) - 2) / 64.0f; };
  ASSERT_FALSE(frame(size, ramp, false).had_history);
  const Frame f = frame(size, moved, false, -2.0f / static_cast<float>(size));
  ASSERT_TRUE(f.had_history);
  ASSERT_EQ(f.red.size(), std::size_t{size} * size);
  std::size_t failures = 0;
  for (std::uint32_t t = 0; t < f.red.size(); ++t) {
    const float expected = moved(t % size, t / size);
    if (std::abs(f.red[t] - expected) > 1e-3f && failures++ < 5) {
      ADD_FAILURE() << "texel " << t << ": " << f.red[t] << " != " << expected;
    }
  }
  EXPECT_EQ(failures, 0u);
}

// A plane at unit depth in front of `camera`, shaded by where each pixel's
// ray meets it (a linear ramp in both directions), as the camera draws it at
// pixel centres through `clip_to_view`: jittered, or not.
float plane_seen(const glm::mat4& clip_to_view, std::uint32_t size, std::uint32_t x, std::uint32_t y) {
  const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
  const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
  const glm::vec4 view = clip_to_view * glm::vec4(u * 2.0f - 1.0f, 1.0f - v * 2.0f, 0.5f, 1.0f);
  const glm::vec2 on_plane = glm::vec2(view) / view.z;
  return 1.0f + 0.5f * on_plane.x + 0.5f * on_plane.y;
}

// Still frames a camera drew with the jitter of each row: TAA reads each
// where the unjittered pixel centre was drawn, so every output is the
// unjittered frame, with history and without, and nothing moves from frame
// to frame. The ramp is linear, so bilinear reads are exact inside the
// 1-texel border. Read where the camera's offset points instead, a frame is
// off by twice the jitter in that direction.
TEST_F(TaaGpuTest, AFrameDrawnWithTheCamerasJitterComesOutUnjittered) {
  const std::uint32_t size = 64;
  tavik_camera::CameraController controller;
  controller.viewport_size = {size, size};
  tavik_camera::Camera camera(controller);
  const std::array<float, 2> jitters[] = {{0.375f, -0.25f}, {-0.3125f, 0.4375f}, {0.125f, 0.3125f}};
  for (std::size_t i = 0; i < std::size(jitters); ++i) {
    camera.new_frame(controller, tavik_camera::Camera::Jitter(jitters[i][0], jitters[i][1]), 0);
    ASSERT_EQ(camera.jitter.z, jitters[i][0]);
    const glm::mat4 jittered = camera.current.clip_to_view;
    const glm::mat4 unjittered = camera.current.clip_to_view_no_jitter;
    const Frame f = frame(
        size, [&](std::uint32_t x, std::uint32_t y) { return plane_seen(jittered, size, x, y); }, false, 0.0f,
        jitters[i]);
    EXPECT_EQ(f.had_history, i > 0);
    ASSERT_EQ(f.red.size(), std::size_t{size} * size);
    std::size_t failures = 0;
    for (std::uint32_t y = 1; y + 1 < size; ++y) {
      for (std::uint32_t x = 1; x + 1 < size; ++x) {
        const float expected = plane_seen(unjittered, size, x, y);
        if (std::abs(f.red[y * size + x] - expected) > 1.5e-3f && failures++ < 5) {
          ADD_FAILURE() << "frame " << i << " (" << x << ", " << y << "): " << f.red[y * size + x]
                        << " != " << expected;
        }
      }
    }
    EXPECT_EQ(failures, 0u) << "frame " << i;
  }
}

// Light that shows in some frames only, resolved under the program's jitter
// sequence: once resolved, the frame's mean is the mean of what the camera
// drew, weighed as the history weighs its frames. In a still scene of sparse
// bright flecks narrower than a pixel, each frame point-samples the scene at
// its jittered pixel centres, so a fleck shows only when a pixel centre falls
// on it; in a noisy frame (one sample a pixel of light that comes from few
// directions) a sparse sixteenth of the pixels is bright, new ones each
// frame. A clamp to this frame's neighbourhood alone drops that light from the
// history in the frames that miss it: it leaves the flecks a seventh of their
// light and the noisy frame two fifths of its mean.
TEST_F(TaaGpuTest, LightShownInSomeFramesOnlyKeepsItsShareOfTheResolvedFrame) {
  const std::uint32_t size = 64;
  const std::uint32_t frames = 48;
  const float ground = 0.05f;
  // One fleck of half a pixel a side in each 4 × 4 block, at a spread place inside it.
  const float side = 0.5f;
  std::vector<std::array<float, 2>> flecks;
  for (std::uint32_t by = 0; by < size / 4; ++by) {
    for (std::uint32_t bx = 0; bx < size / 4; ++bx) {
      const std::uint32_t i = by * (size / 4) + bx;
      flecks.push_back({static_cast<float>(bx * 4) + 0.5f + 2.5f * tavik_temporal_accumulation::halton(i + 1, 2),
                        static_cast<float>(by * 4) + 0.5f + 2.5f * tavik_temporal_accumulation::halton(i + 1, 3)});
    }
  }
  const auto fleck_scene = [&](std::uint32_t, std::array<float, 2> jitter) -> Image {
    return [&, jitter](std::uint32_t x, std::uint32_t y) {
      // Row y's centre shows the scene at y + 0.5 − jitter: clip space's y points up.
      const float sx = static_cast<float>(x) + 0.5f + jitter[0];
      const float sy = static_cast<float>(y) + 0.5f - jitter[1];
      const auto cell = [&](float v) {
        return std::min(static_cast<std::size_t>(v / 4.0f), std::size_t{size / 4 - 1});
      };
      const auto block = flecks[cell(sy) * (size / 4) + cell(sx)];
      const bool on = sx >= block[0] && sx < block[0] + side && sy >= block[1] && sy < block[1] + side;
      return on ? 4.0f : ground;
    };
  };
  const auto noise = [&](std::uint32_t n, std::array<float, 2>) -> Image {
    return [n, ground](std::uint32_t x, std::uint32_t y) {
      std::uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ ((n + 1) * 83492791u);
      h = (h ^ (h >> 15)) * 2246822519u;
      return ((h >> 13) & 15u) == 0 ? 2.0f : ground;
    };
  };
  const struct {
    const char* name;
    std::function<Image(std::uint32_t, std::array<float, 2>)> drawn;
  } cases[] = {{"flecks narrower than a pixel", fleck_scene}, {"a noisy frame", noise}};
  const std::uint32_t kShippedPhaseCount = 128;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    taa_.reset();
    tavik_temporal_accumulation::TemporalJitter sequence;
    double drawn = 0.0;
    double resolved = 0.0;
    for (std::uint32_t n = 0; n < frames; ++n) {
      const std::array<float, 2> jitter = sequence.next(kShippedPhaseCount, n);
      const Image image = c.drawn(n, jitter);
      const Frame f = frame(size, image, false, 0.0f, jitter);
      ASSERT_EQ(f.red.size(), std::size_t{size} * size);
      // Both inside a border of one texel, whose bilinear reads the clamp sampler repeats.
      double mean = 0.0;
      resolved = 0.0;
      for (std::uint32_t y = 1; y + 1 < size; ++y) {
        for (std::uint32_t x = 1; x + 1 < size; ++x) {
          mean += image(x, y);
          resolved += f.red[y * size + x];
        }
      }
      mean /= (size - 2) * (size - 2);
      resolved /= (size - 2) * (size - 2);
      drawn = n == 0 ? mean : drawn + (mean - drawn) * kCurrentWeight;
    }
    // Of the light above the ground, which is what comes and goes.
    EXPECT_NEAR(resolved - ground, drawn - ground, 0.03 * (drawn - ground))
        << "resolved " << resolved << ", drawn " << drawn;
  }
}

}  // namespace
}  // namespace tavik_render_pass_taa
