#pragma once
// The developer window "Water Transmittance Editor": a colour editor and a
// slider over the two transmittance toggles, edited in place under each
// toggle's write lock (the changed flag is left alone), and "Copy as YAML",
// which puts both values on the interface's clipboard in the form "dev.yaml"
// reads back. Render thread, inside an interface frame.

#include <array>
#include <string>

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_water_api {

// Two lines, no final line feed: "water-transmittance-color: [r, g, b]" with
// each component in its shortest 32-bit form with a decimal point (exponent
// form below 1e-4 or from 1e16 on), and "water-transmittance-at-distance: "
// with the distance in its shortest plain decimal form.
std::string transmittance_yaml(const std::array<float, 3>& color, float at_distance);

class WaterTransmittanceEditor {
 public:
  // The window body; ends by reserving the window's remaining space.
  static void ui();
};

// The window while `*open`; its close button clears the flag.
void draw_water_transmittance_editor(tavik_interface::ExtendedContext& context, bool* open);

}  // namespace tavik_water_api
