/*
 * Turns one frame of recorded interface primitives into GPU commands on a render target. render()
 * applies texture changes to textures_, draws, and then drops freed textures. The drawing has two
 * phases: render_output gathers the visible meshes into one vertex and one index list, cut into
 * runs wherever a paint callback sits between them, and then records runs and callbacks in their
 * original order. The pipeline table is built once at construction and shared by all draws.
 * paint_texture draws a single texture in a pass of its own and is open to callbacks, which are
 * handed the renderer.
 */
#include "tavik_interface/renderer.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_interface/global_memory.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_render_backend_api/render_encoder.hpp"

namespace tavik_interface {

namespace {

constexpr const char* kLogTarget = "tavik_interface::renderer";
// Room for an ordinary frame's vertices and indices without regrowth.
constexpr std::size_t kReservedElements = 0x100000;

// pipeline() indexes the table with the numeric value of PipelineGroup, so these names must stay
// in that enum's order.
constexpr std::array<const char*, 4> kGroupNames{"egui_render", "egui_render_single", "egui_callback_shared",
                                                 "egui_callback_dial"};
// The position in this list is both the column in the pipeline table and the raster permutation
// number requested from the shader source, so reordering it changes which pipeline a format gets.
const std::array<api::TextureFormat, 3> kTargetFormats{
    api::TextureFormat::R8g8b8a8Unorm, api::TextureFormat::B8g8r8a8Unorm, api::TextureFormat::R10g10b10a2Unorm};

// Rows padded to the copy row pitch, as texture creation expects them.
std::vector<std::byte> upload_layout(const std::vector<std::uint8_t>& rgba, const api::TextureCreateDesc& desc) {
  std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
  const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
  // Source rows are tightly packed, while target rows start at multiples of the pitch: 10 texels
  // copy 40 bytes, and with a pitch of 256 the other 216 stay zero.
  const std::size_t row = std::size_t{desc.width} * 4;
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    std::memcpy(bytes.data() + y * pitch, rgba.data() + y * row, row);
  }
  return bytes;
}

// The delta's texels as premultiplied sRGB bytes.
std::vector<std::uint8_t> texel_bytes(const ImageDelta& delta) {
  const std::size_t count = std::size_t{delta.width} * delta.height;
  // Colour images pass through unchanged, while an empty rgba marks a font image with one coverage
  // value per texel. The size checks matter because the copy in upload_layout reads as many bytes
  // as width and height imply.
  if (!delta.rgba.empty()) {
    TAVIK_ASSERT(delta.rgba.size() == count * 4, "image of {}x{} holds {} bytes", delta.width, delta.height,
                 delta.rgba.size());
    return delta.rgba;
  }
  TAVIK_ASSERT(delta.coverage.size() == count, "font image of {}x{} holds {} texels", delta.width, delta.height,
               delta.coverage.size());
  std::vector<std::uint8_t> bytes(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    // Equal values in all four channels make premultiplied white at that alpha.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * 4), 4, font_coverage_to_alpha(delta.coverage[i]));
  }
  return bytes;
}

// The pass spans the whole target, and callers narrow the drawing with scissors. descriptor_set is
// null when render_output has no indices to draw.
api::RenderPassBeginInfo begin_info(const EguiPipeline& entry, const std::shared_ptr<api::Texture>& target,
                                    std::shared_ptr<api::DescriptorSet> descriptor_set) {
  return api::RenderPassBeginInfo{.name = entry.name,
                                  .width = target->desc().width,
                                  .height = target->desc().height,
                                  .render_pass = entry.render_pass,
                                  .descriptor_set = std::move(descriptor_set),
                                  .render_targets = {target},
                                  .depth_stencil_state = std::nullopt,
                                  .indirect_buffers = {}};
}

// One indexed draw from the shared buffers. first_index counts indices, not bytes, and the last
// three fields go to the shader as draw constants in this order.
struct MeshDraw {
  Scissor scissor;
  std::uint64_t index_count = 0;
  std::uint64_t first_index = 0;
  std::uint32_t texture_index = 0;
  std::uint32_t filter_mode = 0;
  std::uint32_t space_mode = 0;
};
struct CallbackCommand {
  CallbackBox callback;
  PaintInfo info;
};
using RenderCommand = std::variant<std::vector<MeshDraw>, CallbackCommand>;

CallbackBox take_callback_box(PaintCallbackShape& shape) {
  TAVIK_ASSERT(shape.callback != nullptr && *shape.callback != nullptr, "callback needs to be of type CallbackFn");
  // Moving the box out empties it for every holder of the shared pointer, so a second owner is
  // treated as an error.
  TAVIK_ASSERT(shape.callback.use_count() == 1, "all callbacks are expected to be owned during rendering");
  return std::move(*shape.callback);
}

}  // namespace

// Raises partial coverage with a power curve and rounds to the nearest byte: 0.5 becomes 0.722 and
// then 184, while 0 stays 0 and 1 gives 255.5, which is capped at 255.
std::uint8_t font_coverage_to_alpha(float coverage) {
  const float a = std::pow(coverage, 0.47F) * 255.0F + 0.5F;
  if (!(a > 0.0F)) return 0;  // also NaN
  return static_cast<std::uint8_t>(std::min(a, 255.0F));
}

// Truncates towards zero; negative values and NaN give 0, as casting them directly could be
// undefined behaviour.
std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0F)) return 0;
  // The literal rounds to 2^32 as a float, so this catches every value too large for the cast
  // below.
  if (value >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Scales a clip rectangle from points to pixels and rounds it outwards, so partly covered pixels
// are kept. At 1.5 pixels per point, x from 10.3 to 20.2 becomes 15.45 to 30.3, giving x 15 and
// width 16.
std::optional<Scissor> scissor_for_clip(const Rect& clip, float pixels_per_point, std::uint32_t target_width,
                                        std::uint32_t target_height) {
  const auto width = static_cast<float>(target_width);
  const auto height = static_cast<float>(target_height);
  const std::uint32_t min_x = saturating_u32(std::floor(std::max(clip.min_x * pixels_per_point, 0.0F)));
  const std::uint32_t min_y = saturating_u32(std::floor(std::max(clip.min_y * pixels_per_point, 0.0F)));
  const std::uint32_t max_x = saturating_u32(std::ceil(std::min(clip.max_x * pixels_per_point, width)));
  const std::uint32_t max_y = saturating_u32(std::ceil(std::min(clip.max_y * pixels_per_point, height)));
  // Minimums are clamped to 0 and maximums to the target size, so a rectangle fully outside ends
  // with a maximum at or below its minimum. Testing before subtracting also keeps the unsigned
  // sizes from wrapping.
  if (max_x <= min_x || max_y <= min_y) return std::nullopt;
  return Scissor{min_x, min_y, max_x - min_x, max_y - min_y};
}

// Picks the sampler number given to the shader: 0 nearest repeat, 1 nearest clamp, 2 linear
// repeat, 3 linear clamp. Mirrored repeat panics.
std::uint32_t filter_mode(const api::TextureCreateDesc& texture, const TextureOptions& options,
                          std::uint32_t scissor_width, std::uint32_t scissor_height) {
  // Judged against the scissor, not the drawn size, and both dimensions must qualify: in a 200x100
  // scissor a 512x512 texture counts as minified, a 512x16 one as magnified.
  const bool minified = texture.width >= scissor_width && texture.height >= scissor_height;
  const bool linear = (minified ? options.minification : options.magnification) == TextureFilter::Linear;
  switch (options.wrap) {
    case TextureWrap::ClampToEdge: return linear ? 3 : 1;
    case TextureWrap::Repeat: return linear ? 2 : 0;
    case TextureWrap::MirroredRepeat: break;
  }
  TAVIK_PANIC("not implemented: the mirrored-repeat wrap mode has no tavik sampler equivalent");
}

Renderer::Renderer(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders)
    : pipelines_(create_pipelines(device, shaders)) {}

std::array<EguiPipeline, 12> Renderer::create_pipelines(api::Device& device,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders) {
  std::array<EguiPipeline, 12> table;
  for (std::size_t group = 0; group < kGroupNames.size(); ++group) {
    for (std::size_t format = 0; format < kTargetFormats.size(); ++format) {
      // Rows are groups and columns are formats: group 2 with format 1 lands in slot 7.
      EguiPipeline& entry = table[group * kTargetFormats.size() + format];
      entry.name = kGroupNames[group];
      // Load: the interface draws over what the frame already holds.
      const api::RenderPassCreateDesc pass{
          .render_targets = {api::RenderTargetDesc{
              .load_op = api::LoadOp::Load, .store_op = api::StoreOp::Store, .format = kTargetFormats[format]}},
          .depth_stencil_target = std::nullopt,
          .msaa = api::Msaa::None};
      entry.render_pass = device.create_render_pass(pass, entry.name);
      entry.pipeline = shaders.get_pipeline_with_raster_permutation(entry.name, static_cast<std::uint32_t>(format));
    }
  }
  return table;
}

// The reference points into pipelines_, so it must not outlive the renderer. A target format
// outside kTargetFormats ends in a panic, as no pipeline was built for it.
const EguiPipeline& Renderer::pipeline(PipelineGroup group, const api::TextureFormat& format) const {
  const auto* found = std::ranges::find(kTargetFormats, format);
  if (found == kTargetFormats.end()) TAVIK_PANIC("not implemented: {} is unsupported", format.name());
  return pipelines_[std::to_underlying(group) * kTargetFormats.size() +
                    static_cast<std::size_t>(found - kTargetFormats.begin())];
}

void Renderer::render(api::Device& device, api::CommandBuffer& command_buffer,
                      const std::shared_ptr<api::Buffer>& color_space_bindings,
                      const std::shared_ptr<api::Texture>& render_target, InterfaceFrameOutput output) {
  TAVIK_ASSERT(output.context != nullptr, "the frame output has no interface context");
  set_textures(device, command_buffer, output.textures_delta);
  render_output(device, command_buffer, color_space_bindings, render_target, std::move(output.primitives),
                *output.context);
  // Must come last: a texture in the free list may still be used by this frame's meshes, and
  // render_output asserts that the managed ids it draws are present.
  free_textures(output.textures_delta);
}

void Renderer::set_textures(api::Device& device, api::CommandBuffer& command_buffer, const TexturesDelta& delta) {
  auto dma = command_buffer.begin_dma();
  // Entries are applied in list order, so an image created earlier in the delta can be patched by
  // a later entry.
  for (const auto& [id, image] : delta.set) set_texture(device, *dma, id, image);
  command_buffer.end_dma(std::move(dma));
}

// Without a position the delta creates or replaces the whole texture; with one it patches a
// rectangle of a texture that must already exist.
void Renderer::set_texture(api::Device& device, api::DmaCommandEncoder& dma, TextureId id, const ImageDelta& delta) {
  TAVIK_ASSERT(id.kind == TextureId::Kind::Managed, "entered unreachable code: user texture {} in the texture delta",
               id.number);
  const std::vector<std::uint8_t> texels = texel_bytes(delta);
  const TextureOptions options{delta.magnification, delta.minification, delta.wrap, SpaceMode::Apply};
  if (delta.position) {
    const auto [x, y] = *delta.position;
    auto found = textures_.find(id.number);
    TAVIK_ASSERT(found != textures_.end(), "Texture should already exists when providing an update");
    TextureEntry& entry = found->second;
    // Set before the empty-size return below, so even an empty patch changes the sampling options.
    entry.options = options;
    TAVIK_ASSERT(entry.texture->desc().width >= x + delta.width,
                 "assertion failed: texture.desc().width >= pos[0] + size[0]");
    TAVIK_ASSERT(entry.texture->desc().height >= y + delta.height,
                 "assertion failed: texture.desc().height >= pos[1] + size[1]");
    if (delta.width == 0 || delta.height == 0) return;
    auto staging = device.create_buffer_with_data(fmt::format("egui_texture_{}_update_pixels", id.number),
                                                  {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
                                                  std::as_bytes(std::span(texels)));
    api::TextureSubresourceCopyDesc region;
    // The box holds start and end corners, not a size: a 16x8 patch at (32, 4) covers 32 to 48 and
    // 4 to 12, with a single depth slice.
    region.texture_box = {x, y, 0, x + delta.width, y + delta.height, 1};
    dma.copy_buffer_to_texture_subresource(staging, entry.texture, region);
    return;
  }
  api::TextureCreateDesc desc;
  // An sRGB format makes the sampler convert texels to linear values when the shader reads them.
  desc.format = api::TextureFormat::R8g8b8a8UnormSrgb;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.width = delta.width;
  desc.height = delta.height;
  auto texture =
      device.create_texture_with_data(fmt::format("egui_texture_{}", id.number), desc, upload_layout(texels, desc));
  textures_.insert_or_assign(id.number, TextureEntry{std::move(texture), options});
}

void Renderer::render_output(api::Device& device, api::CommandBuffer& command_buffer,
                             const std::shared_ptr<api::Buffer>& color_space_bindings,
                             const std::shared_ptr<api::Texture>& render_target,
                             std::vector<ClippedPrimitive> primitives, ImGuiContext& context) {
  const std::uint32_t target_width = render_target->desc().width;
  const std::uint32_t target_height = render_target->desc().height;
  if (primitives.empty() || target_width == 0 || target_height == 0) return;

  const ImGuiIO& io = context.IO;
  const float pixels_per_point = io.DisplayFramebufferScale.x;
  const std::uint32_t screen_width = saturating_u32(io.DisplaySize.x * pixels_per_point);
  const std::uint32_t screen_height = saturating_u32(io.DisplaySize.y * pixels_per_point);
  // A mismatch is only logged. Scissors are clamped to the real target size, so drawing continues
  // within it.
  if (screen_width != target_width || screen_height != target_height) {
    TAVIK_WARN(kLogTarget, "render_target size ({}, {}) needs to be equal to the recorded egui screen size ({}, {})",
               target_width, target_height, screen_width, screen_height);
  }
  const EguiPipeline& entry = pipeline(PipelineGroup::Render, render_target->desc().format);

  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  vertices.reserve(kReservedElements);
  indices.reserve(kReservedElements);
  std::vector<RenderCommand> commands;
  std::vector<MeshDraw> run;
  run.reserve(primitives.size());
  TextureMap user_textures = take_textures(context);
  std::unordered_set<std::uint64_t> used_user_ids;

  for (ClippedPrimitive& primitive : primitives) {
    const auto scissor = scissor_for_clip(primitive.clip, pixels_per_point, target_width, target_height);
    // A clipped-out callback is skipped as well and is not painted.
    if (!scissor) continue;
    if (auto* shape = std::get_if<PaintCallbackShape>(&primitive.primitive)) {
      // Closing the run here keeps the painting order: meshes A and B, a callback, then mesh C
      // become the commands {A, B}, callback, {C}. The exchange leaves run empty for the next
      // meshes.
      if (!run.empty()) commands.emplace_back(std::exchange(run, {}));
      PaintInfo info{shape->rect, scissor->x, scissor->y, scissor->width, scissor->height, pixels_per_point};
      commands.emplace_back(CallbackCommand{take_callback_box(*shape), info});
      continue;
    }
    const Mesh& mesh = std::get<Mesh>(primitive.primitive);
    // Mesh indices count from the mesh's own first vertex. If 4 vertices are already stored,
    // indices 0, 1, 2 become 4, 5, 6 in the shared list.
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.insert(vertices.end(), mesh.vertices.begin(), mesh.vertices.end());
    const std::uint64_t first_index = indices.size();
    for (const std::uint32_t index : mesh.indices) indices.push_back(index + base);
    const TextureEntry* texture = nullptr;
    if (mesh.texture.kind == TextureId::Kind::Managed) {
      auto found = textures_.find(mesh.texture.number);
      TAVIK_ASSERT(found != textures_.end(), "no texture entry for managed texture id {}", mesh.texture.number);
      texture = &found->second;
    } else {
      auto found = user_textures.find(mesh.texture.number);
      TAVIK_ASSERT(found != user_textures.end(), "no texture entry for user texture id {}", mesh.texture.number);
      texture = &found->second;
      used_user_ids.insert(mesh.texture.number);
    }
    run.push_back(MeshDraw{*scissor, mesh.indices.size(), first_index, texture->texture->render_handle().index(),
                           filter_mode(texture->texture->desc(), texture->options, scissor->width, scissor->height),
                           std::to_underlying(texture->options.space)});
  }
  if (!run.empty()) commands.emplace_back(std::move(run));

  // A frame of callbacks alone needs neither buffers nor a set of its own.
  std::shared_ptr<api::Buffer> index_buffer;
  std::shared_ptr<api::DescriptorSet> descriptor_set;
  if (!indices.empty()) {
    auto vertex_buffer =
        device.create_buffer_with_data("EGui vertex buffer", {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage},
                                       std::as_bytes(std::span(vertices)));
    index_buffer = device.create_buffer_with_data("EGui index buffer",
                                                  {api::MemoryLocation::GpuOnly, api::BufferUsage::IndexBuffer},
                                                  std::as_bytes(std::span(indices)));
    // This size is in points, while the scissors are in pixels.
    const std::array<float, 2> screen_points{io.DisplaySize.x, io.DisplaySize.y};
    descriptor_set = api::DescriptorSet::create(api::DescriptorSetBuilder(entry.pipeline)
                                                    .bind_constants(0, screen_points)
                                                    .bind_optional_buffer(1, color_space_bindings)
                                                    .bind_buffer(2, vertex_buffer),
                                                command_buffer);
  }
  // Shared by all runs. Each run reopens the same pass, whose Load and Store operations keep what
  // earlier runs drew.
  const api::RenderPassBeginInfo info = begin_info(entry, render_target, descriptor_set);

  for (RenderCommand& command : commands) {
    if (auto* draws = std::get_if<std::vector<MeshDraw>>(&command)) {
      // Every run has its own encoder, ended before the next command, so none is left open when a
      // callback starts a pass on the same command buffer, as paint_texture does.
      auto encoder = command_buffer.begin_render(info);
      for (const MeshDraw& draw : *draws) {
        encoder->set_scissor(draw.scissor.x, draw.scissor.y, draw.scissor.width, draw.scissor.height);
        const std::array<std::uint32_t, 3> constants{draw.texture_index, draw.filter_mode, draw.space_mode};
        // The range takes a byte offset: first_index 6 with 4-byte indices starts at byte 24.
        encoder->draw_indexed(
            entry.pipeline, descriptor_set,
            api::IndexBufferRange{index_buffer, draw.first_index * 4, static_cast<std::uint32_t>(draw.index_count),
                                  api::IndexFormat::Uint32},
            1, constants);
      }
      command_buffer.end_render(std::move(encoder));
    } else {
      auto& callback = std::get<CallbackCommand>(command);
      callback.callback->paint(device, command_buffer, color_space_bindings, *this, render_target, callback.info);
      // Destroys the callback right after its paint instead of when the command list goes away.
      callback.callback.reset();
    }
  }

  if (used_user_ids.empty()) return;
  auto dma = command_buffer.begin_dma();
  // The ids come from a set, so each is extracted once. Extracting one again would give an empty
  // node with no mapped texture to move.
  for (const std::uint64_t id : used_user_ids) {
    auto node = user_textures.extract(id);
    // The draws name the texture only by index and the local map dies on return, so the reference
    // is handed over here.
    dma->keep_alive(api::KeepAliveResource(std::move(node.mapped().texture)));
  }
  command_buffer.end_dma(std::move(dma));
}

void Renderer::free_textures(const TexturesDelta& delta) {
  for (const TextureId id : delta.free) {
    TAVIK_ASSERT(id.kind == TextureId::Kind::Managed, "entered unreachable code: user texture {} freed", id.number);
    textures_.erase(id.number);
  }
}

// The rectangle reaches the shader as constants and no vertex buffer is bound; the draw asks for
// six vertices, enough for the two triangles of a quad.
void Renderer::paint_texture(api::CommandBuffer& command_buffer,
                             const std::shared_ptr<api::Buffer>& color_space_bindings,
                             const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info,
                             const std::shared_ptr<api::Texture>& texture, TextureOptions options) const {
  const EguiPipeline& entry = pipeline(PipelineGroup::RenderSingle, render_target->desc().format);
  // Target size in points: 1920 pixels at 1.5 pixels per point give 1280.
  const std::array<float, 2> resolution{static_cast<float>(render_target->desc().width) / info.pixels_per_point,
                                        static_cast<float>(render_target->desc().height) / info.pixels_per_point};
  const std::array<float, 4> area{info.rect.min_x, info.rect.min_y, info.rect.max_x, info.rect.max_y};
  auto descriptor_set = api::DescriptorSet::create(api::DescriptorSetBuilder(entry.pipeline)
                                                       .bind_constants(0, resolution)
                                                       .bind_optional_buffer(1, color_space_bindings)
                                                       .bind_constants(2, area)
                                                       .bind_texture(3, texture),
                                                   command_buffer);
  auto encoder = command_buffer.begin_render(begin_info(entry, render_target, descriptor_set));
  // The clip fields are already in pixels when render_output has filled info, so they are not
  // scaled again.
  encoder->set_scissor(info.clip_x, info.clip_y, info.clip_width, info.clip_height);
  const std::array<std::uint32_t, 3> constants{texture->render_handle().index(),
                                               filter_mode(texture->desc(), options, info.clip_width, info.clip_height),
                                               std::to_underlying(options.space)};
  encoder->draw(entry.pipeline, descriptor_set, 6, 1, constants);
  command_buffer.end_render(std::move(encoder));
}

}  // namespace tavik_interface
