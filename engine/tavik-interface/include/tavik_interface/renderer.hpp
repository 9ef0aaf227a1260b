#pragma once
// `Renderer` draws one frame of ImGui output with the engine's render back
// end: it uploads and frees the adapter's textures, builds one vertex and one
// index buffer for all meshes, records the meshes as indexed draws into
// render passes on the frame's colour target and invokes paint callbacks
// between those passes. Made once at start-up; used on the render thread only.
//
// Broken invariants of the frame output (a texture id without entry, an
// unsupported target format, a foreign callback) stop the program with a
// message naming the condition.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_interface/callback.hpp"
#include "tavik_interface/image.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_interface {

namespace api = tavik_render_backend_api;

// 20 bytes, as the vertex shader pulls it: position and texture coordinate in
// points, colour as premultiplied sRGB bytes with R in the lowest byte.
struct Vertex {
  float x = 0, y = 0;
  float u = 0, v = 0;
  std::uint32_t color = 0;
};
static_assert(sizeof(Vertex) == 20);

// One image of the texture delta: premultiplied sRGB RGBA bytes, or one
// coverage value in 0..1 per texel (the font atlas).
struct ImageDelta {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  std::vector<float> coverage;  // used when `rgba` is empty
  TextureFilter magnification = TextureFilter::Linear;
  TextureFilter minification = TextureFilter::Linear;
  TextureWrap wrap = TextureWrap::ClampToEdge;
  std::optional<std::array<std::uint32_t, 2>> position;  // a partial update of an existing texture
};

struct TexturesDelta {
  std::vector<std::pair<TextureId, ImageDelta>> set;
  std::vector<TextureId> free;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  TextureId texture;
};

struct ClippedPrimitive {
  Rect clip;  // points
  std::variant<Mesh, PaintCallbackShape> primitive;
};

// What the platform window should do after the frame.
struct PlatformOutput {
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  bool wants_text_input = false;
};

// One frame of interface output, handed to `Renderer::render` by value.
struct InterfaceFrameOutput {
  PlatformOutput platform_output;
  TexturesDelta textures_delta;
  std::vector<ClippedPrimitive> primitives;  // paint order
  ImGuiContext* context = nullptr;           // pixels per point, screen size, texture registry
};

// The managed id of the ImGui font atlas.
// Not 0: a null ImTextureID marks an atlas that has not been sent yet.
inline constexpr TextureId kFontTextureId = TextureId::managed(1);

// The frame output of ImGui's rendered draw data: primitives in paint order,
// paint callbacks taken from the context's store, and the font atlas as a
// full image the first time (or after the atlas changed).
InterfaceFrameOutput frame_output_from_draw_data(ImGuiContext& context, const ImDrawData& draw_data);

// A coverage texel of the font atlas as premultiplied white: coverage^0.47
// widens the glyphs' edges for the sRGB blend.
std::uint8_t font_coverage_to_alpha(float coverage);

// A float converted to u32 with saturation (NaN and negatives give 0).
std::uint32_t saturating_u32(float value);

struct Scissor {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend constexpr bool operator==(const Scissor&, const Scissor&) = default;
};
// The pixels a clip rectangle in points touches, clamped to the target; none
// when nothing of it is inside.
std::optional<Scissor> scissor_for_clip(const Rect& clip, float pixels_per_point, std::uint32_t target_width,
                                        std::uint32_t target_height);

// The back end's static sampler for a texture drawn over `scissor`: the
// minification filter when the texture is at least as large as the scissor,
// else magnification; 0 nearest-wrap, 1 nearest-clamp, 2 linear-wrap,
// 3 linear-clamp. Mirrored repeat has no sampler and ends the program.
std::uint32_t filter_mode(const api::TextureCreateDesc& texture, const TextureOptions& options,
                          std::uint32_t scissor_width, std::uint32_t scissor_height);

struct EguiPipeline {
  std::shared_ptr<api::RenderPass> render_pass;
  std::shared_ptr<api::Pipeline> pipeline;
  std::string name;  // the pass name every frame records under
};

enum class PipelineGroup : std::uint8_t { Render = 0, RenderSingle = 1, CallbackShared = 2, CallbackDial = 3 };

class Renderer {
 public:
  // Builds the pipeline table from the shader database.
  Renderer(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders);

  // Twelve entries: per group (`PipelineGroup` order) one per target format
  // R8g8b8a8Unorm, B8g8r8a8Unorm, R10g10b10a2Unorm.
  static std::array<EguiPipeline, 12> create_pipelines(api::Device& device,
                                                       const tavik_shader_database::ShaderPipelineSource& shaders);

  // The group's entry for the target's format; another format ends the
  // program with "not implemented: <format> is unsupported".
  const EguiPipeline& pipeline(PipelineGroup group, const api::TextureFormat& format) const;

  void render(api::Device& device, api::CommandBuffer& command_buffer,
              const std::shared_ptr<api::Buffer>& color_space_bindings,
              const std::shared_ptr<api::Texture>& render_target, InterfaceFrameOutput output);

  // Draws `texture` over the info's rectangle; used from paint callbacks.
  void paint_texture(api::CommandBuffer& command_buffer, const std::shared_ptr<api::Buffer>& color_space_bindings,
                     const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info,
                     const std::shared_ptr<api::Texture>& texture, TextureOptions options) const;

  // The managed textures currently uploaded, by id number.
  const std::unordered_map<std::uint64_t, TextureEntry>& textures() const { return textures_; }

 private:
  void set_textures(api::Device& device, api::CommandBuffer& command_buffer, const TexturesDelta& delta);
  void set_texture(api::Device& device, api::DmaCommandEncoder& dma, TextureId id, const ImageDelta& delta);
  void render_output(api::Device& device, api::CommandBuffer& command_buffer,
                     const std::shared_ptr<api::Buffer>& color_space_bindings,
                     const std::shared_ptr<api::Texture>& render_target, std::vector<ClippedPrimitive> primitives,
                     ImGuiContext& context);
  void free_textures(const TexturesDelta& delta);

  std::array<EguiPipeline, 12> pipelines_;
  std::unordered_map<std::uint64_t, TextureEntry> textures_;
};

}  // namespace tavik_interface
