#pragma once
// The program's road from its process entry to the render loop and back to
// the exit status: parse the command line, install the crash dialog, create
// the engine (which runs the application's feature set-up), take the
// single-instance lock, log the build, choose the language, the GPU and check
// its driver, read the client settings, create the login state and run the
// render loop with the loading screen until the window closes. Main thread.

#include <functional>
#include <span>
#include <string_view>

namespace orsane_app {

class SceneRenderers;

// Returns the process exit status. `scene_renderers`, when given, registers
// the scene renderers of this build at start-up (a test build adds its own).
int run_program(std::span<const std::string_view> argv, std::function<void(SceneRenderers&)> scene_renderers = {});

}  // namespace orsane_app
