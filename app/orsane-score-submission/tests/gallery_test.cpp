// The gallery's answer to an upload as the kiosk reads it: the photo's id,
// or why there is none, with at most 1 KiB of what the service sent and no
// control characters, which would steer a terminal or break the log's line.
#include "orsane_score_submission/gallery.hpp"

#include <gtest/gtest.h>

#include <string>

#include "orsane_score_submission/hall_of_fame.hpp"

namespace orsane_score_submission::gallery {
namespace {

constexpr std::string_view kPrefix = "Unexpected server response ";

TEST(GalleryReplies, TheIdOrWhyThereIsNoneShownShortAndWithoutControlCharacters) {
  const std::string long_text(3000, 'x');
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> id;
    std::string shown_start;  // the start of what follows the prefix
    std::size_t shown_at_most;
  } cases[] = {
      {"an id", R"({"$oid":"65f0c0ffee"})", "65f0c0ffee", "", 0},
      {"a numeric id", R"({"$oid":12345})", std::nullopt, R"({"$oid":12345})", 1024},
      {"a page with control characters", "<html>\x1b[31m\r\n\x7f" + long_text, std::nullopt, "<html>[31mxxx", 1024},
      {"a long JSON text", R"({"error":")" + long_text + R"("})", std::nullopt, R"({"error":"xxx)", 1024},
      {"an escaped control character", R"({"error":"a\u001bb"})", std::nullopt, R"({"error":"a)", 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_upload_reply(c.body);
    if (c.id) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.id);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    const std::string& text = read.error();
    ASSERT_TRUE(text.starts_with(kPrefix)) << text;
    const std::string_view shown = std::string_view(text).substr(kPrefix.size());
    EXPECT_TRUE(shown.starts_with(c.shown_start)) << shown;
    EXPECT_LE(shown.size(), c.shown_at_most);
    for (const char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "control byte " << static_cast<int>(byte);
    }
  }
}

}  // namespace
}  // namespace orsane_score_submission::gallery
