// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_ui/program_screens.hpp"

namespace {

// The hybrid renderer for the two ray-tracing kinds and for frames outside
// runs. Not called yet: the installation's settings draw the visibility
// buffer indirectly, whose culling kernels and indirect raster pipelines
// ("vbuffer-indirect", "particle-alpha-blend-indirect", ...) are not in the
// shader database, so the first frame drawn with the renderer stops there.
[[maybe_unused]] void register_hybrid_renderer(orsane_app::ProgramExtensions& extensions) {
  extensions.register_renderers = orsane_hybrid_frame::register_hybrid_renderer;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv, argv + argc);
  orsane_app::ProgramExtensions extensions;
  extensions.screens = [] { return orsane_ui::program_screens(orsane_ui::kRestrictedStartMenu); };
  return orsane_app::run_program(arguments, std::move(extensions));
}
