// The upscaler front end without a GPU: render sizes per quality, the jitter
// phase counts and their single log line, selection with its fallback
// warnings for the vendor upscalers this platform lacks, when `prepare`
// reports a change and applies a pending request, the bounded wait on the last
// frame's fence, what `upscale` records, the window's default requests and
// the toggles the library registers.
#include "tavik_upscaling/upscaler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_mesh_picker/testing/named_pipelines.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"

namespace tavik_upscaling {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;

Upscaler make(const UpscalerRequest& request) {
  auto upscaler = Upscaler::create(request);
  EXPECT_TRUE(upscaler.has_value());
  return std::move(*upscaler);
}

UpscalerRequest fsr1(std::uint8_t quality) { return {kRequestFsr1, quality, 0, 1}; }

std::vector<CapturedRecord> records_at_least(Level level) {
  std::vector<CapturedRecord> kept;
  for (const auto& record : capture_logs().records()) {
    if (record.target == "tavik_upscaling" && record.level <= level) kept.push_back(record);
  }
  return kept;
}

TEST(UpscalerFrontEnd, RenderResolutionDividesByTheQualitysScaleAndTruncates) {
  const struct {
    UpscalerRequest request;
    Resolution display, render;
  } cases[] = {
      {fsr1(3), {1920, 1080}, {960, 540}},    // Performance
      {fsr1(0), {2560, 1440}, {1969, 1107}},  // Ultra Quality: 1969.23, 1107.69
      {fsr1(1), {1920, 1080}, {1280, 720}},   // Quality
      {fsr1(2), {1920, 1080}, {1129, 635}},   // Balanced
      {{kRequestFallback, 0, 0, 1}, {3840, 2161}, {3840, 2161}},
  };
  for (const auto& c : cases) {
    Upscaler upscaler = make(c.request);
    EXPECT_EQ(upscaler.render_resolution(c.display), c.render) << int(c.request.mode);
  }
}

TEST(UpscalerFrontEnd, AChangedFsr1QualityActsOnTheNextRenderResolution) {
  Upscaler upscaler = make(fsr1(1));
  std::get<fsr1::Fsr1Upscaler>(upscaler.active()).quality = 3;
  EXPECT_EQ(upscaler.render_resolution({1920, 1080}), (Resolution{960, 540}));
  EXPECT_FALSE(upscaler.pending_request().has_value());
}

TEST(UpscalerFrontEnd, TheStandardPhaseCountGrowsWithTheSquaredScale) {
  const struct {
    std::uint32_t render, display, count;
  } cases[] = {{1280, 2560, 32}, {1920, 1920, 8}, {1280, 1920, 18}, {960, 3840, 128}, {1, 4294967295U, 4294967295U}};
  for (const auto& c : cases) EXPECT_EQ(standard_jitter_phase_count(c.render, c.display), c.count) << c.render;
}

TEST(UpscalerFrontEnd, SpatialUpscalersUse128PhasesAndLogTheSequenceOnce) {
  capture_logs().clear();
  Upscaler upscaler = make({kRequestFallback, 0, 0, 1});
  EXPECT_EQ(upscaler.jitter_phase_count(960, 1920), 128U);
  EXPECT_EQ(upscaler.jitter_phase_count(960, 1920), 128U);
  EXPECT_EQ(records_at_least(Level::Info),
            (std::vector<CapturedRecord>{
                {Level::Info, "tavik_upscaling", "Camera jitter sequence: Halton23 with 128 phases (960 -> 1920)"}}));
}

TEST(UpscalerFrontEnd, UnsupportedVendorUpscalersFallBackWithTheirWarning) {
  const struct {
    UpscalerRequest request;
    const char* warning;  // none for the silent fallback and FSR 1
    std::int32_t type;
  } cases[] = {
      {{kRequestFidelityFx, 0, 2, 1}, "FSR2 is not supported. Using Fallback instead.", -1},
      {{kRequestFidelityFx, 0, 4, 3}, "FSR4 is not supported. Using Fallback instead.", -1},
      {{kRequestXess, 0, 105, 1}, "XeSS is not supported. Using Fallback instead.", -1},
      {{kRequestDlss, 0, 2, 1}, "DLSS is not supported. Using Fallback instead.", -1},
      {{kRequestNss, 0, 0, 1}, "NSS is not supported. Using Fallback instead.", -1},
      {{kRequestFallback, 0, 0, 1}, nullptr, -1},
      {fsr1(1), nullptr, 0},
  };
  for (const auto& c : cases) {
    capture_logs().clear();
    Upscaler upscaler = make(c.request);
    EXPECT_EQ(upscaler.upscaler_type(), c.type) << int(c.request.kind);
    std::vector<CapturedRecord> expected;
    if (c.warning != nullptr) expected.push_back({Level::Warn, "tavik_upscaling", c.warning});
    EXPECT_EQ(records_at_least(Level::Warn), expected);
  }
  // Only FSR 1 and the fallback exist here.
  Upscaler upscaler = make(fsr1(1));
  for (std::size_t i = 0; i < kUpscalerNames.size(); ++i) {
    const auto index = static_cast<UpscalerIndex>(i);
    EXPECT_EQ(upscaler.supported(index), index == UpscalerIndex::Fsr1 || index == UpscalerIndex::Fallback) << i;
  }
}

TEST(UpscalerFrontEnd, AnUnknownRequestKindIsAnError) {
  const auto unknown = Upscaler::create({9, 0, 0, 1});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown upscaler request kind 9");
  EXPECT_DEATH((void)Upscaler::create({kRequestFidelityFx, 0, 5, 1}), "internal error: entered unreachable code");
}

// A fence whose completed value the test sets, counting how often it is read.
class CountingFence final : public api::Fence {
 public:
  std::string debug_text() const override { return "counting fence"; }
  std::uint64_t completed_value() const override {
    ++reads;
    return completed.load();
  }
  void wait() override {}
  std::atomic<std::uint64_t> completed{0};
  mutable std::atomic<int> reads{0};
};

TEST(UpscalerFrontEnd, PrepareReportsAChangeOnlyForANewSizeOrARequestAndWaitsOnlyThen) {
  Upscaler upscaler = make(fsr1(1));
  auto fence = std::make_shared<CountingFence>();
  fence->completed = 5;
  upscaler.set_frame_fence({fence, 5});
  EXPECT_EQ(upscaler.prepare({1920, 1080}), true);
  const int reads_after_first = fence->reads.load();
  EXPECT_GT(reads_after_first, 0);
  EXPECT_EQ(upscaler.prepare({1920, 1080}), false);
  EXPECT_EQ(fence->reads.load(), reads_after_first);
  EXPECT_EQ(upscaler.prepare({1280, 720}), true);

  // A request stays pending, and the old upscaler active, until the next prepare.
  upscaler.request({kRequestFallback, 0, 0, 1});
  EXPECT_EQ(upscaler.upscaler_type(), 0);
  EXPECT_EQ(upscaler.prepare({1280, 720}), true);
  EXPECT_EQ(upscaler.upscaler_type(), -1);
  EXPECT_FALSE(upscaler.pending_request().has_value());
  EXPECT_EQ(upscaler.render_resolution({1280, 720}), (Resolution{1280, 720}));
}

TEST(UpscalerFrontEnd, AFrameThatNeverFinishesIsALostDeviceAndKeepsTheOldUpscaler) {
  auto upscaler = Upscaler::create(fsr1(1), std::chrono::milliseconds(0));
  ASSERT_TRUE(upscaler.has_value());
  auto fence = std::make_shared<CountingFence>();
  upscaler->set_frame_fence({fence, 1});
  upscaler->request({kRequestFallback, 0, 0, 1});
  const auto prepared = upscaler->prepare({1920, 1080});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error(), "The device was lost: the last frame did not finish within 0 ms");
  EXPECT_EQ(upscaler->upscaler_type(), 0);
  EXPECT_FALSE(upscaler->pending_request().has_value());
  // The same size again, without a request, is no change and waits for nothing.
  EXPECT_EQ(upscaler->prepare({1920, 1080}), false);
  // Finished now, so the release finds nothing to report.
  fence->completed = 1;
}

class UpscaleRecordingTest : public ::testing::Test {
 protected:
  rg::RenderGraphTexture texture(const char* name, std::uint32_t width, std::uint32_t height) {
    return graph.create_texture(
        name, rg::TextureDesc::create(
                  rg::TextureDimension::d2(width, height), api::TextureFormat::R8g8b8a8Unorm,
                  api::TextureUsage::SAMPLED | api::TextureUsage::STORAGE | api::TextureUsage::RENDER_TARGET));
  }
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  tavik_mesh_picker::testing::NamedPipelines pipelines;
};

TEST_F(UpscaleRecordingTest, EachActiveUpscalerRecordsItsOwnPasses) {
  const struct {
    UpscalerRequest request;
    const char* pass;
    const char* pipeline;
  } cases[] = {
      {{kRequestFallback, 0, 0, 1}, "Linear upsample", "fallback-upscaler#0"},
      {{kRequestDlss, 0, 2, 1}, "Linear upsample", "fallback-upscaler#0"},
      {fsr1(1), "Upscaling raster pass", "upscaling-raster-pipeline-sample-easu#0"},
  };
  for (const auto& c : cases) {
    graph = rg::RenderGraph(rg::RenderGraphPersistentStore(device));
    Upscaler upscaler = make(c.request);
    const auto colour = texture("colour", 1280, 720);
    const auto output = texture("Upscaled output texture", 1920, 1080);
    upscaler.upscale(graph, pipelines, {colour, output}, {});
    ASSERT_EQ(graph.passes().size(), 1U);
    EXPECT_EQ(graph.passes()[0].name.view(), c.pass);
    if (const auto* dispatch = std::get_if<rg::pass_kind::Dispatch>(&graph.passes()[0].kind)) {
      EXPECT_EQ(dispatch->pipeline->name(), c.pipeline);
      EXPECT_EQ((std::array{dispatch->x, dispatch->y, dispatch->z}), (std::array<std::uint32_t, 3>{240, 135, 1}));
    } else {
      EXPECT_EQ(std::get<rg::pass_kind::Draw>(graph.passes()[0].kind).pipeline->name(), c.pipeline);
    }
  }
}

TEST(UpscalerSettings, TheListPostsEachUpscalersDefaultRequest) {
  const struct {
    UpscalerIndex index;
    UpscalerRequest request;
  } cases[] = {
      {UpscalerIndex::Fsr1, {0, 0, 0, 1}}, {UpscalerIndex::Fsr2, {1, 0, 2, 1}},     {UpscalerIndex::Fsr3, {1, 0, 3, 1}},
      {UpscalerIndex::Fsr4, {1, 0, 4, 1}}, {UpscalerIndex::Xess, {2, 0, 105, 1}},   {UpscalerIndex::Dlss, {3, 0, 2, 1}},
      {UpscalerIndex::Nss, {4, 0, 0, 1}},  {UpscalerIndex::Fallback, {5, 0, 0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(default_request(c.index), c.request) << static_cast<int>(c.index);
}

TEST(UpscalerSettings, BackEndNamesByValue) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {{0, "Vulkan"}, {1, "Dx12"}, {2, "Metal"}, {3, "None"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(backend_name(value), name);
}

TEST(UpscalerSettings, TheLibraryRegistersItsToggles) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"24a6c415e2bd13b8", "bool", "false"},
      {"4ce96ec30fa8ac85", "bool", "false"},
      {"3e6a21187fa047a7", "bool", "false"},
      {"0e20d12fe5fa7b25", "bool", "false"},
      {"df4c8f6b220234ae", "std::optional<u32>", "null"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_upscaling
