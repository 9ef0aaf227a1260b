#pragma once
// The score service's photo gallery: a kiosk's upload of one photo, sent
// through the client's request rules (https or loopback only, no redirects,
// the reply cap). Stateless; any thread but the render thread, since the
// call blocks until the service answers.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orsane_score_submission::gallery {

// Reads the upload's answer: the object id in the text member "$oid"; any
// other answer is "Unexpected server response " and the JSON text (or the
// body that is not JSON), at most 1 KiB of it without control characters.
std::expected<std::string, std::string> parse_upload_reply(std::string_view body);

// POSTs the PNG file to "<api>/gallery/post-screenshot" and returns the
// photo's object id, or why there is none (the client's error, or the reply's).
std::expected<std::string, std::string> post_screenshot(std::span<const std::uint8_t> png);

}  // namespace orsane_score_submission::gallery
