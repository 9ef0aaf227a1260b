#pragma once
// For tests: the constant bytes a composer pass carries, whether inline in its
// bindings or in the "constants" buffer it reads first, and the reads of the
// pass other than that buffer.

#include <tavik_render_graph/render_graph.hpp>

#include <cstddef>
#include <variant>
#include <vector>

namespace tavik_debug_composer::testing {

namespace rg = tavik_render_graph;

inline const rg::BufferWithData* constants_buffer(const rg::RenderGraph& graph, rg::RenderGraphHandle handle) {
  const auto& entry = graph.resources().at(handle.index);
  return entry ? std::get_if<rg::BufferWithData>(&*entry) : nullptr;
}

inline std::vector<std::byte> constant_bytes(const rg::RenderGraph& graph, const rg::PassRecord& pass) {
  const rg::Binding& first = pass.bindings.at(0);
  if (const auto* inline_constants = std::get_if<rg::binding::Constants>(&first)) return inline_constants->bytes;
  if (const auto* read = std::get_if<rg::binding::Read>(&first)) {
    if (const rg::BufferWithData* buffer = constants_buffer(graph, read->handle)) return *buffer->contents;
  }
  return {};
}

inline std::vector<rg::RenderGraphHandle> input_reads(const rg::RenderGraph& graph, const rg::PassRecord& pass) {
  std::vector<rg::RenderGraphHandle> reads;
  for (const rg::RenderGraphHandle& read : pass.reads) {
    if (constants_buffer(graph, read) == nullptr) reads.push_back(read);
  }
  return reads;
}

}  // namespace tavik_debug_composer::testing
