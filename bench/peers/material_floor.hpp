#pragma once
// What the traced-pass bench's material floor reads beyond the textured
// floor, and what it compares with the engine: the material records naming
// the peer's maps, the emitters' running sums it draws a light through, and
// the shares of the diffuse GI rays' hits that
// ask for a shadow ray and that bring back light, from the words the
// engine's diffuse rays (and the floor's) write.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/packing.hpp>

#include "../scene_geometry.hpp"

namespace tavik_bench {

// The words of an emitter in the engine's light list: its first corner (three
// floats), its two edges as six halves and its luminance.
inline constexpr std::size_t kEmitterWords = 7;

// Area times luminance of each emitter of `lights` (seven words each), as
// running sums, without the emitters past the last one of any weight (the
// list's unused tail): a draw of `u` times the last sum takes the first
// emitter whose sum exceeds it.
inline std::vector<float> emitter_running_sums(std::span<const std::byte> lights) {
  std::vector<float> sums;
  float total = 0.0F;
  std::size_t weighed = 0;
  for (std::size_t at = 0; at + kEmitterWords * 4 <= lights.size(); at += kEmitterWords * 4) {
    std::uint32_t w[kEmitterWords];
    std::memcpy(w, lights.data() + at, sizeof(w));
    const glm::vec2 a = glm::unpackHalf2x16(w[3]);
    const glm::vec2 b = glm::unpackHalf2x16(w[4]);
    const glm::vec2 c = glm::unpackHalf2x16(w[5]);
    float luminance = 0.0F;
    std::memcpy(&luminance, &w[6], 4);
    const glm::vec3 edge1(a.x, a.y, b.x);
    const glm::vec3 edge2(b.y, c.x, c.y);
    const float weight = 0.5F * glm::length(glm::cross(edge1, edge2)) * std::max(luminance, 0.0F);
    if (weight > 0.0F && std::isfinite(weight)) {
      total += weight;
      weighed = sums.size() + 1;
    }
    sums.push_back(total);
  }
  sums.resize(weighed);
  return sums;
}

// Of the hits among `rays` diffuse rays, how many there are, how many ask for
// a shadow ray (a length above 0) and how many bring back light (a radiance
// above 0). `results` holds per ray the radiance (three floats) and the
// packed sample (its top ten bits 0x3FE without a ray, 0x3FF for a miss),
// `results_stride` words apart; `shadow_rays` the shadow ray's seven words
// (its length the fifth), `shadow_stride` words apart.
struct DiffuseHitShares {
  std::uint64_t hits = 0;
  std::uint64_t asking = 0;  // for a shadow ray
  std::uint64_t lit = 0;
  double asking_share() const { return hits == 0 ? 0.0 : static_cast<double>(asking) / static_cast<double>(hits); }
  double lit_share() const { return hits == 0 ? 0.0 : static_cast<double>(lit) / static_cast<double>(hits); }
};
inline DiffuseHitShares diffuse_hit_shares(std::span<const std::byte> results, std::size_t results_stride,
                                           std::span<const std::byte> shadow_rays, std::size_t shadow_stride,
                                           std::size_t rays) {
  DiffuseHitShares shares;
  for (std::size_t i = 0; i < rays; ++i) {
    const std::size_t at = i * results_stride * 4;
    const std::size_t shadow_at = i * shadow_stride * 4;
    if (at + 16 > results.size() || shadow_at + 28 > shadow_rays.size()) break;
    float radiance[3];
    std::uint32_t sample = 0;
    float length = 0.0F;
    std::memcpy(radiance, results.data() + at, 12);
    std::memcpy(&sample, results.data() + at + 12, 4);
    std::memcpy(&length, shadow_rays.data() + shadow_at + 16, 4);
    const std::uint32_t code = sample >> 22;
    if (code == 0x3FEU || code == 0x3FFU) continue;
    ++shares.hits;
    shares.asking += length > 0.0F ? 1 : 0;
    shares.lit += radiance[0] > 0.0F || radiance[1] > 0.0F || radiance[2] > 0.0F ? 1 : 0;
  }
  return shares;
}

// `records` (the layered model's records) with each top layer's colour map,
// where it has one, named by the peer's map `peer_map_of` gives for its
// bindless index, or by the white map 0 where it gives none (or the map is
// virtual); every other word as the engine stores it.
inline std::vector<std::byte> with_peer_colour_maps(std::span<const std::byte> records,
                                                    const std::map<std::uint32_t, std::uint32_t>& peer_map_of) {
  std::vector<std::byte> out(records.begin(), records.end());
  for (std::size_t at = 0; at + kLayeredMaterialRecordBytes <= out.size(); at += kLayeredMaterialRecordBytes) {
    std::uint32_t colour = 0;
    std::memcpy(&colour, out.data() + at + 20, 4);
    if ((colour & 0x80000000U) == 0) continue;
    const auto peer = peer_map_of.find(colour & 0xFFFFFFU);
    const std::uint32_t map = peer == peer_map_of.end() || (colour & 0x800000U) != 0 ? 0 : peer->second;
    colour = (colour & 0xFF000000U) | (map & 0xFFFFFFU);
    std::memcpy(out.data() + at + 20, &colour, 4);
  }
  return out;
}

}  // namespace tavik_bench
