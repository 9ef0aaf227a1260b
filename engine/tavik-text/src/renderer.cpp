/*
 * Draws a laid-out text mesh into a render-graph target in one raster pass. The pipelines are
 * created once, one for each pair of sample count and target format, and each draw picks the one
 * that fits its target. The mesh must have been laid out with the same atlas that is passed here,
 * since its vertices hold that atlas's texture coordinates.
 */
#include "tavik_text/renderer.hpp"

#include <tavik_foundation/panic.hpp>

#include <array>
#include <bit>

#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_text::renderer {
namespace api = tavik_render_backend_api;

namespace {

// The sample counts, then the formats, in the order of the pipeline's
// descriptions in shaders/tavik.yaml.
const std::array<api::Msaa, 2> kSampleCounts{api::Msaa::None, api::Msaa::SampleCount4};
const std::array<api::TextureFormat, 3> kTargetFormats{
    api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::B8g8r8a8Unorm, api::TextureFormat::R10g10b10a2Unorm};

// Slot 0 of the pass: the shader's `position` and `size`.
struct TextConstants {
  // Signed, so a text may start left of or above the target.
  std::int32_t position[2];
  std::uint32_t size[2];
};
static_assert(sizeof(TextConstants) == 16);

}  // namespace

// The reference points into `entries`, so it is valid only while these pipelines live unchanged.
const std::shared_ptr<api::Pipeline>& TextPipelines::at(const TextPipelineKey& key) const {
  for (const auto& [entry_key, pipeline] : entries) {
    if (entry_key == key) return pipeline;
  }
  tavik_panic("no entry found for key");
}

TextPipelines create_pipelines(const tavik_shader_database::ShaderPipelineSource& shaders) {
  TextPipelines pipelines;
  std::uint32_t index = 0;
  for (const api::Msaa samples : kSampleCounts) {
    for (const api::TextureFormat format : kTargetFormats) {
      // The format varies fastest: indices 0 to 2 are the single-sampled pipelines and 3 to 5
      // those with four samples, so B8g8r8a8Unorm with four samples is 4. Reordering either array
      // would pair keys with the wrong permutation.
      pipelines.entries.emplace_back(TextPipelineKey{format, samples},
                                     shaders.get_pipeline_with_raster_permutation(kTextPipelineName, index++));
    }
  }
  return pipelines;
}

void render(const TextPipelines& pipelines, tavik_render_graph::RenderGraph& graph,
            const tavik_render_graph::RenderGraphTexture& target, api::LoadOp load_op, GlyphAtlas& atlas,
            const TextMesh& mesh) {
  const tavik_render_graph::RenderGraphBuffer vertices = graph.import_buffer(mesh.vertex_buffer);
  // Fetched after layout has stored the mesh's glyphs, because new glyphs lead to a new texture.
  const auto atlas_texture = atlas.gpu_texture(graph);
  TAVIK_ASSERT(atlas_texture != nullptr, "the glyph atlas has no GPU texture");
  const tavik_render_graph::MutRenderGraphHandle& atlas_handle =
      graph.static_resource_handle(atlas_texture->static_handle);
  const auto& pipeline = pipelines.at(TextPipelineKey{target.desc.format, target.desc.msaa});

  const TextConstants constants{{mesh.x, mesh.y}, {target.desc.width, target.desc.height}};
  // Push constants are 32-bit words, so the float is passed below by its bit pattern.
  const float aspect = float(target.desc.width) / float(target.desc.height);
  tavik_render_graph::PassBuilder(graph, tavik_render_graph::DebugName::borrowed(kTextPassName))
      .constants(constants)
      .read(vertices)
      .read(atlas_handle)
      .push_constants({std::bit_cast<std::uint32_t>(aspect), mesh.color})
      .into_render_pass()
      .render_target(target, load_op, api::StoreOp::Store)
      .draw(pipeline, static_cast<std::uint32_t>(mesh.vertex_count), 1);
}

}  // namespace tavik_text::renderer
