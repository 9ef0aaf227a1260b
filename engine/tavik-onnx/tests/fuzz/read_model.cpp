// Model files come from users: the reader must end every input in a plan or
// an error, never a crash, a hang or unbounded memory, and a plan it accepts
// is one the graph operator can run: every node has a layer, links point to
// earlier nodes and agree both ways, and every parameter holds exactly the
// bytes of its shape. Checking an input shape against it answers, never stops.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/fuzz_input.hpp"
#include "tavik_onnx/import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto plan = tavik_onnx::read_model(std::as_bytes(std::span(data, size)));
  if (!plan) {
    TAVIK_ASSERT(!plan.error().message.empty(), "an error without a message");
    return 0;
  }
  const std::size_t count = plan->nodes.size();
  for (std::size_t n = 0; n < count; ++n) {
    const tavik_onnx::PlannedNode& node = plan->nodes[n];
    TAVIK_ASSERT(node.layer != nullptr, "node {} has no layer", n);
    for (const std::uint32_t parent : node.parents) {
      TAVIK_ASSERT(parent < n, "node {} reads node {}, which does not come before it", n, parent);
      const auto& children = plan->nodes[parent].children;
      TAVIK_ASSERT(std::find(children.begin(), children.end(), n) != children.end(),
                   "node {} reads node {}, which does not list it", n, parent);
    }
    for (const std::uint32_t child : node.children) {
      TAVIK_ASSERT(child > n && child < count, "node {} feeds node {} of {}", n, child, count);
    }
    if (!node.parameters) continue;
    for (const tavik_onnx::PlannedParameter& parameter : *node.parameters) {
      TAVIK_ASSERT(parameter.halves.size() == parameter.shape.size_in_bytes(), "{} holds {} bytes for {} elements",
                   parameter.name, parameter.halves.size(), parameter.shape.element_count());
    }
  }
  // An input shape from the same bytes (the corpus holds plain model files):
  // the check must answer, not stop, for any shape of a bounded size.
  tavik_foundation::testing::FuzzInput shape_bytes({data, size});
  const auto extent = [&](std::uint32_t fallback) { return shape_bytes.count(fallback) % 300 + 1; };
  const tavik_nn::Shape input{
      extent(1), extent(8), extent(8), extent(4),
      shape_bytes.byte(1) % 2 == 0 ? tavik_nn::TensorLayout::NHWC : tavik_nn::TensorLayout::NCHW};
  const auto checked = tavik_onnx::check_input_shape(*plan, input);
  TAVIK_ASSERT(checked || !checked.error().message.empty(), "a refused shape without a message");
  for (const auto& [name, initializer] : plan->initializers) {
    TAVIK_ASSERT(initializer.data.size() == initializer.shape.size_in_bytes(), "{} holds {} bytes for its shape", name,
                 initializer.data.size());
  }
  return 0;
}
