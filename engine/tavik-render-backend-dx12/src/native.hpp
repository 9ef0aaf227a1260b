#pragma once
// What every unit of the back end shares: the Direct3D 12 declarations, the
// failure path of native calls (a removed device tells the device-removal
// handler first, then every failure ends the program with the operation's
// message), the one-time log of a feature this device lacks, and COM
// references.

#include <platform_d3d12/aggregate_return.hpp>
#include <platform_d3d12/d3d12.hpp>
#include <tavik_render_backend_api/device_removal_handler.hpp>
#include <tavik_render_backend_api/gpu_objects.hpp>
#include <tavik_render_backend_api/handle.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavik_render_backend_dx12 {

namespace api = tavik_render_backend_api;
using api::device_removal_handler::DeviceRemovalHandler;

inline constexpr std::string_view kLogTarget = "tavik_render_backend_dx12";
inline constexpr std::string_view kDeviceLogTarget = "tavik_render_backend_dx12::device";
inline constexpr std::string_view kQueueLogTarget = "tavik_render_backend_dx12::queue";
inline constexpr std::string_view kHelpersLogTarget = "tavik_render_backend_dx12::helpers";

inline constexpr HRESULT kDeviceRemoved = static_cast<HRESULT>(0x887A0005);

// "HRESULT(0x80070057)".
std::string hresult_text(HRESULT result);

// Ends the program with `message` (one placeholder, filled with the error)
// unless `result` succeeded; a removed device tells `handler` (may be null) first.
void check(HRESULT result, std::string_view message, DeviceRemovalHandler* handler = nullptr);

// Logs "not supported by this device: <feature>" the first time a feature is asked for.
void log_unsupported(std::string_view feature);

// `file_name` in the folder of the running program, where vendor libraries
// are looked for; empty when the program's path cannot be read.
std::filesystem::path beside_program(std::string_view file_name);

// One COM reference, released at destruction.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* raw) : raw_(raw) {}
  ComPtr(const ComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~ComPtr() {
    if (raw_ != nullptr) raw_->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  // For creation calls: the out-parameter of a new reference.
  void** put() {
    *this = ComPtr();
    return reinterpret_cast<void**>(&raw_);
  }

 private:
  T* raw_ = nullptr;
};

}  // namespace tavik_render_backend_dx12
