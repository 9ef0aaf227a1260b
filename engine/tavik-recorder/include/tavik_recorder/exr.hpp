#pragma once
// The OpenEXR writer of recorded frames: one layer "rgb main layer" with the
// channels R, G and B (alpha is dropped), ZIP compression, scan lines in
// increasing order. Half-float samples for R16g16b16a16Sfloat frames, 32-bit
// unsigned samples for R32g32b32a32Uint frames. Any thread.

#include <tavik_foundation/chained_error.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

namespace tavik_recorder::exr {

// `pixels` holds width x height texels of the description's format, tightly
// packed. A failed write leaves no file behind.
std::expected<void, tavik_foundation::ChainedError> write_exr(
    std::span<const std::byte> pixels, const tavik_render_backend_api::TextureCreateDesc& description,
    const std::filesystem::path& path);

}  // namespace tavik_recorder::exr
