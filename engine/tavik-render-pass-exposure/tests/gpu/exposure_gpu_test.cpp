// Auto exposure meters real frames on lavapipe (validation and synchronization
// checks on): a flat image reads back its own luminance within 1 % in every
// metering mode, and the read-back reaches `latest_luminance` in the first
// later frame that finds it finished. A frame of a few noisy samples meters
// as the converged frame of the same radiance. A rewind to a mark forgets the
// frames metered since.
#include "tavik_render_pass_exposure/exposure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_render_pass_exposure {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

class ExposureGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  void TearDown() override {
    kCompensationMode.set(ExposureCompensationMode::CameraExposure);
    kMeteringMode.set(ExposureMeteringMode::MultiZone);
    GpuFrameTest::TearDown();
  }

  // A `width`×`height` half-float image whose texel (x, y) is the grey `grey(x, y)`.
  std::shared_ptr<api::Texture> grey_image(std::uint32_t width, std::uint32_t height,
                                           const std::function<float(std::uint32_t, std::uint32_t)>& grey) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = width;
    desc.height = height;
    const _Float16 one = static_cast<_Float16>(1.0f);
    return texture_from_texels("Metered scene", desc, [&](std::uint32_t x, std::uint32_t y) {
      const _Float16 value = static_cast<_Float16>(grey(x, y));
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 3; ++c) std::memcpy(&bytes[c * 2], &value, 2);
      std::memcpy(&bytes[6], &one, 2);
      return bytes;
    });
  }

  // A 64×64 image of one grey.
  std::shared_ptr<api::Texture> flat_image(float grey) {
    return grey_image(64, 64, [grey](std::uint32_t, std::uint32_t) { return grey; });
  }

  // The luminance auto exposure reads back for `image`, metered in `mode`.
  float metered_luminance(ExposureMeteringMode mode, const std::shared_ptr<api::Texture>& image) {
    kMeteringMode.set(mode);
    Exposure exposure;
    frame(exposure, image);
    frame(exposure, image);
    return exposure.latest_luminance;
  }

  void frame(Exposure& exposure, const std::shared_ptr<api::Texture>& image) { frame(exposure, image, lens); }
  void frame(Exposure& exposure, const std::shared_ptr<api::Texture>& image, tavik_camera::CameraLens& driven) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture color = graph.import_texture(image);
    ExposureInputs inputs{driven, camera, shaders(), graph, color, nullptr, 0.016f};
    exposure.render(inputs);
    run(rg::compile(std::move(graph)));
  }

  tavik_camera::CameraLens lens;
  tavik_camera::Camera camera{tavik_camera::CameraController{}};
};

TEST_F(ExposureGpuTest, FlatImageMetersItsLuminance) {
  kCompensationMode.set(ExposureCompensationMode::AutoExposure);
  for (const ExposureMeteringMode mode :
       {ExposureMeteringMode::Average, ExposureMeteringMode::Center, ExposureMeteringMode::MultiZone}) {
    kMeteringMode.set(mode);
    for (const float grey : {0.18f, 3.0f}) {
      Exposure exposure;
      const auto image = flat_image(grey);
      frame(exposure, image);
      ASSERT_EQ(exposure.pending_readbacks.size(), 1u);
      EXPECT_EQ(exposure.latest_luminance, 1.0f);
      // The first frame's read-back finished before the second drains it.
      frame(exposure, image);
      EXPECT_EQ(exposure.pending_readbacks.size(), 1u);
      // The half float holds the grey to 1/2048; the luminance weights sum to 1.
      const float stored = static_cast<float>(static_cast<_Float16>(grey));
      EXPECT_NEAR(exposure.latest_luminance, stored, 0.01f * stored) << static_cast<int>(mode) << " " << grey;
      EXPECT_EQ(exposure.previous_luminance, 1.0f);
    }
  }
}

// Frames metered between a mark and the rewind to it leave nothing behind:
// the rewound exposure and its lens go on as one that never metered them, bit
// for bit, though the last of them was still being read back at the rewind.
TEST_F(ExposureGpuTest, RewindingToAMarkForgetsTheFramesSince) {
  kCompensationMode.set(ExposureCompensationMode::AutoExposure);
  const auto grey = flat_image(0.18f);
  const auto bright = flat_image(3.0f);
  Exposure rewound;
  Exposure reference;
  tavik_camera::CameraLens rewound_lens;
  tavik_camera::CameraLens reference_lens;
  const auto expect_same = [&] {
    EXPECT_EQ(rewound.latest_luminance, reference.latest_luminance);
    EXPECT_EQ(rewound.previous_luminance, reference.previous_luminance);
    EXPECT_EQ(rewound.exposure, reference.exposure);
    EXPECT_EQ(rewound_lens.f_stop, reference_lens.f_stop);
    EXPECT_EQ(rewound_lens.shutter_time, reference_lens.shutter_time);
    EXPECT_EQ(rewound_lens.target_iso, reference_lens.target_iso);
  };
  for (int i = 0; i < 2; ++i) {
    frame(rewound, grey, rewound_lens);
    frame(reference, grey, reference_lens);
  }
  rewound.mark(rewound_lens);
  for (int i = 0; i < 3; ++i) frame(rewound, bright, rewound_lens);
  ASSERT_GT(rewound.latest_luminance, 2.9f) << "the frames since the mark were metered";
  ASSERT_NE(rewound.exposure, reference.exposure);
  ASSERT_EQ(rewound.pending_readbacks.size(), 1u);
  rewound.rewind_to_mark(rewound_lens);
  expect_same();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    frame(rewound, grey, rewound_lens);
    frame(reference, grey, reference_lens);
    expect_same();
    EXPECT_EQ(rewound.pending_readbacks.size(), 1u);
  }
  // The mark is used up: a second rewind keeps the adaptation.
  rewound.rewind_to_mark(rewound_lens);
  expect_same();
}

// The radiance of a still view: a bright sky over ground whose lit and shaded
// patches span two decades, as the benchmark scene's frames do.
float converged_radiance(std::uint32_t x, std::uint32_t y) {
  if (y < 60) return 2.5f;
  const bool lit = ((x / 24) + (y / 18)) % 2 == 0;
  return (lit ? 0.4f : 0.03f) * (1.0f + 0.5f * static_cast<float>(x % 40) / 40.0f);
}

// Two path samples per texel of that radiance, each unbiased and
// heavy-tailed as indirect light is: zero nineteen times in twenty, twenty
// times the radiance otherwise (fixed seed). Most texels come out black, a
// few far too bright.
std::vector<float> two_sample_frame(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(100);
  std::bernoulli_distribution hit(0.05);
  std::vector<float> frame;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const float hits = static_cast<float>(hit(random)) + static_cast<float>(hit(random));
      frame.push_back(converged_radiance(x, y) * hits * 20.0f / 2.0f);
    }
  }
  return frame;
}

TEST_F(ExposureGpuTest, ANoisyFrameMetersAsItsConvergedFrame) {
  kCompensationMode.set(ExposureCompensationMode::AutoExposure);
  const auto converged = grey_image(320, 180, converged_radiance);
  const std::vector<float> samples = two_sample_frame(320, 180);
  const auto noisy = grey_image(320, 180, [&](std::uint32_t x, std::uint32_t y) { return samples[y * 320 + x]; });
  const auto dark = std::count_if(samples.begin(), samples.end(), [](float v) { return v < 0.01f; });
  ASSERT_GT(dark, 320 * 180 / 2) << "the noisy frame leaves most texels black";
  for (const ExposureMeteringMode mode : {ExposureMeteringMode::Average, ExposureMeteringMode::MultiZone}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const float reference = metered_luminance(mode, converged);
    const float metered = metered_luminance(mode, noisy);
    // Between the ground's 0.03 and the sky's 2.5, so the meter saw the view.
    EXPECT_GT(reference, 0.1f);
    EXPECT_LT(reference, 1.5f);
    // A per-texel log-average of the noisy frame reads it several times too dark.
    EXPECT_NEAR(metered, reference, 0.05f * reference);
  }
}

}  // namespace
}  // namespace tavik_render_pass_exposure
