/*
 * Draws a tessellated SVG into a render graph target: one pass for the shapes, then a text render
 * call for each text. The caller makes an SvgPipelines once through create_pipelines and hands it
 * to each render call, which looks up a pipeline for every draw range by target format, sample
 * count and stencil mode. Variants not yet in the cache are fetched on first use and kept there.
 * Shapes must be recorded before texts, because the texts load what the shapes left in the target.
 */
#include "tavik_svg/render.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_text/layout.hpp"

namespace tavik_svg {
namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// The order of the pipeline's descriptions in shaders/tavik.yaml: format,
// then sample count, then stencil (none, Normal, MaskReveal, MaskHide, MaskedContent).
const std::array<api::TextureFormat, 3> kFormats{api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::B8g8r8a8Unorm,
                                                 api::TextureFormat::R10g10b10a2Unorm};
const std::array<api::Msaa, 2> kSampleCounts{api::Msaa::None, api::Msaa::SampleCount4};
constexpr std::uint32_t kStencilVariants = 5;
// Written by revealing shapes and tested by masked content; any non-zero value.
constexpr std::uint32_t kStencilReference = 1;

// Works as a mixed-radix number with the stencil as the fastest digit, so reordering or extending
// either array shifts the indices and must be matched in the yaml. B8g8r8a8Unorm with SampleCount4
// and no stencil gives (1 * 2 + 1) * 5 + 0 = 15. A format or sample count outside the arrays gives
// nullopt.
std::optional<std::uint32_t> description_index(const SvgPipelineKey& key) {
  const auto format = std::ranges::find(kFormats, key.format);
  const auto samples = std::ranges::find(kSampleCounts, key.sample_count);
  if (format == kFormats.end() || samples == kSampleCounts.end()) return std::nullopt;
  const std::uint32_t stencil = key.stencil ? std::uint32_t(*key.stencil) + 1 : 0;
  return (std::uint32_t(format - kFormats.begin()) * kSampleCounts.size() +
          std::uint32_t(samples - kSampleCounts.begin())) *
             kStencilVariants +
         stencil;
}

}  // namespace

// The parameter is empty once moved from, so text_ reads the member instead; this needs shaders_
// to be declared before text_ in the class.
SvgPipelines::SvgPipelines(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders)
    : shaders_(std::move(shaders)), text_(tavik_text::renderer::create_pipelines(*shaders_)) {}

// A linear search is enough, as the supported keys number at most 3 * 2 * 5 = 30. A key without a
// description panics rather than returning null. The result refers into the cache, and render
// copies the shared pointer before asking for the next one.
const std::shared_ptr<api::Pipeline>& SvgPipelines::pipeline(const SvgPipelineKey& key) {
  for (const auto& [cached_key, pipeline] : cache_) {
    if (cached_key == key) return pipeline;
  }
  const auto index = description_index(key);
  if (!index) tavik_panic("no entry found for key");
  cache_.emplace_back(key, shaders_->get_pipeline_with_raster_permutation(kSvgPipelineName, *index));
  return cache_.back().second;
}

// Fetches the six variants without stencil up front; those with a stencil wait until a drawing
// with masks asks for them.
SvgPipelines create_pipelines(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders) {
  SvgPipelines pipelines(std::move(shaders));
  for (const api::Msaa samples : kSampleCounts) {
    for (const api::TextureFormat format : kFormats) pipelines.pipeline({format, samples, std::nullopt});
  }
  return pipelines;
}

SvgBindings bindings_for(const std::array<float, 4>& view_box, std::uint32_t width, std::uint32_t height) {
  return {{view_box[2] / 2, view_box[3] / 2},
          {float(width) / 2 + view_box[0], float(height) / 2 + view_box[1]},
          {float(width), float(height)}};
}

// Converting a NaN or out-of-range float to an integer is undefined, so those cases are settled
// before the cast. The upper limit rounds to 2147483648 as a float, which is why the test is >=
// and not >. Other values are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
std::int32_t text_pixel(float coordinate) {
  if (std::isnan(coordinate)) return 0;
  if (coordinate <= float(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (coordinate >= float(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(coordinate);
}

void render(SvgPipelines& pipelines, api::Device& device, rg::RenderGraph& graph, const rg::RenderGraphTexture& target,
            api::LoadOp load, const TessellatedSvg& tessellated, SvgTextContext text_context) {
  // Buffers of no size are not allowed: an empty drawing keeps one unused element.
  std::vector<std::byte> vertex_bytes(std::max<std::size_t>(1, tessellated.vertices.size()) * sizeof(Vertex));
  std::memcpy(vertex_bytes.data(), tessellated.vertices.data(), tessellated.vertices.size() * sizeof(Vertex));
  const rg::RenderGraphBuffer vertices =
      graph.create_buffer_from_bytes(rg::DebugName::borrowed("Svg vertex buffer"), api::MemoryLocation::CpuToGpu,
                                     api::BufferUsage::Storage, std::move(vertex_bytes));
  std::vector<std::byte> index_bytes(std::max<std::size_t>(1, tessellated.indices.size()) * sizeof(std::uint32_t));
  std::memcpy(index_bytes.data(), tessellated.indices.data(), tessellated.indices.size() * sizeof(std::uint32_t));
  const std::shared_ptr<api::Buffer> indices = device.create_buffer_with_data(
      "Svg index buffer", {api::MemoryLocation::CpuToGpu, api::BufferUsage::IndexBuffer}, index_bytes);

  // One masked range puts the whole pass on a stencil attachment, and pipelines have to match the
  // attachments of their pass. Normal ranges then use the Normal stencil variant instead of the
  // one with no stencil.
  const bool stencil = std::ranges::any_of(tessellated.draw_ranges,
                                           [](const DrawRange& r) { return r.stencil_mode != StencilMode::Normal; });
  std::vector<std::shared_ptr<api::Pipeline>> blocks;
  std::vector<std::vector<api::IndexedDraw>> draws;
  // Blocks and draws run in parallel, one entry per range, in the tessellator's order. That order
  // matters: a mask is written to the stencil before its content is tested and wiped after it.
  for (const DrawRange& range : tessellated.draw_ranges) {
    const SvgPipelineKey key{target.desc.format, target.desc.msaa,
                             stencil ? std::optional(range.stencil_mode) : std::nullopt};
    blocks.push_back(pipelines.pipeline(key));
    // The offset is in bytes, four per index, and is widened before multiplying so that a large
    // first_index can't wrap in 32 bits.
    draws.push_back({api::IndexedDraw{indices, std::uint64_t(range.first_index) * 4, range.index_count, 1, {}}});
  }
  // With no ranges, the pass still gets one pipeline and an empty draw list, so the load operation
  // on the target is still recorded. The stencil flag is false here, which fits the key without
  // stencil.
  if (blocks.empty()) {
    blocks.push_back(pipelines.pipeline({target.desc.format, target.desc.msaa, std::nullopt}));
    draws.emplace_back();
  }

  const SvgBindings constants = bindings_for(tessellated.view_box, target.desc.width, target.desc.height);
  rg::RenderPassBuilder pass = rg::PassBuilder(graph, rg::DebugName::borrowed(kSvgPassName))
                                   .constants(constants)
                                   .read(vertices)
                                   .into_render_pass()
                                   .render_target(target, load, api::StoreOp::Store);
  if (stencil) {
    // Matches the target in size and sample count, as attachments of one pass must. It starts at
    // zero, so nothing is revealed until a mask writes the reference value, and it's discarded
    // because only this pass uses it.
    const rg::RenderGraphTexture stencil_texture = graph.create_texture(
        rg::DebugName::borrowed("Svg stencil"),
        rg::TextureDesc::depth_stencil_msaa(rg::TextureDimension::d2(target.desc.width, target.desc.height),
                                            api::TextureFormat::D32FloatS8x24Uint, target.desc.msaa));
    pass = std::move(pass).depth_stencil(stencil_texture, api::LoadOp::Clear, api::StoreOp::Discard, 0,
                                         api::LoadOp::Clear, api::StoreOp::Discard);
  }
  std::move(pass).draw_blocks(std::move(blocks), kStencilReference, std::move(draws));

  // Texts take the mapping the vertex shader gives paths: the scaled view box
  // centred in the target, its origin at the view box's corner.
  const float text_dx = float(target.desc.width) / 2 - tessellated.view_box[0] - tessellated.view_box[2] / 2;
  const float text_dy = float(target.desc.height) / 2 - tessellated.view_box[1] - tessellated.view_box[3] / 2;
  // Texts come after the shapes' pass, so they lie over the shapes whatever their place in the
  // document.
  for (const SvgText& text : tessellated.texts) {
    const tavik_text::TextRequest request{.text = text.text,
                                          .box_width = text.layout_width,
                                          .box_height = text.layout_height,
                                          .font_size = text.font_size,
                                          .line_height = text.line_height,
                                          .x = text_pixel(text.x + text_dx),
                                          .y = text_pixel(text.y + text_dy),
                                          .attributes = {"sans-serif", 400, tavik_text::FontStyle::Normal}};
    tavik_text::TextMesh mesh =
        tavik_text::layout_text(request, text_context.device, text_context.atlas, text_context.system);
    // Reverses the byte order: 0x11223344 becomes 0x44332211.
    mesh.color = std::byteswap(text.colour.value);
    tavik_text::renderer::render(pipelines.text(), graph, target, api::LoadOp::Load, text_context.atlas, mesh);
  }
}

}  // namespace tavik_svg
