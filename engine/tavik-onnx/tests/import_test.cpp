// The ONNX importer over models made by python3-onnx: layers, parameters and
// links of supported graphs, the defaults it warns about, and the errors,
// naming the node, for everything it refuses.
#include "tavik_onnx/import.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "onnx_models.hpp"
#include "tavik_foundation/half.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/image_layers.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/unary.hpp"
#include "tavik_render_graph/testing/execution_fakes.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_onnx {
namespace {

namespace rg = tavik_render_graph;
using testing::make_model;

// Keeps the order of logging. The capture goes on collecting until clear() is called, so a test
// clears it before the import whose warnings it wants to compare.
std::vector<std::string> warnings() {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn && record.target == "tavik_onnx") {
      out.push_back(record.message);
    }
  }
  return out;
}

// Works like warnings() for the Trace level, and needs the same clear() first if the listing is to
// hold one import only.
std::vector<std::string> traces() {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Trace && record.target == "tavik_onnx") {
      out.push_back(record.message);
    }
  }
  return out;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
// After a failure the caller gets an empty plan and goes on running, so a test must check the node
// count, or use at(), before it reads a node.
ModelPlan plan_of(const std::string& name) {
  const auto made = make_model(name);
  auto plan = read_model(made.bytes);
  EXPECT_TRUE(plan.has_value()) << name << ": " << (plan ? "" : plan.error().message);
  return plan ? std::move(*plan) : ModelPlan{};
}

// An accepted model fails here and yields an empty string, so a caller's search for a message in
// it fails too.
std::string error_of(const std::string& name) {
  const auto made = make_model(name);
  const auto plan = read_model(made.bytes);
  EXPECT_FALSE(plan.has_value()) << name << " was accepted";
  return plan ? std::string() : plan.error().message;
}

// Copies instead of casting the pointer, which avoids reading bytes through an unrelated type. The
// division rounds down, so an odd last byte would be dropped; callers compare the whole result or
// its size.
std::vector<std::uint16_t> halves_in(const std::vector<std::byte>& bytes) {
  std::vector<std::uint16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

TEST(OnnxImport, GemmReluGemmGivesThreeLinkedLayersWithTheirParameters) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const auto made = make_model("gemm_relu_gemm");
  auto model = import_model(made.bytes, graph);
  ASSERT_TRUE(model.has_value()) << model.error().message;
  ASSERT_EQ(model->nodes.size(), 3u);
  const auto* first = dynamic_cast<const tavik_nn::LinearLayer*>(model->nodes[0].layer.get());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->in_features, 32u);
  EXPECT_EQ(first->out_features, 64u);
  EXPECT_TRUE(first->bias);
  ASSERT_TRUE(model->nodes[0].parameters);
  ASSERT_EQ(model->nodes[0].parameters->size(), 2u);
  // A Gemm's weight comes first and its bias second. The weight has one row for each output and
  // one column for each input, here 64 × 32, and the bias is a single row of 64.
  EXPECT_EQ(model->nodes[0].parameters->at(0).shape, tavik_nn::feature_shape(64, 32));
  EXPECT_EQ(model->nodes[0].parameters->at(0).name(), "w1");
  EXPECT_TRUE(model->nodes[0].parameters->at(0).requires_grad);
  EXPECT_EQ(model->nodes[0].parameters->at(1).shape, (tavik_nn::Shape{1, 1, 1, 64}));
  EXPECT_EQ(model->nodes[1].layer->name(), "Unary::ReLU");
  EXPECT_FALSE(model->nodes[1].parameters);
  const auto* last = dynamic_cast<const tavik_nn::LinearLayer*>(model->nodes[2].layer.get());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->in_features, 64u);
  EXPECT_EQ(last->out_features, 16u);
  // The second Gemm names only "w2" after its data input, and a missing third input means a layer
  // without bias.
  EXPECT_FALSE(last->bias);
  // Each link is stored at both ends, so both lists are checked: 0 feeds 1 and 1 reads 0, then 1
  // feeds 2 and 2 reads 1.
  EXPECT_EQ(model->nodes[0].dependents, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(model->nodes[1].dependencies, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(model->nodes[1].dependents, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(model->nodes[2].dependencies, (std::vector<std::uint32_t>{1}));

  // The same bytes through a stream.
  std::istringstream stream(std::string(reinterpret_cast<const char*>(made.bytes.data()), made.bytes.size()));
  const auto streamed = import_model(stream, graph);
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(streamed->nodes.size(), 3u);
}

TEST(OnnxImport, TheWholeGraphIsListedAtTraceLevel) {
  // Without this, trace lines left by earlier tests would stand in front of the listing and the
  // comparison would fail.
  tavik_foundation::testing::capture_logs().clear();
  const ModelPlan plan = plan_of("gemm_relu_gemm");
  ASSERT_EQ(plan.nodes.size(), 3u);
  const std::string rule = "/////////////////////////";
  // The listing is compared whole, so text, order and trailing spaces all count. "y" is reported
  // as found and not as inserted, because it was already known as a graph output. Under "Links
  // found:" each arrow line is followed by the index of its source and then of its target.
  const std::vector<std::string> expected = {
      "graph length: 3",
      rule,
      "Graph outputs: ",
      "name: y, id: 0",
      "Graph inputs:",
      "name: x, id: 0",
      "Initializers: ",
      "Total: 3",
      "name: w1, id: 0",
      "dims: 2",
      "name: b1, id: 1",
      "dims: 1",
      "name: w2, id: 2",
      "dims: 2",
      "",
      "Nodes: ",
      R"(name: gemm0, id: 0, op_type: Gemm, inputs: ["x", "w1", "b1"], outputs: ["gemm0_output"])",
      "IN:",
      "FOUND x",
      "   >> Type was GraphInput",
      "FOUND w1",
      "   >> Type was Initializer",
      "FOUND b1",
      "   >> Type was Initializer",
      "OUT:",
      "   >> Node: gemm0_output was inserted into the graph!",
      R"(name: relu, id: 1, op_type: Relu, inputs: ["gemm0_output"], outputs: ["relu_output"])",
      "IN:",
      "FOUND gemm0_output",
      "   >> Type was Node",
      "      Found: gemm0_output -> gemm0",
      "OUT:",
      "   >> Node: relu_output was inserted into the graph!",
      R"(name: gemm1, id: 2, op_type: Gemm, inputs: ["relu_output", "w2"], outputs: ["y"])",
      "IN:",
      "FOUND relu_output",
      "   >> Type was Node",
      "      Found: relu_output -> relu",
      "FOUND w2",
      "   >> Type was Initializer",
      "OUT:",
      "FOUND y",
      "   >> Type was GraphOutput",
      rule,
      "Links found:",
      "gemm0 ---> relu ",
      "Node: gemm0 was 0",
      "Node: relu was 1",
      "relu ---> gemm1 ",
      "Node: relu was 1",
      "Node: gemm1 was 2",
      rule,
  };
  EXPECT_EQ(traces(), expected);
}

TEST(OnnxImport, InitializersKeepTheirBytesAndFloatParametersBecomeHalves) {
  const ModelPlan plan = plan_of("initializers");
  ASSERT_TRUE(plan.initializers.contains("plain"));
  // The last dimension is doubled for FLOAT so that a shape's element count times 2 gives its
  // bytes: 3 × 10 × 2 = 60 bytes, which is 15 floats of 4 bytes. The tensor of halves needs no
  // doubling and stays 3 × 5.
  EXPECT_EQ(plan.initializers.at("plain").shape, (tavik_nn::Shape{1, 1, 3, 10})) << "FLOAT counts in 16-bit units";
  EXPECT_EQ(plan.initializers.at("plain").data.size(), 60u);
  EXPECT_EQ(plan.initializers.at("halves").shape, (tavik_nn::Shape{1, 1, 3, 5}));
  // A tensor without elements is kept, with no bytes to copy.
  ASSERT_TRUE(plan.initializers.contains("empty"));
  EXPECT_EQ(plan.initializers.at("empty").shape, (tavik_nn::Shape{1, 1, 0, 4}));
  EXPECT_TRUE(plan.initializers.at("empty").data.empty());
  // This initializer is taken out of the map and turned up as the plan's expected_loss, stored as
  // the bits of a half.
  EXPECT_FALSE(plan.initializers.contains("xyz_expected_loss"));
  ASSERT_TRUE(plan.expected_loss.has_value());
  EXPECT_EQ(*plan.expected_loss, 0x3C00u) << "1.0";
  ASSERT_EQ(plan.nodes.size(), 1u);
  ASSERT_TRUE(plan.nodes[0].parameters);
  const PlannedParameter& weight = plan.nodes[0].parameters->at(0);
  EXPECT_EQ(weight.shape, tavik_nn::feature_shape(2, 4));
  std::vector<std::uint16_t> expected;
  // The values cover more than the easy cases: 65504 is the largest finite half, and 1e-3 and 0.1
  // have no exact half, so rounding has to agree with half_from_float as well.
  for (const float v : {0.5f, -1.25f, 3.0f, 65504.0f, 1e-3f, 2.0f, -0.75f, 0.1f}) {
    expected.push_back(tavik_foundation::half_from_float(v));
  }
  EXPECT_EQ(halves_in(weight.halves), expected) << "the FLOAT weight is uploaded as halves, not its raw bytes";
}

TEST(OnnxImport, ConvolutionWeightsAreReorderedToOutputRowColumnInput) {
  const ModelPlan plan = plan_of("conv");
  ASSERT_EQ(plan.nodes.size(), 1u);
  const auto* conv = dynamic_cast<const tavik_nn::Conv2D*>(plan.nodes[0].layer.get());
  ASSERT_NE(conv, nullptr);
  EXPECT_EQ(conv->in_features, 4u);
  EXPECT_EQ(conv->out_features, 8u);
  const PlannedParameter& weight = plan.nodes[0].parameters->at(0);
  EXPECT_EQ(weight.shape, (tavik_nn::Shape{8, 3, 3, 4}));
  const std::vector<std::uint16_t> halves = halves_in(weight.halves);
  // Guards the indexing below: 8 outputs × 9 kernel positions × 4 inputs = 288 halves.
  ASSERT_EQ(halves.size(), 8u * 9 * 4);
  // The source held ((o·4 + i)·3 + y)·3 + x at OIHW position (o, i, y, x).
  for (std::uint32_t o = 0; o < 8; ++o) {
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 3; ++x) {
        for (std::uint32_t i = 0; i < 4; ++i) {
          // For o=1, i=2, y=0, x=1 the source value is ((4 + 2)·3 + 0)·3 + 1 = 55, and it must now
          // stand at ((3 + 0)·3 + 1)·4 + 2 = 42. The largest value is 287, and a half holds
          // integers that small exactly, so two positions cannot round to the same number and hide
          // a wrong order.
          const float source = float(((o * 4 + i) * 3 + y) * 3 + x);
          ASSERT_EQ(halves[((o * 3 + y) * 3 + x) * 4 + i], tavik_foundation::half_from_float(source))
              << o << " " << y << " " << x << " " << i;
        }
      }
    }
  }
  // The bias of a convolution lies along the first dimension, unlike that of a Gemm, which lies
  // along the last.
  EXPECT_EQ(plan.nodes[0].parameters->at(1).shape, (tavik_nn::Shape{8, 1, 1, 1}));
  // The kernel is 3×3 in both models, so an odd kernel is accepted; what differs is the input
  // count, 4 in the first and 3 in the refused one.
  EXPECT_NE(error_of("conv_odd").find("multiple of 2, provided tensor had shape: [8, 3, 3, 3]"), std::string::npos);
}

TEST(OnnxImport, DefaultsAndModesOfDepthToSpaceResizeAndPooling) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  const ModelPlan d2s = plan_of("depth_to_space_defaults");
  ASSERT_EQ(d2s.nodes.size(), 1u);
  const auto* op = dynamic_cast<const tavik_nn::DepthToSpaceOp*>(d2s.nodes[0].layer.get());
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->block_size, 2u);
  EXPECT_EQ(op->mode, tavik_nn::DepthSpaceMode::Crd);
  // Compares the whole list, so an additional warning or a changed order fails as well.
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "DepthToSpace operator did not contain `blocksize` argument, defaulting to 2",
                            "DepthToSpace operator did not contain correct `mode` argument, defaulting to Crd"}));

  for (const auto& [name, warned] : {std::pair{"resize", false}, std::pair{"resize_cubic", true}}) {
    // Cleared in each round, or a warning from one model would be counted for the next.
    logs.clear();
    const ModelPlan resize = plan_of(name);
    ASSERT_EQ(resize.nodes.size(), 1u) << name << ": the Constant makes no layer";
    const auto* up = dynamic_cast<const tavik_nn::Upsample2D*>(resize.nodes[0].layer.get());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->scale_factor, 2.0f);
    EXPECT_EQ(up->mode, tavik_nn::UpsampleMode::Nearest);
    const std::vector<std::string> seen = warnings();
    // Counts one message instead of comparing the list, because the Constant in these models may
    // bring warnings of its own.
    EXPECT_EQ(
        std::count(seen.begin(), seen.end(), "Unimplemented Interpolation mode found! Defaulting back to Nearest"),
        warned ? 1 : 0)
        << name;
  }

  const ModelPlan pool = plan_of("pool");
  const auto* average = dynamic_cast<const tavik_nn::Pool2D*>(pool.nodes.at(0).layer.get());
  ASSERT_NE(average, nullptr);
  EXPECT_EQ(average->op, tavik_nn::PoolOp::Average);
  EXPECT_EQ(average->kernel_size, 3u);
  EXPECT_EQ(average->stride, 2u);
  EXPECT_EQ(average->padding, 1u);
}

TEST(OnnxImport, LinksFromConstantsAreSkippedAndLinkingGoesOn) {
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  const ModelPlan plan = plan_of("slice_between");
  ASSERT_EQ(plan.nodes.size(), 3u);
  const auto* slice = dynamic_cast<const tavik_nn::SliceOp*>(plan.nodes[1].layer.get());
  ASSERT_NE(slice, nullptr);
  // The range is half open, so start 2 and end 6 keep four positions.
  EXPECT_EQ(slice->axis, 1u);
  EXPECT_EQ(slice->start, 2u);
  EXPECT_EQ(slice->end, 6u);
  // Indices count layers, not ONNX nodes: the Constants have none, so the Slice is 1 and its only
  // parent is the Gemm at 0, although it reads four Constants too.
  EXPECT_EQ(plan.nodes[1].parents, (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(plan.nodes[2].parents, (std::vector<std::uint32_t>{1})) << "the link after the Constants is made";
  const std::vector<std::string> seen = warnings();
  // One warning is expected although the graph holds four Constants.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Constant node not fully supported yet, invalid results might occur!"),
            1);
  // Every link is listed, those from the Constants without the indices they lack.
  const std::vector<std::string> listed = traces();
  const auto links = std::find(listed.begin(), listed.end(), "Links found:");
  ASSERT_NE(links, listed.end());
  // Looks only behind the heading, because lines earlier in the listing also start with "Node: "
  // or describe nodes.
  const std::vector<std::string> tail(links + 1, listed.end());
  const auto arrows = std::count_if(tail.begin(), tail.end(),
                                    [](const std::string& line) { return line.find(" ---> ") != std::string::npos; });
  const auto indices = std::count_if(tail.begin(), tail.end(), [](const std::string& line) {
    return line.starts_with("Node: ") && line.find(" was ") != std::string::npos;
  });
  EXPECT_EQ(std::size_t(arrows), 6u) << "two nodes' links and the Slice's four Constants";
  EXPECT_EQ(indices, 4) << "two links between layers, two indices each";
  EXPECT_EQ(tail.at(0), "gemm ---> slice ");
  EXPECT_EQ(tail.at(1), "Node: gemm was 0");
  // The Gemm's link takes entries 0 to 2, an arrow and two indices, so entry 3 is the arrow of the
  // first Constant.
  EXPECT_EQ(tail.at(3), "starts ---> slice ") << "no indices for a Constant";
}

TEST(OnnxImport, RefusalsNameTheNodeAndTheCause) {
  struct Case {
    const char* model;
    const char* message;
  };
  // Each message is matched as a part of the error, so text around it may change. The latent grid
  // asks for 32 levels, one above the limit, and the empty Slice has equal start and end.
  const Case cases[] = {
      {"sigmoid_between", "node squash (Sigmoid) reads the output of node gemm0 but is not supported"},
      {"cycle", "node a (Relu): reads b_output before node b makes it: the graph has a cycle"},
      {"resize_without_constant", "node resize (Resize): a Resize needs the Constant node holding its scales"},
      {"slice_empty", "node slice (Slice): the Slice range [4, 4) is empty"},
      {"slice_stepped", "node slice (Slice): Slice steps other than 1 are not supported, 2 given"},
      {"pool_stride_zero", "node pool (MaxPool): a pooling stride of 0"},
      {"latent_grid_levels", "node grid (LatentGrid): MultiResolutionLatentGrid supports at most 31 levels, 32 given"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(c.model);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.model << ": " << error;
  }
}

TEST(OnnxImport, InputShapesAreCheckedAgainstEveryLayerBeforeBuilding) {
  rg::testing::TestDevice device;
  rg::RenderGraph graph{rg::RenderGraphPersistentStore(device)};
  const auto pool = import_model(make_model("pool").bytes, graph);
  ASSERT_TRUE(pool.has_value());
  EXPECT_TRUE(check_input_shape(*pool, {1, 8, 8, 2, tavik_nn::TensorLayout::NCHW}).has_value());
  // This pool has kernel 3 and padding 1. Padding would widen 2×2 to 4×4, yet the input is
  // refused, so the kernel is measured against the input without its padding.
  const auto small = check_input_shape(*pool, {1, 2, 2, 2, tavik_nn::TensorLayout::NCHW});
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().message, "node pool (pool2d): pool2d: a kernel of 3 does not fit an input of 2×2");
  // 65536 × 65536 is 2^32, which wraps to 0 in 32 bits. The expected error speaks of the output's
  // size, so this input has to get past the kernel check.
  const auto huge = check_input_shape(*pool, {1, 65536, 65536, 2, tavik_nn::TensorLayout::NCHW});
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().message.find("would make an output of"), std::string::npos);

  // The second Gemm takes the first one's 64 outputs, whatever the input's width.
  const auto gemms = import_model(make_model("gemm_relu_gemm").bytes, graph);
  ASSERT_TRUE(gemms.has_value());
  // Passes only if each layer is checked against the output of the layer before it: 32 features
  // become 64, and 64 is what the second Gemm takes.
  EXPECT_TRUE(check_input_shape(*gemms, tavik_nn::feature_shape(300, 32)).has_value());
}

TEST(OnnxImport, DamagedFilesAreRefused) {
  const auto made = make_model("gemm_relu_gemm");
  ASSERT_GT(made.bytes.size(), 100u);
  // Half the file, all but its last byte, and 3 bytes: the cut one byte short is the one that is
  // easiest to miss.
  for (const std::size_t keep : {made.bytes.size() / 2, made.bytes.size() - 1, std::size_t{3}}) {
    const std::vector<std::byte> truncated(made.bytes.begin(), made.bytes.begin() + keep);
    const auto plan = read_model(truncated);
    ASSERT_FALSE(plan.has_value()) << keep << " bytes";
  }
  // The fixed seed gives the same 20 inputs in each run, since the standard defines the sequence
  // of mt19937.
  std::mt19937 rng(9);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::byte> noise(1 + rng() % 4000);
    for (std::byte& b : noise) b = std::byte(rng());
    const auto plan = read_model(noise);
    // Noise may happen to decode, so acceptance is no failure here; an accepted plan only has to
    // keep parents before their children.
    if (plan) {
      for (std::size_t n = 0; n < plan->nodes.size(); ++n) {
        for (const std::uint32_t parent : plan->nodes[n].parents) EXPECT_LT(parent, n);
      }
    }
  }
  // To protobuf, zero bytes are a valid message with no field set, so the refusal has to come from
  // the absent graph and not from decoding.
  EXPECT_FALSE(read_model({}).has_value()) << "an empty file holds no graph";
  // One byte above the limit. The message is checked too, because a file of zeros could also be
  // refused for its contents.
  std::vector<std::byte> huge(kMaxModelBytes + 1);
  const auto refused = read_model(huge);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("more than the"), std::string::npos);
}

// Protobuf's wire format, written by hand so that a file can hold what no
// ONNX writer would: millions of empty messages.
void put_varint(std::vector<std::byte>& out, std::uint64_t value) {
  // Writes seven bits at a time, lowest first, with the top bit set on each byte that has a
  // successor. 300 gives 0xAC (its low bits 0x2C with the flag), then 300 >> 7 = 2 as the last
  // byte. Zero skips the loop and still writes one byte.
  while (value >= 0x80) {
    out.push_back(std::byte(static_cast<std::uint8_t>(value) | 0x80));
    value >>= 7;
  }
  out.push_back(std::byte(value));
}

void put_delimited(std::vector<std::byte>& out, std::uint32_t field, std::span<const std::byte> payload) {
  // The tag is the field number shifted left by 3 plus wire type 2, which means a length and then
  // that many bytes. Field 1 gives 0x0A, field 5 gives 0x2A and field 7 gives 0x3A.
  put_varint(out, std::uint64_t{field} << 3 | 2);
  put_varint(out, payload.size());
  out.insert(out.end(), payload.begin(), payload.end());
}

// `count` copies of `element` in a graph (ModelProto field 7) after
// `ir_version` 7.
// `count` copies of `element`, end to end. Copied in doubling blocks: these
// files run to 60 MB, and element by element the sanitizer build takes
// minutes to make them.
std::vector<std::byte> repeated(std::span<const std::byte> element, std::size_t count) {
  std::vector<std::byte> out(element.size() * count);
  // With nothing to fill, the copy below would write past the end of an empty vector.
  if (out.empty()) return out;
  std::memcpy(out.data(), element.data(), element.size());
  // The first `done` bytes are always finished copies. A block is no longer than `done`, so source
  // and target do not overlap, and the last one is cut to what remains. For 5 elements of 2 bytes,
  // `done` goes 2, 4, 8, 10.
  for (std::size_t done = element.size(); done < out.size();) {
    const std::size_t block = std::min(done, out.size() - done);
    std::memcpy(out.data() + done, out.data(), block);
    done += block;
  }
  return out;
}

std::vector<std::byte> model_of_repeated(std::span<const std::byte> element, std::size_t count) {
  // Field 1 as a varint, value 7. With the graph's tag and a length of 4 bytes, 30 M elements of 2
  // bytes make 2 + 1 + 4 + 60,000,000 = 60,000,007 bytes.
  std::vector<std::byte> model{std::byte{0x08}, std::byte{0x07}};
  put_delimited(model, 7, repeated(element, count));
  return model;
}

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  // Taking ints lets callers write plain hex literals; the cast keeps the low eight bits.
  for (const int value : values) out.push_back(std::byte(value));
  return out;
}

// A graph node (GraphProto field 1) holding `count` copies of one field.
std::vector<std::byte> node_of_repeated(std::span<const std::byte> element, std::size_t count) {
  std::vector<std::byte> out;
  // The result already carries its tag and length as a graph field, so passing it to
  // model_of_repeated with a count of 1 gives a graph with one node.
  put_delimited(out, 1, repeated(element, count));
  return out;
}

// `refusal` is the part of the error that must appear, and `name` only labels the case in test
// output.
struct CraftedModel {
  const char* name;
  std::vector<std::byte> bytes;
  const char* refusal;
};

// Each element is a tag with length 0, or a tag with a tiny value, so a small file stands for a
// huge number of objects. All files are held together, about 320 MB, which is why the address
// space limit is set relative to what the process already holds.
std::vector<CraftedModel> crafted_models() {
  std::vector<CraftedModel> models;
  // 30 M empty initializers (GraphProto field 5): 60,000,007 bytes that
  // protobuf would turn into 7 GB of tensors.
  models.push_back({"30 M empty initializers", model_of_repeated(bytes_of({0x2A, 0x00}), 30'000'000),
                    "the model holds 30000000 initializers, more than the 65536 accepted"});
  models.push_back({"30 M empty nodes", model_of_repeated(bytes_of({0x0A, 0x00}), 30'000'000),
                    "the model holds 30000000 nodes, more than the 65536 accepted"});
  models.push_back({"one node of 20 M empty attributes (NodeProto field 5)",
                    model_of_repeated(node_of_repeated(bytes_of({0x2A, 0x00}), 20'000'000), 1),
                    "the model holds 20000000 node attributes, more than the 262144 accepted"});
  // One initializer whose dims (TensorProto field 1) are 20 M ones, unpacked.
  std::vector<std::byte> initializer;
  // Each dimension is a tag and the value 1. Their product stays 1, so a check of the element
  // count would not notice this tensor; only counting the dimensions does.
  put_delimited(initializer, 5, repeated(bytes_of({0x08, 0x01}), 20'000'000));
  models.push_back({"an initializer of 20 M dimensions", model_of_repeated(initializer, 1),
                    "the model holds 20000000 tensor dimensions, more than the 262144 accepted"});
  // Node inputs (NodeProto field 1): each empty name a whole string object.
  models.push_back({"one node of 30 M empty input names",
                    model_of_repeated(node_of_repeated(bytes_of({0x0A, 0x00}), 30'000'000), 1),
                    "bytes; 1200000000 of them for onnx.NodeProto.input"});
  // Fields ONNX does not define are kept by the decoder as well.
  models.push_back({"20 M unknown empty fields in the graph",
                    model_of_repeated(bytes_of({0xFA, 0x01, 0x00}), 20'000'000),
                    "of them for fields ONNX does not define"});
  // The last two cases are refused by decoded size instead of by count: 1200000000 bytes for 30 M
  // input names is 40 bytes for each. The bytes 0xFA 0x01 are the varint 250, which is field 31
  // with wire type 2.
  return models;
}

// Reads `model` with the address space limited to 1 GiB above what the
// process holds, far below what decoding it would take, and exits 0 when
// the error names what was too large.
[[noreturn]] void read_with_little_address_space(const CraftedModel& model) {
  constexpr std::uint64_t kAddressSpaceHeadroom = 1024ull << 20;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first number in statm is the total size of the address space in pages, hence the
  // multiplication by the page size to get the bytes that RLIMIT_AS expects.
  statm >> pages;
  const std::uint64_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + kAddressSpaceHeadroom;
  const rlimit space{limit, limit};
  // The limit holds for the whole process, so this function must run in the child of a death test
  // and not in the test process itself.
  if (::setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(4);
  const auto plan = read_model(model.bytes);
  if (plan) std::_Exit(2);
  std::fprintf(stderr, "%s\n", plan.error().message.c_str());
  // Exit codes tell the outcomes apart: 0 for the expected error, 2 for an accepted model, 3 for
  // another error, 4 if the limit could not be set. The error is printed first so that gtest can
  // show it when the code is wrong. _Exit skips static destructors and exit handlers.
  std::_Exit(plan.error().message.find(model.refusal) == std::string::npos ? 3 : 0);
}

// Every crafted file ends in an error naming what was too large, without
// the memory decoding it would take (7 GB for the first).
TEST(OnnxImportDeathTest, FilesThatWouldDecodeIntoGigabytesAreRefusedNamingWhatWasTooLarge) {
  for (const CraftedModel& model : crafted_models()) {
    SCOPED_TRACE(model.name);
    // Makes sure that the file's own size is within the limit, so the refusal has to come from
    // what the file contains.
    ASSERT_LE(model.bytes.size(), kMaxModelBytes);
    // The statement runs in a child process. The empty pattern accepts any output, because the
    // child has already compared the message and reports the result in its exit code.
    EXPECT_EXIT(read_with_little_address_space(model), ::testing::ExitedWithCode(0), "");
  }
}

// Models as ONNX writers make them stay within the decoding bound.
TEST(OnnxImport, WrittenModelsStayWithinTheDecodingBound) {
  // The counterpart to the crafted files: bounds tight enough to stop those must still let
  // ordinary models through.
  for (const char* name : {"gemm_relu_gemm", "initializers", "conv"}) {
    const auto made = make_model(name);
    const auto plan = read_model(made.bytes);
    EXPECT_TRUE(plan.has_value()) << name << ": " << (plan ? "" : plan.error().message);
  }
}

}  // namespace
}  // namespace tavik_onnx
