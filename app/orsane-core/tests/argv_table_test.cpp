// One table of command lines and what becomes of them: the parsed options (as
// a compact summary of every value that is present), the parser's refusal
// with its exit status, the kiosk-mode parse, and the run request the
// subcommand resolves to (or the configuration error it ends in).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "orsane_commandline/commandline.hpp"
#include "orsane_core/run_request.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace orsane_core {
namespace {

namespace cl = orsane_commandline;

// Turns enumerators and flags into plain numbers, since fmt does not format a scoped enum without
// a formatter. The expected strings below thus pin the numeric values: inserting or reordering
// enumerators changes the expectations even where the parser behaves the same.
template <typename T>
int value_of(T value) {
  return static_cast<int>(value);
}

// Tests for presence, not for the value: an optional that holds the enumerator 0 still yields an
// entry, as in "renderer=0", while an empty one adds nothing. This is how the table tells an
// option that was not given from one set to its first choice.
void add(std::vector<std::string>& out, std::string_view name, const auto& value) {
  if (value) out.push_back(fmt::format("{}={}", name, value_of(*value)));
}

// Joins whatever number of values it gets, with an "x" before each one but the first: {1920, 1080}
// becomes "1920x1080". It does not check for two values, so a list of another length would show up
// in the summary as it is.
std::string pair_text(const std::vector<std::uint32_t>& values) {
  std::string text;
  for (const auto value : values) text += fmt::format("{}{}", text.empty() ? "" : "x", value);
  return text;
}

// Appends the options that both subcommands share. The order of the calls is the order of the
// words in the expected strings, so moving one breaks rows that set several of them.
void describe_shared(std::vector<std::string>& out, const cl::SharedRunParameters& s) {
  add(out, "benchmark", s.benchmark);
  add(out, "renderer", s.renderer);
  add(out, "mode", s.mode);
  // Holds pointers so that the optionals are looked at in place and not copied; they stay valid
  // because s outlives the array.
  const std::pair<std::string_view, const std::optional<std::filesystem::path>*> paths[] = {
      {"result", &s.result},
      {"scores", &s.export_scores},
      {"per_frame", &s.export_per_frame},
      {"deep", &s.export_deep_analysis},
      {"csv", &s.export_csv},
      {"pdf", &s.export_pdf}};
  for (const auto& [name, path] : paths) {
    // One dereference reaches the optional and tests it for presence, the second reaches the path.
    // The path is printed as parsed, so "out.json" keeps its extension here.
    if (*path) out.push_back(fmt::format("{}={}", name, (*path)->string()));
  }
  // The theme is a plain value and not an optional, so the default Light cannot be told from a
  // theme given as light. It is left out to keep the summary of a bare command short.
  if (s.pdf_theme != cl::CertificateTheme::Light) out.push_back(fmt::format("theme={}", value_of(s.pdf_theme)));
}

// Every value the parse left present, in declaration order.
std::string describe(const cl::CommandlineOpts& opts) {
  // Entries are collected first and joined at the end, so absent values leave no stray blanks.
  std::vector<std::string> out;
  const cl::AppOpts& a = opts.app;
  // The first word names the command, which keeps a bare subcommand apart from an empty command
  // line: "run-custom" gives "custom" and "" gives "interactive".
  if (!a.command) {
    out.emplace_back("interactive");
  } else if (const auto* custom = std::get_if<cl::CustomRunCommand>(&a.command->command)) {
    out.emplace_back("custom");
    describe_shared(out, custom->shared);
    if (custom->base_render_resolution) out.push_back("resolution=" + pair_text(*custom->base_render_resolution));
    // Formatted directly, because add() would cast to int and turn 0.5 into 0.
    if (custom->resolution_scale) out.push_back(fmt::format("scale={}", *custom->resolution_scale));
    if (custom->looping) out.push_back(fmt::format("loop={}", *custom->looping));
    add(out, "preset", custom->preset);
    add(out, "speed", custom->speed);
    // The two switches are numbered choices rather than flags: off shows as 1 and on, or its
    // synonym true, as 2. An option that was not given has no entry.
    add(out, "om", custom->opacity_micromaps);
    add(out, "ser", custom->shader_execution_reordering);
    add(out, "upscaler", custom->upscaler);
    add(out, "q_fsr", custom->upscaler_quality_fsr);
    add(out, "q_xess", custom->upscaler_quality_xess);
    add(out, "q_nss", custom->upscaler_quality_nss);
    add(out, "q_dlss", custom->upscaler_quality_dlss);
    add(out, "target", custom->target_resolution);
  } else {
    // std::get throws std::bad_variant_access if the variant holds another type, so a further
    // subcommand needs a branch of its own before this one.
    const auto& official = std::get<cl::OfficialRunCommand>(a.command->command);
    out.emplace_back("official");
    describe_shared(out, official.shared);
    add(out, "upscaler", official.upscaler);
  }
  // Options of the application come after those of the subcommand wherever they stood on the
  // command line, so "--gpu NVIDIA run-custom" and "run-custom --gpu NVIDIA" give the same
  // summary. Fullscreen has three states: absent, true and false. Printing it directly keeps the
  // words true and false instead of 1 and 0.
  if (a.window.fullscreen) out.push_back(fmt::format("fullscreen={}", *a.window.fullscreen));
  if (a.window.size) out.push_back("size=" + pair_text(*a.window.size));
  if (a.gpu) out.push_back("gpu=" + *a.gpu);
  // A plain flag appears as a bare word when set; a false one cannot be told from one that was not
  // given.
  if (a.offline) out.emplace_back("offline");
  if (a.challenge) out.push_back("challenge=" + *a.challenge);
  // Both parts share one entry because the sampling mode exists only together with a frame count.
  // With "--frames 30" alone the mode falls back to 0, giving "frames=30/0".
  if (opts.frame_sampling)
    out.push_back(fmt::format("frames={}/{}", opts.frame_sampling->frames, value_of(opts.frame_sampling->mode)));
  if (opts.model) out.push_back("model=" + *opts.model);
  if (opts.fixed_timing) out.emplace_back("fixed_timing");
  if (opts.stop_at_frame) out.push_back(fmt::format("stop={}", *opts.stop_at_frame));
  if (opts.record_frames) out.push_back("record=" + opts.record_frames->string());
  if (opts.determinism.frame) out.push_back(fmt::format("det_frame={}", *opts.determinism.frame));
  if (opts.determinism.run) out.push_back(fmt::format("det_run={}", *opts.determinism.run));
  if (opts.determinism.save_image) out.emplace_back("det_image");
  if (opts.determinism.keep_failed) out.emplace_back("det_keep");
  if (opts.all_debug_textures) out.emplace_back("all_debug");
  return fmt::format("{}", fmt::join(out, " "));
}

// Starts with a fixed word so that a parse that found neither option still has a visible result,
// "kiosk".
std::string describe(const cl::KioskModeOpts& opts) {
  std::vector<std::string> out{"kiosk"};
  if (opts.base_render_resolution) out.push_back("resolution=" + pair_text(*opts.base_render_resolution));
  add(out, "preset", opts.preset);
  return fmt::format("{}", fmt::join(out, " "));
}

// Kind and run type are plain values and appear in each request; the rest depends on what the
// command line settled. In the table, run=0 belongs to run-official and run=1 to run-custom.
std::string describe(const RequestedSettings& r) {
  std::vector<std::string> out{fmt::format("kind={} run={}", value_of(r.kind), value_of(r.run_type))};
  // Absent for the demo kinds, whose expected strings therefore end at the run type.
  add(out, "window", r.window_mode);
  if (r.render_resolution)
    out.push_back(fmt::format("resolution={}x{}", r.render_resolution->width, r.render_resolution->height));
  if (r.render_resolution_scale) out.push_back(fmt::format("scale={}", *r.render_resolution_scale));
  add(out, "loop", r.looping);
  add(out, "speed", r.benchmark_speed);
  add(out, "preset", r.preset);
  add(out, "om", r.opacity_micromaps);
  add(out, "ser", r.shader_execution_reordering);
  // The choice and its quality form one entry. The quality is present even if the command line
  // gave none: "--upscaler fsr3" resolves to 1/3 and "--upscaler xess" to 4/4, so the default
  // differs between upscalers.
  if (r.upscaler) out.push_back(fmt::format("upscaler={}/{}", value_of(r.upscaler->first), r.upscaler->second));
  add(out, "target", r.target_resolution);
  return fmt::format("{}", fmt::join(out, " "));
}

// Selects how far a row goes: Parse stops at the parsed options, Kiosk uses the separate kiosk
// parser instead, and Request carries on from the parsed options to the run settings.
enum class Stage { Parse, Kiosk, Request };

// Views and an enum keep the row a literal type, which is what lets the table be constexpr. The
// expected text is compared as a whole, so a row has to name each value that its summary prints.
struct ArgvCase {
  Stage stage;
  std::string_view args;  // split at blanks
  std::string_view expected;
};

// "exit <status>: <first line>" for a refused parse; the summary otherwise.
std::string outcome(const ArgvCase& c) {
  // The program name goes first because the parsers are handed a full argv, as main would receive
  // it.
  std::vector<std::string> words{"orsane"};
  std::istringstream split{std::string(c.args)};
  // Extraction skips runs of blanks, so an empty string adds no words and stands for a start
  // without arguments. There is no quoting: an argument with a blank inside cannot be written in
  // the table.
  for (std::string word; split >> word;) words.push_back(word);
  // The views point into the strings of words, so they are made after the last push_back; growing
  // the vector later could move the strings and leave the views dangling.
  const std::vector<std::string_view> argv(words.begin(), words.end());
  // Only the first line is kept, which spares the table the full help texts. Without a line break
  // find() returns npos and substr() takes the whole message. Help arrives by this path too, with
  // status 0.
  const auto refused = [](const cl::CommandlineExit& exit) {
    return fmt::format("exit {}: {}", exit.exit_status, exit.message.substr(0, exit.message.find('\n')));
  };
  if (c.stage == Stage::Kiosk) {
    auto kiosk = cl::parse_kiosk_mode_opts(argv);
    return kiosk ? describe(*kiosk) : refused(kiosk.error());
  }
  auto parsed = cl::parse(argv);
  // This comes before the stage is looked at, so a Request row whose command line is refused
  // reports the exit as well, not a configuration error.
  if (!parsed) return refused(parsed.error());
  if (c.stage == Stage::Parse) return describe(*parsed);
  // An interactive command line has no subcommand to resolve, and the dereference below needs one.
  if (!parsed->app.command) return "no subcommand";
  // Window mode and platform are the same for each row, so differences between requests come from
  // the command line. The window's fixed() state is passed along separately from the mode.
  auto request =
      requested_settings(*parsed->app.command, WindowMode::Windowed, parsed->app.window.fixed(), PlatformKind::Desktop);
  return request ? describe(*request) : "config error: " + request.error().to_string();
}

// Some rows sit on an edge. "--fullscreen false" is refused because the value needs an equals
// sign, so false counts as a stray argument. Giving --size twice adds up to 4 values against a
// limit of 2. The loop count 4294967296 is 2^32, one more than 32 unsigned bits hold, and is
// refused rather than wrapped to 0. In the request rows a missing half of the renderer and mode
// pair is filled in: a lone "--mode work-graph" is reported as RayTracing with WorkGraph, and a
// lone "--renderer path-tracing" becomes kind 2, the inline variant.
constexpr ArgvCase kCases[] = {
    // What the parser accepts and where each value lands.
    {Stage::Parse, "", "interactive"},
    {Stage::Parse, "--gpu NVIDIA run-custom --benchmark path-tracing-inline", "custom benchmark=2 gpu=NVIDIA"},
    {Stage::Parse, "run-custom --benchmark path-tracing-inline --gpu NVIDIA", "custom benchmark=2 gpu=NVIDIA"},
    {Stage::Parse, "run-official --offline", "official offline"},
    {Stage::Parse, "--fullscreen", "interactive fullscreen=true"},
    {Stage::Parse, "--fullscreen=false", "interactive fullscreen=false"},
    {Stage::Parse, "--size 1280 720", "interactive size=1280x720"},
    {Stage::Parse, "run-custom --benchmark path-tracing-work-graph", "custom benchmark=4"},
    {Stage::Parse, "run-custom --benchmark nrc", "custom benchmark=5"},
    {Stage::Parse, "run-custom --benchmark upscaling-brenhold-image-quality", "custom benchmark=10"},
    {Stage::Parse, "run-custom --target-resolution 900p --pdf-theme print", "custom theme=2 target=1"},
    {Stage::Parse, "run-custom --opacity-micromaps true --shader-execution-reordering off", "custom om=2 ser=1"},
    {Stage::Parse, "run-custom --opacity-micromaps on", "custom om=2"},
    {Stage::Parse, "run-custom --renderer ray-tracing", "custom renderer=0"},
    {Stage::Parse, "run-custom --resolution-scale 0.5", "custom scale=0.5"},
    {Stage::Parse, "run-custom --resolution-scale 5e-1", "custom scale=0.5"},
    {Stage::Parse, "run-custom", "custom"},
    {Stage::Parse, "run-custom --render-resolution 1920 1080 --loop 3 --preset high --speed 4x",
     "custom resolution=1920x1080 loop=3 preset=1 speed=2"},
    {Stage::Parse, "run-custom --upscaler fsr3 --upscaler-quality-fsr balanced", "custom upscaler=1 q_fsr=2"},
    {Stage::Parse, "run-official --upscaler xess --result out.json --export-csv all.csv",
     "official result=out.json csv=all.csv upscaler=4"},
    {Stage::Parse, "orsane://challenge/abc123", "interactive challenge=abc123"},
    {Stage::Parse, "orsane://challenge/ab%2Dc", "interactive challenge=ab-c"},
    {Stage::Parse, "run-custom orsane://challenge/xyz",
     "exit 2: error: a challenge cannot be combined with the subcommand 'run-custom'"},
    {Stage::Parse, "--frames 200 --frame-sampling whole-sequence --fixed-timing --stop-at-frame 9",
     "interactive frames=200/1 fixed_timing stop=9"},
    {Stage::Parse, "--frames 30 --model car --record-frames out.avif",
     "interactive frames=30/0 model=car record=out.avif"},
    {Stage::Parse,
     "--determinism-frame 5 --determinism-run 1 --determinism-save-image --determinism-keep-failed "
     "--all-debug-textures",
     "interactive det_frame=5 det_run=1 det_image det_keep all_debug"},

    // What the parser refuses, with status 2.
    {Stage::Parse, "--fullscreen false", "exit 2: error: unexpected argument 'false' found"},
    {Stage::Parse, "--fullscreen --size 1280 720", "exit 2: error: --fullscreen excludes --size"},
    {Stage::Parse, "--size 1280", "exit 2: error: --size: At least 2 required but received 1"},
    {Stage::Parse, "--size 1280 720 --size 640 480", "exit 2: error: --size: At Most 2 required but received 4"},
    {Stage::Parse, "run-custom --benchmark Ray-Tracing-Inline",
     "exit 2: error: --benchmark: invalid value 'Ray-Tracing-Inline' [possible values: "
     "ray-tracing-inline,ray-tracing-pipeline,path-tracing-inline,path-tracing-pipeline,path-tracing-work-graph]"},
    {Stage::Parse, "run-custom --opacity-micromaps On",
     "exit 2: error: --opacity-micromaps: invalid value 'On' [possible values: off,on]"},
    {Stage::Parse, "run-custom --upscaler-quality-fsr quality",
     "exit 2: error: --upscaler-quality-fsr requires --upscaler"},
    {Stage::Parse, "run-custom --upscaler fsr4 --upscaler-quality-fsr quality --upscaler-quality-xess quality",
     "exit 2: error: --upscaler-quality-fsr excludes --upscaler-quality-xess"},
    {Stage::Parse, "run-custom --upscaler nss",
     "exit 2: error: --upscaler: invalid value 'nss' [possible values: fsr4,fsr3,fsr2,xess]"},
    {Stage::Parse, "run-official --upscaler-quality-fsr quality",
     "exit 2: error: The following argument was not expected: --upscaler-quality-fsr"},
    {Stage::Parse, "run-official --preset high", "exit 2: error: The following argument was not expected: --preset"},
    {Stage::Parse, "run-custom --benchmark ray-tracing-inline --renderer ray-tracing",
     "exit 2: error: --benchmark excludes --renderer"},
    {Stage::Parse, "run-custom --render-resolution 1920 1080 --target-resolution 720p",
     "exit 2: error: --render-resolution excludes --target-resolution"},
    // A render resolution's side outside the accepted range is refused with that range.
    {Stage::Parse, "run-custom --render-resolution -1 5",
     "exit 2: error: --render-resolution: invalid value '-1': each side must be from 4 to 8192"},
    {Stage::Parse, "run-custom --render-resolution 1920 9000",
     "exit 2: error: --render-resolution: invalid value '9000': each side must be from 4 to 8192"},
    {Stage::Parse, "run-custom --render-resolution 1920 1080x",
     "exit 2: error: --render-resolution: invalid value '1080x': each side must be from 4 to 8192"},
    {Stage::Parse, "run-official --help",
     "exit 0: Perform an official benchmark run. Its scores are sent to the leaderboards, except with --offline or "
     "with --result, which keeps the run in its file instead"},
    {Stage::Parse, "run-custom --loop -1", "exit 2: error: Could not convert: --loop = -1"},
    {Stage::Parse, "run-custom --loop 4294967296", "exit 2: error: Could not convert: --loop = 4294967296"},
    {Stage::Parse, "run-custom --resolution-scale half", "exit 2: error: Could not convert: --resolution-scale = half"},
    {Stage::Parse, "run-custom run-official", "exit 2: error: unexpected argument 'run-official' found"},
    {Stage::Parse, "stray", "exit 2: error: unexpected argument 'stray' found"},
    {Stage::Parse, "orsane://challenge/a orsane://challenge/b",
     "exit 2: error: unexpected argument 'orsane://challenge/b' found"},
    {Stage::Parse, "orsane://hall-of-fame/a", "exit 2: error: unexpected argument 'orsane://hall-of-fame/a' found"},
    {Stage::Parse, "orsane://challenge/a%2",
     "exit 2: error: invalid challenge link 'orsane://challenge/a%2': a truncated escape"},
    {Stage::Parse, "orsane://challenge/a%zz",
     "exit 2: error: invalid challenge link 'orsane://challenge/a%zz': an escape that is not two hexadecimal digits"},
    // Decoded once: an encoded blank or slash-dot step never reaches a request.
    {Stage::Parse, "orsane://challenge/a%20b",
     "exit 2: error: invalid challenge link 'orsane://challenge/a%20b': the id holds a character that is not printable "
     "ASCII"},
    {Stage::Parse, "orsane://challenge/%2E%2E",
     "exit 2: error: invalid challenge link 'orsane://challenge/%2E%2E': the id `..` is a path step"},
    {Stage::Parse, "orsane://challenge/",
     "exit 2: error: invalid challenge link 'orsane://challenge/': the id is empty"},
    {Stage::Parse, "--challenge a orsane://challenge/b",
     "exit 2: error: a challenge link cannot be combined with --challenge"},
    {Stage::Parse, "--frame-sampling whole-sequence", "exit 2: error: --frame-sampling requires --frames"},
    {Stage::Parse, "--gpu a --gpu b", "exit 2: error: --gpu: At Most 1 required but received 2"},
    {Stage::Parse, "run-custom --benchmark nrc --benchmark upscaling",
     "exit 2: error: --benchmark: At Most 1 required but received 2"},
    {Stage::Parse, "--unknown", "exit 2: error: The following argument was not expected: --unknown"},
    {Stage::Parse, "--help",
     "exit 0: Run a benchmark from the command line, or start Orsane interactively with no subcommand"},

    // The kiosk-mode parse reads only its two options.
    {Stage::Kiosk, "--render-resolution 1920 1080 --preset high", "kiosk resolution=1920x1080 preset=1"},
    {Stage::Kiosk, "", "kiosk"},
    {Stage::Kiosk, "--gpu x --preset ultra --fullscreen", "kiosk preset=2"},
    {Stage::Kiosk, "run-official --result x --preset medium", "kiosk preset=0"},
    {Stage::Kiosk, "--render-resolution 1920 -1080",
     "exit 2: error: Could not convert: --render-resolution = 1920,-1080"},
    {Stage::Kiosk, "--render-resolution 1920",
     "exit 2: error: --render-resolution: At least 2 required but received 1"},
    {Stage::Kiosk, "--preset extreme",
     "exit 2: error: --preset: invalid value 'extreme' [possible values: medium,high,ultra]"},

    // The run request of a subcommand.
    {Stage::Request, "run-custom", "kind=0 run=1 window=0"},
    {Stage::Request, "run-custom --renderer path-tracing --mode work-graph", "kind=4 run=1 window=0"},
    {Stage::Request, "run-custom --renderer path-tracing", "kind=2 run=1 window=0"},
    {Stage::Request, "run-custom --renderer ray-tracing --mode pipeline", "kind=1 run=1 window=0"},
    {Stage::Request, "run-custom --mode pipeline", "kind=1 run=1 window=0"},
    {Stage::Request, "run-custom --mode work-graph",
     "config error: Invalid renderer/mode combination: RayTracing with WorkGraph"},
    {Stage::Request, "run-custom --renderer ray-tracing --mode work-graph",
     "config error: Invalid renderer/mode combination: RayTracing with WorkGraph"},
    {Stage::Request, "run-custom --upscaler fsr3", "kind=0 run=1 window=0 upscaler=1/3"},
    {Stage::Request, "run-custom --upscaler xess", "kind=0 run=1 window=0 upscaler=4/4"},
    {Stage::Request, "run-custom --upscaler xess --upscaler-quality-xess ultra-quality-plus",
     "kind=0 run=1 window=0 upscaler=4/5"},
    {Stage::Request, "run-custom --upscaler fsr4 --upscaler-quality-xess quality",
     "config error: --upscaler-quality-xess cannot be used with --upscaler fsr4"},
    {Stage::Request, "run-custom --upscaler xess --upscaler-quality-fsr quality",
     "config error: --upscaler-quality-fsr cannot be used with --upscaler xess"},
    {Stage::Request, "run-custom --upscaler fsr2 --upscaler-quality-nss quality",
     "config error: --upscaler-quality-nss cannot be used with --upscaler fsr2"},
    {Stage::Request, "run-custom --upscaler xess --upscaler-quality-dlss quality",
     "config error: --upscaler-quality-dlss cannot be used with --upscaler xess"},
    {Stage::Request, "run-official --upscaler fsr4", "kind=0 run=0 window=0 upscaler=0/3"},
    {Stage::Request,
     "run-custom --render-resolution 3840 2160 --resolution-scale 0.5 --speed 2x --preset medium --opacity-micromaps "
     "off --loop 2",
     "kind=0 run=1 window=0 resolution=3840x2160 scale=0.5 loop=2 speed=1 preset=0 om=1"},
    {Stage::Request, "run-custom --benchmark nrc --target-resolution 1440p", "kind=5 run=1 window=0 target=3"},
    {Stage::Request, "--fullscreen=false run-custom --benchmark upscaling", "kind=6 run=1 window=0"},
    // The demo kinds take no window mode, even when the command line fixed the window.
    {Stage::Request, "run-custom --benchmark upscaling-brenhold-toggle-mode", "kind=7 run=1"},
    {Stage::Request, "--fullscreen=false run-custom --benchmark upscaling-brenhold-image-quality", "kind=10 run=1"},
};

TEST(ArgvTable, EveryCommandLineHasItsOutcome) {
  for (const auto& c : kCases) {
    // The command line is added to the failure, since two differing summaries do not show which
    // row produced them.
    EXPECT_EQ(outcome(c), c.expected) << "orsane " << c.args;
  }
}

// The help says which of its choices nothing on this platform can run.
TEST(ArgvTable, TheHelpSaysWhatThisBuildCannotRun) {
  for (const std::string_view command : {"run-custom", "run-official"}) {
    // Built from views directly and not through outcome(), which would cut the message to its
    // first line, while the sentences looked for here stand further down.
    const std::vector<std::string_view> argv{"orsane", command, "--help"};
    const auto parsed = cl::parse(argv);
    // Asking for help counts as a parse without a value, and the text travels in the error. ASSERT
    // ends the test here otherwise, because the next line reads that error.
    ASSERT_FALSE(parsed) << command;
    const std::string& help = parsed.error().message;
    // Looks for a part of the text, so the rest of the help may change freely. The sentence has to
    // stay on one line, though: a line break inside it would make the search fail.
    EXPECT_NE(help.find("path-tracing-work-graph needs work graphs, which Vulkan, the only back end this build renders "
                        "with, offers on no device"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("each upscaler needs its vendor's library, which Linux does not ship"), std::string::npos)
        << help;
  }
  const std::vector<std::string_view> custom{"orsane", "run-custom", "--help"};
  // The range in this text is the one the refusals in the table quote, 4 to 8192, so a changed
  // limit has to be followed in both places.
  EXPECT_NE(cl::parse(custom).error().message.find("Set the render resolution (each side from 4 to 8192)"),
            std::string::npos);
}

TEST(ArgvTable, DeprecatedKindOptionsWarnOnce) {
  // Taken by reference, so the records written during the loop are visible through it.
  auto& logs = tavik_foundation::testing::capture_logs();
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"run-custom --renderer path-tracing --mode work-graph", 1},
      {"run-custom --benchmark nrc", 0},
      {"run-custom", 0},
  };
  for (const auto& [args, warnings] : cases) {
    // Drops the records of the previous case; otherwise the single warning of the first row would
    // be counted again in the two rows that expect none.
    logs.clear();
    // The returned text is ignored and the expected field left empty, since outcome() does not
    // read it. The Request stage is used so that parsing and resolving both get the chance to log.
    outcome({Stage::Request, args, ""});
    std::size_t seen = 0;
    for (const auto& record : logs.records()) {
      // Matches target and full message, so other records do not disturb the count. The first case
      // gives both deprecated options and still expects one warning, not one per option.
      if (record.target == "orsane::commandline" &&
          record.message == "--renderer and --mode are deprecated, use --benchmark instead.")
        ++seen;
    }
    EXPECT_EQ(seen, warnings) << args;
  }
}

TEST(ArgvTable, ResultFileQueries) {
  // Takes the arguments by value because it inserts the program name in front. value() throws on a
  // refused parse, which fails the test at once, and the options are returned as a value, so they
  // do not refer to the temporary parse result.
  const auto app = [](std::vector<std::string_view> args) {
    args.insert(args.begin(), "orsane");
    return cl::parse(args).value().app;
  };
  // The result file gets the extension .orsane whatever was asked for: an existing one is
  // replaced, a missing one added. Only the last extension counts, so "run.tar.gz" becomes
  // "run.tar.orsane", and the dot in the directory "dir.v2" is left alone.
  EXPECT_EQ(app({"run-custom", "--result", "out.json"}).result_path(), std::filesystem::path("out.orsane"));
  EXPECT_EQ(app({"run-custom", "--result", "out"}).result_path(), std::filesystem::path("out.orsane"));
  EXPECT_EQ(app({"run-official", "--result", "dir.v2/run.tar.gz"}).result_path(),
            std::filesystem::path("dir.v2/run.tar.orsane"));
  // An export by itself is enough for writes_result_files(), even though there is no result path.
  const auto exports = app({"run-custom", "--export-pdf", "r.pdf", "--pdf-theme", "dark"});
  EXPECT_EQ(exports.export_pdf_path(), std::filesystem::path("r.pdf"));
  EXPECT_FALSE(exports.result_path());
  EXPECT_TRUE(exports.writes_result_files());
  EXPECT_EQ(exports.certificate_theme(), cl::CertificateTheme::Dark);
  const auto none = app({"run-custom"});
  EXPECT_FALSE(none.writes_result_files());
  // Without a subcommand the queries still answer, with false, no path and the Light theme, so
  // callers need not check for a command first.
  const auto interactive = app({});
  EXPECT_FALSE(interactive.writes_result_files());
  EXPECT_FALSE(interactive.export_csv_path());
  EXPECT_EQ(interactive.certificate_theme(), cl::CertificateTheme::Light);
}

TEST(ArgvTable, KioskModeForcesFullscreen) {
  // Starts from an explicit fullscreen=false and no size, the state in which an override can be
  // told from a default.
  cl::WindowArgs window{false, std::nullopt};
  window.apply_kiosk_fullscreen(false);
  // Comparing the optional with false also requires it to hold a value: an empty one would not be
  // equal. Outside kiosk mode the user's choice is therefore kept, not cleared.
  EXPECT_EQ(window.fullscreen, false);
  // In kiosk mode fullscreen wins even over an explicit false.
  window.apply_kiosk_fullscreen(true);
  EXPECT_EQ(window.fullscreen, true);
}

}  // namespace
}  // namespace orsane_core
