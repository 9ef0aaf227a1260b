#pragma once
// Per-frame GPU and CPU scope times of a run, stored beside the run record as
// the "frametimes" entry of a local run file, in a fixed little-endian binary
// layout (no field names, no padding). The current form adds the image-quality
// means to the older `HighscoreFrametimesV1`; reading accepts both, bare or
// (the older) behind a 4-byte tag 0. Plain values; per-frame GPU lists are
// shared between copies of a record, never changed after building.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

using record_json::Duration;

struct GpuFrametime {
  Duration start;         // stored as a 64-bit nanosecond count
  std::uint32_t len = 0;  // nanoseconds
  friend bool operator==(const GpuFrametime&, const GpuFrametime&) = default;
};

using GpuFrameResults = std::shared_ptr<const std::vector<GpuFrametime>>;

struct GpuScopeFrametimes {
  std::string name;
  std::vector<GpuFrameResults> results;  // one list per frame
  Duration total_duration;

  friend bool operator==(const GpuScopeFrametimes& a, const GpuScopeFrametimes& b);
};

// A CPU profiling scope's identifier; never 0.
class ScopeId {
 public:
  static std::optional<ScopeId> from_number(std::uint32_t number);
  std::uint32_t number() const { return number_; }
  friend bool operator==(const ScopeId&, const ScopeId&) = default;

 private:
  explicit ScopeId(std::uint32_t number) : number_(number) {}
  std::uint32_t number_;
};

struct CpuScopeFrametimes {
  ScopeId scope_id;
  std::vector<std::vector<std::uint32_t>> results;  // per frame, nanoseconds; their sum is the frame's CPU time
  friend bool operator==(const CpuScopeFrametimes&, const CpuScopeFrametimes&) = default;
};

enum class CpuProfileCategory : std::uint32_t { DriverApiCall = 0, Uncategorized = 1 };

using CpuResultsPerCategory = std::map<CpuProfileCategory, std::vector<CpuScopeFrametimes>>;

struct HighscoreFrametimesV1 {
  std::vector<GpuScopeFrametimes> gpu_results_per_frame;
  CpuResultsPerCategory cpu_results_per_frame;
  std::uint32_t number_of_frames = 0;

  // The older layout, for tools and tests that must produce it.
  std::vector<std::uint8_t> to_bytes() const;
  friend bool operator==(const HighscoreFrametimesV1&, const HighscoreFrametimesV1&) = default;
};

struct FrametimesError {
  std::string message;  // "Failed to deserialize frametimes in any known format"
  std::string cause;    // why the bare older layout did not fit either
};

struct HighscoreFrametimes {
  std::vector<GpuScopeFrametimes> gpu_results_per_frame;
  CpuResultsPerCategory cpu_results_per_frame;
  std::uint32_t number_of_frames = 0;
  std::vector<float> flip_error_means;  // empty unless the run measured image quality
  std::vector<float> ssim_error_means;

  static HighscoreFrametimes from_v1(HighscoreFrametimesV1 older);

  // Bytes must hold exactly one record: trailing bytes fail the attempt.
  static std::expected<HighscoreFrametimes, FrametimesError> from_bytes(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> to_bytes() const;

  friend bool operator==(const HighscoreFrametimes&, const HighscoreFrametimes&) = default;
};

}  // namespace orsane_highscore_api
