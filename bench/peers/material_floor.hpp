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

// The engine's diffuse rays as its preparation wrote them (four words a
// ray: the origin, and the direction as an octahedral pair of snorm halves,
// all ones where the pixel sees no surface), as rays the floor is given: two
// vectors a ray, the origin with w 1 (0 and no direction without a ray) and
// the direction decoded as the engine's trace decodes it.
inline constexpr std::uint32_t kNoDiffuseRay = 0xFFFFFFFFU;
inline std::vector<glm::vec4> prepared_diffuse_rays(std::span<const std::byte> prepared, std::size_t rays) {
  std::vector<glm::vec4> out(rays * 2, glm::vec4(0.0F));
  for (std::size_t i = 0; i < rays && (i + 1) * 16 <= prepared.size(); ++i) {
    glm::vec3 origin;
    std::uint32_t direction = 0;
    std::memcpy(&origin, prepared.data() + i * 16, 12);
    std::memcpy(&direction, prepared.data() + i * 16 + 12, 4);
    if (direction == kNoDiffuseRay) continue;
    const glm::vec2 e = glm::unpackSnorm2x16(direction);
    glm::vec3 n(e, 1.0F - std::abs(e.x) - std::abs(e.y));
    if (n.z < 0.0F) {
      n = glm::vec3((1.0F - std::abs(e.y)) * (e.x >= 0.0F ? 1.0F : -1.0F),
                    (1.0F - std::abs(e.x)) * (e.y >= 0.0F ? 1.0F : -1.0F), n.z);
    }
    out[2 * i] = glm::vec4(origin, 1.0F);
    out[2 * i + 1] = glm::vec4(glm::normalize(n), 0.0F);
  }
  return out;
}

// What a diffuse ray's packed sample holds (its direction in two 11-bit
// octahedral coordinates, its distance as a half without its five lowest
// bits in the top ten): whether the pixel had a ray, the distance (-1 for a
// miss) and the direction.
struct DiffuseSample {
  bool traced = false;
  float distance = -1.0F;
  glm::vec3 direction{0.0F};
};
inline DiffuseSample unpack_diffuse_sample(std::uint32_t sample) {
  const std::uint32_t code = sample >> 22;
  if (code == 0x3FEU) return {};
  const glm::vec2 e =
      glm::vec2(static_cast<float>(sample & 0x7FFU), static_cast<float>((sample >> 11) & 0x7FFU)) / 2047.0F * 2.0F -
      1.0F;
  glm::vec3 n(e, 1.0F - std::abs(e.x) - std::abs(e.y));
  if (n.z < 0.0F) {
    n = glm::vec3((1.0F - std::abs(e.y)) * (e.x >= 0.0F ? 1.0F : -1.0F),
                  (1.0F - std::abs(e.x)) * (e.y >= 0.0F ? 1.0F : -1.0F), n.z);
  }
  return {true, code == 0x3FFU ? -1.0F : glm::unpackHalf2x16(code << 5).x, glm::normalize(n)};
}

// How far apart a floor's hit distance may lie from the engine's sample of
// the same ray, relative to it: the sample keeps five of a half's ten
// mantissa bits, rounded, so it holds the distance within 1/64 of it.
inline constexpr float kSampleDistanceTolerance = 1.0F / 32.0F;

// The engine's traced diffuse rays (`results`, four words a ray, the packed
// sample the fourth) against the rays the floor was given (`given`, as
// `prepared_diffuse_rays` makes them) and the distances it found for them
// (`distances`, a float a ray: -1 for a miss, anything below -1 for none
// traced): how many rays the engine traced, how many of them the floor was
// given in another direction or not at all (beyond the sample's precision),
// and how many it found another hit for: a hit where the other missed, none
// traced, or a distance more than `kSampleDistanceTolerance` from the
// engine's.
struct RayAgreement {
  std::uint64_t rays = 0;
  std::uint64_t other_directions = 0;
  std::uint64_t other_hits = 0;
  // Of the other hits: the engine's hits the floor missed (or traced no ray
  // for), its hits where the engine missed, and those nearer and farther.
  std::uint64_t missed = 0, extra = 0, nearer = 0, farther = 0;
  double other_hit_share() const {
    return rays == 0 ? 0.0 : static_cast<double>(other_hits) / static_cast<double>(rays);
  }
};
inline RayAgreement ray_agreement(std::span<const std::byte> results, std::span<const glm::vec4> given,
                                  std::span<const float> distances) {
  RayAgreement agreement;
  for (std::size_t i = 0; (i + 1) * 16 <= results.size(); ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, results.data() + i * 16 + 12, 4);
    const DiffuseSample engine = unpack_diffuse_sample(word);
    if (!engine.traced) continue;
    ++agreement.rays;
    const bool has_given = 2 * i + 1 < given.size() && given[2 * i].w != 0.0F;
    // Eleven bits a coordinate hold a direction within about a thousandth of a radian.
    if (!has_given || glm::dot(glm::vec3(given[2 * i + 1]), engine.direction) < 0.9995F) ++agreement.other_directions;
    const float found = i < distances.size() ? distances[i] : -2.0F;
    const bool engine_hit = engine.distance >= 0.0F;
    const bool same =
        found >= -1.0F && (found >= 0.0F) == engine_hit &&
        (!engine_hit || std::abs(found - engine.distance) <= kSampleDistanceTolerance * engine.distance + 1e-3F);
    if (same) continue;
    ++agreement.other_hits;
    if (engine_hit && found < 0.0F) {
      ++agreement.missed;
    } else if (!engine_hit) {
      ++agreement.extra;
    } else {
      ++(found < engine.distance ? agreement.nearer : agreement.farther);
    }
  }
  return agreement;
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
