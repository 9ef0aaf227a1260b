// The run-setting vocabulary: the quality record, every closed value set with
// its aliases, the upscaler with its family's quality, and the run information
// that holds them.

#include <gtest/gtest.h>

#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/run_info.hpp"
#include "python_json.hpp"

namespace orsane_highscore_api {
namespace {

using testing::read_or_fail;
using testing::refusal;

// The initializers are positional and follow the member order shadow, reflection, gi, ic, spp,
// bounces, nrc. The last must stay Ultra, because the next test compares this record with text
// that leaves nrc_quality out. Changing the length of a value name also moves the column 203
// expected by the run information test for a missing renderer.
GraphicsSettings high_settings() {
  return GraphicsSettings{GraphicsQuality::High,   GraphicsQuality::High, GraphicsQuality::Medium,
                          GraphicsQuality::Medium, PathTracerSpp::Four,   PathTracerBounces::Three,
                          GraphicsQuality::Ultra};
}

// Text from a writer that does not know nrc_quality must stay readable. The absence is not
// remembered: the value read is a plain Ultra, so writing the record again produces the member
// explicitly.
TEST(GraphicsSettings, MissingNrcQualityReadsAsUltraAndIsWrittenBack) {
  const std::string six =
      R"({"shadow_quality":"High","reflection_quality":"High","gi_quality":"Medium","ic_quality":"Medium",)"
      R"("path_tracer_spp":"Four","path_tracer_bounces":"Three"})";
  const GraphicsSettings settings = read_or_fail<GraphicsSettings>(six);
  EXPECT_EQ(settings, high_settings());
  // Cutting the last character removes the closing brace of the six-member text, so the seventh
  // member can be appended. The comparison therefore also pins compact output, with no spaces and
  // the members in declaration order.
  EXPECT_EQ(settings.to_json(), six.substr(0, six.size() - 1) + R"(,"nrc_quality":"Ultra"})");
  // The array form has the same default by position: six elements fill the first six members and
  // the seventh falls back to Ultra.
  EXPECT_EQ(read_or_fail<GraphicsSettings>(R"(["Medium","Medium","Medium","Medium","One","Two"])").nrc_quality,
            GraphicsQuality::Ultra);
}

TEST(GraphicsSettings, PythonSeesSevenTextMembersInOrder) {
  EXPECT_EQ(testing::python_read(high_settings().to_json()).shape,
            R"({"shadow_quality":str,"reflection_quality":str,"gi_quality":str,"ic_quality":str,)"
            R"("path_tracer_spp":str,"path_tracer_bounces":str,"nrc_quality":str})");
  // The keys arrive in reverse order, so members must be matched by name. gi_quality also uses the
  // object spelling of an enumeration value, where {"High": null} means the same as "High". Python
  // puts spaces after its separators, which the reader has to accept too.
  const std::string written = testing::python_write(
      R"(print(json.dumps({"nrc_quality": "Medium", "path_tracer_bounces": "Eight", "path_tracer_spp": "TwentyFour",
          "ic_quality": "Ultra", "gi_quality": {"High": None}, "reflection_quality": "Medium", "shadow_quality": "Ultra"})))");
  // The extra parentheses around the expected record are needed: the preprocessor does not treat
  // braces as grouping, so the commas inside would split it into several macro arguments.
  EXPECT_EQ(
      read_or_fail<GraphicsSettings>(written),
      (GraphicsSettings{GraphicsQuality::Ultra, GraphicsQuality::Medium, GraphicsQuality::High, GraphicsQuality::Ultra,
                        PathTracerSpp::TwentyFour, PathTracerBounces::Eight, GraphicsQuality::Medium}));
}

// The full message is compared, position included, so changing the text of a case means recounting
// its column. An unknown name is reported at the closing quote of the value: in
// {"shadow_quality":"high"} the value fills columns 19 to 24, hence column 24. The same case shows
// that names are case-sensitive.
TEST(GraphicsSettings, Refusals) {
  // This prefix is 75 characters long. With "ic_quality":"Medium", (22 more) and
  // "path_tracer_spp":"Three" (25 more) the closing quote lands on column 122, as the second case
  // expects.
  const std::string head = R"({"shadow_quality":"High","reflection_quality":"High","gi_quality":"Medium",)";
  struct Case {
    std::string text;
    std::string error;
  };
  // The two array cases bound the length from both sides. Two elements are too few, reported at
  // the closing bracket in column 19. With eight, the reader is done after the seventh and stops
  // at the start of the next one, column 58. An explicit null for nrc_quality is refused although
  // leaving the key out is allowed.
  for (const Case& c : std::vector<Case>{
           {head + R"("ic_quality":"Medium","path_tracer_spp":"Four","path_tracer_bounces":"Four"})",
            "unknown variant `Four`, expected one of `Two`, `Three`, `Eight` at line 1 column 150"},
           {head + R"("ic_quality":"Medium","path_tracer_spp":"Three","path_tracer_bounces":"Two"})",
            "unknown variant `Three`, expected one of `One`, `Two`, `Four`, `Eight`, `Sixteen`, `TwentyFour` at "
            "line 1 column 122"},
           {R"({"shadow_quality":"high"})",
            "unknown variant `high`, expected one of `Medium`, `High`, `Ultra` at "
            "line 1 column 24"},
           {head + R"("ic_quality":"Medium","path_tracer_spp":"Four"})",
            "missing field `path_tracer_bounces` at line 1 column 122"},
           {head + R"("ic_quality":"Medium","path_tracer_spp":"Four","path_tracer_bounces":"Two","nrc_quality":null})",
            "expected value at line 1 column 165"},  // null is no value of a required enumeration
           {R"(["Medium","Medium"])",
            "invalid length 2, expected struct GraphicsSettings with 7 elements at line 1 "
            "column 19"},
           {R"(["Medium","Medium","Medium","Medium","One","Two","Ultra","Ultra"])",
            "trailing characters at line 1 column 58"},
       }) {
    EXPECT_EQ(refusal<GraphicsSettings>(c.text), c.error) << c.text;
  }
}

// Checks both directions for each pair of value and name: the value is written as the quoted name,
// and that name is read back to the value. E cannot be deduced from a braced list of pairs, so
// callers name it explicitly.
template <class E>
void expect_every_name_round_trips(std::initializer_list<std::pair<E, std::string_view>> table) {
  for (const auto& [value, name] : table) {
    const std::string json = record_json::to_json(value);
    EXPECT_EQ(json, "\"" + std::string(name) + "\"");
    EXPECT_EQ(read_or_fail<E>(json), value) << name;
    // An enumeration value may also arrive as an object with the name as its key and null as its
    // content, for example {"720p":null}. It is accepted on input, while writing yields the plain
    // string.
    EXPECT_EQ(read_or_fail<E>("{\"" + std::string(name) + "\":null}"), value) << name;
  }
}

TEST(RunSettingSets, EveryValueIsWrittenByNameAndReadBack) {
  // The enumerators carry a leading R because a C++ identifier cannot start with a digit; the
  // written names do not have it, so R720p becomes "720p".
  expect_every_name_round_trips<UpscalingTargetResolution>({{UpscalingTargetResolution::R720p, "720p"},
                                                            {UpscalingTargetResolution::R900p, "900p"},
                                                            {UpscalingTargetResolution::R1080p, "1080p"},
                                                            {UpscalingTargetResolution::R1440p, "1440p"},
                                                            {UpscalingTargetResolution::R1170x540, "1170x540"}});
  expect_every_name_round_trips<BenchmarkKind>(
      {{BenchmarkKind::RayTracingInline, "RayTracingInline"},
       {BenchmarkKind::PathTracingWorkGraph, "PathTracingWorkGraph"},
       {BenchmarkKind::UpscalingBrenholdImageQuality, "UpscalingBrenholdImageQuality"}});
  expect_every_name_round_trips<FeatureAvailability>({{FeatureAvailability::Unavailable, "Unavailable"},
                                                      {FeatureAvailability::Off, "Off"},
                                                      {FeatureAvailability::On, "On"}});
  expect_every_name_round_trips<BenchmarkSpeed>(
      {{BenchmarkSpeed::One, "One"}, {BenchmarkSpeed::Two, "Two"}, {BenchmarkSpeed::Four, "Four"}});
  expect_every_name_round_trips<RunKind>({{RunKind::Official, "Official"}, {RunKind::Custom, "Custom"}});
  expect_every_name_round_trips<WindowMode>(
      {{WindowMode::Windowed, "Windowed"}, {WindowMode::Fullscreen, "Fullscreen"}});
  expect_every_name_round_trips<RenderingBackend>({{RenderingBackend::Vulkan, "Vulkan"},
                                                   {RenderingBackend::Dx12, "Dx12"},
                                                   {RenderingBackend::Metal, "Metal"},
                                                   {RenderingBackend::None, "None"}});
}

// Writing normalises: whatever spelling was read, the canonical name comes out, so a record that
// is read and written again may differ from its source text. For Platform even "Windows" turns
// into "Desktop" and "Android" into "Phone".
TEST(RunSettingSets, AliasesAreReadButNeverWritten) {
  struct Case {
    std::string text;
    std::string written;
  };
  for (const Case& c :
       std::vector<Case>{{R"("path-tracing")", R"("PathTracing")"}, {R"("ray-tracing")", R"("RayTracing")"}}) {
    EXPECT_EQ(record_json::to_json(read_or_fail<RendererKind>(c.text)), c.written);
  }
  for (const Case& c : std::vector<Case>{
           {R"("inline")", R"("Inline")"}, {R"("pipeline")", R"("Pipeline")"}, {R"("work-graph")", R"("WorkGraph")"}}) {
    EXPECT_EQ(record_json::to_json(read_or_fail<RenderMode>(c.text)), c.written);
  }
  for (const Case& c : std::vector<Case>{{R"("Windows")", R"("Desktop")"},
                                         {R"("desktop")", R"("Desktop")"},
                                         {R"("Android")", R"("Phone")"},
                                         {R"("phone")", R"("Phone")"},
                                         {R"("handheld")", R"("Handheld")"}}) {
    EXPECT_EQ(record_json::to_json(read_or_fail<Platform>(c.text)), c.written);
  }
  // Aliases are exact spellings, not case-insensitive matches: "WorkGraph" and "work-graph" are
  // accepted, "Workgraph" is not. The message lists canonical names and aliases together, so
  // adding an alias changes the expected text here.
  EXPECT_EQ(refusal<RenderMode>(R"("Workgraph")"),
            "unknown variant `Workgraph`, expected one of `Inline`, `inline`, `Pipeline`, `pipeline`, `WorkGraph`, "
            "`work-graph` at line 1 column 11");
  EXPECT_EQ(refusal<RendererKind>(R"("pathtracing")"),
            "unknown variant `pathtracing`, expected one of `RayTracing`, `ray-tracing`, `PathTracing`, "
            "`path-tracing` at line 1 column 13");
  EXPECT_EQ(refusal<Platform>(R"("Linux")"),
            "unknown variant `Linux`, expected one of `Desktop`, `Windows`, `desktop`, `Android`, `Phone`, `phone`, "
            "`Handheld`, `handheld` at line 1 column 7");
  // With exactly two choices the message joins them with "or"; with three or more it switches to
  // the "one of" list seen in the next check.
  EXPECT_EQ(refusal<RunKind>(R"("official")"),
            "unknown variant `official`, expected `Official` or `Custom` at line 1 column 10");
  EXPECT_EQ(refusal<BenchmarkSpeed>(R"("Eight")"),
            "unknown variant `Eight`, expected one of `One`, `Two`, `Four` at line 1 column 7");
}

// An upscaler is written as an object whose single key is the upscaler and whose value is a
// quality from the set belonging to it. UltraQuality is therefore valid under Fsr1 but refused
// under Fsr4, and UltraPerformance is valid for Fsr4 but refused for Fsr1 and Nss.
TEST(UpscalerQuality, QualityMustBelongToTheUpscalersFamily) {
  struct Case {
    std::string text;
    std::optional<UpscalerQuality> value;
    std::string error;
  };
  // A row holds either a value with an empty error or nullopt with the expected message. A bare
  // "Fsr4" is refused because the quality is mandatory, and that message carries no position. With
  // two keys the reader stops at the comma in column 17, where it needs the closing brace.
  for (const Case& c : std::vector<Case>{
           {R"({"Fsr4":"Quality"})", UpscalerQuality::fsr(UpscalerKind::Fsr4, FsrQuality::Quality), ""},
           {R"({"Fsr1":"UltraQuality"})", UpscalerQuality::fsr1(Fsr1Quality::UltraQuality), ""},
           {R"({"Xess":"UltraQualityPlus"})", UpscalerQuality::xess(XessQuality::UltraQualityPlus), ""},
           {R"({"Nss":"Balanced"})", UpscalerQuality::nss(NssQuality::Balanced), ""},
           {R"({"DlssK":"Performance"})", UpscalerQuality::dlss(UpscalerKind::DlssK, DlssQuality::Performance), ""},
           {R"({"DlssL":{"Quality":null}})", UpscalerQuality::dlss(UpscalerKind::DlssL, DlssQuality::Quality), ""},
           {R"({"Fsr4":"UltraQuality"})", std::nullopt,
            "unknown variant `UltraQuality`, expected one of `UltraPerformance`, `Performance`, `Balanced`, "
            "`Quality` at line 1 column 22"},
           {R"({"Fsr1":"UltraPerformance"})", std::nullopt,
            "unknown variant `UltraPerformance`, expected one of `UltraQuality`, `Quality`, `Balanced`, "
            "`Performance` at line 1 column 26"},
           {R"({"Nss":"UltraPerformance"})", std::nullopt,
            "unknown variant `UltraPerformance`, expected one of `Performance`, `Balanced`, `Quality` at line 1 "
            "column 25"},
           {R"("Fsr4")", std::nullopt, "invalid type: unit variant, expected newtype variant"},
           {R"({"Fsr4":"Quality","Fsr3":"Quality"})", std::nullopt, "expected value at line 1 column 17"},
       }) {
    const auto read = record_json::from_json<UpscalerQuality>(c.text);
    // The presence of a value decides which outcome is demanded. The assertions are fatal on
    // purpose of access: dereferencing a failed result, or asking a successful one for its error,
    // would be undefined behaviour.
    if (c.value) {
      ASSERT_TRUE(read.has_value()) << read.error().to_string();
      EXPECT_EQ(*read, *c.value);
    } else {
      ASSERT_FALSE(read.has_value()) << c.text;
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
  EXPECT_EQ(record_json::to_json(UpscalerQuality::xess(XessQuality::UltraQualityPlus)),
            R"({"Xess":"UltraQualityPlus"})");
}

// Fills each optional member, so a field dropped by the writer or the reader shows up as a
// difference. The variant Nrc also differs from PathTracingPipeline, the kind that this renderer
// and mode give without a variant.
BenchmarkRunInfo full_run_info() {
  BenchmarkRunInfo info;
  info.graphics = high_settings();
  info.renderer = RendererKind::PathTracing;
  info.mode = RenderMode::Pipeline;
  info.kind = RunKind::Custom;
  info.variant = BenchmarkKind::Nrc;
  info.window_mode = WindowMode::Fullscreen;
  info.render_resolution = std::pair<std::uint32_t, std::uint32_t>{2560, 1440};
  // 0.1 has no exact binary form. The expected text is 0.1, so the writer must print the shortest
  // digits that identify the float, not the longer digits that appear after widening it to double.
  info.render_resolution_scale = 0.1f;
  info.benchmark_speed = BenchmarkSpeed::Two;
  info.opacity_micromaps = FeatureAvailability::On;
  info.shader_execution_reordering = FeatureAvailability::Unavailable;
  info.upscaler_quality = UpscalerQuality::dlss(UpscalerKind::DlssK, DlssQuality::Performance);
  info.upscaler_version = "310.2.1";
  info.upscaling_target_resolution = UpscalingTargetResolution::R1170x540;
  return info;
}

TEST(BenchmarkRunInfo, WrittenInKeyOrderAndReadBack) {
  const BenchmarkRunInfo info = full_run_info();
  const std::string json = info.to_json();
  // The graphics part is taken from the record's own to_json, which the tests above pin
  // separately; the remaining members are spelled out here and must appear in this order.
  EXPECT_EQ(json, R"({"graphics":)" + high_settings().to_json() +
                      R"(,"renderer":"PathTracing","mode":"Pipeline","kind":"Custom","variant":"Nrc",)"
                      R"("window_mode":"Fullscreen","render_resolution":[2560,1440],"render_resolution_scale":0.1,)"
                      R"("benchmark_speed":"Two","opacity_micromaps":"On","shader_execution_reordering":"Unavailable",)"
                      R"("upscaler_quality":{"DlssK":"Performance"},"upscaler_version":"310.2.1",)"
                      R"("upscaling_target_resolution":"1170x540"})");
  // Python confirms the types another JSON reader sees: the resolution is an array of two integers
  // rather than an object, and the scale is a float.
  EXPECT_EQ(testing::python_read(json).shape,
            R"({"graphics":{"shadow_quality":str,"reflection_quality":str,"gi_quality":str,"ic_quality":str,)"
            R"("path_tracer_spp":str,"path_tracer_bounces":str,"nrc_quality":str},"renderer":str,"mode":str,)"
            R"("kind":str,"variant":str,"window_mode":str,"render_resolution":[int,int],)"
            R"("render_resolution_scale":float,"benchmark_speed":str,"opacity_micromaps":str,)"
            R"("shader_execution_reordering":str,"upscaler_quality":{"DlssK":str},"upscaler_version":str,)"
            R"("upscaling_target_resolution":str})");
  EXPECT_EQ(read_or_fail<BenchmarkRunInfo>(json), info);
}

// A run needs graphics, renderer, mode and kind; the other ten members may be absent. Reading the
// minimal text and writing it again makes the absence explicit, because an empty optional is
// written as null and its key is kept.
TEST(BenchmarkRunInfo, OnlyTheFirstFourMembersAreRequired) {
  const std::string minimal = R"({"graphics":)" + high_settings().to_json() +
                              R"(,"renderer":"path-tracing","mode":"Inline","kind":"Official"})";
  const BenchmarkRunInfo info = read_or_fail<BenchmarkRunInfo>(minimal);
  EXPECT_EQ(info.renderer, RendererKind::PathTracing);
  EXPECT_EQ(info.to_json(),
            R"({"graphics":)" + high_settings().to_json() +
                R"(,"renderer":"PathTracing","mode":"Inline","kind":"Official","variant":null,)"
                R"("window_mode":null,"render_resolution":null,"render_resolution_scale":null,)"
                R"("benchmark_speed":null,"opacity_micromaps":null,"shader_execution_reordering":null,)"
                R"("upscaler_quality":null,"upscaler_version":null,"upscaling_target_resolution":null})");
  // the array form may end after any value past the fourth
  const BenchmarkRunInfo short_array = read_or_fail<BenchmarkRunInfo>(
      "[" + high_settings().to_json() + R"(,"RayTracing","Pipeline","Custom",null,"Windowed"])");
  // Six elements were given: null in fifth place leaves the variant empty, and "Windowed" fills
  // the sixth member. The positions after that count as absent, unlike the quality record, where a
  // two-element array is refused.
  EXPECT_EQ(short_array.window_mode, WindowMode::Windowed);
  EXPECT_FALSE(short_array.upscaler_quality.has_value());

  // Both renderer and kind are missing, and the one that comes first in member order is named. The
  // column is that of the closing brace: 12 characters before the graphics object, 174 for the
  // object and 17 after it give 203.
  EXPECT_EQ(refusal<BenchmarkRunInfo>(R"({"graphics":)" + high_settings().to_json() + R"(,"mode":"Inline"})"),
            "missing field `renderer` at line 1 column 203");
}

TEST(BenchmarkRunInfo, RenderResolutionIsExactlyTwoIntegers) {
  const std::string head = R"({"graphics":)" + high_settings().to_json() +
                           R"(,"renderer":"RayTracing","mode":"Inline","kind":"Official","render_resolution":)";
  EXPECT_EQ(read_or_fail<BenchmarkRunInfo>(head + "[1920,1080]}").render_resolution,
            (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  // These checks search for a fragment of the message, so they do not depend on the column and
  // survive a change to the length of the prefix.
  EXPECT_NE(refusal<BenchmarkRunInfo>(head + "[2560]}").find("invalid length 1, expected a tuple of size 2"),
            std::string::npos);
  EXPECT_NE(refusal<BenchmarkRunInfo>(head + "[2560,1440,1]}").find("trailing characters"), std::string::npos);
  // The null resolution is accepted, which lets the reader go on to the scale. There the string
  // "1" is refused; numbers in quotes are not converted.
  EXPECT_NE(refusal<BenchmarkRunInfo>(head + "null,\"render_resolution_scale\":\"1\"}")
                .find("invalid type: string \"1\", expected f32"),
            std::string::npos);
}

// JSON has no notation for infinity, so the writer substitutes null, and null reads as an absent
// optional. The text stays valid JSON, but such a scale is lost in a round trip.
TEST(BenchmarkRunInfo, NonFiniteScaleIsWrittenNullAndReadsAbsent) {
  BenchmarkRunInfo info = full_run_info();
  info.render_resolution_scale = std::numeric_limits<float>::infinity();
  const BenchmarkRunInfo back = read_or_fail<BenchmarkRunInfo>(info.to_json());
  EXPECT_FALSE(back.render_resolution_scale.has_value());
}

// An explicit variant wins over the renderer and mode: the first two rows differ only in the
// variant and give PathTracingPipeline and Nrc. Without a variant the pair decides, and RayTracing
// with WorkGraph has no matching kind, so callers must handle an empty result.
TEST(BenchmarkRunInfo, BenchmarkKindFollowsVariantOrRendererAndMode) {
  struct Case {
    RendererKind renderer;
    RenderMode mode;
    std::optional<BenchmarkKind> variant;
    std::optional<BenchmarkKind> kind;
  };
  for (const Case& c : std::vector<Case>{
           {RendererKind::PathTracing, RenderMode::Pipeline, std::nullopt, BenchmarkKind::PathTracingPipeline},
           {RendererKind::PathTracing, RenderMode::Pipeline, BenchmarkKind::Nrc, BenchmarkKind::Nrc},
           {RendererKind::PathTracing, RenderMode::Inline, std::nullopt, BenchmarkKind::PathTracingInline},
           {RendererKind::PathTracing, RenderMode::WorkGraph, std::nullopt, BenchmarkKind::PathTracingWorkGraph},
           {RendererKind::RayTracing, RenderMode::Inline, std::nullopt, BenchmarkKind::RayTracingInline},
           {RendererKind::RayTracing, RenderMode::Pipeline, std::nullopt, BenchmarkKind::RayTracingPipeline},
           {RendererKind::RayTracing, RenderMode::WorkGraph, std::nullopt, std::nullopt},
       }) {
    BenchmarkRunInfo info;
    info.renderer = c.renderer;
    info.mode = c.mode;
    info.variant = c.variant;
    EXPECT_EQ(info.benchmark_kind(), c.kind);
  }
}

}  // namespace
}  // namespace orsane_highscore_api
