#pragma once
// The interface texture registry: maps user texture ids to engine textures
// for the frame being built. Widgets register textures while they draw; the
// renderer takes the whole map once per drawn frame and keeps the used
// textures alive for the GPU. One registry per ImGui context, made empty on
// first use and released with the context.
//
// Thread safety: every operation locks the registry, so a context may be used
// from one thread at a time as ImGui requires, and registries of different
// contexts never interfere.

#include <imgui.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "tavik_interface/image.hpp"

namespace tavik_interface {

using TextureMap = std::unordered_map<std::uint64_t, TextureEntry>;

// A stable id for a texture that is re-bound every frame: 2^32 + n, with n
// counting reservations of this context (32-bit, wrapping).
TextureId reserve_texture_id(ImGuiContext& context);

// Binds a reserved id for the current frame, replacing an earlier binding.
// A managed id ends the program ("Cannot unwrap Managed TextureId"), a
// per-frame id with "Given TextureId was not a reserved texture".
void set_reserved_texture(ImGuiContext& context, TextureId id,
                          std::shared_ptr<tavik_render_backend_api::Texture> texture, TextureOptions options);

// Registers a texture for this frame under its render handle; registering it
// again in the same frame replaces the options and returns the same id.
TextureId register_texture(ImGuiContext& context, std::shared_ptr<tavik_render_backend_api::Texture> texture,
                           TextureOptions options);

// Moves the frame's map out, leaving an empty one; reservations stay.
TextureMap take_textures(ImGuiContext& context);

}  // namespace tavik_interface
