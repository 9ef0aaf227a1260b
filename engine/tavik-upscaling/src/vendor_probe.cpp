#include "tavik_upscaling/vendor_probe.hpp"

#include <fmt/format.h>
#include <vulkan/vulkan.h>

#include <algorithm>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling {

namespace {

namespace rb = tavik_render_backend_api;
// The probe's log target. A vendor library that is not installed is this
// platform's normal state, which the user cannot change from the program: its
// absence is logged at debug level. A library that is there and refuses says
// why at info level.
constexpr const char* kVendorProbeTarget = "tavik_upscaling";

std::size_t slot(UpscalerIndex index) { return static_cast<std::size_t>(index); }

void probe_fidelity_fx(const platform_vendor::TrustedLoader& loader, const VendorDevice& device, VendorUpscalers& out) {
  auto library = ffx::FfxLibrary::create(device.backend, loader);
  if (!library) {
    TAVIK_DEBUG(kVendorProbeTarget, "FidelityFX not available: {}", library.error());
    return;
  }
  out.ffx = *library;
  auto providers = ffx::FsrUpscaler::available_versions(*out.ffx, device.backend, device.d3d12_device);
  if (!providers) {
    TAVIK_INFO(kVendorProbeTarget, "FSR not supported because: {}", providers.error());
    return;
  }
  out.fsr_providers = std::move(*providers);
  for (const UpscalerIndex index : {UpscalerIndex::Fsr2, UpscalerIndex::Fsr3, UpscalerIndex::Fsr4}) {
    const std::uint32_t major = static_cast<std::uint32_t>(index) + 1;
    const auto entry = std::ranges::find(out.fsr_providers, major, &ffx::ProviderVersion::major);
    if (entry == out.fsr_providers.end()) continue;
    out.support[slot(index)] = true;
    out.versions[slot(index)] = entry->name;
  }
}

void probe_nss(const platform_vendor::TrustedLoader& loader, const VendorDevice& device, VendorUpscalers& out) {
  auto library = arm_ng::NgLibrary::create(loader);
  if (!library) {
    TAVIK_DEBUG(kVendorProbeTarget, "NSS not available: {}", library.error());
    return;
  }
  out.ng = *library;
  auto versions = arm_ng::NssUpscaler::available_versions(*out.ng, device.nss);
  if (!versions) {
    TAVIK_INFO(kVendorProbeTarget, "NSS not supported because: {}", versions.error());
    return;
  }
  // One version is what the upscaler is built for; more leave NSS unavailable
  // rather than stopping the front end.
  if (versions->size() > 1) {
    TAVIK_ERROR(kVendorProbeTarget, "NSS returned {} versions; the single-version assumption needs revisiting",
                versions->size());
    return;
  }
  if (versions->empty() || !arm_ng::NssUpscaler::device_supported(device.nss)) return;
  out.support[slot(UpscalerIndex::Nss)] = true;
  out.versions[slot(UpscalerIndex::Nss)] = versions->front().name;
}

void probe_xess(const platform_vendor::TrustedLoader& loader, const VendorDevice& device, VendorUpscalers& out) {
  auto library = xess::XessLibrary::load(loader);
  if (!library) {
    TAVIK_DEBUG(kVendorProbeTarget, "XeSS not available: {}", library.error());
    return;
  }
  out.xess = *library;
  const auto supported = xess_supported(*out.xess, device);
  if (!supported) {
    TAVIK_INFO(kVendorProbeTarget, "XeSS not supported because: {}", supported.error());
    return;
  }
  if (!*supported) return;
  out.support[slot(UpscalerIndex::Xess)] = true;
  if (std::string version = out.xess->version(); !version.empty()) out.versions[slot(UpscalerIndex::Xess)] = version;
}

// NGX is asked only about NVIDIA's devices; every refusal is logged with its reason.
void probe_dlss(const platform_vendor::TrustedLoader& loader, const VendorDevice& device, VendorUpscalers& out) {
  if (device.vendor.kind() != tavik_render_backend_api_types::Vendor::Kind::Nvidia) return;
  auto library = dlss::NgxLibrary::load(loader);
  if (!library) {
    TAVIK_INFO(kVendorProbeTarget, "DLSS not supported because {}", library.error());
    return;
  }
  out.ngx = *library;
  const auto supported = dlss::supports_upscaler(*out.ngx, {device.vendor, device.vulkan}, device.data_path);
  if (!supported) TAVIK_INFO(kVendorProbeTarget, "DLSS not supported because {}", supported.error());
  out.support[slot(UpscalerIndex::Dlss)] = supported.value_or(false);
}

// The XeSS runtime's Vulkan requirement queries.
using RequiredInstanceExtensions = std::int32_t (*)(std::uint32_t* count, const char* const** names,
                                                    std::uint32_t* min_api_version);
using RequiredDeviceExtensions = std::int32_t (*)(std::uint64_t instance, std::uint64_t physical_device,
                                                  std::uint32_t* count, const char* const** names);
using RequiredDeviceFeatures = std::int32_t (*)(std::uint64_t instance, std::uint64_t physical_device, void** features);

std::string api_version_text(std::uint32_t version) {
  return fmt::format("{}.{}.{}", VK_API_VERSION_MAJOR(version), VK_API_VERSION_MINOR(version),
                     VK_API_VERSION_PATCH(version));
}

std::expected<void, std::string> xess_checked(std::int32_t code, std::string_view context) {
  if (code == 0) return {};
  return std::unexpected(fmt::format("{}: {}", context, xess::error_text(code)));
}

// Whether the engine's Vulkan device meets what XeSS asks of the instance,
// the device's extensions and its features; each refusal but the mutable
// descriptor extension's is logged.
std::expected<bool, std::string> xess_vulkan_supported(const xess::XessLibrary& library, const VendorDevice& device) {
  if (!device.vulkan) return false;
  const vk_native::DeviceHandles& vk = *device.vulkan;
  std::uint32_t count = 0;
  const char* const* names = nullptr;
  std::uint32_t min_api_version = 0;
  if (auto queried = xess_checked(library.vulkan<RequiredInstanceExtensions>("xessVKGetRequiredInstanceExtensions")(
                                      &count, &names, &min_api_version),
                                  "Could not get required instance extensions");
      !queried)
    return std::unexpected(std::move(queried.error()));
  if (count != 0) {
    TAVIK_ERROR(kVendorProbeTarget, "XeSS requires unexpected instance extension(s):");
    for (std::uint32_t i = 0; i < count && names != nullptr; ++i)
      TAVIK_ERROR(kVendorProbeTarget, "\t{}", names[i] != nullptr ? names[i] : "");
    return false;
  }
  // Major, minor and patch in that order: the packed form compares the same
  // way once the variant bits above the major are cleared.
  const auto comparable = [](std::uint32_t version) { return version & 0x1FFFFFFFu; };
  if (comparable(vk.api_version) < comparable(min_api_version)) {
    TAVIK_ERROR(kVendorProbeTarget,
                "XeSS requires a higher Vulkan API version ({}) than what Tavik initialized with ({})",
                api_version_text(min_api_version), api_version_text(vk.api_version));
    return false;
  }
  const auto enabled = [&](std::string_view extension) {
    return std::ranges::find(vk.enabled_extensions, extension) != vk.enabled_extensions.end();
  };
  const bool mutable_descriptors = enabled(VK_EXT_MUTABLE_DESCRIPTOR_TYPE_EXTENSION_NAME);
  count = 0;
  names = nullptr;
  if (auto queried = xess_checked(library.vulkan<RequiredDeviceExtensions>("xessVKGetRequiredDeviceExtensions")(
                                      vk.instance, vk.physical_device, &count, &names),
                                  "Could not get required device extensions");
      !queried)
    return std::unexpected(std::move(queried.error()));
  for (std::uint32_t i = 0; i < count && names != nullptr; ++i) {
    const std::string_view name = names[i] != nullptr ? names[i] : "";
    if (name == VK_EXT_MUTABLE_DESCRIPTOR_TYPE_EXTENSION_NAME) {
      if (!mutable_descriptors) return false;
      continue;
    }
    TAVIK_ERROR(kVendorProbeTarget, "Unhandled device extension required by XeSS: {}", name);
    return false;
  }
  void* features = nullptr;
  if (auto queried = xess_checked(library.vulkan<RequiredDeviceFeatures>("xessVKGetRequiredDeviceFeatures")(
                                      vk.instance, vk.physical_device, &features),
                                  "Could not get required device features");
      !queried)
    return std::unexpected(std::move(queried.error()));
  for (const auto* structure = static_cast<const VkBaseInStructure*>(features); structure != nullptr;
       structure = structure->pNext) {
    switch (structure->sType) {
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
        if (reinterpret_cast<const VkPhysicalDeviceVulkan12Features*>(structure)->shaderInt8 == VK_TRUE &&
            !device.supports_shader_int_8)
          return false;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
        TAVIK_INFO(kVendorProbeTarget,
                   "XeSS requires Vulkan 1.3 Physical Device Features which we do not yet enable; using extensions "
                   "instead.");
        if (reinterpret_cast<const VkPhysicalDeviceVulkan13Features*>(structure)->shaderIntegerDotProduct == VK_TRUE &&
            !device.supports_dp4a)
          return false;
        break;
      case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MUTABLE_DESCRIPTOR_TYPE_FEATURES_EXT:
        if (reinterpret_cast<const VkPhysicalDeviceMutableDescriptorTypeFeaturesEXT*>(structure)
                    ->mutableDescriptorType == VK_TRUE &&
            !mutable_descriptors)
          return false;
        break;
      default: break;
    }
  }
  return true;
}

}  // namespace

std::expected<bool, std::string> xess_supported(const xess::XessLibrary& library, const VendorDevice& device) {
  TAVIK_CPU_MARKER("tavik_upscaling::xess::XessLibrary::supports_upscaler");
  const std::string version = library.version();
  if (version.empty()) return std::unexpected("Could not get XeSS version");
  TAVIK_TRACE(kVendorProbeTarget, "Xess version: {}", version);
  switch (device.backend) {
    case rb::RenderBackendType::Dx12: return device.supports_dp4a;
    case rb::RenderBackendType::Vulkan: return xess_vulkan_supported(library, device);
    default: return false;
  }
}

VendorDevice vendor_device(const rb::Device& device) {
  VendorDevice out;
  out.backend = rb::backend_type(device);
  out.vendor = device.driver_info().vendor;
  out.supports_dp4a = device.capabilities().supports_dp4a;
  out.supports_shader_int_8 = device.capabilities().supports_shader_int_8;
  out.nss.backend = out.backend;
  out.vulkan = vk_native::device_handles(device);
  return out;
}

VendorUpscalers probe_vendor_upscalers(const platform_vendor::TrustedLoader& loader, const VendorDevice& device) {
  TAVIK_CPU_MARKER("tavik_upscaling::probe_vendor_upscalers");
  VendorUpscalers out;
  probe_fidelity_fx(loader, device, out);
  probe_xess(loader, device, out);
  probe_nss(loader, device, out);
  probe_dlss(loader, device, out);
  for (std::size_t index = 1; index <= slot(UpscalerIndex::Nss); ++index) {
    if (!out.support[index]) continue;
    if (out.versions[index]) {
      TAVIK_INFO(kVendorProbeTarget, "{} is supported, version {}", kUpscalerNames[index], *out.versions[index]);
    } else {
      TAVIK_INFO(kVendorProbeTarget, "{} is supported", kUpscalerNames[index]);
    }
  }
  return out;
}

}  // namespace tavik_upscaling
