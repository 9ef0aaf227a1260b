#pragma once
// Evidence of a removed device. `DeviceRemovalWatch` holds a fence nothing
// signals: a removed device sets every fence to all ones, which sets the
// watch's event, and the watch's own thread then runs `report_device_removal`
// once. The report logs what the device's removed-extended-data interface
// (DRED) offers — the device state, the page-fault address and the
// auto-breadcrumbs of every command list — and classifies the crash by
// crash-report tags. It never stops the program: the next native call of the
// render thread fails and ends it.
//
// Thread safety: the report reads only its context and the interface it
// queried itself, so it takes no lock of the back end. A watch is made and
// destroyed on one thread; its thread only waits and reports.

#include <platform_d3d12/vkd3d_bridge.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "native.hpp"

namespace tavik_render_backend_dx12 {

inline constexpr std::string_view kRemovalFenceName = "tavik-device-removal-fence";
// Newest first, at most this many operations of one command list are logged.
inline constexpr std::uint32_t kMaxLoggedBreadcrumbs = 15'360;

struct RemovalReportContext {
  std::string device_name;
  // The device, or anything that answers `ID3D12DeviceRemovedExtendedData2` for it.
  ComPtr<IUnknown> device;
};

// "D3D12_AUTO_BREADCRUMB_OP_DISPATCH", or "<UnknownOp D3D12_AUTO_BREADCRUMB_OP(47)>"
// past the 47 operations this report knows.
std::string breadcrumb_op_name(std::uint32_t op);

// Logs the removal at error level under "tavik_render_backend_dx12::device"
// and sets the crash-report tags "tavik:crash_type" ("tdr"), "dred.device_state"
// and "dred.cmd_<k>_ops_completed".
void report_device_removal(const RemovalReportContext& context);

class DeviceRemovalWatch {
 public:
  DeviceRemovalWatch(ID3D12Device* device, std::string device_name);
  ~DeviceRemovalWatch();
  DeviceRemovalWatch(const DeviceRemovalWatch&) = delete;
  DeviceRemovalWatch& operator=(const DeviceRemovalWatch&) = delete;

  ID3D12Fence* fence() const { return fence_.get(); }
  // Whether the report has run to its end.
  bool has_reported() const { return reported_.load(std::memory_order_acquire); }

 private:
  void watch();

  platform_d3d12::Event event_;
  ComPtr<ID3D12Fence> fence_;
  std::shared_ptr<const RemovalReportContext> context_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reported_{false};
  std::thread thread_;
};

}  // namespace tavik_render_backend_dx12
