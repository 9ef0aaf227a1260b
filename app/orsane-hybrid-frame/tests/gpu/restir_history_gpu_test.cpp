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
// it: a history whose weight grew from frame to frame would leave both. With
// spatial reuse on as well, the median frame and the regions stay there: a
// history that counted the confidence of neighbours that could not have drawn
// the kept sample would darken them.
//
// Drawn through the light tree the frame builds over the same triangle lights
// ("eef85b5043769168") instead of the CDF, independent one-sample frames light
// every lit region as the CDF's do, within a bound that a flat or a mirrored
// view misses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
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

// The texel by texel mean of `images`.
Image mean_of(std::span<const Image> images) {
  Image mean(std::size_t{kWidth} * kHeight, 0.0);
  for (const Image& image : images) {
    for (std::size_t t = 0; t < mean.size(); ++t) mean[t] += image[t] / static_cast<double>(images.size());
  }
  return mean;
}

// Each region's mean over independent frames and its standard error.
struct RegionEstimate {
  std::vector<double> mean;
  std::vector<double> error;
};
RegionEstimate region_estimate(std::span<const Image> images) {
  std::vector<std::vector<double>> per_frame;
  for (const Image& image : images) per_frame.push_back(region_means(image));
  const double n = static_cast<double>(images.size());
  RegionEstimate e{std::vector<double>(kColumns * kRows, 0.0), std::vector<double>(kColumns * kRows, 0.0)};
  for (std::size_t r = 0; r < e.mean.size(); ++r) {
    for (const std::vector<double>& means : per_frame) e.mean[r] += means[r] / n;
    double square = 0.0;
    for (const std::vector<double>& means : per_frame) square += (means[r] - e.mean[r]) * (means[r] - e.mean[r]);
    e.error[r] = std::sqrt(square / (n - 1.0) / n);
  }
  return e;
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
    kLightBvhSampling.set(false);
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

  // `count` frames of ReSTIR with the reuses given; fewer (and a failure) from
  // the first whose output was not read back.
  std::vector<Image> frames(int count, bool temporal, bool spatial) {
    tavik_restir::kTemporalReuse.set(temporal);
    tavik_restir::kSpatialReuse.set(spatial);
    std::vector<Image> images;
    for (int i = 0; i < count; ++i) {
      frame();
      Image image = restir_luminance();
      if (image.empty()) break;
      images.push_back(std::move(image));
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
  const Image reference = mean_of(frames(kReferenceFrames, false, false));
  const double reference_total = total(reference);
  ASSERT_GT(reference_total, 0.0) << "the egg lights nothing";
  const std::vector<double> expected = region_means(reference);
  const double brightest = *std::ranges::max_element(expected);

  // Each row starts from the last one's history, which its settling frames
  // replace. Spatial reuse spreads a rare bright sample over the pixels
  // around it, so that single frames flare as the one-sample frames do: its
  // row holds the median frame to the level.
  struct Row {
    const char* reuse;
    bool spatial;
  };
  for (const Row row : {Row{"temporal", false}, Row{"temporal and spatial", true}}) {
    SCOPED_TRACE(row.reuse);
    const std::vector<Image> reused = frames(kFrames, true, row.spatial);
    ASSERT_EQ(reused.size(), static_cast<std::size_t>(kFrames)) << "a frame's output was not read back";
    std::vector<double> levels;
    for (std::size_t f = kSettledFrame; f < reused.size(); ++f) levels.push_back(total(reused[f]) / reference_total);
    if (row.spatial) {
      std::ranges::nth_element(levels, levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2));
      EXPECT_NEAR(levels[levels.size() / 2], 1.0, kFrameBound) << "the median frame";
    } else {
      for (std::size_t f = 0; f < levels.size(); ++f) {
        EXPECT_NEAR(levels[f], 1.0, kFrameBound) << "frame " << f + kSettledFrame;
      }
    }
    const std::vector<double> measured = region_means(mean_of(std::span(reused).subspan(kFrames / 2)));
    int lit = 0;
    for (std::size_t r = 0; r < expected.size(); ++r) {
      if (expected[r] < brightest / 20.0) continue;
      ++lit;
      EXPECT_NEAR(measured[r] / expected[r], 1.0, kRegionBound) << "region " << r;
    }
    EXPECT_GE(lit, 6) << "the egg must light half the view";
  }
}

// Without reuse each frame is an independent estimate, so a region's standard
// error over the frames is the whole noise of its mean. The ground where the
// egg rests sees its nearest triangles at almost no distance, and the regions
// around it flare now in one frame, now in another, through either structure
// (over 320 frames each the region over the egg read 0.73 ± 0.16 of the CDF's,
// over the first 64 1.33 ± 0.27); the comparison is judged where the noise of
// 64 frames is well below the bound, which is most of the view. The bags are
// drawn without a shading point, so a tree that draws a light with another
// chance than it reports, or reads another light's power, moves every region
// the light reaches.
TEST_F(RestirHistoryTest, ThroughTheLightTreeEveryLitRegionIsLitAsThroughTheCdf) {
  constexpr int kTreeFrames = 64;
  constexpr double kBound = 0.1;
  composer_->renderers().set(std::nullopt, renderer_);
  load_the_scene();
  if (HasFatalFailure()) return;
  const std::vector<Image> cdf_frames = frames(kTreeFrames, false, false);
  kLightBvhSampling.set(true);
  const std::vector<Image> tree_frames = frames(kTreeFrames, false, false);
  ASSERT_EQ(cdf_frames.size() + tree_frames.size(), std::size_t{2 * kTreeFrames}) << "a frame was not read back";
  const RegionEstimate cdf = region_estimate(cdf_frames);
  const RegionEstimate tree = region_estimate(tree_frames);
  const double brightest = *std::ranges::max_element(cdf.mean);

  // The lit regions where the noise of the ratio (three standard errors of
  // the CDF's mean, taken for the tree's as well) lies within the bound.
  std::vector<std::size_t> judged;
  int lit = 0;
  for (std::size_t r = 0; r < cdf.mean.size(); ++r) {
    if (cdf.mean[r] < brightest / 20.0) continue;
    ++lit;
    if (3.0 * std::numbers::sqrt2 * cdf.error[r] / cdf.mean[r] < kBound) judged.push_back(r);
  }
  ASSERT_GE(lit, 6) << "the egg must light half the view";
  ASSERT_GE(judged.size() * 2, static_cast<std::size_t>(lit)) << "the noise of most lit regions is below the bound";
  const auto deviates = [&](const std::vector<double>& measured) {
    return std::ranges::any_of(judged,
                               [&](std::size_t r) { return std::abs(measured[r] / cdf.mean[r] - 1.0) > kBound; });
  };
  // The judged regions tell a flat and a mirrored view from the CDF's.
  const std::vector<double> flat(cdf.mean.size(), total(mean_of(cdf_frames)) / (kWidth * kHeight));
  std::vector<double> mirrored(cdf.mean.size(), 0.0);
  for (std::size_t r = 0; r < cdf.mean.size(); ++r) {
    mirrored[r] = cdf.mean[r - r % kColumns + (kColumns - 1 - r % kColumns)];
  }
  EXPECT_TRUE(deviates(flat));
  EXPECT_TRUE(deviates(mirrored));
  for (const std::size_t r : judged) {
    EXPECT_NEAR(tree.mean[r] / cdf.mean[r], 1.0, kBound)
        << "region " << r << ": CDF " << cdf.mean[r] << " ± " << cdf.error[r] << ", tree " << tree.mean[r] << " ± "
        << tree.error[r];
  }
}

}  // namespace
}  // namespace orsane_hybrid_frame
