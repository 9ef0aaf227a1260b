#pragma once
// The developer window "Water waves Settings Editor": sliders over the six
// wave toggles, edited in place under each toggle's write lock, and "Copy as
// YAML", which puts the six values on the interface's clipboard in the form
// "dev.yaml" reads back. A changed value shapes the next frame's normals.
// Render thread, inside an interface frame.

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_procedural_textures {

class WaterWaveSettings {
 public:
  // The window body.
  static void ui();
  // The window while `*open`; its close button clears the flag.
  static void draw_editor(tavik_interface::ExtendedContext& context, bool* open);
};

}  // namespace tavik_procedural_textures
