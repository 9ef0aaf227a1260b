#include <orsane_result_files/profiling_scopes.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tavik_source_root.hpp"

namespace orsane_result_files {
namespace {

namespace scopes = profiling_scopes;

void submit_twice() {
  {
    ORSANE_PROFILE_SCOPE(scopes::kFrame[23]);
  }
  {
    ORSANE_PROFILE_SCOPE(scopes::kFrame[25]);
  }
}

TEST(ProfilingScopes, EveryPlaceIsItsOwnScopeEvenUnderASharedName) {
  EXPECT_EQ(scopes::kFrame[23], "Submit");
  EXPECT_EQ(scopes::kFrame[25], "Submit");
  tavik_profiler::set_recording(true);
  submit_twice();
  submit_twice();
  tavik_profiler::set_recording(false);

  const auto trace = nlohmann::json::parse(tavik_profiler::export_chrome_trace());
  std::size_t submits = 0;
  for (const auto& event : trace["traceEvents"]) {
    if (event.value("ph", "") == "X" && event.value("name", "") == "Submit") ++submits;
  }
  EXPECT_EQ(submits, 4U);
}

// What is wrong with the named scopes one source text opens, one line per
// fault: a name outside the tables, an index past a table's end, an argument
// that is neither, or a table's entries opened out of their order (the
// tables list each module's scopes in code order). `opened` collects the
// table entries used.
using Entry = std::pair<std::string, std::size_t>;
std::vector<std::string> scope_faults(const std::string& source, const std::string& file,
                                      std::set<Entry>* opened = nullptr) {
  static const std::regex use(R"(ORSANE_PROFILE_SCOPE\(\s*([^;]*?)\s*\)\s*;)");
  static const std::regex entry(R"((?:[A-Za-z_]\w*::)*(k\w+)\[(\d+)\])");
  static const std::regex literal(R"re("([^"\\]*)")re");
  std::vector<std::string> faults;
  std::map<std::string, std::size_t> last_index;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), use); it != std::sregex_iterator(); ++it) {
    const auto line_start = source.rfind('\n', static_cast<std::size_t>(it->position()));
    if (source.compare(line_start == std::string::npos ? 0 : line_start + 1, 7, "#define") == 0) continue;
    const std::string argument = (*it)[1];
    const std::string where =
        file + ":" + std::to_string(1 + std::count(source.begin(), source.begin() + it->position(), '\n'));
    std::smatch m;
    if (std::regex_match(argument, m, entry)) {
      const auto table = std::ranges::find(scopes::kTables, m[1].str(), &scopes::NamedTable::name);
      const std::size_t index = std::stoul(m[2]);
      if (table == scopes::kTables.end()) {
        faults.push_back(where + ": no scope table " + m[1].str());
      } else if (index >= table->size) {
        faults.push_back(where + ": " + m[1].str() + " has no entry " + m[2].str());
      } else if (const auto last = last_index.find(m[1]); last != last_index.end() && index <= last->second) {
        faults.push_back(where + ": " + m[1].str() + "[" + m[2].str() + "] opened after entry " +
                         std::to_string(last->second));
      }
      last_index[m[1]] = index;
      if (opened != nullptr) opened->emplace(m[1], index);
    } else if (std::regex_match(argument, m, literal)) {
      bool known = false;
      for (const scopes::NamedTable& table : scopes::kTables) {
        const auto at = std::find(table.begin, table.begin + table.size, m[1].str());
        if (at == table.begin + table.size) continue;
        known = true;
        if (opened != nullptr) opened->emplace(std::string(table.name), at - table.begin);
      }
      if (!known) faults.push_back(where + ": \"" + m[1].str() + "\" is not an application scope name");
    } else {
      faults.push_back(where + ": scope name " + argument + " is neither a table entry nor a text");
    }
  }
  return faults;
}

TEST(ProfilingScopes, TheCheckOfOpenedScopesFindsEachFault) {
  // "OPEN(" stands for the macro, so that the scan of the real sources below
  // does not take these deliberately wrong uses for code.
  const struct {
    std::string source;
    std::size_t faults;
  } cases[] = {
      {"{ OPEN(profiling_scopes::kFrame[0]); OPEN(scopes::kFrame[1]); }", 0},
      {R"({ OPEN("Swap camera"); })", 0},
      {R"({ OPEN("Swap the camera"); })", 1},  // renamed where it is opened
      {"{ OPEN(kFrame[30]); }", 1},
      {"{ OPEN(kFrames[0]); }", 1},
      {"{ OPEN(name_of_the_day()); }", 1},
      {"{ OPEN(kDevScene[2]); }\n{ OPEN(kDevScene[1]); }", 1},
  };
  for (const auto& c : cases) {
    std::string source = c.source;
    for (std::size_t at; (at = source.find("OPEN(")) != std::string::npos;)
      source.replace(at, 4, "ORSANE_PROFILE_SCOPE");
    EXPECT_EQ(scope_faults(source, "x.cpp").size(), c.faults) << source;
  }
}

// The steps of the tables that this program does not have, or has at a place
// of its frame where the table's order cannot stand: the sky is updated after
// the world, where the frame's streaming requests settle.
const std::set<Entry> kNotOpened = {
    {"kFrame", 8},         // shaders come whole from the database: nothing streams them
    {"kFrame", 12},        // the sky polls its image and updates after the world
    {"kFrame", 13},        // (as above)
    {"kFrame", 20},        // the debug composer's rows are read after the submission
    {"kFrame", 25},        // the recording submits within its conversion
    {"kDevRendering", 0},  // the luminance histogram is extracted by its pass
    {"kDevRendering", 1},  // the radiance cache's window is drawn by the renderer
};

// The application's own sources: the tests' files, this one among them, open
// scopes of their own and do not count. Every other entry of the tables is
// opened somewhere, so a scope lost in a change is missed here.
TEST(ProfilingScopes, TheApplicationOpensOnlyScopesOfTheTables) {
  std::vector<std::string> faults;
  std::set<Entry> opened;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ORSANE_APP_SOURCE_DIR)) {
    const auto extension = entry.path().extension();
    if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
    if (std::ranges::find(entry.path(), "tests") != entry.path().end()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (source.find("ORSANE_PROFILE_SCOPE(") == std::string::npos) continue;
    const auto found = scope_faults(source, entry.path().string(), &opened);
    faults.insert(faults.end(), found.begin(), found.end());
  }
  std::vector<Entry> missing;
  for (const scopes::NamedTable& table : scopes::kTables) {
    for (std::size_t index = 0; index < table.size; ++index) {
      const Entry entry{std::string(table.name), index};
      if (opened.contains(entry) == kNotOpened.contains(entry)) missing.push_back(entry);
    }
  }
  EXPECT_TRUE(missing.empty()) << "opened against the list of steps the program lacks: "
                               << ::testing::PrintToString(missing);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace orsane_result_files
