// Kiosk photos: the upload reaches the stand-in service as a PNG an
// independent reader (PIL) decodes to the frame, the returned id becomes the
// download link, failures leave no panel, and the drawn QR code reads back
// (zbarimg) as the link.
#include "orsane_ui/kiosk_mode_ui.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "orsane_app/screens.hpp"
#include "orsane_core/toggles.hpp"
#include "orsane_score_submission/testing/fake_service.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/run_photomode_group.hpp"
#include "screen_input.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_ui::kiosk_mode_ui {
namespace {

using nlohmann::json;
using orsane_score_submission::testing::FakeService;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;
namespace api = tavik_render_backend_api;

// Builds a FakeService configuration with a single rule. The reply travels as serialised text in
// "body", so a test can later overwrite rules[0] with a status or a body that isn't JSON at all;
// that rule therefore has to stay first in the array.
json upload_reply(const json& reply) {
  return json::object({{"rules", json::array({json::object({{"method", "POST"},
                                                            {"prefix", "/gallery/post-screenshot"},
                                                            {"status", 200},
                                                            {"body", reply.dump()},
                                                            {"content_type", "application/json"}})})}});
}

// A 5 x 3 frame of distinct bytes, tightly packed RGBA.
std::vector<std::byte> frame_bytes() {
  // The 60 values follow i * 7 + 3 cut to a byte: index 36 gives 255 and index 37 wraps to 6. As 7
  // is odd, no value repeats within 256 steps, so a swapped channel, shifted row or dropped pixel
  // changes the decoded output. The first pixel is 3, 10, 17, 24, with alpha last.
  std::vector<std::byte> bytes(5 * 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::byte(static_cast<unsigned char>(i * 7 + 3));
  return bytes;
}

// Width and height must agree with frame_bytes(): 5 * 3 pixels of 4 bytes are its 60 bytes.
// Passing another format keeps the same bytes and changes just how they are to be read.
api::TextureCreateDesc frame_desc(api::TextureFormat format = api::TextureFormat::R8g8b8a8Unorm) {
  api::TextureCreateDesc desc;
  desc.format = format;
  desc.width = 5;
  desc.height = 3;
  return desc;
}

// What PIL reads from `png`: format, size, mode and the RGB triples.
std::string decoded(const std::string& png) {
  // The path goes in as argv[1] instead of being pasted into the script, so it needs no quoting.
  // Calling getdata() forces the pixels to be decoded; opening the image alone would read little
  // more than the header.
  const auto read = run_process({tavik_foundation::testing::kPython3, "-c",
                                 "import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                 "print(im.format, im.size, im.mode, list(im.getdata()))",
                                 png});
  // EXPECT, because gtest's fatal ASSERT can't be used in a function that returns a value. On
  // failure the caller still gets whatever was printed, and its comparison fails as well.
  EXPECT_TRUE(read.succeeded()) << read.standard_error;
  return read.standard_output;
}

// Spells out Python's print() output character for character, closing newline included, so the two
// strings can be compared directly. Alpha is left out because the PNG is expected to be RGB.
std::string expected_pixels(bool swapped) {
  const std::vector<std::byte> bytes = frame_bytes();
  std::string out = "PNG (5, 3) RGB [";
  for (std::size_t i = 0; i < 15; ++i) {
    // Reads channel c of pixel i from the packed frame. With `swapped`, channels 0 and 2 trade
    // places: the first pixel is (3, 10, 17) for R8G8B8A8 and (17, 10, 3) for B8G8R8A8.
    const auto byte = [&](std::size_t c) { return std::to_string(std::to_integer<int>(bytes[i * 4 + c])); };
    out += (i == 0 ? "(" : ", (") + byte(swapped ? 2 : 0) + ", " + byte(1) + ", " + byte(swapped ? 0 : 2) + ")";
  }
  return out + "]\n";
}

TEST(KioskSubmission, TheFrameReachesTheGalleryAsAnRgbPngAndItsIdIsKept) {
  // Declared outside the loop so the directory outlives both services; the uploaded bodies are
  // read back from it through "body_file".
  const TempDir bodies("orsane-kiosk-bodies");
  const struct {
    api::TextureFormat format;
    bool swapped;
  } cases[] = {{api::TextureFormat::R8g8b8a8Unorm, false}, {api::TextureFormat::B8g8r8a8Unorm, true}};
  for (const auto& c : cases) {
    json config = upload_reply(json::object({{"$oid", "65f0c0ffee"}}));
    config["body_dir"] = bodies.path().string();
    FakeService service(config);
    KioskSubmission state;
    state.store("older");
    // The id and the request list are read right after this returns, with no waiting, so the test
    // depends on the upload being complete by then.
    ASSERT_TRUE(submit_screenshot(state, frame_bytes(), frame_desc(c.format)).has_value());
    EXPECT_EQ(state.object_id(), std::optional<std::string>("65f0c0ffee")) << "a new upload replaces the old id";
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_EQ(requests[0]["path"], "/gallery/post-screenshot");
    EXPECT_EQ(decoded(requests[0]["body_file"].get<std::string>()), expected_pixels(c.swapped));
  }
}

TEST(KioskSubmission, AFailedUploadIsLoggedAndLeavesNoIdToShow) {
  // The captured log is shared by all rows, which is why it is emptied before each submission: a
  // message from an earlier row could otherwise satisfy a later one.
  auto& logs = tavik_foundation::testing::capture_logs();
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string logged;  // the start of the error message
  } cases[] = {
      {"a numeric id", 200, R"({"$oid":12345})",
       "Screenshot submission failed -> Unexpected server response {\"$oid\":12345}"},
      {"no id", 200, R"({"id":"x"})", "Screenshot submission failed -> Unexpected server response {\"id\":\"x\"}"},
      {"not JSON", 200, "<html>", "Screenshot submission failed -> Unexpected server response <html>"},
      {"an error status", 500, "down", "Screenshot submission failed -> HTTP status 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The null reply is a placeholder. Status and body are overwritten below as raw text, since
    // upload_reply() would serialise the body and "<html>" would arrive as a quoted JSON string.
    json config = upload_reply(json());
    config["rules"][0]["status"] = c.status;
    config["rules"][0]["body"] = c.body;
    FakeService service(config);
    KioskSubmission state;
    // An id is stored beforehand so that an empty state afterwards proves the failure cleared it,
    // not merely that none was ever set.
    state.store("shown before");
    logs.clear();
    ASSERT_TRUE(submit_screenshot(state, frame_bytes(), frame_desc()).has_value()) << "only encoding fails the writer";
    EXPECT_EQ(state.object_id(), std::nullopt);
    bool found = false;
    for (const auto& record : logs.records()) {
      // Searches all records, as the upload may log other things too, and compares just the start,
      // so text after the listed part may vary.
      if (record.level == tavik_foundation::log::Level::Error && record.message.starts_with(c.logged)) found = true;
    }
    EXPECT_TRUE(found) << "no error starting with: " << c.logged;
  }
}

TEST(KioskSubmission, AnImageThatCannotBeEncodedIsTheWritersErrorAndTouchesNothing) {
  FakeService service(upload_reply(json::object({{"$oid", "x"}})));
  KioskSubmission state;
  state.store("kept");
  // Seven bytes where the description calls for 60, so encoding fails before there is anything to
  // send.
  const std::vector<std::byte> short_frame(7);
  const auto refused = submit_screenshot(state, short_frame, frame_desc());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Failed to write image")) << refused.error();
  // Unlike a failed upload, which clears the id, a failed encoding leaves the earlier one in
  // place: the state must not be touched until the PNG exists.
  EXPECT_EQ(state.object_id(), std::optional<std::string>("kept"));
  EXPECT_TRUE(service.requests().empty());
  // This frame has the full 60 bytes, so the refusal comes from the format and not from the size.
  EXPECT_FALSE(submit_screenshot(state, frame_bytes(), frame_desc(api::TextureFormat::R8Unorm)).has_value());
}

TEST(KioskDownloadLink, TheIdIsEncodedIntoAnHttpsPageOnly) {
  const struct {
    std::string page, oid;
    // Empty means that no link may be offered. The refused rows cover plain http, a missing host
    // and a user part before the host. In the encoded row "&", "=" and "/" become %26, %3D and %2F
    // while the dots stay, so an id can't add a parameter of its own.
    std::optional<std::string> link;
  } cases[] = {
      {"https://www.orsane.example/orsane-screenshot", "65f0c0ffee",
       "https://www.orsane.example/orsane-screenshot?orsane-oid=65f0c0ffee"},
      {"https://www.orsane.example/orsane-screenshot", "a&b=c/..",
       "https://www.orsane.example/orsane-screenshot?orsane-oid=a%26b%3Dc%2F.."},
      {"http://www.orsane.example/orsane-screenshot", "1", std::nullopt},
      {"https://", "1", std::nullopt},
      {"https://evil@www.orsane.example/", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The override lives for one row; the next test expects the default page again.
    const orsane_score_submission::testing::SettingOverride page(kScreenshotPage, c.page);
    EXPECT_EQ(download_link(c.oid), c.link) << c.page << " " << c.oid;
  }
}

// The page the visitor's phone opens: only the local dev.yaml may point it
// elsewhere, never the asset server or the inspection server.
TEST(KioskDownloadLink, ThePageIsALocalOnlySetting) {
  EXPECT_EQ(kScreenshotPage->visibility(), tavik_feature_toggles::Visibility::LocalOnly);
  // The raw literal keeps the inner double quotes, so the value handed over is a quoted string,
  // and the refusal isn't down to a bare, unquoted address.
  const auto refused =
      tavik_feature_toggles::set_toggle_from_text("cd660c1f689dab81", R"("https://elsewhere.example/")");
  ASSERT_FALSE(refused.has_value()) << "the inspection server moved the page";
  // The refusal alone would not show that the value was left as it was, so the setting is read
  // back.
  EXPECT_EQ(kScreenshotPage.get(), "https://www.orsane.example/orsane-screenshot");
}

// The drawn code: every dark-green triangle in the panel's code square,
// filled into a picture for the independent decoder.
void write_drawn_code(const std::filesystem::path& path) {
  // ImGui's draw data is valid from the end of one frame until the next begins, so call this
  // straight after the frame to be captured. The ASSERT below leaves just this function; the
  // caller goes on without a picture.
  const ImDrawData* data = ImGui::GetDrawData();
  ASSERT_NE(data, nullptr);
  constexpr int kSide = 1280;
  // One grey byte per pixel, starting white. Vertex positions are used as pixel coordinates
  // without scaling.
  std::vector<unsigned char> pixels(std::size_t{kSide} * 720, 255);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    // Three indices make a triangle. They index the list's vertex buffer directly, which holds as
    // long as the list's draw commands have no vertex offset.
    for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
      const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[i]];
      const ImDrawVert& b = list->VtxBuffer[list->IdxBuffer[i + 1]];
      const ImDrawVert& c = list->VtxBuffer[list->IdxBuffer[i + 2]];
      // Text is drawn textured; the code's dots are solid, with their
      // anti-aliased rims faded to transparent.
      const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
      // Alpha is masked out so that a rim vertex faded to transparent still counts as the same
      // green.
      const auto dark = [](ImU32 colour) {
        return (colour & ~IM_COL32_A_MASK) == (palette::kDarkGreen & ~IM_COL32_A_MASK);
      };
      // One green corner is enough, so rims are filled at full strength along with the dots. Solid
      // shapes use the white pixel's texture coordinate for their vertices, so checking the first
      // corner tells them from text.
      if (!(dark(a.col) || dark(b.col) || dark(c.col)) || a.uv.x != white.x || a.uv.y != white.y) continue;
      // Bounding box of the triangle, clamped to the picture. Corners at x = 10.3, 14.8 and 12
      // give columns 10 to 14; a triangle wholly outside gives a start past its end and paints
      // nothing.
      const int x0 = std::max(0, static_cast<int>(std::min({a.pos.x, b.pos.x, c.pos.x})));
      const int x1 = std::min(kSide - 1, static_cast<int>(std::max({a.pos.x, b.pos.x, c.pos.x})));
      const int y0 = std::max(0, static_cast<int>(std::min({a.pos.y, b.pos.y, c.pos.y})));
      const int y1 = std::min(719, static_cast<int>(std::max({a.pos.y, b.pos.y, c.pos.y})));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          // Tests the centre of the pixel. Overlapping triangles do no harm, as a pixel is only
          // ever set to black.
          const ImVec2 p(static_cast<float>(x) + 0.5F, static_cast<float>(y) + 0.5F);
          if (testing::in_triangle(p, a.pos, b.pos, c.pos)) pixels[y * kSide + x] = 0;
        }
      }
    }
  }
  std::ofstream out(path, std::ios::binary);
  // Binary PGM header: width, height and the largest grey value, followed by the raw rows.
  out << "P5\n" << kSide << " 720\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

class KioskPanelTest : public ::testing::Test {
 protected:
  // The raw pointer is taken before the group moves into the list; it stays valid as long as
  // groups_ owns the group. Kiosk mode is a process-wide toggle, hence the reset in TearDown.
  void SetUp() override {
    orsane_core::toggles::kKioskMode.set(true);
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<run_photomode_group::RunPhotoModeGroup>(state_);
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
    harness_.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::RunPhotoMode));
    harness_.app.photo_mode = orsane_app::PhotoModeView{};
  }
  void TearDown() override { orsane_core::toggles::kKioskMode.set(false); }

  // Shared with the group, so a store() in the test stands for a finished upload. Members are
  // destroyed in reverse order, so the groups go before the harness they were drawn with.
  std::shared_ptr<KioskSubmission> state_ = std::make_shared<KioskSubmission>();
  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  run_photomode_group::RunPhotoModeGroup* group_ = nullptr;
};

TEST_F(KioskPanelTest, AnUploadedPhotoReplacesTheOverlaysWithItsDownloadCodeUntilClosed) {
  (void)harness_.frame(*groups_);
  (void)harness_.frame(*groups_);
  EXPECT_GT(group_->capture_button().width(), 0.0F) << "without an upload the ordinary overlays show";
  state_->store("65f0c0ffee");
  (void)harness_.frame(*groups_);
  const std::string text = harness_.frame(*groups_);
  // The text comes from the second frame after the store, giving the new panel one frame to work
  // out its layout.
  EXPECT_NE(text.find("DOWNLOAD YOUR PHOTO!"), std::string::npos) << text;
  EXPECT_EQ(group_->capture_button().width(), 0.0F) << "the panel is drawn alone";
  EXPECT_EQ(group_->panel().width(), 0.0F);
  const TempDir dir("orsane-kiosk-code");
  write_drawn_code(dir.path() / "panel.pgm");
  // --raw drops the code-type prefix and -q the status lines, leaving just the decoded text and a
  // newline. The picture shows the frame drawn last, the one whose text was checked above.
  const auto read = run_process({"zbarimg", "--raw", "-q", (dir.path() / "panel.pgm").string()});
  // start_error is printed too, as the decoder is an external program that may fail to start at
  // all.
  ASSERT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
  EXPECT_EQ(read.standard_output, "https://www.orsane.example/orsane-screenshot?orsane-oid=65f0c0ffee\n");
}

}  // namespace
}  // namespace orsane_ui::kiosk_mode_ui
