#pragma once
// What this build of the program says about itself (version, source commit,
// branch, builder), fixed when the build was configured.

#include "tavik_build_info/build_info.hpp"

namespace orsane_app {

const tavik_build_info::BuildInfo& program_build_info();

}  // namespace orsane_app
