#pragma once
// The two data roots of the program. `directory()` is the per-user data
// directory that survives between runs (logs, login token, client settings,
// crash-report data); `engine_data_dir()` is the working-directory root under
// which development and output files (dev.yaml, cooked data, dumps) are found.
// Callers join their own names to either root.
//
// Thread safety: both functions hold no shared state and may be called from any
// thread; concurrent creation of the same folder is harmless.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik_local_persistent_data {

inline constexpr std::string_view kOrganisation = "Vandrel";
inline constexpr std::string_view kApplication = "Tavik";

// `$XDG_DATA_HOME` (or `$HOME/.local/share`) / Vandrel / Tavik, created with
// its parents when missing. Computed afresh on every call. Stops the program
// when the base folder is unknown or the folder cannot be created.
std::filesystem::path directory();

// The relative path "."; it is never resolved, so files under it are found
// relative to the working directory at the time they are opened.
std::filesystem::path engine_data_dir();

// Makes one path component safe for any file system: ASCII letters, digits,
// space, "-", "_" and a "." that is not the first character stay; every other
// character becomes "," + its code point in decimal + "," (a/b -> a,47,b).
std::string sanitize_component(std::string_view component);

}  // namespace tavik_local_persistent_data
