/*
 * Checks the gathered record against the system's own command-line tools, and the parsers and the
 * one-line description against fixed texts. The machine tests call `collect` and compare its
 * fields with what `hostname`, `free`, `lscpu` and `nproc` print, so these commands must be
 * installed where the tests run. Their output goes through `run`, `number` and `lscpu_field`. The
 * parser and description tests use neither the machine nor its files, so they give the same result
 * everywhere.
 */
#include "orsane_system_info/system_info.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <string>

#include "tavik_foundation/testing/cpu_topology.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace orsane_system_info {
namespace {

using orsane_highscore_api::Bitness;
using orsane_highscore_api::OsType;
using orsane_highscore_api::OsVersion;

// A command that fails marks the test as failed but does not end it, because a function returning
// a value cannot use ASSERT; the caller goes on with whatever was printed.
std::string run(const std::vector<std::string>& command) {
  const auto result = tavik_foundation::testing::run_process(command);
  EXPECT_TRUE(result.succeeded()) << command.front() << ": " << result.start_error << result.standard_error;
  return result.standard_output;
}

// Reads the first run of digits and ignores what surrounds it: "   16318004 kB" gives 16318004.
// The text must contain a digit.
std::uint64_t number(std::string_view text) {
  std::uint64_t value = 0;
  const auto first = text.find_first_of("0123456789");
  std::from_chars(text.data() + first, text.data() + text.size(), value);
  return value;
}

// "Key:   value" of lscpu's output.
std::uint64_t lscpu_field(const std::string& lscpu, std::string_view key) {
  std::istringstream lines(lscpu);
  for (std::string line; std::getline(lines, line);) {
    // The colon is part of the match, so "CPU(s)" does not pick a longer key that begins the same
    // way, and a line such as "On-line CPU(s) list:" does not start with it.
    if (line.starts_with(std::string(key) + ":")) return number(line.substr(key.size() + 1));
  }
  ADD_FAILURE() << "lscpu has no " << key;
  return 0;
}

TEST(SystemInfoOnThisMachine, HostNameMemoryAndProcessorsMatchTheSystemTools) {
  const SystemInfo info = collect();

  std::string host = run({"hostname"});
  // Drops the newline the command prints. Output of newlines alone becomes empty, since npos + 1
  // is 0.
  host.erase(host.find_last_not_of('\n') + 1);
  EXPECT_EQ(info.host_name, host);

  // `-b` prints bytes. The first line is the column header and the second starts with "Mem:",
  // whose first number is the total. Both sides go through `memory_size_text`, so they are
  // compared as rounded for display.
  std::istringstream free_lines(run({"free", "-b"}));
  std::string header, mem_line;
  std::getline(free_lines, header);
  std::getline(free_lines, mem_line);
  ASSERT_TRUE(mem_line.starts_with("Mem:"));
  EXPECT_EQ(info.total_memory, orsane_highscore_api::memory_size_text(number(mem_line.substr(4))));

  const std::string lscpu = run({"lscpu"});
  const auto logical = lscpu_field(lscpu, "CPU(s)");
  // `--all` counts the installed processors; without it the figure would follow this process's CPU
  // affinity.
  EXPECT_EQ(info.cpu_info.processors.size(), number(run({"nproc", "--all"})));
  EXPECT_EQ(info.cpu_info.processors.size(), logical);
  // Cores counted as the kernel groups threads: per-socket figures multiplied
  // out are wrong on processors that mix core kinds.
  EXPECT_EQ(info.cpu_info.cores.size(),
            tavik_foundation::testing::kernel_core_count(tavik_foundation::testing::kernel_processors()));
  EXPECT_TRUE(info.cpu_name.has_value());
  EXPECT_FALSE(info.wine_version.has_value());
  EXPECT_FALSE(info.model_name.has_value());
}

TEST(SystemInfoOnThisMachine, LoadedModulesNameThisProgramAndTheCLibrary) {
  const auto modules = loaded_modules();
  ASSERT_FALSE(modules.empty());
  // The loader lists the main program first, and its name comes from the /proc/self/exe link, so
  // renaming the test binary breaks this line.
  EXPECT_EQ(modules.front().name, "orsane-system-info-tests");
  EXPECT_TRUE(std::ranges::any_of(modules, [](const LoadedModule& module) {
    return module.name.starts_with("libc.so") && module.path.ends_with(module.name);
  }));
}

TEST(SystemInfoOnThisMachine, LaterCallsCopyTheFirstRecordEvenAfterNewModulesLoad) {
  const SystemInfo first = collect();
  // Were the record gathered again, a library mapped only now would show up in the second one. The
  // test does not depend on the load succeeding.
  void* library = ::dlopen("libm.so.6", RTLD_NOW);
  const SystemInfo second = collect();
  if (library != nullptr) ::dlclose(library);
  EXPECT_EQ(first, second);
}

// The three absent results have different causes: no MemTotal line, no number after the key, and a
// unit other than kB.
TEST(LinuxSourceParsers, MemTotalIsReadInKibibytes) {
  EXPECT_EQ(parse_meminfo_total("MemTotal:       24675304 kB\nMemFree: 1 kB\n"), 24675304ull * 1024);
  EXPECT_EQ(parse_meminfo_total("MemFree: 1 kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total("MemTotal: lots kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo_total("MemTotal: 12 MB\n"), std::nullopt);
}

TEST(LinuxSourceParsers, CpuNameIsTheFirstModelName) {
  // The tab before the colon is trimmed from the key, and the walk stops before "other".
  EXPECT_EQ(parse_cpu_model_name("processor\t: 0\nmodel name\t: AMD EPYC\n\nmodel name\t: other\n"), "AMD EPYC");
  EXPECT_EQ(parse_cpu_model_name("processor\t: 0\n"), std::nullopt);
}

TEST(LinuxSourceParsers, OsReleaseGivesTypeVersionCodenameAndBitness) {
  const auto debian = parse_os_release(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\nID=debian\n",
      "x86_64");
  EXPECT_EQ(debian.os_type, OsType::Debian);
  // Without a third argument there is no point release, so the quoted "12" stands as 12.0.0.
  EXPECT_EQ(debian.version, (OsVersion{OsVersion::Semantic{12, 0, 0}}));
  EXPECT_EQ(debian.codename, "bookworm");
  EXPECT_EQ(debian.bitness, Bitness::X64);
  EXPECT_EQ(debian.architecture, "x86_64");

  // The leading zero is dropped: "04" becomes 4. An id outside the table still gets its version
  // and bitness read.
  const auto other = parse_os_release("ID=somelinux\nVERSION_ID=22.04.3\n", "i686");
  EXPECT_EQ(other.os_type, OsType::Linux);
  EXPECT_EQ(other.version, (OsVersion{OsVersion::Semantic{22, 4, 3}}));
  EXPECT_EQ(other.bitness, Bitness::X32);

  EXPECT_EQ(parse_os_release("ID=x\nVERSION_ID=rolling-2024\n", "").version,
            (OsVersion{OsVersion::Custom{"rolling-2024"}}));
  EXPECT_EQ(parse_os_release("", "").version, (OsVersion{OsVersion::Unknown{}}));
}

// Debian's point release comes from /etc/debian_version, not the major
// release of os-release.
TEST(LinuxSourceParsers, DebianVersionGivesThePointRelease) {
  // VERSION_ID stands before ID on purpose: the choice of point release must not depend on the
  // order of the keys.
  const std::string_view bookworm = "VERSION_ID=\"12\"\nID=debian\n";
  struct Case {
    std::string_view os_release;
    std::string_view debian_version;
    OsVersion version;
  };
  // Only a numeric text on a Debian id takes effect. "trixie/sid" is ignored on Debian, which
  // leaves the version Unknown without a VERSION_ID, and on Ubuntu; "12.11" is ignored for another
  // id, which stays at 3.0.0.
  const Case cases[] = {
      {bookworm, "12.11\n", OsVersion{OsVersion::Semantic{12, 11, 0}}},
      {bookworm, "12.0", OsVersion{OsVersion::Semantic{12, 0, 0}}},
      {bookworm, "", OsVersion{OsVersion::Semantic{12, 0, 0}}},
      {"ID=debian\nVERSION_CODENAME=trixie\n", "trixie/sid\n", OsVersion{OsVersion::Unknown{}}},
      {"ID=ubuntu\nVERSION_ID=\"24.04\"\n", "trixie/sid\n", OsVersion{OsVersion::Semantic{24, 4, 0}}},
      {"ID=somelinux\nVERSION_ID=3\n", "12.11", OsVersion{OsVersion::Semantic{3, 0, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_os_release(c.os_release, "x86_64", c.debian_version).version, c.version)
        << c.os_release << " / " << c.debian_version;
  }
}

}  // namespace
}  // namespace orsane_system_info

namespace orsane_system_info {
namespace {

TEST(OsDescription, ListsTypeVersionEditionCodenameAndBitness) {
  // Builds a record with each part given, so a case can leave out the edition or codename with
  // `{}`.
  const auto os = [](OsType type, OsVersion version, std::optional<std::string> edition,
                     std::optional<std::string> codename, Bitness bitness) {
    OsInfo info;
    info.os_type = type;
    info.version = std::move(version);
    info.edition = std::move(edition);
    info.codename = std::move(codename);
    info.bitness = bitness;
    info.architecture = "x86_64";  // never part of the text
    return info;
  };
  struct Case {
    OsInfo os;
    std::string text;
  };
  // The cases cover the four kinds of version. An empty record shows that unknown bitness adds no
  // brackets, and Custom "12" prints as it stands where Semantic would print "12.0.0". The Windows
  // case fixes the order: edition, codename, bitness.
  const std::vector<Case> cases = {
      {OsInfo{}, "Unknown (Unknown version)"},
      {os(OsType::Arch, {OsVersion::Rolling{}}, {}, {}, Bitness::Unknown), "Arch Rolling Release"},
      {os(OsType::Arch, {OsVersion::Rolling{"2024-03-01"}}, {}, {}, Bitness::X64),
       "Arch Rolling Release (2024-03-01) [X64]"},
      {os(OsType::Windows, {OsVersion::Semantic{10, 0, 26100}}, "Windows 11 Pro", "24H2", Bitness::X64),
       "Windows 10.0.26100 (Windows 11 Pro) (24H2) [X64]"},
      {os(OsType::Debian, {OsVersion::Custom{"12"}}, {}, "bookworm", Bitness::X32), "Debian 12 (bookworm) [X32]"},
  };
  for (const Case& c : cases) EXPECT_EQ(os_description(c.os), c.text);
}

}  // namespace
}  // namespace orsane_system_info
