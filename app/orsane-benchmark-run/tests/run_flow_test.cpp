/*
 * Checks the decisions around a benchmark run that need no running benchmark: which interruptions
 * count, what a driver snapshot says about a run, whether the active upscaler is the requested
 * one, and which warnings or failures follow at the end. Most are plain functions checked against
 * tables of cases, where the order inside an expected list matters. The upscaler check is the
 * exception, as it remembers what it expects and whether it has reported. Tests that look at
 * messages share one log capture, so they clear it right before the call they examine.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orsane_benchmark_run/run_flow.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

namespace orsane_benchmark_run {
namespace {

using tavik_foundation::log::Level;
using tavik_foundation::testing::capture_logs;
using tavik_foundation::testing::CapturedRecord;

// Two filters act together. The pause-only toggle drops reasons other than a pause, and a
// command-line run ignores the pause itself, so with both set even a pause has no effect. What
// remains stops an interactive run and makes a command-line run quit as well: Vsync gives Stopped,
// StoppedAndQuit or, with pause-only, Ignored.
TEST(InterruptionPolicy, HonouredReasonsByRunAndToggle) {
  using enum InterruptionOutcome;
  struct Case {
    BenchmarkInterruption reason;
    bool command_line;
    bool pause_only;
    InterruptionOutcome outcome;
  };
  const std::vector<Case> cases = {
      {BenchmarkInterruption::Pause, false, false, Stopped},
      {BenchmarkInterruption::Pause, true, false, Ignored},
      {BenchmarkInterruption::Vsync, false, false, Stopped},
      {BenchmarkInterruption::Vsync, true, false, StoppedAndQuit},
      {BenchmarkInterruption::LockedFramerate, true, false, StoppedAndQuit},
      {BenchmarkInterruption::UpscalerUnavailable, true, false, StoppedAndQuit},
      {BenchmarkInterruption::Minimized, false, false, Stopped},
      {BenchmarkInterruption::Pause, false, true, Stopped},
      {BenchmarkInterruption::Pause, true, true, Ignored},
      {BenchmarkInterruption::Vsync, false, true, Ignored},
      {BenchmarkInterruption::Gsync, true, true, Ignored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(interruption_outcome(c.reason, c.command_line, c.pause_only), c.outcome)
        << interruption_key(c.reason) << (c.command_line ? " command line" : " interactive")
        << (c.pause_only ? " pause-only" : "");
  }
  // A fixed opening followed by the sentence for the reason; the session returns this text as its
  // error when a command-line run is stopped.
  EXPECT_EQ(interrupted_run_error(BenchmarkInterruption::Vsync),
            "The benchmark run was interrupted: V-Sync is enabled. Disable it for accurate results.");
}

TEST(DriverSnapshot, ForcedVsyncThenALockedFrameRate) {
  using orsane_auxiliary_driver_api::DriverSettings;
  using enum BenchmarkInterruption;
  struct Case {
    std::optional<DriverSettings> snapshot;
    std::vector<BenchmarkInterruption> reasons;
  };
  // No snapshot and a snapshot with default settings both give no reasons. The last row enables
  // the limiter without setting a rate and still yields LockedFramerate, so the flag decides and
  // not the number. It also fixes the order, Vsync first.
  const std::vector<Case> cases = {
      {std::nullopt, {}},
      {DriverSettings{}, {}},
      {DriverSettings{.vertical_sync = true}, {Vsync}},
      {DriverSettings{.frame_rate_limit_enabled = true, .frame_rate_limit = 60}, {LockedFramerate}},
      {DriverSettings{.frame_rate_limit_enabled = true, .vertical_sync = true}, {Vsync, LockedFramerate}},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_interruptions(c.snapshot), c.reasons);
}

TEST(DriverSnapshot, SettingsThatChangeWhatARunMeasures) {
  using orsane_auxiliary_driver_api::DlssPreset;
  using orsane_auxiliary_driver_api::DlssQualityMode;
  using orsane_auxiliary_driver_api::DriverSettings;
  using orsane_highscore_api::DlssQuality;
  using orsane_highscore_api::UpscalerKind;
  using orsane_highscore_api::UpscalerQuality;
  using enum orsane_highscore_api::DriverSettingChange;
  // The run most rows are measured against: preset K at Balanced. The overrides below, J and
  // Performance, differ from it in both respects, so each must be reported.
  const auto dlss_k = UpscalerQuality::dlss(UpscalerKind::DlssK, DlssQuality::Balanced);
  const DriverSettings overridden{.lod_bias = 1,
                                  .transparency_supersampling = true,
                                  .dlss_quality_override = DlssQualityMode::Performance,
                                  .dlss_preset_override = DlssPreset::J};
  struct Case {
    std::optional<DriverSettings> snapshot;
    std::optional<UpscalerQuality> upscaler;
    std::vector<orsane_highscore_api::DriverSettingChange> changes;
  };
  // A bias of -2 counts as a change just as 1 does. Changes come in a fixed order, with the preset
  // before the quality mode although the settings name them the other way round. In the last row
  // preset F is forced on a run that uses L: only the preset is reported, because no quality mode
  // was overridden.
  const std::vector<Case> cases = {
      {std::nullopt, dlss_k, {}},
      {DriverSettings{}, dlss_k, {}},
      {DriverSettings{.lod_bias = -2}, std::nullopt, {TextureFilteringLodBiasChanged}},
      {DriverSettings{.transparency_supersampling = true}, std::nullopt, {AATransparencySupersamplingChanged}},
      {overridden,
       dlss_k,
       {TextureFilteringLodBiasChanged, AATransparencySupersamplingChanged, DlssPresetOverridden,
        DlssQualityModeOverridden}},
      // the overrides count only for a DLSS run
      {overridden,
       UpscalerQuality::xess(orsane_highscore_api::XessQuality::Balanced),
       {TextureFilteringLodBiasChanged, AATransparencySupersamplingChanged}},
      {overridden, std::nullopt, {TextureFilteringLodBiasChanged, AATransparencySupersamplingChanged}},
      // the run's own preset and mode change nothing
      {DriverSettings{.dlss_quality_override = DlssQualityMode::Balanced, .dlss_preset_override = DlssPreset::K},
       dlss_k,
       {}},
      {DriverSettings{.dlss_preset_override = DlssPreset::F},
       UpscalerQuality::dlss(UpscalerKind::DlssF, DlssQuality::Quality),
       {}},
      {DriverSettings{.dlss_preset_override = DlssPreset::F},
       UpscalerQuality::dlss(UpscalerKind::DlssL, DlssQuality::Quality),
       {DlssPresetOverridden}},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_setting_changes(c.snapshot, c.upscaler), c.changes);
}

TEST(UpscalerCheck, ExpectedTypesAndOneReportPerMismatch) {
  using enum orsane_highscore_api::UpscalerKind;
  // The DLSS presets share type 5, so this check cannot tell one preset from another. A run
  // without an upscaler expects -1, the number the upscaler reports for its fallback.
  const std::vector<std::pair<std::optional<orsane_highscore_api::UpscalerKind>, std::int32_t>> types = {
      {Fsr4, 3},  {Fsr3, 2},  {Fsr2, 1},  {Fsr1, 0},  {Xess, 4},          {Nss, 6},
      {DlssF, 5}, {DlssK, 5}, {DlssM, 5}, {DlssL, 5}, {std::nullopt, -1},
  };
  for (const auto& [kind, type] : types) EXPECT_EQ(expected_upscaler_type(kind), type);

  // One object is used to the end of the test, so the order of the calls matters: until expect()
  // is called no active type is a mismatch.
  UpscalerCheck check;
  EXPECT_EQ(check.check(0, false), std::nullopt);  // nothing expected
  check.expect(expected_upscaler_type(Fsr2));
  EXPECT_EQ(check.check(1, false), std::nullopt);
  // Type 0 differs from the expected 1, yet a pending selection holds the report back without
  // using it up: the same mismatch is still reported two lines further on.
  EXPECT_EQ(check.check(0, true), std::nullopt);  // a selection is pending
  capture_logs().clear();
  EXPECT_EQ(check.check(0, false), std::optional(BenchmarkInterruption::UpscalerUnavailable));
  EXPECT_EQ(check.check(0, false), std::nullopt);  // reported once
  // The whole list is compared, so this also shows that the second check, which returned nothing,
  // logged nothing either.
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{
                {Level::Error, "orsane",
                 "Requested upscaler Fsr2Upscaler is unavailable; it resolved to Fsr1. Aborting the run, as its "
                 "results would not represent the requested upscaler."}}));

  // The types by name; the upscaler reports its fallback as -1.
  struct Case {
    std::int32_t expected, active;
    std::string_view names;
  };
  // Expecting -1 is not the same as expecting nothing: after expect(-1) an active type 0 is a
  // mismatch. A type without a name, such as 12, is printed as its number.
  const Case cases[] = {
      {3, -1, "Requested upscaler Fsr4Upscaler is unavailable; it resolved to Fallback."},
      {-1, 0, "Requested upscaler Fallback is unavailable; it resolved to Fsr1."},
      {4, 6, "Requested upscaler Xess is unavailable; it resolved to Nss."},
      {5, 12, "Requested upscaler Dlss is unavailable; it resolved to 12."},
  };
  for (const Case& c : cases) {
    capture_logs().clear();
    // Setting a new expectation allows a report again; otherwise the one made earlier would keep
    // this check silent.
    check.expect(c.expected);
    EXPECT_EQ(check.check(c.active, false), std::optional(BenchmarkInterruption::UpscalerUnavailable));
    ASSERT_EQ(capture_logs().records().size(), 1U);
    EXPECT_TRUE(capture_logs().records()[0].message.starts_with(c.names)) << capture_logs().records()[0].message;
  }
}

TEST(ResultFilesCheck, WarnsOnlyWhenFilesWereAskedForAndNoneWritten) {
  struct Case {
    bool requested, written, warned;
  };
  for (const Case c : {Case{true, false, true}, Case{true, true, false}, Case{false, false, false}}) {
    capture_logs().clear();
    EXPECT_EQ(warn_when_no_result_files(c.requested, c.written), c.warned);
    // The log must agree with the returned flag: exactly one warning, or no record at all.
    const std::vector<CapturedRecord> expected =
        c.warned ? std::vector<CapturedRecord>{{Level::Warn, "orsane",
                                                "No result files were written: the run produced no results. A "
                                                "benchmark has to reach its end for scores to exist \u2014 check "
                                                "above for an interrupted run."}}
                 : std::vector<CapturedRecord>{};
    EXPECT_EQ(capture_logs().records(), expected);
  }
}

TEST(EngineLogCheck, ErrorsBeforeWarningsAndOnlyWhenAskedFor) {
  struct Case {
    bool asked, errors, warnings;
    std::optional<std::string_view> failure;
  };
  // With both flags set only the errors are named. When nobody asked for the check, even logged
  // errors are no failure.
  const Case cases[] = {
      {true, true, true, "Tavik logged one or more errors"},
      {true, true, false, "Tavik logged one or more errors"},
      {true, false, true, "Tavik logged one or more warnings"},
      {true, false, false, std::nullopt},
      {false, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.asked << c.errors << c.warnings);
    EXPECT_EQ(engine_log_failure(c.asked, c.errors, c.warnings), c.failure);
  }
}

TEST(Export, ProposedNameAndNoBenchmark) {
  // std::tm counts years from 1900 and months from 0, so 125 and 0 stand for January 2025. The
  // name has to undo both offsets and pad to two digits: month 0 becomes 01 and second 2 becomes
  // 02.
  std::tm time{};
  time.tm_year = 2025 - 1900;
  time.tm_mon = 0;
  time.tm_mday = 31;
  time.tm_hour = 18;
  time.tm_min = 45;
  time.tm_sec = 2;
  EXPECT_EQ(proposed_export_name(time), "orsane_results_20250131_184502.zip");

  capture_logs().clear();
  // Shows that a missing benchmark is noticed before the user is asked for a file name; the report
  // generator is passed empty for the same reason.
  bool dialog_shown = false;
  const SaveDialog dialog = [&](std::string_view, std::string_view, std::string_view,
                                std::string_view) -> std::expected<std::optional<std::filesystem::path>, std::string> {
    dialog_shown = true;
    return std::nullopt;
  };
  export_results(nullptr, dialog, {});
  EXPECT_FALSE(dialog_shown);
  EXPECT_EQ(capture_logs().records(),
            (std::vector<CapturedRecord>{{Level::Error, "orsane", "No benchmark available for export"}}));
}

}  // namespace
}  // namespace orsane_benchmark_run
