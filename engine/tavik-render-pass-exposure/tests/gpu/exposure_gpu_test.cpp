// Auto exposure meters real frames on lavapipe (validation and synchronization
// checks on): a flat image reads back its own luminance within 1 % in every
// metering mode, and the read-back reaches `latest_luminance` in the first
// later frame that finds it finished.
#include "tavik_render_pass_exposure/exposure.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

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

  // A 64×64 half-float image of one grey.
  std::shared_ptr<api::Texture> flat_image(float grey) {
    api::TextureCreateDesc desc;
    desc.format = api::TextureFormat::R16g16b16a16Sfloat;
    desc.usage = api::TextureUsage::SAMPLED;
    desc.width = 64;
    desc.height = 64;
    const _Float16 value = static_cast<_Float16>(grey);
    const _Float16 one = static_cast<_Float16>(1.0f);
    return texture_from_texels("Flat scene", desc, [&](std::uint32_t, std::uint32_t) {
      std::vector<std::uint8_t> bytes(8);
      for (int c = 0; c < 3; ++c) std::memcpy(&bytes[c * 2], &value, 2);
      std::memcpy(&bytes[6], &one, 2);
      return bytes;
    });
  }

  void frame(Exposure& exposure, const std::shared_ptr<api::Texture>& image) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture color = graph.import_texture(image);
    ExposureInputs inputs{lens, camera, shaders(), graph, color, nullptr, 0.016f};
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

}  // namespace
}  // namespace tavik_render_pass_exposure
