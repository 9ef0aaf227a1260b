// The application's own CPU work of one frame (event dispatch with the
// "app_state" tag, pacing decision, interface scale, random value, labels,
// and the frame composition's decisions: scene visibility, world update kind,
// the camera's new frame and movement test, renderer choice, history-reset
// slots and frame counters)
// against the bare render-loop frame it runs in (one graph over the frame's
// output, compiled, executed, submitted and waited for on the first Vulkan
// device). The counter "app_share_percent" is the application's share of the
// frame; the target is at most 2 %.
#include <benchmark/benchmark.h>

#include <chrono>

#include "gpu_bench_support.hpp"
#include "orsane_app/app_flow.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/frame_limiter.hpp"
#include "tavik_camera/controller.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/execute.hpp"

namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using Clock = std::chrono::steady_clock;

// What the composition keeps from frame to frame, outside the engine.
struct CompositionState {
  tavik_camera::CameraController controller = tavik_camera::Camera::from_description({});
  tavik_camera::Camera camera{controller};
  orsane_app::SceneRenderers renderers;
  tavik_temporal_accumulation::TemporalAccumulation history;
  orsane_app::FrameCounters counters;
  bool pending_full_world_update = true;
};

void application_steps(orsane_app::AppFlow& flow, orsane_app::DispatchContext& context,
                       orsane_app::FrameLimiter& limiter, orsane_app::FrameRandom& random, std::uint64_t frame,
                       CompositionState& composition) {
  using namespace orsane_app;
  flow.post(AppEvent::show(UiScreen::of(frame % 2 == 0 ? ScreenKind::StartScreen : ScreenKind::AboutScreen)));
  flow.post(AppEvent::of(AppEventKind::ReturnToStart));
  benchmark::DoNotOptimize(dispatch_events(flow, context));
  const std::optional<double> cap = frame_rate_cap(PacingSituation::Screen, std::nullopt);
  limiter.set_max_fps(cap.has_value(), cap.value_or(0.0));
  benchmark::DoNotOptimize(interface_scale(2560, 1440, 1.0F, false, std::nullopt));
  benchmark::DoNotOptimize(random.next());
  benchmark::DoNotOptimize(frame_in_flight_label(frame));

  const bool shown = scene_shown(flow.app_state.get().kind, std::nullopt);
  composition.counters.check_stop_frame();
  benchmark::DoNotOptimize(choose_world_update(shown, false, composition.pending_full_world_update));
  composition.controller.rig.update(1.0F / 60.0F);
  tavik_camera::Camera::set_viewport_size(composition.controller, 1280, 720);
  composition.camera.new_frame(composition.controller, std::nullopt, composition.counters.frame_index);
  if (composition.camera.has_moved(5e-5F)) composition.history.request_reset();
  benchmark::DoNotOptimize(horizontal_fov(1.0F, 16.0F / 9.0F));
  benchmark::DoNotOptimize(composition.renderers.find(std::nullopt));
  benchmark::DoNotOptimize(composition.history.reset_requested());
  composition.history.end_frame();
  composition.counters.advance();
}

void BM_ApplicationShareOfFrame(benchmark::State& state) {
  tavik_bench::Gpu* gpu = tavik_bench::gpu("app-frame-bench");
  if (gpu == nullptr) {
    state.SkipWithError("no Vulkan device or cooked shader database");
    return;
  }
  api::Device& device = *gpu->devices[0];
  const auto queue = device.graphics_queue();
  api::TextureCreateDesc desc;
  desc.usage = api::TextureUsage::RENDER_TARGET | api::TextureUsage::SAMPLED;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  desc.clear_value = api::ColorClearValue{{0.0F, 0.0F, 0.0F, 1.0F}};
  desc.width = 1280;
  desc.height = 720;
  const std::shared_ptr<api::Texture> output = device.create_texture("Orsane output", desc);
  std::optional<rg::RenderGraphPersistentStore> store;
  store.emplace(device);

  orsane_app::AppFlow flow(orsane_app::crash_report_tag_sink());
  orsane_app::DispatchContext context{nullptr, [](const orsane_app::WindowRequest&) {}, false};
  orsane_app::FrameLimiter limiter;
  orsane_app::FrameRandom random = orsane_app::kFrameRandomStart;
  CompositionState composition;
  Clock::duration bare{}, application{};
  std::uint64_t frame = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    rg::RenderGraph graph(std::move(*store));
    const rg::RenderGraphTexture target = graph.import_texture(output);
    rg::SubmittedExecution submitted = rg::compile(std::move(graph), target).execute_and_submit(device, *queue, {});
    submitted.fence->wait();
    store.emplace(std::move(submitted.executed).release_store());
    const auto middle = Clock::now();
    application_steps(flow, context, limiter, random, frame++, composition);
    const auto end = Clock::now();
    bare += middle - start;
    application += end - middle;
  }
  state.counters["app_share_percent"] = 100.0 * std::chrono::duration<double>(application).count() /
                                        std::chrono::duration<double>(bare + application).count();
}
BENCHMARK(BM_ApplicationShareOfFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
