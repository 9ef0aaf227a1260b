/*
 * Records a chain of compute passes into the frame's graph: clear the counters, count pixels per
 * material, derive bucket offsets and dispatch arguments, fill the buckets, then shade once per
 * material. The passes are linked by the buffers and the map they declare as read and written, so
 * a resource missing from a declaration would break that link. The only state kept between frames
 * is the pair of flags that limit each warning to one.
 */
#include "tavik_neubtf_hybrid/neubtf_hybrid.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/inspection.hpp"

namespace tavik_neubtf_hybrid {

namespace api = tavik_render_backend_api;

namespace {

constexpr std::string_view kLogTarget = "tavik_neubtf_hybrid";
// Per material: three u32 group counts.
constexpr std::uint64_t kIndirectArgsStride = 12;
// Scene kind k asks for the shading kernel's features k * 32.
constexpr std::uint32_t kSceneKindFeatureStep = 32;

rg::RenderGraphBuffer storage_buffer(rg::RenderGraph& graph, std::string_view name, std::uint64_t size,
                                     api::BufferUsage usage = api::BufferUsage::Storage) {
  return graph.create_buffer(std::string(name), size, {api::MemoryLocation::GpuOnly, usage});
}

// An absent step still takes up its slots, as empty ones, so the bindings that follow keep their
// positions.
rg::PassBuilder bind_group(rg::PassBuilder pass, const BindingStep& step, std::size_t slots) {
  return step ? step(std::move(pass)) : std::move(pass).bind_empty_n(slots);
}

}  // namespace

// The offsets follow from the sizes: the light record ends at 528 + 36 = 564, the three words end
// at 576, and the final float fills the block to 580.
std::array<std::byte, kMaterialConstantsSize> material_constants(const NeuBtfFrameInputs& inputs, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t material_index) {
  std::array<std::byte, kMaterialConstantsSize> block{};
  std::memcpy(block.data(), inputs.frame_constants.data(), kFrameConstantsSize);
  std::memcpy(block.data() + kFrameConstantsSize, inputs.light.data(), kLightRecordSize);
  const std::array<std::uint32_t, 3> words{width, height, material_index};
  std::memcpy(block.data() + 564, words.data(), 12);
  const float offset_omega = 10.0f;
  std::memcpy(block.data() + 576, &offset_omega, 4);
  return block;
}

std::optional<NeuBtfHybridOutput> NeuBtfHybrid::render(rg::RenderGraph& graph,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders,
                                                       const NeuBtfMaterials& materials,
                                                       const NeuBtfFrameInputs& inputs,
                                                       const rg::RenderGraphTexture& sun_direct_lighting,
                                                       const rg::RenderGraphTexture& albedo) {
  // These inputs are required even when the material list is empty, because this test comes first.
  if (inputs.a == nullptr || inputs.b == nullptr || inputs.c == nullptr || materials.neural_indices == nullptr) {
    tavik_panic("neural BTF shading needs textures A, B, C and the neural material index buffer");
  }
  if (materials.materials.empty()) return std::nullopt;
  const std::uint32_t width = inputs.c->desc.width;
  const std::uint32_t height = inputs.c->desc.height;
  // The largest frame has 3840 x 2160 = 8,294,400 pixels, which stays under the 2^23 = 8,388,608
  // slots that the map's 23 slot bits can address. Each side is tested on its own, so a 4096 x
  // 1080 frame is refused too.
  if (width > kMaxWidth || height > kMaxHeight) {
    // `exchange` returns the old flag while setting it, so only the first oversized frame logs.
    if (!std::exchange(warned_size_, true)) {
      TAVIK_WARN(kLogTarget,
                 "A {}x{} frame is larger than neural BTF shading supports ({}x{}); neural materials are "
                 "not shaded",
                 width, height, kMaxWidth, kMaxHeight);
    }
    return std::nullopt;
  }
  if (materials.materials.size() > kMaxMaterials && !std::exchange(warned_count_, true)) {
    TAVIK_WARN(kLogTarget, "{} neural materials are more than neural BTF shading supports; the first {} are shaded",
               materials.materials.size(), kMaxMaterials);
  }
  // With 300 materials, the first 256 are kept, and the buffers, constants and loop below all use
  // this reduced count.
  const auto shaded = materials.materials.first(std::min(materials.materials.size(), kMaxMaterials));
  const auto count = static_cast<std::uint32_t>(shaded.size());

  rg::RenderGraphTexture map =
      graph.create_texture(std::string(kMapName),
                           rg::TextureDesc::create(rg::TextureDimension::d2(width, height), api::TextureFormat::R32Uint,
                                                   api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  rg::RenderGraphBuffer counts = storage_buffer(graph, kCountsName, std::uint64_t{count} * 4);
  // The counters must be zero before the counting pass, or the buffer's earlier contents would
  // enter the totals.
  rg::PassBuilder(graph, std::string(kClearPassName)).clear_buffer(counts, 0);
  rg::PassBuilder(graph, std::string(kCountPassName))
      .read(*inputs.a)
      .read(*materials.neural_indices)
      .write(counts)
      .write(map)
      .push_constants({width, height, count})
      .dispatch(shaders.get_pipeline(kCountPipeline), rg::groups_of_8(width), rg::groups_of_8(height), 1);

  rg::RenderGraphBuffer offsets = storage_buffer(graph, kOffsetsName, std::uint64_t{count} * 4);
  rg::RenderGraphBuffer indirect_args = storage_buffer(
      graph, kIndirectArgsName, std::uint64_t{count} * kIndirectArgsStride, api::BufferUsage::IndirectArgs);
  // One group is enough here because the work grows with the number of materials, not pixels.
  rg::PassBuilder(graph, std::string(kOffsetsPassName))
      .read(counts)
      .write(offsets)
      .write(indirect_args)
      .push_constants({count})
      .dispatch(shaders.get_pipeline(kOffsetsPipeline), 1, 1, 1);

  // Sized for the worst case, in which every pixel has a neural material: one 32-bit entry per
  // pixel, 33,177,600 bytes at the largest frame. The product is computed in 64 bits.
  rg::RenderGraphBuffer buckets = storage_buffer(graph, kBucketsName, std::uint64_t{width} * height * 4);
  rg::PassBuilder(graph, std::string(kPopulatePassName))
      .read(offsets)
      .read(map)
      .write(buckets)
      .push_constants({width, height})
      .dispatch(shaders.get_pipeline(kPopulatePipeline), rg::groups_of_8(width), rg::groups_of_8(height), 1);

  // The features depend on the scene kind alone, so one pipeline serves all materials; scene kind
  // 2 asks for features 64.
  const auto shading = shaders.get_pipeline_with_features(
      kShadingPipeline,
      static_cast<tavik_shader_database::ShaderFeatureFlags>(inputs.scene_kind * kSceneKindFeatureStep));
  for (std::uint32_t i = 0; i < count; ++i) {
    const tavik_neubtf::ImportedNeuBtf imported = shaded[i]->import_to_render_graph(graph);
    // Binding order matters: the material's own resources come first, then sky, ray tracing and
    // mesh, then the constants and the resources read or written.
    rg::PassBuilder pass = imported.bind_to_pass(rg::PassBuilder(graph, std::string(kShadingPassName)));
    pass = bind_group(std::move(pass), inputs.sky, kSkySlots);
    pass = bind_group(std::move(pass), inputs.ray_tracing, kRayTracingSlots);
    pass = bind_group(std::move(pass), inputs.mesh, kMeshSlots);
    // The index `i` picks both the material in the constants and its arguments in the shared
    // buffer; material 3 reads them from byte 36. The passes can write the same two targets
    // because a pixel belongs to only one bucket.
    std::move(pass)
        .constants(material_constants(inputs, width, height, i))
        .read(offsets)
        .read(counts)
        .read(buckets)
        .read(*inputs.a)
        .read(*inputs.b)
        .read(*inputs.c)
        .read_optional(inputs.d)
        .write(sun_direct_lighting)
        .write(albedo)
        .dispatch_indirect(shading, indirect_args, std::uint64_t{i} * kIndirectArgsStride);
  }
  // The handles are moved out only now, since the shading passes above still use them.
  return NeuBtfHybridOutput{std::move(map), std::move(counts), std::move(offsets), std::move(indirect_args),
                            std::move(buckets)};
}

}  // namespace tavik_neubtf_hybrid
