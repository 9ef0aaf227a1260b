#pragma once
// Neural BTF materials in the hybrid frame. Once a frame, when the material
// database has active neural materials and its neural material index buffer,
// the renderer calls `NeuBtfHybrid::render`: it sorts the screen's pixels into
// one bucket per neural material and runs one indirect dispatch per material
// over that material's pixels only, writing their direct sun lighting and
// albedo into the renderer's targets. The returned per-pixel map tells the
// renderer's analytic sun pass which pixels are already shaded. Everything is
// recorded into the frame's graph; nothing is read back.
//
// Inputs the kernels read (the renderer fills them):
//   A  R32Uint: the pixel's material slot, the index into the neural
//      material index buffer (a slot past the buffer: no neural material);
//   B  RGBA32 float: world position, texture coordinate u;
//   C  RGBA32 float: shading normal, texture coordinate v; gives the extent;
//   D  optional, bound when present and not read.
// The map holds, per pixel, `kNoNeuralMaterial` or the pixel's slot in its
// material's bucket (bits 0-22) with the material (bits 23-30).
//
// Limits: a frame over 3840 x 2160 skips neural shading; over 256 materials
// the first 256 are shaded. Each is reported by one warning per `NeuBtfHybrid`.
// Render thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "tavik_neubtf/neubtf.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_neubtf_hybrid {

namespace rg = tavik_render_graph;

inline constexpr std::uint32_t kMaxWidth = 3840;
inline constexpr std::uint32_t kMaxHeight = 2160;
inline constexpr std::size_t kMaxMaterials = 256;
inline constexpr std::uint32_t kNoNeuralMaterial = 0xFFFFFFFF;
inline constexpr std::uint32_t kShadingGroupSize = 64;

inline constexpr std::string_view kMapName = "Pixel to NeuBtf bucket offset";
inline constexpr std::string_view kCountsName = "NeuBTF Bucketing Atomics";
inline constexpr std::string_view kOffsetsName = "NeuBTF Bucket Offsets";
inline constexpr std::string_view kIndirectArgsName = "NeuBTF indirect args";
inline constexpr std::string_view kBucketsName = "NeuBTF Buckets";

inline constexpr std::string_view kClearPassName = "Clear NeuBTF Atomics";
inline constexpr std::string_view kCountPassName = "NeuBTF Materials Counting Pass";
inline constexpr std::string_view kOffsetsPassName = "NeuBTF Buckets Offsets And Indirect Args";
inline constexpr std::string_view kPopulatePassName = "NeuBTF Populate Buckets";
inline constexpr std::string_view kShadingPassName = "NeuBtf Sun Direct Lighting";

inline constexpr std::string_view kCountPipeline = "count-neural-materials";
inline constexpr std::string_view kOffsetsPipeline = "gen-buckets-offsets-and-indirect-args";
inline constexpr std::string_view kPopulatePipeline = "populate-buckets";
inline constexpr std::string_view kShadingPipeline = "neubtf-sun-direct-lighting";

// Slot counts of the caller's binding groups; each binder adds exactly this many.
inline constexpr std::size_t kSkySlots = 6;
inline constexpr std::size_t kRayTracingSlots = 1;  // the scene's TLAS
inline constexpr std::size_t kMeshSlots = 8;

inline constexpr std::size_t kFrameConstantsSize = 528;
inline constexpr std::size_t kLightRecordSize = 36;
inline constexpr std::size_t kMaterialConstantsSize = 580;

// The frame constant block as the camera lays it out (eight matrices, then
// the camera position at byte 512).
using FrameConstants = std::array<std::byte, kFrameConstantsSize>;
// The sun: direction toward it (3 floats), its radiance (3 floats), 3 words unread.
using LightRecord = std::array<std::byte, kLightRecordSize>;

using BindingStep = std::function<rg::PassBuilder(rg::PassBuilder)>;

struct NeuBtfFrameInputs {
  std::uint32_t scene_kind = 0;
  BindingStep ray_tracing;  // kRayTracingSlots
  const rg::RenderGraphTexture* a = nullptr;
  const rg::RenderGraphTexture* b = nullptr;
  const rg::RenderGraphTexture* c = nullptr;
  const rg::RenderGraphTexture* d = nullptr;  // optional
  BindingStep sky;                            // kSkySlots, in the sky's binding order
  BindingStep mesh;                           // kMeshSlots
  FrameConstants frame_constants{};
  LightRecord light{};
};

struct NeuBtfMaterials {
  std::span<const std::shared_ptr<const tavik_neubtf::NeuBtf>> materials;
  // The material system's per-slot neural material index buffer.
  const rg::RenderGraphBuffer* neural_indices = nullptr;
};

// Bytes 0-527 the frame block, 528-563 the light record, then width, height,
// the material index and 10.0 (the offset network's omega).
std::array<std::byte, kMaterialConstantsSize> material_constants(const NeuBtfFrameInputs& inputs, std::uint32_t width,
                                                                 std::uint32_t height, std::uint32_t material_index);

// The frame's map ("Pixel to NeuBtf bucket offset") and the transient
// buffers it was bucketed through, which tools and tests may read back.
struct NeuBtfHybridOutput {
  rg::RenderGraphTexture map;
  rg::RenderGraphBuffer counts;         // "NeuBTF Bucketing Atomics"
  rg::RenderGraphBuffer offsets;        // "NeuBTF Bucket Offsets"
  rg::RenderGraphBuffer indirect_args;  // "NeuBTF indirect args"
  rg::RenderGraphBuffer buckets;        // "NeuBTF Buckets": x | y << 16 per covered pixel
};

class NeuBtfHybrid {
 public:
  // Records the bucketing passes and one shading pass per material (the
  // first kMaxMaterials). Returns the map and its buffers, or nothing when there is no
  // material or the frame is over the size limit (no pass is recorded then).
  std::optional<NeuBtfHybridOutput> render(rg::RenderGraph& graph,
                                           const tavik_shader_database::ShaderPipelineSource& shaders,
                                           const NeuBtfMaterials& materials, const NeuBtfFrameInputs& inputs,
                                           const rg::RenderGraphTexture& sun_direct_lighting,
                                           const rg::RenderGraphTexture& albedo);

 private:
  bool warned_size_ = false;
  bool warned_count_ = false;
};

}  // namespace tavik_neubtf_hybrid
