// Which radiance cache the wavefront frames trace with, read off the passes a
// frame records: the hash-grid cache's upkeep passes or the neural cache's
// training, the values the tracer's constants carry, the cache made anew on
// a render-size change, and a neural cache that cannot be made reported once
// while the frames go on with the hash-grid cache.
#include <gtest/gtest.h>
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orsane_path_tracing_frame/path_tracer_radiance_cache.hpp"
#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"
#include "scene_renderer_fixture.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_render_graph/binding_step.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace orsane_path_tracing_frame {
namespace {

namespace rc = tavik_radiance_cache;
namespace wf = tavik_wavefront_path_tracer;
namespace pt = tavik_path_tracer;
using testing::constants_of;
using Kind = PathTracerRadianceCache::Kind;

constexpr std::string_view kTrainingPass = "NRC Propagate Radiance";

std::vector<std::string> errors() {
  std::vector<std::string> messages;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Error) messages.push_back(record.message);
  }
  return messages;
}

class RadianceCacheChoiceTest : public testing::SceneRendererTest<WavefrontSceneRenderer> {
 protected:
  void SetUp() override {
    SceneRendererTest::SetUp();
    tavik_foundation::testing::capture_logs().clear();
  }
  Kind kind() const { return renderer_.radiance_cache().kind(); }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& record : graph_->passes()) n += record.name.view() == name ? 1 : 0;
    return n;
  }
};

TEST(HashGridCapacity, IsTheRenderAreasFractionRoundedUpAndSaturated) {
  const struct {
    std::uint32_t width, height;
    float fraction;
    std::uint32_t capacity;
  } cases[] = {{96, 40, 0.1f, 384},  {64, 32, 0.1f, 205}, {1, 1, 0.1f, 1},
               {0, 40, 0.1f, 0},     {96, 40, -1.0f, 0},  {65535, 65535, 2.0f, 4294967295u},
               {160, 90, 0.5f, 7200}};
  for (const auto& c : cases) {
    EXPECT_EQ(hash_grid_capacity(c.width, c.height, c.fraction), c.capacity)
        << c.width << " x " << c.height << " x " << c.fraction;
  }
}

// Each step sets the toggle and records one frame; the choice decides which
// cache's passes appear, and switching back and forth drops and makes anew.
TEST_F(RadianceCacheChoiceTest, EachFrameTracesWithTheCacheOfTheToggle) {
  const struct {
    bool nrc;
    Kind kind;
    bool fresh_neural;  // a neural cache made by this frame
  } steps[] = {{false, Kind::HashGrid, false}, {false, Kind::HashGrid, false}, {true, Kind::Neural, true},
               {true, Kind::Neural, false},    {false, Kind::HashGrid, false}, {true, Kind::Neural, true}};
  EXPECT_EQ(kind(), Kind::Empty) << "no cache before the first frame";
  std::uint32_t frame_index = 0;
  std::uint64_t step_before = 0;
  std::optional<std::uint64_t> first_frame_step;  // a new cache's training step after its first frame
  for (const auto& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(frame_index + 1));
    *wf::kNrcEnabled.write() = step.nrc;
    frame(++frame_index);
    EXPECT_EQ(kind(), step.kind);
    const bool hash = step.kind == Kind::HashGrid;
    EXPECT_EQ(has_pass(rc::kPreparePassName), hash);
    EXPECT_EQ(has_pass(rc::kPropagatePassName), hash);
    EXPECT_EQ(has_pass(kTrainingPass), !hash) << "the neural cache trains after the trace";
    const auto c = constants_of<wf::WavefrontPathTracerConstants>(pass(wf::kWriteCameraRaysPass));
    EXPECT_EQ(c.hash_grid_value, hash ? 0.1f : 0.0f);
    if (hash) {
      ASSERT_NE(renderer_.radiance_cache().hash_grid(), nullptr);
      EXPECT_EQ(renderer_.radiance_cache().hash_grid()->capacity, 384U);
    } else {
      const tavik_nrc::NeuralRadianceCache* cache = renderer_.radiance_cache().neural();
      ASSERT_NE(cache, nullptr);
      EXPECT_EQ(cache->create_info().inference_mode.deferred, false);
      EXPECT_EQ(cache->create_info().max_training_bounces, 3U);
      if (step.fresh_neural) {
        if (!first_frame_step) first_frame_step = cache->training_step();
        EXPECT_EQ(cache->training_step(), *first_frame_step) << "a new cache starts training";
      } else {
        EXPECT_GT(cache->training_step(), step_before) << "the cache of the frame before trains on";
      }
      step_before = cache->training_step();
    }
  }
  EXPECT_TRUE(errors().empty());
}

// The hash-grid cache's bounce count raises the traced bounces; with its
// toggle off no cache is kept and the constants still carry the fraction.
TEST_F(RadianceCacheChoiceTest, TheHashGridCacheRaisesTheBouncesAndItsToggleDropsIt) {
  *pt::kBounces.write() = 2;
  *rc::kBounceCount.write() = 4;
  *rc::kTracerFlag.write() = true;
  frame(1);
  EXPECT_EQ(count(wf::kShadePass), 4U);
  EXPECT_EQ(constants_of<wf::WavefrontPathTracerConstants>(pass(wf::kWriteCameraRaysPass)).hash_grid_flag, 1U);

  *rc::kKeepCache.write() = false;
  frame(2);
  EXPECT_EQ(kind(), Kind::HashGrid);
  EXPECT_FALSE(has_pass(rc::kPreparePassName));
  EXPECT_EQ(count(wf::kShadePass), 2U) << "no cache raises the bounces";
  EXPECT_EQ(renderer_.radiance_cache().hash_grid()->capacity, 0U);
  EXPECT_FALSE(renderer_.radiance_cache().hash_grid()->cache.has_value());
  EXPECT_EQ(constants_of<wf::WavefrontPathTracerConstants>(pass(wf::kWriteCameraRaysPass)).hash_grid_value, 0.1f);
}

// Both caches follow the render size: the neural cache's buffers must match
// the render extent, so a cache made for another one is made anew.
TEST_F(RadianceCacheChoiceTest, ARenderSizeChangeMakesTheCachesAnew) {
  frame(1);
  EXPECT_EQ(renderer_.radiance_cache().hash_grid()->capacity, 384U);
  width_ = 64;
  height_ = 32;
  frame(2);
  EXPECT_EQ(renderer_.radiance_cache().hash_grid()->capacity, 205U);

  *wf::kNrcEnabled.write() = true;
  frame(3);
  ASSERT_NE(renderer_.radiance_cache().neural(), nullptr);
  EXPECT_EQ(renderer_.radiance_cache().neural()->create_info().inference_resolution, (tavik_nrc::Resolution{64, 32}));
  const std::uint64_t first_frame_step = renderer_.radiance_cache().neural()->training_step();
  width_ = 96;
  height_ = 40;
  frame(4);
  ASSERT_NE(renderer_.radiance_cache().neural(), nullptr);
  EXPECT_EQ(renderer_.radiance_cache().neural()->create_info().inference_resolution, (tavik_nrc::Resolution{96, 40}));
  EXPECT_EQ(renderer_.radiance_cache().neural()->training_step(), first_frame_step) << "made anew";
  EXPECT_TRUE(has_pass(kTrainingPass));
  EXPECT_TRUE(errors().empty());
}

// The neural cache trains on paths of two vertices or more: with one bounce
// it cannot be made. That is reported once and the frames trace with the
// hash-grid cache until the bounce count allows the neural cache.
TEST_F(RadianceCacheChoiceTest, ANeuralCacheThatCannotBeMadeIsReportedOnceAndTheHashGridTraces) {
  *wf::kNrcEnabled.write() = true;
  *pt::kBounces.write() = 1;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    frame(i);
    EXPECT_EQ(kind(), Kind::HashGrid);
    EXPECT_TRUE(has_pass(rc::kPreparePassName));
    EXPECT_FALSE(has_pass(kTrainingPass));
  }
  const std::vector<std::string> first = errors();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_NE(first[0].find(kNrcCreateFailure), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("max_training_bounces"), std::string::npos) << first[0];

  *pt::kBounces.write() = 3;
  frame(4);
  EXPECT_EQ(kind(), Kind::Neural);
  EXPECT_TRUE(has_pass(kTrainingPass));
  EXPECT_EQ(errors().size(), 1U);
}

class PipelineCacheTest : public testing::SceneRendererTest<PipelineSceneRenderer> {
 protected:
  void SetUp() override {
    SceneRendererTest::SetUp();
    tavik_foundation::testing::capture_logs().clear();
  }
  static std::size_t writes(const tavik_render_graph::PassRecord& record) {
    std::size_t n = 0;
    for (const auto& binding : record.bindings) {
      n += std::holds_alternative<tavik_render_graph::binding::ReadWrite>(binding) ? 1 : 0;
    }
    return n;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> messages;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.level == tavik_foundation::log::Level::Warn) messages.push_back(record.message);
    }
    return messages;
  }
};

// The pipeline tracer binds the hash-grid cache in its 22 slots (its grid's
// constants block takes several) and carries its fraction and flag; with the
// cache's toggle off the slots are empty and the layout stays.
TEST_F(PipelineCacheTest, ThePipelineTraceBindsTheHashGridCacheAndCarriesItsValues) {
  *rc::kTracerFlag.write() = true;
  std::size_t written[2] = {0, 0};
  std::size_t words[2] = {0, 0};
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "with the cache" : "with the cache's toggle off");
    *rc::kKeepCache.write() = keep;
    frame(keep ? 1 : 2);
    EXPECT_EQ(renderer_.radiance_cache().kind(), Kind::HashGrid);
    EXPECT_EQ(has_pass(rc::kPreparePassName), keep);
    const tavik_render_graph::PassRecord& traced = pass(pt::kTracePassName);
    const auto c = constants_of<pt::PathTracerConstants>(traced);
    EXPECT_EQ(c.cache_value, 0.1f);
    EXPECT_EQ(c.cache_flag, 1U);
    written[keep ? 1 : 0] = writes(traced);
    words[keep ? 1 : 0] = tavik_render_graph::binding_words(traced.bindings);
  }
  EXPECT_EQ(words[1], words[0]) << "the kernel finds every later slot where it was";
  // The grid's hash, decay, tile-index and purged-entry buffers (no previous
  // tile index in a first frame), the radiance, path and path-length buffers.
  EXPECT_EQ(written[1] - written[0], 7U);
}

// Asked for the neural cache, the pipeline frames make it for deferred
// inference with the settings' samples per pixel, trace with the cache's
// permutation, add its answers after the trace and train it; turned off, the
// frames go back to the hash-grid cache. Nothing is refused.
TEST_F(PipelineCacheTest, ANeuralCacheAskedOfThePipelineTracesAnswersAndTrains) {
  *pt::kSamplesPerPixel.write() = 2;
  const struct {
    bool nrc;
    Kind kind;
  } steps[] = {{true, Kind::Neural}, {true, Kind::Neural}, {false, Kind::HashGrid}, {true, Kind::Neural}};
  std::uint32_t frame_index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE("frame " + std::to_string(frame_index + 1));
    *wf::kNrcEnabled.write() = step.nrc;
    frame(++frame_index);
    EXPECT_EQ(renderer_.radiance_cache().kind(), step.kind);
    EXPECT_EQ(has_pass(rc::kPreparePassName), !step.nrc);
    EXPECT_EQ(has_pass(kTrainingPass), step.nrc) << "the neural cache trains after the trace";
    EXPECT_EQ(has_pass(pt::kApplyNrcPassName), step.nrc) << "its answers are added after the trace";
    const auto* dispatch = std::get_if<tavik_render_graph::pass_kind::Raytrace>(&pass(pt::kTracePassName).kind);
    ASSERT_NE(dispatch, nullptr);
    EXPECT_EQ(dispatch->pipeline->name().starts_with(pt::kNrcPipelineName), step.nrc) << dispatch->pipeline->name();
    if (step.nrc) {
      const tavik_nrc::NeuralRadianceCache* cache = renderer_.radiance_cache().neural();
      ASSERT_NE(cache, nullptr);
      EXPECT_TRUE(cache->create_info().inference_mode.deferred);
      EXPECT_EQ(cache->create_info().inference_mode.spp, 2U);
    }
  }
  EXPECT_TRUE(warnings().empty());
  EXPECT_TRUE(errors().empty());
}

// "Neural radiance cache" opens the "Nrc Editor" of the cache the frames
// trace with, and nothing while they trace with the hash grid; a reset from
// the editor records its weight copies into the graph it is given and counts
// as a change.
TEST_F(RadianceCacheChoiceTest, TheRadianceCacheWindowEditsTheNeuralCacheTheFramesTraceWith) {
  tavik_interface::testing::HeadlessUi ui;
  rg::RenderGraph editing{rg::RenderGraphPersistentStore(*device_)};
  bool open = true;
  bool changed = false;
  const auto drawn = [&] {
    return ui.frame([&] {
      changed = renderer_.radiance_cache_window(ui.context(), &open, editing, *device_, pipelines_) || changed;
    });
  };
  EXPECT_EQ(drawn().find("Nrc Editor"), std::string::npos) << "no cache before the first frame";
  *wf::kNrcEnabled.write() = false;
  frame(1);
  EXPECT_EQ(drawn().find("Nrc Editor"), std::string::npos) << "the hash grid has no editor";
  EXPECT_FALSE(changed);

  *wf::kNrcEnabled.write() = true;
  frame(2);
  ASSERT_EQ(kind(), Kind::Neural);
  const std::string text = drawn();
  EXPECT_NE(text.find("Nrc Editor"), std::string::npos) << text;
  EXPECT_NE(text.find("Reset All Parameters"), std::string::npos) << text;
  EXPECT_FALSE(changed) << "drawn, nothing changed";
  const auto copies = [&] {
    std::size_t n = 0;
    for (const auto& record : editing.passes()) n += record.name.view() == "Copy NRC weights" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(copies(), 0U);
  tavik_interface::testing::HeadlessUi::activate(
      tavik_interface::testing::HeadlessUi::item_id("Nrc Editor", "Reset All Parameters"));
  (void)drawn();
  (void)drawn();
  EXPECT_TRUE(changed);
  EXPECT_GT(copies(), 0U);
  *wf::kNrcEnabled.write() = false;
}

}  // namespace
}  // namespace orsane_path_tracing_frame
