#pragma once
// The score service as the remote half of the run storage: submits a finished
// run for the signed-in user and lists that user's submissions. Holds the
// user's access token behind a reader-writer lock taken only while the token is
// copied, so a request never holds it; every call reads the token and the
// service address afresh. Any thread.

#include <expected>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_highscore_api/submission_replies.hpp>
#include <orsane_score_submission/service.hpp>

#include "orsane_benchmark_storage/listing.hpp"
#include "orsane_benchmark_storage/storage_error.hpp"

namespace orsane_benchmark_storage {

// The member "sub" of a JSON Web Token's payload: three "."-separated parts,
// the middle one unpadded base64url of a JSON object whose "sub" is a string.
// Anything else gives `UserIdFromToken`.
std::expected<std::string, StorageError> user_id_from_token(std::string_view token);

class BenchmarkStorageRemote {
 public:
  // Replaces the token; nothing while nobody is signed in.
  void set_token(std::optional<std::string> token);

  // GET "/v0/user-submissions/<user id>", sent once; the entries in the
  // service's order, summaries without a variant left out.
  std::expected<std::vector<BenchmarkListingEntry>, StorageError> fetch_submissions() const;

  // The chunked upload of the run's bytes.
  std::expected<orsane_highscore_api::SubmitResponse, StorageError> submit(
      std::span<const std::uint8_t> run,
      const orsane_score_submission::Sleep& sleep = orsane_score_submission::sleep_for_real) const;

 private:
  std::expected<std::string, StorageError> token() const;

  mutable std::shared_mutex mutex_;
  std::optional<std::string> token_;
};

}  // namespace orsane_benchmark_storage
