// The standalone cache on a recording graph: what one update adds with the
// debug render off and on, the traces it asks of the frame's tracer, the
// refusals at creation, a frame without the world's bindings, and the
// injections' bindings, constants and dispatch sizes.

#include "tavik_nrc/standalone_nrc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nrc_recording.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_nrc/toggles.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace cfg = tavik_nrc_config;
using Groups = std::array<std::uint32_t, 3>;

// What the fake tracer keeps of each call. The buffer's name is copied into a string, so the
// record does not depend on the bindings living on after the call.
struct SeenTrace {
  std::string first_buffer;
  Resolution resolution;
  std::uint32_t bounces = 0;
  bool inference = false;
  bool wavefront = false;
};

class StandaloneNrcRecordingTest : public testing::NrcRecordingTest {
 protected:
  // The toggles are global to the process, so a value set by one test would leak into the next. A
  // test that sets a further toggle has to add its reset here.
  void TearDown() override {
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    cfg::kStandaloneNrcDebug.set(false);
    kStandaloneNrcDebugOutput.set(0);
    kStandaloneNrcMaxTrainingBounces.set(5);
    kStandaloneNrcWavefront.set(true);
    testing::NrcRecordingTest::TearDown();
  }

  // Reports a refused creation as a test failure; the test that expects refusals calls
  // `StandaloneNrc::create` itself.
  StandaloneNrc make(std::uint32_t width, std::uint32_t height) {
    auto created = StandaloneNrc::create(device, graph, {width, height});
    if (!created) ADD_FAILURE() << created.error();
    return std::move(*created);
  }
  // A frame whose tracer records one pass "test trace" over the buffers it is given.
  StandaloneNrcFrame frame() {
    StandaloneNrcFrame f;
    // The frame points at the fixture's pipelines and its tracer captures `this`, so a frame must
    // not outlive the fixture.
    f.pipelines = &pipelines;
    f.scene_bounds = {{-1, -1, -1}, {1, 1, 1}};
    f.has_tlas = true;
    f.has_mesh_bindings = true;
    f.trace = [this](const StandaloneNrcTrace& trace) {
      traces.push_back({std::string(trace.buffers->buffers[0].name()), trace.resolution, trace.bounces, trace.inference,
                        trace.wavefront});
      // Recording a pass of its own gives the trace a place in the pass order, which the tests use
      // to check what comes before and after it.
      NeuralRadianceCache::bind_resources(tavik_nn::PassBuilder(graph, "test trace"), *trace.buffers)
          .dispatch(pipelines.get_pipeline("binding"), 1, 1, 1);
    };
    return f;
  }
  // Callers take the number of passes before an action and hand it in here, so the result holds
  // only what the action added.
  std::vector<std::string> names_from(std::size_t from) const {
    const std::vector<std::string> all = pass_names();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
  }
  // Returns the first pass with this name, so a name recorded several times needs a search from a
  // later start. The reference points into the recorded list; the tests take it once recording is
  // done.
  const rg::PassRecord& pass_named(std::string_view name) const {
    const auto it = std::find_if(passes().begin(), passes().end(),
                                 [&](const rg::PassRecord& pass) { return pass.name.view() == name; });
    EXPECT_NE(it, passes().end()) << name;
    return *it;
  }
  std::size_t count_named(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(passes().begin(), passes().end(),
                                                  [&](const rg::PassRecord& p) { return p.name.view() == name; }));
  }

  // Grows over the updates of a test, one entry per call of the tracer, until the test clears it.
  std::vector<SeenTrace> traces;
};

TEST_F(StandaloneNrcRecordingTest, AnUpdateTracesTrainsAndWithTheDebugToggleAddsAOneBounceQueryRender) {
  StandaloneNrc nrc = make(160, 96);
  const StandaloneNrcFrame f = frame();
  // The first training frame also copies the weights; the later ones compare.
  nrc.update(graph, device, f);
  // Drops the first update's trace so that index 0 below belongs to the second update.
  traces.clear();
  const std::size_t start = passes().size();
  nrc.update(graph, device, f);
  const std::vector<std::string> off = names_from(start);
  // One trace, since the debug render is off. Its size comes from the floor: 160 / 16 = 10 and 96
  // / 16 = 6, and both are raised to 16.
  ASSERT_EQ(traces.size(), 1u);
  // `high` trains on 1/16 of the inference resolution per axis, never below 16.
  EXPECT_EQ(traces[0].resolution, (Resolution{16, 16}));
  EXPECT_EQ(traces[0].bounces, 5u);
  EXPECT_FALSE(traces[0].inference);
  EXPECT_TRUE(traces[0].wavefront);
  // The label in the buffer's name tells the training trace from the debug render's, which is
  // checked for its own label further down.
  EXPECT_NE(traces[0].first_buffer.find(std::string(kStandaloneUpdateLabel)), std::string::npos)
      << traces[0].first_buffer;
  EXPECT_EQ(std::count(off.begin(), off.end(), "test trace"), 1);
  EXPECT_EQ(std::count(off.begin(), off.end(), std::string(kDepthProjectedRadiance)), 0);
  // The training follows the trace.
  const auto trace_at = std::find(off.begin(), off.end(), "test trace");
  // The search starts at the trace, so a propagation recorded before it would not count.
  EXPECT_NE(std::find(trace_at, off.end(), "NRC Propagate Radiance"), off.end());

  // The toggles change on a cache that already exists, so the next update has to pick them up
  // without a new creation.
  cfg::kStandaloneNrcDebug.set(true);
  kStandaloneNrcDebugOutput.set(3);
  kStandaloneNrcWavefront.set(false);
  const std::size_t second = passes().size();
  nrc.update(graph, device, f);
  const std::vector<std::string> on = names_from(second);
  // The list was not cleared: one trace from the update before, then this update's training trace
  // at index 1 and the debug query at index 2. The query runs at the full 160 x 96, not at the
  // training size.
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_FALSE(traces[1].wavefront) << "the tracer toggle is read every update";
  EXPECT_EQ(traces[2].resolution, (Resolution{160, 96}));
  EXPECT_EQ(traces[2].bounces, 1u);
  EXPECT_TRUE(traces[2].inference);
  EXPECT_NE(traces[2].first_buffer.find(std::string(kStandaloneDebugLabel)), std::string::npos)
      << traces[2].first_buffer;
  // Training also draws its propagation; the debug render comes after the
  // whole update of the frame.
  std::vector<std::string> update = on;
  // These two drawing passes fall among the training passes, so they are taken out before the
  // comparison with the run without debug. The count is checked first, because erasing relies on
  // the name being found.
  for (const char* drawn : {"tensor to texture", "NRC radiance propagation to texture"}) {
    EXPECT_EQ(std::count(update.begin(), update.end(), drawn), 1) << drawn;
    update.erase(std::find(update.begin(), update.end(), drawn));
  }
  // Must be fatal: the comparison and the slice below step `off.size()` elements into `update` and
  // would run past its end if it were shorter.
  ASSERT_GT(update.size(), off.size());
  EXPECT_TRUE(std::equal(off.begin(), off.end(), update.begin()));
  // What remains after the passes shared with the plain update is the debug render alone. It
  // starts by clearing its vertex counter and ends with the projected picture.
  const std::vector<std::string> debug(update.begin() + static_cast<std::ptrdiff_t>(off.size()), update.end());
  EXPECT_EQ(debug.front(), "Clear nrc inference vertices counter");
  EXPECT_EQ(std::count(debug.begin(), debug.end(), "test trace"), 1);
  EXPECT_EQ(debug.back(), std::string(kDepthProjectedRadiance));
  // The query render's inference draws the encoded input the toggle names.
  ASSERT_EQ(std::count(debug.begin(), debug.end(), "NRC Visualize Encoded Inputs"), 1);
  const rg::PassRecord& encoded = pass_named("NRC Visualize Encoded Inputs");
  const std::vector<std::uint32_t> words = words_at(encoded, 0);
  ASSERT_EQ(words.size(), 11u);
  // Seven of the eleven constants are compared: width, height, their product 15360, and at index 5
  // the 3 that was set as debug output.
  EXPECT_EQ((std::array{words[0], words[1], words[2], words[4], words[5], words[9], words[10]}),
            (std::array<std::uint32_t, 7>{160, 96, 160 * 96, 1, 3, 0, 1}));
  // The texture drawn to is the pass's last binding. Its index leads to the graph's resource
  // entry, whose type is asserted before `std::get` reads it.
  const auto& target = graph.resources().at(index_at(encoded, encoded.bindings.size() - 1));
  ASSERT_TRUE(target.has_value() && std::holds_alternative<rg::TransientTexture>(*target));
  const rg::TransientTexture& texture = std::get<rg::TransientTexture>(*target);
  EXPECT_EQ(texture.name.view(), kDebugEncodedInputTexture);
  EXPECT_EQ((std::array{texture.desc.width, texture.desc.height}), (std::array{160u, 96u}));
  EXPECT_EQ(texture.desc.format, tavik_render_backend_api::TextureFormat::R16g16b16a16Sfloat);
  const rg::PassRecord& picture = passes().back();
  EXPECT_EQ(pipeline_of(picture), std::string(kVisualizeRawOutputPipeline));
  // One group covers 8 x 8 pixels: 160 / 8 = 20 and 96 / 8 = 12.
  EXPECT_EQ(groups_of(picture), (Groups{20, 12, 1}));
}

TEST_F(StandaloneNrcRecordingTest, CreationRefusesFewerThanTwoBouncesAndAZeroSize) {
  struct Case {
    const char* name;
    std::uint32_t bounces;
    Resolution size;
  };
  // Each case breaks one condition: the bounce cases have a valid size, and the zero width comes
  // with an accepted 5 bounces.
  for (const Case& c :
       {Case{"one bounce", 1, {64, 64}}, Case{"zero bounces", 0, {64, 64}}, Case{"zero width", 5, {0, 64}}}) {
    kStandaloneNrcMaxTrainingBounces.set(c.bounces);
    auto created = StandaloneNrc::create(device, graph, c.size);
    ASSERT_FALSE(created.has_value()) << c.name;
    // A result of 0 from `rfind` with start 0 means that the error begins with the prefix; the
    // reason after it is left open.
    EXPECT_EQ(created.error().rfind(std::string(kStandaloneNrcCreateFailure) + ": ", 0), 0u)
        << c.name << ": " << created.error();
  }
  // Two is the smallest accepted count. The toggle is read at creation, so it has to be set before
  // the call.
  kStandaloneNrcMaxTrainingBounces.set(2);
  EXPECT_TRUE(StandaloneNrc::create(device, graph, {64, 64}).has_value());
}

TEST_F(StandaloneNrcRecordingTest, AFrameWithoutTheWorldsBindingsIsSkippedWithOneWarning) {
  auto& logs = tavik_foundation::testing::capture_logs();
  StandaloneNrc nrc = make(64, 64);
  // Discards what creation logged, so the warning count below covers the skipped frames alone.
  logs.clear();
  // Either binding missing is enough to skip the frame. A skipped frame records no pass at all and
  // never reaches the tracer.
  for (const auto& [tlas, mesh] : {std::pair{false, true}, std::pair{true, false}, std::pair{false, false}}) {
    StandaloneNrcFrame f = frame();
    f.has_tlas = tlas;
    f.has_mesh_bindings = mesh;
    const std::size_t before = passes().size();
    nrc.update(graph, device, f);
    EXPECT_EQ(passes().size(), before) << "tlas " << tlas << ", mesh " << mesh;
  }
  EXPECT_TRUE(traces.empty());
  const auto records = logs.records();
  // Three frames are skipped but one warning is logged, so the message does not repeat every
  // frame.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) { return r.level == tavik_foundation::log::Level::Warn; }),
            1);
  nrc.update(graph, device, frame());
  EXPECT_EQ(traces.size(), 1u) << "a frame with both trains again";
}

TEST_F(StandaloneNrcRecordingTest, TheDiffuseGiInjectionDispatchesAGroupPer64QueriesAndDrawsOnlyWithADebugSize) {
  StandaloneNrc nrc = make(960, 540);
  // One ray per pixel of 960 x 540 = 518400, at 16 bytes each.
  const rg::RenderGraphBuffer rays = graph.create_buffer("Diffuse Ray and results buffer", 518'400 * 16, {});
  struct Case {
    std::uint32_t queries;
    std::optional<Resolution> debug;
    std::uint32_t groups;
  };
  // 518400 / 64 = 8100 divides evenly, while 65 queries need a second group for the one left over.
  // The second case also leaves out the debug size, so no result picture may be drawn.
  for (const Case& c : {Case{518'400, Resolution{960, 540}, 8'100}, Case{65, std::nullopt, 2}}) {
    const NrcBindings buffers = nrc.prepare_inference_buffers(graph, kDiffuseGiLabel);
    EXPECT_NE(std::string(buffers.buffers[2].name()).find("Diffuse GI"), std::string::npos);
    const std::size_t before = passes().size();
    nrc.inject_radiance_for_diffuse_gi(graph, pipelines, {&buffers, &rays, c.queries, c.debug});
    const std::vector<std::string> added = names_from(before);
    // Searched from this round's first pass, because the first round has already recorded a pass
    // of the same name.
    const rg::PassRecord& inject =
        *std::find_if(passes().begin() + static_cast<std::ptrdiff_t>(before), passes().end(),
                      [](const rg::PassRecord& p) { return p.name.view() == kInjectDiffuseGiPass; });
    EXPECT_EQ(pipeline_of(inject), std::string(kInjectDiffuseGiPipeline));
    EXPECT_EQ(groups_of(inject), (Groups{c.groups, 1, 1})) << c.queries;
    // The query count, the radiance tensor (shape, data, gradient), the ids, the rays.
    EXPECT_EQ(words_at(inject, 0), (std::vector<std::uint32_t>{c.queries}));
    EXPECT_EQ(slot_kinds(inject).substr(0, 2), "cc");
    // The ids are bound for reading and the rays for writing, so the radiance goes back into the
    // caller's ray buffer.
    EXPECT_EQ(slot_kinds(inject).substr(4), "rw");
    EXPECT_EQ(index_at(inject, 4), buffers.buffers[2].handle.index());
    EXPECT_EQ(index_at(inject, 5), rays.handle.index());
    EXPECT_EQ(std::count(added.begin(), added.end(), std::string(kDiffuseGiResult)), c.debug ? 1 : 0) << c.queries;
  }
  // The picture's groups round up too: 960 / 8 = 120, and 540 / 8 = 67.5 becomes 68.
  EXPECT_EQ(groups_of(pass_named(kDiffuseGiResult)), (Groups{120, 68, 1}));
}

TEST_F(StandaloneNrcRecordingTest, TheReflectionInjectionRoundsItsGroupsUpAndAlwaysDrawsItsResult) {
  StandaloneNrc nrc = make(16, 16);
  const auto texture = [&](const char* name) {
    // A width of 9 is one pixel more than a group of 8 covers, so rounding down would leave the
    // last column out. The height of 8 fits exactly, giving 2 x 1 groups.
    return graph.create_texture(name,
                                rg::TextureDesc::storage(rg::TextureDimension::d2(9, 8),
                                                         tavik_render_backend_api::TextureFormat::R16g16b16a16Sfloat));
  };
  const rg::RenderGraphTexture target = texture("Reflection Incoming Radiance");
  const rg::RenderGraphTexture hits = texture("Refl hit vbuffer - packed data");
  const NrcBindings buffers = nrc.prepare_inference_buffers(graph, kReflectionsLabel);
  // The size is passed separately and differs from the cache's own 16 x 16; the dispatch follows
  // the 9 x 8 given here.
  nrc.inject_radiance_for_reflections(graph, pipelines, buffers, target, hits, 9, 8);
  const rg::PassRecord& inject = pass_named(kInjectReflectionsPass);
  EXPECT_EQ(pipeline_of(inject), std::string(kInjectReflectionsPipeline));
  EXPECT_EQ(groups_of(inject), (Groups{2, 1, 1}));
  EXPECT_EQ(words_at(inject, 0), (std::vector<std::uint32_t>{9, 8}));
  EXPECT_EQ(index_at(inject, 4), hits.handle.index());
  EXPECT_EQ(index_at(inject, 5), buffers.buffers[2].handle.index());
  EXPECT_EQ(index_at(inject, 6), target.handle.index());
  // The hits and the ids are read, and of these three bindings the target alone is written.
  EXPECT_EQ(slot_kinds(inject).substr(4), "rrw");
  // The debug toggle was never set in this test, so the drawing does not depend on it.
  EXPECT_EQ(count_named(kReflectionsResult), 1u);
  EXPECT_EQ(groups_of(pass_named(kReflectionsResult)), (Groups{2, 1, 1}));
}

}  // namespace
}  // namespace tavik_nrc
