/*
 * Turns tensors into the bound slots of a render graph pass and works out how many thread groups a
 * pass needs. The binding helpers take the builder by value and hand it back, so calls nest, and
 * the order they run in is the order of the slots. An absent gradient or optional tensor still
 * takes a slot, bound empty. When the sample count lies in a GPU buffer, a small pass reads it and
 * writes dispatch arguments into a new buffer, which the caller hands to an indirect dispatch. For
 * counts known on the CPU the groups are computed directly.
 */
#include "tavik_nn/bindings.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

// The handle is looked up through the builder's graph first, because the builder is moved away by
// the read and must not be used after it.
PassBuilder read_resource(PassBuilder builder, const TensorResource& resource) {
  const rg::MutRenderGraphHandle& handle = resolve(resource, builder.graph());
  return std::move(builder).read(handle);
}

PassBuilder write_resource(PassBuilder builder, const TensorResource& resource) {
  const rg::MutRenderGraphHandle& handle = resolve(resource, builder.graph());
  return std::move(builder).write(handle);
}

}  // namespace

PassBuilder read_tensor(PassBuilder builder, const Tensor& tensor) {
  return read_resource(std::move(builder), tensor.resource);
}

PassBuilder write_tensor(PassBuilder builder, const Tensor& tensor) {
  return write_resource(std::move(builder), tensor.resource);
}

// A tensor without a gradient takes an empty slot instead of none, so whatever is bound next keeps
// its position.
PassBuilder read_gradient(PassBuilder builder, const Tensor& tensor) {
  if (!tensor.grad) return std::move(builder).bind_empty();
  return read_resource(std::move(builder), *tensor.grad);
}

PassBuilder write_gradient(PassBuilder builder, const Tensor& tensor) {
  if (!tensor.grad) return std::move(builder).bind_empty();
  return write_resource(std::move(builder), *tensor.grad);
}

PassBuilder read_optional(PassBuilder builder, const Tensor* tensor) {
  if (tensor == nullptr) return std::move(builder).bind_empty();
  return read_tensor(std::move(builder), *tensor);
}

PassBuilder write_optional(PassBuilder builder, const Tensor* tensor) {
  if (tensor == nullptr) return std::move(builder).bind_empty();
  return write_tensor(std::move(builder), *tensor);
}

// Takes three bindings in a fixed order: the shape words as constants, the data, then the gradient
// or an empty slot. A kernel can count on three positions per tensor, whether or not it has a
// gradient.
PassBuilder bind_tensor(PassBuilder builder, const Tensor& tensor) {
  builder = inline_constants(std::move(builder), tensor.shape.words());
  builder = read_tensor(std::move(builder), tensor);
  return read_gradient(std::move(builder), tensor);
}

// Same positions as bind_tensor, with data and gradient both declared as written. Backward passes
// use it on the tensor whose gradient they produce, so the graph sees a write to that tensor's
// data as well.
PassBuilder bind_tensor_mut(PassBuilder builder, const Tensor& tensor) {
  builder = inline_constants(std::move(builder), tensor.shape.words());
  builder = write_tensor(std::move(builder), tensor);
  return write_gradient(std::move(builder), tensor);
}

// Records a clear instead of a dispatch. The pass itself names its target, so the write is
// declared to the graph without taking a shader slot.
void clear_buffer(PassBuilder builder, const TensorResource& resource, std::uint32_t value) {
  const rg::MutRenderGraphHandle& handle = resolve(resource, builder.graph());
  const rg::RenderGraphHandle target = handle.current();
  builder = std::move(builder).write_without_binding(handle);
  std::move(builder).add_to_graph(rg::pass_kind::ClearBuffer{target, value});
}

namespace {

// The offset reaches the kernels as one 32-bit word and must point at a 32-bit counter. 8 passes;
// 6 is no multiple of 4 and stops, as does an offset above 0xFFFFFFFF, which the later cast would
// cut off.
void check_counter(const IndirectSamples& samples) {
  TAVIK_ASSERT(samples.offset % 4 == 0 && samples.offset <= 0xFFFFFFFFu, "the sample counter lies at byte {}",
               samples.offset);
}

// Twelve bytes hold the three 32-bit group counts x, y and z that an indirect dispatch reads.
rg::RenderGraphBuffer indirect_args_buffer(rg::RenderGraph& graph) {
  return graph.create_buffer("indirect_args", 12,
                             {.location = tavik_render_backend_api::MemoryLocation::GpuOnly,
                              .usage = tavik_render_backend_api::BufferUsage::IndirectArgs});
}

// Body shared by the two generators below, which differ only in the kernel they name. One group
// reads the counter buffer and writes the arguments; the buffer returned is filled when the graph
// runs, not when this returns.
rg::RenderGraphBuffer element_wise_args(rg::RenderGraph& graph,
                                        const tavik_shader_database::ShaderPipelineSource& pipelines,
                                        std::string_view pipeline, const IndirectSamples& samples,
                                        std::uint32_t group_size, std::uint32_t per_sample, std::uint32_t capacity) {
  TAVIK_ASSERT(group_size > 0, "attempt to divide by zero");
  check_counter(samples);
  rg::RenderGraphBuffer args = indirect_args_buffer(graph);
  // Threads per group and elements per sample, then where the counter lies and the samples the tensors hold.
  const std::array<std::uint32_t, 4> record = {group_size, per_sample, static_cast<std::uint32_t>(samples.offset),
                                               capacity};
  PassBuilder builder = inline_constants(PassBuilder(graph, "Gen Indirect Args"), record);
  std::move(builder).read_buffer(samples.buffer).write_buffer(args).dispatch(pipelines.get_pipeline(pipeline), 1, 1, 1);
  return args;
}

}  // namespace

rg::RenderGraphBuffer gen_indirect_args(rg::RenderGraph& graph,
                                        const tavik_shader_database::ShaderPipelineSource& pipelines,
                                        const IndirectSamples& samples, std::uint32_t group_size,
                                        std::uint32_t per_sample, std::uint32_t capacity) {
  return element_wise_args(graph, pipelines, "element-wise-gen-indirect-args", samples, group_size, per_sample,
                           capacity);
}

rg::RenderGraphBuffer gen_row_indirect_args(rg::RenderGraph& graph,
                                            const tavik_shader_database::ShaderPipelineSource& pipelines,
                                            const IndirectSamples& samples, std::uint32_t group_size,
                                            std::uint32_t per_sample, std::uint32_t capacity) {
  return element_wise_args(graph, pipelines, "gen-indirect-args", samples, group_size, per_sample, capacity);
}

// This record has three words: the output features take the place of group size and elements per
// sample, so the kernel has to know its own tile size.
rg::RenderGraphBuffer gen_tiled_indirect_args(rg::RenderGraph& graph,
                                              const tavik_shader_database::ShaderPipelineSource& pipelines,
                                              const IndirectSamples& samples, std::uint32_t out_features,
                                              std::uint32_t capacity) {
  check_counter(samples);
  rg::RenderGraphBuffer args = indirect_args_buffer(graph);
  const std::array<std::uint32_t, 3> record = {out_features, static_cast<std::uint32_t>(samples.offset), capacity};
  PassBuilder builder = inline_constants(PassBuilder(graph, "Gen Indirect Tiled Args"), record);
  std::move(builder)
      .read_buffer(samples.buffer)
      .write_buffer(args)
      .dispatch(pipelines.get_pipeline("gen-indirect-tiled-args"), 1, 1, 1);
  return args;
}

namespace element_wise_operation {

// Spreads large counts over two axes. 1000 elements in groups of 256 give {4, 1, 1}; 100000 groups
// exceed the limit and become {1024, 98, 1}, which is 100352 groups. The surplus groups run too,
// so a kernel has to ignore indices past its element count.
Groups groups_for(std::uint32_t count, std::uint32_t group_size) {
  if (group_size == 0) tavik_panic("attempt to divide by zero");
  constexpr std::uint32_t kRowLimit = 65536;
  constexpr std::uint32_t kRowWidth = 1024;
  const std::uint32_t groups = ceil_div(count, group_size);
  if (groups <= kRowLimit) return {groups, 1, 1};
  return {kRowWidth, ceil_div(groups, kRowWidth), 1};
}

void dispatch(PassBuilder builder, const std::shared_ptr<tavik_render_backend_api::Pipeline>& pipeline,
              std::uint32_t count, std::uint32_t group_size) {
  const Groups groups = groups_for(count, group_size);
  std::move(builder).dispatch(pipeline, groups.x, groups.y, groups.z);
}

}  // namespace element_wise_operation

}  // namespace tavik_nn
