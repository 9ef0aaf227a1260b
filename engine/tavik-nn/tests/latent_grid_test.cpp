// The multi-resolution latent grid on a recording graph: offset tables, input
// checks, tensors, constant records, dispatches and the limits it refuses.
#include "tavik_nn/latent_grid.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "recording.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;
namespace rg = tavik_render_graph;

// Checks the grid in two stages. Plain arithmetic comes first: the offset table, the accepted
// shapes and the limits. After that come the passes the layer puts on the fixture's graph, read
// back as names, slot kinds, constant words and group counts. A training step runs from
// create_parameters and training_output, which supplies the gradient accumulator, through
// zero_grad and forward_training to backward, whose second pass converts what the first
// accumulated. Refusals end the process, so they are tested with EXPECT_DEATH, which runs its
// statement in a child process and leaves the graph of the test itself alone.
MultiResolutionLatentGridConfig latent_grid_config(std::uint32_t dims, std::uint32_t levels, std::uint32_t features,
                                                   std::uint32_t base, float scale, GridType type) {
  return {dims, levels, features, base, scale, type};
}

// Adds nothing to its base and serves to name the suite. GoogleTest builds a new fixture object
// for each test, so the passes of one test are not seen by the next.
class LatentGridTest : public RecordingTest {};

// Entry i is where level i begins and entry i + 1 is where it ends, so the difference of two
// neighbours is the size of a level.
TEST_F(LatentGridTest, OffsetTablesFollowTheLevelsBlocks) {
  const auto hash = latent_grid_offset_table(latent_grid_config(3, 16, 2, 16, 1.5f, GridType::hash(19)));
  EXPECT_EQ(hash[0], 0u);
  EXPECT_EQ(hash[1], 4096u) << "level 0: 16^3 points";
  // The loop starts at 4 because that is the first capped level. Resolutions grow by 1.5 from 16
  // through 24, 36 and 54 to 81, and 54^3 = 157464 is still below 2^19 = 524288 while 81^3 =
  // 531441 is above it.
  for (std::uint32_t level = 4; level < 16; ++level) {
    EXPECT_EQ(hash[level + 1] - hash[level], 524288u) << "level " << level << " is capped at 2^19";
  }
  // 16 levels use entries 0 to 16; the entries after the last end offset stay zero.
  EXPECT_EQ(hash[17], 0u);

  // Level 0 has 3^2 = 9 points and level 1 has 6^2 = 36, so the second level ends at 45. Rounding
  // to 8 would have turned the 9 into 16.
  const auto dense = latent_grid_offset_table(latent_grid_config(2, 2, 1, 3, 2.0f, GridType::dense()));
  EXPECT_EQ((std::vector<std::uint32_t>(dense.begin(), dense.begin() + 4)), (std::vector<std::uint32_t>{0, 9, 45, 0}))
      << "dense levels are not rounded to 8";

  // Resolution 3 in three dimensions: 27 points, rounded to 32 before the cap.
  const auto rounded = latent_grid_offset_table(latent_grid_config(3, 1, 2, 3, 1.0f, GridType::hash(19)));
  EXPECT_EQ(rounded[1], 32u);
  // The cap is applied last: 27 points are rounded to 32 and then cut to 2^4 = 16.
  const auto capped = latent_grid_offset_table(latent_grid_config(3, 1, 2, 3, 1.0f, GridType::hash(4)));
  EXPECT_EQ(capped[1], 16u);

  // A scale of 1 keeps each level at 2^2 = 4 points, so only the number of levels is put to the
  // test. One level more would need an end offset past the table.
  const auto full = latent_grid_offset_table(latent_grid_config(2, 31, 1, 2, 1.0f, GridType::dense()));
  EXPECT_EQ(full[31], 31u * 4u) << "31 levels fill the table up to its last entry";
  EXPECT_DEATH(latent_grid_offset_table(latent_grid_config(2, 32, 1, 2, 1.0f, GridType::dense())),
               "at most 31 levels, 32 given");
  // The expected text is a regular expression, so the caret has to be escaped to match itself,
  // with the backslash doubled for C++.
  EXPECT_DEATH(latent_grid_offset_table(latent_grid_config(2, 4, 1, 2, 1.0f, GridType::hash(32))),
               "at most 2\\^31 entries");
  // The total has to fit in 32 bits. Level 0 alone has 1024^3 = 2^30 points, and with a growth of
  // 1.2 the sum passes 4294967295 at the third level.
  EXPECT_DEATH(latent_grid_offset_table(latent_grid_config(3, 31, 1, 1024, 1.2f, GridType::dense())),
               "more than 2\\^32 - 1");
}

// Each configuration breaks one limit and keeps the other values valid, so the message can come
// from that limit only. The constructor refuses them, before any graph is involved.
TEST_F(LatentGridTest, LayerLimitsAreRefusedWhenBuilt) {
  EXPECT_DEATH(MultiResolutionLatentGrid(latent_grid_config(9, 2, 2, 4, 2.0f, GridType::dense())),
               "1 to 8 coordinates, 9 given");
  EXPECT_DEATH(MultiResolutionLatentGrid(latent_grid_config(0, 2, 2, 4, 2.0f, GridType::dense())),
               "1 to 8 coordinates");
  EXPECT_DEATH(MultiResolutionLatentGrid(latent_grid_config(2, 2, 9, 4, 2.0f, GridType::dense())),
               "1 to 8 features, 9 given");
  EXPECT_DEATH(MultiResolutionLatentGrid(latent_grid_config(2, 0, 2, 4, 2.0f, GridType::dense())),
               "at least one level");
}

TEST_F(LatentGridTest, InputsCarryTwoSlotsPerPaddedCoordinate) {
  struct Case {
    std::uint32_t dims, channels;
  };
  // The coordinate count is rounded up to an even number and then doubled: 3 and 4 both give 8
  // channels, 5 gives 12 and 1 gives 4.
  for (const Case c : {Case{3, 8}, Case{4, 8}, Case{5, 12}, Case{1, 4}}) {
    const MultiResolutionLatentGrid grid(latent_grid_config(c.dims, 4, 2, 4, 1.5f, GridType::hash(12)));
    // The output channels are levels times features, 4 * 2 = 8, whatever the number of
    // coordinates. The other axes are passed through.
    EXPECT_EQ(grid.output_shape({1, 2, 10, c.channels}), (Shape{1, 2, 10, 8, TensorLayout::NHWC})) << c.dims;
    // Two channels fewer is, for an odd coordinate count, exactly the unpadded width: 6 for three
    // coordinates. The layer must not accept it in place of 8.
    EXPECT_DEATH(grid.output_shape({1, 2, 10, c.channels - 2}),
                 "MultiResolutionLatentGrid input shape must be c == padded_dims!");
  }
}

TEST_F(LatentGridTest, TensorsPassesAndRecordsOfATrainingStep) {
  const MultiResolutionLatentGrid grid(latent_grid_config(3, 4, 2, 4, 1.5f, GridType::hash(12)));
  EXPECT_EQ(grid.name(), "MultiResolutionLatentGrid::Hash");
  EXPECT_EQ(MultiResolutionLatentGrid(latent_grid_config(2, 2, 1, 3, 2.0f, GridType::dense())).name(),
            "MultiResolutionLatentGrid::Dense");
  EXPECT_NE(grid.debug_text().find("grid_type: Hash { log2_hashmap_size: 12 }"), std::string::npos)
      << grid.debug_text();
  const std::uint32_t entries = grid.entry_count();
  ASSERT_GT(entries, 0u);

  const std::vector<Tensor> parameters = grid.create_parameters(graph);
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].name(), "elems (latent_grid)");
  // The table of all levels is one tensor: an entry per position along the width and the features
  // as channels. The offset table says where each level starts in it.
  EXPECT_EQ(parameters[0].shape, (Shape{1, 1, entries, 2, TensorLayout::NHWC}));
  EXPECT_TRUE(parameters[0].requires_grad && parameters[0].grad);

  const Shape input_shape = feature_shape(1000, 8);
  const LayerOutput inference = grid.inference_output(input_shape, graph);
  EXPECT_EQ(inference.output.name(), "forward_output (MultiResolutionLatentGrid::Hash)");
  EXPECT_FALSE(inference.output.requires_grad);
  const LayerOutput training = grid.training_output(input_shape, graph);
  EXPECT_EQ(training.output.name(), "training_forward_output (latent_grid)");
  EXPECT_EQ(training.output.shape, feature_shape(1000, 8));
  ASSERT_EQ(training.intermediates.size(), 1u);
  EXPECT_EQ(training.intermediates[0].name(), "elems_f32_grad (latent_grid)");
  // The accumulator has as many entries as the parameter but twice its channels, 4 for 2 features.
  EXPECT_EQ(training.intermediates[0].shape, (Shape{1, 1, entries, 4, TensorLayout::NHWC}));

  const Tensor positions = Tensor::create(graph, "positions", input_shape, false);
  const Tensor* inputs[] = {&positions};
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  const LayerIo io{input_shape, inputs, training.intermediates, training.output, parameter_list};
  // Records the first three passes. The accumulator has to be cleared ahead of backward, or the
  // gradients of an earlier step would be added to those of this one.
  grid.zero_grad(training, parameter_list, graph);
  grid.forward_training(io, pipelines, graph);
  grid.backward(io, pipelines, graph);
  // Index of the forward pass, counted from the end since the last three passes are forward,
  // backward and conversion. With fewer than three passes the unsigned subtraction would wrap, but
  // the assertion below stops the test before the index is used.
  const std::size_t first = passes().size() - 3;
  ASSERT_GE(passes().size(), 6u);
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Zero Grad", "Fill Tensor", "Zero Grad", "latent-grid-forward",
                                                    "latent-grid-backward", "fpp-to-f16"}));

  const rg::PassRecord& forward = passes()[first];
  // One letter per binding slot: c for constants, r for read and w for written. The order is
  // constants, offset table, two more inputs and the output, and later checks address slots by
  // these positions.
  EXPECT_EQ(slot_kinds(forward), "crrrw");
  const std::vector<std::uint32_t> record = words_at(forward, 0);
  ASSERT_EQ(record.size(), 6u);
  float log2_scale = 0;
  // Word 3 holds the bits of a float, so they are copied instead of converted; a numeric
  // conversion would give an unrelated number. The value is the logarithm of the growth factor,
  // not the factor itself.
  std::memcpy(&log2_scale, &record[3], 4);
  EXPECT_EQ(record[0], 1000u);
  EXPECT_EQ(record[1], 4u);
  EXPECT_EQ(record[2], 4u);
  EXPECT_FLOAT_EQ(log2_scale, std::log2(1.5f));
  EXPECT_EQ(record[4], 2u);
  EXPECT_EQ(record[5], 3u);
  const std::vector<std::uint32_t> offsets = words_at(forward, 1);
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>(grid.offset_table.begin(), grid.offset_table.end())));
  EXPECT_EQ(groups_of(forward), (std::array<std::uint32_t, 3>{32, 1, 1})) << "4000 sample-levels in groups of 128";

  const rg::PassRecord& backward = passes()[first + 1];
  EXPECT_EQ(slot_kinds(backward), "crrrw");
  EXPECT_EQ(groups_of(backward), (std::array<std::uint32_t, 3>{32, 1, 1}));
  const rg::PassRecord& convert = passes()[first + 2];
  EXPECT_EQ(slot_kinds(convert), "crw");
  EXPECT_EQ(index_at(convert, 1), index_at(backward, 4)) << "the conversion reads the accumulator written before";
  const auto* fill = std::get_if<rg::pass_kind::ClearBuffer>(&passes()[1].kind);
  // get_if yields null when the pass is not a buffer clear, so this has to hold before fill is
  // dereferenced.
  ASSERT_NE(fill, nullptr);
  EXPECT_EQ(fill->buffer.index, index_at(backward, 4)) << "the accumulator is what the fill cleared";
  EXPECT_EQ(fill->value, 0u);
  // The constant counts single values, two per entry here, while each thread converts two of them.
  // The group count below is therefore the number of entries divided by 128 and rounded up.
  EXPECT_EQ(words_at(convert, 0), (std::vector<std::uint32_t>{2 * entries}));
  EXPECT_EQ(groups_of(convert), (std::array<std::uint32_t, 3>{(entries + 127) / 128, 1, 1})) << "one thread per pair";
}

TEST_F(LatentGridTest, OddFeatureCountsConvertTheirLastGradient) {
  // 257 dense entries of one feature: 128 full pairs and one single value, which needs a second group.
  const MultiResolutionLatentGrid grid(latent_grid_config(1, 1, 1, 257, 1.0f, GridType::dense()));
  ASSERT_EQ(grid.entry_count(), 257u);
  const std::vector<Tensor> parameters = grid.create_parameters(graph);
  // 257 * 128 samples at one level make exactly 257 groups of 128. The input has 4 channels
  // because the single coordinate is padded to two, with two slots each.
  const LayerOutput training = grid.training_output(feature_shape(257 * 128, 4), graph);
  const Tensor positions = Tensor::create(graph, "positions", feature_shape(257 * 128, 4), false);
  const Tensor* inputs[] = {&positions};
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  grid.backward({positions.shape, inputs, training.intermediates, training.output, parameter_list}, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"latent-grid-backward", "fpp-to-f16"}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{257, 1, 1})) << "one row, no 65536 split";
  EXPECT_EQ(words_at(passes()[1], 0), (std::vector<std::uint32_t>{257}));
  // 257 values are 129 pairs, which take two groups of 128. Rounding the pairs down would leave
  // one group and lose the last gradient.
  EXPECT_EQ(groups_of(passes()[1]), (std::array<std::uint32_t, 3>{2, 1, 1}));
}

TEST_F(LatentGridTest, BackwardRecordsNothingWithoutGradientsAndNeedsItsAccumulator) {
  const MultiResolutionLatentGrid grid(latent_grid_config(3, 2, 2, 4, 1.5f, GridType::hash(12)));
  // Shaped like the real parameter but created without a gradient, so backward has nothing to
  // produce and returns without recording.
  const Tensor frozen = Tensor::create(graph, "frozen", {1, 1, grid.entry_count(), 2}, false);
  const LayerOutput training = grid.training_output(feature_shape(10, 8), graph);
  const Tensor positions = Tensor::create(graph, "positions", feature_shape(10, 8), false);
  const Tensor* inputs[] = {&positions};
  const Tensor* frozen_list[] = {&frozen};
  grid.backward({positions.shape, inputs, training.intermediates, training.output, frozen_list}, pipelines, graph);
  EXPECT_TRUE(passes().empty());

  const std::vector<Tensor> parameters = grid.create_parameters(graph);
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  // The parameters do require gradients here, so the empty list of intermediates can no longer be
  // ignored.
  EXPECT_DEATH(grid.backward({positions.shape, inputs, {}, training.output, parameter_list}, pipelines, graph),
               "no gradient accumulator");
  EXPECT_DEATH(grid.forward({positions.shape, inputs, {}, training.output, {}}, pipelines, graph),
               "parameter 0 is missing");
  // An inference output carries no intermediates, so zero_grad finds nothing to clear. Only what
  // training_output returns can be used for a training step.
  EXPECT_DEATH(grid.zero_grad(grid.inference_output(positions.shape, graph), parameter_list, graph),
               "no gradient accumulator");
}

}  // namespace
}  // namespace tavik_nn

namespace tavik_nn {
namespace {

TEST_F(LatentGridTest, IndirectForwardSizesItsDispatchFromTheCounter) {
  const MultiResolutionLatentGrid grid(latent_grid_config(3, 4, 2, 4, 1.5f, GridType::hash(12)));
  const std::vector<Tensor> parameters = grid.create_parameters(graph);
  const Shape input_shape = feature_shape(1000, 8);
  const LayerOutput output = grid.inference_output(input_shape, graph);
  const Tensor positions = Tensor::create(graph, "positions", input_shape, false);
  const Tensor* inputs[] = {&positions};
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  // The sample count sits in the third word, which is byte 8. The 77 appears in none of the
  // recorded constants: it is read when the passes run, and recording knows only the upper bound
  // of 1000.
  const std::uint32_t counter_words[] = {0, 0, 77};
  const rg::RenderGraphBuffer counter = graph.create_buffer_from_data(
      "counter", tavik_render_backend_api::MemoryLocation::CpuToGpu, tavik_render_backend_api::BufferUsage::Storage,
      std::span<const std::uint32_t>(counter_words));
  grid.forward_indirect({input_shape, inputs, {}, output.output, parameter_list}, {counter, 8}, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Gen Indirect Args", "latent-grid"}));
  const rg::PassRecord& gen = passes()[0];
  EXPECT_EQ(pipeline_of(gen), "element-wise-gen-indirect-args");
  EXPECT_EQ(slot_kinds(gen), "crw");
  EXPECT_EQ(words_at(gen, 0), (std::vector<std::uint32_t>{128, 4, 8, 1000}))
      << "group size, levels per sample, the counter's byte offset and the samples the tensors hold";
  EXPECT_EQ(groups_of(gen), (std::array<std::uint32_t, 3>{1, 1, 1}));
  const rg::PassRecord& pass = passes()[1];
  EXPECT_EQ(slot_kinds(pass), "crrrw") << "bound as the direct pass";
  const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass.kind);
  ASSERT_NE(indirect, nullptr);
  // The pass has a name of its own, but its pipeline is the one the direct forward uses, so both
  // must keep the same slots.
  EXPECT_EQ(indirect->pipeline->name(), "latent-grid-forward");
  EXPECT_EQ(indirect->args.index, index_at(gen, 2)) << "dispatched from the arguments just generated";
  EXPECT_EQ(indirect->offset, 0u);
  // The offset counts bytes but has to address a whole 32-bit word. 6 is not a multiple of 4 and
  // is refused.
  EXPECT_DEATH(
      grid.forward_indirect({input_shape, inputs, {}, output.output, parameter_list}, {counter, 6}, pipelines, graph),
      "the sample counter lies at byte 6");
}

}  // namespace
}  // namespace tavik_nn
