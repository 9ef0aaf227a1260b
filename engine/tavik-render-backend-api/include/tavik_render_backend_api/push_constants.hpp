#pragma once
// The push-constant words a draw, dispatch or ray dispatch passes to its
// shaders. Constant slot 0 carries the descriptor set's bindless index, so at
// most 6 words follow it. Lists of up to 6 words are stored inline (recording
// allocates nothing for them); longer lists are kept out of line so that the
// caller's error surfaces at replay. A plain value.

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tavik_render_backend_api {

inline constexpr std::size_t kMaxPushConstantWords = 6;

class PushConstants {
 public:
  PushConstants() = default;
  explicit PushConstants(std::span<const std::uint32_t> words) : size_(words.size()) {
    if (words.size() <= kMaxPushConstantWords) {
      std::copy(words.begin(), words.end(), inline_.begin());
    } else {
      out_of_line_.assign(words.begin(), words.end());
    }
  }

  std::span<const std::uint32_t> words() const {
    if (size_ <= kMaxPushConstantWords) return std::span<const std::uint32_t>(inline_.data(), size_);
    return out_of_line_;
  }
  std::size_t size() const { return size_; }
  bool is_inline() const { return size_ <= kMaxPushConstantWords; }

 private:
  std::array<std::uint32_t, kMaxPushConstantWords> inline_{};
  std::vector<std::uint32_t> out_of_line_;
  std::size_t size_ = 0;
};

// The 6 constant slots after the descriptor-set index, zero-filled. More than 6
// words end the program with the index-out-of-range message.
inline std::array<std::uint32_t, kMaxPushConstantWords> push_constant_slots(std::span<const std::uint32_t> words) {
  std::array<std::uint32_t, kMaxPushConstantWords> slots{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i >= slots.size()) tavik_foundation::panic_index_out_of_bounds(i, slots.size());
    slots[i] = words[i];
  }
  return slots;
}

}  // namespace tavik_render_backend_api
