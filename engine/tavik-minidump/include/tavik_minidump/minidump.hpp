#pragma once
// Crash dumps in the minidump format (the public Windows crash-dump layout
// that crash-report services and `minidump_stackwalk` read), written by a
// fatal-signal handler on Linux x86-64.
//
// `install_handler` is called once per process (telemetry does it at start);
// it prepares everything the handler needs, so that the handler itself makes
// only async-signal-safe system calls: no allocation, no stdio, no locks.
// On SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP the handler writes
// "<seconds>-<pid>.dmp" (mode 0600) into the directory with: system
// information, the crashing thread and its registers, the loaded modules from
// /proc/self/maps (with their GNU build ids, so symbols can be matched), the
// exception (signal, code, fault address) and the crashing thread's stack.
// It then puts back the previous handlers and lets the signal take its course.

#include <expected>
#include <filesystem>
#include <string>

namespace tavik_minidump {

// The file-name extension of dumps, for whoever collects them.
inline constexpr std::string_view kDumpExtension = ".dmp";

// Installs the handler writing into `directory` (which must exist). A second
// call in the same process, or an architecture without a context layout here,
// gives an error and leaves the first installation alone.
std::expected<void, std::string> install_handler(const std::filesystem::path& directory);

}  // namespace tavik_minidump
