// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_path_tracing_frame/pipeline_scene_renderer.hpp"
#include "orsane_path_tracing_frame/wavefront_scene_renderer.hpp"
#include "orsane_path_tracing_frame/work_graph_scene_renderer.hpp"
#include "orsane_ui/kiosk_mode_ui.hpp"
#include "orsane_ui/program_screens.hpp"

namespace {

using RendererRegistration = void (*)(orsane_app::SceneRenderers&);

// Every scene renderer the program draws with, each registering its kinds.
const std::vector<RendererRegistration>& renderer_registrations() {
  static const std::vector<RendererRegistration> registrations{
      // The two ray-tracing kinds and frames outside runs.
      orsane_hybrid_frame::register_hybrid_renderer,
      orsane_path_tracing_frame::register_wavefront_renderer,
      orsane_path_tracing_frame::register_pipeline_renderer,
      orsane_path_tracing_frame::register_work_graph_renderer,
  };
  return registrations;
}

void register_renderers(orsane_app::ProgramExtensions& extensions) {
  extensions.register_renderers = [](orsane_app::SceneRenderers& renderers) {
    for (const RendererRegistration registration : renderer_registrations()) registration(renderers);
  };
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  // Asked for, but the retail preset turns them off ("a4aeedd4d5be773b"):
  // only a developer's "dev.yaml" that sets that toggle false names the
  // passes and resources in validation reports.
  extensions.enable_debug_util = true;
  // Kiosk photos go to the score service's gallery; the photo-mode screen shows their download code.
  auto kiosk = std::make_shared<orsane_ui::kiosk_mode_ui::KioskSubmission>();
  extensions.kiosk_sink = orsane_ui::kiosk_mode_ui::screenshot_sink(kiosk);
  extensions.screens = [kiosk] { return orsane_ui::program_screens(orsane_ui::kRestrictedStartMenu, {}, kiosk); };
  register_renderers(extensions);
  return orsane_app::run_program(arguments, std::move(extensions));
}
