/*
 * Turns the program's arguments into typed start-up options, or into an exit with a text and a
 * status. One function builds the CLI11 tree and binds its options to the fields of a Matches
 * object, the parser fills those fields, and a conversion step then builds the options and applies
 * the rules that span several of them. The word tables serve validation, help and conversion
 * alike, so the three agree on what is accepted. Kiosk mode reads the same arguments a second time
 * with a small tree of its own. Tree and Matches must both live until conversion has finished.
 */
#include "orsane_commandline/commandline.hpp"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <span>
#include <utility>

#include "orsane_score_submission/service.hpp"

namespace orsane_commandline {
namespace {

namespace hs = orsane_highscore_api;

constexpr std::string_view kAbout =
    "Run a benchmark from the command line, or start Orsane interactively with no subcommand";
// Compared exactly, including case; what follows it is the percent-encoded challenge id.
constexpr std::string_view kChallengeLinkPrefix = "orsane://challenge/";
// Status of every refused command line, whether the parser or the conversion refuses it; help and
// version exit with 0.
constexpr int kErrorStatus = 2;
// Options and values of this group are accepted but help does not list them.
const std::string kHiddenGroup = "hidden";
// Used both to register the positional and to find its placeholder in the usage line, so the two
// cannot drift apart.
constexpr std::string_view kLinkPositional = "link";

// CLI11's help, without the hidden group, the flag's default-value syntax
// ("--fullscreen{true}") and the usage placeholder of the hidden positional.
class HelpFormatter : public CLI::Formatter {
 public:
  // An empty text drops the whole group, heading included. Options stay hidden only while they are
  // registered under exactly this group name.
  std::string make_group(std::string group, bool is_positional, std::vector<const CLI::Option*> opts) const override {
    if (group == kHiddenGroup) return {};
    return CLI::Formatter::make_group(std::move(group), is_positional, std::move(opts));
  }
  // Cuts from the opening brace through the closing one, so "--fullscreen{true}" is listed as
  // "--fullscreen".
  std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, is_positional);
    if (const auto brace = name.find('{'); brace != std::string::npos)
      name.erase(brace, name.find('}', brace) - brace + 1);
    return name;
  }
  // The only positional is the hidden challenge link.
  std::string make_positionals(const CLI::App*) const override { return {}; }
  // The usage line comes from CLI11 and would show " [link...]" for the positional; the leading
  // blank is removed with it so that no double blank remains.
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, std::move(name));
    const std::string placeholder = " [" + std::string(kLinkPositional) + "...]";
    if (const auto at = usage.find(placeholder); at != std::string::npos) usage.erase(at, placeholder.size());
    return usage;
  }
};

// One accepted word of an enumerated option; hidden words are accepted but not
// listed in help or in the hint of a refused value.
template <typename E>
struct Choice {
  // Views a string literal or the static benchmark table, so a Choice can be copied freely.
  std::string_view word;
  E value;
  bool hidden = false;
};

// These word tables have static storage, which one_of relies on: its validators keep a reference
// to the table they check against. The array size must match the number of rows, since a spare row
// would be an empty word that is accepted.
constexpr std::array<Choice<BenchmarkRenderer>, 2> kRenderers{{
    {"ray-tracing", BenchmarkRenderer::RayTracing},
    {"path-tracing", BenchmarkRenderer::PathTracing},
}};
constexpr std::array<Choice<BenchmarkMode>, 3> kModes{{
    {"inline", BenchmarkMode::Inline},
    {"pipeline", BenchmarkMode::Pipeline},
    {"work-graph", BenchmarkMode::WorkGraph},
}};
constexpr std::array<Choice<UpscalerKind>, 4> kUpscalers{{
    {"fsr4", UpscalerKind::Fsr4},
    {"fsr3", UpscalerKind::Fsr3},
    {"fsr2", UpscalerKind::Fsr2},
    {"xess", UpscalerKind::Xess},
}};
constexpr std::array<Choice<FsrQuality>, 4> kFsrQualities{{
    {"ultra-performance", FsrQuality::UltraPerformance},
    {"performance", FsrQuality::Performance},
    {"balanced", FsrQuality::Balanced},
    {"quality", FsrQuality::Quality},
}};
constexpr std::array<Choice<XessQuality>, 6> kXessQualities{{
    {"ultra-performance", XessQuality::UltraPerformance},
    {"performance", XessQuality::Performance},
    {"balanced", XessQuality::Balanced},
    {"quality", XessQuality::Quality},
    {"ultra-quality", XessQuality::UltraQuality},
    {"ultra-quality-plus", XessQuality::UltraQualityPlus},
}};
constexpr std::array<Choice<NssQuality>, 3> kNssQualities{{
    {"performance", NssQuality::Performance},
    {"balanced", NssQuality::Balanced},
    {"quality", NssQuality::Quality},
}};
constexpr std::array<Choice<GraphicsPreset>, 3> kPresets{{
    {"medium", GraphicsPreset::Medium},
    {"high", GraphicsPreset::High},
    {"ultra", GraphicsPreset::Ultra},
}};
constexpr std::array<Choice<BenchmarkSpeed>, 3> kSpeeds{{
    {"1x", BenchmarkSpeed::One},
    {"2x", BenchmarkSpeed::Two},
    {"4x", BenchmarkSpeed::Four},
}};
// Two words may share one value: "false" gives the same result as "off" but is missing from help,
// which shows {off,on}.
constexpr std::array<Choice<SettingSwitch>, 4> kSwitches{{
    {"off", SettingSwitch::Off},
    {"false", SettingSwitch::Off, true},
    {"on", SettingSwitch::On},
    {"true", SettingSwitch::On, true},
}};
// The hidden sizes 900p and 1170x540 are accepted like the others; they are only left out of help
// and of the hint for a refused value.
constexpr std::array<Choice<UpscalingTargetResolution>, 5> kTargetResolutions{{
    {"720p", UpscalingTargetResolution::R720p},
    {"900p", UpscalingTargetResolution::R900p, true},
    {"1080p", UpscalingTargetResolution::R1080p},
    {"1440p", UpscalingTargetResolution::R1440p},
    {"1170x540", UpscalingTargetResolution::R1170x540, true},
}};
constexpr std::array<Choice<CertificateTheme>, 3> kThemes{{
    {"dark", CertificateTheme::Dark},
    {"light", CertificateTheme::Light},
    {"print", CertificateTheme::Print, true},
}};
constexpr std::array<Choice<FrameSamplingRequest::Mode>, 2> kSamplingModes{{
    {"time-step", FrameSamplingRequest::Mode::TimeStep},
    {"whole-sequence", FrameSamplingRequest::Mode::WholeSequence},
}};

// Builds the benchmark words from the kind table instead of repeating them here. A kind marked
// hidden there still parses but is not listed.
std::array<Choice<BenchmarkKind>, kAllBenchmarkKinds.size()> benchmark_choices() {
  std::array<Choice<BenchmarkKind>, kAllBenchmarkKinds.size()> choices{};
  for (std::size_t i = 0; i < kAllBenchmarkKinds.size(); ++i) {
    const auto value = cli_value(kAllBenchmarkKinds[i]);
    choices[i] = {value.identifier, kAllBenchmarkKinds[i], value.hidden};
  }
  return choices;
}
// Filled during start-up, before main. That is sound although cli_value lives in another source
// file, because the table it reads is constexpr and needs no start-up code of its own.
const auto kBenchmarks = benchmark_choices();

// Joins the visible words with commas and wraps them in braces. For kThemes the result is
// "{dark,light}", as "print" is hidden. A comma is written only once a word is already present, so
// a hidden first word would leave no stray comma.
template <typename E, std::size_t N>
std::string shown_words(const std::array<Choice<E>, N>& choices) {
  std::string words;
  for (const auto& choice : choices) {
    if (choice.hidden) continue;
    words += fmt::format("{}{}", words.empty() ? "" : ",", choice.word);
  }
  return "{" + words + "}";
}

// Accepts exactly the listed words (case matters); the description lists the shown ones.
template <typename E, std::size_t N>
CLI::Validator one_of(const std::array<Choice<E>, N>& choices) {
  // Computed once and copied into the validator, which uses it both as its description and,
  // without the braces, in its error text.
  const std::string shown = shown_words(choices);
  // The table is captured by reference, so it must outlive the parser; pass a namespace-level
  // table, never a local one. An empty returned string means the word is accepted.
  return CLI::Validator(
      [&choices, shown](std::string& text) -> std::string {
        for (const auto& choice : choices) {
          if (choice.word == text) return {};
        }
        // Dropping the first and last character removes the braces: "{dark,light}" is reported as
        // "dark,light".
        return fmt::format("invalid value '{}' [possible values: {}]", text, shown.substr(1, shown.size() - 2));
      },
      shown, "one_of");
}

// Maps a word to its value after parsing. The precondition is that the word passed one_of with the
// same table or is a default that stands in it; otherwise the program terminates. An option's
// validator and its conversion must therefore name the same table.
template <typename E, std::size_t N>
E chosen(const std::array<Choice<E>, N>& choices, std::string_view word) {
  for (const auto& choice : choices) {
    if (choice.word == word) return choice.value;
  }
  // The validator admitted only listed words.
  std::terminate();
}

// The texts the parser matched, before conversion. An option is present when
// its count is non-zero.
struct Matches {
  // Read again by `parse_kiosk_mode_opts` when kiosk mode is on.
  std::vector<std::string> kiosk_resolution;
  std::string kiosk_preset;
  // Kept as text because the flag can carry a value: a bare --fullscreen stores "true", and
  // --fullscreen=false stores "false".
  std::string fullscreen;
  std::vector<std::uint32_t> size;
  std::string gpu;
  bool offline = false;
  std::string challenge;
  // Collects every stray word, not just links; the conversion decides which of them is acceptable
  // and reports the rest.
  std::vector<std::string> links;

  // The theme starts as "light" because it is converted even when the option was not given, and an
  // empty word would end the program in chosen.
  struct Shared {
    std::string benchmark, renderer, mode, pdf_theme = "light";
    std::string result, export_scores, export_per_frame, export_deep_analysis, export_csv, export_pdf;
  };
  // Each subcommand binds its own copy, since both are registered in the same tree and would
  // otherwise write to the same storage.
  Shared custom_shared, official_shared;
  std::vector<std::uint32_t> render_resolution;
  // Zero here does not mean that the option is missing; presence is asked of the parser, so a
  // typed 0 still reaches the value checks.
  float resolution_scale = 0.0f;
  std::uint32_t looping = 0;
  std::string preset, speed, opacity_micromaps, shader_execution_reordering, upscaler;
  std::string quality_fsr, quality_xess, quality_nss, quality_dlss, target_resolution;
  std::string official_upscaler;

  std::string model;
  bool fixed_timing = false;
  std::uint32_t stop_at_frame = 0;
  std::string record_frames;
  std::uint32_t frames = 0;
  // Used as it stands when --frames comes without --frame-sampling, so it has to remain a word of
  // kSamplingModes.
  std::string frame_sampling = "time-step";
  std::uint32_t determinism_frame = 0;
  std::uint32_t determinism_run = 0;
  bool determinism_save_image = false;
  bool determinism_keep_failed = false;
  bool all_debug_textures = false;
};

// Also finds options that sit in an option group of the given app, but not those of its named
// subcommands. That is why a subcommand's options are asked of the subcommand and global ones of
// the program. CLI11 throws for a name that was never registered, so the spelling must match the
// registration.
bool present(const CLI::App& app, std::string_view name) { return app.count(std::string(name)) > 0; }

// Gives an empty result for an option that was not given and never looks up its word then, which
// matters because the unset word is an empty string that chosen would not accept.
template <typename E, std::size_t N>
std::optional<E> chosen_if(const CLI::App& app, std::string_view name, const std::array<Choice<E>, N>& choices,
                           const std::string& word) {
  if (!present(app, name)) return std::nullopt;
  return chosen(choices, word);
}

// Tells a missing option from one with an empty text. The path is taken as written; nothing is
// looked up on disk.
std::optional<std::filesystem::path> path_if(const CLI::App& app, std::string_view name, const std::string& text) {
  if (!present(app, name)) return std::nullopt;
  return std::filesystem::path(text);
}

// Registers the options both subcommands have in common. It is called once per subcommand with
// that subcommand's own storage, and shared_from reads the same names back, so an option added
// here needs its line there too.
void add_shared_options(CLI::App& command, Matches::Shared& shared) {
  auto* group = command.add_option_group("SharedRunParameters");
  auto* benchmark =
      group
          ->add_option("--benchmark", shared.benchmark,
                       "Select the benchmark to run (path-tracing-work-graph needs work graphs, which Vulkan, the "
                       "only back end this build renders with, offers on no device)")
          ->check(one_of(kBenchmarks));
  // Replaces the value description CLI11 would generate, so help shows the value name followed by
  // the visible words only.
  benchmark->option_text("BENCHMARK " + shown_words(kBenchmarks));
  auto* renderer = group->add_option("--renderer", shared.renderer, "Deprecated: use --benchmark instead")
                       ->check(one_of(kRenderers))
                       ->group(kHiddenGroup);
  auto* mode = group->add_option("--mode", shared.mode, "Deprecated: use --benchmark instead")
                   ->check(one_of(kModes))
                   ->group(kHiddenGroup);
  // An exclusion in CLI11 works in both directions and looks at presence, so --benchmark is
  // refused beside either older option in any order. --renderer and --mode may still be used
  // together.
  benchmark->excludes(renderer)->excludes(mode);
  group->add_option("--result", shared.result, "Save the result to the given file. (`result.orsane`)")
      ->option_text("RESULT");
  group->add_option("--export-scores", shared.export_scores, "Write the category scores to disk in csv format")
      ->option_text("EXPORT_SCORES");
  group->add_option("--export-per-frame", shared.export_per_frame, "Write the per frame data to disk in csv format")
      ->option_text("EXPORT_PER_FRAME");
  group
      ->add_option("--export-deep-analysis", shared.export_deep_analysis,
                   "Export per-frame deep analysis in json format.")
      ->option_text("EXPORT_DEEP_ANALYSIS");
  group->add_option("--export-csv", shared.export_csv, "Export all benchmark results to a single csv file")
      ->option_text("EXPORT_CSV");
  group->add_option("--export-pdf", shared.export_pdf, "Export a PDF benchmark report to disk.")
      ->option_text("EXPORT_PDF");
  group->add_option("--pdf-theme", shared.pdf_theme, "Certificate theme for PDF export.")
      ->check(one_of(kThemes))
      ->option_text("PDF_THEME " + shown_words(kThemes) + " [default: light]");
}

// Registers an option that takes one word of a table, using that table for the check and for the
// help text. The returned pointer lets the caller add groups, needs or exclusions.
template <typename E, std::size_t N>
CLI::Option* add_choice(CLI::Option_group& group, std::string_view name, std::string& target, std::string_view help,
                        std::string_view value_name, const std::array<Choice<E>, N>& choices) {
  return group.add_option(std::string(name), target, std::string(help))
      ->check(one_of(choices))
      ->option_text(fmt::format("{} {}", value_name, shown_words(choices)));
}

// Rejects a second occurrence of a two-value option instead of collecting four values.
void single_pair(CLI::Option* option) { option->expected(2)->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

// Each side of a render resolution, checked as written: a negative or
// oversized side is refused with the accepted range, not as a failed conversion.
CLI::Validator render_side() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        // Signed and wider than the stored 32 bits, so "-5" is read as a number and fails the
        // range test instead of wrapping to a huge size.
        long long side = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
        // The whole text must be consumed: "1920px" stops at "p" and is refused, as are an empty
        // text and a number too large for the type. CLI11 runs this on each of the two values
        // before converting them.
        if (error == std::errc() && end == text.data() + text.size() && side >= kMinRenderDimension &&
            side <= kMaxRenderDimension) {
          return {};
        }
        return fmt::format("invalid value '{}': each side must be from {} to {}", text, kMinRenderDimension,
                           kMaxRenderDimension);
      },
      "SIDE");
}

// Where the upscaler options stand on this platform.
constexpr std::string_view kUpscalerHelp =
    "Select the upscaler algorithm (only for upscaling benchmarks; each upscaler needs its vendor's library, which "
    "Linux does not ship, and a run asking for a missing one is refused)";

// Registers what only a custom run accepts. The pointers kept here exist to state which options
// need or exclude one another; ranges that depend on two values are left to check_custom_values.
void add_custom_options(CLI::App& command, Matches& m) {
  auto* group = command.add_option_group("CustomRunCommand");
  auto* resolution = group
                         ->add_option("--render-resolution", m.render_resolution,
                                      fmt::format("Set the render resolution (each side from {} to {})",
                                                  kMinRenderDimension, kMaxRenderDimension))
                         ->check(render_side())
                         ->option_text("<x> <y>");
  single_pair(resolution);
  group->add_option("--resolution-scale", m.resolution_scale, "Set the render resolution scale")
      ->option_text("RESOLUTION_SCALE");
  group->add_option("--loop", m.looping, "Number of times to run the benchmark consecutively (1 or more)")
      ->option_text("LOOPING");
  add_choice(*group, "--preset", m.preset, "The graphics settings preset to use", "PRESET", kPresets);
  add_choice(*group, "--speed", m.speed, "The benchmark speed multiplier", "SPEED", kSpeeds);
  add_choice(*group, "--opacity-micromaps", m.opacity_micromaps,
             "Set opacity micromaps on or off. When not specified, auto-detected based on device support",
             "OPACITY_MICROMAPS", kSwitches);
  add_choice(*group, "--shader-execution-reordering", m.shader_execution_reordering,
             "Set shader execution reordering on or off. When not specified, auto-detected based on device support",
             "SHADER_EXECUTION_REORDERING", kSwitches);
  auto* upscaler = add_choice(*group, "--upscaler", m.upscaler, kUpscalerHelp, "UPSCALER", kUpscalers);
  // The four quality options are gathered so that the loop below can apply the same rules to each.
  // The DLSS option shares the quality words of FSR.
  std::array<CLI::Option*, 4> qualities{
      add_choice(*group, "--upscaler-quality-fsr", m.quality_fsr,
                 "Quality level for FSR 2/3/4 (only with --upscaler fsr2, fsr3 or fsr4)", "UPSCALER_QUALITY_FSR",
                 kFsrQualities),
      add_choice(*group, "--upscaler-quality-xess", m.quality_xess,
                 "Quality level for XeSS (only with --upscaler xess)", "UPSCALER_QUALITY_XESS", kXessQualities),
      add_choice(*group, "--upscaler-quality-nss", m.quality_nss, "Quality level for NSS (only with --upscaler nss)",
                 "UPSCALER_QUALITY_NSS", kNssQualities)
          ->group(kHiddenGroup),
      add_choice(*group, "--upscaler-quality-dlss", m.quality_dlss,
                 "Quality level for DLSS (only with --upscaler dlss)", "UPSCALER_QUALITY_DLSS", kFsrQualities)
          ->group(kHiddenGroup),
  };
  // A quality without --upscaler is refused, and so are two qualities at once. The comparison
  // keeps an option from excluding itself, which CLI11 rejects with an exception while the tree is
  // being built.
  for (auto* quality : qualities) {
    quality->needs(upscaler);
    for (auto* other : qualities) {
      if (other != quality) quality->excludes(other);
    }
  }
  auto* target = add_choice(*group, "--target-resolution", m.target_resolution,
                            "Resolution the upscaler upscales to (only for upscaling benchmarks)", "TARGET_RESOLUTION",
                            kTargetResolutions);
  // The two cannot be given together, so a custom run carries a target resolution or an explicit
  // render resolution, never both.
  target->excludes(resolution);
}

// Options the developer tools and automated checks use; help does not show them.
void add_hidden_options(CLI::App& app, Matches& m) {
  app.add_option("--model", m.model, "Model to spawn at start-up")->group(kHiddenGroup);
  app.add_flag("--fixed-timing", m.fixed_timing, "Run with a fixed frame time")->group(kHiddenGroup);
  app.add_option("--stop-at-frame", m.stop_at_frame, "Pause once this frame is reached")->group(kHiddenGroup);
  app.add_option("--record-frames", m.record_frames, "Record the rendered frames to this output")->group(kHiddenGroup);
  // Kept so that --frame-sampling can require it: a sampling mode without a number of frames is
  // refused by the parser, and convert need not handle that case.
  auto* frames =
      app.add_option("--frames", m.frames, "Number of frames to sample for the exports")->group(kHiddenGroup);
  app.add_option("--frame-sampling", m.frame_sampling, "How --frames are taken: time-step or whole-sequence")
      ->check(one_of(kSamplingModes))
      ->needs(frames)
      ->group(kHiddenGroup);
  app.add_option("--determinism-frame", m.determinism_frame, "Run the determinism check after this many frames")
      ->group(kHiddenGroup);
  app.add_option("--determinism-run", m.determinism_run, "Index of this run within the determinism test")
      ->group(kHiddenGroup);
  app.add_flag("--determinism-save-image", m.determinism_save_image, "Save the checked frame as a PNG")
      ->group(kHiddenGroup);
  app.add_flag("--determinism-keep-failed", m.determinism_keep_failed, "Keep the files of failing targets")
      ->group(kHiddenGroup);
  app.add_flag("--all-debug-textures", m.all_debug_textures, "Output every debug texture")->group(kHiddenGroup);
}

// Fills an empty app with the complete tree. Parsing and the help text both use it, so they
// describe the same options. The options store references to the fields of the Matches passed in,
// which must neither move nor go away before parsing ends.
void build_tree(CLI::App& app, Matches& m) {
  app.name("orsane");
  app.description(std::string(kAbout));
  app.require_subcommand(0, 1);
  // Global options may also follow the subcommand.
  app.fallthrough();
  // A subcommand copies its parent's formatter and fallthrough setting when it is created. Both
  // must be set before the first add_subcommand, or the subcommands would print standard help and
  // refuse global options placed after them.
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(40);
  app.formatter(formatter);

  auto* custom =
      app.add_subcommand("run-custom", "Perform a custom benchmark run. Scores will not be added to the leaderboards");
  add_shared_options(*custom, m.custom_shared);
  add_custom_options(*custom, m);
  auto* official = app.add_subcommand(
      "run-official",
      "Perform an official benchmark run. Its scores are sent to the leaderboards, except with --offline or with "
      "--result, which keeps the run in its file instead");
  add_shared_options(*official, m.official_shared);
  official->add_option_group("OfficialRunCommand")
      ->add_option("--upscaler", m.official_upscaler, std::string(kUpscalerHelp))
      ->check(one_of(kUpscalers))
      ->option_text("UPSCALER " + shown_words(kUpscalers));

  // Option groups only arrange the help and the lookup; their options still count as the program's
  // own, so convert asks the app for them directly.
  auto* window = app.add_option_group("WindowArgs");
  auto* fullscreen =
      window
          ->add_flag("--fullscreen{true}", m.fullscreen,
                     "Enable fullscreen. When unset, the platform decides (fullscreen on phone/handheld)")
          ->check(CLI::IsMember({"true", "false"}))
          ->option_text("[=<FULLSCREEN>]");
  auto* size = window->add_option("--size", m.size, "Set the width and height of the window to a fixed size")
                   ->option_text("<x> <y>");
  single_pair(size);
  // The rule looks at presence, not at the value: --fullscreen=false together with --size is
  // refused as well.
  fullscreen->excludes(size);

  app.add_option("--gpu", m.gpu, "Run with the specified GPU by name")->option_text("GPU");
  app.add_flag("--offline", m.offline,
               "Run Orsane in offline mode, disabling user authentication and highscore submission");
  app.add_option("--challenge", m.challenge, "Open a challenge by ID. Used for deep linking from challenge URLs")
      ->option_text("CHALLENGE");
  add_hidden_options(app, m);
  // A kiosk installation's two options pass here unchecked: kiosk mode's own
  // parse reads and checks them, and outside it they mean nothing.
  app.add_option("--render-resolution", m.kiosk_resolution, "Set the render resolution")
      ->expected(2)
      ->group(kHiddenGroup);
  app.add_option("--preset", m.kiosk_preset, "The graphics settings preset to use")->group(kHiddenGroup);
  app.add_option(std::string(kLinkPositional), m.links, "A challenge link (orsane://challenge/<id>)")
      ->group(kHiddenGroup);
}

// Converts the options common to both run types. The command passed in must be the one whose
// storage is passed along, since presence comes from the former and the words from the latter.
SharedRunParameters shared_from(const CLI::App& command, const Matches::Shared& s) {
  SharedRunParameters shared;
  // The parser admitted only words that came from the kind table, so this search in the same table
  // finds the kind.
  if (present(command, "--benchmark")) shared.benchmark = benchmark_kind_from_identifier(s.benchmark);
  shared.renderer = chosen_if(command, "--renderer", kRenderers, s.renderer);
  shared.mode = chosen_if(command, "--mode", kModes, s.mode);
  shared.result = path_if(command, "--result", s.result);
  shared.export_scores = path_if(command, "--export-scores", s.export_scores);
  shared.export_per_frame = path_if(command, "--export-per-frame", s.export_per_frame);
  shared.export_deep_analysis = path_if(command, "--export-deep-analysis", s.export_deep_analysis);
  shared.export_csv = path_if(command, "--export-csv", s.export_csv);
  shared.export_pdf = path_if(command, "--export-pdf", s.export_pdf);
  // Converted without asking for presence, as the unset field already holds the default word.
  shared.pdf_theme = chosen(kThemes, s.pdf_theme);
  return shared;
}

// Builds the request field by field, leaving an option that was not given empty instead of passing
// on the zero or empty text of its unset field. The values are not judged here; convert hands the
// result to check_custom_values later.
CustomRunCommand custom_from(const CLI::App& command, const Matches& m) {
  CustomRunCommand custom;
  custom.shared = shared_from(command, m.custom_shared);
  if (present(command, "--render-resolution")) custom.base_render_resolution = m.render_resolution;
  if (present(command, "--resolution-scale")) custom.resolution_scale = m.resolution_scale;
  // Guarding by presence keeps "--loop 0" apart from no --loop: the first is stored as 0 and
  // refused later, the second stays empty.
  if (present(command, "--loop")) custom.looping = m.looping;
  custom.preset = chosen_if(command, "--preset", kPresets, m.preset);
  custom.speed = chosen_if(command, "--speed", kSpeeds, m.speed);
  custom.opacity_micromaps = chosen_if(command, "--opacity-micromaps", kSwitches, m.opacity_micromaps);
  custom.shader_execution_reordering =
      chosen_if(command, "--shader-execution-reordering", kSwitches, m.shader_execution_reordering);
  custom.upscaler = chosen_if(command, "--upscaler", kUpscalers, m.upscaler);
  custom.upscaler_quality_fsr = chosen_if(command, "--upscaler-quality-fsr", kFsrQualities, m.quality_fsr);
  custom.upscaler_quality_xess = chosen_if(command, "--upscaler-quality-xess", kXessQualities, m.quality_xess);
  custom.upscaler_quality_nss = chosen_if(command, "--upscaler-quality-nss", kNssQualities, m.quality_nss);
  custom.upscaler_quality_dlss = chosen_if(command, "--upscaler-quality-dlss", kFsrQualities, m.quality_dlss);
  custom.target_resolution = chosen_if(command, "--target-resolution", kTargetResolutions, m.target_resolution);
  return custom;
}

// Returns 0 to 15, or -1 for any other character; upper and lower case are equal, so 'f' and 'F'
// both give 15.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each %XX by the byte it names and copies everything else, in a single pass. Decoded
// bytes are not looked at again, so "%2541" becomes "%41" and not "A".
std::expected<std::string, std::string> percent_decode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text. "%4" has size 2 and 0 + 2 >= 2, so it is refused,
    // while "%41" has size 3 and passes. This test must come before the two reads below.
    if (i + 2 >= text.size()) return std::unexpected(std::string("a truncated escape"));
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::unexpected(std::string("an escape that is not two hexadecimal digits"));
    // For "%41" this is 4 * 16 + 1 = 65, the letter A.
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own increment steps over the percent sign.
    i += 2;
  }
  return decoded;
}

// A deep link names one challenge; its id is decoded once and must pass the
// score client's id rule before anything uses it.
std::expected<std::string, std::string> challenge_from_link(std::string_view link) {
  // The positional swallows every stray word, so one without the prefix is reported as an ordinary
  // unexpected argument, not as a bad link.
  if (!link.starts_with(kChallengeLinkPrefix))
    return std::unexpected(fmt::format("unexpected argument '{}' found", link));
  auto id = percent_decode(link.substr(kChallengeLinkPrefix.size()));
  if (!id) return std::unexpected(fmt::format("invalid challenge link '{}': {}", link, id.error()));
  // The check runs on the decoded id, so an escape cannot carry a character past it. Only the
  // outcome is used; the encoded form it returns is dropped.
  if (auto checked = orsane_score_submission::encode_id_segment(*id); !checked)
    return std::unexpected(fmt::format("invalid challenge link '{}': {}", link, checked.error()));
  // Callers get the decoded id, the same plain form that --challenge takes.
  return *id;
}

// The render size a custom run asks for must be one the frame draws: each
// side of `--render-resolution` and, scaled by `--resolution-scale`, of the
// render targets from `kMinRenderDimension` to `kMaxRenderDimension`; the
// scale finite and above zero. `--loop` asks for one run or more.
std::expected<void, std::string> check_custom_values(const CustomRunCommand& custom) {
  // Builds one uniform message, for example "invalid value '0' for '--loop <LOOPING>': the
  // benchmark runs at least once". The option is named with its placeholders, as a user would type
  // it.
  const auto refused = [](std::string_view option, std::string_view value, std::string_view why) {
    return std::unexpected(fmt::format("invalid value '{}' for '{}': {}", value, option, why));
  };
  // Repeats the range rule of render_side on the converted numbers, so the scaling test below
  // starts from sides that are in range.
  if (const auto& resolution = custom.base_render_resolution) {
    for (const std::uint32_t side : *resolution) {
      if (side < kMinRenderDimension || side > kMaxRenderDimension) {
        return refused("--render-resolution <x> <y>", fmt::format("{}", side),
                       fmt::format("each side must be from {} to {}", kMinRenderDimension, kMaxRenderDimension));
      }
    }
  }
  // No run at all would leave the files it was asked for unwritten.
  if (custom.looping && *custom.looping == 0) {
    return refused("--loop <LOOPING>", "0", "the benchmark runs at least once");
  }
  if (const auto scale = custom.resolution_scale) {
    // Infinity and NaN fail the first test, zero and negative scales the second. This has to come
    // before the multiplication, where a NaN would slip through both range comparisons.
    if (!std::isfinite(*scale) || !(*scale > 0.0F)) {
      return refused("--resolution-scale <RESOLUTION_SCALE>", fmt::format("{}", *scale),
                     "the scale must be a finite number above zero");
    }
    // Without --render-resolution the size to be scaled is not known here, so only the scale
    // itself has been checked.
    if (const auto& resolution = custom.base_render_resolution) {
      for (const std::uint32_t side : *resolution) {
        // Multiplied as doubles, so a large scale cannot overflow an integer and a fraction is not
        // rounded into range: 1920 at 0.5 is tested as 960.
        const double scaled = static_cast<double>(side) * static_cast<double>(*scale);
        if (scaled < kMinRenderDimension || scaled > kMaxRenderDimension) {
          return refused("--resolution-scale <RESOLUTION_SCALE>", fmt::format("{}", *scale),
                         fmt::format("the scaled render resolution must be from {} to {} per side", kMinRenderDimension,
                                     kMaxRenderDimension));
        }
      }
    }
  }
  return {};
}

// Runs after a successful parse and builds the final options in stages: the subcommand, the window
// and global options, the challenge, the rules across options, and last the developer options. The
// first broken rule ends it with a message, which run_parser wraps as an error exit.
std::expected<CommandlineOpts, std::string> convert(const CLI::App& app, const Matches& m) {
  CommandlineOpts opts;
  AppOpts& a = opts.app;
  // The parser allows at most one subcommand, so the order of the two tests does not matter. With
  // neither, the command stays empty, which means an interactive start.
  if (const auto* custom = app.get_subcommand("run-custom"); custom->parsed()) {
    a.command = RunCommand{custom_from(*custom, m)};
  } else if (const auto* official = app.get_subcommand("run-official"); official->parsed()) {
    // The kiosk's two options fall through from the subcommand to the
    // program's own: an official run takes neither.
    for (const char* kiosk_option : {"--preset", "--render-resolution"}) {
      if (present(app, kiosk_option)) {
        return std::unexpected(fmt::format("The following argument was not expected: {}", kiosk_option));
      }
    }
    OfficialRunCommand command;
    command.shared = shared_from(*official, m.official_shared);
    command.upscaler = chosen_if(*official, "--upscaler", kUpscalers, m.official_upscaler);
    a.command = RunCommand{std::move(command)};
  }
  // Left empty when the flag is missing, so that "not asked for" stays distinct from an explicit
  // false and the platform can decide.
  if (present(app, "--fullscreen")) a.window.fullscreen = m.fullscreen == "true";
  if (present(app, "--size")) a.window.size = m.size;
  if (present(app, "--gpu")) a.gpu = m.gpu;
  a.offline = m.offline;
  if (present(app, "--challenge")) a.challenge = m.challenge;

  // At most one stray word can be a link, so a second is reported by name without looking at the
  // first.
  if (m.links.size() > 1) return std::unexpected(fmt::format("unexpected argument '{}' found", m.links[1]));
  if (m.links.size() == 1) {
    auto challenge = challenge_from_link(m.links.front());
    if (!challenge) return std::unexpected(challenge.error());
    // Tested after the link has been decoded, so a malformed link is reported as such even when
    // --challenge is present too.
    if (a.challenge) return std::unexpected(std::string("a challenge link cannot be combined with --challenge"));
    a.challenge = std::move(*challenge);
  }
  // A challenge opens its own screen and starts its own run; a run the command
  // line describes would wait for that screen for ever.
  if (a.challenge && a.command) {
    return std::unexpected(
        fmt::format("a challenge cannot be combined with the subcommand '{}'",
                    std::holds_alternative<CustomRunCommand>(a.command->command) ? "run-custom" : "run-official"));
  }
  if (a.command) {
    // Only a custom run has these values; an official run passes without this check.
    if (const auto* custom = std::get_if<CustomRunCommand>(&a.command->command)) {
      if (auto checked = check_custom_values(*custom); !checked) return std::unexpected(checked.error());
    }
  }

  // The developer options follow the same pattern: those with a value are set only when present,
  // plain flags are copied because false already means not given.
  if (present(app, "--model")) opts.model = m.model;
  opts.fixed_timing = m.fixed_timing;
  if (present(app, "--stop-at-frame")) opts.stop_at_frame = m.stop_at_frame;
  if (present(app, "--record-frames")) opts.record_frames = std::filesystem::path(m.record_frames);
  if (present(app, "--frames"))
    opts.frame_sampling = FrameSamplingRequest{m.frames, chosen(kSamplingModes, m.frame_sampling)};
  if (present(app, "--determinism-frame")) opts.determinism.frame = m.determinism_frame;
  if (present(app, "--determinism-run")) opts.determinism.run = m.determinism_run;
  opts.determinism.save_image = m.determinism_save_image;
  opts.determinism.keep_failed = m.determinism_keep_failed;
  opts.all_debug_textures = m.all_debug_textures;
  return opts;
}

// Drops the program path and copies the rest into owned strings. An empty list gives an empty
// result, since the loop starts at 1.
std::vector<std::string> arguments(std::span<const std::string_view> argv) {
  std::vector<std::string> args;
  for (std::size_t i = 1; i < argv.size(); ++i) args.emplace_back(argv[i]);
  // CLI11 takes the arguments in reverse order.
  return {args.rbegin(), args.rend()};
}

// Gives every refusal the same frame, so callers pass the bare message without "error:" or a line
// break.
CommandlineExit error_exit(std::string_view message) {
  return CommandlineExit{fmt::format("error: {}\n\nFor more information, try '--help'.\n", message), kErrorStatus};
}

// Runs the parser; help and parser errors become the exit they call for.
template <typename Convert>
auto run_parser(CLI::App& app, std::span<const std::string_view> argv, Convert&& convert_matches)
    -> std::expected<typename std::invoke_result_t<Convert>::value_type, CommandlineExit> {
  try {
    auto args = arguments(argv);
    // The parser takes words off this vector while it works, so it needs a copy of its own and
    // argv remains untouched.
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    // The program's own help lists the subcommands with their options; a
    // subcommand's help lists that subcommand.
    const bool subcommand = !app.get_subcommands().empty();
    // With a subcommand on the command line, app.help() passes the request on to that subcommand;
    // without one, the All mode expands every subcommand into the program's help.
    return std::unexpected(CommandlineExit{subcommand ? app.help() : app.help("", CLI::AppFormatMode::All), 0});
  } catch (const CLI::CallForAllHelp&) {
    return std::unexpected(CommandlineExit{app.help("", CLI::AppFormatMode::All), 0});
  } catch (const CLI::CallForVersion& version) {
    return std::unexpected(CommandlineExit{std::string(version.what()) + "\n", 0});
  } catch (const CLI::ParseError& error) {
    // This handler must stay last: the help and version signals derive from ParseError too, and
    // would otherwise end as errors with status 2.
    return std::unexpected(error_exit(error.what()));
  }
  // Reached only after a complete parse, so the converter can rely on every validator having
  // passed.
  auto converted = convert_matches();
  if (!converted) return std::unexpected(error_exit(converted.error()));
  return std::move(*converted);
}

}  // namespace

// Kiosk mode overrides even an explicit --fullscreen=false; outside it the user's choice, or its
// absence, is kept.
void WindowArgs::apply_kiosk_fullscreen(bool kiosk_mode) {
  if (kiosk_mode) fullscreen = true;
}

// Gives access to the common options whichever run type is held. The lambda spells out its
// reference return type, as it would otherwise return a copy and leave the caller with a dangling
// reference. The result is valid only while the command keeps its current run.
const SharedRunParameters& RunCommand::shared() const {
  return std::visit([](const auto& run) -> const SharedRunParameters& { return run.shared; }, command);
}

// Empty without a run or without --result, so a caller can use it directly to decide whether to
// save.
std::optional<std::filesystem::path> AppOpts::result_path() const {
  if (!command || !command->shared().result) return std::nullopt;
  // Forces the extension: "run" and "run.txt" both become "run.orsane". Only the last extension is
  // replaced, so "a.b.txt" becomes "a.b.orsane".
  return std::filesystem::path(*command->shared().result).replace_extension("orsane");
}

// Defines one query per export path, each returning the path exactly as typed, unlike result_path.
// Without a run the answer is empty, as there are no shared options to read.
#define ORSANE_SHARED_PATH_QUERY(name, field)                  \
  std::optional<std::filesystem::path> AppOpts::name() const { \
    if (!command) return std::nullopt;                         \
    return command->shared().field;                            \
  }
ORSANE_SHARED_PATH_QUERY(export_scores_path, export_scores)
ORSANE_SHARED_PATH_QUERY(export_per_frame_path, export_per_frame)
ORSANE_SHARED_PATH_QUERY(export_deep_analysis_path, export_deep_analysis)
ORSANE_SHARED_PATH_QUERY(export_csv_path, export_csv)
ORSANE_SHARED_PATH_QUERY(export_pdf_path, export_pdf)
#undef ORSANE_SHARED_PATH_QUERY

bool AppOpts::writes_result_files() const {
  // Counts the result file and the five exports. A theme alone does not count, since it only
  // styles the PDF. A new output option has to be added to this list.
  if (!command) return false;
  const auto& s = command->shared();
  return s.result || s.export_scores || s.export_per_frame || s.export_deep_analysis || s.export_csv || s.export_pdf;
}

// Without a run it gives the same theme as the default of --pdf-theme, so callers need not handle
// that case.
CertificateTheme AppOpts::certificate_theme() const {
  return command ? command->shared().pdf_theme : CertificateTheme::Light;
}

// The app holds references into matches, and the converter reads both; it is run before this
// function returns, so capturing the locals by reference is sound.
std::expected<CommandlineOpts, CommandlineExit> parse(std::span<const std::string_view> argv,
                                                      std::string_view version) {
  CLI::App app;
  Matches matches;
  build_tree(app, matches);
  // With an empty version no --version flag exists, and the word is then refused like any unknown
  // option.
  if (!version.empty()) {
    app.set_version_flag("--version", std::string(version), "Print the version and build, then exit");
  }
  return run_parser(app, argv, [&] { return convert(app, matches); });
}

// Reads the two kiosk options from the arguments parse has already accepted. Here they are really
// checked: "--preset low" before any subcommand passes parse, where the hidden option takes any
// text, but ends here in an error exit with status 2.
std::expected<KioskModeOpts, CommandlineExit> parse_kiosk_mode_opts(std::span<const std::string_view> argv) {
  CLI::App app;
  app.name("orsane");
  // The full command line was checked by `parse`; this tree reads only its two
  // options. They sit in a help group, not an option group: CLI11 loops for
  // ever on an extra argument that reaches an option group.
  app.allow_extras();
  std::vector<std::uint32_t> resolution;
  std::string preset;
  single_pair(app.add_option("--render-resolution", resolution, "Set the render resolution")
                  ->option_text("<x> <y>")
                  ->group("KioskModeOpts"));
  app.add_option("--preset", preset, "The graphics settings preset to use")
      ->check(one_of(kPresets))
      ->option_text("PRESET " + shown_words(kPresets))
      ->group("KioskModeOpts");
  // Both fields stay empty when their option is missing. This converter has no failing path of its
  // own; errors can come only from the parser.
  return run_parser(app, argv, [&]() -> std::expected<KioskModeOpts, std::string> {
    KioskModeOpts opts;
    if (present(app, "--render-resolution")) opts.base_render_resolution = resolution;
    opts.preset = chosen_if(app, "--preset", kPresets, preset);
    return opts;
  });
}

// Builds a fresh tree and prints it without parsing anything, in the same All mode that --help
// uses when no subcommand is given. Matches is needed only because the options must be bound to
// something.
std::string help_text() {
  CLI::App app;
  Matches matches;
  build_tree(app, matches);
  return app.help("", CLI::AppFormatMode::All);
}

// Each argument is followed by a blank, including the last: a and b give "a b ". Nothing is
// quoted, so an argument that contains a blank looks like two.
std::string echo_arguments(std::span<const std::string_view> argv) {
  std::string echo;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    echo += argv[i];
    echo += ' ';
  }
  return echo;
}

}  // namespace orsane_commandline
