#pragma once
// What the graph's own passes need of the shader database: a compute pipeline
// by name. Any pipeline source with `get_pipeline(name)` fits, so the passes
// take the renderer's shared source as it is, and tests can hand in pipelines
// built directly.

#include <tavik_render_backend_api/gpu_objects.hpp>

#include <concepts>
#include <memory>
#include <string_view>

namespace tavik_render_graph {

template <class Source>
concept PipelineSource = requires(Source& source, std::string_view name) {
  { source.get_pipeline(name) } -> std::convertible_to<std::shared_ptr<tavik_render_backend_api::Pipeline>>;
};

}  // namespace tavik_render_graph
