/*
 * Turns the bytes of an ONNX model into a list of tavik_nn layers with half-precision parameters,
 * and checks whether an input shape fits such a list. The bytes pass first through a count on the
 * wire format that bounds what decoding may allocate, then through protobuf, then through a reader
 * that builds a plan without touching the render graph; import_model afterwards turns the planned
 * parameters into tensors on that graph. Within the reader, names are registered before nodes are
 * read, and edges are linked last, because a layer's index is known only once its node has been
 * read. Errors travel back as ImportError values. The shape check is a separate step that
 * importing does not run, and it accepts either a plan or a finished model.
 */
#include "tavik_onnx/import.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>
#include <google/protobuf/wire_format_lite.h>
#include <onnx/onnx_pb.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "tavik_foundation/half.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/image_layers.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_onnx {

namespace {

using tavik_nn::Shape;
using tavik_nn::TensorLayout;

constexpr const char* kTarget = "tavik_onnx";
// Protobuf's nesting limit for the decoder; ONNX graphs nest only through
// subgraph attributes, which this importer does not read.
constexpr int kRecursionLimit = 32;
// Codes compared with a TensorProto's data_type. Initializers of another type are refused, while
// Resize scales that are not FLOAT fall back to a factor of 2.
constexpr std::int32_t kFloat = 1;
constexpr std::int32_t kFloat16 = 10;
// Resize factors beyond this would make outputs of unbounded size.
constexpr float kMaxResizeScale = 64.0f;
// Upper bound for DepthToSpace and SpaceToDepth, which trade channels for area by the square of
// the block: 64 already means a factor of 4096.
constexpr std::uint32_t kMaxBlockSize = 64;
// Sections of the graph listing are separated by this line.
constexpr std::string_view kRule = "/////////////////////////";

// Gives back std::unexpected rather than a full std::expected, so one helper serves functions of
// every result type.
std::unexpected<ImportError> fail(std::string message) { return std::unexpected(ImportError{std::move(message)}); }

// What decoding a file would build, counted on the wire before protobuf makes
// any object: a two-byte empty message becomes an object of a few hundred
// bytes, so the file's size alone does not bound the decoder's memory.
class WireCensus {
 public:
  // Counts every field of a message of `type` up to the stream's limit; false
  // when the bytes are not protobuf or nest deeper than the decoder would go.
  bool count(google::protobuf::io::CodedInputStream& in, const google::protobuf::Descriptor& type, int depth) {
    using google::protobuf::internal::WireFormatLite;
    // The root message has depth 0, so a message at depth 33 is refused. The test also bounds the
    // recursion between count and count_delimited.
    if (depth > kRecursionLimit) return false;
    while (const std::uint32_t tag = in.ReadTag()) {
      // The upper bits of a tag hold the field number and the low three the wire type: tag 10 is
      // field 1, length-delimited. A number the type does not define gives a null field, which is
      // still counted, since protobuf keeps unknown fields in memory too.
      const google::protobuf::FieldDescriptor* field = type.FindFieldByNumber(static_cast<int>(tag >> 3));
      switch (WireFormatLite::GetTagWireType(tag)) {
        case WireFormatLite::WIRETYPE_VARINT: {
          std::uint64_t ignored = 0;
          if (!in.ReadVarint64(&ignored)) return false;
          // A repeated scalar written unpacked has one tag per element, so each counts as a single
          // element here; packed ones arrive through count_delimited.
          add(field, 1, scalar_bytes(field));
          break;
        }
        case WireFormatLite::WIRETYPE_FIXED32:
          if (!in.Skip(4)) return false;
          add(field, 1, scalar_bytes(field));
          break;
        case WireFormatLite::WIRETYPE_FIXED64:
          if (!in.Skip(8)) return false;
          add(field, 1, scalar_bytes(field));
          break;
        case WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
          if (!count_delimited(in, field, depth)) return false;
          break;
        default: return false;  // groups, which ONNX never writes, and invalid types
      }
    }
    // ReadTag returns 0 both at the end of the message and on a malformed or zero tag. This call
    // tells the two apart.
    return in.ConsumedEntireMessage();
  }

  // Bytes the decoded objects would take, a little over what protobuf takes.
  std::uint64_t bytes() const { return bytes_; }
  // Elements of one field over the whole file (every graph, node, tensor).
  std::uint64_t elements(const google::protobuf::FieldDescriptor* field) const {
    const auto found = fields_.find(field);
    return found == fields_.end() ? 0 : found->second.elements;
  }
  // The field whose elements would take the most memory, and that memory.
  std::pair<const google::protobuf::FieldDescriptor*, std::uint64_t> largest() const {
    // A null field in the result stands for the unknown fields taken together, or for a census
    // that counted nothing. Because the comparison below is >=, a field with a total of 0 bytes
    // still replaces the initial entry.
    std::pair<const google::protobuf::FieldDescriptor*, std::uint64_t> found{nullptr, 0};
    for (const auto& [field, total] : fields_) {
      if (total.bytes >= found.second) found = {field, total.bytes};
    }
    return found;
  }

 private:
  struct Total {
    // For packed scalars this is an upper bound rather than an exact count, see count_delimited.
    std::uint64_t elements = 0;
    std::uint64_t bytes = 0;
  };
  // A pointer per element of a repeated message or string field.
  static constexpr std::uint64_t kSlotBytes = sizeof(void*);
  // What protobuf keeps of a field it does not know: an entry of the unknown
  // field set, with a string for a length-delimited one.
  static constexpr std::uint64_t kUnknownFieldBytes = 16 + sizeof(std::string);

  // A singular scalar lives in its message; a repeated one takes an element.
  static std::uint64_t scalar_bytes(const google::protobuf::FieldDescriptor* field) {
    // Eight bytes cover the widest scalar, a 64-bit integer or a double. Zero avoids counting a
    // singular one twice, as message_bytes already includes it.
    return field != nullptr && field->is_repeated() ? 8 : 0;
  }

  // Handles the three things a length-delimited field can be: a nested message, which is walked
  // recursively, a run of packed scalars, or a string, byte or unknown field, whose payload is
  // kept as it is. The last two are skipped without a look at their content.
  bool count_delimited(google::protobuf::io::CodedInputStream& in, const google::protobuf::FieldDescriptor* field,
                       int depth) {
    using google::protobuf::FieldDescriptor;
    std::uint32_t length = 0;
    // The length must fit in what remains of the enclosing message. That also keeps the casts to
    // int below from overflowing, as the remaining count is itself an int.
    if (!in.ReadVarint32(&length) || length > static_cast<std::uint32_t>(in.BytesUntilLimit())) return false;
    if (field != nullptr && field->type() == FieldDescriptor::TYPE_MESSAGE) {
      add(field, 1, message_bytes(*field->message_type()) + (field->is_repeated() ? kSlotBytes : 0));
      // The limit makes ReadTag stop at the end of the nested message instead of running on into
      // its parent. It is popped only after count has returned, because popping resets the state
      // that ConsumedEntireMessage reads. On failure it stays pushed, which does no harm as the
      // whole census is then given up.
      const auto limit = in.PushLimit(static_cast<int>(length));
      if (!count(in, *field->message_type(), depth + 1)) return false;
      in.PopLimit(limit);
      return true;
    }
    if (field != nullptr && field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_STRING) {
      // Packed scalars: every element at most its wire length in the
      // repeated field, and no fewer bytes in memory than in the file.
      add(field, length, std::uint64_t{length} * 8);
      return in.Skip(static_cast<int>(length));
    }
    // The cost beside the string object and its payload: an unknown-field entry, a pointer in a
    // repeated field, or nothing for a singular field.
    const std::uint64_t slot = field == nullptr ? kUnknownFieldBytes : field->is_repeated() ? kSlotBytes : 0;
    add(field, 1, slot + sizeof(std::string) + length);
    return in.Skip(static_cast<int>(length));
  }

  // Keeps two tallies: one per field, for the element limits and the error text, and one overall,
  // for the memory bound. Null is an ordinary key of the map and gathers the fields unknown to
  // their message type.
  void add(const google::protobuf::FieldDescriptor* field, std::uint64_t elements, std::uint64_t bytes) {
    Total& total = fields_[field];
    total.elements += elements;
    total.bytes += bytes;
    bytes_ += bytes;
    if (field == nullptr) bytes_ += kUnknownFieldBytes;
  }

  // An empty object of the type, as protobuf allocates it.
  std::uint64_t message_bytes(const google::protobuf::Descriptor& type) {
    // Measured once per type and then cached, since a file may repeat the same message type a
    // great many times.
    const auto found = message_bytes_.find(&type);
    if (found != message_bytes_.end()) return found->second;
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(&type);
    // The prototype is the default instance of the generated class, so its size is that of a
    // message with no content. A type without a prototype is taken as 256 bytes.
    const std::uint64_t bytes = prototype == nullptr ? 256 : prototype->SpaceUsedLong();
    message_bytes_.emplace(&type, bytes);
    return bytes;
  }

  std::uint64_t bytes_ = 0;
  std::unordered_map<const google::protobuf::FieldDescriptor*, Total> fields_;
  std::unordered_map<const google::protobuf::Descriptor*, std::uint64_t> message_bytes_;
};

// The counts no model this importer can build comes near, each named as an
// error names it.
struct ElementLimit {
  const google::protobuf::FieldDescriptor* field;
  std::uint64_t max;
  std::string_view what;
};

// Checks the element limits before the byte bound, so that a model with too many nodes is told so
// in those terms rather than in bytes of memory.
std::expected<void, ImportError> check_model_census(std::span<const std::byte> bytes) {
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  WireCensus census;
  if (!census.count(coded, *onnx::ModelProto::descriptor(), 0)) return fail("the model file is not a valid ONNX model");
  // The totals run over the whole file, so nodes inside nested graphs count as well. Lookup works
  // by descriptor address: the census walked down from the generated ModelProto descriptor and
  // therefore met these same field objects.
  const ElementLimit limits[] = {
      {onnx::GraphProto::descriptor()->FindFieldByName("node"), kMaxModelNodes, "nodes"},
      {onnx::GraphProto::descriptor()->FindFieldByName("initializer"), kMaxModelInitializers, "initializers"},
      {onnx::NodeProto::descriptor()->FindFieldByName("attribute"), kMaxModelAttributes, "node attributes"},
      {onnx::TensorProto::descriptor()->FindFieldByName("dims"), kMaxModelDims, "tensor dimensions"},
  };
  for (const ElementLimit& limit : limits) {
    if (const std::uint64_t held = census.elements(limit.field); held > limit.max) {
      return fail(fmt::format("the model holds {} {}, more than the {} accepted", held, limit.what, limit.max));
    }
  }
  // The accepted memory grows with the file. The fixed allowance on top leaves room for small
  // files, where a few objects already outweigh the bytes that describe them.
  const std::uint64_t accepted = kMaxDecodedBytesPerFileByte * bytes.size() + kDecodedBytesAllowance;
  if (census.bytes() > accepted) {
    const auto [field, field_bytes] = census.largest();
    return fail(fmt::format(
        "decoding the model would take {} bytes, more than the {} accepted for a file of {} bytes; {} of them for "
        "{}",
        census.bytes(), accepted, bytes.size(), field_bytes,
        field == nullptr ? std::string("fields ONNX does not define") : field->full_name()));
  }
  return {};
}

// A checked tensor of the decoded model. The proto pointer reaches into the GraphProto, so an
// Initializer must not outlive it. With no dimensions the tensor is a scalar and elements stays 1;
// a dimension of 0 makes it 0.
struct Initializer {
  const onnx::TensorProto* proto = nullptr;
  std::vector<std::uint32_t> dims;  // low 32 bits of each
  std::uint64_t elements = 1;
  bool is_float = false;
};

// The initializer's data as halves, FLOAT converted.
std::vector<std::byte> halves_of(const Initializer& init) {
  // Relies on read_initializers having matched the raw size to the dimensions, so there is no
  // partial element at the end. A FLOAT tensor of 3 elements goes in as 12 bytes and comes out as
  // 6.
  const std::string& raw = init.proto->raw_data();
  if (!init.is_float) {
    std::vector<std::byte> out(raw.size());
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
  }
  std::vector<float> floats(raw.size() / 4);
  // The raw data is a string of chars with no promised alignment for float, hence a copy into a
  // float vector rather than a cast of the pointer.
  std::memcpy(floats.data(), raw.data(), floats.size() * 4);
  std::vector<std::uint16_t> halves(floats.size());
  tavik_foundation::halves_from_floats(floats, halves);
  std::vector<std::byte> out(halves.size() * 2);
  std::memcpy(out.data(), halves.data(), out.size());
  return out;
}

// Reads one graph, once: read() fills the tables below and ends by moving the plan out. The graph
// is held by reference and must outlive the Reader, as must the protobuf strings the tables'
// entries point to.
class Reader {
 public:
  explicit Reader(const onnx::GraphProto& graph) : graph_(graph) {}

  // The order matters: outputs, inputs, initializers and producers are registered first, because
  // read_node looks names up in all of these tables, and link() needs the node_index_ entries that
  // read_node fills.
  std::expected<ModelPlan, ImportError> read() {
    // The whole graph is listed at trace level as it is read.
    TAVIK_TRACE(kTarget, "graph length: {}", graph_.node_size());
    TAVIK_TRACE(kTarget, "{}", kRule);
    TAVIK_TRACE(kTarget, "Graph outputs: ");
    for (int i = 0; i < graph_.output_size(); ++i) {
      TAVIK_TRACE(kTarget, "name: {}, id: {}", graph_.output(i).name(), i);
      // -1 marks an output of the graph itself. Names that read_node adds later carry the index of
      // their node, which is never negative.
      outputs_.emplace(graph_.output(i).name(), -1);
    }
    TAVIK_TRACE(kTarget, "Graph inputs:");
    for (int i = 0; i < graph_.input_size(); ++i) {
      TAVIK_TRACE(kTarget, "name: {}, id: {}", graph_.input(i).name(), i);
      values_.emplace(graph_.input(i).name(), Value{Kind::GraphInput});
    }
    if (auto read = read_initializers(); !read) return std::unexpected(read.error());
    // Which node produces each value, to tell a value read before it is made.
    for (int k = 0; k < graph_.node_size(); ++k) {
      // emplace keeps the first node when two claim the same output name.
      for (const std::string& output : graph_.node(k).output()) producers_.emplace(output, k);
    }
    TAVIK_TRACE(kTarget, "");
    TAVIK_TRACE(kTarget, "Nodes: ");
    // Maps a node's index in the graph to its index in plan_.nodes. The two differ as soon as one
    // node yields no layer; -1 stays for such nodes, and link() tests for it.
    node_index_.assign(graph_.node_size(), -1);
    for (int k = 0; k < graph_.node_size(); ++k) {
      if (auto handled = read_node(k); !handled) return std::unexpected(handled.error());
    }
    TAVIK_TRACE(kTarget, "{}", kRule);
    if (auto linked = link(); !linked) return std::unexpected(linked.error());
    TAVIK_TRACE(kTarget, "{}", kRule);
    // A member is not moved implicitly on return, so without std::move this would ask for a copy
    // of the plan.
    return std::move(plan_);
  }

 private:
  enum class Kind : std::uint8_t { GraphInput, Initializer, Node };
  // Where a named value comes from. The node index is set only for Kind::Node and counts in graph
  // order, not plan order; the pointer is set only for Kind::Initializer.
  struct Value {
    Kind kind;
    int node = -1;
    const Initializer* initializer = nullptr;
  };

  // ONNX allows nodes without a name. An unnamed Relu at index 3 is shown as "#3 Relu".
  std::string node_name(int k) const {
    const onnx::NodeProto& node = graph_.node(k);
    return node.name().empty() ? fmt::format("#{} {}", k, node.op_type()) : node.name();
  }
  std::unexpected<ImportError> node_error(int k, std::string_view what) const {
    return fail(fmt::format("node {} ({}): {}", node_name(k), graph_.node(k).op_type(), what));
  }

  // Works in two passes: the first validates each tensor and fills initializers_, the second
  // registers them by name and copies their data into the plan.
  std::expected<void, ImportError> read_initializers() {
    initializers_.reserve(graph_.initializer_size());
    TAVIK_TRACE(kTarget, "Initializers: ");
    TAVIK_TRACE(kTarget, "Total: {}", graph_.initializer_size());
    for (int i = 0; i < graph_.initializer_size(); ++i) {
      const onnx::TensorProto& tensor = graph_.initializer(i);
      TAVIK_TRACE(kTarget, "name: {}, id: {}", tensor.name(), i);
      TAVIK_TRACE(kTarget, "dims: {}", tensor.dims_size());
      // Shapes in the plan have exactly four dimensions, and shorter ones are padded below.
      if (tensor.dims_size() > 4) {
        return fail(fmt::format("Initializer {} has more than 4 dimensions, which is not supported.", tensor.name()));
      }
      if (tensor.data_type() != kFloat && tensor.data_type() != kFloat16) {
        return fail(fmt::format("Currently we only support loading float or float16 as tensors ({} has type {})",
                                tensor.name(), tensor.data_type()));
      }
      Initializer init{&tensor, {}, 1, tensor.data_type() == kFloat};
      for (const std::int64_t dim : tensor.dims()) {
        const auto low = static_cast<std::uint32_t>(dim);
        init.dims.push_back(low);
        init.elements *= low;
        // Tested after every factor instead of once at the end, so that an oversized product is
        // caught before further dimensions can multiply it past 64 bits.
        if (init.elements > kMaxInitializerElements) {
          return fail(
              fmt::format("Initializer {} holds more than {} elements", tensor.name(), kMaxInitializerElements));
        }
      }
      const std::uint64_t element_bytes = init.is_float ? 4 : 2;
      // Dimensions 2×3 need exactly 24 bytes as FLOAT and 12 as FLOAT16. A tensor that keeps its
      // values in a typed field such as float_data has no raw data, and is refused here unless it
      // has zero elements.
      if (tensor.raw_data().size() != init.elements * element_bytes) {
        return fail(fmt::format("Initializer {} has {} bytes of raw data where its dimensions {} need {}",
                                tensor.name(), tensor.raw_data().size(), init.dims, init.elements * element_bytes));
      }
      initializers_.push_back(std::move(init));
    }
    // values_ stores pointers to the vector's elements, so initializers_ must not grow from here
    // on.
    for (const Initializer& init : initializers_) {
      const onnx::TensorProto& tensor = *init.proto;
      // insert_or_assign, because an ONNX file may list an initializer among the graph inputs too.
      // The initializer then has to replace the GraphInput entry, or initializer_input would
      // reject it as a weight.
      values_.insert_or_assign(tensor.name(), Value{Kind::Initializer, -1, &init});
      // Any initializer with this text in its name is taken as a single number, not a weight: its
      // first element goes to plan_.expected_loss as the bits of a half, and the tensor is left
      // out of plan_.initializers. If several match, the last one wins.
      if (tensor.name().find("expected_loss") != std::string::npos) {
        // Only a tensor with no elements gets caught here. A FLOAT tensor's size is a multiple of
        // 4 by the check above, so having 2 bytes means having the 4 that are copied below.
        if (tensor.raw_data().size() < 2) return fail(fmt::format("Initializer {} holds no value", tensor.name()));
        std::uint16_t loss = 0;
        if (init.is_float) {
          float value = 0;
          std::memcpy(&value, tensor.raw_data().data(), 4);
          loss = tavik_foundation::half_from_float(value);
        } else {
          std::memcpy(&loss, tensor.raw_data().data(), 2);
        }
        plan_.expected_loss = loss;
        continue;
      }
      // The listed initializer keeps its bytes as stored, FLOAT included; conversion to halves
      // happens only for the parameters of layers.
      OnnxInitializer entry{tensor.name(), {}, {}, false};
      // A tensor may hold no elements: an empty vector has no storage to copy into.
      entry.data.resize(tensor.raw_data().size());
      if (!entry.data.empty()) std::memcpy(entry.data.data(), tensor.raw_data().data(), entry.data.size());
      std::array<std::uint32_t, 4> dims = {1, 1, 1, 1};
      // Aligns the dimensions to the right, leaving ones in front: {5, 7} becomes {1, 1, 5, 7},
      // and a scalar stays {1, 1, 1, 1}.
      for (std::size_t i = 0; i < init.dims.size(); ++i) dims[4 - init.dims.size() + i] = init.dims[i];
      // The data is still four bytes per element, so the last dimension is doubled to describe it
      // in two-byte units. A FLOAT tensor of {5, 7} gets {1, 1, 5, 14}: 70 units of 2 bytes, the
      // same 140 bytes as 35 floats.
      if (init.is_float) dims[3] *= 2;
      entry.shape = {dims[0], dims[1], dims[2], dims[3], TensorLayout::NHWC};
      plan_.initializers.insert_or_assign(tensor.name(), std::move(entry));
    }
    return {};
  }

  // The initializer input `index` of node k names, with at least `min_dims` dimensions.
  std::expected<const Initializer*, ImportError> initializer_input(int k, int index, std::string_view what,
                                                                   std::size_t min_dims) const {
    const onnx::NodeProto& node = graph_.node(k);
    if (index >= node.input_size()) return node_error(k, fmt::format("the {} input is missing", what));
    const auto value = values_.find(node.input(index));
    if (value == values_.end()) return node_error(k, fmt::format("{} input node not found..", what));
    if (value->second.kind != Kind::Initializer) {
      return node_error(k, fmt::format("Currently only initializers are supported as {} input", what));
    }
    const Initializer* init = value->second.initializer;
    // Callers index dims right after this call, so the minimum they pass has to cover the entries
    // they read without a test of their own.
    if (init->dims.size() < min_dims) {
      return node_error(k, fmt::format("the {} {} has {} dimensions, {} needed", what, init->proto->name(),
                                       init->dims.size(), min_dims));
    }
    // Points into initializers_, so it is valid as long as the Reader lives.
    return init;
  }

  // Resolves the inputs, registers the outputs, then builds the layer. A node that makes no layer
  // is not an error at this point; link() decides that from whether another node depends on it.
  std::expected<void, ImportError> read_node(int k) {
    const onnx::NodeProto& node = graph_.node(k);
    TAVIK_TRACE(kTarget, "name: {}, id: {}, op_type: {}, inputs: {}, outputs: {}", node.name(), k, node.op_type(),
                std::vector<std::string>(node.input().begin(), node.input().end()),
                std::vector<std::string>(node.output().begin(), node.output().end()));
    TAVIK_TRACE(kTarget, "IN:");
    for (const std::string& input : node.input()) {
      if (input.empty()) continue;  // an omitted optional input
      const auto value = values_.find(input);
      if (value == values_.end()) {
        const auto producer = producers_.find(input);
        // Includes k itself, which catches a node reading its own output. With a producer earlier
        // than k, or with none at all, the name was simply never registered as a value, and a
        // warning is enough.
        if (producer != producers_.end() && producer->second >= k) {
          return node_error(k, fmt::format("reads {} before node {} makes it: the graph has a cycle or is out of order",
                                           input, node_name(producer->second)));
        }
        TAVIK_WARN(kTarget, "NOT FOUND {}", input);
        continue;
      }
      TAVIK_TRACE(kTarget, "FOUND {}", input);
      switch (value->second.kind) {
        case Kind::GraphInput: TAVIK_TRACE(kTarget, "   >> Type was GraphInput"); break;
        case Kind::Initializer: TAVIK_TRACE(kTarget, "   >> Type was Initializer"); break;
        case Kind::Node:
          TAVIK_TRACE(kTarget, "   >> Type was Node");
          TAVIK_TRACE(kTarget, "      Found: {} -> {}", input, node_name(value->second.node));
          // Pairs of graph indices, producer first. They are added in input order, which later
          // fixes the order of a node's parents; a node that reads one value twice gets two links.
          links_.emplace_back(value->second.node, k);
          break;
      }
    }
    TAVIK_TRACE(kTarget, "OUT:");
    for (const std::string& output : node.output()) {
      // The table holds the graph's outputs as well as the outputs of nodes already read. A name
      // found here is not registered again, so the first producer of a repeated name stays in
      // force.
      if (const auto found = outputs_.find(output); found != outputs_.end()) {
        TAVIK_TRACE(kTarget, "FOUND {}", output);
        if (found->second < 0) {
          TAVIK_TRACE(kTarget, "   >> Type was GraphOutput");
        } else {
          TAVIK_TRACE(kTarget, "   >> Type was Node");
        }
        continue;
      }
      // The name decides: only an output containing this text becomes a value that later nodes can
      // link to.
      if (output.find("_output") != std::string::npos) {
        outputs_.emplace(output, k);
        values_.insert_or_assign(output, Value{Kind::Node, k});
        TAVIK_TRACE(kTarget, "   >> Node: {} was inserted into the graph!", output);
      } else {
        TAVIK_WARN(kTarget, "NOT FOUND {}", output);
      }
    }
    auto made = make_layer(k);
    if (!made) return std::unexpected(made.error());
    if (made->layer) {
      // Taken before push_back, when the current size is the index the new entry will get.
      node_index_[k] = static_cast<int>(plan_.nodes.size());
      made->name = node_name(k);
      plan_.nodes.push_back(std::move(*made));
    }
    return {};
  }

  // Picks the builder by operator name. An empty layer in the result means that the node adds
  // nothing to the plan, and read_node then leaves its index at -1.
  std::expected<PlannedNode, ImportError> make_layer(int k) {
    const onnx::NodeProto& node = graph_.node(k);
    const std::string& op = node.op_type();
    PlannedNode planned;
    if (op == "Gemm") return gemm(k);
    if (op == "Relu") {
      planned.layer = std::make_unique<tavik_nn::UnaryOp>(tavik_nn::UnaryKind::ReLU);
      return planned;
    }
    // Both make the same layer and differ only in the order of the weight's dimensions.
    if (op == "Conv" || op == "ConvPermuted") return conv(k, op == "Conv");
    if (op == "MaxPool" || op == "AveragePool") return pool(k, op == "MaxPool");
    if (op == "Slice") return slice(k);
    if (op == "Resize") return resize(k);
    if (op == "DepthToSpace" || op == "SpaceToDepth") return depth_space(k, op == "DepthToSpace");
    if (op == "LatentGrid") return latent_grid(k);
    if (op == "Constant") {
      TAVIK_WARN(kTarget, "{} operator not supported, it will be attached to the child operation directly", op);
    } else {
      TAVIK_WARN(kTarget, "Operation: {} is not supported and will be ignored!", op);
    }
    return planned;
  }

  std::expected<PlannedNode, ImportError> gemm(int k) {
    const auto weight = initializer_input(k, 1, "Gemm weight", 2);
    if (!weight) return std::unexpected(weight.error());
    const Initializer& w = **weight;
    // initializer_input has ensured at least two dimensions; this also rules out more than two. A
    // zero would make a layer without inputs or outputs.
    if (w.dims.size() != 2 || w.dims[0] == 0 || w.dims[1] == 0) {
      return node_error(k, fmt::format("the Gemm weight must be a non-empty matrix, found dimensions {}", w.dims));
    }
    // Rows are outputs and columns inputs: a weight of 16×64 makes a layer from 64 features to 16.
    const std::uint32_t out = w.dims[0], in = w.dims[1];
    PlannedNode planned;
    planned.parameters.emplace();
    planned.parameters->push_back({w.proto->name(), halves_of(w), tavik_nn::feature_shape(out, in)});
    const onnx::NodeProto& node = graph_.node(k);
    // The bias is optional. ONNX leaves out an optional input either by a shorter list or by an
    // empty name.
    const bool with_bias = node.input_size() > 2 && !node.input(2).empty();
    if (with_bias) {
      const auto bias = initializer_input(k, 2, "Gemm bias", 1);
      if (!bias) return std::unexpected(bias.error());
      // Compares the number of values, not the dimensions, so for 16 outputs both {16} and {1, 16}
      // are accepted.
      if ((*bias)->elements != out) {
        return node_error(k, fmt::format("the Gemm bias holds {} values for {} outputs", (*bias)->elements, out));
      }
      planned.parameters->push_back({(*bias)->proto->name(), halves_of(**bias), {1, 1, 1, out}});
    }
    planned.layer = std::make_unique<tavik_nn::LinearLayer>(in, out, with_bias);
    return planned;
  }

  // Reads a kernel in either order and stores it as O×3×3×I. The bias is required here, unlike in
  // gemm.
  std::expected<PlannedNode, ImportError> conv(int k, bool oihw) {
    const auto weight = initializer_input(k, 1, "ConvPermuted weight", oihw ? 2 : 4);
    if (!weight) return std::unexpected(weight.error());
    const auto bias = initializer_input(k, 2, "ConvPermuted bias", 1);
    if (!bias) return std::unexpected(bias.error());
    const Initializer& w = **weight;
    // The kernel is 3×3: O×I×3×3 for Conv, O×3×3×I for ConvPermuted.
    const bool square =
        w.dims.size() == 4 && (oihw ? w.dims[2] == 3 && w.dims[3] == 3 : w.dims[1] == 3 && w.dims[2] == 3);
    if (!square)
      return node_error(k, fmt::format("only 3×3 kernels are supported, the weight has dimensions {}", w.dims));
    const std::uint32_t o = w.dims[0], i = oihw ? w.dims[1] : w.dims[3];
    if (o == 0 || i == 0) return node_error(k, "the weight is empty");
    if (i % 2 != 0) {
      return node_error(k, fmt::format("We only support tensors where the number of channels is a multiple of 2, "
                                       "provided tensor had shape: {}",
                                       w.dims));
    }
    if ((*bias)->elements != o) {
      return node_error(k, fmt::format("the bias holds {} values for {} outputs", (*bias)->elements, o));
    }
    std::vector<std::byte> source = halves_of(w);
    std::vector<std::byte> weights(source.size());
    for (std::uint32_t oc = 0; oc < o; ++oc) {
      for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) {
          for (std::uint32_t ic = 0; ic < i; ++ic) {
            // Positions count elements, and each is two bytes because halves_of has already
            // converted FLOAT, hence the factor 2 in the copy. With i = 4, the element oc = 1, y =
            // 0, x = 1, ic = 2 goes to ((1·3 + 0)·3 + 1)·4 + 2 = 42 and, for Conv, comes from
            // ((1·4 + 2)·3 + 0)·3 + 1 = 55. For ConvPermuted both are equal and the loop is a
            // plain copy. The size_t on oc makes the arithmetic 64-bit.
            const std::size_t to = ((std::size_t{oc} * 3 + y) * 3 + x) * i + ic;
            const std::size_t from = oihw ? ((std::size_t{oc} * i + ic) * 3 + y) * 3 + x : to;
            std::memcpy(weights.data() + 2 * to, source.data() + 2 * from, 2);
          }
        }
      }
    }
    PlannedNode planned;
    planned.parameters.emplace();
    planned.parameters->push_back({w.proto->name(), std::move(weights), {o, 3, 3, i, TensorLayout::NHWC}});
    // The bias runs along the first dimension, matching the output channels of the weight above; a
    // Gemm bias runs along the last.
    planned.parameters->push_back({(*bias)->proto->name(), halves_of(**bias), {o, 1, 1, 1, TensorLayout::NHWC}});
    // NoOp, since in ONNX an activation is a node of its own and becomes a separate layer.
    planned.layer = std::make_unique<tavik_nn::Conv2D>(i, o, tavik_nn::UnaryOp(tavik_nn::UnaryKind::NoOp));
    return planned;
  }

  std::expected<PlannedNode, ImportError> pool(int k, bool max) {
    const onnx::NodeProto& node = graph_.node(k);
    // ONNX's defaults where an attribute is absent: stride 1, no padding; a kernel is required.
    std::optional<std::uint32_t> kernel;
    std::uint32_t stride = 1, padding = 0;
    for (const onnx::AttributeProto& attribute : node.attribute()) {
      const std::string& name = attribute.name();
      if (name != "kernel_shape" && name != "strides" && name != "pads") continue;
      if (attribute.ints_size() == 0) {
        return node_error(k, name == "kernel_shape" ? "Kernel shape for Pool2D not found!"
                             : name == "strides"    ? "Stride for Pool2D not found!"
                                                    : "Padding for Pool2D not found!");
      }
      // The first entry is used for both axes and, for pads, for every side: a kernel_shape of [2,
      // 2] gives 2.
      const auto value = static_cast<std::uint32_t>(attribute.ints(0));
      if (name == "kernel_shape") kernel = value;
      if (name == "strides") stride = value;
      if (name == "pads") padding = value;
    }
    if (!kernel) return node_error(k, "Kernel shape for Pool2D not found!");
    if (*kernel == 0) return node_error(k, "a pooling kernel of size 0");
    if (stride == 0) return node_error(k, "a pooling stride of 0");
    // With less padding than kernel, the first window still covers real input: kernel 3 and
    // padding 2 start at position -2 and reach cell 0. With padding 3 that window would hold
    // nothing but padding.
    if (padding >= *kernel) return node_error(k, fmt::format("a padding of {} for a kernel of {}", padding, *kernel));
    PlannedNode planned;
    planned.layer = std::make_unique<tavik_nn::Pool2D>(*kernel, stride, padding,
                                                       max ? tavik_nn::PoolOp::Max : tavik_nn::PoolOp::Average);
    return planned;
  }

  // The single 64-bit integer of a Constant node's first attribute.
  std::expected<std::int64_t, ImportError> constant_integer(int k, int producer) const {
    // The data comes from the producer; k serves only to name the Slice in errors.
    const onnx::NodeProto& node = graph_.node(producer);
    if (node.attribute_size() == 0 || !node.attribute(0).has_t()) {
      return node_error(k, fmt::format("the Slice input made by {} holds no tensor", node_name(producer)));
    }
    const std::string& raw = node.attribute(0).t().raw_data();
    if (raw.size() % 8 != 0) {
      return node_error(k, fmt::format("the Slice input made by {} holds {} bytes, not 64-bit integers",
                                       node_name(producer), raw.size()));
    }
    // Slicing two axes would store two integers, 16 bytes. An empty tensor passes the test above,
    // as 0 is a multiple of 8, and ends here.
    if (raw.size() != 8) return node_error(k, "We currently only support Slice operators acting on a single axis");
    std::int64_t value = 0;
    std::memcpy(&value, raw.data(), 8);
    return value;
  }

  // ONNX passes the bounds of a Slice as inputs, not attributes, so their values are read from the
  // Constant nodes that make them. Since a Constant yields no layer, the values have to be built
  // into the SliceOp here.
  std::expected<PlannedNode, ImportError> slice(int k) {
    const onnx::NodeProto& node = graph_.node(k);
    std::vector<int> producers;
    for (const std::string& input : node.input()) {
      // Searches the whole graph for each input, so the producers are collected in input order. An
      // input that no node makes, such as a graph input or an initializer, adds no entry.
      for (int p = 0; p < graph_.node_size(); ++p) {
        for (const std::string& output : graph_.node(p).output()) {
          if (output == input) producers.push_back(p);
        }
      }
    }
    if (producers.size() < 4) {
      return node_error(k, fmt::format("a Slice needs the four Constant nodes of its starts, ends, axes and steps, "
                                       "{} found",
                                       producers.size()));
    }
    std::array<std::uint32_t, 4> values{};  // starts, ends, axes, steps
    for (std::size_t i = 0; i < 4; ++i) {
      // Counting from the back skips the data input, which is in the list only if a node makes it.
      // With data from node 5 and constants from nodes 1 to 4 the list is {5, 1, 2, 3, 4} and
      // reading starts at position 1; with data from a graph input it starts at 0.
      const auto value = constant_integer(k, producers[producers.size() - 4 + i]);
      if (!value) return std::unexpected(value.error());
      // An end past every extent (ONNX writes INT64_MAX) is the whole axis.
      values[i] = i == 1 && *value > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*value);
    }
    const auto [start, end, axis, step] = values;
    if (end <= start) return node_error(k, fmt::format("the Slice range [{}, {}) is empty", start, end));
    if (step != 1) return node_error(k, fmt::format("Slice steps other than 1 are not supported, {} given", step));
    PlannedNode planned;
    planned.layer = std::make_unique<tavik_nn::SliceOp>(axis, start, end, step);
    return planned;
  }

  std::expected<PlannedNode, ImportError> resize(int k) {
    const onnx::NodeProto& node = graph_.node(k);
    // The scales are found by position, as the node directly before this one, and not through the
    // input names. The test of k comes first because node 0 has no predecessor.
    if (k == 0 || graph_.node(k - 1).op_type() != "Constant" || graph_.node(k - 1).attribute_size() == 0 ||
        !graph_.node(k - 1).attribute(0).has_t()) {
      return node_error(k, "a Resize needs the Constant node holding its scales just before it");
    }
    const onnx::TensorProto& scales = graph_.node(k - 1).attribute(0).t();
    if (scales.dims_size() == 0 || scales.dims(0) <= 0) {
      return node_error(k, "Shape of the scale factor for Resize should be greater than 0");
    }
    // Stays at 2 when the scales are of a type other than FLOAT.
    float scale = 2.0f;
    if (scales.data_type() == kFloat) {
      if (scales.raw_data().size() < 16) {
        return node_error(k, fmt::format("the Resize scales hold {} bytes, 16 needed", scales.raw_data().size()));
      }
      // Reads the fourth float, at bytes 12 to 15, and uses it for height and width alike: scales
      // of {1, 1, 2, 2} give 2. The size check above ensures those bytes exist.
      std::memcpy(&scale, scales.raw_data().data() + 12, 4);
    } else {
      TAVIK_WARN(kTarget, "Not implemented DataType for Upsample ONNX scale format! Fallback on 2x2");
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(scale >= 1.0f && scale <= kMaxResizeScale)) {
      return node_error(k, fmt::format("a Resize scale of {} lies outside [1, {}]", scale, kMaxResizeScale));
    }
    // Nearest applies when the attribute is absent, and also, with a warning, when it names a mode
    // other than linear or nearest.
    tavik_nn::UpsampleMode mode = tavik_nn::UpsampleMode::Nearest;
    for (const onnx::AttributeProto& attribute : node.attribute()) {
      if (attribute.name() != "mode") continue;
      if (attribute.s() == "linear") {
        mode = tavik_nn::UpsampleMode::Bilinear;
      } else {
        mode = tavik_nn::UpsampleMode::Nearest;
        if (attribute.s() != "nearest") {
          TAVIK_WARN(kTarget, "Unimplemented Interpolation mode found! Defaulting back to Nearest");
        }
      }
    }
    PlannedNode planned;
    planned.layer = std::make_unique<tavik_nn::Upsample2D>(scale, mode);
    return planned;
  }

  std::expected<PlannedNode, ImportError> depth_space(int k, bool to_space) {
    const onnx::NodeProto& node = graph_.node(k);
    const char* op = to_space ? "DepthToSpace" : "SpaceToDepth";
    std::optional<std::uint32_t> block_size;
    std::optional<tavik_nn::DepthSpaceMode> mode;
    // Kept apart from the optional because the first mode attribute decides even when its text is
    // not recognised; mode then stays empty and the default below applies.
    bool mode_seen = false;
    for (const onnx::AttributeProto& attribute : node.attribute()) {
      if (attribute.name() == "blocksize" && !block_size) block_size = static_cast<std::uint32_t>(attribute.i());
      if (attribute.name() == "mode" && !mode_seen) {
        mode_seen = true;
        if (attribute.s() == "DCR") mode = tavik_nn::DepthSpaceMode::Dcr;
        if (attribute.s() == "CRD") mode = tavik_nn::DepthSpaceMode::Crd;
      }
    }
    if (!block_size) {
      TAVIK_WARN(kTarget, "{} operator did not contain `blocksize` argument, defaulting to 2", op);
      block_size = 2;
    }
    // The attribute was cast to unsigned, so a block size of -1 arrives as 4294967295 and is
    // refused by the upper bound. A block of 1 would leave the shape as it is.
    if (*block_size < 2 || *block_size > kMaxBlockSize) {
      return node_error(k, fmt::format("a block size of {} lies outside [2, {}]", *block_size, kMaxBlockSize));
    }
    if (!mode) {
      TAVIK_WARN(kTarget, "{} operator did not contain correct `mode` argument, defaulting to Crd", op);
      mode = tavik_nn::DepthSpaceMode::Crd;
    }
    PlannedNode planned;
    if (to_space) {
      planned.layer = std::make_unique<tavik_nn::DepthToSpaceOp>(*block_size, *mode);
    } else {
      planned.layer = std::make_unique<tavik_nn::SpaceToDepthOp>(*block_size, *mode);
    }
    return planned;
  }

  // Attributes are read by position, not by name: four integers, the level scale, the grid type,
  // and for Hash one more integer. A model must therefore write them in this order.
  std::expected<PlannedNode, ImportError> latent_grid(int k) {
    const onnx::NodeProto& node = graph_.node(k);
    // Has to come before any access, as reading a protobuf element past the end is not allowed.
    // The seventh attribute gets its own check below.
    if (node.attribute_size() < 6) {
      return node_error(k, fmt::format("a LatentGrid needs six attributes, {} given", node.attribute_size()));
    }
    const auto u32 = [&](int index) { return static_cast<std::uint32_t>(node.attribute(index).i()); };
    tavik_nn::MultiResolutionLatentGridConfig config{u32(0), u32(1), u32(2), u32(3), node.attribute(4).f(), {}};
    const std::string& type = node.attribute(5).s();
    if (type == "Hash") {
      if (node.attribute_size() < 7) return node_error(k, "a Hash LatentGrid needs its seventh attribute");
      config.grid_type = tavik_nn::GridType::hash(u32(6));
    } else if (type != "Dense") {
      return node_error(k, fmt::format("Unsupported LatentGrid type {}.", type));
    }
    // The negated comparison refuses NaN along with zero and negative values; infinity needs the
    // separate test.
    if (!(config.per_level_scale > 0.0f) || !std::isfinite(config.per_level_scale)) {
      return node_error(k, fmt::format("a LatentGrid level scale of {}", config.per_level_scale));
    }
    // Must run before the layer is constructed from this configuration.
    if (const std::optional<std::string> error = tavik_nn::latent_grid_config_error(config)) {
      return node_error(k, *error);
    }
    const auto grid = initializer_input(k, 1, "LatentGrid grid", 2);
    if (!grid) return std::unexpected(grid.error());
    // Built before the parameters because it is the layer that works out how many entries the grid
    // has, and with them the size of the initializer.
    auto layer = std::make_unique<tavik_nn::MultiResolutionLatentGrid>(config);
    // Widened first, so that the product of the two counts is not cut to 32 bits.
    const std::uint64_t needed = std::uint64_t{layer->entry_count()} * layer->n_features_per_level;
    if ((*grid)->elements != needed) {
      return node_error(
          k, fmt::format("the grid initializer holds {} values where the grid has {}", (*grid)->elements, needed));
    }
    PlannedNode planned;
    planned.parameters.emplace();
    planned.parameters->push_back(
        {(*grid)->proto->name(), halves_of(**grid), {1, 1, layer->entry_count(), layer->n_features_per_level}});
    planned.layer = std::move(layer);
    return planned;
  }

  // Turns the recorded pairs of graph indices into parent and child lists in plan indices. This is
  // also where an operator without a layer becomes an error, provided that a registered value
  // connects it to another node; unconnected ones were only warned about.
  std::expected<void, ImportError> link() {
    bool constant_warned = false;
    TAVIK_TRACE(kTarget, "Links found:");
    for (const auto& [producer, consumer] : links_) {
      const int from = node_index_[producer], to = node_index_[consumer];
      TAVIK_TRACE(kTarget, "{} ---> {} ", node_name(producer), node_name(consumer));
      if (from < 0 && graph_.node(producer).op_type() == "Constant") {
        // Constants feed Slice and Resize through their own rules.
        if (!constant_warned)
          TAVIK_WARN(kTarget, "Constant node not fully supported yet, invalid results might occur!");
        constant_warned = true;
        continue;
      }
      if (from < 0) {
        return fail(fmt::format("node {} reads the output of node {} ({}), which is not supported", node_name(consumer),
                                node_name(producer), graph_.node(producer).op_type()));
      }
      if (to < 0) {
        return fail(fmt::format("node {} ({}) reads the output of node {} but is not supported", node_name(consumer),
                                graph_.node(consumer).op_type(), node_name(producer)));
      }
      TAVIK_TRACE(kTarget, "Node: {} was {}", node_name(producer), from);
      TAVIK_TRACE(kTarget, "Node: {} was {}", node_name(consumer), to);
      // In a graph of Constant, Resize and Relu, the Constant has no layer, so Resize is plan node
      // 0 and Relu plan node 1; the link (1, 2) is stored as 0 and 1. Producers precede consumers
      // in the graph, so a parent's index is always the smaller one.
      plan_.nodes[from].children.push_back(static_cast<std::uint32_t>(to));
      plan_.nodes[to].parents.push_back(static_cast<std::uint32_t>(from));
    }
    return {};
  }

  const onnx::GraphProto& graph_;
  ModelPlan plan_;
  std::vector<Initializer> initializers_;
  std::unordered_map<std::string, Value> values_;
  std::unordered_map<std::string, int> outputs_;
  std::unordered_map<std::string, int> producers_;
  std::vector<int> node_index_;
  std::vector<std::pair<int, int>> links_;
};

}  // namespace

// The size limit and the census both come before protobuf parses anything, so a file that would
// decode to too much memory is refused before those objects exist.
std::expected<ModelPlan, ImportError> read_model(std::span<const std::byte> bytes) {
  if (bytes.size() > kMaxModelBytes) {
    return fail(fmt::format("the model file holds {} bytes, more than the {} accepted", bytes.size(), kMaxModelBytes));
  }
  if (auto counted = check_model_census(bytes); !counted) return std::unexpected(counted.error());
  // A second stream, because the census has used up its own.
  google::protobuf::io::CodedInputStream coded(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               static_cast<int>(bytes.size()));
  coded.SetRecursionLimit(kRecursionLimit);
  onnx::ModelProto model;
  // Parsing can stop at a tag that ends a message early and still succeed; the second test refuses
  // input that did not finish at a proper end.
  if (!model.ParseFromCodedStream(&coded) || !coded.ConsumedEntireMessage()) {
    return fail("the model file is not a valid ONNX model");
  }
  if (!model.has_graph()) return fail("the model holds no graph");
  // The decoded model is destroyed on return, so everything a plan holds must own its data, as the
  // vectors made by halves_of do.
  return Reader(model.graph()).read();
}

// Nodes are appended in plan order, so the indices in the parent and child lists carry over
// unchanged. The plan is emptied piece by piece as its contents are moved into the model.
std::expected<OnnxModel, ImportError> import_model(std::span<const std::byte> bytes,
                                                   tavik_render_graph::RenderGraph& graph) {
  auto plan = read_model(bytes);
  if (!plan) return std::unexpected(plan.error());
  OnnxModel model;
  model.initializers = std::move(plan->initializers);
  model.expected_loss = plan->expected_loss;
  for (PlannedNode& planned : plan->nodes) {
    // Names and nodes are parallel lists: names[i] belongs to nodes[i], and check_input_shape
    // depends on that.
    model.names.push_back(std::move(planned.name));
    tavik_nn::GraphNode node;
    node.dependencies = std::move(planned.parents);
    node.dependents = std::move(planned.children);
    node.layer = std::move(planned.layer);
    // A layer without weights, such as Relu or pooling, keeps an unset optional rather than an
    // empty list.
    if (planned.parameters) {
      node.parameters.emplace();
      for (PlannedParameter& parameter : *planned.parameters) {
        node.parameters->push_back(
            tavik_nn::Tensor::from_bytes(graph, parameter.name, std::move(parameter.halves), parameter.shape, true));
      }
    }
    model.nodes.push_back(std::move(node));
  }
  return model;
}

namespace {

// One node's view for the shape check: its name, layer and first parent.
struct ShapedNode {
  // The name and the layer are borrowed from a plan or a model, which must stay alive and
  // unchanged during the check.
  std::string_view name;
  const tavik_nn::NnLayer* layer;
  std::optional<std::uint32_t> first_parent;
};

// Carries the shape through the nodes in order: each takes the output of its first parent, or the
// model's input if it has none, and adds its own output to the list. Further parents are not
// compared. It stops at the first node that does not fit.
std::expected<void, ImportError> check_shapes(std::span<const ShapedNode> nodes, const tavik_nn::Shape& input) {
  std::vector<tavik_nn::Shape> outputs;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ShapedNode& node = nodes[i];
    tavik_nn::Shape shape = input;
    if (node.first_parent) {
      // At step i the list holds outputs 0 to i - 1, so an equal or larger index would read past
      // its end. Equality is a node that reads itself.
      if (*node.first_parent >= i) return fail(fmt::format("node {} reads a later node", node.name));
      shape = outputs[*node.first_parent];
    }
    if (node.layer == nullptr) return fail(fmt::format("node {} has no layer", node.name));
    // Asked before output_shape, so that a layer computes an output only for a shape it has
    // accepted.
    if (const std::optional<std::string> error = node.layer->input_error(shape)) {
      return fail(fmt::format("node {} ({}): {}", node.name, node.layer->name(), *error));
    }
    outputs.push_back(node.layer->output_shape(shape));
    // Each factor may be within its own limit while several enlarging layers in a row still
    // multiply up, so the size is tested after every node.
    if (outputs.back().element_count() > kMaxOutputElements) {
      return fail(fmt::format("node {} ({}) would make an output of {} elements", node.name, node.layer->name(),
                              outputs.back().element_count()));
    }
  }
  return {};
}

// No value means that the node reads the model's input.
std::optional<std::uint32_t> first_of(const std::vector<std::uint32_t>& parents) {
  if (parents.empty()) return std::nullopt;
  return parents.front();
}

}  // namespace

std::expected<void, ImportError> check_input_shape(const OnnxModel& model, const tavik_nn::Shape& input) {
  std::vector<ShapedNode> nodes;
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    // A model may have been put together with fewer names than nodes; the missing ones show as "?"
    // in errors.
    nodes.push_back({i < model.names.size() ? std::string_view(model.names[i]) : std::string_view("?"),
                     model.nodes[i].layer.get(), first_of(model.nodes[i].dependencies)});
  }
  return check_shapes(nodes, input);
}

std::expected<void, ImportError> check_input_shape(const ModelPlan& plan, const tavik_nn::Shape& input) {
  std::vector<ShapedNode> nodes;
  for (const PlannedNode& node : plan.nodes) nodes.push_back({node.name, node.layer.get(), first_of(node.parents)});
  return check_shapes(nodes, input);
}

// Gathers the stream in chunks of 64 KiB and hands the bytes to the overload above. The total is
// not asked for beforehand, so streams that cannot seek work too.
std::expected<OnnxModel, ImportError> import_model(std::istream& stream, tavik_render_graph::RenderGraph& graph) {
  std::vector<std::byte> bytes;
  std::array<char, 1 << 16> chunk;
  while (stream) {
    stream.read(chunk.data(), chunk.size());
    // The last read usually comes up short and sets the fail bit, yet gcount still tells how much
    // arrived, so those bytes are appended before the loop tests the stream. A file of 100000
    // bytes comes in as 65536 and then 34464.
    const auto got = static_cast<std::size_t>(stream.gcount());
    // Tested before the buffer grows, so an endless stream is cut off at the limit instead of
    // filling memory.
    if (bytes.size() + got > kMaxModelBytes) {
      return fail(fmt::format("the model file holds more than the {} bytes accepted", kMaxModelBytes));
    }
    const std::size_t at = bytes.size();
    bytes.resize(at + got);
    std::memcpy(bytes.data() + at, chunk.data(), got);
  }
  // Reaching the end also leaves the fail bit set, so only bad(), a real read error, counts as
  // failure.
  if (stream.bad()) return fail("the model file could not be read");
  return import_model(bytes, graph);
}

}  // namespace tavik_onnx
