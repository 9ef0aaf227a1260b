/*
 * Posts one photo as the raw request body, in a single attempt and without an access token, and
 * takes the photo's id from the JSON reply.
 */
#include "orsane_score_submission/gallery.hpp"

#include <nlohmann/json.hpp>

#include "orsane_score_submission/hall_of_fame.hpp"
#include "orsane_score_submission/service.hpp"
#include "tavik_foundation/log.hpp"

namespace orsane_score_submission::gallery {

namespace {
constexpr std::string_view kKioskLogTarget = "orsane::ui::run_photomode_group::kiosk_mode_ui";
}  // namespace

std::expected<std::string, std::string> parse_upload_reply(std::string_view body) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value, which
  // must be tested before any other use.
  const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded()) return std::unexpected("Unexpected server response " + hall_of_fame::shown_body(body));
  if (document.is_object()) {
    const auto found = document.find("$oid");
    if (found != document.end() && found->is_string()) return found->get<std::string>();
  }
  return std::unexpected("Unexpected server response " + hall_of_fame::shown_body(document.dump()));
}

std::expected<std::string, std::string> post_screenshot(std::span<const std::uint8_t> png) {
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = api_base_url() + "/gallery/post-screenshot";
  request.body = png;
  auto reply = send(request);
  if (!reply) return std::unexpected(hall_of_fame::error_text(reply.error()));
  // Logged for any reply that is not an error, before it is known whether the body holds an id.
  TAVIK_INFO(kKioskLogTarget, "Submitted screenshot to highscore server");
  return parse_upload_reply(reply->body);
}

}  // namespace orsane_score_submission::gallery
