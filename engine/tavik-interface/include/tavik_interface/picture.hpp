#pragma once
// Pictures the interface draws: RGBA images handed to the interface context
// once under a key. Each becomes a managed texture whose image the next frame
// output carries to the renderer in its texture delta; asking for the key
// again gives the same id without copying the image again. Pictures live as
// long as the ImGui context. Render thread, with the context current.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik_interface/image.hpp"
#include "tavik_interface/renderer.hpp"

namespace tavik_interface {

// sRGB bytes with straight (not premultiplied) alpha, rows top to bottom.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

// The texture of `key` in the current context; `make` runs only the first
// time the key is asked for. A picture whose bytes do not match its size
// ends the program.
TextureId picture_texture(std::string_view key, const std::function<Picture()>& make);

// For the frame output: the pictures made since the last call, as
// premultiplied images with linear filtering.
std::vector<std::pair<TextureId, ImageDelta>> take_new_pictures(ImGuiContext& context);

}  // namespace tavik_interface
