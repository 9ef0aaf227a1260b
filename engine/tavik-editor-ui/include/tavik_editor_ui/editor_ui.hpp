#pragma once
// Editor tool windows: the menu bar that opens them and the temporary-editor
// flags that remember which are open.
