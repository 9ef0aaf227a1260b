#include "orsane_app/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "orsane_result_files/unfinished_files.hpp"
#include "tavik_local_persistent_data/local_persistent_data.hpp"

namespace orsane_app {

namespace init = orsane_core::init_error;
using orsane_core::InitError;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A lock that could not be taken for a reason other than its holder: what
// failed, on which file, and the system's reason.
InitError lock_failure(std::string_view what, const std::filesystem::path& path, int error) {
  return InitError(
      init::Other{orsane_core::ChainedError(fmt::format("{} {}: {}", what, path.string(), std::strerror(error)))});
}

bool has_ray_tracing(const AdapterInfo& adapter) {
  return adapter.supports_pipeline_ray_tracing || adapter.supports_inline_ray_tracing;
}

}  // namespace

std::expected<std::size_t, InitError> select_gpu(std::span<const AdapterInfo> adapters, std::string_view name,
                                                 bool ray_tracing_required) {
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < adapters.size() && !chosen; ++i) {
    if (adapters[i].device_name == name) chosen = i;
  }
  if (!chosen) {
    const std::string wanted = lower(name);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      if (lower(adapters[i].device_name).find(wanted) == std::string::npos) continue;
      if (!chosen || adapters[i].total_dedicated_vram >= adapters[*chosen].total_dedicated_vram) chosen = i;
    }
  }
  if (!chosen) return std::unexpected(InitError(init::RequestedDeviceNotFound{std::string(name)}));
  if (ray_tracing_required && !has_ray_tracing(adapters[*chosen])) {
    return std::unexpected(InitError(init::RequestedDeviceUnsupported{std::string(name)}));
  }
  return *chosen;
}

std::expected<void, InitError> check_driver(const tavik_render_backend_api::DriverInfo& info) {
  using Kind = tavik_render_backend_api::Vendor::Kind;
  if (info.vendor.kind() == Kind::Nvidia && info.version) {
    // Only major and minor count.
    const bool old = info.version->major < 576 || (info.version->major == 576 && info.version->minor < 80);
    if (old) {
      return std::unexpected(InitError(init::MinimalDriverVersion{tavik_render_backend_api::Vendor::named(Kind::Nvidia),
                                                                  tavik_build_info::Version{576, 80, 0}}));
    }
  }
  if (info.vendor.kind() == Kind::Brenhold && info.device_id == 0x43050A01) {
    return std::unexpected(InitError(init::UnsupportedDevices{}));
  }
  return {};
}

std::filesystem::path SingleInstanceLock::runtime_directory() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') return runtime;
  // Never the shared temporary folder: another user's lock there would refuse
  // this user's start, or this user's theirs.
  return tavik_local_persistent_data::directory();
}

std::expected<SingleInstanceLock, InitError> SingleInstanceLock::acquire(const std::filesystem::path& directory) {
  std::filesystem::path path = directory / "orsane.lock";
  // The holder removes the file as it lets go, so the file locked may be one
  // no longer at the path: then another start may hold the path's, and the
  // lock is taken again on whatever is there now.
  while (true) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(lock_failure("Cannot create the single-instance lock file", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      // Only a lock another process holds means another instance runs.
      if (error == EWOULDBLOCK) return std::unexpected(InitError(init::MultipleInstances{}));
      return std::unexpected(lock_failure("Cannot lock the single-instance lock file", path, error));
    }
    struct stat held{};
    struct stat named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      // A program ended before its destructors ran removes it too.
      orsane_result_files::note_unfinished_file(path);
      return SingleInstanceLock(fd, std::move(path));
    }
    ::close(fd);
  }
}

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ < 0) return;
  // Removed while still held, so no start that opens it now locks a file
  // about to vanish.
  ::unlink(path_.c_str());
  orsane_result_files::forget_unfinished_file(path_);
  ::close(fd_);
}

}  // namespace orsane_app
