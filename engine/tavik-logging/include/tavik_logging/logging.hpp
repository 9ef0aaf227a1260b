#pragma once
// The process's one logger. `init` is called once, during engine creation: it
// writes every record that passes the filter as one line to
// "<per-user data>/.logs/<app in snake case>.log" (appended across runs) and to
// standard output, and chains a panic hook that puts panics into the log. The
// filter is TAVIK_LOG when set, else the level toggle (log_level_feature.hpp).
//
// Thread safety: records may come from any thread; each output writes whole
// lines under its own lock. The flags are atomic and only ever become true.

#include <string>
#include <string_view>

namespace tavik_logging {

// Records of the interface text-layout library (this target, or below it with
// "::") are dropped at every level, whatever the filter says.
inline constexpr std::string_view kTextLayoutTarget = "tavik_text_layout";

// The environment variable holding the filter (env_filter.hpp).
inline constexpr std::string_view kFilterVariable = "TAVIK_LOG";

// Installs the logger. Stops the program when the log folder or file cannot be
// made, or when a logger is already installed ("A logger has already been set!").
void init(std::string_view application_name);

// While one lives, the records of its thread go to the log file only: for a
// message the program tells its user itself on standard error, which a
// terminal that shows standard output too would otherwise show twice.
class FileOnlyRecords {
 public:
  FileOnlyRecords();
  ~FileOnlyRecords();
  FileOnlyRecords(const FileOnlyRecords&) = delete;
  FileOnlyRecords& operator=(const FileOnlyRecords&) = delete;
};

bool error_logged();
bool warning_logged();

// "Orsane" -> "orsane.log", "MyApp" -> "my_app.log": words split at
// non-alphanumeric characters and lower-to-upper changes, lower-cased, joined by "_".
std::string log_file_name(std::string_view application_name);

}  // namespace tavik_logging
