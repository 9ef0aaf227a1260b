/*
 * Chooses a centred rectangle of the output for the reference image and sets up a camera that
 * renders exactly that rectangle. `reference_rect` divides both sides by one integer, which keeps
 * the aspect ratio and whole-pixel margins. `start_reference_camera` then starts a normal frame at
 * the supersampled size and zooms its matrices so that the rectangle fills the clip space. It
 * panics if the rectangle or the resulting viewport would make the match inexact.
 */
#include "orsane_frame/reference_crop.hpp"

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "tavik_foundation/panic.hpp"

namespace orsane_frame {

namespace {
// The margins are split in two for the origin, so each must be even to leave whole pixels on both
// sides.
bool even_margins(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
  return (width - width / divisor) % 2 == 0 && (height - height / divisor) % 2 == 0;
}

bool common_divisor(std::uint32_t width, std::uint32_t height, std::uint32_t divisor) {
  return width % divisor == 0 && height % divisor == 0;
}

// At least 1, so that a zero-sized output still lets divisor 1 be tried.
std::uint32_t smallest_side(std::uint32_t width, std::uint32_t height) { return std::max(std::min(width, height), 1u); }
}  // namespace

// Takes the first divisor of both sides from the minimum upwards: 2560x1440 with a minimum of 3
// gives 4, as 3 does not divide 2560. Without a match the result is 1, the full image, even if
// that is below the minimum.
std::uint32_t crop_divisor(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor) {
  for (std::uint32_t divisor = std::max(min_divisor, 1u); divisor <= smallest_side(width, height); ++divisor) {
    if (common_divisor(width, height, divisor)) return divisor;
  }
  return 1;
}

ReferenceRect reference_rect(std::uint32_t width, std::uint32_t height, std::uint32_t min_divisor) {
  ReferenceRect rect;
  rect.divisor = crop_divisor(width, height, min_divisor);
  // For 1920x1080, divisor 8 gives 240x135 and an odd vertical margin of 945. Next, 9 does not
  // divide 1920, but 10 gives 192x108 with margins 1728 and 972, so the origin is (864, 486).
  if (!even_margins(width, height, rect.divisor)) {
    // Odd margins would put the rectangle half a pixel off the reference's
    // centred view; the next common divisor that centres exactly is taken.
    std::uint32_t next = rect.divisor + 1;
    while (next <= smallest_side(width, height) &&
           !(common_divisor(width, height, next) && even_margins(width, height, next))) {
      ++next;
    }
    // Divisor 1 is always exact, since its margins are zero.
    rect.divisor = next <= smallest_side(width, height) ? next : 1;
  }
  rect.width = width / rect.divisor;
  rect.height = height / rect.divisor;
  rect.origin_x = (width - rect.width) / 2;
  rect.origin_y = (height - rect.height) / 2;
  return rect;
}

std::array<std::uint32_t, 2> reference_render_size(const ReferenceRect& rect, std::uint32_t supersampling) {
  return {rect.width * supersampling, rect.height * supersampling};
}

void start_reference_camera(tavik_camera::Camera& reference, const tavik_camera::CameraController& controller,
                            const ReferenceRect& rect, std::uint32_t output_width, std::uint32_t output_height,
                            std::uint32_t supersampling, std::uint32_t frame_index) {
  // Cross-multiplying compares the aspect ratios without rounding, and 64 bits keep the products
  // from wrapping. The zero width is refused because the zoom divides by it.
  if (static_cast<std::uint64_t>(rect.width) * output_height !=
          static_cast<std::uint64_t>(rect.height) * output_width ||
      rect.width == 0) {
    tavik_panic("Reference rect must match the output aspect ratio for an exact centered zoom");
  }
  const std::array<std::uint32_t, 2> size = reference_render_size(rect, supersampling);
  // A copy, so the caller's controller keeps its own viewport size.
  tavik_camera::CameraController view = controller;
  view.viewport_size = {size[0], size[1]};
  reference.new_frame(view, std::nullopt, frame_index);
  if (reference.viewport_size != glm::uvec2(size[0], size[1])) {
    tavik_panic("Reference render resolution must stay exactly rect * ss for an exact downsample");
  }
  // Clip x and y scaled by the zoom: the rectangle's edges land on the clip edges.
  const float zoom = static_cast<float>(output_width) / static_cast<float>(rect.width);
  const glm::mat4 scale = glm::scale(glm::mat4(1.0F), glm::vec3(zoom, zoom, 1.0F));
  const glm::mat4 unscale = glm::scale(glm::mat4(1.0F), glm::vec3(1.0F / zoom, 1.0F / zoom, 1.0F));
  // The zoom goes on after `new_frame`, on the current matrices only. Scaling after a projection
  // is undone by unscaling before its inverse, so the two groups below have opposite
  // multiplication orders and stay inverses of each other.
  tavik_camera::CameraMatrices& m = reference.current;
  for (glm::mat4* to_clip :
       {&m.view_to_clip, &m.view_to_clip_no_jitter, &m.world_to_clip, &m.world_to_clip_no_jitter}) {
    *to_clip = scale * *to_clip;
  }
  for (glm::mat4* from_clip :
       {&m.clip_to_view, &m.clip_to_view_no_jitter, &m.clip_to_world, &m.clip_to_world_no_jitter}) {
    *from_clip = *from_clip * unscale;
  }
  // The tangent of the half angle shrinks with the zoom, not the angle itself: 60 degrees at zoom
  // 10 become about 6.6. This keeps the stated field of view in step with the zoomed matrices.
  const float half = glm::radians(reference.vertical_fov_degrees) * 0.5F;
  reference.vertical_fov_degrees = glm::degrees(2.0F * std::atan(std::tan(half) / zoom));
}

}  // namespace orsane_frame
