// Every pipeline the terrain dispatches, pinned to where the pass tables sort
// it: no table lists "terrain-tiles", so it is pinned as uncategorized on
// purpose. A new terrain pipeline fails here until pinned.
#include <tavik_terrain/pipeline_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

TEST(TerrainPassNames, NoTableListsTheTerrainPipeline) {
  EXPECT_EQ(pinning::placement_mismatches({{"terrain-tiles", pinning::Placement{}}}, tavik_terrain::kPipelineNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
