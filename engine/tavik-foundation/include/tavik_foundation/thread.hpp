#pragma once
// Thread names as the panic report and the logs show them.

#include <string>
#include <string_view>

namespace tavik_foundation {

// Names the calling thread (also in the OS, truncated to its 15-byte limit).
void set_current_thread_name(std::string name);

// The calling thread's name: the one it was given, "main" for the process's
// main thread, or "" when it has none.
std::string_view current_thread_name();

}  // namespace tavik_foundation
