#pragma once
// A shelf packer: rectangles go left to right along shelves stacked top to
// bottom. The atlas edges keep `border` free texels and neighbouring
// rectangles `gap` free texels, so linear filtering at a glyph's edge never
// reads its neighbour. Allocations are never freed.

#include <cstdint>
#include <optional>
#include <vector>

namespace tavik_text {

struct PackedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class ShelfPacker {
 public:
  ShelfPacker(std::int32_t width, std::int32_t height, std::int32_t border, std::int32_t gap)
      : width_(width), height_(height), border_(border), gap_(gap), next_shelf_y_(border) {}

  std::optional<PackedRect> allocate(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    for (Shelf& shelf : shelves_) {
      if (height <= shelf.height && shelf.next_x + width <= width_ - border_) return place(shelf, width);
    }
    if (border_ + width > width_ - border_ || next_shelf_y_ + height > height_ - border_) return std::nullopt;
    shelves_.push_back(Shelf{next_shelf_y_, height, border_});
    next_shelf_y_ += height + gap_;
    return place(shelves_.back(), width);
  }

 private:
  struct Shelf {
    std::int32_t y;
    std::int32_t height;
    std::int32_t next_x;
  };

  PackedRect place(Shelf& shelf, std::int32_t width) {
    const PackedRect rect{shelf.next_x, shelf.y};
    shelf.next_x += width + gap_;
    return rect;
  }

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t border_;
  std::int32_t gap_;
  std::int32_t next_shelf_y_;
  std::vector<Shelf> shelves_;
};

}  // namespace tavik_text
