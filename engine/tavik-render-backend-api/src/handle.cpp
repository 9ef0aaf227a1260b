/*
 * Packs a resource handle into one 32-bit word and reads it back.
 */
#include "tavik_render_backend_api/handle.hpp"

#include <tavik_foundation/panic.hpp>

namespace tavik_render_backend_api {
namespace {

std::string_view tag_name(RenderResourceTag tag) {
  switch (tag) {
    case RenderResourceTag::Tlas: return "Tlas";
    case RenderResourceTag::Buffer: return "Buffer";
    case RenderResourceTag::Texture: return "Texture";
  }
  return "?";
}

}  // namespace

RenderResourceHandle RenderResourceHandle::make(std::uint8_t version, RenderResourceTag tag, std::uint32_t index,
                                                AccessType access_type) {
  // The bounds match the field widths: 23 bits of index, 2 of tag, 1 of access type and 6 of
  // version. A larger index would spill into the tag bits.
  TAVIK_ASSERT(version < 64);
  TAVIK_ASSERT(index < (1 << 23));
  return RenderResourceHandle(index | static_cast<std::uint32_t>(tag) << 23 |
                              static_cast<std::uint32_t>(access_type) << 25 |
                              static_cast<std::uint32_t>(version) << 26);
}

RenderResourceTag RenderResourceHandle::tag() const {
  // Two bits can hold 3, which is no tag, so such a word panics before the cast.
  const std::uint32_t bits = (word_ >> 23) & 3;
  if (bits == 3) TAVIK_PANIC("RenderResourceHandle corrupt: invalid tag ({})", bits);
  return static_cast<RenderResourceTag>(bits);
}

// Keeps version, tag and access type. The tag is read just for its corruption check.
RenderResourceHandle RenderResourceHandle::with_index(std::uint32_t index) const {
  (void)tag();
  TAVIK_ASSERT(index < (1 << 23));
  return RenderResourceHandle((word_ & ~(kIndexLimit - 1)) | index);
}

std::string RenderResourceHandle::debug_text() const {
  // Tested first because reading the tag below may panic.
  if (!is_valid()) return "RenderResourceHandle (invalid)";
  return fmt::format("RenderResourceHandle {{ version: {}, tag: {}, access_type: {}, index: {} }}", version(),
                     tag_name(tag()), access_type() == AccessType::ReadOnly ? "ReadOnly" : "ReadWrite", index());
}

}  // namespace tavik_render_backend_api
