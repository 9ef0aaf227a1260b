#pragma once
// The program's road from its process entry to the render loop and back to
// the exit status: parse the command line, install the crash dialog, create
// the engine (which runs the application's feature set-up), take the
// single-instance lock, log the build, choose the language, the GPU and check
// its driver, read the client settings, create the login state and run the
// render loop with the loading screen until the window closes. Main thread.

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "orsane_app/benchmark_hooks.hpp"
#include "orsane_app/frame_composition.hpp"
#include "orsane_app/screens.hpp"
#include "orsane_auxiliary_driver_api/driver_api.hpp"
#include "orsane_benchmark_camera/photo_mode.hpp"

namespace orsane_app {

// What a build of the program adds beside the application: the scene
// renderers it includes (each registered with `register_scene_renderer`) and,
// where no vendor library answers, the display driver's interface and the
// GPU metrics samples.
struct ProgramExtensions {
  std::function<void(SceneRenderers&)> register_renderers;
  std::function<orsane_auxiliary_driver_api::DriverResult<std::unique_ptr<orsane_auxiliary_driver_api::DriverApi>>(
      const tavik_render_backend_api::Device&)>
      driver_api;
  // Polled on the render thread once per recorded frame in place of the
  // hardware-metrics collector; null: no sample this frame.
  MetricsSampleSource metrics_sample;
  // "VK_EXT_debug_utils" on: validation reports go to the log and name the
  // passes and resources they are about (the test build's runs).
  bool enable_debug_util = false;
  // The main screens the interface draws after the loading phase; none: an empty window.
  std::function<std::unique_ptr<ProgramScreens>()> screens;
  // Where kiosk photos go, on the photo writer's IO threads; none: the writer refuses them.
  orsane_benchmark_camera::KioskSink kiosk_sink;
};

// Returns the process exit status.
int run_program(std::span<const std::string_view> argv, ProgramExtensions extensions = {});

}  // namespace orsane_app
