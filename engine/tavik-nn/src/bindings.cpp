#include "tavik_nn/bindings.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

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

PassBuilder bind_tensor(PassBuilder builder, const Tensor& tensor) {
  builder = inline_constants(std::move(builder), tensor.shape.words());
  builder = read_tensor(std::move(builder), tensor);
  return read_gradient(std::move(builder), tensor);
}

PassBuilder bind_tensor_mut(PassBuilder builder, const Tensor& tensor) {
  builder = inline_constants(std::move(builder), tensor.shape.words());
  builder = write_tensor(std::move(builder), tensor);
  return write_gradient(std::move(builder), tensor);
}

void clear_buffer(PassBuilder builder, const TensorResource& resource, std::uint32_t value) {
  const rg::MutRenderGraphHandle& handle = resolve(resource, builder.graph());
  const rg::RenderGraphHandle target = handle.current();
  builder = std::move(builder).write_without_binding(handle);
  std::move(builder).add_to_graph(rg::pass_kind::ClearBuffer{target, value});
}

namespace element_wise_operation {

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
