#pragma once
// The 32-bit bindless handle through which shaders reach buffers, textures and
// top-level acceleration structures. Descriptor sets and push constants carry
// the word as is. A plain copyable value that owns nothing.
//
// Bit layout: 0-22 index, 23-24 tag, 25 access type, 26-31 version.
// 0xFFFFFFFF is the invalid handle; packing never produces it (the tag is at
// most 2, so the largest packed word is 0xFF7FFFFF).

#include <fmt/core.h>

#include <compare>
#include <cstdint>
#include <string>

namespace tavik_render_backend_api {

enum class RenderResourceTag : std::uint8_t { Tlas = 0, Buffer = 1, Texture = 2 };
enum class AccessType : std::uint8_t { ReadOnly = 0, ReadWrite = 1 };

class RenderResourceHandle {
 public:
  static constexpr std::uint32_t kInvalid = 0xFFFFFFFF;
  static constexpr std::uint32_t kIndexLimit = 1u << 23;

  // Panics with "assertion failed: version < 64" or "assertion failed: index < (1 << 23)".
  static RenderResourceHandle make(std::uint8_t version, RenderResourceTag tag, std::uint32_t index,
                                   AccessType access_type);
  static constexpr RenderResourceHandle invalid() { return RenderResourceHandle(kInvalid); }
  static constexpr RenderResourceHandle from_raw(std::uint32_t word) { return RenderResourceHandle(word); }

  constexpr RenderResourceHandle() = default;  // invalid

  constexpr std::uint32_t raw() const { return word_; }
  constexpr bool is_valid() const { return word_ != kInvalid; }
  constexpr std::uint32_t index() const { return word_ & (kIndexLimit - 1); }
  constexpr std::uint8_t version() const { return static_cast<std::uint8_t>(word_ >> 26); }
  constexpr AccessType access_type() const { return static_cast<AccessType>((word_ >> 25) & 1); }
  // Panics with "RenderResourceHandle corrupt: invalid tag (3)" for tag bits 3.
  RenderResourceTag tag() const;

  // The same handle pointing at another slot; the tag is checked first.
  RenderResourceHandle with_index(std::uint32_t index) const;

  // "RenderResourceHandle (invalid)" or
  // "RenderResourceHandle { version: 2, tag: Buffer, access_type: ReadOnly, index: 5 }".
  std::string debug_text() const;

  friend constexpr auto operator<=>(const RenderResourceHandle&, const RenderResourceHandle&) = default;

 private:
  explicit constexpr RenderResourceHandle(std::uint32_t word) : word_(word) {}
  std::uint32_t word_ = kInvalid;
};

}  // namespace tavik_render_backend_api

template <>
struct fmt::formatter<tavik_render_backend_api::RenderResourceHandle> : fmt::formatter<std::string_view> {
  auto format(const tavik_render_backend_api::RenderResourceHandle& handle, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(handle.debug_text(), ctx);
  }
};
