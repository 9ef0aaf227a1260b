/*
 * Turns keyed pictures into managed textures, separately for each ImGui context. picture_texture
 * makes a picture when its key is new, premultiplies it and queues it under a fresh id;
 * take_new_pictures empties that queue for upload.
 */
#include "tavik_interface/picture.hpp"

#include <optional>
#include <string>
#include <unordered_map>

#include "context_storage.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_interface {
namespace {

// Managed id 1 is the font atlas.
constexpr std::uint64_t kFirstPictureNumber = 2;

struct Pictures {
  std::unordered_map<std::string, TextureId> by_key;
  std::vector<std::pair<TextureId, ImageDelta>> unsent;
  std::uint64_t next_number = kFirstPictureNumber;
};

detail::ContextStorage<Pictures>& storage() {
  static detail::ContextStorage<Pictures> instance;
  return instance;
}

// The renderer blends premultiplied colour.
ImageDelta premultiplied(const Picture& picture) {
  ImageDelta delta;
  delta.width = picture.width;
  delta.height = picture.height;
  delta.rgba.resize(picture.rgba.size());
  for (std::size_t i = 0; i + 3 < picture.rgba.size(); i += 4) {
    const unsigned a = picture.rgba[i + 3];
    // Adding 127 before dividing rounds to nearest: 200 at alpha 128 gives 25727 / 255, so 100. At
    // alpha 255 a channel keeps its value.
    for (std::size_t c = 0; c < 3; ++c)
      delta.rgba[i + c] = static_cast<std::uint8_t>((picture.rgba[i + c] * a + 127) / 255);
    delta.rgba[i + 3] = static_cast<std::uint8_t>(a);
  }
  return delta;
}

}  // namespace

TextureId picture_texture(std::string_view key, const std::function<Picture()>& make) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  TAVIK_ASSERT(context != nullptr, "a picture needs a current interface context");
  const std::string owned(key);
  const auto known = storage().with(*context, [&](Pictures& pictures) -> std::optional<TextureId> {
    const auto it = pictures.by_key.find(owned);
    return it == pictures.by_key.end() ? std::nullopt : std::optional(it->second);
  });
  // A known key returns before `make` is called, so a changed picture needs a new key to be seen.
  if (known) return *known;
  // Made outside the storage's lock: `make` may decode for a while.
  const Picture picture = make();
  // Four bytes per texel, checked before premultiplied reads them. The first factor is widened so
  // that the product is not computed in a narrower type.
  TAVIK_ASSERT(picture.rgba.size() == std::size_t{picture.width} * picture.height * 4,
               "picture \"{}\" holds {} bytes for {}x{} texels", owned, picture.rgba.size(), picture.width,
               picture.height);
  ImageDelta image = premultiplied(picture);
  return storage().with(*context, [&](Pictures& pictures) {
    const TextureId id = TextureId::managed(pictures.next_number++);
    pictures.by_key.emplace(owned, id);
    pictures.unsent.emplace_back(id, std::move(image));
    return id;
  });
}

std::vector<std::pair<TextureId, ImageDelta>> take_new_pictures(ImGuiContext& context) {
  // Only the queue is emptied; by_key keeps the ids, so a picture is not queued again for a key it
  // knows.
  return storage().with(context, [](Pictures& pictures) { return std::exchange(pictures.unsent, {}); });
}

}  // namespace tavik_interface
