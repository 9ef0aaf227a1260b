#pragma once
// Which vendor upscalers this machine offers: loads each vendor library
// through the trusted loader, asks it about the device, and gives the support
// flags and version texts by upscaler index (FSR 1 0 … NSS 6, Fallback 7).
// Missing libraries and unsupported devices are not errors: each is logged at
// info level and leaves its upscaler unavailable. Run once, when the upscaler
// front end starts; it opens files, so not on a thread that must not wait on disk.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform_vendor/trusted_loader.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api_types/vendor.hpp"
#include "tavik_upscaling/arm_ng.hpp"
#include "tavik_upscaling/dlss.hpp"
#include "tavik_upscaling/ffx.hpp"
#include "tavik_upscaling/xess.hpp"

namespace tavik_upscaling {

// What the probe needs to know of the engine's device.
struct VendorDevice {
  tavik_render_backend_api::RenderBackendType backend = tavik_render_backend_api::RenderBackendType::Vulkan;
  tavik_render_backend_api_types::Vendor vendor = tavik_render_backend_api_types::Vendor::unknown(0);
  void* d3d12_device = nullptr;  // the ID3D12Device on Direct3D 12
  bool supports_dp4a = false;
  bool supports_shader_int_8 = false;
  arm_ng::NssDevice nss{};
  // The Vulkan back end's native handles; absent on other back ends.
  std::optional<vk_native::DeviceHandles> vulkan;
  // The engine's local persistent data folder, which NGX is given.
  std::filesystem::path data_path;
};

struct VendorUpscalers {
  std::array<bool, 8> support{true, false, false, false, false, false, false, true};
  std::array<std::optional<std::string>, 7> versions{};
  std::shared_ptr<ffx::FfxLibrary> ffx;
  std::vector<ffx::ProviderVersion> fsr_providers;
  std::shared_ptr<xess::XessLibrary> xess;
  std::shared_ptr<arm_ng::NgLibrary> ng;
  std::shared_ptr<dlss::NgxLibrary> ngx;
};

// What the engine's device tells the probe: back end, maker, the dp4a
// capability and, on Vulkan, the native handles. The back ends hand out
// neither the native Direct3D 12 device nor neural-graphics capabilities, so
// those stay empty and NSS unavailable.
VendorDevice vendor_device(const tavik_render_backend_api::Device& device);

VendorUpscalers probe_vendor_upscalers(const platform_vendor::TrustedLoader& loader, const VendorDevice& device);

// Whether XeSS can run: on Direct3D 12 exactly with `supports_dp4a`; on
// Vulkan when the runtime asks for no instance extension, an API version no
// higher than the engine's instance, no device extension but the mutable
// descriptor type one (and that only when the engine's device enabled it),
// and features the device has (8-bit integers, integer dot products, mutable
// descriptors). A failed query is the error, with the query named.
std::expected<bool, std::string> xess_supported(const xess::XessLibrary& library, const VendorDevice& device);

}  // namespace tavik_upscaling
