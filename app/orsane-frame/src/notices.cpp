/*
 * Supplies the texts and checks behind user notices: translated reasons for an interrupted
 * benchmark, the window attributes for an incompatible device, and the validation of a server's
 * reply. A reply is accepted only if it is a JSON object with a string under "$oid"; anything else
 * becomes an error that quotes the reply.
 */
#include "orsane_frame/notices.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <orsane_i18n/translations.hpp>

namespace orsane_frame {

namespace {
// Indexed by the numeric value of `BenchmarkInterruption`, so the order here must follow that
// enum.
constexpr std::array<std::string_view, 8> kInterruptionKeys = {
    "benchmark_interrupted.pause",
    "benchmark_interrupted.suspended",
    "benchmark_interrupted.minimized",
    "benchmark_interrupted.vsync",
    "benchmark_interrupted.freesync",
    "benchmark_interrupted.gsync",
    "benchmark_interrupted.locked_framerate",
    "benchmark_interrupted.upscaler_unavailable",
};
}  // namespace

std::string_view interruption_key(BenchmarkInterruption reason) {
  // A value past the table makes `at` throw instead of reading beyond it.
  return kInterruptionKeys.at(static_cast<std::size_t>(reason));
}

std::string interruption_message(BenchmarkInterruption reason) {
  return orsane_i18n::translate(interruption_key(reason));
}

std::uint32_t saturating_pixels(float value) {
  // Catches NaN along with zero and negative values. With the bound below it keeps the cast in
  // range, as converting an out-of-range float is undefined.
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

WindowAttributes with_incompatible_device_title(WindowAttributes attributes) {
  attributes.title = std::string(kIncompatibleDeviceTitle);
  return attributes;
}

WindowAttributes with_incompatible_device_size(WindowAttributes attributes) {
  attributes.inner_width = saturating_pixels(kIncompatibleDeviceWidth);
  attributes.inner_height = saturating_pixels(kIncompatibleDeviceHeight);
  return attributes;
}

// The returned view points into `reply`, which must outlive it.
std::expected<std::string_view, std::string> check_server_reply(const nlohmann::json& reply) {
  if (reply.is_object()) {
    const auto found = reply.find("$oid");
    if (found != reply.end() && found->is_string()) return std::string_view(found->get_ref<const std::string&>());
  }
  return std::unexpected(fmt::format("Unexpected server response {}", reply.dump()));
}

std::expected<std::string, std::string> check_server_reply_body(std::string_view body) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed JSON arrives as a discarded value. The raw body is quoted then,
  // cut to 256 bytes.
  if (reply.is_discarded()) {
    return std::unexpected(fmt::format("Unexpected server response {}", body.substr(0, 256)));
  }
  auto oid = check_server_reply(reply);
  if (!oid) return std::unexpected(std::move(oid.error()));
  // Copied because the view refers to the local `reply`.
  return std::string(*oid);
}

}  // namespace orsane_frame
