// The cache on a recording graph: what a pass bound to the frame's buffers
// sees, the network widths each configuration builds, the dispatches of a
// query and of a training frame, the cooperative-matrix kernels a capable
// device gets and the refusal of one that lacks them, and an unchanged
// toggle rebuilding nothing. Every pipeline the cache looks up must be one it
// publishes (or the network library does), which the bucket tables pin.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nrc_recording.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "tavik_render_graph/testing/tracing_recording.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace cfg = tavik_nrc_config;
using Groups = std::array<std::uint32_t, 3>;

// Adds cache construction and filters over the recorded passes to the shared fixture of the same
// name in `testing`.
class NrcRecordingTest : public testing::NrcRecordingTest {
 protected:
  // Both toggles are globals that outlive a test. Putting them back to the high configuration and
  // the uniform scale keeps a test that changes them from affecting the next one.
  void TearDown() override {
    cfg::kNrcConfig.set(cfg::NrcConfig::high());
    kNrcUniformSceneScale.set(true);
    testing::NrcRecordingTest::TearDown();
  }

  // The device is a parameter so that a test can build the cache for one with other capabilities
  // than the fixture's.
  NeuralRadianceCache make(const NrcCreateInfo& info, rg::testing::TestDevice& on) {
    auto created = NeuralRadianceCache::create(info, graph, on);
    if (!created) ADD_FAILURE() << created.error();
    return std::move(*created);
  }
  // The high preset on the fixture's own device, which most tests here start from.
  NeuralRadianceCache make(std::uint32_t width, std::uint32_t height) {
    return make(NrcCreateInfo::from_config(cfg::NrcConfig::high(), width, height, false, 1, 3), device);
  }
  // The groups of the passes named `name` from `from` on, in order.
  std::vector<Groups> groups_named(std::string_view name, std::size_t from = 0) const {
    // A caller passes the pass count taken before its call as `from`, which leaves out earlier
    // passes. The result has one entry per matching pass, so comparing it with a one-element
    // vector also checks that the pass was recorded once.
    std::vector<Groups> out;
    for (std::size_t i = from; i < passes().size(); ++i)
      if (passes()[i].name.view() == name) out.push_back(groups_of(passes()[i]));
    return out;
  }
  std::vector<std::string> pipelines_from(std::size_t from) const {
    std::vector<std::string> out;
    for (std::size_t i = from; i < passes().size(); ++i) {
      // An indirect dispatch keeps its pipeline in its own variant alternative, so it is read from
      // there; other passes go through pipeline_of.
      const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&passes()[i].kind);
      out.push_back(indirect != nullptr ? std::string(indirect->pipeline->name()) : pipeline_of(passes()[i]));
    }
    return out;
  }
};

TEST_F(NrcRecordingTest, ABoundPassSeesTheConstantsThenTheNineBuffersInOrder) {
  const NeuralRadianceCache cache = make(32, 16);
  const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceAndTraining, "owner");
  // The pass is an arbitrary one of the owner's, so what it sees comes from bind_resources alone.
  NeuralRadianceCache::bind_resources(tavik_nn::PassBuilder(graph, "owner writes vertices"), bindings)
      .dispatch(pipelines.get_pipeline("binding"), 1, 1, 1);
  const rg::PassRecord& pass = passes().back();
  // One constant slot followed by nine writable buffers.
  EXPECT_EQ(slot_kinds(pass), "cwwwwwwwww");
  // 32 × 16 inference vertices, 16 × 16 training paths of 3 vertices.
  EXPECT_EQ(words_at(pass, 0), (std::vector<std::uint32_t>{32, 16, 16, 16, 1, 512, 768, 256, 3}));
  // Slot 0 is the constants, so buffer i is expected at slot i + 1.
  for (std::size_t i = 0; i < bindings.buffers.size(); ++i)
    EXPECT_EQ(index_at(pass, i + 1), bindings.buffers[i].handle.index()) << bindings.buffers[i].name();
}

TEST_F(NrcRecordingTest, TheNetworkWidthsFollowTheEncodings) {
  // `grid` and `wave` each start from a fresh copy of the preset, so the changes to one do not
  // reach the other.
  cfg::NrcSettings grid = cfg::high_preset_settings();
  // std::get throws if the preset's positional encoding is not a latent grid, so the test relies
  // on that choice.
  auto& levels = std::get<tavik_nn::MultiResolutionLatentGridConfig>(grid.positional_encoding);
  levels.n_levels = 16;
  levels.n_features_per_level = 2;
  grid.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::OneBlob;
  grid.radiance.factorization_type = cfg::NrcFactorizationType::Separated;
  cfg::NrcSettings wave = cfg::high_preset_settings();
  wave.positional_encoding = tavik_nn::TriangleWaveEncoding(32, 0);
  wave.auxiliary_encoding = cfg::NrcAuxiliaryEncodingType::CartesianInput;
  wave.radiance.factorization_type = cfg::NrcFactorizationType::Combined;
  struct Case {
    const char* name;
    cfg::NrcSettings settings;
    std::uint32_t encoded, auxiliary, mlp_in, mlp_out;
  };
  // The MLP's input is the encoded position plus the auxiliary channels: 16 * 2 + 32 = 64 for the
  // grid and 32 + 16 = 48 for the wave. Its output is 8 wide for Separated and 4 for Combined.
  const Case cases[] = {
      {"grid of 16 × 2, one-blob, separated", grid, 32, 32, 64, 8},
      {"triangle wave of 32, cartesian, combined", wave, 32, 16, 48, 4},
  };
  for (const Case& c : cases) {
    cfg::NrcMlpDesc mlp = c.settings.mlp;
    // The shapes carry row counts, 1920 * 1080 for inference and 8192 for training, with a channel
    // count of 0; the widths checked below come from the settings.
    const NrcOperator op = NrcOperator::create(
        {.radiance = c.settings.radiance,
         .shapes = tavik_nn::BothShapes{tavik_nn::feature_shape(1920 * 1080, 0), tavik_nn::feature_shape(8192, 0)},
         .mlp = mlp,
         .positional_encoding = c.settings.positional_encoding,
         .auxiliary_encoding = c.settings.auxiliary_encoding},
        graph, device);
    EXPECT_EQ(op.encoded_width, c.encoded) << c.name;
    EXPECT_EQ(op.auxiliary_channels, c.auxiliary) << c.name;
    // The whole MLP must have become one fused layer; with more nodes, looking at node 0 would not
    // show its overall input and output widths.
    ASSERT_EQ(op.mlp->nodes.size(), 1u) << c.name;
    const auto* fused = dynamic_cast<const tavik_nn::FusedMlp*>(op.mlp->nodes[0].layer.get());
    ASSERT_NE(fused, nullptr) << c.name;
    EXPECT_EQ(fused->in_features, c.mlp_in) << c.name;
    EXPECT_EQ(fused->out_features, c.mlp_out) << c.name;
    // The radiance stage ends in four channels for both cases, even where the MLP feeds it eight.
    EXPECT_EQ(op.radiance.inference_resources->output.shape.c, 4u) << c.name;
    EXPECT_EQ(op.positional_encoding.training_resources->output.shape.c, c.encoded) << c.name;
    // The cast is null for the latent grid, so this check applies to the triangle wave case.
    if (const auto* triangle =
            dynamic_cast<const tavik_nn::TriangleWaveEncoding*>(op.positional_encoding.layer.get())) {
      // 1920 * 1080 = 2073600 rows against the 8192 of training.
      EXPECT_EQ(triangle->num_inputs, 1920u * 1080u) << "the larger of the two row counts";
    }
  }
}

// Position extraction: max(1, ⌈n / 64⌉) groups, rows of 1024; the auxiliary
// encoding (16 channels for `high`): n × 16 threads in groups of 1024.
TEST_F(NrcRecordingTest, AQueryDispatchesOverItsCapacity) {
  struct Case {
    std::uint32_t width, height;
    Groups extract, encode;
  };
  // 128 * 64 is 8192 vertices: 8192 / 64 = 128 groups to extract and 8192 * 16 / 1024 = 128 to
  // encode. 512 * 256 needs 2048 extraction groups, which wrap into two rows of 1024 while the
  // encoding stays in one row. 2049 groups take a third row.
  const Case cases[] = {
      {128, 64, {128, 1, 1}, {128, 1, 1}},
      {129, 64, {129, 1, 1}, {129, 1, 1}},
      {512, 256, {1024, 2, 1}, {2048, 1, 1}},
      {2049, 64, {1024, 3, 1}, {2049, 1, 1}},
  };
  for (const Case& c : cases) {
    NeuralRadianceCache cache = make(c.width, c.height);
    const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceAndTraining, "q");
    // Taken after the frame buffers are created, so the filters see the passes of the query alone.
    const std::size_t from = passes().size();
    const tavik_nn::LayerOutput& answer = cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference);
    // The answer has one row per inference vertex, whichever of the three axes the rows are spread
    // over.
    EXPECT_EQ(answer.output.shape.n * answer.output.shape.h * answer.output.shape.w, c.width * c.height);
    EXPECT_EQ(groups_named("NRC Extract Vertex Positions", from), std::vector<Groups>{c.extract}) << c.width;
    EXPECT_EQ(groups_named("NRC Gather and Encode Auxiliary", from), std::vector<Groups>{c.encode}) << c.width;
  }
  // A frame without inference vertices still extracts with one group and encodes nothing.
  NeuralRadianceCache cache = make(16, 16);
  const NrcBindings training_only = cache.create_frame_buffers(graph, NrcFrameMode::TrainingOnly, "t");
  // A new mark, so that the passes of the loop above do not count.
  const std::size_t from = passes().size();
  cache.infer(graph, pipelines, training_only, NrcQueryMode::Inference);
  // The two formulas part on empty input: extraction is raised to at least one group, while 0 * 16
  // threads of encoding give a group count of 0.
  EXPECT_EQ(groups_named("NRC Extract Vertex Positions", from), (std::vector<Groups>{{1, 1, 1}}));
  EXPECT_EQ(groups_named("NRC Gather and Encode Auxiliary", from), (std::vector<Groups>{{0, 1, 1}}));
}

TEST_F(NrcRecordingTest, ATrainingFrameCopiesTheWeightsFirstThenStepsAndAverages) {
  // Differs from the preset in the number of steps, the decay and the share of training paths, so
  // that values fixed to those of `high` would show.
  cfg::NrcSettings three_steps = cfg::high_preset_settings();
  three_steps.training_bins = {.num_training_bins = 3, .training_bins_size = 512};
  three_steps.network_ema_decay = 0.5f;
  three_steps.training_path_percentage_per_dimension = 0.125f;
  struct Case {
    const char* name;
    cfg::NrcConfig config;
    std::size_t steps;
    float decay;
    Groups propagate;
  };
  // An eighth of each dimension gives 240 * 135 = 32400 paths in the second case, hence 507 groups
  // of 64. The step count equals the number of training bins.
  const Case cases[] = {
      // 120 × 67 = 8040 paths: ⌈8040 / 64⌉ = 126 groups.
      {"high at 1080p", cfg::NrcConfig::high(), 2, 0.99f, {126, 1, 1}},
      {"three bins", cfg::NrcConfig::custom(three_steps), 3, 0.5f, {tavik_nn::ceil_div(240u * 135u, 64u), 1, 1}},
  };
  for (const Case& c : cases) {
    NeuralRadianceCache cache = make(NrcCreateInfo::from_config(c.config, 1920, 1080, false, 1, 3), device);
    const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceAndTraining, "t");
    // Two frames on one cache: the first has weights to copy, the second does not, and the
    // averaging constants change with the frame number.
    for (int frame = 1; frame <= 2; ++frame) {
      const std::size_t from = passes().size();
      cache.train(graph, pipelines, bindings);
      // One entry per recorded pass in both vectors, so an index found by name also finds that
      // pass's constants.
      std::vector<std::string> names;
      std::vector<std::vector<std::uint32_t>> constants;
      for (std::size_t i = from; i < passes().size(); ++i) {
        names.emplace_back(passes()[i].name.view());
        const auto words = passes()[i].push_constants.words();
        constants.emplace_back(words.begin(), words.end());
      }
      // Returns names.size() when the pass is absent, which is why the averaging index is checked
      // before it is used.
      const auto first = [&](std::string_view name) {
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
      };
      const auto count = [&](std::string_view name) {
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
      };
      EXPECT_EQ(count("Copy NRC weights") > 0, frame == 1) << c.name << ": only a new cache copies";
      if (frame == 1) {
        // The copy has to come before the first training batch, or that batch would be computed on
        // weights not yet copied.
        EXPECT_LT(first("Copy NRC weights"), first("NRC Gather and Extract Vertex Positions")) << c.name;
      }
      EXPECT_EQ(count("NRC Gather and Extract Vertex Positions"), c.steps) << c.name;
      EXPECT_EQ(count("NRC Gather and Encode Auxiliary"), c.steps + 1) << c.name << ": plus the self-training query";
      EXPECT_EQ(count("Gather measured radiance forward"), c.steps) << c.name;
      // Propagation runs once per frame, however many steps follow from it.
      EXPECT_EQ(groups_named("NRC Propagate Radiance", from), std::vector<Groups>{c.propagate}) << c.name;
      const std::size_t ema = first("NRC EMA");
      ASSERT_LT(ema, names.size()) << c.name;
      // Four words; the three checked below are the two correction factors and the decay.
      ASSERT_EQ(constants[ema].size(), 4u);
      // Bias correction of a running average, with the frame number as t: c1 is 1 - decay^(t-1)
      // and c2 is 1 / (1 - decay^t). For a decay of 0.5, frame 1 gives 0 and 2, frame 2 gives 0.5
      // and 1.333. The zero in frame 1 belongs to an average that has no history yet.
      const float c1 = 1.0f - std::pow(c.decay, static_cast<float>(frame - 1));
      const float c2 = 1.0f / (1.0f - std::pow(c.decay, static_cast<float>(frame)));
      EXPECT_EQ(std::bit_cast<float>(constants[ema][1]), c1) << c.name << " frame " << frame;
      // Compared within a few units in the last place, unlike c1 and the decay, since the division
      // may round differently.
      EXPECT_FLOAT_EQ(std::bit_cast<float>(constants[ema][2]), c2) << c.name << " frame " << frame;
      EXPECT_EQ(std::bit_cast<float>(constants[ema][3]), c.decay) << c.name;
      // The counter starts at 1 and advances once per train call, not once per optimizer step, so
      // three bins move it as far as two.
      EXPECT_EQ(cache.training_step(), static_cast<std::uint64_t>(frame + 1)) << c.name;
    }
  }
}

TEST_F(NrcRecordingTest, ACooperativeMatrixDeviceRunsThePresetsKernelsAndOtherDevicesAreRefused) {
  const NrcCreateInfo info =
      NrcCreateInfo::from_config(cfg::NrcConfig::high(cfg::MlpExecutionMode::CooperativeMatrix), 64, 64, false, 1, 3);
  // Counted before the refused creation; the check after it shows that the device is examined
  // before any resource is recorded.
  const std::size_t resources = graph.resources().size();
  const auto refused = NeuralRadianceCache::create(info, graph, device);
  ASSERT_FALSE(refused.has_value());
  // The message is pinned word for word, as it tells the user which toggle and mode to change.
  EXPECT_EQ(refused.error(),
            "`nrc-config` requests High (32-32x4-8) on Fused, cooperative matrices, which the device cannot run. "
            "`scalar` runs everywhere.");
  EXPECT_EQ(graph.resources().size(), resources) << "a refused cache creates nothing";

  // Variant v and kCooperativeMatrixPipelineNames[v] must describe the same kernel; reordering one
  // table without the other fails here.
  const auto variants = cfg::high_preset_settings().mlp.cooperative_matrix_pipelines;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    rg::testing::CapableDevice capable;
    // The device offers exactly one configuration, so the cache has to select variant v and cannot
    // fall back on another.
    capable.caps.supported_cooperative_matrix_configs = {variants[v].config};
    NeuralRadianceCache cache = make(info, capable);
    const auto* fused = dynamic_cast<const tavik_nn::FusedMlp*>(cache.inference_network().mlp->nodes[0].layer.get());
    ASSERT_NE(fused, nullptr);
    // Null if the layer was built with a different backend, so this also rules out a silent
    // fallback to the scalar one.
    const auto* matrix = std::get_if<tavik_nn::CooperativeMatrixBackend>(&fused->backend);
    ASSERT_NE(matrix, nullptr) << "variant " << v;
    EXPECT_EQ(matrix->variant.inference_pipeline, kCooperativeMatrixPipelineNames[v]);
    const NrcBindings bindings = cache.create_frame_buffers(graph, NrcFrameMode::InferenceAndTraining, "m");
    const std::size_t from = passes().size();
    cache.infer(graph, pipelines, bindings, NrcQueryMode::Inference);
    // Collected with indirect dispatches included, so the kernel is found either way it is
    // dispatched.
    const std::vector<std::string> used = pipelines_from(from);
    // A query runs the matching kernel exactly once.
    EXPECT_EQ(std::count(used.begin(), used.end(), kCooperativeMatrixPipelineNames[v]), 1) << "variant " << v;
  }
}

TEST_F(NrcRecordingTest, AnUnchangedToggleRebuildsNothingAndTheBoundsPlaceTheScene) {
  NeuralRadianceCache cache = make(32, 32);
  const NrcSceneBounds box{{-10.0f, 0.0f, -2.0f}, {10.0f, 4.0f, 2.0f}};
  // The first call places the scene and may do work; the counts taken after it are the baseline
  // for the repeated call.
  ASSERT_TRUE(cache.apply_config(graph, device, box, false, 1, 3).has_value());
  const std::size_t resources = graph.resources().size();
  const std::size_t created = device.created_buffers.size();
  // The address serves as identity: a rebuilt training network is expected to live elsewhere.
  const NrcOperator* training = &cache.training_network();
  ASSERT_TRUE(cache.apply_config(graph, device, box, false, 1, 3).has_value());
  EXPECT_EQ(graph.resources().size(), resources) << "a second call records no resources";
  EXPECT_EQ(device.created_buffers.size(), created);
  EXPECT_EQ(&cache.training_network(), training);
  // The centre of the box is (0, 2, 0) and its half extents are (10, 2, 2). Under uniform scale
  // the largest half extent, 10, applies to all three axes.
  EXPECT_EQ(cache.scene_transform(), (NrcSceneTransform{{0.0f, 2.0f, 0.0f}, {10.0f, 10.0f, 10.0f}}));
  // Each axis now uses its own half extent, so the same box gives (10, 2, 2). TearDown switches
  // the toggle back.
  kNrcUniformSceneScale.set(false);
  ASSERT_TRUE(cache.apply_config(graph, device, box, false, 1, 3).has_value());
  EXPECT_EQ(cache.scene_transform(), (NrcSceneTransform{{0.0f, 2.0f, 0.0f}, {10.0f, 2.0f, 2.0f}}));
  EXPECT_EQ(&cache.training_network(), training) << "the scene's placement keeps the weights";
}

// A configuration set from outside (the toggle's text) is checked as a new
// cache's would be: a dense grid of 512³ points and up is refused by name,
// and the cache keeps its networks.
TEST_F(NrcRecordingTest, AToggleConfigurationWithAGridTooLargeIsRefusedAndTheNetworksStay) {
  NeuralRadianceCache cache = make(32, 32);
  const NrcSceneBounds box{{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};
  cfg::NrcSettings huge = cfg::high_preset_settings();
  // The resolution doubles from level to level: 512, 1024, 2048, 4096. Already 2048³ is 2^33
  // points, past the 2^32 - 1 that the error names.
  huge.positional_encoding = tavik_nn::MultiResolutionLatentGridConfig{.dims = 3,
                                                                       .n_levels = 4,
                                                                       .base_resolution = 512,
                                                                       .per_level_scale = 2.0f,
                                                                       .grid_type = tavik_nn::GridType::dense()};
  // Batches the 32 × 32 cache's 768 training vertices can fill, so that only the grid is at fault.
  huge.training_bins = {.num_training_bins = 2, .training_bins_size = 512};
  // apply_config takes its configuration from this global toggle, not from an argument.
  cfg::kNrcConfig.set(cfg::NrcConfig::custom(huge));
  const NrcOperator* training = &cache.training_network();
  // A refusal comes back as an error value, and the cache stays usable, which the two checks at
  // the end confirm.
  const auto applied = cache.apply_config(graph, device, box, false, 1, 3);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(),
            "failed to apply `nrc-config`: MultiResolutionLatentGrid holds more than 2^32 - 1 entries at level 3");
  EXPECT_EQ(&cache.training_network(), training);
  EXPECT_TRUE(cache.create_info().config.is_high()) << "the cache keeps the configuration it was built with";
}

}  // namespace
}  // namespace tavik_nrc
