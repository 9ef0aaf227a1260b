#include "tavik_upscaling/dlss.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace tavik_upscaling::dlss {

namespace {

constexpr const char* kTarget = "tavik_upscaling::dlss";

constexpr std::array<std::string_view, 6> kPrintedNames{
    "NVSDK_NGX_PerfQuality_Value_MaxPerf",      "NVSDK_NGX_PerfQuality_Value_Balanced",
    "NVSDK_NGX_PerfQuality_Value_MaxQuality",   "NVSDK_NGX_PerfQuality_Value_UltraPerformance",
    "NVSDK_NGX_PerfQuality_Value_UltraQuality", "NVSDK_NGX_PerfQuality_Value_DLAA"};
constexpr std::array<std::string_view, 6> kShownNames{"Performance",       "Balanced",      "Quality",
                                                      "Ultra Performance", "Ultra Quality", "DLAA"};

std::expected<void, std::string> checked(NgxResult result, std::string_view context) {
  if (ngx_succeeded(result)) return {};
  return std::unexpected(fmt::format("{}: {}", context, ngx_error(result)));
}

// A text NGX wrote into a fixed field: valid only when it is terminated within the field.
std::string_view terminated_text(const char* field, std::size_t size) {
  const void* end = std::memchr(field, '\0', size);
  if (end == nullptr) return "<invalid>";
  return {field, static_cast<std::size_t>(static_cast<const char*>(end) - field)};
}

// A random (version 4) identifier in its hyphenated form.
std::string project_id() {
  std::random_device device;
  std::array<std::uint8_t, 16> bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

// The capability parameter set, destroyed unless a feature takes it over.
class CapabilityParameters {
 public:
  static std::expected<CapabilityParameters, std::string> get(const NgxSystem& system) {
    NgxParameter* parameters = nullptr;
    if (auto got = checked(system.entries().get_capability_parameters(&parameters),
                           "Failed to get DLSS capability parameters");
        !got) {
      return std::unexpected(std::move(got.error()));
    }
    return CapabilityParameters(system, parameters);
  }
  CapabilityParameters(CapabilityParameters&& other) noexcept
      : system_(other.system_), parameters_(std::exchange(other.parameters_, nullptr)) {}
  CapabilityParameters& operator=(CapabilityParameters&&) = delete;
  ~CapabilityParameters() {
    if (parameters_ != nullptr) system_->entries().destroy_parameters(parameters_);
  }
  NgxParameter* get() const { return parameters_; }
  NgxParameter* release() { return std::exchange(parameters_, nullptr); }

 private:
  CapabilityParameters(const NgxSystem& system, NgxParameter* parameters) : system_(&system), parameters_(parameters) {}
  const NgxSystem* system_;
  NgxParameter* parameters_;
};

// The SDK's optimal-settings query over a parameter set: a render size of 0
// means NGX does not offer the quality at this output.
std::expected<Resolution, NgxResult> optimal_render_size(const NgxEntries& ngx, NgxParameter* parameters,
                                                         Resolution output, std::uint32_t quality) {
  void* callback = nullptr;
  if (const NgxResult got = ngx.get_voidp(parameters, "DLSSOptimalSettingsCallback", &callback);
      !ngx_succeeded(got) || callback == nullptr) {
    return std::unexpected(ngx_succeeded(got) ? 0xBAD00000U : got);
  }
  ngx.set_ui(parameters, "Width", output[0]);
  ngx.set_ui(parameters, "Height", output[1]);
  ngx.set_ui(parameters, "PerfQualityValue", quality);
  if (const NgxResult ran = reinterpret_cast<PFN_OptimalSettings>(callback)(parameters); !ngx_succeeded(ran)) {
    return std::unexpected(ran);
  }
  Resolution render{};
  if (const NgxResult got = ngx.get_ui(parameters, "OutWidth", &render[0]); !ngx_succeeded(got)) {
    return std::unexpected(got);
  }
  if (const NgxResult got = ngx.get_ui(parameters, "OutHeight", &render[1]); !ngx_succeeded(got)) {
    return std::unexpected(got);
  }
  return render;
}

}  // namespace

std::string ngx_error(NgxResult result) { return fmt::format("NGX error 0x{:08x}", result); }

std::string_view quality_printed_name(std::uint32_t quality) {
  return quality < kPrintedNames.size() ? kPrintedNames[quality] : std::string_view{};
}

std::string_view quality_shown_name(std::uint32_t quality) {
  return quality < kShownNames.size() ? kShownNames[quality] : std::string_view{};
}

std::expected<std::shared_ptr<NgxLibrary>, std::string> NgxLibrary::load(const platform_vendor::TrustedLoader& loader) {
  const auto failed = [](const std::string& cause) {
    return std::unexpected(fmt::format("Could not load `{}`: {}", kLibraryFileName, cause));
  };
  auto opened = loader.open(kLibraryFileName);
  if (!opened) return failed(opened.error());
  auto library = std::make_shared<NgxLibrary>();
  library->library_ = *opened;
  std::array<void*, kEntryPoints.size()> resolved{};
  for (std::size_t i = 0; i < kEntryPoints.size(); ++i) {
    auto entry = library->library_->symbol(kEntryPoints[i]);
    if (!entry) return failed(entry.error());
    resolved[i] = *entry;
  }
  NgxEntries& e = library->entries_;
  const auto take = [&](auto& slot, std::size_t index) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(resolved[index]);
  };
  take(e.required_extensions, 0);
  take(e.get_feature_requirements, 1);
  take(e.init_with_project_id, 2);
  take(e.shutdown, 3);
  take(e.get_capability_parameters, 4);
  take(e.destroy_parameters, 5);
  take(e.create_feature, 6);
  take(e.evaluate_feature, 7);
  take(e.release_feature, 8);
  take(e.set_ui, 9);
  take(e.set_f, 10);
  take(e.set_voidp, 11);
  take(e.get_ui, 12);
  take(e.get_voidp, 13);
  return library;
}

std::expected<bool, std::string> supports_upscaler(const NgxLibrary& library, const DlssDevice& device,
                                                   const std::filesystem::path& data_path) {
  TAVIK_CPU_MARKER("tavik_upscaling::dlss::NgxSystem::supports_upscaler");
  if (device.vendor.kind() != tavik_render_backend_api_types::Vendor::Kind::Nvidia) return false;
  if (!device.vulkan) return false;
  const NgxEntries& ngx = library.entries();
  std::uint32_t instance_count = 0, device_count = 0;
  const char* const* instance_extensions = nullptr;
  const char* const* device_extensions = nullptr;
  if (auto queried =
          checked(ngx.required_extensions(&instance_count, &instance_extensions, &device_count, &device_extensions),
                  "Failed to query required NGX Vulkan extensions");
      !queried) {
    return std::unexpected(std::move(queried.error()));
  }
  for (std::uint32_t i = 0; i < instance_count; ++i) {
    const std::string_view name = instance_extensions[i];
    if (name != "VK_KHR_get_physical_device_properties2") {
      return std::unexpected(fmt::format("DLSS requires unhandled instance extension: {}", name));
    }
  }
  struct Capability {
    std::string_view extension, capability;
  };
  constexpr Capability kCapabilities[] = {
      {"VK_NVX_binary_import", "supports_nvx_binary_import"},
      {"VK_KHR_push_descriptor", "supports_khr_push_descriptor"},
      {"VK_NVX_image_view_handle", "supports_nvx_image_view_handle"},
  };
  const auto& enabled = device.vulkan->enabled_extensions;
  for (std::uint32_t i = 0; i < device_count; ++i) {
    const std::string_view name = device_extensions[i];
    if (name == "VK_EXT_buffer_device_address") continue;
    const auto* capability = std::ranges::find(kCapabilities, name, &Capability::extension);
    if (capability == std::end(kCapabilities)) {
      return std::unexpected(fmt::format("DLSS requires unhandled device extension: {}", name));
    }
    if (std::ranges::find(enabled, name) == enabled.end()) {
      return std::unexpected(
          fmt::format("DLSS not supported: {} ({}) not enabled on device", name, capability->capability));
    }
  }
  const std::wstring path = data_path.wstring();
  FeatureDiscoveryInfo discovery{};
  discovery.application_data_path = path.c_str();
  FeatureRequirement requirement{};
  if (auto queried = checked(ngx.get_feature_requirements(device.vulkan->instance, device.vulkan->physical_device,
                                                          &discovery, &requirement),
                             "Failed to query DLSS Vulkan feature requirements");
      !queried) {
    return std::unexpected(std::move(queried.error()));
  }
  if (requirement.feature_supported != 0) {
    return std::unexpected(fmt::format(
        "DLSS super sampling not supported on Vulkan: NGX feature unsupported: reason bitfield = {}, min HW arch = "
        "0x{:x}, min OS version = {}",
        requirement.feature_supported, requirement.min_hw_architecture,
        terminated_text(requirement.min_os_version, sizeof requirement.min_os_version)));
  }
  return true;
}

std::expected<std::shared_ptr<NgxSystem>, std::string> NgxSystem::create(std::shared_ptr<NgxLibrary> library,
                                                                         const DlssDevice& device,
                                                                         const std::filesystem::path& data_path) {
  if (!device.vulkan) return std::unexpected("Expected Vulkan device");
  const vk_native::DeviceHandles& vk = *device.vulkan;
  const std::wstring path = data_path.wstring();
  const std::string id = project_id();
  if (auto initialised = checked(
          library->entries().init_with_project_id(id.c_str(), 0, "1.0", path.c_str(), vk.instance, vk.physical_device,
                                                  vk.device, vk.get_instance_proc_addr, vk.get_device_proc_addr),
          "Failed to create NGX Vulkan system");
      !initialised) {
    return std::unexpected(std::move(initialised.error()));
  }
  return std::make_shared<NgxSystem>(std::move(library), vk.device);
}

NgxSystem::~NgxSystem() {
  if (const NgxResult result = entries().shutdown(device_); !ngx_succeeded(result)) {
    TAVIK_ERROR(kTarget, "Failed to shut down NGX: {}", ngx_error(result));
  }
}

DlssFeature::~DlssFeature() {
  const NgxEntries& ngx = system_->entries();
  if (const NgxResult result = ngx.release_feature(handle_); !ngx_succeeded(result)) {
    TAVIK_ERROR(kTarget, "Failed to release the DLSS feature: {}", ngx_error(result));
  }
  ngx.destroy_parameters(parameters_);
}

void DlssFeature::record(NativeRecorder& recorder,
                         const std::array<vk_native::ImageHandles, kVendorPassTextures>& images,
                         const UpscaleParams& params) {
  TAVIK_CPU_MARKER("tavik_upscaling::dlss::DlssUpscaler::evaluate");
  const NgxEntries& ngx = system_->entries();
  recorder.begin_scope("DLSS evaluate");
  to_vendor_states(recorder);
  TAVIK_ASSERT(!borrowed_, "The DLSS feature is already being evaluated");
  borrowed_ = true;
  const vk_native::ImageHandles& colour = images[kColourTexture];
  resources_ = {NgxResourceVk{image_view(colour), 0, false, {}},
                NgxResourceVk{image_view(images[kOutputTexture]), 0, true, {}},
                NgxResourceVk{image_view(images[kDepthTexture]), 0, false, {}},
                NgxResourceVk{image_view(images[kMotionVectorTexture]), 0, false, {}}};
  ngx.set_voidp(parameters_, "Color", &resources_[0]);
  ngx.set_voidp(parameters_, "Output", &resources_[1]);
  ngx.set_voidp(parameters_, "Depth", &resources_[2]);
  ngx.set_voidp(parameters_, "MotionVectors", &resources_[3]);
  ngx.set_f(parameters_, "Jitter.Offset.X", -params.jitter_offset[0]);
  ngx.set_f(parameters_, "Jitter.Offset.Y", params.jitter_offset[1]);
  ngx.set_ui(parameters_, "DLSS.Render.Subrect.Dimensions.Width", colour.width);
  ngx.set_ui(parameters_, "DLSS.Render.Subrect.Dimensions.Height", colour.height);
  ngx.set_f(parameters_, "MV.Scale.X", -static_cast<float>(colour.width));
  ngx.set_f(parameters_, "MV.Scale.Y", -static_cast<float>(colour.height));
  for (const char* base :
       {"DLSS.Input.Color.Subrect.Base.X", "DLSS.Input.Color.Subrect.Base.Y", "DLSS.Input.Depth.Subrect.Base.X",
        "DLSS.Input.Depth.Subrect.Base.Y", "DLSS.Input.MV.SubrectBase.X", "DLSS.Input.MV.SubrectBase.Y",
        "DLSS.Input.Translucency.Subrect.Base.X", "DLSS.Input.Translucency.Subrect.Base.Y"}) {
    ngx.set_ui(parameters_, base, 0);
  }
  recorder.flush_barriers();
  const auto command_buffer = reinterpret_cast<std::uintptr_t>(recorder.native_command_list());
  if (const NgxResult result = ngx.evaluate_feature(command_buffer, handle_, parameters_, nullptr);
      !ngx_succeeded(result)) {
    TAVIK_WARN(kTarget, "DLSS evaluate failed: {}", ngx_error(result));
  }
  from_vendor_states(recorder);
  recorder.restore_bindings();
  borrowed_ = false;
  recorder.end_scope();
}

std::expected<void, std::string> VulkanCreationQueue::record_and_wait(
    const std::function<std::expected<void, std::string>(std::uint64_t command_buffer)>& record) {
  const std::shared_ptr<tavik_render_backend_api::Queue> queue = device_.graphics_queue();
  std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer = queue->create_command_buffer();
  const auto commands = vk_native::NativeCommands::of(*command_buffer);
  if (!commands) return std::unexpected("Expected Vulkan command buffer");
  // Whatever the command buffer has pending is recorded before NGX's work.
  auto native = *commands;
  native.flush_barriers();
  auto recorded = record(native.command_buffer());
  std::vector<std::unique_ptr<tavik_render_backend_api::CommandBuffer>> submission;
  submission.push_back(std::move(command_buffer));
  // Submitted even after a failure: the command buffer goes back to the queue that way.
  const std::shared_ptr<tavik_render_backend_api::Fence> fence = queue->submit(std::move(submission), {});
  fence->wait();
  return recorded;
}

std::expected<Resolution, std::string> DlssUpscaler::optimal_settings(Resolution output) const {
  auto parameters = CapabilityParameters::get(*system_);
  if (!parameters) return std::unexpected(std::move(parameters.error()));
  auto render = optimal_render_size(system_->entries(), parameters->get(), output, quality_);
  if (!render)
    return std::unexpected(fmt::format("Failed to get DLSS optimal settings: {}", ngx_error(render.error())));
  if ((*render)[0] == 0 || (*render)[1] == 0) {
    return std::unexpected(
        fmt::format("The requested quality level isn't supported: {}", quality_printed_name(quality_)));
  }
  return *render;
}

std::expected<void, std::string> DlssUpscaler::init(Resolution output, CreationQueue& queue) {
  TAVIK_CPU_MARKER("tavik_upscaling::dlss::DlssUpscaler::init");
  if (output[0] == 0 && output[1] == 0) {
    TAVIK_WARN(kTarget, "DLSS: skipping init at degenerate resolution {}", output);
    return {};
  }
  if (output_ == output && feature_ != nullptr) return {};
  auto parameters = CapabilityParameters::get(*system_);
  if (!parameters) return std::unexpected(std::move(parameters.error()));
  const NgxEntries& ngx = system_->entries();
  supported_.clear();
  for (const std::uint32_t candidate : kQualityCandidates) {
    const auto render = optimal_render_size(ngx, parameters->get(), output, candidate);
    if (render && (*render)[0] != 0 && (*render)[1] != 0) supported_.push_back(candidate);
  }
  if (supported_.empty()) {
    return std::unexpected(
        fmt::format("DLSS: NGX rejected every quality mode at output resolution {}x{}", output[0], output[1]));
  }
  if (std::ranges::find(supported_, quality_) == supported_.end()) {
    TAVIK_WARN(kTarget, "DLSS: quality {} unsupported at {}x{}, falling back to {}", quality_printed_name(quality_),
               output[0], output[1], quality_printed_name(supported_.front()));
    quality_ = supported_.front();
  }
  const auto render = optimal_render_size(ngx, parameters->get(), output, quality_);
  if (!render)
    return std::unexpected(fmt::format("Failed to get DLSS optimal settings: {}", ngx_error(render.error())));
  NgxParameter* set = parameters->get();
  ngx.set_ui(set, "FreeMemOnReleaseFeature", 1);
  for (const char* hint : kPresetHints) ngx.set_ui(set, hint, kPresetValues.at(std::min<std::size_t>(preset_, 4)));
  ngx.set_ui(set, "CreationNodeMask", 1);
  ngx.set_ui(set, "VisibilityNodeMask", 1);
  ngx.set_ui(set, "Width", (*render)[0]);
  ngx.set_ui(set, "Height", (*render)[1]);
  ngx.set_ui(set, "OutWidth", output[0]);
  ngx.set_ui(set, "OutHeight", output[1]);
  ngx.set_ui(set, "PerfQualityValue", quality_);
  ngx.set_ui(set, "DLSS.Feature.Create.Flags", kCreationFlags);
  ngx.set_ui(set, "DLSS.Enable.Output.Subrects", 0);
  NgxHandle* handle = nullptr;
  auto created = queue.record_and_wait([&](std::uint64_t command_buffer) {
    return checked(ngx.create_feature(system_->device(), command_buffer, kFeatureSuperSampling, set, &handle),
                   "Failed to create DLSS Vulkan super sampling feature");
  });
  if (!created) return std::unexpected(std::move(created.error()));
  feature_ = std::make_shared<DlssFeature>(system_, handle, parameters->release());
  // Stored only now: after a failed creation the same resolution is tried again.
  output_ = output;
  return {};
}

void DlssUpscaler::upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
                           const tavik_render_graph::RenderGraphTexture& depth,
                           const tavik_render_graph::RenderGraphTexture& motion_vectors,
                           const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const {
  namespace rg = tavik_render_graph;
  namespace api = tavik_render_backend_api;
  if (feature_ == nullptr) {
    TAVIK_WARN(kTarget, "DLSS upscale called before init — skipping");
    return;
  }
  rg::PassBuilder(graph, "DLSS_Upsample")
      .read_texture(colour)
      .read_texture(depth)
      .read_texture(motion_vectors)
      .write_texture(output)
      .custom([feature = feature_, params](std::span<const rg::Binding> bindings, std::span<const std::uint32_t>,
                                           rg::CustomPassContext& pass) {
        const PassTextures textures = vendor_pass_textures(bindings, pass.resources);
        for (std::size_t i = 0; i < kOutputTexture; ++i) {
          TAVIK_ASSERT(api::contains_any(textures[i]->desc().usage, api::TextureUsage::SAMPLED),
                       "assertion failed: texture.desc.usage.contains(TextureUsage::SAMPLED)");
        }
        TAVIK_ASSERT(api::contains_any(textures[kOutputTexture]->desc().usage, api::TextureUsage::STORAGE),
                     "assertion failed: texture.desc.usage.contains(TextureUsage::STORAGE)");
        VulkanNativeRecorder recorder(pass.command_buffer, textures, "Could not downcast VK CommandBuffer");
        feature->record(recorder, recorder.images(), params);
      });
}

}  // namespace tavik_upscaling::dlss
