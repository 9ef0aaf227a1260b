// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_ui/program_screens.hpp"

namespace {

// The hybrid renderer for the two ray-tracing kinds and for frames outside runs.
void register_hybrid_renderer(orsane_app::ProgramExtensions& extensions) {
  extensions.register_renderers = orsane_hybrid_frame::register_hybrid_renderer;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  extensions.screens = [] { return orsane_ui::program_screens(orsane_ui::kRestrictedStartMenu); };
  register_hybrid_renderer(extensions);
  return orsane_app::run_program(arguments, std::move(extensions));
}
