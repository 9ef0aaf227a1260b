// The loading screen's animation: the documents it writes (golden texts, and
// xmllint and our SVG parser on every animation), the frame timing and the finish.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "orsane_app/loading_animation.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

namespace orsane_app {
namespace {

using std::chrono::milliseconds;
using Instant = LoadingTimeline::Instant;

// Short stand-ins for the artwork keep the golden texts readable.
const LogoArtwork kShortArtwork{"RM", "GM", "R", "G", {"W1", "W2", "W3", "W4", "W5", "W6"}};

// Plays a finish from a fresh state, whose loop has not advanced, and returns a frame drawn after
// the phase has already become Done. That shows the end picture holds rather than appearing for
// one frame.
LogoFrame finished(LoadingScreenAnimation animation) {
  LoadingAnimationState state;
  state.begin_finish(animation);
  LogoFrame frame;
  // Six steps of 0.1 s make 0.6 s, a step more than the half second the finish takes, so float
  // rounding in the sum cannot leave the state just short of Done.
  for (int i = 0; i < 6; ++i) frame = state.advance(animation, 0.1F);
  EXPECT_EQ(state.phase, LoadingPhase::Done);
  return state.advance(animation, 0.1F);
}

TEST(LoadingAnimation, DocumentsMatchTheirGoldenTexts) {
  // In the twin row the ring's dash of 0.16 and gap of 0.34 repeat every 0.5 of a path whose
  // pathLength is 1, which gives two arcs. The glyph's gap of 2 is longer than its path, so a
  // single stroke shows there.
  const struct {
    const char* what;
    LogoFrame frame;
    std::string expected;
  } cases[] = {
      {"done", complete_logo(),
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1550 976.55342\">"
       "<path d=\"R\" fill=\"#fd663a\"/>"
       "<g transform=\"rotate(0.000 774.7 333.65)\"><path d=\"G\" fill=\"#fd663a\"/></g>"
       "<path d=\"W1\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "<path d=\"W2\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "<path d=\"W3\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "<path d=\"W4\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "<path d=\"W5\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "<path d=\"W6\" fill=\"#f7f4e7\" fill-opacity=\"1.000\" transform=\"translate(0 0.000)\"/>"
       "</svg>"},
      {"twin at 0.55 s", logo_frame(LoadingScreenAnimation::Twin, 0.55F),
       "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1550 976.55342\">"
       "<mask id=\"ring\"><path d=\"RM\" fill=\"none\" stroke=\"#fff\" stroke-width=\"72\" stroke-linejoin=\"round\" "
       "pathLength=\"1\" stroke-dasharray=\"0.16000 0.34000\" stroke-dashoffset=\"-0.25000\"/></mask>"
       "<mask id=\"e\"><path d=\"GM\" fill=\"none\" stroke=\"#fff\" stroke-width=\"62\" stroke-linejoin=\"round\" "
       "pathLength=\"1\" stroke-dasharray=\"0.22000 2\" stroke-dashoffset=\"-0.39000\"/></mask>"
       "<path d=\"R\" fill=\"#fd663a\" fill-opacity=\"0.140\"/>"
       "<path d=\"G\" fill=\"#fd663a\" fill-opacity=\"0.220\"/>"
       "<path d=\"R\" fill=\"#fd663a\" mask=\"url(#ring)\"/>"
       "<g transform=\"rotate(0.000 774.7 333.65)\"><path d=\"G\" fill=\"#fd663a\" mask=\"url(#e)\"/></g>"
       "</svg>"},
  };
  for (const auto& c : cases) EXPECT_EQ(logo_svg(c.frame, kShortArtwork), c.expected) << c.what;
  // The finish of every animation ends in the complete logo's document.
  for (const auto animation : {LoadingScreenAnimation::Assemble, LoadingScreenAnimation::Trace,
                               LoadingScreenAnimation::Twin, LoadingScreenAnimation::Gap}) {
    // cases[0] has to stay the row of the complete logo, because this comparison picks it by
    // position.
    EXPECT_EQ(logo_svg(finished(animation), kShortArtwork), cases[0].expected) << static_cast<int>(animation);
  }
}

TEST(LoadingAnimation, EveryFrameIsWellFormedSvgThatOurParserReads) {
  const tavik_foundation::testing::TempDir dir("loading-animation");
  const LogoArtwork artwork = LogoArtwork::compiled_in();
  // The file names gather here so that one xmllint process checks them all at the end; --noout
  // keeps it from printing the documents back.
  std::vector<std::string> command{"xmllint", "--noout"};
  // Counts across all animations, not per animation: four of them at five times give frame0 to
  // frame19 without one file overwriting another.
  int written = 0;
  for (const auto animation : {LoadingScreenAnimation::Assemble, LoadingScreenAnimation::Trace,
                               LoadingScreenAnimation::Twin, LoadingScreenAnimation::Gap}) {
    for (const float t : {0.0F, 0.4F, 1.17F, 2.05F, 3.3F}) {
      const std::string svg = logo_svg(logo_frame(animation, t), artwork);
      const auto parsed = tavik_svg::parser::parse(svg, logo_scale(1920, 1080));
      EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().message);
      // A frame that did not parse has no value to tessellate. The expectation above has already
      // failed the test, so the loop can go on to the remaining frames.
      if (!parsed) continue;
      const auto tessellated = tavik_svg::tesselator::tessellate(std::move(*parsed), 0.01F);
      EXPECT_TRUE(tessellated) << (tessellated ? "" : tessellated.error().message);
      const auto path = dir.path() / ("frame" + std::to_string(written++) + ".svg");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before xmllint opens it.
      std::ofstream(path) << svg;
      command.push_back(path.string());
    }
  }
  const auto path = dir.path() / "done.svg";
  std::ofstream(path) << logo_svg(complete_logo(), artwork);
  command.push_back(path.string());
  const auto checked = tavik_foundation::testing::run_process(command);
  // The start error is printed as well, so a machine without xmllint shows a different message
  // from a malformed document.
  EXPECT_TRUE(checked.succeeded()) << "xmllint (libxml2-utils, scripts/setup): " << checked.start_error
                                   << checked.standard_error;
}

TEST(LoadingAnimation, MaskPathsAndScale) {
  const std::string ring = ring_mask_path();
  EXPECT_EQ(ring.substr(0, 33), "M 898.88,121.73 L 1022.88,193.32 ");
  // The path starts about 124 right of the rotation centre at 774.7 and its first corner lies
  // about 248 right, so it begins midway along an edge. Six corners and the return to the start
  // make seven lines.
  EXPECT_EQ(std::count(ring.begin(), ring.end(), 'L'), 7);
  EXPECT_EQ(ring.substr(ring.size() - 16), "L 898.88,121.73 ");  // the hexagon is closed by its first point
  // Unlike the ring this path stays open: it ends at a point other than its first. Its middle bar
  // runs at the height of the rotation centre, 333.65.
  EXPECT_EQ(glyph_mask_path(),
            "M 626.60,283.75 L 626.60,248.14 L 774.70,162.64 L 922.80,248.14 L 922.80,333.65 L 626.60,333.65 "
            "L 626.60,419.16 L 774.70,504.66 L 960.90,397.16 ");
  // The logo takes half the window's height: 540 / 976.55342 is 0.552965, which the tolerance
  // accepts for the rounded 0.55297.
  EXPECT_NEAR(logo_scale(1920, 1080), 0.55297F, 0.000005F);
  // A very wide window follows the same rule: 400 / 976.55342, whatever the width would leave room
  // for.
  EXPECT_NEAR(logo_scale(3840, 800), 0.5F * 800 / 976.55342F, 1e-6F);
}

TEST(LoadingAnimation, ArtworkPathsComeFromTheCompiledInDocument) {
  EXPECT_TRUE(logo_document().starts_with("<?xml"));
  // The same viewBox as in the golden documents, so the path data can be used there with its
  // coordinates unchanged.
  EXPECT_NE(logo_document().find("viewBox=\"0 0 1550 976.55342\""), std::string_view::npos);
  for (const char* id : {"path1", "path2", "path3", "path4", "path5", "path6", "path7", "path8"}) {
    const std::string_view d = logo_path_data(id);
    EXPECT_TRUE(d.starts_with("M")) << id;
    // Pins the attribute order too: in the document, fill has to follow id directly and hold a hex
    // colour.
    EXPECT_NE(logo_document().find(std::string("id=\"") + id + "\" fill=\"#"), std::string_view::npos);
  }
  // A lookup that returned the same path for every id would pass the loop above.
  EXPECT_NE(logo_path_data("path1"), logo_path_data("path7"));
  // An unknown id ends the process with a message naming it, so the check needs a death test,
  // which runs the call in a child process.
  EXPECT_DEATH(logo_path_data("path9"), "`path9` is missing from logo-orsane.svg");
}

TEST(LoadingTimeline, FrameTimingAndTheMinimumTimeBeforeTheFinish) {
  // An hour past the epoch, so the first frame's time differs from a default-constructed Instant.
  const Instant start = Instant() + std::chrono::hours(1);
  const auto animation = LoadingScreenAnimation::Assemble;
  {
    LoadingTimeline timeline;
    timeline.next_frame(start, animation);
    EXPECT_EQ(timeline.state().clock, 0.0F);  // the first frame advances by 0
    timeline.next_frame(start + std::chrono::seconds(2), animation);
    EXPECT_FLOAT_EQ(timeline.state().clock, 0.1F);  // a 2 s stall advances by only 0.1 s
    // The 16 ms count from the real time of the stalled frame, not from the capped clock, so the
    // lost 1.9 s are not caught up: 0.1 + 0.016 = 0.116.
    timeline.next_frame(start + std::chrono::seconds(2) + milliseconds(16), animation);
    EXPECT_FLOAT_EQ(timeline.state().clock, 0.116F);
  }
  {
    LoadingTimeline timeline;  // nothing drawn: elapsed counts as 0, and the default minimum is 0
    timeline.request_finish(start, animation, 0.0F);
    EXPECT_EQ(timeline.state().phase, LoadingPhase::Finishing);
  }
  struct Case {
    milliseconds request_at;
    float minimum;
    LoadingPhase expected;
  };
  // The minimum is inclusive: 2999 ms is too early and 3000 ms is enough. Comparisons with NaN are
  // false, so a NaN minimum keeps the loop running.
  const Case cases[] = {
      {milliseconds(2999), 3.0F, LoadingPhase::Running},
      {milliseconds(3000), 3.0F, LoadingPhase::Finishing},
      {milliseconds(10), std::nanf(""), LoadingPhase::Running},
  };
  for (const Case& c : cases) {
    LoadingTimeline timeline;
    // One frame leaves the clock at 0, so the 3000 ms case passes only if the wait is measured
    // from this frame's time rather than from the clock.
    timeline.next_frame(start, animation);
    timeline.request_finish(start + c.request_at, animation, c.minimum);
    EXPECT_EQ(timeline.state().phase, c.expected) << c.request_at.count() << " ms, minimum " << c.minimum;
  }
}

TEST(LoadingTimeline, ARestartAfterTheFinishRunsTheLoopAgainFromItsStart) {
  const Instant start = Instant() + std::chrono::hours(1);
  const auto animation = LoadingScreenAnimation::Trace;
  LoadingTimeline timeline;
  timeline.next_frame(start, animation);
  timeline.request_finish(start, animation, 0.0F);
  // Ten frames 100 ms apart stay within the step cap and add up to 1 s, twice what the finish
  // needs.
  for (int i = 1; i <= 10; ++i) timeline.next_frame(start + milliseconds(100 * i), animation);
  ASSERT_EQ(timeline.state().phase, LoadingPhase::Done);
  EXPECT_EQ(logo_svg(timeline.next_frame(start + milliseconds(1100), animation), LogoArtwork::compiled_in()),
            logo_svg(complete_logo(), LogoArtwork::compiled_in()));

  timeline.restart();
  EXPECT_EQ(timeline.state().phase, LoadingPhase::Running);
  // The first frame after the restart advances by 0 however long ago the last one was drawn.
  const Instant again = start + std::chrono::minutes(1);
  const LogoFrame first = timeline.next_frame(again, animation);
  EXPECT_EQ(timeline.state().clock, 0.0F);
  const LogoFrame later = timeline.next_frame(again + milliseconds(50), animation);
  EXPECT_FLOAT_EQ(timeline.state().clock, 0.05F);
  EXPECT_FLOAT_EQ(first.ring_offset, logo_frame(animation, 0.0F).ring_offset);
  EXPECT_GT(later.ring_offset, first.ring_offset);
  // The minimum time counts from the first frame after the restart.
  timeline.request_finish(again + milliseconds(900), animation, 1.0F);
  // Only 0.9 s of the required 1 s have passed since the restart's first frame. Counted from the
  // first run it would be 60.9 s, and the finish would begin.
  EXPECT_EQ(timeline.state().phase, LoadingPhase::Running);
}

TEST(LoadingAnimation, TheFinishTakesHalfASecondAndLaterRequestsChangeNothing) {
  LoadingAnimationState state;
  state.advance(LoadingScreenAnimation::Trace, 0.3F);
  state.begin_finish(LoadingScreenAnimation::Trace);
  // A copy taken after the first request shows whether the second one picks a new target.
  const LoadingAnimationState begun = state;
  state.begin_finish(LoadingScreenAnimation::Trace);
  EXPECT_EQ(state.target_rotation, begun.target_rotation);
  LogoFrame frame = state.advance(LoadingScreenAnimation::Trace, 0.2F);
  EXPECT_EQ(state.phase, LoadingPhase::Finishing);
  // The wordmark rises glyph after glyph: the leftmost is furthest along.
  EXPECT_GT(frame.wordmark[0].opacity, frame.wordmark[5].opacity);
  // The offset shrinks towards 0 as a glyph reaches its place, so the glyph that is ahead has the
  // smaller one.
  EXPECT_LT(frame.wordmark[0].offset, frame.wordmark[5].offset);
  // 0.2 + 0.3 reaches the half second exactly, and that step already has to give the complete
  // shapes.
  frame = state.advance(LoadingScreenAnimation::Trace, 0.3F);
  EXPECT_EQ(state.phase, LoadingPhase::Done);
  EXPECT_FLOAT_EQ(frame.ring_length, 1.0F);
  EXPECT_FLOAT_EQ(frame.glyph_length, 1.0F);
  EXPECT_FLOAT_EQ(frame.wordmark[5].opacity, 1.0F);
  // A request after the end must not start the finish over, or the completed logo would animate
  // again.
  state.begin_finish(LoadingScreenAnimation::Trace);
  EXPECT_EQ(state.phase, LoadingPhase::Done);
}

TEST(LoadingAnimation, OnlyGapEndsOnANonZeroWholeTurn) {
  for (const auto animation : {LoadingScreenAnimation::Assemble, LoadingScreenAnimation::Trace,
                               LoadingScreenAnimation::Twin, LoadingScreenAnimation::Gap}) {
    LoadingAnimationState state;
    // One step of 4.5 s is taken whole here; the 0.1 s cap applies to frames that go through
    // LoadingTimeline. For Gap this lands in the third turn, from 3.8 s to 5.7 s, and three turns
    // are 1080 degrees.
    state.advance(animation, 4.5F);
    state.begin_finish(animation);
    if (animation == LoadingScreenAnimation::Gap) {
      // At 4.75 s the third turn (of 1.9 s each) is mostly done: the glyph ends upright after it.
      EXPECT_EQ(state.target_rotation, 1080.0F);
    } else {
      EXPECT_EQ(state.target_rotation, 0.0F);
    }
    // Whole multiples of 360 of this size are exact in a float, so the remainder can be compared
    // with 0 directly.
    EXPECT_EQ(std::fmod(state.target_rotation, 360.0F), 0.0F);
  }
}

}  // namespace
}  // namespace orsane_app
