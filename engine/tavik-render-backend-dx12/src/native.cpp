/*
 * Turns failed native calls into program termination, remembers for the whole process which
 * missing features were already reported, and finds files next to the executable.
 */
#include "native.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <mutex>
#include <set>
#include <system_error>

namespace tavik_render_backend_dx12 {

std::string hresult_text(HRESULT result) {
  return fmt::format("HRESULT({:#010x})", static_cast<std::uint32_t>(result));
}

void check(HRESULT result, std::string_view message, DeviceRemovalHandler* handler) {
  if (SUCCEEDED(result)) return;
  if (result == kDeviceRemoved && handler != nullptr) handler->on_device_removed();
  tavik_panic(fmt::format(fmt::runtime(message), hresult_text(result)));
}

void log_unsupported(std::string_view feature) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    // The lock covers only the set, so the warning is written outside it; a second request for the
    // same feature leaves at the failed insert.
    const std::lock_guard lock(mutex);
    if (!logged.emplace(feature).second) return;
  }
  TAVIK_WARN(kLogTarget, "not supported by this device: {}", feature);
}

std::filesystem::path beside_program(std::string_view file_name) {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable or relative link gives an empty path, not a bare file name relative to the
  // working directory.
  if (error || !program.is_absolute()) return {};
  return program.parent_path() / file_name;
}

}  // namespace tavik_render_backend_dx12
