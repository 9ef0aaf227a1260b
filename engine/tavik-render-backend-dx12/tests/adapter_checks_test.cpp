// The driver versions an adapter is accepted with, and how validation
// messages are sorted: dropped, logged, or taken as the device being lost.

#include <gtest/gtest.h>

#include <tavik_foundation/testing/log_capture.hpp>

#include <algorithm>
#include <array>

#include "adapter_checks.hpp"

namespace tavik_render_backend_dx12 {
namespace {

namespace testing_support = tavik_foundation::testing;
using tavik_foundation::log::Level;

// Packs four 16-bit fields, the first one highest: 31, 0, 15, 3699 gives 0x001F0000000F0E73.
// Nothing is masked, so a field above 65535 would spill into its neighbour.
constexpr std::uint64_t registry_version(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return a << 48 | b << 32 | c << 16 | d;
}

const std::string kNvidiaRefusal =
    "Please update your NVIDIA drivers. Nvidia driver 472 or newer is required for Shader Model 6.6 support.";

// Each case is decoded first and the result is handed to the check, so a wrong decode fails on its
// own line before the verdict is compared.
TEST(Dx12DriverVersion, RegistryVersionsAreDecodedAndCheckedPerVendor) {
  struct Case {
    api::Vendor::Kind vendor;
    std::uint64_t registry;
    bool allow_old_amd;
    api::Version decoded;
    bool accepted;
    std::string first_message;  // empty: nothing logged by the check
  };
  // Only the start of the first message is compared in the loop, so these texts leave out the
  // version that follows them.
  const std::string amd_refusal =
      "Please install AMD's latest driver for Enhanced Barrier, SM6.8 and Work Graph support";
  const std::string amd_allowed = "Allowing AMD driver version ";
  // Nvidia versions come from the last digit of the third field followed by the fourth: 15 and
  // 3699 give 53699, read as 536.99, while 14 and 7111 give 471.11, just under the limit of 472.
  // AMD versions drop the second field. The AMD rows sit on both sides of each edge: 22011.1008
  // passes and 22011.1007 does not, yet 21001.14018 passes while the higher 21001.14019 is
  // refused, so the rule is not a single minimum. Major 32 passes with zeros behind it, and 30
  // fails even with the largest fields.
  const std::array<Case, 12> cases{{
      {api::Vendor::Kind::Nvidia, registry_version(31, 0, 15, 3699), false, {536, 99, 0}, true, ""},
      {api::Vendor::Kind::Nvidia, registry_version(27, 21, 14, 7111), false, {471, 11, 0}, false, kNvidiaRefusal},
      {api::Vendor::Kind::Nvidia, registry_version(31, 0, 14, 7200), false, {472, 0, 0}, true, ""},
      {api::Vendor::Kind::Amd, registry_version(31, 0, 22011, 1008), false, {31, 22011, 1008}, true, ""},
      {api::Vendor::Kind::Amd, registry_version(31, 0, 22011, 1007), false, {31, 22011, 1007}, false, amd_refusal},
      {api::Vendor::Kind::Amd, registry_version(31, 0, 21001, 14018), false, {31, 21001, 14018}, true, ""},
      {api::Vendor::Kind::Amd, registry_version(31, 0, 21001, 14019), false, {31, 21001, 14019}, false, amd_refusal},
      {api::Vendor::Kind::Amd, registry_version(32, 0, 0, 0), false, {32, 0, 0}, true, ""},
      {api::Vendor::Kind::Amd, registry_version(30, 0, 65535, 65535), false, {30, 65535, 65535}, false, amd_refusal},
      {api::Vendor::Kind::Amd, registry_version(31, 0, 22011, 1007), true, {31, 22011, 1007}, true, amd_allowed},
      {api::Vendor::Kind::Amd, registry_version(30, 0, 65535, 65535), true, {30, 65535, 65535}, true, amd_allowed},
      // Other vendors have no minimum.
      {api::Vendor::Kind::Intel, registry_version(1, 0, 2, 3), false, {1, 2, 3}, true, ""},
  }};
  for (const Case& c : cases) {
    // The flag is part of the trace because two registry values appear twice, once with it and
    // once without.
    SCOPED_TRACE(fmt::format("{:#x} allow-old-amd {}", c.registry, c.allow_old_amd));
    const api::Vendor vendor = api::Vendor::named(c.vendor);
    const api::Version decoded = api::decode_dx12_driver_version(vendor, c.registry);
    EXPECT_EQ(decoded, c.decoded);
    // The capture keeps records from earlier cases, so it is emptied right before the check; what
    // follows then belongs to this case alone.
    testing_support::capture_logs().clear();
    EXPECT_EQ(driver_accepted(vendor, decoded, c.allow_old_amd), c.accepted);
    const auto records = testing_support::capture_logs().records();
    if (c.first_message.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      // An assertion and not an expectation, because `front()` on an empty list is undefined. It
      // ends the whole test, so later cases do not run after it fails.
      ASSERT_FALSE(records.empty());
      EXPECT_TRUE(records.front().message.starts_with(c.first_message)) << records.front().message;
      // An accepted driver that still logs is an old one let through by the flag, which warns; a
      // refusal is an error.
      EXPECT_EQ(records.front().level, c.accepted ? Level::Warn : Level::Error);
      EXPECT_EQ(records.front().target, kLogTarget);
    }
  }
  // The refusal names the version found and points at the driver to install.
  testing_support::capture_logs().clear();
  // The return value is ignored here, as the loop has covered the verdicts; only the two messages
  // matter. The second is checked at its start and its end, which leaves the address in between
  // free to change.
  driver_accepted(api::Vendor::named(api::Vendor::Kind::Amd), api::Version{31, 0, 1}, false);
  const auto records = testing_support::capture_logs().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, amd_refusal + " (found 31.0.1)");
  EXPECT_TRUE(records[1].message.starts_with("This is *at least* Adrenalin Edition 23.9.2 found at "));
  EXPECT_TRUE(records[1].message.ends_with(", *or higher!*"));
}

// Without a version there is nothing to compare, so the check accepts and logs nothing, even with
// old AMD drivers not allowed.
TEST(Dx12DriverVersion, AnAdapterWithoutAVersionPassesBothGates) {
  testing_support::capture_logs().clear();
  EXPECT_TRUE(driver_accepted(api::Vendor::named(api::Vendor::Kind::Nvidia), std::nullopt, false));
  EXPECT_TRUE(driver_accepted(api::Vendor::named(api::Vendor::Kind::Amd), std::nullopt, false));
  EXPECT_TRUE(testing_support::capture_logs().records().empty());
}

// Only the binding tier decides acceptance. The other features are each reported as missing, and
// the device is kept.
TEST(Dx12DeviceFeatures, OnlyADeviceBelowBindingTier3IsSkippedAndEachMissingFeatureIsLogged) {
  const std::string skip = "Skipping GPU because it doesn't support D3D12_RESOURCE_BINDING_TIER_3";
  const auto kept = [](std::string_view feature) {
    return fmt::format("Keeping GPU without {}: the work that needs it is not supported by this device", feature);
  };
  const AdapterFeatures complete{.highest_shader_model = D3D_SHADER_MODEL_6_6,
                                 .enhanced_barriers = true,
                                 .min_precision_16_bit = true,
                                 .resource_binding_tier = D3D12_RESOURCE_BINDING_TIER_3};
  // What vkd3d 1.2 over lavapipe answers.
  const AdapterFeatures vkd3d{.highest_shader_model = D3D_SHADER_MODEL_5_1,
                              .enhanced_barriers = false,
                              .min_precision_16_bit = false,
                              .resource_binding_tier = D3D12_RESOURCE_BINDING_TIER_3};
  // Each variant changes one field of the complete set, so the message it causes can only come
  // from that field.
  AdapterFeatures tier2 = complete;
  tier2.resource_binding_tier = D3D12_RESOURCE_BINDING_TIER_2;
  AdapterFeatures shader_model_6_5 = complete;
  shader_model_6_5.highest_shader_model = D3D_SHADER_MODEL_6_5;
  struct Case {
    const char* name;
    AdapterFeatures features;
    bool accepted;
    std::vector<std::string> messages;
  };
  // The vkd3d row lacks three features at once and so also fixes the order of the messages: shader
  // model, barriers, then 16-bit precision.
  const Case cases[] = {
      {"complete", complete, true, {}},
      {"binding tier 2", tier2, false, {skip}},
      {"shader model 6.5", shader_model_6_5, true, {kept("Shader Model 6.6")}},
      {"vkd3d",
       vkd3d,
       true,
       {kept("Shader Model 6.6"), kept("Enhanced Barriers"), kept("D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::capture_logs().clear();
    EXPECT_EQ(device_features_accepted(c.features), c.accepted);
    std::vector<std::string> messages;
    for (const auto& record : testing_support::capture_logs().records()) {
      // Holds for the skip message too: passing over a device is a warning, not an error.
      EXPECT_EQ(record.level, Level::Warn);
      messages.push_back(record.message);
    }
    // Comparing whole lists catches missing, extra and reordered messages; for the complete device
    // the empty list means that nothing was logged.
    EXPECT_EQ(messages, c.messages);
  }
}

// Goes through the classifier directly, without logging, so the verdict's fields can be compared
// one by one.
TEST(Dx12ValidationMessages, MessagesAreDroppedLoggedOrTakenAsARemovedDevice) {
  struct Case {
    std::uint32_t category;
    std::uint32_t severity;
    std::uint32_t id;
    std::string description;
    bool dropped;
    Level level;
    std::string text;
    bool device_removed;
  };
  // Id 820 is dropped under both categories and severities tried, even corruption, so dropping
  // comes before the check for a lost device. Id 923 is dropped only when the category is
  // execution (9) and the text names the acceleration structure build; the rows around it each
  // break one of these conditions. Id 1158 is dropped under category 8 but kept under 9. A lost
  // device is reported for the corruption row, and for ids 232, 547 and 234 at info, message and
  // warning severity, so a low severity does not rule it out.
  const std::array<Case, 11> cases{{
      {9, 1, 820, "anything", true, Level::Error, "", false},
      {2, 0, 820, "even corruption", true, Level::Error, "", false},
      {9, 1, 923, "in BuildRaytracingAccelerationStructure: scratch", true, Level::Error, "", false},
      {9, 1, 923, "in DispatchRays", false, Level::Error,
       "[ID: D3D12_MESSAGE_ID(923)] - [EXECUTION ERROR] in DispatchRays", false},
      // 923 about a build, but not of the execution category.
      {8, 2, 923, "BuildRaytracingAccelerationStructure", false, Level::Warn,
       "[ID: D3D12_MESSAGE_ID(923)] - [RESOURCE_MANIPULATION WARNING] BuildRaytracingAccelerationStructure", false},
      {8, 1, 1158, "map", true, Level::Error, "", false},
      {9, 1, 1158, "map", false, Level::Error, "[ID: D3D12_MESSAGE_ID(1158)] - [EXECUTION ERROR] map", false},
      {1, 0, 5, "heap overrun", false, Level::Error,
       "[ID: D3D12_MESSAGE_ID(5)] - [MISCELLANEOUS CORRUPTION] heap overrun", true},
      {9, 3, 232, "hung", false, Level::Info, "[ID: D3D12_MESSAGE_ID(232)] - [EXECUTION INFO] hung", true},
      {10, 4, 547, "page fault", false, Level::Trace, "[ID: D3D12_MESSAGE_ID(547)] - [SHADER MESSAGE] page fault",
       true},
      {0, 2, 234, "", false, Level::Warn, "[ID: D3D12_MESSAGE_ID(234)] - [APPLICATION_DEFINED WARNING] ", true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("category {} severity {} id {}", c.category, c.severity, c.id));
    const ValidationVerdict verdict = classify_validation_message(static_cast<D3D12_MESSAGE_CATEGORY>(c.category),
                                                                  static_cast<D3D12_MESSAGE_SEVERITY>(c.severity),
                                                                  static_cast<D3D12_MESSAGE_ID>(c.id), c.description);
    EXPECT_EQ(verdict.dropped, c.dropped);
    // The remaining columns of a dropped row are not compared, since nothing is logged for it.
    if (c.dropped) continue;
    EXPECT_EQ(verdict.level, c.level);
    EXPECT_EQ(verdict.text, c.text);
    EXPECT_EQ(verdict.device_removed, c.device_removed);
  }
}

// Sends one message that is dropped and one that is kept; a single record then shows that the
// first left no trace. The handler goes in by address as the callback's context argument and must
// outlive both calls.
TEST(Dx12ValidationMessages, TheCallbackLogsWhatIsKeptUnderTheHelpersTarget) {
  DeviceRemovalHandler handler;
  testing_support::capture_logs().clear();
  validation_message_callback(D3D12_MESSAGE_CATEGORY_EXECUTION, D3D12_MESSAGE_SEVERITY_ERROR,
                              static_cast<D3D12_MESSAGE_ID>(820), "ignored", &handler);
  validation_message_callback(D3D12_MESSAGE_CATEGORY_STATE_CREATION, D3D12_MESSAGE_SEVERITY_WARNING,
                              static_cast<D3D12_MESSAGE_ID>(7), "kept", &handler);
  const auto records = testing_support::capture_logs().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, kHelpersLogTarget);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].message, "[ID: D3D12_MESSAGE_ID(7)] - [STATE_CREATION WARNING] kept");
}

// The values used, 5 and 11, are the first ones past the last known severity and category. Each
// statement runs in a child process, whose error output must match the pattern; it is a regular
// expression, hence the escaped parentheses. The suffix DeathTest makes GoogleTest run this suite
// ahead of the others.
TEST(Dx12ValidationMessagesDeathTest, AnUnknownSeverityOrCategoryEndsTheProgram) {
  EXPECT_DEATH(classify_validation_message(D3D12_MESSAGE_CATEGORY_EXECUTION, static_cast<D3D12_MESSAGE_SEVERITY>(5),
                                           static_cast<D3D12_MESSAGE_ID>(1), "x"),
               "Unexpected debug message severity D3D12_MESSAGE_SEVERITY\\(5\\)");
  EXPECT_DEATH(classify_validation_message(static_cast<D3D12_MESSAGE_CATEGORY>(11), D3D12_MESSAGE_SEVERITY_ERROR,
                                           static_cast<D3D12_MESSAGE_ID>(1), "x"),
               "Unexpected debug message category D3D12_MESSAGE_CATEGORY\\(11\\)");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
