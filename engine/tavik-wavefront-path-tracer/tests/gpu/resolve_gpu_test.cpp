// The accumulation resolve on lavapipe (validation and synchronization checks
// on), 64×64 at two samples per pixel: after k frames without restart the
// texture holds the mean of the k single-frame images (each frame's sum over
// its samples divided by the sample count), and a reset starts the mean over
// from the frame that asked for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kResolveSize = 64;
constexpr std::uint32_t kSamples = 2;
constexpr std::size_t kResolvePixels = std::size_t{kResolveSize} * kResolveSize;

// Frame f's radiance summed over its samples, channel c of pixel p: values
// that differ per frame, pixel and channel.
float gathered(std::uint32_t frame, std::size_t pixel, std::uint32_t channel) {
  const std::uint32_t h = static_cast<std::uint32_t>(pixel * 2654435761u) ^ (frame * 40503u + channel * 977u);
  return static_cast<float>(h % 1000u) / 250.0f;
}

class WavefrontResolveGpuTest : public rg::gpu_testing::GpuFrameTest {
 protected:
  // One frame's resolve; the texture's red, green and blue channels as read back.
  std::vector<float> frame(std::uint32_t number, bool reset) {
    rg::RenderGraph graph = new_graph();
    if (!accumulation_) accumulation_ = WavefrontAccumulation::create(graph.store());
    std::vector<float> radiance(kResolvePixels * 3);
    for (std::size_t p = 0; p < kResolvePixels; ++p) {
      for (std::uint32_t c = 0; c < 3; ++c) radiance[p * 3 + c] = gathered(number, p, c);
    }
    const rg::RenderGraphBuffer accumulated = graph.create_buffer_from_data(
        "WFPT accumulated", api::MemoryLocation::GpuOnly, api::BufferUsage::Storage, std::span<const float>(radiance));
    WavefrontPathTracerConstants constants;
    constants.accumulation_width = constants.render_width = kResolveSize;
    constants.accumulation_height = constants.render_height = kResolveSize;
    constants.samples_per_pixel = kSamples;
    const rg::RenderGraphTexture output =
        WavefrontPathTracer::resolve(*accumulation_, graph, shaders(), constants, accumulated, reset);
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    std::vector<float> rgb;
    if (!contents) return rgb;
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = output.desc.format.aligned_row_pitch(kResolveSize);
    for (std::uint32_t y = 0; y < kResolveSize; ++y) {
      for (std::uint32_t x = 0; x < kResolveSize; ++x) {
        float texel[4];
        std::memcpy(texel, bytes.data() + y * pitch + x * 16, 16);
        rgb.insert(rgb.end(), texel, texel + 3);
      }
    }
    return rgb;
  }

  std::optional<WavefrontAccumulation> accumulation_;
};

TEST_F(WavefrontResolveGpuTest, AccumulatedFramesAreTheMeanOfTheSingleFramesUntilAReset) {
  const struct {
    bool reset;
    std::uint32_t first;  // the first frame of the mean
  } frames[] = {{false, 0}, {false, 0}, {false, 0}, {false, 0}, {true, 4}, {false, 4}, {false, 4}};
  for (std::uint32_t f = 0; f < std::size(frames); ++f) {
    const std::vector<float> rgb = frame(f, frames[f].reset);
    ASSERT_EQ(rgb.size(), kResolvePixels * 3) << "frame " << f;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      double mean = 0.0;
      for (std::uint32_t k = frames[f].first; k <= f; ++k) mean += gathered(k, i / 3, i % 3) / kSamples;
      mean /= f - frames[f].first + 1;
      if (std::abs(rgb[i] - mean) > 1e-5 * (1.0 + mean) && failures++ < 3) {
        ADD_FAILURE() << "frame " << f << " value " << i << ": " << rgb[i] << " != " << mean;
      }
    }
    EXPECT_EQ(failures, 0u) << "frame " << f;
    EXPECT_EQ(accumulation_->accumulated_frames, f - frames[f].first + 1);
  }
}

}  // namespace
}  // namespace tavik_wavefront_path_tracer
