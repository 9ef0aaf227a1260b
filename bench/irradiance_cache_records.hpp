#pragma once
// What the GPU benchmarks read of the irradiance cache's buffers, read back
// by name from a running frame: which entries traced rays in the latest
// frame, from where, and how many.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tavik_bench {

// The irradiance cache's records as its kernels write them: the allocation's
// in-use count, then one place a word (the top bit: expired); each entry's
// 128 words hold the frame its diffuse rays were traced in at word 48 and
// their count at word 49; its origin is four words (x, y, z, level) of the
// origins.
inline constexpr std::string_view kCacheAllocation = "Allocation buffer";
inline constexpr std::string_view kCacheData = "Irradiance cache data";
inline constexpr std::string_view kCacheOrigins = "Irradiance cache entry origins";
inline constexpr std::size_t kCacheEntryWords = 128;
inline constexpr std::size_t kRayFrameWord = 48;
inline constexpr std::size_t kRayCountWord = 49;
inline constexpr std::uint32_t kCacheEntries = 0xffff;
inline constexpr std::uint32_t kExpired = 0x80000000U;

inline std::uint32_t cache_word(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  if ((at + 1) * 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at * 4, 4);
  return value;
}

// A live entry that traced diffuse rays in the latest frame any entry traced in.
struct TracedCacheEntry {
  std::array<float, 3> origin{};
  std::uint32_t rays = 0;
};

// The live entries of the cache that traced in its latest traced frame, in
// the allocation's order; an origin past what was read back is 0.
inline std::vector<TracedCacheEntry> traced_cache_entries(const std::vector<std::byte>& allocation,
                                                          const std::vector<std::byte>& data,
                                                          const std::vector<std::byte>& origins = {}) {
  std::vector<std::uint32_t> live;
  // A place past the end of what was read back names no entry.
  const std::size_t places = allocation.size() / 4 > 0 ? allocation.size() / 4 - 1 : 0;
  const auto in_use =
      static_cast<std::uint32_t>(std::min<std::size_t>({cache_word(allocation, 0), kCacheEntries, places}));
  for (std::uint32_t place = 0; place < in_use; ++place) {
    const std::uint32_t entry = cache_word(allocation, 1 + place);
    if ((entry & kExpired) == 0) live.push_back(entry);
  }
  std::uint32_t latest = 0;
  for (const std::uint32_t entry : live)
    latest = std::max(latest, cache_word(data, entry * kCacheEntryWords + kRayFrameWord));
  std::vector<TracedCacheEntry> traced;
  for (const std::uint32_t entry : live) {
    if (cache_word(data, entry * kCacheEntryWords + kRayFrameWord) != latest) continue;
    TracedCacheEntry& t = traced.emplace_back();
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const std::uint32_t bits = cache_word(origins, std::size_t{entry} * 4 + axis);
      std::memcpy(&t.origin[axis], &bits, 4);
    }
    t.rays = cache_word(data, entry * kCacheEntryWords + kRayCountWord);
  }
  return traced;
}

// The diffuse rays the cache's live entries traced in the latest frame any of them traced in.
inline std::uint64_t cache_diffuse_rays(const std::vector<std::byte>& allocation, const std::vector<std::byte>& data) {
  std::uint64_t rays = 0;
  for (const TracedCacheEntry& entry : traced_cache_entries(allocation, data)) rays += entry.rays;
  return rays;
}

}  // namespace tavik_bench
