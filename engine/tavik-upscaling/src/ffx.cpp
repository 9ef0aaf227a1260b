#include "tavik_upscaling/ffx.hpp"

#include <fmt/format.h>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_upscaling/upscaler.hpp"

namespace tavik_upscaling::ffx {

namespace {

namespace rb = tavik_render_backend_api;
constexpr const char* kTarget = "tavik_upscaling::ffx::fsr";
constexpr std::uint64_t kUpscaleEffect = 0x00010000;
constexpr std::uint32_t kFsr4UpscalerVersion = 0x01001001;
constexpr TextureState kCommon{0, 0};

}  // namespace

CreateUpscale create_descriptor(Resolution display, bool debug_checking) {
  CreateUpscale head{};
  head.flags = debug_checking ? 0xB9 : 0x39;
  head.max_render_width = head.max_upscale_width = display[0];
  head.max_render_height = head.max_upscale_height = display[1];
  head.callback = debug_checking ? &sdk::fsr_debug_message : nullptr;
  return head;
}

DispatchUpscale dispatch_descriptor(void* command_list, const DispatchTextures& textures, const UpscaleParams& params,
                                    bool debug_view) {
  DispatchUpscale dispatch{};
  dispatch.command_list = command_list;
  dispatch.colour = textures.colour;
  dispatch.depth = textures.depth;
  dispatch.motion_vectors = textures.motion_vectors;
  dispatch.output = textures.output;
  dispatch.jitter_offset = {-params.jitter_offset[0], params.jitter_offset[1]};
  dispatch.motion_vector_scale = {-static_cast<float>(textures.colour.width),
                                  -static_cast<float>(textures.colour.height)};
  dispatch.render_size = {textures.colour.width, textures.colour.height};
  dispatch.upscale_size = {textures.output.width, textures.output.height};
  dispatch.sharpening = params.sharpening;
  dispatch.sharpness = params.sharpness;
  dispatch.frame_time_ms = params.frame_time_ms;
  dispatch.pre_exposure = params.pre_exposure;
  dispatch.reset = params.reset;
  dispatch.camera_near = params.camera_near;
  dispatch.camera_far = params.camera_far;
  dispatch.vertical_fov = params.vertical_fov;
  dispatch.flags = debug_view ? 1 : 0;
  return dispatch;
}

std::expected<std::shared_ptr<FfxLibrary>, std::string> FfxLibrary::create(
    rb::RenderBackendType backend, const platform_vendor::TrustedLoader& loader) {
  TAVIK_CPU_MARKER("tavik_upscaling::ffx::FfxLibrary::new");
  switch (backend) {
    case rb::RenderBackendType::Vulkan: return std::unexpected("AMD FFX SDK v2 doesn't support Vulkan anymore!");
    case rb::RenderBackendType::Dx12: break;
    default:
      return std::unexpected(fmt::format("Render backend {} is not supported by FidelityFX",
                                         backend_name(static_cast<std::uint8_t>(backend))));
  }
  auto api = sdk::SdkApi::load(loader, kLibraryFileName, sdk::Flavour::FidelityFx);
  if (!api) return std::unexpected(fmt::format("Failed to load FidelityFX api library!: {}", api.error()));
  auto library = std::make_shared<FfxLibrary>();
  library->api_ = std::move(*api);
  library->backend_ = backend;
  return library;
}

FsrUpscaler::FsrUpscaler(std::shared_ptr<FfxLibrary> library, void* native_device, std::optional<std::uint64_t> version,
                         std::uint32_t quality_mode, std::uint32_t major_version)
    : library_(std::move(library)),
      native_device_(native_device),
      version_(version),
      quality_mode_(quality_mode),
      major_version_(major_version) {}

std::expected<std::vector<ProviderVersion>, std::string> FsrUpscaler::available_versions(
    const FfxLibrary& library, rb::RenderBackendType device_backend, void* native_device) {
  // Without its native device the library would be handed a null pointer.
  if (device_backend != rb::RenderBackendType::Dx12 || native_device == nullptr) {
    return std::unexpected("Device not supported");
  }
  auto entries = sdk::query_versions(*library.api(), kUpscaleEffect, native_device);
  if (!entries) return std::unexpected(fmt::format("FSR not supported by FFX library: {}", entries.error().message));
  std::vector<ProviderVersion> versions;
  for (const sdk::ProviderEntry& entry : *entries) {
    TAVIK_TRACE(kTarget, "Found FSR version {} @ 0x{:x}", entry.name, entry.id);
    // A name without a readable major version is offered as no FSR version.
    versions.push_back({entry.name, entry.id, sdk::parse_major_version(entry.name).value_or(0)});
  }
  return versions;
}

std::expected<void, std::string> FsrUpscaler::build_context(Resolution display) {
  TAVIK_CPU_MARKER("tavik_upscaling::ffx::fsr::FsrUpscaler::build_context");
  context_.reset();
  CreateUpscale head = create_descriptor(display, kDebugChecking.get());
  CreateUpscaleVersion upscaler_version{};
  if (major_version_ >= 4) {
    TAVIK_ASSERT(version_.has_value(), "FSR 4 needs a provider version");
    if (static_cast<std::uint32_t>(*version_) != kFsr4UpscalerVersion) {
      TAVIK_WARN(kTarget, "The FSR 4 provider 0x{:x} is not the upscaler version 0x{:x}", *version_,
                 kFsr4UpscalerVersion);
    }
    sdk::push_descriptor(head.header, upscaler_version.header);
  }
  sdk::CreateBackendDx12 backend{};
  backend.device = native_device_;
  auto context = sdk::create_context(library_->api(), version_, head.header, backend.header, &sdk::ffx_debug_message);
  if (!context) return std::unexpected(std::move(context.error()));
  auto provider = (*context)->provider_version();
  if (!provider) return std::unexpected(std::move(provider.error()));
  TAVIK_TRACE(kTarget, "Selected FSR upscaler version {} (code 0x{:x})", provider->second, provider->first);
  if (sdk::parse_major_version(provider->second).value_or(0) != major_version_) {
    TAVIK_WARN(kTarget, "FSR {} was asked for, the provider {} serves it", major_version_, provider->second);
  }
  std::array<std::uint64_t, 2> usage{};
  QueryGpuMemory memory{};
  memory.usage = usage.data();
  if (auto queried = (*context)->query(memory.header)) {
    TAVIK_TRACE(kTarget, "FSR memory usage: {} ({} aliasable)", usage[0], usage[1]);
  } else {
    TAVIK_TRACE(kTarget, "Failed to query memory usage (anticipated on FSR2): {}", queried.error().message);
  }
  context_ = std::move(*context);
  return {};
}

std::expected<Resolution, std::string> FsrUpscaler::render_resolution(Resolution display) {
  if (!context_) return std::unexpected("FSR not initialized");
  Resolution render{};
  QueryRenderResolution query{};
  query.display_width = display[0];
  query.display_height = display[1];
  query.quality_mode = quality_mode_;
  query.render_width = &render[0];
  query.render_height = &render[1];
  if (auto queried = context_->query(query.header); !queried) {
    return std::unexpected(fmt::format("Failed to query render resolution: {}", queried.error().message));
  }
  return render;
}

std::optional<std::uint32_t> FsrUpscaler::jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) {
  return sdk::jitter_phase_count<QueryJitterPhaseCount>(context_.get(), render_width, display_width, kTarget);
}

void FsrUpscaler::record(NativeRecorder& recorder, const DispatchTextures& textures, const UpscaleParams& params) {
  TAVIK_ASSERT(context_ != nullptr, "Can't upscale when FSR is not loaded yet");
  constexpr std::size_t kTextures = 4;
  for (std::size_t i = 0; i < kTextures; ++i) {
    recorder.barrier(i, {0, recorder.tracked_layout(i)}, kCommon);
  }
  recorder.begin_scope("Fsr execute");
  recorder.flush_barriers();
  void* command_list = recorder.native_command_list();
  TAVIK_ASSERT(command_list != nullptr, "The command buffer has no native graphics command list");
  const DispatchUpscale dispatch = dispatch_descriptor(command_list, textures, params, kDispatchToggle.get());
  if (auto dispatched = context_->dispatch(dispatch.header); !dispatched) {
    TAVIK_PANIC("Upscale dispatch failed: {}", dispatched.error().message);
  }
  for (std::size_t i = 0; i < kTextures; ++i) {
    recorder.barrier(i, kCommon, {0, recorder.resting_layout(i)});
  }
  recorder.restore_bindings();
  recorder.end_scope();
}

}  // namespace tavik_upscaling::ffx
