/*
 * Reads submission summaries from JSON text, singly or as a list, through the record codec, which
 * returns a ReadError on failure.
 */
#include "orsane_highscore_api/submission_summary.hpp"

namespace orsane_highscore_api {

std::expected<SubmissionSummary, record_json::ReadError> SubmissionSummary::from_json(std::string_view text) {
  return record_json::from_json<SubmissionSummary>(text);
}

std::expected<std::vector<SubmissionSummary>, record_json::ReadError> SubmissionSummary::list_from_json(
    std::string_view text) {
  return record_json::from_json<std::vector<SubmissionSummary>>(text);
}

}  // namespace orsane_highscore_api
