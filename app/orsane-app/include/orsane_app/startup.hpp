#pragma once
// The start-up road's decisions that need no window: which GPU adapter runs
// the program and whether its driver is new enough, and the lock that keeps a
// second instance from starting. Main thread; pure apart from the lock file.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orsane_core/app_error.hpp"
#include "tavik_render_backend_api/driver_info.hpp"

namespace orsane_app {

inline constexpr std::string_view kEntryLogTarget = "orsane::entry";
inline constexpr std::string_view kAppLogTarget = "orsane";

// What the choice of adapter looks at, in the engine's adapter order.
struct AdapterInfo {
  std::string device_name;
  std::uint64_t total_dedicated_vram = 0;
  bool supports_pipeline_ray_tracing = false;
  bool supports_inline_ray_tracing = false;
};

// An exact name wins; otherwise, among the adapters whose lower-cased name
// contains the lower-cased request, the one with the most dedicated memory
// (the later one on a tie). With ray tracing required the choice must have it.
std::expected<std::size_t, orsane_core::InitError> select_gpu(std::span<const AdapterInfo> adapters,
                                                              std::string_view name, bool ray_tracing_required);
// NVIDIA drivers before 576.80 and one Brenhold device are refused.
std::expected<void, orsane_core::InitError> check_driver(const tavik_render_backend_api::DriverInfo& info);

// Held while the program runs: an exclusive `flock` on "orsane.lock" in the
// directory (the user's runtime directory). A lock held by another process,
// or any failure to take it, is `MultipleInstances`; the lock goes with the
// process, however it ends, and a holder that lets go removes the file.
class SingleInstanceLock {
 public:
  static std::expected<SingleInstanceLock, orsane_core::InitError> acquire(const std::filesystem::path& directory);
  // The user's own folders: `$XDG_RUNTIME_DIR`, else the per-user data directory.
  static std::filesystem::path runtime_directory();

  SingleInstanceLock(SingleInstanceLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
  // Lets go and removes the lock file.
  ~SingleInstanceLock();

 private:
  SingleInstanceLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace orsane_app
