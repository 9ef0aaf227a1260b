#pragma once
// The log target of the result-file writers: the module name the logs of the
// results export have always been filtered by.

#include <string_view>

namespace orsane_result_files {

inline constexpr std::string_view kLogTarget = "orsane::benchmark::disk_writer";

}  // namespace orsane_result_files
