#pragma once
// Dashing of paths: the dashes of a pattern laid along a path's arc length,
// as a new path of move-to, line-to and cubic-to elements.

#include "tavik_svg/document.hpp"

namespace tavik_svg::dash {

// `accuracy` bounds the error of the arc lengths measured along the path.
Path dash(const Path& path, const DashPattern& pattern, double accuracy);

}  // namespace tavik_svg::dash

namespace tavik_svg {

// The sum of the arc lengths of all segments (closing lines included).
double path_length(const Path& path);

}  // namespace tavik_svg
