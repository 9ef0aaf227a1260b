#pragma once
// Editor tool windows: the menu bar that opens them and the temporary-editor
// flags that remember which are open; the log panel and the device grids.

#include <tavik_editor_ui/device_panels.hpp>
#include <tavik_editor_ui/log_panel.hpp>
#include <tavik_editor_ui/temp_editor.hpp>
