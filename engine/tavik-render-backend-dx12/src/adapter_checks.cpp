/*
 * Judges adapters by driver version and device features, and turns Direct3D 12 debug messages into
 * log lines and device-loss notices. The two acceptance functions log their reasons themselves and
 * hand back only a yes or no. For messages, the decision is kept apart from its effects:
 * `classify_validation_message` fills a verdict without logging, and `validation_message_callback`
 * acts on it. No state is kept between calls.
 */
#include "adapter_checks.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <array>
#include <tuple>

namespace tavik_render_backend_dx12 {
namespace {

std::string version_text(const api::Version& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

constexpr api::Version kNvidiaMinimum{472, 0, 0};
constexpr api::Version kAmdMinimum{31, 22011, 1008};
// An older AMD driver known to work.
constexpr api::Version kAmdAccepted{31, 21001, 14018};

constexpr std::array<std::uint32_t, 1> kIgnoredIds{820};
constexpr std::array<std::uint32_t, 4> kRemovalIds{232, 233, 234, 547};

struct SeverityEntry {
  std::string_view name;
  tavik_foundation::log::Level level;
};

// Indexed by the numeric severity, so the order must follow `D3D12_MESSAGE_SEVERITY`, from
// CORRUPTION at 0 to MESSAGE at 4.
constexpr std::array<SeverityEntry, 5> kSeverities{{
    {"CORRUPTION", tavik_foundation::log::Level::Error},
    {"ERROR", tavik_foundation::log::Level::Error},
    {"WARNING", tavik_foundation::log::Level::Warn},
    {"INFO", tavik_foundation::log::Level::Info},
    {"MESSAGE", tavik_foundation::log::Level::Trace},
}};

// Indexed by the numeric category in the same way: EXECUTION is 9 and SHADER 10. Its size is also
// the bound checked before the lookup.
constexpr std::array<std::string_view, 11> kCategories{
    "APPLICATION_DEFINED", "MISCELLANEOUS", "INITIALIZATION",        "CLEANUP",   "COMPILATION", "STATE_CREATION",
    "STATE_SETTING",       "STATE_GETTING", "RESOURCE_MANIPULATION", "EXECUTION", "SHADER"};

bool listed(std::span<const std::uint32_t> ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool driver_accepted(const api::Vendor& vendor, const std::optional<api::Version>& version, bool allow_old_amd_driver) {
  if (!version) return true;
  // `allow_old_amd_driver` has no say here: an NVIDIA driver below the minimum is refused either
  // way.
  if (vendor.kind() == api::Vendor::Kind::Nvidia && *version < kNvidiaMinimum) {
    TAVIK_ERROR(kLogTarget,
                "Please update your NVIDIA drivers. Nvidia driver 472 or newer is required for Shader Model 6.6 "
                "support.");
    return false;
  }
  // NVIDIA drivers that passed the check above leave here too, along with other vendors.
  // `kAmdAccepted` is matched exactly, so 31.21001.14018 passes without a warning while another
  // version below the minimum depends on the flag.
  if (vendor.kind() != api::Vendor::Kind::Amd || *version >= kAmdMinimum || *version == kAmdAccepted) return true;
  if (allow_old_amd_driver) {
    TAVIK_WARN(kLogTarget, "Allowing AMD driver version {} which is not known to be compatible with Enhanced Barriers",
               version_text(*version));
    return true;
  }
  TAVIK_ERROR(kLogTarget,
              "Please install AMD's latest driver for Enhanced Barrier, SM6.8 and Work Graph support (found {})",
              version_text(*version));
  TAVIK_ERROR(kLogTarget,
              "This is *at least* Adrenalin Edition 23.9.2 found at "
              "https://www.amd.com/en/support/kb/release-notes/rn-rad-win-23-9-2, *or higher!*");
  return false;
}

bool device_features_accepted(const AdapterFeatures& features) {
  // The only feature that rejects a device. It is tested first, so a skipped device does not also
  // log what else it lacks.
  if (features.resource_binding_tier < D3D12_RESOURCE_BINDING_TIER_3) {
    TAVIK_WARN(kLogTarget, "Skipping GPU because it doesn't support D3D12_RESOURCE_BINDING_TIER_3");
    return false;
  }
  const auto keep_without = [](std::string_view feature) {
    TAVIK_WARN(kLogTarget, "Keeping GPU without {}: the work that needs it is not supported by this device", feature);
  };
  if (features.highest_shader_model < D3D_SHADER_MODEL_6_6) keep_without("Shader Model 6.6");
  if (!features.enhanced_barriers) keep_without("Enhanced Barriers");
  if (!features.min_precision_16_bit) keep_without("D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT");
  return true;
}

ValidationVerdict classify_validation_message(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity,
                                              D3D12_MESSAGE_ID id, std::string_view description) {
  const auto category_value = static_cast<std::uint32_t>(category);
  const auto severity_value = static_cast<std::uint32_t>(severity);
  const auto id_value = static_cast<std::uint32_t>(id);
  ValidationVerdict verdict;
  // Runs before the range checks, so a dropped message cannot end the program through an unknown
  // severity. Id 923 is dropped only in the EXECUTION category and when the text names the build
  // call; id 820 is dropped in any category.
  if ((category_value == D3D12_MESSAGE_CATEGORY_RESOURCE_MANIPULATION && id_value == 1158) ||
      (category_value == D3D12_MESSAGE_CATEGORY_EXECUTION && id_value == 923 &&
       description.find("BuildRaytracingAccelerationStructure") != std::string_view::npos) ||
      listed(kIgnoredIds, id_value)) {
    verdict.dropped = true;
    return verdict;
  }
  // Guards the table lookup below: with five entries, severity 5 is the first to panic.
  if (severity_value >= kSeverities.size()) {
    tavik_panic(fmt::format("Unexpected debug message severity D3D12_MESSAGE_SEVERITY({})", severity_value));
  }
  if (category_value >= kCategories.size()) {
    tavik_panic(fmt::format("Unexpected debug message category D3D12_MESSAGE_CATEGORY({})", category_value));
  }
  const SeverityEntry& entry = kSeverities[severity_value];
  verdict.level = entry.level;
  verdict.text = fmt::format("[ID: D3D12_MESSAGE_ID({})] - [{} {}] {}", id_value, kCategories[category_value],
                             entry.name, description);
  // Independent of the log level: id 232 with severity INFO is logged at Info and still reports
  // the device as removed.
  verdict.device_removed = listed(kRemovalIds, id_value) || severity_value == D3D12_MESSAGE_SEVERITY_CORRUPTION;
  return verdict;
}

void validation_message_callback(D3D12_MESSAGE_CATEGORY category, D3D12_MESSAGE_SEVERITY severity, D3D12_MESSAGE_ID id,
                                 const char* description, DeviceRemovalHandler* device_removal_handler) {
  // Checked before sorting, so a null handler panics even for a message that would be dropped.
  if (device_removal_handler == nullptr) tavik_panic("The validation callback has no device removal handler");
  // A null description becomes an empty text, since a `string_view` must not be built from a null
  // pointer.
  const ValidationVerdict verdict =
      classify_validation_message(category, severity, id, description != nullptr ? description : "");
  if (verdict.dropped) return;
  // Logged before the handler is told, so the cause precedes whatever the handler logs. The text
  // is passed as an argument because a description may contain braces.
  TAVIK_LOG(verdict.level, kHelpersLogTarget, "{}", verdict.text);
  if (verdict.device_removed) device_removal_handler->on_device_removed();
}

}  // namespace tavik_render_backend_dx12
