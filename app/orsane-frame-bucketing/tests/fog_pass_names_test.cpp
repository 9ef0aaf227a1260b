// Every pass the volumetric fog records and every pipeline it dispatches,
// pinned to where the tables sort it: no table lists the fog, so each is
// pinned as uncategorized on purpose. A new fog pass fails here until pinned.
#include <tavik_volumetric_fog/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

#include <map>
#include <string>

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

std::map<std::string, Placement> all_unlisted(std::span<const std::string_view> names) {
  std::map<std::string, Placement> pinned;
  for (const std::string_view name : names) pinned.emplace(std::string(name), Placement{});
  return pinned;
}

TEST(FogPassNames, NoTableListsAFogPassOrPipeline) {
  EXPECT_EQ(
      pinning::placement_mismatches(all_unlisted(tavik_volumetric_fog::kPassNames), tavik_volumetric_fog::kPassNames),
      "");
  EXPECT_EQ(pinning::placement_mismatches(all_unlisted(tavik_volumetric_fog::kPipelineNames),
                                          tavik_volumetric_fog::kPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
