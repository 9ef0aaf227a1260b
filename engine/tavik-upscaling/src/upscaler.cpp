#include "tavik_upscaling/upscaler.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/upsample.hpp"

namespace tavik_upscaling {

namespace rg = tavik_render_graph;

TAVIK_FEATURE_TOGGLE(kDebugChecking, "24a6c415e2bd13b8", false);
TAVIK_FEATURE_TOGGLE(kDispatchToggle, "4ce96ec30fa8ac85", false);
TAVIK_FEATURE_TOGGLE(kUnreadToggleA, "3e6a21187fa047a7", false);
TAVIK_FEATURE_TOGGLE(kUnreadToggleB, "0e20d12fe5fa7b25", false);
TAVIK_FEATURE_TOGGLE(kNssDebugView, "df4c8f6b220234ae", std::nullopt);

namespace {

constexpr const char* kTarget = "tavik_upscaling";
constexpr std::uint32_t kSpatialPhaseCount = 128;

// The source of `fallback_linear_upsample`: compute pipelines by name.
struct ComputePipelines {
  const tavik_shader_database::ShaderPipelineSource& source;
  std::shared_ptr<tavik_render_backend_api::Pipeline> get_pipeline(std::string_view name) const {
    return source.get_pipeline(name);
  }
};

std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0F)) return 0;
  if (value >= 4294967295.0F) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string_view name_of(UpscalerIndex index) { return kUpscalerNames.at(static_cast<std::size_t>(index)); }

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};

}  // namespace

std::array<bool, 8> platform_support() { return {true, false, false, false, false, false, false, true}; }

std::array<bool, 8> front_end_support(const VendorUpscalers& probed) {
  std::array<bool, 8> support = probed.support;
  // No FidelityFX upscale pass is recorded yet: its requests take the fallback.
  for (const UpscalerIndex index : {UpscalerIndex::Fsr2, UpscalerIndex::Fsr3, UpscalerIndex::Fsr4}) {
    support.at(static_cast<std::size_t>(index)) = false;
  }
  return support;
}

UpscalerRequest default_request(UpscalerIndex index) {
  switch (index) {
    case UpscalerIndex::Fsr1: return {kRequestFsr1, 0, 0, 1};
    case UpscalerIndex::Fsr2: return {kRequestFidelityFx, 0, 2, 1};
    case UpscalerIndex::Fsr3: return {kRequestFidelityFx, 0, 3, 1};
    case UpscalerIndex::Fsr4: return {kRequestFidelityFx, 0, 4, 1};
    case UpscalerIndex::Xess: return {kRequestXess, 0, 105, 1};
    case UpscalerIndex::Dlss: return {kRequestDlss, 0, 2, 1};
    case UpscalerIndex::Nss: return {kRequestNss, 0, 0, 1};
    case UpscalerIndex::Fallback: return {kRequestFallback, 0, 0, 1};
  }
  tavik_panic("internal error: entered unreachable code");
}

std::string_view backend_name(std::uint8_t backend) {
  static constexpr std::array<std::string_view, 4> kNames{"Vulkan", "Dx12", "Metal", "None"};
  return backend < kNames.size() ? kNames[backend] : "None";
}

std::uint32_t standard_jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) {
  const float ratio = static_cast<float>(display_width) / static_cast<float>(render_width);
  return std::max(8U, saturating_u32(std::ceil(8.0F * ratio * ratio)));
}

UpscalerDevice upscaler_device(tavik_render_backend_api::Device& device) {
  return {vendor_device(device), std::make_shared<dlss::VulkanCreationQueue>(device)};
}

std::expected<Upscaler, std::string> Upscaler::create(const UpscalerRequest& request,
                                                      std::chrono::steady_clock::duration fence_wait_limit) {
  TAVIK_CPU_MARKER("tavik_upscaling::Upscaler::new");
  Upscaler upscaler;
  upscaler.fence_wait_limit_ = fence_wait_limit;
  auto selected = upscaler.select(request);
  if (!selected) return std::unexpected(std::move(selected.error()));
  upscaler.active_ = std::move(*selected);
  upscaler.initialised_ = false;
  return upscaler;
}

std::expected<Upscaler, std::string> Upscaler::create(const UpscalerRequest& request, const UpscalerDevice& device,
                                                      const platform_vendor::TrustedLoader& loader,
                                                      std::chrono::steady_clock::duration fence_wait_limit) {
  return create(request, device, probe_vendor_upscalers(loader, device.vendor), fence_wait_limit);
}

std::expected<Upscaler, std::string> Upscaler::create(const UpscalerRequest& request, const UpscalerDevice& device,
                                                      VendorUpscalers probed,
                                                      std::chrono::steady_clock::duration fence_wait_limit) {
  TAVIK_CPU_MARKER("tavik_upscaling::Upscaler::new");
  Upscaler upscaler;
  upscaler.fence_wait_limit_ = fence_wait_limit;
  upscaler.device_ = device.vendor;
  upscaler.creation_queue_ = device.creation_queue;
  upscaler.supported_ = front_end_support(probed);
  upscaler.vendor_ = std::move(probed);
  auto selected = upscaler.select(request);
  if (!selected) return std::unexpected(std::move(selected.error()));
  upscaler.active_ = std::move(*selected);
  upscaler.initialised_ = false;
  return upscaler;
}

Upscaler::~Upscaler() {
  if (frame_fence_ && !wait_for_frame_fence()) {
    TAVIK_ERROR(kTarget, "The last frame did not finish before the upscaler was released");
  }
}

std::expected<ActiveUpscaler, std::string> Upscaler::select(const UpscalerRequest& request) {
  const auto fall_back = [](std::string_view name) -> ActiveUpscaler {
    TAVIK_WARN(kTarget, "{} is not supported. Using Fallback instead.", name);
    return FallbackUpscaler{};
  };
  const auto chosen = [this](UpscalerIndex index, ActiveUpscaler upscaler) -> ActiveUpscaler {
    if (const auto& version = vendor_.versions.at(static_cast<std::size_t>(index))) {
      TAVIK_INFO(kTarget, "Selected {} upscaler version {}", name_of(index), *version);
    }
    return upscaler;
  };
  switch (request.kind) {
    case kRequestFsr1: return fsr1::Fsr1Upscaler(std::min<std::uint8_t>(request.mode, 3));
    case kRequestFidelityFx:
      if (request.value < 2 || request.value > 4) tavik_panic("internal error: entered unreachable code");
      return fall_back(fmt::format("FSR{}", request.value));
    case kRequestXess: {
      if (!supported(UpscalerIndex::Xess)) return fall_back(name_of(UpscalerIndex::Xess));
      const vk_native::DeviceHandles handles = device_.vulkan.value_or(vk_native::DeviceHandles{});
      auto created = xess::XessUpscaler::create(
          vendor_.xess, {handles.instance, handles.physical_device, handles.device}, request.value);
      if (!created) return std::unexpected(std::move(created.error()));
      return chosen(UpscalerIndex::Xess, std::make_unique<xess::XessUpscaler>(std::move(*created)));
    }
    case kRequestDlss:
      if (!supported(UpscalerIndex::Dlss)) return fall_back(name_of(UpscalerIndex::Dlss));
      if (!ngx_system_) {
        auto system = dlss::NgxSystem::create(vendor_.ngx, {device_.vendor, device_.vulkan}, device_.data_path);
        if (!system) {
          TAVIK_ERROR(kTarget, "DLSS init failed: {}", system.error());
          return FallbackUpscaler{};
        }
        ngx_system_ = std::move(*system);
      }
      return chosen(UpscalerIndex::Dlss, dlss::DlssUpscaler(ngx_system_, request.value, request.mode));
    case kRequestNss:
      if (!supported(UpscalerIndex::Nss)) return fall_back(name_of(UpscalerIndex::Nss));
      return chosen(UpscalerIndex::Nss, arm_ng::NssUpscaler(vendor_.ng, device_.nss, request.value));
    case kRequestFallback: return FallbackUpscaler{};
    default: break;
  }
  return std::unexpected(fmt::format("Unknown upscaler request kind {}", request.kind));
}

UpscalerIndex Upscaler::active_index() const {
  return std::visit(Overloaded{[](const FallbackUpscaler&) { return UpscalerIndex::Fallback; },
                               [](const fsr1::Fsr1Upscaler&) { return UpscalerIndex::Fsr1; },
                               [](const std::unique_ptr<xess::XessUpscaler>&) { return UpscalerIndex::Xess; },
                               [](const dlss::DlssUpscaler&) { return UpscalerIndex::Dlss; },
                               [](const arm_ng::NssUpscaler&) { return UpscalerIndex::Nss; }},
                    active_);
}

void Upscaler::initialise(Resolution display) {
  const std::expected<void, std::string> result =
      std::visit(Overloaded{[](const FallbackUpscaler&) -> std::expected<void, std::string> { return {}; },
                            [](const fsr1::Fsr1Upscaler&) -> std::expected<void, std::string> { return {}; },
                            [display](std::unique_ptr<xess::XessUpscaler>& xess) { return xess->init(display); },
                            [this, display](dlss::DlssUpscaler& dlss) -> std::expected<void, std::string> {
                              if (!creation_queue_) return std::unexpected("No queue to create the DLSS feature on");
                              return dlss.init(display, *creation_queue_);
                            },
                            [display](arm_ng::NssUpscaler& nss) { return nss.build_context(display); }},
                 active_);
  if (!result) {
    // A vendor upscaler without its context must not draw: the fallback takes over.
    TAVIK_ERROR(kTarget, "{} init failed: {}", name_of(active_index()), result.error());
    active_ = FallbackUpscaler{};
  }
  initialised_ = true;
}

bool Upscaler::wait_for_frame_fence() {
  const rg::RenderGraphFenceSignal& signal = *frame_fence_;
  if (!signal.fence) return true;
  const auto deadline = std::chrono::steady_clock::now() + fence_wait_limit_;
  while (signal.fence->completed_value() < signal.value) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::expected<bool, std::string> Upscaler::prepare(Resolution display) {
  const bool changed = !prepared_ || *prepared_ != display || pending_.has_value();
  // Recorded first, so a failed switch is not retried for the same size.
  prepared_ = display;
  if (changed && frame_fence_ && !wait_for_frame_fence()) {
    pending_.reset();
    return std::unexpected(
        fmt::format("The device was lost: the last frame did not finish within {} ms",
                    std::chrono::duration_cast<std::chrono::milliseconds>(fence_wait_limit_).count()));
  }
  if (pending_) {
    const UpscalerRequest request = *pending_;
    pending_.reset();
    auto selected = select(request);
    if (!selected) return std::unexpected(std::move(selected.error()));
    active_ = std::move(*selected);
  }
  if (changed) initialise(display);
  return changed;
}

std::expected<Resolution, std::string> Upscaler::render_resolution(Resolution display) const {
  using Result = std::expected<Resolution, std::string>;
  return std::visit(
      Overloaded{
          [display](const FallbackUpscaler&) -> Result { return display; },
          [display](const fsr1::Fsr1Upscaler& fsr) -> Result {
            const float scale = fsr1::kQualityScales.at(std::min<std::size_t>(fsr.quality, 3));
            return Resolution{saturating_u32(std::trunc(static_cast<float>(display[0]) / scale)),
                              saturating_u32(std::trunc(static_cast<float>(display[1]) / scale))};
          },
          [display](const std::unique_ptr<xess::XessUpscaler>& xess) -> Result {
            return xess->render_resolution(display);
          },
          [display](const dlss::DlssUpscaler& dlss) -> Result { return dlss.optimal_settings(display); },
          [display](const arm_ng::NssUpscaler&) -> Result { return Resolution{display[0] / 2, display[1] / 2}; }},
      active_);
}

std::uint32_t Upscaler::jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width) {
  std::uint32_t count = kSpatialPhaseCount;
  if (auto* nss = std::get_if<arm_ng::NssUpscaler>(&active_)) {
    count = nss->jitter_phase_count(render_width, display_width)
                .value_or(standard_jitter_phase_count(render_width, display_width));
  } else if (active_index() == UpscalerIndex::Xess || active_index() == UpscalerIndex::Dlss) {
    count = standard_jitter_phase_count(render_width, display_width);
  }
  if (logged_phase_count_ != count) {
    TAVIK_INFO(kTarget, "Camera jitter sequence: Halton23 with {} phases ({} -> {})", count, render_width,
               display_width);
    logged_phase_count_ = count;
  }
  return count;
}

std::int32_t Upscaler::upscaler_type() const {
  const UpscalerIndex index = active_index();
  return index == UpscalerIndex::Fallback ? kFallbackType : static_cast<std::int32_t>(index);
}

void Upscaler::upscale(rg::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
                       const UpscaleInputs& inputs, const UpscaleParams& params) {
  TAVIK_CPU_MARKER("tavik_upscaling::Upscaler::upscale");
  if (const auto* fsr = std::get_if<fsr1::Fsr1Upscaler>(&active_)) {
    fsr->upscale(graph, pipelines, inputs.colour, inputs.output);
    return;
  }
  const UpscalerIndex index = active_index();
  const bool temporal = index != UpscalerIndex::Fallback;
  if (temporal && (inputs.depth == nullptr || inputs.motion_vectors == nullptr)) {
    TAVIK_WARN(kTarget,
               "{} is in use, but the required input textures were not provided. Switching to Fallback upscaler",
               name_of(index));
    pending_ = UpscalerRequest{kRequestFallback, 0, 0, 1};
  } else if (temporal && initialised_) {
    const auto& depth = *inputs.depth;
    const auto& motion = *inputs.motion_vectors;
    // Whether the active upscaler recorded its pass; one without its vendor
    // state (a DLSS feature, an NSS context) leaves the frame to the fallback.
    const bool drawn =
        std::visit(Overloaded{[](const auto&) { return false; },
                              [&](const std::unique_ptr<xess::XessUpscaler>& xess) {
                                xess->upscale(graph, inputs.colour, depth, motion, inputs.output, params);
                                return true;
                              },
                              [&](const dlss::DlssUpscaler& dlss) {
                                if (!dlss.feature()) return false;
                                dlss.upscale(graph, inputs.colour, depth, motion, inputs.output, params);
                                return true;
                              },
                              [&](const arm_ng::NssUpscaler& nss) {
                                if (!nss.has_context()) return false;
                                nss.upscale(graph, inputs.colour, depth, motion, inputs.output, params);
                                return true;
                              }},
                   active_);
    if (drawn) return;
  }
  // The fallback, a frame whose temporal inputs are missing, or a vendor
  // upscaler no `prepare` has readied yet.
  ComputePipelines compute{pipelines};
  rg::fallback_linear_upsample(graph, compute, inputs.colour, inputs.output);
}

}  // namespace tavik_upscaling
