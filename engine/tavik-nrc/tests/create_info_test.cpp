// What an owner's create info becomes: the training resolution derived from
// the configuration's fraction, the counts every buffer is sized by, and the
// limits that refuse a create info before anything is made.

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "tavik_nrc/create_info.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {

// Lets a failed expectation print a size as "120 x 67". GoogleTest finds it by argument-dependent
// lookup, which does not see into the unnamed namespace below, so it has to stay outside it.
void PrintTo(const Resolution& r, std::ostream* out) { *out << r.width << " x " << r.height; }

namespace {

using tavik_nrc_config::NrcConfig;

// Starts from the high preset and changes the fraction alone, so a different training size can
// only come from the fraction.
NrcConfig custom_with_fraction(float fraction) {
  tavik_nrc_config::NrcSettings settings = tavik_nrc_config::high_preset_settings();
  settings.training_path_percentage_per_dimension = fraction;
  return NrcConfig::custom(settings);
}

// Each axis is the inference size times the fraction, truncated, then raised to at least 16 or to
// the whole axis if that is shorter. High works out at 1/16: 1080 / 16 = 67.5 gives 67, while 100
// / 16 = 6.25 gives 16. The inference size is no upper bound: the huge fraction saturates even the
// axis of length 1 to 2^32 - 1.
TEST(NrcCreateInfo, TrainingResolutionFollowsTheFractionWithSixteenAsTheFloor) {
  struct Case {
    const char* name;
    NrcConfig config;
    Resolution inference;
    Resolution training;
  };
  const Case cases[] = {
      {"high at 1080p truncates 67.5", NrcConfig::high(), {1920, 1080}, {120, 67}},
      {"a quarter per axis", custom_with_fraction(0.25f), {1920, 1080}, {480, 270}},
      {"small sizes keep 16 paths per axis", NrcConfig::high(), {100, 100}, {16, 16}},
      {"a fraction of 0 keeps 16 paths per axis", custom_with_fraction(0.0f), {1920, 1080}, {16, 16}},
      {"below 16 the whole axis", NrcConfig::high(), {8, 8}, {8, 8}},
      {"a NaN fraction saturates to 0",
       custom_with_fraction(std::numeric_limits<float>::quiet_NaN()),
       {64, 8},
       {16, 8}},
      {"a negative fraction saturates to 0", custom_with_fraction(-2.0f), {64, 64}, {16, 16}},
      {"a huge fraction saturates", custom_with_fraction(1e30f), {64, 1}, {4294967295u, 4294967295u}},
  };
  for (const Case& c : cases) {
    const NrcCreateInfo info = NrcCreateInfo::from_config(c.config, c.inference.width, c.inference.height, false, 1, 5);
    EXPECT_EQ(info.inference_resolution, c.inference) << c.name;
    EXPECT_EQ(info.training_resolution, c.training) << c.name;
  }
}

// The toggle is shared by the whole process, so high is put back before anything is checked. The
// first create info must keep the configuration it was built with, whereas the second call reads
// the toggle again and gets 120 x 67.
TEST(NrcCreateInfo, FromToggleReadsTheCurrentConfiguration) {
  tavik_nrc_config::kNrcConfig.set(custom_with_fraction(0.25f));
  const NrcCreateInfo custom = NrcCreateInfo::from_toggle(1920, 1080, true, 4, 3);
  tavik_nrc_config::kNrcConfig.set(NrcConfig::high());
  EXPECT_EQ(custom.training_resolution, (Resolution{480, 270}));
  EXPECT_FALSE(custom.config.is_high());
  EXPECT_EQ(custom.inference_mode, (NrcInferenceMode{true, 4}));
  EXPECT_EQ(NrcCreateInfo::from_toggle(1920, 1080, false, 4, 3).training_resolution, (Resolution{120, 67}));
}

// Training is 320 / 16 = 20 by 180 / 16 = 11.25, raised to 16, so 320 paths and, at 5 bounces,
// 1600 vertices. Samples per pixel multiply the inference capacity only in deferred mode: 230400
// vertices there, 57600 without it, although both ask for 4.
TEST(NrcCreateInfo, CountsMultiplyTheResolutionsBySamplesAndBounces) {
  const NrcCreateInfo deferred = NrcCreateInfo::from_config(NrcConfig::high(), 320, 180, true, 4, 5);
  EXPECT_EQ(deferred.inference_vertex_capacity(), 320u * 180u * 4u);
  EXPECT_EQ(deferred.training_paths(), 20u * 16u);
  EXPECT_EQ(deferred.training_vertex_capacity(), 20u * 16u * 5u);
  const NrcCreateInfo immediate = NrcCreateInfo::from_config(NrcConfig::high(), 320, 180, false, 4, 5);
  EXPECT_EQ(immediate.inference_vertex_capacity(), 320u * 180u);
}

TEST(NrcCreateInfo, ALimitOutsideItsRangeIsRefusedByName) {
  // Builds a create info that passes and then applies one change, so a refusal comes from that
  // change. The training size is derived before the change: 64 / 16 = 4 is raised to 16 per axis,
  // giving 16 * 16 * 5 = 1280 vertices whatever the inference size becomes later.
  const auto make = [](auto change) {
    NrcCreateInfo info = NrcCreateInfo::from_config(NrcConfig::high(), 64, 64, true, 2, 5);
    change(info);
    return info;
  };
  tavik_nrc_config::NrcSettings flat = tavik_nrc_config::high_preset_settings();
  std::get<tavik_nn::MultiResolutionLatentGridConfig>(flat.positional_encoding).dims = 2;
  // Dense levels of 512³ points and up: more than 2^32 - 1 entries by level 3.
  tavik_nrc_config::NrcSettings huge = tavik_nrc_config::high_preset_settings();
  // Doubling the resolution multiplies a level's points by 8: 2^27, 2^30, then 2^33, which alone
  // is past 32 bits.
  huge.positional_encoding = tavik_nn::MultiResolutionLatentGridConfig{.dims = 3,
                                                                       .n_levels = 4,
                                                                       .base_resolution = 512,
                                                                       .per_level_scale = 2.0f,
                                                                       .grid_type = tavik_nn::GridType::dense()};
  struct Case {
    NrcCreateInfo info;
    std::string error;  // empty: accepted
  };
  // Accepted cases sit beside the refused ones to pin the edges: 0 samples pass when inference is
  // not deferred, and 2 bounces is the lowest limit allowed. The last case has 65536 * 65536 * 2 =
  // 8589934592 inference vertices, so the count must be formed in 64 bits to be reported
  // correctly.
  const Case cases[] = {
      {make([](NrcCreateInfo&) {}), ""},
      {make([](NrcCreateInfo& i) { i.inference_resolution = {0, 64}; }),
       "inference_resolution must be non-zero, got (0, 64)"},
      {make([](NrcCreateInfo& i) { i.inference_mode.spp = 0; }),
       "Deferred inference mode spp must be at least 1, got 0"},
      {make([](NrcCreateInfo& i) { i.inference_mode = {false, 0}; }), ""},
      {make([](NrcCreateInfo& i) { i.training_resolution = {16, 0}; }),
       "training_resolution must be non-zero, got (16, 0)"},
      {make([](NrcCreateInfo& i) { i.max_training_bounces = 1; }),
       "max_training_bounces must be greater than 1, got 1"},
      {make([](NrcCreateInfo& i) { i.max_training_bounces = 2; }), ""},
      {make([&](NrcCreateInfo& i) { i.config = NrcConfig::custom(flat); }), "the latent grid's dims must be 3, got 2"},
      {make([&](NrcCreateInfo& i) { i.config = NrcConfig::custom(huge); }),
       "MultiResolutionLatentGrid holds more than 2^32 - 1 entries at level 3"},
      {make([](NrcCreateInfo& i) { i.inference_resolution = {65536, 65536}; }),
       "the cache's vertex counts must fit 32 bits, got 8589934592 inference and 1280 training"},
  };
  for (const Case& c : cases) {
    const auto checked = check_create_info(c.info);
    // The error is read only when the check failed; comparing the full text also catches a refusal
    // for the wrong reason.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
}

}  // namespace
}  // namespace tavik_nrc
