#pragma once
// The score service's summary of one submitted run, read from its reply to the
// user's-submissions request (a JSON array of summaries). Only ever read; the
// list is all or nothing. Plain values.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_highscore_api/date_time.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/invalidation.hpp"
#include "orsane_highscore_api/record_json.hpp"
#include "orsane_highscore_api/score_kind.hpp"
#include "orsane_highscore_api/uuid.hpp"

namespace orsane_highscore_api {

// The service's identifier of a submission, kept as opaque text.
struct ObjectId {
  std::string oid;
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

struct SubmissionSummary {
  ObjectId id;
  std::string cpu_name;
  std::string gpu_name;
  Scores scores;
  UtcDateTime submit_time;
  UtcDateTime run_time;
  std::optional<InvalidationReason> invalidation_reason;
  std::optional<std::string> invalidation_reason_explanation;
  Uuid run_id;  // the run record's "run_id"
  std::optional<BenchmarkKind> variant;

  static std::expected<SubmissionSummary, record_json::ReadError> from_json(std::string_view text);
  // The whole reply: an array of summaries, in order.
  static std::expected<std::vector<SubmissionSummary>, record_json::ReadError> list_from_json(std::string_view text);

  friend bool operator==(const SubmissionSummary&, const SubmissionSummary&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<ObjectId> {
  static constexpr std::string_view name = "ObjectId";
  static constexpr auto fields = std::make_tuple(field("$oid", &ObjectId::oid));
};

template <>
struct RecordTraits<SubmissionSummary> {
  using S = SubmissionSummary;
  static constexpr std::string_view name = "SubmissionSummary";
  // "invalidation_reason" and its explanation read absent when missing but need
  // a value (null) in the array form; only "variant" may be cut off there.
  static constexpr auto fields =
      std::make_tuple(field("id", &S::id), field("cpu_name", &S::cpu_name), field("gpu_name", &S::gpu_name),
                      field("scores", &S::scores), field("submit_time", &S::submit_time),
                      field("run_time", &S::run_time), field("invalidation_reason", &S::invalidation_reason),
                      field("invalidation_reason_explanation", &S::invalidation_reason_explanation),
                      field("run_id", &S::run_id), field("variant", &S::variant).or_default());
};

}  // namespace orsane_highscore_api::record_json
