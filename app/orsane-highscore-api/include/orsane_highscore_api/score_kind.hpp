#pragma once
// The eleven score kinds of a run and the score sets the score service sends
// back ({"RayTracing":3125,"Energy":87}). Kind names are case-sensitive and
// differ from the workload categories' display names. Plain values.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

enum class Score : std::uint8_t {
  RayTracing,
  AccelerationStructureBuilds,
  Rasterization,
  Compute,
  Workgraphs,
  Nrc,
  Driver,
  Energy,
  UpscalerImageQuality1,  // image quality by the FLIP measure
  UpscalerImageQuality2,  // image quality by the SSIM measure
  UpscalerPerformance,
};

// A score per kind present; the kind order only makes writing deterministic.
struct Scores {
  std::map<Score, std::uint32_t> values;

  std::string to_json() const;
  static std::expected<Scores, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const Scores&, const Scores&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct EnumTraits<Score> {
  static const std::array<EnumName<Score>, 11> names;
};

// Only an object. The whole object is read first, so a syntax error anywhere in
// it wins over a bad kind or score; a kind given twice keeps its later score.
template <>
struct Codec<Scores> {
  static void write(Writer& w, const Scores& value);
  static Scores read(Reader& r);
};

}  // namespace orsane_highscore_api::record_json
