#pragma once
// The engine's immediate-mode interface toolkit over Dear ImGui: the renderer
// that draws ImGui frames through the render graph, the texture registry,
// the extended context with framed windows and toasts, styling and fonts,
// sortable tables, plots, colour widgets and paint callbacks.
