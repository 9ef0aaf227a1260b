#pragma once
// `import_model`: turns a network stored as an ONNX model into layers of the
// network library, with their parameter tensors and the links between them,
// for a `tavik_nn::GraphOperator` to run. Model files are outside input:
// every size, dimension, index and data length is checked, and whatever does
// not fit ends the import with an error naming the node, never a stop.
// Supported: Gemm, Relu, Conv/ConvPermuted (3×3), MaxPool/AveragePool, Slice,
// Resize, DepthToSpace/SpaceToDepth and the custom LatentGrid operator;
// Constant nodes feed Slice and Resize; other operators are skipped with a
// warning, and refused when a layer reads them. A value links two nodes only
// when its name contains "_output" (the convention of the models made for
// this importer). Log target "tavik_onnx".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/tensor.hpp"

namespace tavik_onnx {

// Files beyond this are refused before decoding.
inline constexpr std::size_t kMaxModelBytes = 64u << 20;
// What a file may make the decoder build, checked on the wire before any
// object is made: the elements of each field over the whole file, and the
// decoded objects' bytes, at most this many per byte of the file plus the
// allowance. Beyond them the file is refused naming what was too large.
inline constexpr std::uint64_t kMaxModelNodes = 1u << 16;
inline constexpr std::uint64_t kMaxModelInitializers = 1u << 16;
inline constexpr std::uint64_t kMaxModelAttributes = 1u << 18;
inline constexpr std::uint64_t kMaxModelDims = 1u << 18;
inline constexpr std::uint64_t kMaxDecodedBytesPerFileByte = 8;
inline constexpr std::uint64_t kDecodedBytesAllowance = 1u << 20;
// Elements of one initializer, bounding what one upload may hold.
inline constexpr std::uint64_t kMaxInitializerElements = 1u << 26;

struct ImportError {
  std::string message;
};

struct OnnxInitializer {
  std::string name;
  // `raw_data` unchanged.
  std::vector<std::byte> data;
  // The dimensions right-aligned after leading 1s, NHWC; FLOAT data counts
  // twice in its last dimension (16-bit units).
  tavik_nn::Shape shape;
  bool requires_grad = false;
};

// One parameter before upload: 16-bit floats (FLOAT initializers are
// converted) in the layer's element order.
struct PlannedParameter {
  std::string name;
  std::vector<std::byte> halves;
  tavik_nn::Shape shape;
};

struct PlannedNode {
  std::string name;  // the node's name, or "#<index> <op_type>" for an unnamed one
  std::unique_ptr<tavik_nn::NnLayer> layer;
  // Absent for layers without parameters.
  std::optional<std::vector<PlannedParameter>> parameters;
  // Indices into the plan's nodes: whose outputs this node reads, in link
  // order, and who reads its output. Parents always come earlier.
  std::vector<std::uint32_t> parents;
  std::vector<std::uint32_t> children;
};

// The decoded model, nothing on the GPU yet.
struct ModelPlan {
  std::vector<PlannedNode> nodes;
  std::map<std::string, OnnxInitializer> initializers;
  std::optional<std::uint16_t> expected_loss;
};

struct OnnxModel {
  // Dependencies and dependents from the links; parameters uploaded as
  // static tensors named after their initializers, with gradients.
  std::vector<tavik_nn::GraphNode> nodes;
  // The nodes' names, for messages.
  std::vector<std::string> names;
  std::map<std::string, OnnxInitializer> initializers;
  // From the initializer whose name contains "expected_loss", as a half.
  std::optional<std::uint16_t> expected_loss;
};

std::expected<ModelPlan, ImportError> read_model(std::span<const std::byte> bytes);
std::expected<OnnxModel, ImportError> import_model(std::span<const std::byte> bytes,
                                                   tavik_render_graph::RenderGraph& graph);
// Reads the stream to its end, refusing more than kMaxModelBytes.
std::expected<OnnxModel, ImportError> import_model(std::istream& stream, tavik_render_graph::RenderGraph& graph);

// Tensors the graph operator would make for one node hold at most this many elements.
inline constexpr std::uint64_t kMaxOutputElements = 1u << 28;

// Whether the model takes an input of `input`, sizing every node as the graph
// operator does (from its first parent's output, the first nodes from
// `input`): call before `tavik_nn::GraphOperator::create`, which stops on a
// shape a layer refuses. The error names the node.
std::expected<void, ImportError> check_input_shape(const OnnxModel& model, const tavik_nn::Shape& input);
std::expected<void, ImportError> check_input_shape(const ModelPlan& plan, const tavik_nn::Shape& input);

}  // namespace tavik_onnx
