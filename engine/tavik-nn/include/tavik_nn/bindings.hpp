#pragma once
// How every pass of the network library binds tensors and constant records.
// Kernels see their resources only by slot position, so each operation appends
// a fixed number of slots: absent gradients and optional resources still take
// theirs, as empty slots. Builders are taken and handed back by value, in the
// render graph's chain style. Render thread only.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "tavik_nn/tensor.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_nn {

using tavik_render_graph::PassBuilder;

// One read-only (or read-write) slot: the tensor's data buffer.
PassBuilder read_tensor(PassBuilder builder, const Tensor& tensor);
PassBuilder write_tensor(PassBuilder builder, const Tensor& tensor);
// One slot: the gradient buffer, or an empty slot when there is none.
PassBuilder read_gradient(PassBuilder builder, const Tensor& tensor);
PassBuilder write_gradient(PassBuilder builder, const Tensor& tensor);
// One slot, empty when `tensor` is null.
PassBuilder read_optional(PassBuilder builder, const Tensor* tensor);
PassBuilder write_optional(PassBuilder builder, const Tensor* tensor);
// Three slots: the shape as 20 bytes of inline constants, the data buffer and
// the gradient buffer (or an empty slot), read-only or read-write.
PassBuilder bind_tensor(PassBuilder builder, const Tensor& tensor);
PassBuilder bind_tensor_mut(PassBuilder builder, const Tensor& tensor);

// One read-only slot: a "constants" buffer in CPU-to-GPU memory holding the record.
template <class Record>
  requires std::is_trivially_copyable_v<Record>
PassBuilder bind_constants(PassBuilder builder, const Record& record) {
  static_assert(sizeof(Record) % 4 == 0, "constant records are whole 32-bit words");
  return std::move(builder).constant_buffer(record);
}
// One slot of inline constant bytes.
template <class Record>
  requires std::is_trivially_copyable_v<Record>
PassBuilder inline_constants(PassBuilder builder, const Record& record) {
  static_assert(sizeof(Record) % 4 == 0, "constant records are whole 32-bit words");
  return std::move(builder).constants(record);
}

// Fills the whole buffer of `resource` with the 32-bit `value` (a buffer-fill
// command, no shader).
void clear_buffer(PassBuilder builder, const TensorResource& resource, std::uint32_t value);

// Work that only the GPU knows: the 32-bit word at `offset` of `buffer` (a
// caller's counter) is the number of samples to process.
struct IndirectSamples {
  const tavik_render_graph::RenderGraphBuffer& buffer;
  std::uint64_t offset = 0;
};

// "Gen Indirect Args" ("element-wise-gen-indirect-args"): a 12-byte
// "indirect_args" buffer of this frame holding the element-wise groups for
// min(counter, `capacity`) samples of `per_sample` elements in groups of
// `group_size`, folded as `element_wise_operation::groups_for` folds them.
tavik_render_graph::RenderGraphBuffer gen_indirect_args(tavik_render_graph::RenderGraph& graph,
                                                        const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                        const IndirectSamples& samples, std::uint32_t group_size,
                                                        std::uint32_t per_sample, std::uint32_t capacity);
// The same with "gen-indirect-args": every group in x, never folded, for the
// kernels whose direct dispatches are one row of groups.
tavik_render_graph::RenderGraphBuffer gen_row_indirect_args(
    tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const IndirectSamples& samples, std::uint32_t group_size, std::uint32_t per_sample, std::uint32_t capacity);
// "Gen Indirect Tiled Args" ("gen-indirect-tiled-args"): the groups of the
// linear layer's forward (`LinearLayer::forward_groups`) for min(counter,
// `capacity`) samples.
tavik_render_graph::RenderGraphBuffer gen_tiled_indirect_args(
    tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
    const IndirectSamples& samples, std::uint32_t out_features, std::uint32_t capacity);

namespace element_wise_operation {

struct Groups {
  std::uint32_t x = 0, y = 0, z = 0;
  friend bool operator==(const Groups&, const Groups&) = default;
};

// Groups covering `count` elements: (g, 1, 1) up to 65536 groups, beyond that
// (1024, ceil(g / 1024), 1); kernels ignore threads past the count. A group
// size of 0 is a caller's fault and stops the program.
Groups groups_for(std::uint32_t count, std::uint32_t group_size);

void dispatch(PassBuilder builder, const std::shared_ptr<tavik_render_backend_api::Pipeline>& pipeline,
              std::uint32_t count, std::uint32_t group_size);

}  // namespace element_wise_operation

constexpr std::uint32_t ceil_div(std::uint32_t value, std::uint32_t divisor) {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

}  // namespace tavik_nn
