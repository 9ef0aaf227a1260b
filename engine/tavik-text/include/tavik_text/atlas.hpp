#pragma once
// The glyph atlas: a CPU image of rasterised glyphs packed into one RGBA8
// image, mirrored as a static render-graph texture. Glyphs are rasterised on
// first use and never evicted. When the packer has no room the atlas doubles
// (up to `max_size` texels a side) and re-packs what it holds; only a full
// atlas at that size refuses a glyph, with one warning per glyph.
//
// Used on the render thread only; nothing here locks.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_text/text_system.hpp"

namespace tavik_text {

inline constexpr std::string_view kAtlasLogTarget = "tavik_text::atlas";
inline constexpr std::uint32_t kAtlasBorder = 5;  // texels kept free along the atlas edges
inline constexpr std::uint32_t kAtlasGap = 2;     // texels kept free between two glyphs
inline constexpr std::uint32_t kMaxAtlasSize = 4096;

// One positioned glyph as the layout asks for it. Bins are quarter pixels (0 to 3).
struct GlyphCacheKey {
  FaceId face;
  std::uint32_t font_size_bits = 0;  // the f32 size in pixels, as its bit pattern
  std::uint32_t flags = 0;
  std::uint16_t glyph_index = 0;
  std::uint8_t x_bin = 0;
  std::uint8_t y_bin = 0;
  friend constexpr bool operator==(const GlyphCacheKey&, const GlyphCacheKey&) = default;
};

// Identifies one rasterised glyph.
struct FontCacheKey {
  std::uint64_t font_data_key = 0;
  GlyphCacheKey glyph;
  friend constexpr bool operator==(const FontCacheKey&, const FontCacheKey&) = default;
};

struct FontCacheKeyHash {
  std::size_t operator()(const FontCacheKey& key) const noexcept;
};

// The key's debug form, as the atlas logs it.
std::string debug_form(const FontCacheKey& key);

enum class GlyphContent : std::uint8_t { Mask = 0, Color = 1, Nothing = 2 };

struct AtlasGlyph {
  std::int32_t x = 0, y = 0;           // top-left texel in the atlas
  std::int32_t width = 0, height = 0;  // texels
  float u = 0, v = 0;                  // x / atlas width, y / atlas height
  float du = 0, dv = 0;                // width / atlas width, height / atlas height
  std::int32_t left = 0, top = 0;      // image placement from the glyph origin, top upwards
  GlyphContent content = GlyphContent::Nothing;
};

class GlyphAtlas {
 public:
  // `width` x `height` zeroed texels; growth stops at `max_size` a side.
  GlyphAtlas(std::uint32_t width, std::uint32_t height, std::uint32_t max_size = kMaxAtlasSize);
  GlyphAtlas(GlyphAtlas&&) noexcept;
  GlyphAtlas& operator=(GlyphAtlas&&) noexcept;
  ~GlyphAtlas();

  // The entry of the glyph, rasterising and packing it first when it is new.
  // The face must come from `system`.
  AtlasGlyph get_or_insert(const TextSystem& system, const GlyphCacheKey& key);

  // The static texture mirroring the pixels, re-created from them when there
  // is none or glyphs were added since.
  std::shared_ptr<tavik_render_graph::StaticRenderGraphTexture> gpu_texture(tavik_render_graph::RenderGraph& graph);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  bool dirty() const { return dirty_; }
  // RGBA8 texels, rows of `width` texels, top row first.
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  const std::unordered_map<FontCacheKey, AtlasGlyph, FontCacheKeyHash>& entries() const { return entries_; }

 private:
  class Rasteriser;
  class Packer;

  FontCacheKey cache_key(const TextSystem& system, const GlyphCacheKey& key) const;
  // Packs a rectangle, growing and re-packing the atlas while it can; false when full at the largest size.
  bool allocate(std::int32_t width, std::int32_t height, std::int32_t& x, std::int32_t& y);
  bool grow();
  void set_normalised(AtlasGlyph& glyph) const;

  std::unique_ptr<Rasteriser> rasteriser_;
  std::unique_ptr<Packer> packer_;
  std::vector<std::uint32_t> pixels_;
  std::shared_ptr<tavik_render_graph::StaticRenderGraphTexture> texture_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t max_size_;
  bool dirty_ = false;
  std::unordered_map<FontCacheKey, AtlasGlyph, FontCacheKeyHash> entries_;
  // Packed glyphs in insertion order: growth re-packs them in this order.
  std::vector<FontCacheKey> packed_;
};

}  // namespace tavik_text
