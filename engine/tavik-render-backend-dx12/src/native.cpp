#include "native.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>

#include <mutex>
#include <set>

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
    const std::lock_guard lock(mutex);
    if (!logged.emplace(feature).second) return;
  }
  TAVIK_WARN(kLogTarget, "not supported by this device: {}", feature);
}

}  // namespace tavik_render_backend_dx12
