/*
 * Records one compute pass that writes channels of a tensor to a texture, after checking that the
 * texture format and the channel range fit.
 */
#include "tavik_nn/tensor_to_texture.hpp"

#include <array>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

constexpr std::uint32_t kTextureTile = 16;

}  // namespace

void tensor_to_texture(const Tensor& tensor, const rg::RenderGraphTexture& texture, std::uint32_t channel_offset,
                       const Pipelines& pipelines, rg::RenderGraph& graph, const rg::RenderGraphBuffer* extra) {
  const auto channels = texture.desc.format.channel_count();
  if (!channels) {
    TAVIK_PANIC("Failed to get channel count: {}",
                tavik_render_backend_api_types::channel_count_error_text(channels.error()));
  }
  if (*channels <= 3) TAVIK_PANIC("Texture format must have more than 3 channels, found {}", *channels);
  if (channel_offset % 2 != 0) tavik_panic("The channel_offset must be even.");
  const std::uint32_t c = tensor.shape.c;
  // The first test guards the unsigned subtraction: with c = 4 and an offset of 6, c -
  // channel_offset would wrap to a huge number and pass.
  if (channel_offset > c || c - channel_offset < 4) {
    // An offset past the tensor's channels has none left: shown as a negative count.
    TAVIK_PANIC("Tensor must have at least 4 channels starting from the given channel_offset, found {} channels",
                static_cast<std::int64_t>(c) - static_cast<std::int64_t>(channel_offset));
  }
  const std::uint32_t width = texture.desc.width, height = texture.desc.height;
  // Height comes before width, and the offset is halved, which loses nothing because odd offsets
  // stopped above: 6 is passed as 3.
  const std::array<std::uint32_t, 4> record = {height, width, tensor.shape.batch_count(), channel_offset / 2};
  PassBuilder builder = inline_constants(PassBuilder(graph, "tensor to texture"), record);
  builder = bind_tensor(std::move(builder), tensor);
  builder = std::move(builder).read_optional(extra).write_texture(texture);
  // Rounding up covers the partial tiles at the edges: 1920 x 1080 gives 120 x 68 groups.
  std::move(builder).dispatch(pipelines.get_pipeline("tensor-to-texture"), ceil_div(width, kTextureTile),
                              ceil_div(height, kTextureTile), 1);
}

}  // namespace tavik_nn
