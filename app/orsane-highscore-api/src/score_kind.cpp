/*
 * Converts a set of scores to and from a JSON object keyed by score name. Reading runs in two
 * passes: the whole object is parsed first, then each name and value is checked, so broken syntax
 * late in the object is reported ahead of an unknown name near its start.
 */
#include "orsane_highscore_api/score_kind.hpp"

#include <utility>
#include <vector>

namespace orsane_highscore_api::record_json {

const std::array<EnumName<Score>, 11> EnumTraits<Score>::names{{
    {Score::RayTracing, "RayTracing"},
    {Score::AccelerationStructureBuilds, "AccelerationStructureBuilds"},
    {Score::Rasterization, "Rasterization"},
    {Score::Compute, "Compute"},
    {Score::Workgraphs, "Workgraphs"},
    {Score::Nrc, "Nrc"},
    {Score::Driver, "Driver"},
    {Score::Energy, "Energy"},
    {Score::UpscalerImageQuality1, "UpscalerImageQuality1"},
    {Score::UpscalerImageQuality2, "UpscalerImageQuality2"},
    {Score::UpscalerPerformance, "UpscalerPerformance"},
}};

void Codec<Scores>::write(Writer& w, const Scores& value) {
  w.begin_object();
  for (const auto& [kind, score] : value.values) {
    w.key(Codec<Score>::name_of(kind));
    w.unsigned_integer(score);
  }
  w.end_object();
}

Scores Codec<Scores>::read(Reader& r) {
  if (r.peek() != '{') r.fail_invalid_type("struct Scores");
  // A vector rather than a map, so document order and repeated keys survive until the check below.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> entries;
  r.open_object();
  std::string key;
  while (r.next_key(key)) {
    r.read_colon();
    entries.emplace_back(key, r.read_any());
  }
  r.close_object();

  Scores scores;
  const std::span<const std::string_view> names = Codec<Score>::all_names();
  for (const auto& [name, value] : entries) {
    std::size_t index = 0;
    while (index < names.size() && names[index] != name) ++index;
    if (index == names.size()) r.fail(Reader::unknown_variant_message(name, names));
    if (value.is_number_unsigned()) {
      const auto score = value.get<std::uint64_t>();
      // A score must fit 32 bits: 4294967295 is accepted, 4294967296 is refused.
      if (score > std::numeric_limits<std::uint32_t>::max()) {
        r.fail("invalid value: " + describe_value(value) + ", expected u32");
      }
      // The index was found in all_names(), so that list and this table must share one order. A
      // repeated key overwrites the earlier score.
      scores.values[EnumTraits<Score>::names[index].value] = static_cast<std::uint32_t>(score);
    } else if (value.is_number_integer()) {
      // Unsigned numbers were handled above, so this branch catches negative ones such as -1.
      r.fail("invalid value: " + describe_value(value) + ", expected u32");
    } else {
      r.fail("invalid type: " + describe_value(value) + ", expected u32");
    }
  }
  return scores;
}

}  // namespace orsane_highscore_api::record_json

namespace orsane_highscore_api {

std::string Scores::to_json() const { return record_json::to_json(*this); }

std::expected<Scores, record_json::ReadError> Scores::from_json(std::string_view text) {
  return record_json::from_json<Scores>(text);
}

}  // namespace orsane_highscore_api
