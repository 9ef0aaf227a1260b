// ImGui's rendered draw data as the renderer's frame output.
#include <imgui_internal.h>

#include <algorithm>

#include "tavik_interface/picture.hpp"
#include "tavik_interface/renderer.hpp"

namespace tavik_interface {

namespace {

// ImGui's vertex colours are straight alpha; the interface blend expects
// premultiplied colour.
std::uint32_t premultiplied(ImU32 color) {
  const std::uint32_t a = (color >> IM_COL32_A_SHIFT) & 0xFF;
  std::uint32_t out = a << 24;
  for (const int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT}) {
    const std::uint32_t channel = (color >> shift) & 0xFF;
    out |= ((channel * a + 127) / 255) << shift;
  }
  return out;
}

// The atlas as a full image: coverage texels, or with colour glyphs RGBA
// where white texels are coverage and coloured ones stay as they are.
ImageDelta font_image(ImFontAtlas& atlas) {
  ImageDelta delta;
  int width = 0;
  int height = 0;
  // The FreeType builder with colour glyphs on fills only the RGBA pixels even
  // when no glyph turned out coloured; asking it for coverage then gives none.
  const bool rgba_only = atlas.TexPixelsAlpha8 == nullptr && atlas.TexPixelsRGBA32 != nullptr;
  if (atlas.TexPixelsUseColors || rgba_only) {
    unsigned char* pixels = nullptr;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    delta.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::size_t i = 0; i < delta.rgba.size(); i += 4) {
      const bool white = pixels[i] == 255 && pixels[i + 1] == 255 && pixels[i + 2] == 255;
      const std::uint8_t a = pixels[i + 3];
      if (white) {
        std::fill_n(delta.rgba.begin() + static_cast<std::ptrdiff_t>(i), 4,
                    font_coverage_to_alpha(static_cast<float>(a) / 255.0F));
      } else {
        for (int c = 0; c < 3; ++c) delta.rgba[i + c] = static_cast<std::uint8_t>((pixels[i + c] * a + 127) / 255);
        delta.rgba[i + 3] = a;
      }
    }
  } else {
    unsigned char* pixels = nullptr;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    delta.coverage.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::transform(pixels, pixels + delta.coverage.size(), delta.coverage.begin(),
                   [](unsigned char c) { return static_cast<float>(c) / 255.0F; });
  }
  delta.width = static_cast<std::uint32_t>(width);
  delta.height = static_cast<std::uint32_t>(height);
  return delta;
}

Mesh mesh_of(const ImDrawList& list, const ImDrawCmd& command) {
  Mesh mesh;
  // Draws recorded before the atlas was first sent carry its null id.
  mesh.texture = command.TextureId == nullptr ? kFontTextureId : from_imgui(command.TextureId);
  if (command.ElemCount == 0) return mesh;
  const ImDrawIdx* first = list.IdxBuffer.Data + command.IdxOffset;
  const ImDrawIdx* last = first + command.ElemCount;
  const auto [lowest, highest] = std::minmax_element(first, last);
  const std::size_t begin = command.VtxOffset + *lowest;
  const std::size_t end = command.VtxOffset + *highest + 1;
  mesh.vertices.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const ImDrawVert& v = list.VtxBuffer.Data[i];
    mesh.vertices.push_back(Vertex{v.pos.x, v.pos.y, v.uv.x, v.uv.y, premultiplied(v.col)});
  }
  mesh.indices.reserve(command.ElemCount);
  for (const ImDrawIdx* index = first; index != last; ++index) mesh.indices.push_back(*index - *lowest);
  return mesh;
}

}  // namespace

InterfaceFrameOutput frame_output_from_draw_data(ImGuiContext& context, const ImDrawData& draw_data) {
  InterfaceFrameOutput output;
  output.context = &context;
  output.platform_output.cursor = context.MouseCursor;
  output.platform_output.wants_text_input = context.IO.WantTextInput;
  // ImGui back ends reset the atlas id to null whenever the atlas is rebuilt.
  ImFontAtlas& atlas = *context.IO.Fonts;
  if (atlas.TexID != to_imgui(kFontTextureId)) {
    output.textures_delta.set.emplace_back(kFontTextureId, font_image(atlas));
    atlas.SetTexID(to_imgui(kFontTextureId));
  }
  for (auto& picture : take_new_pictures(context)) output.textures_delta.set.push_back(std::move(picture));
  const ImVec2 origin = draw_data.DisplayPos;
  for (int l = 0; l < draw_data.CmdListsCount; ++l) {
    const ImDrawList& list = *draw_data.CmdLists[l];
    for (const ImDrawCmd& command : list.CmdBuffer) {
      const Rect clip{command.ClipRect.x - origin.x, command.ClipRect.y - origin.y, command.ClipRect.z - origin.x,
                      command.ClipRect.w - origin.y};
      if (command.UserCallback != nullptr) {
        if (auto shape = take_paint_callback(context, command)) {
          shape->rect = Rect{shape->rect.min_x - origin.x, shape->rect.min_y - origin.y, shape->rect.max_x - origin.x,
                             shape->rect.max_y - origin.y};
          ClippedPrimitive& primitive = output.primitives.emplace_back();
          primitive.clip = clip;
          primitive.primitive.emplace<PaintCallbackShape>(std::move(*shape));
        }
        continue;
      }
      Mesh mesh = mesh_of(list, command);
      for (Vertex& v : mesh.vertices) {
        v.x -= origin.x;
        v.y -= origin.y;
      }
      if (mesh.indices.empty()) continue;
      ClippedPrimitive& primitive = output.primitives.emplace_back();
      primitive.clip = clip;
      primitive.primitive.emplace<Mesh>(std::move(mesh));
    }
  }
  return output;
}

}  // namespace tavik_interface
