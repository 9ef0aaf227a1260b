// Every pass the irradiance probe volume records and every pipeline it
// dispatches, pinned to where the tables sort them: no table lists them, so
// they are pinned as uncategorized on purpose. A new probe pass or kernel
// fails here until pinned.
#include <tavik_irradiance_probes/pass_names.hpp>

#include <gtest/gtest.h>

#include "pinned_names.hpp"

namespace orsane_frame_bucketing {
namespace {

using pinning::Placement;

TEST(ProbePassNames, EachProbePassAndPipelineSortsWhereItIsPinned) {
  const Placement unlisted{};
  EXPECT_EQ(pinning::placement_mismatches({{"irradiance-probe-classify", unlisted},
                                           {"irradiance-probe-trace", unlisted},
                                           {"irradiance-probe-trace-pipeline", unlisted},
                                           {"irradiance-probe-post-classify", unlisted},
                                           {"irradiance-probe-update-irradiance", unlisted},
                                           {"irradiance-probe-update-visibility", unlisted},
                                           {"irradiance-probe-debug", unlisted},
                                           {"irradiance-probe-debug-composite", unlisted}},
                                          tavik_irradiance_probes::kPipelineNames),
            "");
  EXPECT_EQ(pinning::placement_mismatches({{"Clear Probe State", unlisted},
                                           {"Irradiance Probe Classify", unlisted},
                                           {"Irradiance Probe Trace", unlisted},
                                           {"Irradiance Probe Post-Classify", unlisted},
                                           {"Irradiance Probe Update Irradiance", unlisted},
                                           {"Irradiance Probe Update Visibility", unlisted},
                                           {"Clear Irradiance Probe Debug Color", unlisted},
                                           {"Render Irradiance Probe Debug Spheres", unlisted},
                                           {"Composite Irradiance Probe Debug", unlisted}},
                                          tavik_irradiance_probes::kPassNames),
            "");
}

}  // namespace
}  // namespace orsane_frame_bucketing
