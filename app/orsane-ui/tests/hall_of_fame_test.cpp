// The start screen's hall of fame against the score client's stand-in
// service, on a headless interface with a clock of the test's own: what is
// fetched and when, which board shows, the rows' texts and flags, and the
// offline, loading and failed views.
#include "orsane_ui/hall_of_fame.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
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

const std::string kFrance = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";

json entry(std::int64_t rank, std::uint64_t score, const std::string& name, const std::string& country = "") {
  json row = json::object({{"oid", "id-" + name}, {"rank", rank}, {"score", score}, {"username", name}});
  if (!country.empty()) row["country"] = country;
  return row;
}

// Metadata ranking `scores` on the desktop, in that order.
json metadata(const std::vector<std::string>& scores) {
  json info = json::array();
  for (const std::string& score : scores) info.push_back({{"score", score}, {"display_name", score + " board"}});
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
  const Rect kPanel{ImVec2(10, 10), ImVec2(470, 400)};

  void SetUp() override {
    panel_.record = &record_;
    panel_.clock = [this] { return now_; };
    panel_.open_url = [this](const std::string& url) { opened_.push_back(url); };
    for (int i = 0; i < 5; ++i) {
      const float top = 10.0F + static_cast<float>(i) * 78.0F;
      slots_.push_back({ImVec2(10, top), ImVec2(200, top + 50)});
    }
  }
  void TearDown() override {
    record_.wait_for_workers();
    orsane_core::toggles::kCompactInterface.set(false);
  }

  std::string draw(bool offline = false) {
    return frame([&] { ui(panel_, kPanel, slots_, offline); });
  }
  // Frames until the workers are done and the panel has drawn what they brought.
  std::string settle() {
    (void)draw();
    record_.wait_for_workers();
    (void)draw();
    record_.wait_for_workers();
    return draw();
  }
  void click_at(ImVec2 at) {
    click(at, [&] { ui(panel_, kPanel, slots_, false); });
  }
  static ImVec2 centre(const Rect& rect) {
    return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F);
  }

  std::size_t requests_to(const FakeService& service, const std::string& prefix) const {
    std::size_t count = 0;
    for (const json& request : service.requests()) count += request["path"].get<std::string>().starts_with(prefix);
    return count;
  }

  testing::ScreenFonts fonts_;
  double now_ = 100.0;
  HallOfFame record_{[this] { return now_; }};
  HallOfFamePanel panel_;
  std::vector<Rect> slots_;
  std::vector<std::string> opened_;
};

TEST_F(HallOfFamePanelTest, OfflineItShowsTheOfflineViewAndAsksNothing) {
  FakeService service(json::object({{"hall_of_fame", json::object({{"metadata", metadata({"RayTracing"})}})}}));
  const SettingOverride api(hof::api_url, service.base_url());
  std::string text;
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
  for (int i = 0; i < 30; ++i) text = draw();
  text = settle();
  EXPECT_EQ(record_.metadata_fetches(), 1U);
  EXPECT_EQ(requests_to(service, "/json/hall-of-fame-metadata"), 1U);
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
  now_ += 5.9;
  (void)draw();
  EXPECT_EQ(panel_.layout.board, 0U);
  // Past 6 s: C is due but not fetched yet, so A stays with its progress full.
  now_ += 0.2;
  (void)draw();
  EXPECT_EQ(panel_.layout.board, 0U);
  EXPECT_FLOAT_EQ(panel_.layout.progress, 1.0F);
  record_.wait_for_workers();
  now_ += 0.1;
  (void)draw();
  ASSERT_EQ(panel_.layout.board, 2U);
  EXPECT_FLOAT_EQ(panel_.layout.progress, 0.0F);
  record_.wait_for_workers();

  // The pointer on the panel holds C for as long as it stays.
  tavik_interface::testing::mouse(centre(kPanel), false);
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
  ASSERT_TRUE(panel_.layout.retry.has_value());
  EXPECT_EQ(record_.metadata_fetches(), 1U);
  click_at(centre(*panel_.layout.retry));
  (void)draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Loading);
  for (int i = 0; i < 5; ++i) (void)draw();
  EXPECT_EQ(record_.metadata_fetches(), 2U);
  record_.wait_for_workers();
  EXPECT_EQ(requests_to(service, "/json/hall-of-fame-metadata"), 2U);
}

TEST_F(HallOfFamePanelTest, MetadataThatCannotBeUsedGivesTheFailedView) {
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
    HallOfFame record([this] { return now_; });
    panel_ = {};
    panel_.record = &record;
    panel_.clock = [this] { return now_; };
    FakeService service(json::object({{"hall_of_fame", c.fame}}));
    const SettingOverride api(hof::api_url, service.base_url());
    (void)draw();
    record.wait_for_workers();
    const std::string text = draw();
    EXPECT_EQ(panel_.layout.status, StatusState::Failed) << c.name;
    EXPECT_NE(text.find("RETRY"), std::string::npos) << c.name;
  }
}

TEST_F(HallOfFamePanelTest, AFetchOutstandingPastTheClientsLimitGivesTheFailedView) {
  // A port that takes the connection and never answers it.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const SettingOverride api(hof::api_url, "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  (void)draw();
  now_ += 10;
  (void)draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Loading);
  now_ += 1000;
  const std::string text = draw();
  EXPECT_EQ(panel_.layout.status, StatusState::Failed);
  EXPECT_NE(text.find("RETRY"), std::string::npos) << text;
  // Closing the port resets the waiting request, which ends its worker.
  ::close(listener);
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
  ASSERT_EQ(panel_.layout.rows.size(), 4U);
  for (const char* shown : {"zero", "1,000", "999", "1,234,567", "View all"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
  EXPECT_EQ(text.find("fifth"), std::string::npos);
  click_at(centre(panel_.layout.rows[1]));
  ASSERT_TRUE(panel_.layout.view_all.has_value());
  click_at(centre(*panel_.layout.view_all));
  EXPECT_EQ(opened_,
            (std::vector<std::string>{
                "https://www.example.org/hall-of-fame-results?id=id-k",
                "https://www.example.org/hall-of-fame?platform=Desktop&variant=standard&category=RayTracing"}));

  orsane_core::toggles::kCompactInterface.set(true);
  (void)draw();
  EXPECT_EQ(panel_.layout.rows.size(), 3U);
}

TEST(HallOfFameText, ScoresAreGroupedByThousands) {
  const struct {
    std::uint64_t value;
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
  ASSERT_EQ(france->pixels.size(), 16U * 11U);
  // Blue at the hoist, red at the fly.
  const ImU32 hoist = france->pixels[5 * 16 + 1];
  const ImU32 fly = france->pixels[5 * 16 + 14];
  EXPECT_GT((hoist >> IM_COL32_B_SHIFT) & 0xFF, (hoist >> IM_COL32_R_SHIFT) & 0xFF);
  EXPECT_GT((fly >> IM_COL32_R_SHIFT) & 0xFF, (fly >> IM_COL32_B_SHIFT) & 0xFF);
  EXPECT_FALSE(load_flag(flag_archive(), "xx").has_value());
}

TEST_F(HallOfFamePanelTest, ACorruptFlagWarnsOnceAndTheRowDrawsWithoutIt) {
  // The archive with one byte of France's picture changed: its CRC no longer holds.
  std::vector<std::uint8_t> archive(flag_archive().begin(), flag_archive().end());
  const std::string name = "fr.png";
  const auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
  ASSERT_NE(at, archive.end());
  *(at + static_cast<std::ptrdiff_t>(name.size()) + 40) ^= 0xFF;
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
  for (int i = 0; i < 10; ++i) (void)draw();
  std::size_t warnings = 0;
  for (const auto& record : logs.records()) {
    warnings += record.target == kLogTarget && record.message.starts_with("No flag for country code fr:");
  }
  EXPECT_EQ(warnings, 1U);
  EXPECT_EQ(panel_.layout.rows.size(), 2U);
  ASSERT_TRUE(panel_.flags.contains("fr"));
  EXPECT_FALSE(panel_.flags.at("fr").has_value());
}

}  // namespace
}  // namespace orsane_ui::hall_of_fame
