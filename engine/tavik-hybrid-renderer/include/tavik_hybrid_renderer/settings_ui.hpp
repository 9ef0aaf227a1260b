#pragma once
// The hybrid renderer's settings panel, the body of the "Hybrid renderer"
// window: a check box per switch, the backing cache of global illumination
// (with the standalone cache's debug render while that cache is chosen) and
// the opacity micromap view. Each control edits its toggle in place under the
// toggle's write lock, so panel edits leave the changed flags alone. A switch
// the renderer reads at construction ("Restir") acts only on the next
// renderer made. Render thread only, inside an ImGui window.

#include <functional>

namespace tavik_hybrid_renderer {

// `irradiance_probes` draws the probes' own editor when the renderer owns
// probes; empty, their section is left out.
void draw_settings_ui(const std::function<void()>& irradiance_probes = {});

}  // namespace tavik_hybrid_renderer
