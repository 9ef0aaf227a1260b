/*
 * Keeps, for each ImGui context, the textures registered for painting until take_textures collects
 * them. A texture is entered either under its own render handle or under an id reserved beforehand
 * and filled in later; ContextStorage's lock guards each access.
 */
#include "tavik_interface/global_memory.hpp"

#include "context_storage.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_interface {

namespace {

struct GlobalMemory {
  TextureMap textures;
  std::uint32_t next_reserved = 0;
};

detail::ContextStorage<GlobalMemory>& global_memory_storage() {
  static detail::ContextStorage<GlobalMemory> instance;
  return instance;
}

}  // namespace

TextureId reserve_texture_id(ImGuiContext& context) {
  return global_memory_storage().with(context, [](GlobalMemory& memory) {
    const TextureId id = TextureId::user(kReservedBit + memory.next_reserved);
    ++memory.next_reserved;  // wraps: ids are reused after 2^32 reservations
    return id;
  });
}

void set_reserved_texture(ImGuiContext& context, TextureId id,
                          std::shared_ptr<tavik_render_backend_api::Texture> texture, TextureOptions options) {
  // Ids from register_texture are meant to be refused here; setting a reserved id again replaces
  // its entry.
  TAVIK_ASSERT(is_reserved(id), "Given TextureId was not a reserved texture");
  global_memory_storage().with(context, [&](GlobalMemory& memory) {
    memory.textures.insert_or_assign(id.number, TextureEntry{std::move(texture), options});
  });
}

TextureId register_texture(ImGuiContext& context, std::shared_ptr<tavik_render_backend_api::Texture> texture,
                           TextureOptions options) {
  // Read first, because the lambda below moves the texture away.
  const std::uint64_t number = texture->render_handle().raw();
  global_memory_storage().with(context, [&](GlobalMemory& memory) {
    memory.textures.insert_or_assign(number, TextureEntry{std::move(texture), options});
  });
  return TextureId::user(number);
}

TextureMap take_textures(ImGuiContext& context) {
  // Only the map is emptied. The reservation counter stays, so ids already handed out are not
  // issued again.
  return global_memory_storage().with(context, [](GlobalMemory& memory) { return std::exchange(memory.textures, {}); });
}

}  // namespace tavik_interface
