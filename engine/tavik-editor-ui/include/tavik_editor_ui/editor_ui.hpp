#pragma once
// Editor tool windows: the menu bar that opens them and the temporary-editor
// flags that remember which are open.

#include <tavik_editor_ui/temp_editor.hpp>
#include <tavik_editor_ui/device_panels.hpp>
#include <tavik_editor_ui/log_panel.hpp>
