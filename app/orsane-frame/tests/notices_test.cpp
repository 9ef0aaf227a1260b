/*
 * Checks the texts and the window geometry that the application shows, on the CPU alone. Message
 * and label tests set the locale through a scoped guard and compare with the English table instead
 * of fixed sentences, so rewording a translation does not break them. The server reply test sends
 * each reply through both entry points, parsed and as text, and expects the same result. The
 * geometry tests feed in small rectangles whose results can be worked out by hand, including NaN,
 * zero-width and out-of-range input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <orsane_i18n/translations.hpp>

#include "orsane_frame/notices.hpp"
#include "orsane_frame/screen_windows.hpp"

namespace orsane_frame {
namespace {

class LocaleGuard {
 public:
  // The old locale is read in the initialiser list, before the body changes it, and kept as a
  // string of its own. Guards can therefore nest: an inner one returns to the outer one's locale.
  explicit LocaleGuard(std::string_view locale) : previous_(orsane_i18n::current_locale()) {
    orsane_i18n::set_locale(locale);
  }
  ~LocaleGuard() { orsane_i18n::set_locale(previous_); }

 private:
  std::string previous_;
};

std::string english(std::string_view key) {
  // Reads the English table directly, whatever the current locale is. A missing key gives an empty
  // string, so a test should check for that before it compares, or two missing texts would look
  // equal.
  const auto text = orsane_i18n::lookup("en", key);
  return text ? text->str() : std::string();
}

TEST(Interruption, KeysAndTextsThroughTheLocaleChain) {
  const std::pair<BenchmarkInterruption, std::string_view> keys[] = {
      {BenchmarkInterruption::Pause, "benchmark_interrupted.pause"},
      {BenchmarkInterruption::Suspended, "benchmark_interrupted.suspended"},
      {BenchmarkInterruption::Minimized, "benchmark_interrupted.minimized"},
      {BenchmarkInterruption::Vsync, "benchmark_interrupted.vsync"},
      {BenchmarkInterruption::Freesync, "benchmark_interrupted.freesync"},
      {BenchmarkInterruption::Gsync, "benchmark_interrupted.gsync"},
      {BenchmarkInterruption::LockedFramerate, "benchmark_interrupted.locked_framerate"},
      {BenchmarkInterruption::UpscalerUnavailable, "benchmark_interrupted.upscaler_unavailable"},
  };
  LocaleGuard english_locale("en");
  for (const auto& [reason, key] : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(interruption_key(reason), key);
    const std::string text = english(key);
    ASSERT_FALSE(text.empty()) << "the English table lacks the key";
    EXPECT_EQ(interruption_message(reason), text);
  }
  {
    // Spanish holds "vsync" but not "gsync": that one comes from the English table.
    LocaleGuard spanish("es");
    // The inequality proves that the Spanish table was used at all; without it, the fallback check
    // on the next line would also pass if the locale had no effect.
    EXPECT_NE(interruption_message(BenchmarkInterruption::Vsync), english("benchmark_interrupted.vsync"));
    EXPECT_EQ(interruption_message(BenchmarkInterruption::Gsync), english("benchmark_interrupted.gsync"));
  }
  {
    // A regional locale of no table falls back to English.
    LocaleGuard regional("pt-BR");
    EXPECT_EQ(interruption_message(BenchmarkInterruption::Vsync), english("benchmark_interrupted.vsync"));
  }
}

TEST(ServerReply, OidTable) {
  struct Case {
    const char* reply;
    std::optional<std::string> oid;  // none: the error
  };
  // Only a string under "$oid" at the top level of an object counts. A number, null, a nested
  // "$oid", an array or a bare string is an error, and neither other keys nor a nested "$oid"
  // disturb a valid one.
  const Case cases[] = {
      {R"({"$oid": "65a1f0c2"})", "65a1f0c2"},
      {R"({"other": [1, 2], "$oid": "abc", "nested": {"$oid": 5}})", "abc"},
      {R"({"$oid": 42})", std::nullopt},
      {R"({"id": "65a1f0c2"})", std::nullopt},
      {R"({"inner": {"$oid": "deep"}})", std::nullopt},
      {R"(["$oid"])", std::nullopt},
      {R"("$oid")", std::nullopt},
      {R"({"$oid": null})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const nlohmann::json reply = nlohmann::json::parse(c.reply);
    const auto checked = check_server_reply(reply);
    const auto from_body = check_server_reply_body(c.reply);
    if (c.oid) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, *c.oid);
      ASSERT_TRUE(from_body);
      EXPECT_EQ(*from_body, *c.oid);
    } else {
      ASSERT_FALSE(checked);
      // The message quotes the reply as compact JSON, and the text entry point must give the same
      // wording. A body that does not parse, as below, is quoted as it came.
      EXPECT_EQ(checked.error(), "Unexpected server response " + reply.dump());
      ASSERT_FALSE(from_body);
      EXPECT_EQ(from_body.error(), checked.error());
    }
  }
  const auto not_json = check_server_reply_body("<html>502</html>");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error(), "Unexpected server response <html>502</html>");
}

TEST(IncompatibleDeviceWindow, TitleAndSaturatedSize) {
  WindowAttributes attributes{"orsane", 1280, 720};
  attributes = with_incompatible_device_size(with_incompatible_device_title(std::move(attributes)));
  EXPECT_EQ(attributes.title, "Whoops!");
  // The size doubles in both directions: 1280 * 2 = 2560 and 720 * 2 = 1440.
  EXPECT_EQ(attributes.inner_width, 2560u);
  EXPECT_EQ(attributes.inner_height, 1440u);

  // Negative values and NaN become 0 and fractions are cut off, so 1.9 gives 1. 4294967040 is the
  // largest float below 2^32 and must pass unchanged; anything above the range ends at 4294967295.
  const std::pair<float, std::uint32_t> pixels[] = {
      {-5.0f, 0u},         {std::numeric_limits<float>::quiet_NaN(), 0u},
      {1.9f, 1u},          {4294967040.0f, 4294967040u},
      {5e9f, 4294967295u}, {std::numeric_limits<float>::infinity(), 4294967295u},
  };
  for (const auto& [value, expected] : pixels) EXPECT_EQ(saturating_pixels(value), expected) << value;
}

TEST(ScreenWindows, PlacementAndUpscalerNames) {
  const WindowPlacement scaled = screen_window_placement(2560.0f, 1441.0f, true);
  // The scaled window takes 0.8 of the width, 2560 * 0.8 = 2048, and 0.93 of the height. The
  // anchor is the middle of the screen.
  EXPECT_FLOAT_EQ(scaled.width, 2048.0f);
  EXPECT_FLOAT_EQ(scaled.height, 1441.0f * 0.93f);
  EXPECT_EQ(scaled.anchor_x, 1280);
  EXPECT_EQ(scaled.anchor_y, 721);  // 720.5 rounds away from zero
  const WindowPlacement fixed = screen_window_placement(1920.0f, 1080.0f, false);
  // Without scaling the size is 850 x 600; the screen only decides the anchor, 1920 / 2 = 960.
  EXPECT_FLOAT_EQ(fixed.width, 850.0f);
  EXPECT_FLOAT_EQ(fixed.height, 600.0f);
  EXPECT_EQ(fixed.anchor_x, 960);

  const char* names[] = {"FSR 1", "FSR 2", "FSR 3", "FSR 4", "XeSS", "DLSS", "NSS", "Fallback"};
  // The position in the array is the type number, so the order matters. Numbers on either side of
  // the range give no name.
  for (std::int32_t type = 0; type < 8; ++type) EXPECT_EQ(upscaler_name(type), names[type]);
  EXPECT_FALSE(upscaler_name(-1));
  EXPECT_FALSE(upscaler_name(8));
}

TEST(ScreenWindows, OverlayLabelsAndCropOutline) {
  LocaleGuard english_locale("en");
  const std::string upscaled = english("overlay.upscaled");
  const std::string reference = english("overlay.reference_rect");
  ASSERT_FALSE(upscaled.empty());
  EXPECT_EQ(upscaled_label(5, Size{2560, 1440}), "DLSS " + upscaled + " (2560x1440)");
  // An unknown type drops the name and a missing size drops the brackets, so the label shrinks to
  // what is known.
  EXPECT_EQ(upscaled_label(-1, Size{2560, 1440}), upscaled + " (2560x1440)");
  EXPECT_EQ(upscaled_label(-1, std::nullopt), upscaled);
  // The label shows the size before downsampling: 640 * 6 = 3840 and 360 * 6 = 2160.
  EXPECT_EQ(reference_rect_label(Size{640, 360}, 6), reference + " (3840x2160)");
  EXPECT_EQ(upscaled_rect_label(Size{640, 360}), english("overlay.upscaled_rect") + " (640x360)");

  // The shorter side decides: 600 / 498.46 is about 1.2, while the width alone would give 2.
  EXPECT_FLOAT_EQ(overlay_text_scale({0, 0, 996.92f, 600}), 600 / 498.46f);
  EXPECT_LE(overlay_text_scale({10, 10, 10, 400}), 0.0f);  // zero width: no label

  // A 1000 x 1000 area holds a 1000 x 562.5 box; a 640 x 360 crop of 2560 x 1440 is a quarter of it.
  const Rect outline = crop_outline({0, 0, 1000, 1000}, {2560, 1440}, {640, 360});
  // A quarter of 1000 is 250, centred on 500, so it runs from 375 to 625. The height is 562.5 / 4
  // = 140.625.
  EXPECT_NEAR(outline.min_x, 375.0f, 1e-3f);
  EXPECT_NEAR(outline.max_x, 625.0f, 1e-3f);
  EXPECT_NEAR(outline.max_y - outline.min_y, 140.625f, 1e-3f);
  EXPECT_NEAR((outline.min_y + outline.max_y) * 0.5f, 500.0f, 1e-3f);
}

TEST(ScreenWindows, LegendBarSeparatorsAndClip) {
  // D of 498.46 x 1000: s = 1.
  const LegendBar bar = legend_bar({100, 0, 598.46f, 1000});
  // At scale 1 the bar starts 12 to the right of the area's left edge and is 16 wide. It spans 15
  // to 85 percent of the height, 150 to 850.
  EXPECT_FLOAT_EQ(bar.outline.min_x, 112.0f);
  EXPECT_FLOAT_EQ(bar.outline.max_x, 128.0f);
  EXPECT_FLOAT_EQ(bar.outline.min_y, 150.0f);
  EXPECT_FLOAT_EQ(bar.outline.max_y, 850.0f);
  // 33 pairs of vertices, left and right, bound 32 quads of two triangles each, hence 66 vertices
  // and 32 * 6 indices.
  ASSERT_EQ(bar.vertices.size(), 66u);
  ASSERT_EQ(bar.indices.size(), 32u * 6);
  EXPECT_FLOAT_EQ(bar.vertices.front().map_position, 1.0f);  // the top shows the largest error
  EXPECT_FLOAT_EQ(bar.vertices.back().map_position, 0.0f);
  // Pair 16 of 32 lies at 150 + 700 * 16 / 32 = 500.
  EXPECT_FLOAT_EQ(bar.vertices[32].y, 500.0f);  // pair 16, half way down
  EXPECT_EQ((std::vector<std::uint32_t>(bar.indices.begin(), bar.indices.begin() + 12)),
            (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5}));
  // Index 65 is the last vertex, so the strip reaches the bottom and no index points past the
  // array.
  EXPECT_EQ(*std::ranges::max_element(bar.indices), 65u);

  const auto [vertical, horizontal] = overlay_separators({0, 0, 100, 50}, {100, 50, 200, 120});
  // Each separator is 4 thick and centred on the shared edge: x = 100 gives 98 to 102, and y = 50
  // starts at 48. Both run on to the far corner of the second rectangle.
  EXPECT_FLOAT_EQ(vertical.min_x, 98.0f);
  EXPECT_FLOAT_EQ(vertical.max_x, 102.0f);
  EXPECT_FLOAT_EQ(vertical.max_y, 120.0f);
  EXPECT_FLOAT_EQ(horizontal.min_y, 48.0f);
  EXPECT_FLOAT_EQ(horizontal.max_x, 200.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Rect clip = overlay_clip({{{0, 10, 100, 50}, {nan, -5, 300, nan}, {20, 0, 40, 80}, {-3, 5, 10, 10}}});
  // The clip is the union of the four rectangles, taken per coordinate. A NaN is skipped alone, so
  // the second rectangle still supplies min_y = -5 and max_x = 300.
  EXPECT_FLOAT_EQ(clip.min_x, -3.0f);
  EXPECT_FLOAT_EQ(clip.min_y, -5.0f);
  EXPECT_FLOAT_EQ(clip.max_x, 300.0f);
  EXPECT_FLOAT_EQ(clip.max_y, 80.0f);
}

TEST(ScreenWindows, AnchoredAreaOffsets) {
  const Rect viewport{0, 0, 1000, 800};
  const Rect r{100, 50, 500, 450};
  struct Case {
    std::uint16_t alignment;
    float x, y;
  };
  // The low byte picks the horizontal side and the high byte the vertical one. The margin of 12
  // and 7 points inwards at an edge, so it is subtracted at the right and bottom, as in 450 - 800
  // - 7 = -357. When centred it is simply added: 300 - 500 + 12 = -188.
  const Case cases[] = {
      {0x0000, 100 + 12, 50 + 7},                   // left, top: inside R's left and top edges
      {0x0002, 500 - 1000 - 12, 50 + 7},            // right, top (the camera-controls help)
      {0x0101, 12 + (300 - 500), 7 + (250 - 400)},  // centre, centre
      {0x0200, 100 + 12, 450 - 800 - 7},            // left, bottom
      {0x0307, 500 - 1000 - 12, 50 + 7},            // unknown bytes: right, top
  };
  for (const Case& c : cases) {
    const Vec2f offset = anchored_offset(r, viewport, c.alignment, 12, 7);
    EXPECT_FLOAT_EQ(offset.x, c.x) << c.alignment;
    EXPECT_FLOAT_EQ(offset.y, c.y) << c.alignment;
  }
}

}  // namespace
}  // namespace orsane_frame
