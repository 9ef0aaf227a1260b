#pragma once
// The score service's replies to a chunked run upload (start, part, end) and
// the achievement vocabulary that the end reply names. Read only, strictly, by
// the record codec; the uploader reports a failed read under its own context.
// Plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/uuid.hpp"

namespace orsane_highscore_api {

struct ChunkedSubmitStartResponse {
  Uuid upload_id;      // goes into the paths of the part and end requests
  Uuid first_part_id;  // the service's id of the chunk sent with the start request
  friend bool operator==(const ChunkedSubmitStartResponse&, const ChunkedSubmitStartResponse&) = default;
};

struct ChunkedSubmitPartResponse {
  Uuid part_id;
  friend bool operator==(const ChunkedSubmitPartResponse&, const ChunkedSubmitPartResponse&) = default;
};

struct SubmitResponse {
  std::string id;  // submission id of the stored result
  std::vector<std::string> newly_unlocked_achievements;
  friend bool operator==(const SubmitResponse&, const SubmitResponse&) = default;
};

// An achievement the client knows, by its numeric code (never 0).
struct Achievement {
  std::uint32_t code = 0;

  // The achievement whose name equals `name` byte for byte.
  static std::optional<Achievement> from_name(std::string_view name);
  std::string_view name() const;

  friend bool operator==(const Achievement&, const Achievement&) = default;
};

// The known achievements among `names`, in their order; unknown names are dropped.
std::vector<Achievement> achievements_from_names(const std::vector<std::string>& names);

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<ChunkedSubmitStartResponse> {
  static constexpr std::string_view name = "ChunkedSubmitStartResponse";
  static constexpr auto fields = std::make_tuple(field("upload_id", &ChunkedSubmitStartResponse::upload_id),
                                                 field("first_part_id", &ChunkedSubmitStartResponse::first_part_id));
};

template <>
struct RecordTraits<ChunkedSubmitPartResponse> {
  static constexpr std::string_view name = "ChunkedSubmitPartResponse";
  static constexpr auto fields = std::make_tuple(field("part_id", &ChunkedSubmitPartResponse::part_id));
};

template <>
struct RecordTraits<SubmitResponse> {
  static constexpr std::string_view name = "SubmitResponse";
  // Only an absent list is empty; null is refused.
  static constexpr auto fields =
      std::make_tuple(field("id", &SubmitResponse::id),
                      field("newly_unlocked_achievements", &SubmitResponse::newly_unlocked_achievements).or_default());
};

}  // namespace orsane_highscore_api::record_json
