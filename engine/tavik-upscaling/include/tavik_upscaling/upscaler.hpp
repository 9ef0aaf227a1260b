#pragma once
// `Upscaler`: the one object through which the application renders a frame at
// a reduced resolution and scales it up to the display. It knows which
// upscalers the machine supports, selects the requested one with a logged
// fallback, gives the render resolution and the camera-jitter phase count,
// and records the upscale passes of each frame. Requests (from the settings
// window or the frame) stay pending until the next `prepare`.
//
// Render thread only. The vendor upscalers (XeSS, DLSS, NSS) are offered when
// their library loads from the trusted vendor folder and accepts the device;
// the others' requests take the fallback with a warning. The FidelityFX
// upscale pass is not built, so FSR 2/3/4 stay unsupported whatever the
// library says. A vendor upscaler draws only once `prepare` has initialised it
// for the display; a failed initialisation leaves the fallback active.
// `prepare` waits for the last submitted frame before it switches, for at most
// `kFrameFenceWaitLimit`; a longer wait is the lost-device error.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_graph/execute.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_upscaling/fsr1.hpp"
#include "tavik_upscaling/upscale_params.hpp"
#include "tavik_upscaling/vendor_probe.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_upscaling {

namespace ft = tavik_feature_toggles;

// The upscaler-debug-checking flag of the vendor contexts.
extern constinit const ft::FeatureToggle<bool> kDebugChecking;  // 24a6c415e2bd13b8
// Read where a vendor upscaler dispatches its upscale pass.
extern constinit const ft::FeatureToggle<bool> kDispatchToggle;  // 4ce96ec30fa8ac85
extern constinit const ft::FeatureToggle<bool> kUnreadToggleA;   // 3e6a21187fa047a7, read by nothing
extern constinit const ft::FeatureToggle<bool> kUnreadToggleB;   // 0e20d12fe5fa7b25, read by nothing
// The neural upscaler's debug view; absent shows the upscaled image.
extern constinit const ft::FeatureToggle<std::optional<std::uint32_t>> kNssDebugView;  // df4c8f6b220234ae

// The index of `upscaler_type`, the window's list and the support flags.
enum class UpscalerIndex : std::uint8_t { Fsr1 = 0, Fsr2, Fsr3, Fsr4, Xess, Dlss, Nss, Fallback };
inline constexpr std::array<std::string_view, 8> kUpscalerNames{"FSR 1", "FSR 2", "FSR 3", "FSR 4",
                                                                "XeSS",  "DLSS",  "NSS",   "Fallback"};
inline constexpr std::int32_t kFallbackType = -1;

// Request kinds.
inline constexpr std::uint8_t kRequestFsr1 = 0;
inline constexpr std::uint8_t kRequestFidelityFx = 1;
inline constexpr std::uint8_t kRequestXess = 2;
inline constexpr std::uint8_t kRequestDlss = 3;
inline constexpr std::uint8_t kRequestNss = 4;
inline constexpr std::uint8_t kRequestFallback = 5;

struct UpscalerRequest {
  std::uint8_t kind = kRequestFallback;
  std::uint8_t mode = 0;          // FSR 1 quality index; DLSS render preset
  std::uint32_t value = 0;        // FidelityFX version; XeSS, DLSS, NSS quality
  std::uint32_t fsr_quality = 1;  // FidelityFX quality

  bool operator==(const UpscalerRequest&) const = default;
};

// Which upscalers run without a vendor library, by index: FSR 1 and the fallback.
std::array<bool, 8> platform_support();
// Which upscalers the front end offers after `probed`, by index: the probe's
// flags without FSR 2/3/4, whose upscale pass is not built.
std::array<bool, 8> front_end_support(const VendorUpscalers& probed);

// The request the window posts when its list's choice becomes `index`.
UpscalerRequest default_request(UpscalerIndex index);

// The render back end's printed name by its value: "Vulkan", "Dx12", "Metal", "None".
std::string_view backend_name(std::uint8_t backend);

struct UpscaleInputs {
  const tavik_render_graph::RenderGraphTexture& colour;  // render resolution
  const tavik_render_graph::RenderGraphTexture& output;  // display resolution
  const tavik_render_graph::RenderGraphTexture* depth = nullptr;
  const tavik_render_graph::RenderGraphTexture* motion_vectors = nullptr;
};

// max(8, ceil(8 · (display / render)²)), in f32, saturating.
std::uint32_t standard_jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width);

inline constexpr std::chrono::seconds kFrameFenceWaitLimit{60};

struct FallbackUpscaler {};
// What is active; replacing it releases the old one, which destroys its vendor context.
using ActiveUpscaler = std::variant<FallbackUpscaler, fsr1::Fsr1Upscaler, std::unique_ptr<xess::XessUpscaler>,
                                    dlss::DlssUpscaler, arm_ng::NssUpscaler>;

// The device the vendor upscalers run on, and the queue DLSS creates its
// feature on (absent: DLSS's initialisation fails).
struct UpscalerDevice {
  VendorDevice vendor{};
  std::shared_ptr<dlss::CreationQueue> creation_queue;
};
// What the engine's device offers the upscalers; `device` must outlive them.
UpscalerDevice upscaler_device(tavik_render_backend_api::Device& device);

class Upscaler {
 public:
  // Probes the vendor libraries `loader` opens for `device` and selects
  // `request`; its error is the selection's. `fence_wait_limit` bounds every
  // wait on the last frame's fence. Opens files: once, when rendering starts.
  static std::expected<Upscaler, std::string> create(
      const UpscalerRequest& request, const UpscalerDevice& device, const platform_vendor::TrustedLoader& loader,
      std::chrono::steady_clock::duration fence_wait_limit = kFrameFenceWaitLimit);
  // As above with the libraries a probe of `device` already opened, so that
  // the program's settings and its upscaler see one probe.
  static std::expected<Upscaler, std::string> create(
      const UpscalerRequest& request, const UpscalerDevice& device, VendorUpscalers probed,
      std::chrono::steady_clock::duration fence_wait_limit = kFrameFenceWaitLimit);
  // Without a device: FSR 1 and the fallback only.
  static std::expected<Upscaler, std::string> create(
      const UpscalerRequest& request, std::chrono::steady_clock::duration fence_wait_limit = kFrameFenceWaitLimit);
  Upscaler(Upscaler&&) noexcept = default;
  Upscaler& operator=(Upscaler&&) noexcept = default;
  // Waits (bounded) for the last submitted frame.
  ~Upscaler();

  // Applies a pending request and readies the active upscaler for `display`;
  // true when something changed.
  std::expected<bool, std::string> prepare(Resolution display);
  std::expected<Resolution, std::string> render_resolution(Resolution display) const;
  std::uint32_t jitter_phase_count(std::uint32_t render_width, std::uint32_t display_width);
  std::int32_t upscaler_type() const;
  void upscale(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& pipelines,
               const UpscaleInputs& inputs, const UpscaleParams& params);
  void set_frame_fence(tavik_render_graph::RenderGraphFenceSignal fence) { frame_fence_ = std::move(fence); }
  void request(const UpscalerRequest& request) { pending_ = request; }
  const std::optional<UpscalerRequest>& pending_request() const { return pending_; }

  bool supported(UpscalerIndex index) const { return supported_.at(static_cast<std::size_t>(index)); }
  const std::array<bool, 8>& support() const { return supported_; }
  const ActiveUpscaler& active() const { return active_; }
  ActiveUpscaler& active() { return active_; }

  // The "Upscaler" window: the upscaler list and the active upscaler's panel.
  void settings_window(tavik_interface::ExtendedContext& context, bool* open);
  // The window's contents without the window, for hosts that draw their own.
  void settings_contents();

 private:
  Upscaler() = default;
  std::expected<ActiveUpscaler, std::string> select(const UpscalerRequest& request);
  // Readies the active upscaler for `display`; a failure leaves the fallback active.
  void initialise(Resolution display);
  UpscalerIndex active_index() const;
  bool wait_for_frame_fence();

  ActiveUpscaler active_;
  // False from a vendor upscaler's selection until its initialisation succeeds.
  bool initialised_ = true;
  std::array<bool, 8> supported_ = platform_support();
  VendorUpscalers vendor_;
  VendorDevice device_;
  std::shared_ptr<dlss::CreationQueue> creation_queue_;
  std::shared_ptr<dlss::NgxSystem> ngx_system_;
  std::optional<tavik_render_graph::RenderGraphFenceSignal> frame_fence_;
  std::optional<Resolution> prepared_;
  std::optional<UpscalerRequest> pending_;
  std::optional<std::uint32_t> logged_phase_count_;
  std::chrono::steady_clock::duration fence_wait_limit_ = kFrameFenceWaitLimit;
};

inline constexpr std::string_view kSettingsWindowTitle = "Upscaler";

}  // namespace tavik_upscaling
