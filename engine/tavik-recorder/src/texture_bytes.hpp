#pragma once
// Read-back bytes of a texture into the tightly packed pixels the writers take.

#include <tavik_render_backend_api/resource_desc.hpp>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_recorder::detail {

// The first mip of the first layer of a whole-texture read-back in the linear
// upload layout (rows at 256-byte multiples), without the row padding. An
// error when the read-back is shorter than that image.
std::expected<std::vector<std::byte>, std::string> remove_padding_from_texture(
    const tavik_render_backend_api::TextureCreateDesc& description, std::span<const std::byte> readback);

// Packed 4-byte texels without their fourth byte (RGBA8 to RGB8).
std::vector<std::byte> remove_alpha_from_texture(std::span<const std::byte> rgba);

}  // namespace tavik_recorder::detail
