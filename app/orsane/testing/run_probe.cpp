// A build of the program for the run tests: it includes a one-colour scene
// renderer for benchmark kind 0 and, instead of a vendor's driver library, a
// display driver that reports vertical synchronisation forced on when
// ORSANE_PROBE_FORCED_VSYNC is "1" and everything off otherwise. With
// ORSANE_PROBE_SCREEN_EVENTS "1" it prints every event the screens post, in
// posting order, one "Screens posted ..." line each. With
// ORSANE_TEST_RENDER_RESOLUTION ("320x180") the runs its screens start render
// at that size (small_runs.hpp). With ORSANE_PROBE_FRAME_SECONDS each frame
// of the renderer takes that long on the render thread and says so first
// ("Probe frame N drawing"). ORSANE_PROBE_LOD_BIAS (a number) and
// ORSANE_PROBE_TRANSPARENCY_SUPERSAMPLING ("1") are the driver's texture LOD
// bias and transparency supersampling. With ORSANE_PROBE_BOARD_WATTS the
// program takes, in place of a metrics collector, one GPU sample per
// recorded frame, 0.1 s apart, of that board power.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/program.hpp"
#include "orsane_program/testing/small_runs.hpp"
#include "orsane_ui/program_screens.hpp"
#include "tavik_render_graph/pass_builders.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace driver = orsane_auxiliary_driver_api;
namespace rg = tavik_render_graph;

class SolidRenderer final : public orsane_app::SceneRenderer {
 public:
  explicit SolidRenderer(double frame_seconds) : frame_seconds_(frame_seconds) {}

  orsane_app::SceneRenderOutput render(rg::RenderGraph& graph, const orsane_app::SceneRenderContext& context) override {
    // A slow device's frame, as the render thread lives it.
    if (frame_seconds_ > 0) {
      fmt::print("Probe frame {} drawing\n", ++frames_);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::duration<double>(frame_seconds_));
    }
    rg::RenderGraphTexture lit = graph.create_render_target(
        "Probe scene", std::max(context.render_width, 1U), std::max(context.render_height, 1U),
        api::TextureFormat::R8g8b8a8Unorm, api::Msaa::None, api::ColorClearValue{{0.2F, 0.4F, 0.6F, 1.0F}});
    rg::PassBuilder(graph, "trace-diffuse-rays").clear_texture(lit);
    return lit;
  }

 private:
  double frame_seconds_;
  std::uint64_t frames_ = 0;
};

struct ProbeDriverSettings {
  bool vsync = false;
  std::int32_t lod_bias = 0;
  bool transparency_supersampling = false;
};

class ProbeDriver final : public driver::DriverApi {
 public:
  explicit ProbeDriver(ProbeDriverSettings settings) : settings_(settings) {}
  driver::DriverResult<bool> vertical_sync() override { return settings_.vsync; }
  driver::DriverResult<driver::FrameRateLimit> frame_rate_limit() override { return driver::FrameRateLimit{}; }
  driver::DriverResult<std::int32_t> lod_bias() override { return settings_.lod_bias; }
  driver::DriverResult<bool> transparency_supersampling() override { return settings_.transparency_supersampling; }
  driver::DriverResult<std::optional<driver::DlssPreset>> dlss_preset_override() override { return std::nullopt; }
  driver::DriverResult<std::optional<driver::DlssQualityMode>> dlss_quality_override() override { return std::nullopt; }

 private:
  ProbeDriverSettings settings_;
};

// A sample of `watts` board power every call, each 0.1 s after the one before.
class ProbeMetrics {
 public:
  explicit ProbeMetrics(double watts) : watts_(watts) {}
  const orsane_highscore_api::GpuMetrics* next() {
    const std::uint64_t tenths = taken_++;
    sample_ = {};
    sample_.timestamp.duration = {tenths / 10, static_cast<std::uint32_t>(tenths % 10 * 100'000'000)};
    sample_.board_power_usage_in_w = watts_;
    return &sample_;
  }

 private:
  double watts_;
  std::uint64_t taken_ = 0;
  orsane_highscore_api::GpuMetrics sample_;
};

bool environment_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

// The program's screens, printing what each frame's walk posted.
class ReportingScreens final : public orsane_app::ProgramScreens {
 public:
  explicit ReportingScreens(std::unique_ptr<orsane_app::ProgramScreens> screens) : screens_(std::move(screens)) {}
  orsane_app::ScreenPointer input(const tavik_input::InputState* state,
                                  std::vector<tavik_ui_platform::UiInputEvent>& events) override {
    return screens_->input(state, events);
  }
  void update(tavik_interface::ExtendedContext& context, orsane_app::ScreenFrame& frame) override {
    const std::size_t before = frame.flow != nullptr ? frame.flow->queue.size() : 0;
    screens_->update(context, frame);
    if (frame.flow == nullptr) return;
    for (std::size_t i = before; i < frame.flow->queue.size(); ++i) {
      const orsane_app::AppEvent& event = frame.flow->queue[i];
      const auto* fullscreen = std::get_if<orsane_app::window_request::SetFullscreen>(&event.request);
      if (event.kind == orsane_app::AppEventKind::WindowRequest && fullscreen != nullptr) {
        fmt::print("Screens posted SetFullscreen({})\n", fullscreen->on);
      } else {
        fmt::print("Screens posted event {}\n", static_cast<int>(event.kind));
      }
    }
    std::fflush(stdout);
  }

 private:
  std::unique_ptr<orsane_app::ProgramScreens> screens_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  ProbeDriverSettings driver_settings;
  driver_settings.vsync = environment_flag("ORSANE_PROBE_FORCED_VSYNC");
  driver_settings.transparency_supersampling = environment_flag("ORSANE_PROBE_TRANSPARENCY_SUPERSAMPLING");
  if (const char* bias = std::getenv("ORSANE_PROBE_LOD_BIAS")) driver_settings.lod_bias = std::atoi(bias);
  orsane_app::ProgramExtensions extensions;
  if (const char* watts = std::getenv("ORSANE_PROBE_BOARD_WATTS")) {
    extensions.metrics_sample = [metrics = std::make_shared<ProbeMetrics>(std::atof(watts))] {
      return metrics->next();
    };
  }
  const char* frame_seconds = std::getenv("ORSANE_PROBE_FRAME_SECONDS");
  extensions.register_renderers = [seconds = frame_seconds != nullptr ? std::atof(frame_seconds)
                                                                      : 0.0](orsane_app::SceneRenderers& renderers) {
    orsane_app::register_scene_renderer(renderers, 0, std::make_shared<SolidRenderer>(seconds));
  };
  extensions.driver_api =
      [driver_settings](const api::Device&) -> driver::DriverResult<std::unique_ptr<driver::DriverApi>> {
    return std::make_unique<ProbeDriver>(driver_settings);
  };
  const char* report = std::getenv("ORSANE_PROBE_SCREEN_EVENTS");
  const auto run_size = orsane_program::testing::small_run_size_from_environment();
  if (!run_size) {
    fmt::print(stderr, "{}\n", run_size.error());
    return 1;
  }
  extensions.screens = [report = report != nullptr && std::string_view(report) == "1",
                        size = *run_size]() -> std::unique_ptr<orsane_app::ProgramScreens> {
    auto screens = orsane_program::testing::with_small_runs(orsane_ui::program_screens(false), size);
    if (!report) return screens;
    return std::make_unique<ReportingScreens>(std::move(screens));
  };
  return orsane_app::run_program(arguments, std::move(extensions));
}
