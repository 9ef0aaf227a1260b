#include "tavik_upscaling/arm_ng.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_upscaling/upscaler.hpp"
#include "tavik_upscaling/vulkan_recorder.hpp"

namespace tavik_upscaling::arm_ng {

namespace {

namespace rb = tavik_render_backend_api;
constexpr const char* kTarget = "tavik_upscaling::arm_ng::nss";
constexpr std::size_t kOutput = 3;

}  // namespace

CreateNss create_descriptor(Resolution display, std::uint32_t quality_mode, bool debug_checking) {
  CreateNss head{};
  head.max_render_width = display[0] / 2;
  head.max_render_height = display[1] / 2;
  head.max_upscale_width = display[0];
  head.max_upscale_height = display[1];
  head.callback = debug_checking ? &sdk::ng_debug_message : nullptr;
  head.quality_mode = quality_mode;
  return head;
}

DispatchNss dispatch_descriptor(std::uint64_t command_buffer, const DispatchTextures& textures,
                                const UpscaleParams& params, bool debug_checking,
                                std::optional<std::uint32_t> debug_view) {
  DispatchNss dispatch{};
  dispatch.command_buffer = command_buffer;
  dispatch.colour = textures.colour;
  dispatch.depth = textures.depth;
  dispatch.motion_vectors = textures.motion_vectors;
  dispatch.output = textures.output;
  dispatch.jitter_offset = {params.jitter_offset[0], -params.jitter_offset[1]};
  dispatch.upscale_size = {textures.output.width, textures.output.height};
  dispatch.render_size = {textures.colour.width, textures.colour.height};
  dispatch.camera_near = params.camera_near;
  dispatch.camera_far = params.camera_far;
  dispatch.vertical_fov = params.vertical_fov;
  dispatch.exposure = params.exposure;
  dispatch.motion_vector_scale = {-static_cast<float>(textures.colour.width),
                                  -static_cast<float>(textures.colour.height)};
  dispatch.frame_time_ms = params.frame_time_ms;
  dispatch.reset = params.reset;
  dispatch.flags = (debug_checking ? 1U : 0U) | (debug_view ? 2U : 0U);
  if (debug_view) {
    dispatch.debug_output = textures.output;
    dispatch.debug_view = *debug_view;
  }
  return dispatch;
}

std::expected<std::shared_ptr<NgLibrary>, std::string> NgLibrary::create(const platform_vendor::TrustedLoader& loader) {
  TAVIK_CPU_MARKER("tavik_upscaling::arm_ng::NgLibrary::new");
  auto api = sdk::SdkApi::load(loader, kLibraryFileName, sdk::Flavour::ArmNg);
  if (!api) {
    return std::unexpected(
        fmt::format("Failed to load ARM Neural Graphics `{}` library!: {}", kLibraryFileName, api.error()));
  }
  auto library = std::make_shared<NgLibrary>();
  library->api_ = std::move(*api);
  return library;
}

NssUpscaler::NssUpscaler(std::shared_ptr<NgLibrary> library, NssDevice device, std::uint32_t quality_mode)
    : library_(std::move(library)), device_(device), quality_mode_(quality_mode) {}

bool NssUpscaler::device_supported(const NssDevice& device) {
  return device.backend == rb::RenderBackendType::Vulkan &&
         std::ranges::all_of(device.neural_graphics, [](bool capability) { return capability; });
}

std::expected<std::vector<ffx::ProviderVersion>, std::string> NssUpscaler::available_versions(const NgLibrary& library,
                                                                                              const NssDevice& device) {
  if (!device_supported(device)) return std::unexpected("Device not supported");
  auto entries = sdk::query_versions(*library.api(), kNssEffect, nullptr);
  if (!entries) return std::unexpected(fmt::format("NSS not supported by library: {}", entries.error().message));
  std::vector<ffx::ProviderVersion> versions;
  for (const sdk::ProviderEntry& entry : *entries) {
    TAVIK_TRACE(kTarget, "Found NSS version {} @ 0x{:x}", entry.name, entry.id);
    const auto major = sdk::parse_major_version(entry.name);
    if (!major) TAVIK_WARN(kTarget, "Could not parse a major version out of NSS version {}", entry.name);
    versions.push_back({entry.name, entry.id, major.value_or(0)});
  }
  return versions;
}

std::expected<void, std::string> NssUpscaler::build_context(Resolution display) {
  TAVIK_CPU_MARKER("tavik_upscaling::arm_ng::nss::NssUpscaler::build_context");
  context_.reset();
  if (device_.backend != rb::RenderBackendType::Vulkan) {
    return std::unexpected(
        fmt::format("Unsupported device {}", backend_name(static_cast<std::uint8_t>(device_.backend))));
  }
  CreateNss head = create_descriptor(display, quality_mode_, kDebugChecking.get());
  sdk::CreateBackendVulkan backend = device_.handles;
  backend.header = {3, nullptr};
  auto context =
      sdk::create_context(library_->api(), std::nullopt, head.header, backend.header, &sdk::ng_debug_message);
  if (!context) return std::unexpected(std::move(context.error()));
  context_ = std::move(*context);
  return {};
}

std::optional<std::uint32_t> NssUpscaler::jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) {
  return sdk::jitter_phase_count<QueryJitterPhaseCount>(context_.get(), render_width, display_width, kTarget);
}

namespace {

void record_evaluation(sdk::SdkContext& context, NativeRecorder& recorder, const DispatchTextures& textures,
                       const UpscaleParams& params) {
  const std::uint32_t output_layout = recorder.tracked_layout(kOutput);
  recorder.barrier(kOutput, {kAccessShaderReadWrite, output_layout}, {kAccessShaderReadWrite, sdk::kLayoutGeneral});
  recorder.begin_scope("NSS execute");
  recorder.add_global_access(kAccessShaderReadWrite);
  recorder.flush_barriers();
  const std::uint64_t command_buffer = reinterpret_cast<std::uintptr_t>(recorder.native_command_list());
  const DispatchNss dispatch =
      dispatch_descriptor(command_buffer, textures, params, kDebugChecking.get(), kNssDebugView.get());
  if (auto dispatched = context.dispatch(dispatch.header); !dispatched) {
    TAVIK_PANIC("Upscale dispatch failed: {}", dispatched.error().message);
  }
  // The library leaves the output in the general layout; the mirror barrier
  // returns it to the layout the engine rests it in, so the next pass that samples
  // it sees what the engine expects.
  recorder.barrier(kOutput, {kAccessShaderReadWrite, sdk::kLayoutGeneral},
                   {kAccessShaderReadWrite, recorder.resting_layout(kOutput)});
  recorder.restore_bindings();
  recorder.end_scope();
}

}  // namespace

void NssUpscaler::record(NativeRecorder& recorder, const DispatchTextures& textures, const UpscaleParams& params) {
  TAVIK_ASSERT(context_ != nullptr, "Can't upscale when NSS is not loaded yet");
  record_evaluation(*context_, recorder, textures, params);
}

void NssUpscaler::upscale(tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& colour,
                          const tavik_render_graph::RenderGraphTexture& depth,
                          const tavik_render_graph::RenderGraphTexture& motion_vectors,
                          const tavik_render_graph::RenderGraphTexture& output, const UpscaleParams& params) const {
  TAVIK_CPU_MARKER("tavik_upscaling::arm_ng::nss::NssUpscaler::upscale");
  namespace rg = tavik_render_graph;
  TAVIK_ASSERT(context_ != nullptr, "Can't upscale when NSS is not loaded yet");
  rg::PassBuilder(graph, "NSS Upscale Pass")
      .read_texture(colour)
      .read_texture(depth)
      .read_texture(motion_vectors)
      .write_texture(output)
      .custom([context = context_, params](std::span<const rg::Binding> bindings, std::span<const std::uint32_t>,
                                           rg::CustomPassContext& pass) {
        const PassTextures textures = vendor_pass_textures(bindings, pass.resources);
        VulkanNativeRecorder recorder(
            pass.command_buffer, textures,
            fmt::format("Failed to downcast {} to any backend", pass.command_buffer.debug_text()));
        const auto record = [&](std::size_t i) {
          return sdk::ng_resource(recorder.images()[i].image, textures[i]->desc(),
                                  sdk::ng_state(recorder.resting_layout(i)));
        };
        record_evaluation(*context, recorder, {record(0), record(1), record(2), record(3)}, params);
      });
}

}  // namespace tavik_upscaling::arm_ng
