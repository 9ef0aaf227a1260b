#pragma once
// The benchmark scene as the program draws it, for the benchmarks that time
// single passes of its frames: the scene the build cooked into the program's
// store, streamed in as the program streams it, drawn through the program's
// frame composer with the hybrid renderer, the program's start-up presets
// and a running benchmark kind's preset and defaults, from a camera held at a
// chosen time of the scene's main sequence. Each finished frame's GPU scopes
// (every pass timed with a timestamp pair, as the program ships) are summed
// by name. Render thread only; made once per process.

#include <algorithm>
#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "gpu_bench_support.hpp"
#include "orsane_app/app_flow.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/scene_content.hpp"
#include "orsane_benchmark_camera/benchmark_sequencing.hpp"
#include "orsane_benchmark_settings/benchmark_settings.hpp"
#include "orsane_core/features.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "tavik_foundation/channel.hpp"
#include "tavik_render_backend_api/profiling.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_scene_cook/default_scene.hpp"

namespace tavik_bench {

using orsane_benchmark_settings::BenchmarkKind;
using orsane_benchmark_settings::RenderMode;

// A running benchmark of one kind whose camera holds at one time of the main
// sequence; it keeps the GPU seconds of the last frame that came back with timings.
class HeldCameraRun final : public orsane_app::RunFrameHooks {
 public:
  void set_scope_names(std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> names) override {
    names_ = std::move(names);
  }
  std::optional<std::uint8_t> benchmark_kind() const override { return kind; }
  bool advance_camera_sequence(const tavik_global_time::GlobalTime&) override { return false; }
  std::expected<void, std::string> update_benchmark(const orsane_app::BenchmarkFrame& frame,
                                                    orsane_app::AppFlow&) override {
    if (frame.gpu_results.empty() || names_ == nullptr) return {};
    scope_seconds.clear();
    for (const auto& result : frame.gpu_results) {
      for (const auto& scope : result.gpu_scopes) {
        const std::optional<std::string_view> name = names_->resolve(scope.name_key);
        if (!name) continue;
        const std::int64_t nanoseconds = scope.end.total_nanoseconds() - scope.start.total_nanoseconds();
        scope_seconds[std::string(*name)] += static_cast<double>(nanoseconds) * 1e-9;
      }
    }
    ++timed_frames;
    return {};
  }
  tavik_camera::CameraController* active_camera() override { return sequencing ? &sequencing->camera() : nullptr; }
  std::unique_ptr<tavik_camera::CameraDriver> camera_driver() override {
    return sequencing ? sequencing->camera_driver() : nullptr;
  }

  std::optional<std::uint8_t> kind;
  std::optional<orsane_benchmark_camera::BenchmarkSequencing> sequencing;
  // Of the last frame that came back with timings: seconds per scope name, a
  // name's scopes added up.
  std::map<std::string, double, std::less<>> scope_seconds;
  std::uint64_t timed_frames = 0;

 private:
  std::shared_ptr<tavik_render_backend_api::ScopeNameInterner> names_;
};

class BenchmarkScene {
 public:
  // The frames the composer keeps in flight: a frame's timings come back this
  // many frames after it was drawn.
  static constexpr int kFramesInFlight = 3;

  // Streams the scene in; an error message, or empty.
  std::string load(Gpu& g, std::uint32_t width, std::uint32_t height) {
    tavik_render_backend_api::Device& device = *g.devices[0];
    auto streaming = std::make_shared<tavik_streaming_system::StreamingSystem>(
        tavik_streaming_system::StreamingSystemDesc{{shader_store()}, false});
    if (auto recipe = orsane_app::set_program_build_recipe(*streaming); !recipe) return recipe.error();
    auto content = orsane_app::SceneContent::create(g.devices[0], *g.database.database, std::move(streaming),
                                                    {std::string(tavik_scene_cook::kWorldName), {}});
    if (!content) return content.error();
    content_ = std::move(*content);
    // One frame in flight, as the determinism check draws: each frame sees what the one before it read back.
    composer_.emplace(orsane_app::FrameComposerDesc{g.devices[0], g.database.database.get(), content_.get(),
                                                    std::nullopt, std::nullopt, false, nullptr, true});
    for (const BenchmarkKind kind : {BenchmarkKind::RayTracingInline, BenchmarkKind::RayTracingPipeline}) {
      composer_->renderers().set(static_cast<std::uint8_t>(kind),
                                 std::make_shared<orsane_hybrid_frame::HybridSceneRenderer>());
    }
    composer_->renderers().set(std::nullopt, std::make_shared<orsane_hybrid_frame::HybridSceneRenderer>());
    composer_->set_hooks(&run_);
    output_ = orsane_app::FrameComposer::create_output(device, width, height, true);
    store_.emplace(device);
    // The loading screen, as the program streams a scene in before it shows it.
    flow_.app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::Loading));
    // What the loading screen waits for at most.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    int settled = 0;
    while (settled < 2 && std::chrono::steady_clock::now() < deadline) {
      if (!frame()) return "a frame could not be composed";
      settled = content_->ready(true) ? settled + 1 : 0;
    }
    if (settled < 2) return "the benchmark scene did not load within the deadline";
    const orsane_benchmark_camera::ScenePresetCameras presets(content_->scene(),
                                                              *content_->streaming().asset_database());
    main_ = orsane_benchmark_camera::SequenceCamera::find(orsane_benchmark_camera::kMainSequenceCamera, presets);
    if (!main_) return "the scene has no main sequence with its animation";
    return {};
  }

  // The main sequence's length in seconds.
  double sequence_seconds() const { return main_ ? double(main_->animation.duration_seconds()) : 0.0; }

  // From the next frame on, a running benchmark of `kind` with its preset
  // and defaults, its camera held at `at_seconds` of the main sequence.
  bool hold(BenchmarkKind kind, RenderMode mode, double at_seconds) {
    orsane_core::RunSettings settings;
    settings.kind = kind;
    settings.mode = mode;
    settings.values = orsane_core::BenchmarkDefinition::for_kind(kind).defaults();
    std::vector<orsane_benchmark_settings::WindowRequest> requests;
    orsane_benchmark_settings::BenchmarkSettings::from_run(settings).apply_to_toggles(requests);
    const orsane_benchmark_camera::ScenePresetCameras presets(content_->scene(),
                                                              *content_->streaming().asset_database());
    run_.sequencing = orsane_benchmark_camera::BenchmarkSequencing::find_sequence(presets);
    if (!run_.sequencing) return false;
    run_.sequencing->advance(
        std::chrono::duration_cast<tavik_global_time::Duration>(std::chrono::duration<double>(at_seconds)));
    run_.kind = static_cast<std::uint8_t>(kind);
    orsane_app::UiScreen screen = orsane_app::UiScreen::of(orsane_app::ScreenKind::RunBenchmark);
    screen.run = std::make_shared<orsane_app::RunObject>();
    flow_.app_state.set(std::move(screen));
    return true;
  }

  // One composed frame, waited for; false when it could not be composed.
  bool frame() {
    content_->streaming().update();
    auto composed = composer_->compose({std::move(*store_), output_, nullptr, nullptr}, flow_);
    if (!composed) return false;
    composed->fence->wait();
    store_.emplace(std::move(composed->store));
    return composer_->finish(flow_, output_).has_value();
  }

  // Draws `warm_up` frames of the run, whose timings are dropped (the driver
  // compiles pipelines, histories fill, the frames of the last hold come
  // back), after those that settle its first view, then one more; the GPU
  // seconds of the frames' scopes whose name `matches`, of the last frame
  // that came back with timings. Negative when no frame could be composed or
  // none came back timed.
  template <class Matches>
  double timed_frame(int warm_up, const Matches& matches) {
    // A run's first view after the loading screen is drawn again while its
    // texture pages settle, up to the composer's bound, and none of those
    // drawings is timed or shown to the run: they are no warm-up frames.
    for (int i = 0; i < warm_up;) {
      if (!frame()) return -1.0;
      if (!composer_->settling_first_view()) ++i;
    }
    const std::uint64_t before = run_.timed_frames;
    if (!frame()) return -1.0;
    if (run_.timed_frames == before) return -1.0;
    return last_scope_seconds(matches);
  }

  // The GPU seconds of the scopes whose name `matches`, of the last frame
  // that came back with timings.
  template <class Matches>
  double last_scope_seconds(const Matches& matches) const {
    double seconds = 0.0;
    for (const auto& [name, scope] : run_.scope_seconds) {
      if (matches(std::string_view(name))) seconds += scope;
    }
    return seconds;
  }

  // What the textures and the buffers of these names hold in the next
  // frame, read back as the inspection server reads a running frame; a name
  // no pass wrote has no answer. `after_read`, when given, runs once that
  // frame has finished and before the next is composed, while the world and
  // the camera still hold what that frame drew with. `buffers_at` names
  // buffers as they stood at a version of theirs (1 after the first pass
  // that writes one), answered under "name@version".
  std::map<std::string, tavik_render_graph::InspectionReadbackAnswer, std::less<>> inspect(
      std::span<const std::string_view> textures, std::span<const std::string_view> buffers = {},
      const std::function<void()>& after_read = {},
      std::span<const std::pair<std::string_view, std::uint32_t>> buffers_at = {}) {
    namespace rg = tavik_render_graph;
    auto [sender, receiver] = tavik_foundation::channel<rg::InspectionReadbackRequest>();
    auto [reply, answers] = tavik_foundation::channel<rg::InspectionReadbackAnswer>();
    // A buffer's answer carries no name: each buffer is answered on a channel of its own.
    std::vector<tavik_foundation::Receiver<rg::InspectionReadbackAnswer>> buffer_answers;
    store_->set_link(std::make_shared<rg::InspectionLink>(std::move(receiver)));
    for (std::uint8_t i = 0; i < textures.size(); ++i) {
      (void)sender.send(rg::InspectionTextureRequest{reply, std::string(textures[i]), std::nullopt, i});
    }
    for (const std::string_view buffer : buffers) {
      auto [buffer_reply, buffer_answer] = tavik_foundation::channel<rg::InspectionReadbackAnswer>();
      (void)sender.send(rg::InspectionBufferRequest{std::move(buffer_reply), std::string(buffer), std::nullopt});
      buffer_answers.push_back(std::move(buffer_answer));
    }
    std::vector<std::string> answered_as(buffers.begin(), buffers.end());
    for (const auto& [buffer, version] : buffers_at) {
      auto [buffer_reply, buffer_answer] = tavik_foundation::channel<rg::InspectionReadbackAnswer>();
      (void)sender.send(rg::InspectionBufferRequest{std::move(buffer_reply), std::string(buffer), version});
      buffer_answers.push_back(std::move(buffer_answer));
      answered_as.push_back(fmt::format("{}@{}", buffer, version));
    }
    // The answers come with the execution of the frame after the one read.
    bool drawn = frame();
    if (drawn && after_read) after_read();
    drawn = drawn && frame();
    store_->set_link(nullptr);
    std::map<std::string, rg::InspectionReadbackAnswer, std::less<>> named;
    if (!drawn) return named;
    for (rg::InspectionReadbackAnswer& answer : answers.drain()) {
      if (answer.texture && answer.texture->extra < textures.size()) {
        named.emplace(textures[answer.texture->extra], std::move(answer));
      }
    }
    for (std::size_t i = 0; i < answered_as.size(); ++i) {
      for (rg::InspectionReadbackAnswer& answer : buffer_answers[i].drain())
        named.emplace(answered_as[i], std::move(answer));
    }
    return named;
  }

  const orsane_app::FrameComposer& composer() const { return *composer_; }
  orsane_app::SceneContent& content() { return *content_; }

 private:
  std::unique_ptr<orsane_app::SceneContent> content_;
  std::optional<orsane_app::FrameComposer> composer_;
  std::shared_ptr<tavik_render_backend_api::Texture> output_;
  orsane_app::AppFlow flow_{[](std::string_view, std::string_view) {}};
  std::optional<tavik_render_graph::RenderGraphPersistentStore> store_;
  HeldCameraRun run_;
  std::optional<orsane_benchmark_camera::SequenceCamera> main_;
};

// The devices with GPU-scope timing as shipped, after the program's start-up
// presets (the retail preset and the platform's profile) were applied, as
// the engine's creation applies them; null without a device or a database.
inline Gpu* shipped_gpu(const char* name) {
  static const bool applied = [] {
    orsane_core::apply_platform_profile();
    return true;
  }();
  static_cast<void>(applied);
  return gpu(name, ScopeTiming::Shipped);
}

// The scene, loaded once per process at `width` × `height` on the devices of
// `shipped_gpu(name)`; null, with the reason given to `state`, without them,
// when the scene did not load, or when it was loaded at another extent.
inline BenchmarkScene* benchmark_scene(benchmark::State& state, const char* name, std::uint32_t width,
                                       std::uint32_t height) {
  static const std::array<std::uint32_t, 2> loaded_extent{width, height};
  if (loaded_extent != std::array{width, height}) {
    state.SkipWithError(fmt::format("the scene is loaded at {}×{} in this process: run the cases of {}×{} in one "
                                    "of their own",
                                    loaded_extent[0], loaded_extent[1], width, height)
                            .c_str());
    return nullptr;
  }
  Gpu* g = shipped_gpu(name);
  if (g == nullptr) {
    state.SkipWithError("no Vulkan device or no cooked shader database");
    return nullptr;
  }
  static BenchmarkScene* const scene = new BenchmarkScene;
  static const std::string loaded = scene->load(*g, width, height);
  if (!loaded.empty()) {
    state.SkipWithError(loaded.c_str());
    return nullptr;
  }
  return scene;
}

// Runs the state's iterations after `warm_up` frames, one composed frame
// each, timed by the GPU seconds of its scopes that `matches` picks; their
// mean, or negative, with the reason given to `state`, when a frame could
// not be composed or came back without such scopes.
template <class Matches>
double timed_iterations(benchmark::State& state, BenchmarkScene& scene, int warm_up, const Matches& matches) {
  constexpr const char* kNoScopes = "a frame could not be composed, or came back without the scopes timed";
  if (scene.timed_frame(warm_up, matches) <= 0.0) {
    state.SkipWithError(kNoScopes);
    return -1.0;
  }
  double total = 0;
  for (auto _ : state) {
    const double seconds = scene.timed_frame(0, matches);
    if (seconds <= 0.0) {
      state.SkipWithError(kNoScopes);
      return -1.0;
    }
    state.SetIterationTime(seconds);
    total += seconds;
  }
  return total / static_cast<double>(state.iterations());
}

}  // namespace tavik_bench
