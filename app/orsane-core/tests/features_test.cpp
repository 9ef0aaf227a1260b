// The platform set-up: a real "dev.yaml" in a temporary data directory beats
// the retail preset and the profile, forced rows overwrite it, the profile
// beats the preset, and the adjustments follow kiosk mode, controller
// navigation and the demo. Each case uses a registry of its own so that the
// program's toggles stay untouched.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "orsane_core/features.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_post/post.hpp"

namespace orsane_core {
namespace {

namespace ft = tavik_feature_toggles;

// Toggles of the identifiers the set-up writes, with their value types and retail values.
struct Toggles {
  ft::DevelopmentFeatureToggle<bool> benchmark_mode{true, "0f9a300b98acd091"};
  ft::DevelopmentFeatureToggle<std::optional<std::string>> world_name{std::nullopt, "09e18974585e685c"};
  ft::DevelopmentFeatureToggle<bool> skip_driver_check{true, "83cfa0f64527a5ee"};
  ft::DevelopmentFeatureToggle<bool> depth_of_field{false, "5dd9190956a3675f"};
  ft::DevelopmentFeatureToggle<bool> force_dx12{false, "dbe933740bb4b272"};
  ft::DevelopmentFeatureToggle<bool> gamepad{false, "c9805807d9347561"};
  ft::DevelopmentFeatureToggle<std::string> score_service{"https://api-dev.orsane.example", "e14bf977eb86b1d4"};
  ft::DevelopmentFeatureToggle<bool> kiosk{false, "2fa3eadc1d2306d9"};
  ft::DevelopmentFeatureToggle<bool> controller_navigation{false, "f943def648e807aa"};
  ft::DevelopmentFeatureToggle<bool> demo{false, "69321cc25d89d458"};
  ft::DevelopmentFeatureToggle<std::uint32_t> iq_supersampling{3, "08d569dc8ec9d5f4"};
  ft::DevelopmentFeatureToggle<bool> compact_overlay{false, "4cde3a46b763580f"};
  ft::DevelopmentFeatureToggle<bool> overlay_line{true, "453a15ab90af82fd"};
  ft::DevelopmentFeatureToggle<bool> upscaler_settings{true, "f287fa5e10ab8bb3"};
  ft::DevelopmentFeatureToggle<std::uint64_t> streaming_budget{0, "7093be4899458dcd"};
  ft::DevelopmentFeatureToggle<std::vector<std::string>> skipped_pipelines{{}, "31d2e481f8def2dd"};
  ft::DevelopmentFeatureToggle<std::uint32_t> streaming_threads{4, "0073716d7be495e5"};
  ft::FeatureToggleRegistry registry;

  Toggles() {
    for (ft::DynFeatureToggle* toggle : std::initializer_list<ft::DynFeatureToggle*>{
             &benchmark_mode, &world_name, &skip_driver_check, &depth_of_field, &force_dx12, &gamepad, &score_service,
             &kiosk, &controller_navigation, &demo, &iq_supersampling, &compact_overlay, &overlay_line,
             &upscaler_settings, &streaming_budget, &skipped_pipelines, &streaming_threads})
      registry.insert(*toggle);
  }
};

// "dev.yaml" in a data directory of the test's own, read the way start-up reads it.
class DevYaml {
 public:
  explicit DevYaml(std::string_view yaml) {
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    std::ofstream(tavik_feature_toggles::dev_yaml_path()) << yaml;
  }
  void apply(ft::FeatureToggleRegistry& registry) const {
    ft::apply_feature_toggle_values(ft::load_dev_yaml(), registry);
  }

 private:
  tavik_foundation::testing::TempDir dir_{"orsane-dev-yaml"};
};

TEST(PlatformProfile, DevYamlBeatsPresetAndProfileButNotForcedRows) {
  Toggles t;
  const DevYaml dev_yaml(
      "09e18974585e685c: my-world\n"
      "5dd9190956a3675f: true\n"
      "dbe933740bb4b272: true\n"
      "83cfa0f64527a5ee: true\n"
      "e14bf977eb86b1d4: https://localhost:8443\n"
      "0073716d7be495e5: 2\n");
  dev_yaml.apply(t.registry);
  ASSERT_EQ(t.world_name.get(), "my-world");

  apply_platform_profile(PlatformKind::Desktop, t.registry);
  EXPECT_EQ(t.world_name.get(), "my-world");
  EXPECT_TRUE(t.depth_of_field.get());
  EXPECT_TRUE(t.force_dx12.get());
  // Forced rows overwrite what "dev.yaml" said.
  EXPECT_FALSE(t.skip_driver_check.get());
  EXPECT_EQ(t.score_service.get(), "https://api.orsane.example");
  EXPECT_EQ(t.streaming_threads.get(), 8U);
}

TEST(PlatformProfile, PresetAndProfileWithoutDevYaml) {
  Toggles t;
  apply_platform_profile(PlatformKind::Desktop, t.registry);
  EXPECT_EQ(t.world_name.get(), "orsane");
  EXPECT_FALSE(t.force_dx12.get());  // Vulkan on Linux
  EXPECT_TRUE(t.force_dx12.changed());
  EXPECT_FALSE(t.gamepad.get());
  EXPECT_FALSE(t.skip_driver_check.get());
  // Written defaults count as changed: a later default does not overwrite them.
  EXPECT_FALSE(t.world_name.set_if_unchanged("other"));
  EXPECT_EQ(t.world_name.get(), "orsane");
}

TEST(PlatformProfile, LogsTheProfileItApplies) {
  auto& logs = tavik_foundation::testing::capture_logs();
  const std::pair<PlatformKind, std::string_view> cases[] = {{PlatformKind::Desktop, "Applying Desktop profile"},
                                                             {PlatformKind::Phone, "Applying phone profile"},
                                                             {PlatformKind::Handheld, "Applying Handheld profile"}};
  for (const auto& [platform, message] : cases) {
    Toggles t;
    logs.clear();
    apply_platform_profile(platform, t.registry);
    const auto records = logs.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r.target == "orsane::features" && r.message == message;
    })) << message;
  }
  Toggles off;
  DevYaml("0f9a300b98acd091: false\n").apply(off.registry);
  logs.clear();
  apply_platform_profile(PlatformKind::Desktop, off.registry);
  for (const auto& record : logs.records()) EXPECT_EQ(record.message.find("profile"), std::string::npos);
}

TEST(PlatformProfile, ProfilesByPlatform) {
  struct Case {
    PlatformKind platform;
    bool gamepad;
    bool upscaler_settings;
    std::uint64_t streaming_budget;
    std::size_t skipped_pipelines;
  };
  const Case cases[] = {
      {PlatformKind::Desktop, false, true, 0, 0},
      {PlatformKind::Handheld, true, true, 0, 0},  // the profile wins over the preset's false
      {PlatformKind::Phone, false, false, 67108864, 17},
  };
  for (const auto& c : cases) {
    Toggles t;
    apply_platform_profile(c.platform, t.registry);
    SCOPED_TRACE(static_cast<int>(c.platform));
    EXPECT_EQ(t.gamepad.get(), c.gamepad);
    EXPECT_EQ(t.upscaler_settings.get(), c.upscaler_settings);
    EXPECT_EQ(t.streaming_budget.get(), c.streaming_budget);
    EXPECT_EQ(t.skipped_pipelines.get().size(), c.skipped_pipelines);
  }
}

TEST(PlatformProfile, HandheldGamepadFromDevYamlStillWins) {
  Toggles t;
  DevYaml("c9805807d9347561: false\n").apply(t.registry);
  apply_platform_profile(PlatformKind::Handheld, t.registry);
  EXPECT_FALSE(t.gamepad.get());
}

TEST(PlatformProfile, BenchmarkModeOffSkipsPresetAndProfile) {
  Toggles t;
  DevYaml("0f9a300b98acd091: false\n").apply(t.registry);
  apply_platform_profile(PlatformKind::Handheld, t.registry);
  EXPECT_EQ(t.world_name.get(), std::nullopt);
  EXPECT_FALSE(t.world_name.changed());
  EXPECT_FALSE(t.gamepad.get());
  EXPECT_TRUE(t.skip_driver_check.get());
  // The adjustments still run.
  EXPECT_EQ(t.streaming_threads.get(), 8U);
}

TEST(PlatformProfile, AdjustmentsFollowKioskNavigationAndDemo) {
  for (const std::string_view yaml :
       {"2fa3eadc1d2306d9: true\nc9805807d9347561: false\n", "f943def648e807aa: true\nc9805807d9347561: false\n"}) {
    Toggles t;
    DevYaml(yaml).apply(t.registry);
    apply_platform_profile(PlatformKind::Desktop, t.registry);
    EXPECT_TRUE(t.gamepad.get()) << yaml;
  }
  Toggles t;
  DevYaml("69321cc25d89d458: true\n08d569dc8ec9d5f4: 9\n").apply(t.registry);
  apply_platform_profile(PlatformKind::Desktop, t.registry);
  EXPECT_TRUE(t.compact_overlay.get());
  EXPECT_FALSE(t.overlay_line.get());
  EXPECT_EQ(t.iq_supersampling.get(), 9U);  // a default, so "dev.yaml" keeps its value

  Toggles fresh;
  DevYaml("69321cc25d89d458: true\n").apply(fresh.registry);
  apply_platform_profile(PlatformKind::Desktop, fresh.registry);
  EXPECT_EQ(fresh.iq_supersampling.get(), 6U);
}

// Run in a child process: the rows change the program's own toggles.
TEST(PlatformProfile, EveryRowFitsTheRegisteredToggle) {
  EXPECT_EXIT(
      {
        auto& registry = ft::global_feature_toggle_registry();
        bool all = true;
        for (const auto platform : {PlatformKind::Desktop, PlatformKind::Handheld, PlatformKind::Phone}) {
          for (const auto& rows : {retail_preset(), platform_profile(platform)}) {
            for (auto row : rows) {
              const bool registered = registry.with_toggle(row.id, [](auto* toggle) { return toggle != nullptr; });
              row.forced = true;  // written even where an earlier row wrote it
              if (registered && !apply_toggle_write(row, registry)) {
                fprintf(stderr, "refused %.*s\n", static_cast<int>(row.id.size()), row.id.data());
                all = false;
              }
            }
          }
        }
        std::exit(all ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Run in a child process: the file changes the program's own toggles. A
// vignetting strength in "dev.yaml" is what the post pass puts in its word 3,
// over the retail preset and the platform profile.
TEST(PlatformProfile, DevYamlReachesThePostConstants) {
  EXPECT_EXIT(
      {
        const DevYaml yaml("46af919e276fc73b: 0.25\n");
        auto& registry = ft::global_feature_toggle_registry();
        yaml.apply(registry);
        apply_platform_profile(PlatformKind::Desktop, registry);
        const auto constants =
            tavik_post::post::post_constants(8, 8, 1.0f, tavik_render_backend_api::TextureFormat::R8g8b8a8Unorm, false);
        std::exit(constants.vignetting_strength == 0.25f ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orsane_core
