#include <orsane_result_files/profiling_scopes.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace orsane_result_files {
namespace {

namespace scopes = profiling_scopes;

void submit_twice() {
  { ORSANE_PROFILE_SCOPE(scopes::kFrame[23]); }
  { ORSANE_PROFILE_SCOPE(scopes::kFrame[25]); }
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

}  // namespace
}  // namespace orsane_result_files
