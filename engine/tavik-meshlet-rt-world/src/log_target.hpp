/*
 * Gives the PTLAS log messages one shared target name.
 */
#pragma once
#include <string_view>

namespace tavik_meshlet_rt_world {
inline constexpr std::string_view kLogTarget = "tavik_meshlet_rt_world::meshlet_raytraced_world";
}
