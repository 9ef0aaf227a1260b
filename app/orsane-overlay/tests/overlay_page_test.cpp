/*
 * Tests the overlay page as a browser draws it. A test server publishes a state, a node script
 * opens the page and reports its status, text, HTML and console output as JSON, and the tests
 * compare that with what the state should look like. Two more tests cover the scannable code of a
 * streamer's challenge and the page's recovery after its server goes away. The external tools
 * node, convert and zbarimg have to be installed.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <future>
#include <string>
#include <vector>

#include <orsane_overlay/overlay_server.hpp>

#include "server_support.hpp"

namespace orsane_overlay {
namespace {

using namespace testing;
namespace ft = tavik_foundation::testing;
namespace hs = orsane_highscore_api;

// Builds the command line without running it. The port is read from the server at this moment, so
// the result stays usable after that server is gone. The leading timeout ends a hanging probe
// after 240 s and turns it into a failed result.
std::vector<std::string> page_probe(const TestServer& server, std::string_view mode, const ft::TempDir& out) {
  return {"timeout",
          "240",
          "node",
          (kTestingDir / "page_probe.js").string(),
          kNpmCheckers.string(),
          fmt::format("http://127.0.0.1:{}/overlay", server.ports().http),
          std::string(mode),
          out.path().string()};
}

// A failed probe is reported without ending the test here. The empty object it returns makes the
// caller's ASSERT on a key stop the test instead of a parse error.
nlohmann::json snapshot(const TestServer& server, const ft::TempDir& out) {
  const ft::ProcessResult result = ft::run_process(page_probe(server, "snapshot", out));
  EXPECT_TRUE(result.succeeded()) << result.start_error << result.standard_error;
  return result.succeeded() ? nlohmann::json::parse(result.standard_output) : nlohmann::json::object();
}

// The code as zbar reads it from the screenshot, given a quiet zone and
// enlarged without smoothing.
std::string decode_qr(const std::filesystem::path& screenshot) {
  const std::filesystem::path enlarged = screenshot.parent_path() / "qr-large.png";
  // The border is added before the enlargement, so 20 pixels of white become 80 on each side.
  const ft::ProcessResult convert = ft::run_process({"convert", screenshot.string(), "-bordercolor", "white", "-border",
                                                     "20", "-filter", "point", "-resize", "400%", enlarged.string()});
  EXPECT_TRUE(convert.succeeded()) << convert.start_error << convert.standard_error;
  // With --raw the output is the bare content without a symbology prefix. zbarimg ends it with a
  // newline, which the caller has to expect.
  const ft::ProcessResult zbar = ft::run_process({"zbarimg", "--raw", "-q", enlarged.string()});
  EXPECT_TRUE(zbar.succeeded()) << zbar.start_error << zbar.standard_error;
  return zbar.standard_output;
}

RunningState running_with_every_reading() {
  RunningState state;
  state.gpu_name = "Lavapipe";
  state.frame_time_ms = 16.667F;
  // Matches 1000 / 16.667. The page is expected to round these two to "16.67 ms" and "60.0".
  state.fps = 59.998802F;
  state.elapsed_frames = 120;
  state.total_frames = 120;
  state.gpu_usage_percent = 97.6F;
  state.gpu_clock_mhz = 2100;
  state.vram_clock_mhz = 1250;
  state.gpu_power_watts = 180.0F;
  // Set together with the GPU power, so the test can check that the page shows the board's 220 W
  // and leaves the other out.
  state.board_power_watts = 220.0F;
  state.voltage_mv = 950;
  state.vram_used_mb = 4096;
  state.fan_speed = "1200 RPM";
  state.edge_temp_celsius = 61.0F;
  // Likewise set beside the edge temperature, which the page must then not show.
  state.hotspot_temp_celsius = 80.0F;
  return state;
}

// Builds a tie on categories: ray tracing, AS builds and compute go to this GPU, the other three
// go to the challenger. The totals are far apart, 30303 against 1503 without Nrc, so a page that
// compared sums would not show a tie. The Nrc score has no counterpart and must not appear.
CompleteState complete_against_a_challenger() {
  CompleteState state;
  state.gpu_name = "Lavapipe";
  state.scores = OverlayScores::from(hs::Scores{{{hs::Score::RayTracing, 25000},
                                                 {hs::Score::AccelerationStructureBuilds, 5000},
                                                 {hs::Score::Compute, 300},
                                                 {hs::Score::Rasterization, 1},
                                                 {hs::Score::Driver, 1},
                                                 {hs::Score::Energy, 1},
                                                 {hs::Score::Nrc, 9999}}});
  state.challenge = ChallengeInfo{"Ada", "Radeon 7900",
                                  OverlayScores::from(hs::Scores{{{hs::Score::RayTracing, 1},
                                                                  {hs::Score::AccelerationStructureBuilds, 1},
                                                                  {hs::Score::Compute, 1},
                                                                  {hs::Score::Rasterization, 500},
                                                                  {hs::Score::Driver, 500},
                                                                  {hs::Score::Energy, 500}}}),
                                  "MostCategoriesWon"};
  return state;
}

StreamerChallenge streamer_challenge() {
  StreamerChallenge challenge;
  challenge.challenge_id = "c-42";
  challenge.challenge_url = "https://www.orsane.example/challenge/c-42";
  challenge.your_gpu = "Lavapipe";
  challenge.win_condition = "MostCategoriesWon";
  challenge.total_responses = 2;
  challenge.viewer_wins = 1;
  challenge.viewer_losses = 1;
  // The name contains markup and the second outcome a quote that would close an HTML attribute.
  // The page has to treat both as plain text.
  challenge.recent_challengers = {{"<b>Eve</b><img src=x onerror=alert(1)>", "Arc", "won"},
                                  {"Bob", "Arc", "lost\" onmouseover=\"x"}};
  return challenge;
}

// One server is reused for the whole table, so the page also has to replace whatever state the
// previous row left.
TEST(OverlayPage, ChromiumDrawsEachStateTheServerSends) {
  TestServer server;
  RunningState bare;
  bare.gpu_name = "Lavapipe";
  bare.frame_time_ms = 8.0F;
  bare.fps = 125.0F;
  // The challenger's scores stay empty. A running state with a challenge must show the challenge
  // status in place of "RUNNING".
  bare.challenge = ChallengeInfo{"Ada", "Radeon", {}, "LowestEnergy"};
  const struct {
    const char* name;
    OverlayState state;
    std::string status;
    // Each entry is searched for as a substring of the page text. "VRAM\n4096 MB" includes the
    // line break to tie the label to its value, since "VRAM" alone would also match "VRAM Clock".
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  } cases[] = {
      {"idle",
       IdleState{"Lavapipe (LLVM 19)", "16.1", std::nullopt},
       "READY",
       {"Lavapipe (LLVM 19)", "Ready to benchmark"},
       {"CHALLENGE"}},
      {"idle without a GPU name", IdleState{}, "READY", {"Unknown GPU"}, {}},
      {"running",
       running_with_every_reading(),
       "RUNNING",
       {"Frame Time", "16.67 ms",      "FPS",        "60.0",     "GPU Usage",   "98%",      "GPU Clock",
        "2100 MHz",   "VRAM\n4096 MB", "VRAM Clock", "1250 MHz", "Board Power", "220 W",    "Voltage",
        "950 mV",     "Hotspot Temp",  "80°C",       "Fan",      "1200 RPM",    "Frame 120"},
       {"GPU Power", "Edge Temp"}},
      {"running without readings",
       bare,
       "CHALLENGE",
       {"Challenging Ada!", "Frame Time", "8.00 ms", "125.0"},
       {"GPU Usage", "GPU Clock", "VRAM", "Power", "Voltage", "Temp", "Fan"}},
      {"complete",
       complete_against_a_challenger(),
       "CHALLENGE COMPLETE",
       {"TIE! vs Ada", "Lavapipe vs Radeon 7900", "Ray Tracing", "AS Builds", "Compute", "Rasterization", "Driver",
        "Energy", "25,000", "vs 500"},
       {"9,999", "YOU WIN", "CHALLENGER WINS"}},
  };
  for (const auto& c : cases) {
    // Must come before the snapshot, which reports the state the page draws after loading.
    server->update_state(c.state);
    const ft::TempDir out("overlay-page");
    const nlohmann::json page = snapshot(server, out);
    // Has to be fatal: page is const, and reading a missing key from a const JSON object is
    // undefined behavior.
    ASSERT_TRUE(page.contains("text")) << c.name;
    EXPECT_EQ(page["status"], c.status) << c.name;
    const std::string text = page["text"];
    for (const std::string& shown : c.shown) EXPECT_NE(text.find(shown), std::string::npos) << c.name << ": " << shown;
    for (const std::string& absent : c.absent) {
      EXPECT_EQ(text.find(absent), std::string::npos) << c.name << ": " << absent;
    }
    // Searching the dumped console finds the message in whichever entry holds it.
    EXPECT_EQ(page["console"].dump().find("Failed to parse state"), std::string::npos) << c.name;
    // Widths are not relative to the highest score: 5000 would then be 20% of 25000, but a quarter
    // is expected.
    if (std::holds_alternative<CompleteState>(c.state)) {
      const std::string html = page["html"];
      EXPECT_NE(html.find("score-rt\" style=\"width: 100%;"), std::string::npos) << "25000 fills the bar";
      EXPECT_NE(html.find("score-as\" style=\"width: 25%;"), std::string::npos) << "5000 fills a quarter";
    }
  }
}

// The same name is checked twice: the visible text must contain its markup literally, and the HTML
// must not contain it as elements.
TEST(OverlayPage, TheStreamersChallengeShowsAScannableCodeAndNamesAsText) {
  TestServer server;
  server->update_state(IdleState{"Lavapipe", "16.1", streamer_challenge()});
  const ft::TempDir out("overlay-page");
  const nlohmann::json page = snapshot(server, out);
  ASSERT_TRUE(page.contains("html"));
  EXPECT_EQ(page["status"], "CHALLENGE ACTIVE");
  const std::string text = page["text"];
  for (const char* shown :
       {"CHALLENGE YOUR VIEWERS!", "Most Categories Won", "Recent Attempts:", "<b>Eve</b><img src=x onerror=alert(1)>",
        "WON", "CHAT WINS", "https://www.orsane.example/challenge/c-42"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
  const std::string html = page["html"];
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // A browser adds quotes around attribute values when it serializes HTML, so a real image element
  // would appear in this form, unlike the unquoted input.
  EXPECT_EQ(html.find("<img src=\"x\""), std::string::npos);
  EXPECT_EQ(html.find("onmouseover=\"x"), std::string::npos) << "an unknown outcome is no class name";
  // The probe leaves qr.png in the output directory. The newline comes from zbarimg and is not
  // part of the code.
  EXPECT_EQ(decode_qr(out / "qr.png"), "https://www.orsane.example/challenge/c-42\n");
}

TEST(OverlayPage, ThePageShowsDisconnectedAndReconnectsByItself) {
  auto server = std::make_unique<TestServer>();
  // Kept so that the second server can listen where the open page keeps trying to connect.
  const ServerPorts ports = server->ports();
  (*server)->update_state(IdleState{"First", "16.1", std::nullopt});
  const ft::TempDir out("overlay-page");
  const auto progress = out / "progress";
  // The probe's arguments are taken before the browser starts: the server is replaced below.
  auto browser = std::async(std::launch::async,
                            [probe = page_probe(*server, "reconnect", out)] { return ft::run_process(probe); });
  // Waiting for the first line makes sure the page was connected before the server stops. If this
  // fails, leaving the test still waits for the probe, because a future from std::async blocks in
  // its destructor.
  ASSERT_TRUE(eventually([&] { return lines_of(progress).size() >= 1; }, 60s)) << "the page never drew a state";
  server->stop();
  // A sanitizer build beside other tests is slow to stop and start servers:
  // the probe waits 90 s for each change.
  EXPECT_TRUE(eventually([&] { return lines_of(progress).size() >= 2; }, 90s)) << "no DISCONNECTED";
  // The new server is constructed before the assignment destroys the old one, so the stop above
  // must already have released the ports.
  server = std::make_unique<TestServer>(ports);
  (*server)->update_state(IdleState{"Second", "16.1", std::nullopt});
  EXPECT_TRUE(eventually([&] { return lines_of(progress).size() >= 3; }, 90s)) << "no reconnection";
  // Blocks until the probe has exited, and its JSON is complete only then.
  const ft::ProcessResult result = browser.get();
  ASSERT_TRUE(result.succeeded()) << result.standard_error;
  const nlohmann::json page = nlohmann::json::parse(result.standard_output);
  EXPECT_EQ(page["status"], "READY");
  // "Second" was published by the new server alone, so finding it rules out a leftover drawing of
  // the first state.
  EXPECT_NE(page["text"].get<std::string>().find("Second"), std::string::npos);
  // An exact comparison, so an additional drop or reconnection would fail the test as well.
  EXPECT_EQ(lines_of(progress), (std::vector<std::string>{"connected", "disconnected", "reconnected"}));
}

}  // namespace
}  // namespace orsane_overlay
