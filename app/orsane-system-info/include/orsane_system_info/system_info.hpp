#pragma once
// The system information of a run record: host, processor name and topology,
// memory size, operating system, the modules loaded into this process and the
// Wine version. `collect` gathers it once per process (concurrent first
// callers wait for the same gathering) and hands out copies. The parsers of
// the Linux sources are public so they can be checked against fixed texts.

#include <orsane_highscore_api/system_info.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_system_info {

using orsane_highscore_api::LoadedModule;
using orsane_highscore_api::OsInfo;
using orsane_highscore_api::SystemInfo;

// A copy of the process-wide record.
SystemInfo collect();

// The operating system as one line: its type's name, the version (" (Unknown
// version)", or a space and "10.0.26100", "Rolling Release", "Rolling Release
// (2024-03-01)" or the custom text), " (<edition>)", " (<codename>)" and
// " [<bitness>]" where known. The architecture is not part of it.
std::string os_description(const OsInfo& os);

// The shared objects mapped into this process, in the loader's order: the file
// name and the full path. The main program (which has no path of its own in
// the loader's list) is reported through /proc/self/exe.
std::vector<LoadedModule> loaded_modules();

// The Wine version when the program runs under Wine or Proton. Native Linux
// builds never do, so this is always absent; the callers keep their Wine
// branches for the Windows build.
std::optional<std::string> wine_version();

// "MemTotal:  16318004 kB" of /proc/meminfo, in bytes.
std::optional<std::uint64_t> parse_meminfo_total(std::string_view meminfo);
// The first "model name" of /proc/cpuinfo.
std::optional<std::string> parse_cpu_model_name(std::string_view cpuinfo);
// The /etc/os-release fields as the record's operating-system description.
// Debian's os-release names only the major release ("12"); its point release
// ("12.11") is in /etc/debian_version, which `debian_version` holds (ignored
// when it is not a number, as on testing: "trixie/sid").
OsInfo parse_os_release(std::string_view os_release, std::string_view machine, std::string_view debian_version = {});

}  // namespace orsane_system_info
