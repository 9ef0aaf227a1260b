// The orsane program: everything it does starts in `orsane_app::run_program`.
#include <string_view>
#include <utility>
#include <vector>

#include "orsane_app/program.hpp"
#include "orsane_hybrid_frame/hybrid_scene_renderer.hpp"
#include "orsane_ui/program_screens.hpp"

namespace {

// The hybrid renderer for the two ray-tracing kinds and for frames outside
// runs. Not called yet: the visibility buffer's alpha-tested and decal
// kernels are not in the shader database, and a frame that draws with the
// renderer stops at the first of them.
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
