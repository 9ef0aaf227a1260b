// ReSTIR's direct light in the hybrid frame over many frames of a still
// camera: the frame composer over the default scene at 64×48 on lavapipe,
// under validation with its synchronization checks, in the inline ray-tracing
// kind's preset and defaults with ReSTIR on. The camera stands above the
// glowing egg, looking down at it and the ground it lights.
//
// ReSTIR's output (the emissive surfaces' direct light alone) is read back
// frame by frame. The reference is the frame's own one-sample estimate, with
// both reuses off, averaged over twice as many frames. With temporal reuse
// each frame's total once the history has settled and, over the last half of
// the frames, each lit region of a 4 × 3 grid stay within a stated bound of
// it: a history whose weight grew from frame to frame would leave both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "free_frame_fixture.hpp"
#include "orsane_benchmark_settings/benchmark_settings.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_restir/restir.hpp"

namespace orsane_hybrid_frame {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
namespace settings = orsane_benchmark_settings;

constexpr std::uint32_t kWidth = testing::FreeFrameTest::kWidth;
constexpr std::uint32_t kHeight = testing::FreeFrameTest::kHeight;
constexpr std::uint32_t kColumns = 4;
constexpr std::uint32_t kRows = 3;
constexpr int kFrames = 24;
constexpr int kReferenceFrames = 48;
// From this frame on the history holds enough samples that a frame's total
// stays within `kFrameBound` of the reference's (the one-sample frames alone
// spread by about a quarter around their mean).
constexpr int kSettledFrame = 6;
constexpr double kFrameBound = 0.3;
// A region's mean over the last half of the frames against the reference's:
// the dimmest lit regions' one-sample means are rough.
constexpr double kRegionBound = 0.5;

// The hybrid frame, reading back ReSTIR's output (what its shading pass last
// wrote) of every frame that runs it.
class ReadingRenderer final : public orsane_app::SceneRenderer {
 public:
  orsane_app::SceneRenderOutput render(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context) override {
    orsane_app::SceneRenderOutput drawn = frame_.render(graph, context);
    readback.reset();
    std::optional<rg::RenderGraphHandle> output;
    for (const rg::PassRecord& pass : graph.passes()) {
      if (pass.name.view() == tavik_restir::kShadingPass && !pass.writes.empty()) output = pass.writes.front();
    }
    if (!output) return drawn;
    const api::TextureCreateDesc desc =
        rg::TextureDesc::create(rg::TextureDimension::d2(kWidth, kHeight), api::TextureFormat::R11g11b10Ufloat,
                                api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED)
            .to_create_desc();
    const rg::RenderGraphTexture written{desc, rg::DebugName::borrowed("ReSTIR output"),
                                         rg::MutRenderGraphHandle(output->index, output->version + 1)};
    readback = graph.enqueue_readback({}, std::span(&written, 1));
    return drawn;
  }
  bool jitters_camera() const override { return frame_.jitters_camera(); }

  std::optional<std::uint64_t> readback;

 private:
  HybridSceneRenderer frame_;
};

// Texel luminances, rows top down.
using Image = std::vector<double>;

double total(const Image& image) {
  double sum = 0.0;
  for (const double v : image) sum += v;
  return sum;
}

std::vector<double> region_means(const Image& image) {
  std::vector<double> means;
  for (std::uint32_t row = 0; row < kRows; ++row) {
    for (std::uint32_t column = 0; column < kColumns; ++column) {
      double sum = 0.0;
      std::size_t count = 0;
      for (std::uint32_t y = row * kHeight / kRows; y < (row + 1) * kHeight / kRows; ++y) {
        for (std::uint32_t x = column * kWidth / kColumns; x < (column + 1) * kWidth / kColumns; ++x) {
          sum += image[std::size_t{y} * kWidth + x];
          ++count;
        }
      }
      means.push_back(sum / static_cast<double>(count));
    }
  }
  return means;
}

class RestirHistoryTest : public testing::FreeFrameTest {
 protected:
  void configure() override {
    orsane_core::RunSettings run;
    run.kind = settings::BenchmarkKind::RayTracingInline;
    run.mode = settings::RenderMode::Inline;
    run.values = orsane_core::BenchmarkDefinition::for_kind(run.kind).defaults();
    std::vector<settings::WindowRequest> requests;
    settings::BenchmarkSettings::from_run(run).apply_to_toggles(requests);
    tavik_hybrid_renderer::kRestir.set(true);
    composer_->set_hooks(&camera_);
  }
  void TearDown() override {
    FreeFrameTest::TearDown();
    tavik_hybrid_renderer::kRestir.set(false);
    tavik_restir::kTemporalReuse.set(true);
    tavik_restir::kSpatialReuse.set(true);
  }

  // ReSTIR's output of the frame just drawn; empty (and a failure) without one.
  Image restir_luminance() {
    Image luminance;
    const auto contents = renderer_->readback ? store_->try_take_readback(*renderer_->readback) : std::nullopt;
    if (!contents || contents->textures.size() != 1) {
      ADD_FAILURE() << "the frame's ReSTIR output was not read back";
      return luminance;
    }
    const std::span<const std::byte> bytes = contents->textures[0]->mapped_contents();
    const std::size_t pitch = api::TextureFormat::R11g11b10Ufloat.aligned_row_pitch(kWidth);
    if (bytes.size() < pitch * (kHeight - 1) + std::size_t{kWidth} * 4) {
      ADD_FAILURE() << "ReSTIR's output read back " << bytes.size() << " bytes";
      return luminance;
    }
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint32_t word = 0;
        std::memcpy(&word, bytes.data() + y * pitch + std::size_t{x} * 4, 4);
        const std::array<float, 3> c = unpack_r11g11b10(word);
        luminance.push_back(0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]);
      }
    }
    return luminance;
  }

  // `count` frames of ReSTIR with the reuses given.
  std::vector<Image> frames(int count, bool temporal, bool spatial) {
    tavik_restir::kTemporalReuse.set(temporal);
    tavik_restir::kSpatialReuse.set(spatial);
    std::vector<Image> images;
    for (int i = 0; i < count && !HasFailure(); ++i) {
      frame();
      images.push_back(restir_luminance());
    }
    return images;
  }

  testing::StillEggCamera camera_;
  std::shared_ptr<ReadingRenderer> renderer_ = std::make_shared<ReadingRenderer>();
};

TEST_F(RestirHistoryTest, WithTemporalReuseEveryFrameStaysAtTheOneSampleFramesLevel) {
  composer_->renderers().set(std::nullopt, renderer_);
  load_the_scene();
  if (HasFatalFailure()) return;
  const std::vector<Image> one_sample = frames(kReferenceFrames, false, false);
  const std::vector<Image> reused = frames(kFrames, true, false);
  ASSERT_FALSE(HasFailure());

  Image reference(std::size_t{kWidth} * kHeight, 0.0);
  for (const Image& image : one_sample) {
    for (std::size_t t = 0; t < reference.size(); ++t) reference[t] += image[t] / kReferenceFrames;
  }
  const double reference_total = total(reference);
  ASSERT_GT(reference_total, 0.0) << "the egg lights nothing";
  for (std::size_t f = kSettledFrame; f < reused.size(); ++f) {
    EXPECT_NEAR(total(reused[f]) / reference_total, 1.0, kFrameBound) << "frame " << f;
  }

  Image late(reference.size(), 0.0);
  for (std::size_t f = kFrames / 2; f < reused.size(); ++f) {
    for (std::size_t t = 0; t < late.size(); ++t) late[t] += reused[f][t] / (kFrames - kFrames / 2);
  }
  const std::vector<double> expected = region_means(reference);
  const std::vector<double> measured = region_means(late);
  const double brightest = *std::ranges::max_element(expected);
  int lit = 0;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    if (expected[r] < brightest / 20.0) continue;
    ++lit;
    EXPECT_NEAR(measured[r] / expected[r], 1.0, kRegionBound) << "region " << r;
  }
  EXPECT_GE(lit, 6) << "the egg must light half the view";
}

}  // namespace
}  // namespace orsane_hybrid_frame
