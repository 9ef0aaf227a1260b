#pragma once
// Files this process is in the middle of writing, and folders it made for
// result files: what a program ended before it could finish must not leave
// behind. A writer lists its temporary file before creating it and takes it
// off once the file is in place or removed; the result-file checks list every
// folder they create. Whoever ends the process early calls
// `remove_unfinished_files`, which removes every listed file and every listed
// folder that is empty, deepest first; a program that ends normally calls it
// too, so that a run which wrote nothing leaves no empty folder.
//
// Thread safety: one mutex; any thread may call these, a signal handler none.

#include <filesystem>
#include <system_error>

namespace orsane_result_files {

void note_unfinished_file(const std::filesystem::path& path);
void forget_unfinished_file(const std::filesystem::path& path);
void note_made_folder(const std::filesystem::path& path);

// `std::filesystem::create_directories`, listing each folder it made.
std::error_code make_folders(const std::filesystem::path& folder);

// Empties the lists. Failures are ignored: the process is on its way out.
void remove_unfinished_files();

}  // namespace orsane_result_files
