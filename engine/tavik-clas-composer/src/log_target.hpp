/*
 * Gives log calls that include it one shared target string.
 */
#pragma once
#include <string_view>

namespace tavik_clas_composer {
inline constexpr std::string_view kLogTarget = "tavik_clas_composer::meshlet_clas_composer";
}
