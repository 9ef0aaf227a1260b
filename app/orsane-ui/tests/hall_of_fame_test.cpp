// The start screen's hall of fame against the score client's stand-in
// service, on a headless interface with a clock of the test's own: what is
// fetched and when, which board shows, the rows' texts and flags, and the
// offline, loading and failed views.
#include "orsane_ui/hall_of_fame.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include <orsane_score_submission/testing/fake_service.hpp>
#include <tavik_foundation/testing/log_capture.hpp>

#include "orsane_core/toggles.hpp"
#include "screen_fonts.hpp"
#include "widget_window.hpp"

namespace orsane_ui::hall_of_fame {
namespace {

using nlohmann::json;
using orsane_score_submission::testing::FakeService;
using orsane_score_submission::testing::SettingOverride;
namespace hof = orsane_score_submission::hall_of_fame;

// Drives the panel frame by frame against a local service, with time moving only when a test
// changes `now_`. Drawing is what starts fetches: a frame asks for the metadata, a later one for
// the boards it names, and workers bring the answers in between. Tests therefore alternate drawing
// with waiting for the workers, then read the drawn text, the panel's `layout` and the requests
// the service received. The last tests call the hover, number and flag functions directly and give
// the panel a damaged flag archive.
const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

// The id is derived from the name, so the row named "k" has the id "id-k", which the result-page
// link must carry. An empty country leaves the key out altogether instead of sending an empty
// string.
json entry(std::int64_t rank, std::uint64_t score, const std::string& name, const std::string& country = "") {
  json row = json::object({{"oid", "id-" + name}, {"rank", rank}, {"score", score}, {"username", name}});
  if (!country.empty()) row["country"] = country;
  return row;
}

// Metadata ranking `scores` on the desktop, in that order.
json metadata(const std::vector<std::string>& scores) {
  json info = json::array();
  for (const std::string& score : scores) info.push_back({{"score", score}, {"display_name", score + " board"}});
  // The first variant names "desktop" in lower case and the second "Desktop". Tests expect
  // `variant=standard` in the requests, so taking the first variant, or matching platforms without
  // regard to case, would fail them.
  return json::object({{"score_info", info},
                       {"variants", json::array({json::object({{"variant", "phone-only"},
                                                               {"display_name", "Pocket"},
                                                               {"platforms", json::array({"desktop", "Phone"})},
                                                               {"scores", scores}}),
                                                 json::object({{"variant", "standard"},
                                                               {"display_name", "Standard"},
                                                               {"platforms", json::array({"Desktop"})},
                                                               {"scores", scores}})})}});
}

class HallOfFamePanelTest : public testing::WidgetWindow {
 protected:
  // The panel rectangle is also the hover target: tests that need no hover keep the pointer off
  // it, or the boards stop turning.
  const Rect kPanel{ImVec2(10, 10), ImVec2(470, 400)};

  void SetUp() override {
    // The panel and the record both read `now_`, so one assignment moves turns, fades and fetch
    // limits together.
    panel_.record = &record_;
    panel_.clock = [this] { return now_; };
    panel_.open_url = [this](const std::string& url) { opened_.push_back(url); };
    // The slots start 78 apart and are 50 tall: tops at 10, 88, 166, 244 and 322, the last bottom
    // at 372. The watermark test derives its size from the span of 362.
    for (int i = 0; i < 5; ++i) {
      const float top = 10.0F + static_cast<float>(i) * 78.0F;
      slots_.push_back({ImVec2(10, top), ImVec2(200, top + 50)});
    }
  }
  void TearDown() override {
    // A test may end with a fetch still running; it has to finish before the record and the
    // clock's value are destroyed.
    record_.wait_for_workers();
    orsane_core::toggles::kCompactInterface.set(false);
  }

  std::string draw(bool offline = false) {
    return frame([&] { ui(panel_, kPanel, slots_, offline); });
  }
  // Frames until the workers are done and the panel has drawn what they brought.
  std::string settle() {
    (void)draw();
    // The first frame starts the metadata fetch, the second reads its result and asks for the
    // boards, and the third draws them. With one wait fewer, the last frame could still be without
    // its rows.
    record_.wait_for_workers();
    (void)draw();
    record_.wait_for_workers();
    return draw();
  }
  // The frames that make up the click draw the panel online, so they can start fetches just as
  // `draw` does.
  void click_at(ImVec2 at) {
    click(at, [&] { ui(panel_, kPanel, slots_, false); });
  }
  static ImVec2 centre(const Rect& rect) {
    return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
  }

  // Matching by prefix lets a test name the whole query or only the board's path. Each comparison
  // adds 0 or 1 to the count.
  std::size_t requests_to(const FakeService& service, const std::string& prefix) const {
    std::size_t count = 0;
    for (const json& request : service.requests()) count += request["path"].get<std::string>().starts_with(prefix);
    return count;
  }

  testing::ScreenFonts fonts_;
  double now_ = 100.0;
  // Declared after `now_`, which its clock reads, and before `panel_`, which points to it; members
  // are destroyed in reverse, so the panel goes first.
  HallOfFame record_{[this] { return now_; }};
  HallOfFamePanel panel_;
  std::vector<Rect> slots_;
  std::vector<std::string> opened_;
};

TEST_F(HallOfFamePanelTest, OfflineItShowsTheOfflineViewAndAsksNothing) {
  FakeService service(json::object({{"hall_of_fame", json::object({{"metadata", metadata({"RayTracing"})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  std::string text;
  // Repeated frames would reveal a fetch that is merely delayed, and the wait afterwards lets a
  // started one reach the service before the counts are read.
  for (int i = 0; i < 20; ++i) text = draw(true);
  record_.wait_for_workers();
  EXPECT_EQ(record_.metadata_fetches(), 0U);
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(panel_.layout.status, StatusState::Offline);
  EXPECT_NE(text.find("You're in offline mode"), std::string::npos) << text;
  EXPECT_NE(text.find("Top scores"), std::string::npos);
  EXPECT_EQ(text.find("RETRY"), std::string::npos);
}

TEST_F(HallOfFamePanelTest, WithFewerThanTwoSlotsNothingIsDrawnOrFetched) {
  slots_.resize(1);
  const std::string text = draw();
  EXPECT_EQ(record_.metadata_fetches(), 0U);
  // Text made up of nothing but spaces and line breaks counts as nothing drawn.
  EXPECT_EQ(text.find_first_not_of(" \n"), std::string::npos) << text;
}

TEST_F(HallOfFamePanelTest, OneMetadataFetchServesManyFramesAndTheFirstTwoBoardsAreAskedFor) {
  FakeService service(json::object(
      {{"hall_of_fame",
        json::object({{"metadata", metadata({"RayTracing", "Compute", "Energy"})},
                      {"boards", json::object({{"RayTracing", json::array({entry(1, 1234567, "ana", kFrance)})},
                                               {"Compute", json::array({entry(1, 5, "bo")})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  std::string text;
  // The clock stands still over these frames, so whatever the number of frames, a second metadata
  // request would be a repeat.
  for (int i = 0; i < 30; ++i) text = draw();
  text = settle();
  EXPECT_EQ(record_.metadata_fetches(), 1U);
  EXPECT_EQ(requests_to(service, "/json/hall-of-fame-metadata"), 1U);
  // The path fixes the variant, the first page and a limit of four entries. Energy, the third
  // board, must stay unrequested until a turn comes near it.
  EXPECT_EQ(requests_to(service, "/v2/show-results/Desktop/RayTracing?variant=standard&page=1&limit=4"), 1U);
  EXPECT_EQ(requests_to(service, "/v2/show-results/Desktop/Compute"), 1U);
  EXPECT_EQ(requests_to(service, "/v2/show-results/Desktop/Energy"), 0U);
  ASSERT_EQ(panel_.layout.board, 0U);
  EXPECT_NE(text.find("1,234,567"), std::string::npos) << text;
  EXPECT_NE(text.find("RayTracing board"), std::string::npos) << text;
  EXPECT_NE(text.find("Standard"), std::string::npos) << text;
  EXPECT_EQ(panel_.layout.rows.size(), 1U);
}

TEST_F(HallOfFamePanelTest, BoardsTurnEverySixSecondsSkippingEmptyOnesAndPauseWhileHovered) {
  // B's negative rank makes the whole board unreadable: it has no rows.
  FakeService service(
      json::object({{"hall_of_fame",
                     json::object({{"metadata", metadata({"A", "B", "C", "D"})},
                                   {"boards", json::object({{"A", json::array({entry(1, 10, "a1"), entry(2, 9, "a2")})},
                                                            {"B", json::array({entry(-1, 8, "b1")})},
                                                            {"C", json::array({entry(1, 7, "c1")})},
                                                            {"D", json::array()}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  (void)settle();
  ASSERT_EQ(panel_.layout.board, 0U);
  EXPECT_EQ(panel_.layout.rows.size(), 2U);
  // A has been showing since 100.0, so this frame is at 105.9, just before the turn.
  now_ += 5.9;
  (void)draw();
  EXPECT_EQ(panel_.layout.board, 0U);
  // Past 6 s: C is due but not fetched yet, so A stays with its progress full.
  now_ += 0.2;
  (void)draw();
  // A board that is due but not loaded does not replace the one on show. This frame starts its
  // fetch, and the switch comes on a frame after the answer.
  EXPECT_EQ(panel_.layout.board, 0U);
  EXPECT_FLOAT_EQ(panel_.layout.progress, 1.0F);
  record_.wait_for_workers();
  now_ += 0.1;
  (void)draw();
  // Index 2 is C: B, at index 1, has been passed over, and the progress starts again from zero.
  ASSERT_EQ(panel_.layout.board, 2U);
  EXPECT_FLOAT_EQ(panel_.layout.progress, 0.0F);
  record_.wait_for_workers();

  // The pointer on the panel holds C for as long as it stays.
  tavik_interface::testing::mouse(centre(kPanel), false);
  // A hundred steps of 0.1 s make ten seconds, well past a turn, so C would have given way if
  // hovering did not hold it.
  for (int i = 0; i < 100; ++i) {
    now_ += 0.1;
    (void)draw();
  }
  EXPECT_EQ(panel_.layout.board, 2U);
  EXPECT_LT(panel_.layout.progress, 0.2F);
  tavik_interface::testing::mouse(ImVec2(-1, -1), false);
  // D is empty and B unreadable: the turn goes back to A.
  for (int i = 0; i < 90 && panel_.layout.board == 2U; ++i) {
    now_ += 0.1;
    (void)draw();
    record_.wait_for_workers();
  }
  EXPECT_EQ(panel_.layout.board, 0U);
  // The empty answer is remembered: D is not requested again although its turn comes up.
  EXPECT_EQ(requests_to(service, "/v2/show-results/Desktop/D"), 1U);
}

TEST_F(HallOfFamePanelTest, EveryBoardEmptyGivesTheFailedViewAndRetryStartsOneFetch) {
  FakeService service(json::object(
      {{"hall_of_fame",
        json::object({{"metadata", metadata({"A"})}, {"boards", json::object({{"A", json::array()}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  std::string text = settle();
  EXPECT_EQ(panel_.layout.status, StatusState::Failed);
  EXPECT_NE(text.find("Couldn't load the Hall of Fame"), std::string::npos) << text;
  EXPECT_NE(text.find("Check your connection and try again."), std::string::npos);
  // Must hold before the click, which reads the button's rectangle out of the optional.
  ASSERT_TRUE(panel_.layout.retry.has_value());
  EXPECT_EQ(record_.metadata_fetches(), 1U);
  click_at(centre(*panel_.layout.retry));
  (void)draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Loading);
  // Further frames while the retry is under way must not start another fetch, so the count stays
  // at two: the first fetch and the retry.
  for (int i = 0; i < 5; ++i) (void)draw();
  EXPECT_EQ(record_.metadata_fetches(), 2U);
  record_.wait_for_workers();
  EXPECT_EQ(requests_to(service, "/json/hall-of-fame-metadata"), 2U);
}

TEST_F(HallOfFamePanelTest, MetadataThatCannotBeUsedGivesTheFailedView) {
  // The cases are a service with no hall-of-fame data, variants whose score lists are empty, and
  // metadata with no variants at all.
  const struct {
    const char* name;
    json fame;
  } cases[] = {
      {"no such route", json::object()},
      {"no category ranked", json::object({{"metadata", metadata({})}})},
      {"no variant on this platform",
       json::object({{"metadata", json::object({{"score_info", json::array()}, {"variants", json::array()}})}})},
  };
  for (const auto& c : cases) {
    // Each case gets its own record, since a fetch result kept from the case before would decide
    // this one.
    HallOfFame record([this] { return now_; });
    // Clears the panel's remembered state, and with it the record and clock set in `SetUp`, which
    // is why both are assigned again.
    panel_ = {};
    panel_.record = &record;
    panel_.clock = [this] { return now_; };
    FakeService service(json::object({{"hall_of_fame", c.fame}}));
    const SettingOverride api(hof::api_url, service.base_url());
    (void)draw();
    // One wait is enough here: none of these answers names a board that could be fetched next.
    record.wait_for_workers();
    const std::string text = draw();
    EXPECT_EQ(panel_.layout.status, StatusState::Failed) << c.name;
    EXPECT_NE(text.find("RETRY"), std::string::npos) << c.name;
  }
}

TEST_F(HallOfFamePanelTest, AFetchOutstandingPastTheClientsLimitGivesTheFailedView) {
  // A port that takes the connection and never answers it.
  std::optional<orsane_score_submission::testing::SilentPort> silent(std::in_place);
  const SettingOverride api(hof::api_url, silent->base_url());
  (void)draw();
  // Ten seconds is within the limit and the 1010 reached below is beyond it. Both are steps of the
  // test's clock, so nothing really waits; waiting for the workers here would block on the silent
  // port.
  now_ += 10;
  (void)draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Loading);
  now_ += 1000;
  const std::string text = draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Failed);
  EXPECT_NE(text.find("RETRY"), std::string::npos) << text;
  // Closing the port resets the waiting request, which ends its worker.
  silent.reset();
}

TEST_F(HallOfFamePanelTest, RowsShowRankScoreAndNameAndOpenTheirResultPage) {
  FakeService service(json::object(
      {{"hall_of_fame",
        json::object({{"metadata", metadata({"RayTracing"})},
                      {"boards", json::object({{"RayTracing", json::array({entry(1, 0, "zero"), entry(2, 1000, "k"),
                                                                           entry(3, 999, "n"), entry(4, 1234567, "m"),
                                                                           entry(5, 1, "fifth")})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  const SettingOverride site(hof::website_url, "https://www.example.org");
  const std::string text = settle();
  // The service holds five entries and the panel shows four, so "fifth" must not appear in the
  // text.
  ASSERT_EQ(panel_.layout.rows.size(), 4U);
  for (const char* shown : {"zero", "1,000", "999", "1,234,567", "View all"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
  EXPECT_EQ(text.find("fifth"), std::string::npos);
  // Row 1 is the second entry, "k". The links are compared in click order, the row's page before
  // the full list.
  click_at(centre(panel_.layout.rows[1]));
  ASSERT_TRUE(panel_.layout.view_all.has_value());
  click_at(centre(*panel_.layout.view_all));
  EXPECT_EQ(opened_,
            (std::vector<std::string>{
                "https://www.example.org/hall-of-fame-results?id=id-k",
                "https://www.example.org/hall-of-fame?platform=Desktop&variant=standard&category=RayTracing"}));

  // The compact interface has room for one row fewer, from the same board and without another
  // settle.
  orsane_core::toggles::kCompactInterface.set(true);
  (void)draw();
  EXPECT_EQ(panel_.layout.rows.size(), 3U);
}

TEST_F(HallOfFamePanelTest, AHoveredRowEasesInOverAThirdOfASecondAndOutAgain) {
  FakeService service(json::object(
      {{"hall_of_fame",
        json::object(
            {{"metadata", metadata({"RayTracing"})},
             {"boards", json::object({{"RayTracing", json::array({entry(1, 5, "a"), entry(2, 4, "b")})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  (void)settle();
  ASSERT_EQ(panel_.layout.rows.size(), 2U);
  const ImVec2 over = centre(panel_.layout.rows[1]);
  // Each frame 75 ms after the last: half the animation's 0.15 s, eased by 1 - (1 - v)³.
  const struct {
    bool pointer_over;
    // With v at 0.5 the eased value is 1 - 0.5³ = 0.875, and at 1 it is 1. Leaving runs v back
    // along the same curve, so the first frame away gives 0.875 again and the next gives 0.
    float second_row;
  } frames[] = {{true, 0.875F}, {true, 1.0F}, {true, 1.0F}, {false, 0.875F}, {false, 0.0F}, {false, 0.0F}};
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(i);
    now_ += 0.075;
    tavik_interface::testing::mouse(frames[i].pointer_over ? over : ImVec2(-1, -1), false);
    (void)draw();
    // The size is asserted before indexing, since a frame without rows would leave nothing to
    // read.
    ASSERT_EQ(panel_.layout.row_hover.size(), 2U);
    EXPECT_NEAR(panel_.layout.row_hover[1], frames[i].second_row, 1e-5F);
    EXPECT_EQ(panel_.layout.row_hover[0], 0.0F) << "the other row stays still";
  }
}

TEST_F(HallOfFamePanelTest, MedalRowsCarryTheLaurelInTheirMedalsColour) {
  FakeService service(json::object(
      {{"hall_of_fame",
        json::object({{"metadata", metadata({"RayTracing"})},
                      {"boards", json::object({{"RayTracing",
                                                json::array({entry(1, 9, "gold"), entry(2, 8, "silver"),
                                                             entry(7, 7, "plain"), entry(3, 6, "bronze")})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  (void)settle();
  // A row still fading in would not have the exact medal colours by which the vertices are looked
  // up.
  now_ += 1.0;  // every row fully in
  (void)draw();
  ASSERT_EQ(panel_.layout.rows.size(), 4U);
  const tavik_svg::TessellatedSvg* laurel = laurel_drawing();
  ASSERT_NE(laurel, nullptr);
  // One laurel per medal row, by rank not by place: gold, silver, none for rank 7, bronze.
  const struct {
    ImU32 tint;
    // The place in the list, which differs from the rank: rank 7 stands third, so bronze, rank 3,
    // is at index 3.
    std::size_t row;
  } medals[] = {{palette::rgb(0xE0A814), 0}, {palette::rgb(0xAEB5BD), 1}, {palette::rgb(0xC27238), 3}};
  std::size_t painted = 0;
  for (const auto& medal : medals) {
    const std::vector<ImVec2> at = vertices(medal.tint);
    // The lookup yields one point per index of the drawing, so an equal count means exactly one
    // laurel in this colour.
    ASSERT_EQ(at.size(), laurel->indices.size()) << medal.row;
    painted += at.size();
    // Averages the points to find the middle of the wreath.
    float x = 0, y = 0;
    for (const ImVec2& p : at) {
      x += p.x;
      y += p.y;
    }
    const Rect& row = panel_.layout.rows[medal.row];
    // The wreath is symmetric about its middle, 34 points in from the row's left.
    EXPECT_NEAR(x / static_cast<float>(at.size()), row.min.x + 34.0F, 1.0F) << medal.row;
    EXPECT_GT(y / static_cast<float>(at.size()), row.min.y);
    EXPECT_LT(y / static_cast<float>(at.size()), row.max.y);
  }
  EXPECT_EQ(painted, 3 * laurel->indices.size());
}

TEST_F(HallOfFamePanelTest, TheBoardsIconIsTheWatermarkTurnedAsItFadesIn) {
  FakeService service(json::object(
      {{"hall_of_fame", json::object({{"metadata", metadata({"RayTracing", "NotAScore"})},
                                      {"boards", json::object({{"RayTracing", json::array({entry(1, 5, "a")})},
                                                               {"NotAScore", json::array({entry(1, 4, "b")})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  (void)settle();
  // 0.85 of the slots' span of 362, which is 307.7.
  const float edge = 0.85F * (slots_.back().max.y - slots_.front().min.y);
  const Rect area{ImVec2(0, 0), ImVec2(480, 520)};
  // The centre lies 0.42 of the edge inside the area's corner while half the square is 0.5, so the
  // square reaches about 25 points past the right and bottom sides. The name hides the fixture's
  // function `centre` in this test.
  const ImVec2 centre(area.max.x - 0.42F * edge, area.max.y - 0.42F * edge);
  const std::optional<tavik_svg::TessellatedSvg> icon = load_category_icon("RayTracing");
  ASSERT_TRUE(icon.has_value());
  // The icon's own extent on the square of the watermark's edge, before it is turned.
  float left = FLT_MAX, top = FLT_MAX, right = -FLT_MAX, bottom = -FLT_MAX;
  // Maps the icon's view box onto the square: the box's origin goes to the square's top left
  // corner and its size is scaled to the edge.
  for (const auto& v : icon->vertices) {
    const float x = centre.x - 0.5F * edge + (v.pos[0] - icon->view_box[0]) * edge / icon->size[0];
    const float y = centre.y - 0.5F * edge + (v.pos[1] - icon->view_box[1]) * edge / icon->size[1];
    left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
  }
  // Part way through the fade (ease-out over 0.35 s), then fully in.
  const float partway = 1.0F - std::pow(1.0F - 0.1F / 0.35F, 3.0F);
  // After 0.1 of 0.35 s the alpha is 1 - (1 - 0.2857)³, about 0.636, which leaves a turn of about
  // 17.6 degrees. The next frame is a second later, past the fade, with alpha 1 and 14 degrees.
  const struct {
    double later;  // seconds after the frame before
    float alpha;
    float degrees;  // counter-clockwise
  } cases[] = {{0.1, partway, 14.0F + 10.0F * (1.0F - partway)}, {1.0, 1.0F, 14.0F}};
  // Colour channels are scaled along with the alpha, then rounded. Part way through, 1, 14, 4 and
  // 23 become 1, 9, 3 and 15; a different rounding would leave the vertex lookup empty.
  const auto faded = [](int channel, float alpha) {
    return static_cast<ImU32>(std::lround(static_cast<float>(channel) * alpha));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.later);
    now_ += c.later;
    (void)frame([&] {
      ui(panel_, kPanel, slots_, false);
      paint_watermark(panel_, ImGui::GetWindowDrawList(), area);
    });
    ASSERT_TRUE(panel_.watermark.has_value());
    EXPECT_NEAR(panel_.watermark->size, edge, 1e-3F);
    EXPECT_NEAR(panel_.watermark->alpha, c.alpha, 1e-5F);
    const std::vector<ImVec2> painted =
        vertices(IM_COL32(faded(1, c.alpha), faded(14, c.alpha), faded(4, c.alpha), faded(23, c.alpha)));
    ASSERT_EQ(painted.size(), icon->indices.size());
    // Turned back clockwise about the centre, the painted points cover the icon's own extent.
    const float turn = c.degrees * IM_PI / 180.0F;
    float l = FLT_MAX, t = FLT_MAX, r = -FLT_MAX, b = -FLT_MAX;
    for (const ImVec2& p : painted) {
      const float dx = p.x - centre.x, dy = p.y - centre.y;
      // Screen y grows downwards, so this rotation by a positive angle turns clockwise and undoes
      // the counter-clockwise turn of the drawing.
      const float x = centre.x + dx * std::cos(turn) - dy * std::sin(turn);
      const float y = centre.y + dx * std::sin(turn) + dy * std::cos(turn);
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
    EXPECT_NEAR(l, left, 0.5F);
    EXPECT_NEAR(t, top, 0.5F);
    EXPECT_NEAR(r, right, 0.5F);
    EXPECT_NEAR(b, bottom, 0.5F);
  }
  // A category key that names no score kind: the board shows without a watermark, and its icon is not tried again.
  now_ += 6.5;
  (void)settle();
  ASSERT_EQ(panel_.layout.board, std::optional<std::size_t>(1));
  EXPECT_FALSE(panel_.watermark.has_value());
  // The entry exists but holds no icon: the failure itself is stored, and finding the key is what
  // prevents another attempt.
  ASSERT_TRUE(panel_.icons.contains("NotAScore"));
  EXPECT_FALSE(panel_.icons.at("NotAScore").has_value());
}

TEST(HallOfFameHover, StepsTowardsItsTargetAndStartsAtItForANewRow) {
  std::map<ImGuiID, float> values;
  EXPECT_EQ(animate_hover(values, 7, true, 0.0), 1.0F) << "a row first seen hovered";
  EXPECT_EQ(animate_hover(values, 8, false, 0.0), 0.0F);
  const struct {
    bool hovered;
    double elapsed;
    // The value before easing, moving by elapsed / 0.15 and carried from step to step: 0.03 s
    // gives 0.2, another 0.06 s gives 0.6, and a long step stops at 1. Going back, 0.015 s takes
    // off 0.1. Negative elapsed time changes nothing.
    float value;
  } steps[] = {{true, 0.03, 0.2F},   {true, 0.06, 0.6F},  {true, 1.0, 1.0F},
               {false, 0.015, 0.9F}, {false, -1.0, 0.9F}, {false, 10.0, 0.0F}};
  for (const auto& step : steps) EXPECT_NEAR(animate_hover(values, 8, step.hovered, step.elapsed), step.value, 1e-5F);
}

TEST(HallOfFameText, ScoresAreGroupedByThousands) {
  const struct {
    std::uint64_t value;
    // 999 and 1000 lie on either side of the first comma; the largest value has twenty digits, so
    // its leading group holds two.
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {1234567, "1,234,567"},
               {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(grouped(c.value), c.text) << c.value;
}

TEST(HallOfFameFlags, OnlyTwoRegionalIndicatorsNameACountry) {
  const struct {
    std::string country;
    // No value means the text is not a flag. Plain letters, a single indicator and a third
    // indicator after a valid pair all fall there, so starting with a valid pair is not enough.
    std::optional<std::string> code;
  } cases[] = {
      {kFrance, "fr"},
      {"\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8", "us"},
      {"US", std::nullopt},
      {"", std::nullopt},
      {"\xF0\x9F\x87\xAB", std::nullopt},
      {kFrance + "\xF0\x9F\x87\xAB", std::nullopt},
      {"\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xBF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flag_code(c.country), c.code) << c.country;
}

TEST(HallOfFameFlags, TheProgramsArchiveHoldsTheFlagPictures) {
  const auto france = load_flag(flag_archive(), "fr");
  ASSERT_TRUE(france.has_value()) << france.error();
  EXPECT_EQ(france->width, 16);
  EXPECT_EQ(france->height, 11);
  // The size must hold before the two reads below, which index by row * 16 + column: row 5 is the
  // middle one, columns 1 and 14 lie near the edges.
  ASSERT_EQ(france->pixels.size(), 16U * 11U);
  // Blue at the hoist, red at the fly.
  const ImU32 hoist = france->pixels[5 * 16 + 1];
  const ImU32 fly = france->pixels[5 * 16 + 14];
  // Comparing channels within one pixel leaves the flag's exact shades open.
  EXPECT_GT((hoist >> IM_COL32_B_SHIFT) & 0xFF, (hoist >> IM_COL32_R_SHIFT) & 0xFF);
  EXPECT_GT((fly >> IM_COL32_R_SHIFT) & 0xFF, (fly >> IM_COL32_B_SHIFT) & 0xFF);
  // An unknown code comes back as an error, not as an empty picture.
  EXPECT_FALSE(load_flag(flag_archive(), "xx").has_value());
}

TEST_F(HallOfFamePanelTest, ACorruptFlagWarnsOnceAndTheRowDrawsWithoutIt) {
  // The archive with one byte of France's picture changed: its CRC no longer holds.
  std::vector<std::uint8_t> archive(flag_archive().begin(), flag_archive().end());
  const std::string name = "fr.png";
  // Finds the first place where the name occurs; in a ZIP archive the entry's data follows its
  // local header, so a byte a little further on belongs to the picture.
  const auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
  ASSERT_NE(at, archive.end());
  *(at + static_cast<std::ptrdiff_t>(name.size()) + 40) ^= 0xFF;
  // Confirms that the damage has taken effect; otherwise the panel would load the flag and the
  // test would prove nothing about warnings.
  ASSERT_FALSE(load_flag(archive, "fr").has_value());
  panel_.archive = archive;

  FakeService service(json::object(
      {{"hall_of_fame",
        json::object({{"metadata", metadata({"RayTracing"})},
                      {"boards", json::object({{"RayTracing", json::array({entry(1, 3, "fr", kFrance),
                                                                           entry(2, 2, "fr2", kFrance)})}})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  (void)settle();
  // Two rows share the country and the panel is drawn many times, so a single warning shows that
  // the attempt is remembered per code, not per row or frame.
  for (int i = 0; i < 10; ++i) (void)draw();
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    warnings += record.target == kLogTarget && record.message.starts_with("No flag for country code fr:");
  }
  EXPECT_EQ(warnings, 1U);
  EXPECT_EQ(panel_.layout.rows.size(), 2U);
  ASSERT_TRUE(panel_.flags.contains("fr"));
  // The stored empty entry is that memory; both rows are still laid out without the picture.
  EXPECT_FALSE(panel_.flags.at("fr").has_value());
}

}  // namespace
}  // namespace orsane_ui::hall_of_fame
