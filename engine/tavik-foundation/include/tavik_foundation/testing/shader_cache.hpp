#pragma once
// For GPU tests: the folder of Mesa's shader cache, made if missing. The
// test script names one for the whole run in MESA_SHADER_CACHE_DIR, so that
// what one build's tests compiled on lavapipe the next build's tests find
// compiled (the driver is the same); run directly, a test keeps
// "mesa-shader-cache" in its working directory. Never the user's cache:
// entries compiled elsewhere would change the first frames' times.

#include <cstdlib>
#include <filesystem>

namespace tavik_foundation::testing {

inline std::filesystem::path shader_cache_dir() {
  const char* named = std::getenv("MESA_SHADER_CACHE_DIR");
  std::filesystem::path dir = named != nullptr && *named != '\0'
                                  ? std::filesystem::path(named)
                                  : std::filesystem::current_path() / "mesa-shader-cache";
  std::filesystem::create_directories(dir);
  return dir;
}

// Points the driver of this process at that folder.
inline void use_shader_cache() {
  const std::filesystem::path dir = shader_cache_dir();
  ::setenv("MESA_SHADER_CACHE_DIR", dir.c_str(), 1);
}

}  // namespace tavik_foundation::testing
