/*
 * Turns glyph requests into atlas entries: a miss is rendered with FreeType, given a rectangle by
 * the packer and copied into the CPU image. Growth builds a larger image and packer on the side
 * and swaps them in only when all packed glyphs fit. Two rules tie the state together: a key in
 * packed_ must also be in entries_, and any change to pixels_ must set dirty_, which gpu_texture
 * clears after uploading the whole image. Entries are handed out by value, so a copy taken before
 * a growth keeps the old position and texture coordinates.
 */
#include "tavik_text/atlas.hpp"

#include <fmt/format.h>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "faces.hpp"
#include "packer.hpp"

namespace tavik_text {
namespace api = tavik_render_backend_api;

namespace {

// Rows are tightly packed, width texels apart, whatever padding FreeType's bitmap had. left and
// top are FreeType's bearings from the glyph origin.
struct RasterImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
  bool mask = true;
  std::vector<std::uint32_t> texels;  // RGBA8, bytes R, G, B, A
};

// Red sits in the lowest byte, so on a little-endian machine the bytes in memory run R, G, B, A as
// the texture format expects: rgba(1, 2, 3, 4) is 0x04030201.
std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return std::uint32_t{r} | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | (std::uint32_t{a} << 24);
}

// The strike whose pixel height is nearest the requested size.
FT_Int nearest_strike(FT_Face face, float size) {
  FT_Int best = 0;
  for (FT_Int i = 1; i < face->num_fixed_sizes; ++i) {
    // y_ppem is in 26.6 fixed point, hence the division by 64. With strikes of 32 and 64 pixels,
    // size 50 picks the second (14 away against 18); at 48 they tie and the earlier one stays,
    // because the comparison is strict.
    const auto distance = [&](FT_Int s) { return std::abs(float(face->available_sizes[s].y_ppem) / 64.F - size); };
    if (distance(i) < distance(best)) best = i;
  }
  return best;
}

// Copies FreeType's bitmap: 8-bit coverage c becomes (c, c, c, c); BGRA colour
// images (colour outlines and bitmap strikes) become RGBA unchanged otherwise.
bool copy_bitmap(const FT_Bitmap& bitmap, RasterImage& image) {
  image.width = static_cast<std::int32_t>(bitmap.width);
  image.height = static_cast<std::int32_t>(bitmap.rows);
  image.texels.resize(std::size_t(image.width) * std::size_t(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) {
    // pitch is the byte distance between rows and can exceed the row's own bytes, so rows can't be
    // found from the width.
    const unsigned char* row = bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch;
    for (std::int32_t x = 0; x < image.width; ++x) {
      std::uint32_t& texel = image.texels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
      if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        texel = rgba(row[x], row[x], row[x], row[x]);
      } else if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA) {
        texel = rgba(row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]);
      } else {
        // Other pixel modes, such as 1-bit monochrome, are refused at the first texel. An empty
        // bitmap never gets here and returns true, which is why the caller checks for zero sizes
        // itself.
        return false;
      }
    }
  }
  image.mask = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
  return true;
}

}  // namespace

class GlyphAtlas::Rasteriser {
 public:
  // Nothing when the glyph has no image (a space, say) or FreeType cannot render it.
  std::optional<RasterImage> rasterise(const LoadedFace& loaded, const GlyphCacheKey& key) {
    FT_Face face = loaded.ft_face;
    const float size = std::max(std::bit_cast<float>(key.font_size_bits), 0.F);
    if (FT_IS_SCALABLE(face)) {
      // 26.6 units at 72 dpi make one point equal one pixel: size 16 becomes 1024. A width of 0
      // tells FreeType to use the height for both.
      if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.F)), 72, 72) != 0)
        return std::nullopt;
    } else if (FT_Select_Size(face, nearest_strike(face, size)) != 0) {
      return std::nullopt;
    }
    // Quarter-pixel offsets in 26.6 units; FreeType's y axis points up.
    FT_Vector offset{FT_Pos{key.x_bin} * 16, -FT_Pos{key.y_bin} * 16};
    // FreeType keeps the transform on the face and applies it while loading a glyph, so it must be
    // set before FT_Load_Glyph. Bin 3 shifts by 48 / 64 = 0.75 pixel.
    FT_Set_Transform(face, nullptr, &offset);
    const bool loaded_glyph = FT_Load_Glyph(face, key.glyph_index, FT_LOAD_DEFAULT | FT_LOAD_COLOR) == 0 &&
                              FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    // Reset before the failure check, so that an early return can't leave the offset on a face
    // that other glyphs share.
    FT_Set_Transform(face, nullptr, nullptr);
    if (!loaded_glyph) return std::nullopt;
    RasterImage image;
    if (!copy_bitmap(face->glyph->bitmap, image) || image.width == 0 || image.height == 0) return std::nullopt;
    image.left = face->glyph->bitmap_left;
    image.top = face->glyph->bitmap_top;
    return image;
  }
};

class GlyphAtlas::Packer : public ShelfPacker {
 public:
  using ShelfPacker::ShelfPacker;
};

// Equal keys must hash alike, so only fields that operator== compares may go in. The fields are
// packed into 64-bit words without overlap: glyph 5 with bins 1 and 2 gives 0x50102.
std::size_t FontCacheKeyHash::operator()(const FontCacheKey& key) const noexcept {
  std::size_t hash = std::hash<std::uint64_t>{}(key.font_data_key);
  const auto mix = [&](std::uint64_t value) {
    hash ^= std::hash<std::uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  mix((std::uint64_t{key.glyph.face.source} << 32) | key.glyph.face.index);
  mix((std::uint64_t{key.glyph.font_size_bits} << 32) | key.glyph.flags);
  mix((std::uint64_t{key.glyph.glyph_index} << 16) | (std::uint64_t{key.glyph.x_bin} << 8) | key.glyph.y_bin);
  return hash;
}

std::string debug_form(const FontCacheKey& key) {
  return fmt::format(
      "FontCacheKey {{ font_data_key: {}, face: {}:{}, font_size: {}, flags: {}, glyph: {}, x_bin: {}, y_bin: {} }}",
      key.font_data_key, key.glyph.face.source, key.glyph.face.index, std::bit_cast<float>(key.glyph.font_size_bits),
      key.glyph.flags, key.glyph.glyph_index, key.glyph.x_bin, key.glyph.y_bin);
}

// The limit is raised to the starting size if it is smaller, so that clamping in grow can never
// shrink a side.
GlyphAtlas::GlyphAtlas(std::uint32_t width, std::uint32_t height, std::uint32_t max_size)
    : rasteriser_(std::make_unique<Rasteriser>()),
      packer_(std::make_unique<Packer>(std::int32_t(width), std::int32_t(height), kAtlasBorder, kAtlasGap)),
      pixels_(std::size_t(width) * height, 0),
      width_(width),
      height_(height),
      max_size_(std::max({max_size, width, height})) {}

GlyphAtlas::GlyphAtlas(GlyphAtlas&&) noexcept = default;
GlyphAtlas& GlyphAtlas::operator=(GlyphAtlas&&) noexcept = default;
// The moves and the destructor are defined here because Rasteriser and Packer are incomplete types
// in the header, and unique_ptr needs the full type to delete them.
GlyphAtlas::~GlyphAtlas() = default;

FontCacheKey GlyphAtlas::cache_key(const TextSystem& system, const GlyphCacheKey& key) const {
  const auto found = system.weight_map().find(key.face);
  if (found == system.weight_map().end()) TAVIK_PANIC("font face {}:{} is not loaded", key.face.source, key.face.index);
  return FontCacheKey{found->second.font_data_key, key};
}

// Depends on the current atlas size, so it must run again for existing entries whenever width_ or
// height_ changes.
void GlyphAtlas::set_normalised(AtlasGlyph& glyph) const {
  glyph.u = float(glyph.x) / float(width_);
  glyph.v = float(glyph.y) / float(height_);
  glyph.du = float(glyph.width) / float(width_);
  glyph.dv = float(glyph.height) / float(height_);
}

AtlasGlyph GlyphAtlas::get_or_insert(const TextSystem& system, const GlyphCacheKey& key) {
  const FontCacheKey cache = cache_key(system, key);
  if (const auto found = entries_.find(cache); found != entries_.end()) return found->second;

  AtlasGlyph glyph;
  const std::optional<RasterImage> image = rasteriser_->rasterise(system.faces().face(key.face), key);
  // allocate may grow the atlas, replacing pixels_ and width_, so the destination address is
  // computed only afterwards. The new glyph is not in packed_ yet, and growth therefore moves only
  // older ones.
  if (image && allocate(image->width, image->height, glyph.x, glyph.y)) {
    dirty_ = true;
    for (std::int32_t row = 0; row < image->height; ++row) {
      std::memcpy(&pixels_[std::size_t(glyph.y + row) * width_ + std::size_t(glyph.x)],
                  &image->texels[std::size_t(row) * std::size_t(image->width)], std::size_t(image->width) * 4);
    }
    glyph.width = image->width;
    glyph.height = image->height;
    glyph.left = image->left;
    glyph.top = image->top;
    glyph.content = image->mask ? GlyphContent::Mask : GlyphContent::Color;
    set_normalised(glyph);
    // Only glyphs that own a rectangle are listed; blank and refused ones have nothing to re-pack.
    packed_.push_back(cache);
  } else if (image) {
    TAVIK_WARN(kAtlasLogTarget, "Failed to pack glyph {} into atlas, atlas is full", debug_form(cache));
  }
  // Stored also when nothing is drawn, so a glyph that failed is not tried again.
  entries_.emplace(cache, glyph);
  return glyph;
}

// Ends because a successful grow enlarges at least one side and the sides are bounded. On failure
// x and y are untouched, but the atlas may already have grown.
bool GlyphAtlas::allocate(std::int32_t width, std::int32_t height, std::int32_t& x, std::int32_t& y) {
  while (true) {
    if (const auto rect = packer_->allocate(width, height)) {
      x = rect->x;
      y = rect->y;
      return true;
    }
    if (!grow()) return false;
  }
}

// Doubles the atlas (within the largest size) and re-packs every glyph in
// insertion order, moving its texels. A glyph that no longer fits (the
// packer's shelves changed) makes it double again.
bool GlyphAtlas::grow() {
  // The sides are clamped separately: with a limit of 2048, 1024 x 512 becomes 2048 x 1024, then
  // 2048 x 2048. After that neither side changes and the loop is skipped.
  std::uint32_t new_width = std::min(width_ * 2, max_size_);
  std::uint32_t new_height = std::min(height_ * 2, max_size_);
  while (new_width != width_ || new_height != height_) {
    auto packer = std::make_unique<Packer>(std::int32_t(new_width), std::int32_t(new_height), kAtlasBorder, kAtlasGap);
    std::vector<std::uint32_t> pixels(std::size_t(new_width) * new_height, 0);
    bool fits = true;
    // New positions wait here because the copy still reads from the old ones, and a failed attempt
    // must leave them intact for the next. The pointers stay valid since nothing is inserted into
    // entries_ meanwhile.
    std::vector<std::pair<AtlasGlyph*, PackedRect>> moves;
    for (const FontCacheKey& key : packed_) {
      AtlasGlyph& glyph = entries_.at(key);
      const auto rect = packer->allocate(glyph.width, glyph.height);
      if (!rect) {
        fits = false;
        break;
      }
      for (std::int32_t row = 0; row < glyph.height; ++row) {
        std::memcpy(&pixels[std::size_t(rect->y + row) * new_width + std::size_t(rect->x)],
                    &pixels_[std::size_t(glyph.y + row) * width_ + std::size_t(glyph.x)], std::size_t(glyph.width) * 4);
      }
      moves.emplace_back(&glyph, *rect);
    }
    if (fits) {
      // The size must be updated before set_normalised runs below, as it divides by these members.
      width_ = new_width;
      height_ = new_height;
      pixels_ = std::move(pixels);
      packer_ = std::move(packer);
      for (auto& [glyph, rect] : moves) {
        glyph->x = rect.x;
        glyph->y = rect.y;
        set_normalised(*glyph);
      }
      dirty_ = true;
      return true;
    }
    // Without this exit the loop would retry the largest size forever, since width_ and height_
    // don't change on failure.
    if (new_width == max_size_ && new_height == max_size_) break;
    new_width = std::min(new_width * 2, max_size_);
    new_height = std::min(new_height * 2, max_size_);
  }
  return false;
}

std::shared_ptr<tavik_render_graph::StaticRenderGraphTexture> GlyphAtlas::gpu_texture(
    tavik_render_graph::RenderGraph& graph) {
  if (texture_ != nullptr && !dirty_) return texture_;
  api::TextureCreateDesc desc;
  desc.texture_type = api::TextureType::Type2d;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.location = api::MemoryLocation::GpuOnly;
  desc.width = width_;
  desc.height = height_;
  // The upload layout pads rows to 256 bytes; atlases narrower than 64 texels need it.
  const std::size_t row_words = ((std::size_t(width_) * 4 + 255) / 256) * 64;
  std::vector<std::uint32_t> upload(std::size_t(desc.size_in_bytes()) / 4, 0);
  // The last row needs no padding. At 100 x 4 a row is 400 bytes, padded to 512 or 128 words, so
  // 128 * 3 + 100 = 484 words must fit.
  TAVIK_ASSERT(upload.size() >= row_words * (height_ - 1) + width_, "atlas upload layout is smaller than its texels");
  for (std::uint32_t row = 0; row < height_; ++row) {
    std::memcpy(&upload[row * row_words], &pixels_[std::size_t(row) * width_], std::size_t(width_) * 4);
  }
  texture_ = graph.store().create_static_texture("tavik-text gpu atlas", desc, upload);
  // Cleared only once the new texture has been created from the current pixels.
  dirty_ = false;
  return texture_;
}

}  // namespace tavik_text
