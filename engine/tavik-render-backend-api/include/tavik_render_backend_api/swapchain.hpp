#pragma once
// The presentable images of a window (or a display plane, or a headless
// surface). A swapchain is owned uniquely by whoever created it; the window
// thread creates and resizes it on the render thread's request. Per frame:
// `acquire_next_image`, render into `back_buffer(index)`, submit with the
// `SwapchainSync`, `present`. Also the shared rule choosing the back-buffer
// format and colour space.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik_render_backend_api/backend_object.hpp"
#include "tavik_render_backend_api/forward.hpp"
#include "tavik_render_backend_api/resource_desc.hpp"

namespace tavik_render_backend_api {

enum class SwapchainFormatMode : std::uint8_t { ForceSrgb8Bit, ForceSrgbAutoBitDepth, Auto };
enum class SwapchainColorSpace : std::uint8_t { Srgb, DisplayP3, Hdr10 };

struct SwapchainCreateDesc {
  std::uint32_t width = 0;  // the requested size
  std::uint32_t height = 0;
  SwapchainFormatMode format_mode = SwapchainFormatMode::Auto;
  bool premultiplied_alpha = false;  // the window is composited with pre-multiplied alpha
};

struct SwapchainExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const SwapchainExtent&, const SwapchainExtent&) = default;
};

struct PresentTiming {
  std::uint64_t time_ns = 0;  // when the image reached the display
  std::uint64_t present_id = 0;
};

class Swapchain : public BackendObject {
 public:
  virtual std::string debug_text() const = 0;
  // Empty when the swapchain is out of date and must be recreated.
  virtual std::optional<std::uint32_t> acquire_next_image(SwapchainSync& sync) = 0;
  // An index at or past `image_count` ends the program.
  virtual std::shared_ptr<Texture> back_buffer(std::uint32_t image_index) const = 0;
  // Holds the queue's lock; true when the swapchain must be recreated.
  virtual bool present(const std::shared_ptr<Queue>& queue, std::uint32_t image_index, SwapchainSync& sync) = 0;
  // At least MAX_FRAME_LATENCY.
  virtual std::uint64_t image_count() const = 0;
  virtual SwapchainExtent size() const = 0;
  // The colour space chosen at creation and whether it is `Hdr10`.
  virtual std::pair<SwapchainColorSpace, bool> color_space() const = 0;
  virtual std::optional<std::uint64_t> refresh_duration() const = 0;
  virtual std::vector<PresentTiming> take_present_timings() = 0;
  virtual std::optional<std::uint64_t> last_present_id() const = 0;
  // Used once by the next present (then 0 again).
  virtual void set_desired_present_time(std::uint64_t time_ns) = 0;
};

struct SwapchainFormatChoice {
  SwapchainColorSpace color_space;
  TextureFormat format;
  friend constexpr bool operator==(const SwapchainFormatChoice&, const SwapchainFormatChoice&) = default;
};

// The first (colour space, format) pair the output supports, trying colour
// spaces and, within each, formats in the fixed order of the format mode.
// `skip_display_p3` is for back ends that never use Display P3.
std::optional<SwapchainFormatChoice> select_swapchain_format(
    SwapchainFormatMode mode, const std::function<bool(SwapchainColorSpace, TextureFormat)>& is_supported,
    bool skip_display_p3 = false);

}  // namespace tavik_render_backend_api
