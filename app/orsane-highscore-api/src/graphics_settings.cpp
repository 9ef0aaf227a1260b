/*
 * Defines the JSON names of the settings enumerations and converts an upscaler choice with its
 * quality to and from JSON. A quality is held as a small number that has a meaning only together
 * with the upscaler kind. quality_names picks the name list for a kind, and reading, writing and
 * quality_name go through it. The factory methods take a typed quality, so kind and number are
 * paired correctly when the value is made.
 */
#include "orsane_highscore_api/graphics_settings.hpp"

#include <span>
#include <vector>

#include "tavik_foundation/panic.hpp"

namespace orsane_highscore_api::record_json {

using GQ = GraphicsQuality;
// These strings are the JSON text itself, here and in the tables below, so changing one changes
// the record format and not just a label.
const std::array<EnumName<GQ>, 3> EnumTraits<GQ>::names{
    {{GQ::Medium, "Medium"}, {GQ::High, "High"}, {GQ::Ultra, "Ultra"}}};

using Spp = PathTracerSpp;
const std::array<EnumName<Spp>, 6> EnumTraits<Spp>::names{{{Spp::One, "One"},
                                                           {Spp::Two, "Two"},
                                                           {Spp::Four, "Four"},
                                                           {Spp::Eight, "Eight"},
                                                           {Spp::Sixteen, "Sixteen"},
                                                           {Spp::TwentyFour, "TwentyFour"}}};

using Bounces = PathTracerBounces;
const std::array<EnumName<Bounces>, 3> EnumTraits<Bounces>::names{
    {{Bounces::Two, "Two"}, {Bounces::Three, "Three"}, {Bounces::Eight, "Eight"}}};

// Entries marked true are aliases: "ray-tracing" stands for the same value as "RayTracing". Each
// value has exactly one unmarked name.
const std::array<EnumName<RendererKind>, 4> EnumTraits<RendererKind>::names{{
    {RendererKind::RayTracing, "RayTracing"},
    {RendererKind::RayTracing, "ray-tracing", true},
    {RendererKind::PathTracing, "PathTracing"},
    {RendererKind::PathTracing, "path-tracing", true},
}};

// Same pattern as above, with one unmarked name and one lower-case alias for each mode.
const std::array<EnumName<RenderMode>, 6> EnumTraits<RenderMode>::names{{
    {RenderMode::Inline, "Inline"},
    {RenderMode::Inline, "inline", true},
    {RenderMode::Pipeline, "Pipeline"},
    {RenderMode::Pipeline, "pipeline", true},
    {RenderMode::WorkGraph, "WorkGraph"},
    {RenderMode::WorkGraph, "work-graph", true},
}};

const std::array<EnumName<RunKind>, 2> EnumTraits<RunKind>::names{
    {{RunKind::Official, "Official"}, {RunKind::Custom, "Custom"}}};

using BK = BenchmarkKind;
const std::array<EnumName<BK>, 11> EnumTraits<BK>::names{{
    {BK::RayTracingInline, "RayTracingInline"},
    {BK::RayTracingPipeline, "RayTracingPipeline"},
    {BK::PathTracingInline, "PathTracingInline"},
    {BK::PathTracingPipeline, "PathTracingPipeline"},
    {BK::PathTracingWorkGraph, "PathTracingWorkGraph"},
    {BK::Nrc, "Nrc"},
    {BK::Upscaling, "Upscaling"},
    {BK::UpscalingBrenholdToggleMode, "UpscalingBrenholdToggleMode"},
    {BK::UpscalingBrenholdBackToBack, "UpscalingBrenholdBackToBack"},
    {BK::UpscalingBrenholdPowerEfficiency, "UpscalingBrenholdPowerEfficiency"},
    {BK::UpscalingBrenholdImageQuality, "UpscalingBrenholdImageQuality"},
}};

const std::array<EnumName<WindowMode>, 2> EnumTraits<WindowMode>::names{
    {{WindowMode::Windowed, "Windowed"}, {WindowMode::Fullscreen, "Fullscreen"}}};

const std::array<EnumName<BenchmarkSpeed>, 3> EnumTraits<BenchmarkSpeed>::names{
    {{BenchmarkSpeed::One, "One"}, {BenchmarkSpeed::Two, "Two"}, {BenchmarkSpeed::Four, "Four"}}};

using FA = FeatureAvailability;
const std::array<EnumName<FA>, 3> EnumTraits<FA>::names{
    {{FA::Unavailable, "Unavailable"}, {FA::Off, "Off"}, {FA::On, "On"}}};

using UTR = UpscalingTargetResolution;
// The texts differ from the enumerators because an identifier cannot begin with a digit: R720p
// appears in JSON as "720p".
const std::array<EnumName<UTR>, 5> EnumTraits<UTR>::names{{{UTR::R720p, "720p"},
                                                           {UTR::R900p, "900p"},
                                                           {UTR::R1080p, "1080p"},
                                                           {UTR::R1440p, "1440p"},
                                                           {UTR::R1170x540, "1170x540"}}};

using UK = UpscalerKind;
// The reader of UpscalerQuality uses a position in this table to find the kind, so the entries
// must stay in step with the list that all_names gives.
const std::array<EnumName<UK>, 10> EnumTraits<UK>::names{{{UK::Fsr4, "Fsr4"},
                                                          {UK::Fsr3, "Fsr3"},
                                                          {UK::Fsr2, "Fsr2"},
                                                          {UK::Fsr1, "Fsr1"},
                                                          {UK::Xess, "Xess"},
                                                          {UK::Nss, "Nss"},
                                                          {UK::DlssF, "DlssF"},
                                                          {UK::DlssK, "DlssK"},
                                                          {UK::DlssM, "DlssM"},
                                                          {UK::DlssL, "DlssL"}}};

// A position in this table is also the stored quality number: the factories cast the enumerator,
// and quality_name indexes the names with it. The order must therefore match the enumerator
// values, and an alias in the middle would shift the names after it.
const std::array<EnumName<FsrQuality>, 4> EnumTraits<FsrQuality>::names{
    {{FsrQuality::UltraPerformance, "UltraPerformance"},
     {FsrQuality::Performance, "Performance"},
     {FsrQuality::Balanced, "Balanced"},
     {FsrQuality::Quality, "Quality"}}};

// Has the same names in the same order as the FsrQuality table, but is a family of its own, so
// either can change without the other.
const std::array<EnumName<DlssQuality>, 4> EnumTraits<DlssQuality>::names{
    {{DlssQuality::UltraPerformance, "UltraPerformance"},
     {DlssQuality::Performance, "Performance"},
     {DlssQuality::Balanced, "Balanced"},
     {DlssQuality::Quality, "Quality"}}};

// This family starts at the other end: number 0 is UltraQuality here and UltraPerformance in
// FsrQuality, while number 3 is Performance here and Quality there.
const std::array<EnumName<Fsr1Quality>, 4> EnumTraits<Fsr1Quality>::names{{{Fsr1Quality::UltraQuality, "UltraQuality"},
                                                                           {Fsr1Quality::Quality, "Quality"},
                                                                           {Fsr1Quality::Balanced, "Balanced"},
                                                                           {Fsr1Quality::Performance, "Performance"}}};

// The largest family, with numbers 0 to 5. Numbers 4 and 5 have no name in the other families.
const std::array<EnumName<XessQuality>, 6> EnumTraits<XessQuality>::names{
    {{XessQuality::UltraPerformance, "UltraPerformance"},
     {XessQuality::Performance, "Performance"},
     {XessQuality::Balanced, "Balanced"},
     {XessQuality::Quality, "Quality"},
     {XessQuality::UltraQuality, "UltraQuality"},
     {XessQuality::UltraQualityPlus, "UltraQualityPlus"}}};

// Has no UltraPerformance, so Performance is number 0 here but 1 in FsrQuality, and number 3 does
// not exist.
const std::array<EnumName<NssQuality>, 3> EnumTraits<NssQuality>::names{
    {{NssQuality::Performance, "Performance"}, {NssQuality::Balanced, "Balanced"}, {NssQuality::Quality, "Quality"}}};

// The order is the one an unknown-name error lists, aliases beside their value.
const std::array<EnumName<Platform>, 8> EnumTraits<Platform>::names{{
    {Platform::Desktop, "Desktop"},
    {Platform::Desktop, "Windows", true},
    {Platform::Desktop, "desktop", true},
    {Platform::Phone, "Android", true},
    {Platform::Phone, "Phone"},
    {Platform::Phone, "phone", true},
    {Platform::Handheld, "Handheld"},
    {Platform::Handheld, "handheld", true},
}};

// None is a value with its own name, so a record can state it explicitly.
const std::array<EnumName<RenderingBackend>, 4> EnumTraits<RenderingBackend>::names{{
    {RenderingBackend::Vulkan, "Vulkan"},
    {RenderingBackend::Dx12, "Dx12"},
    {RenderingBackend::Metal, "Metal"},
    {RenderingBackend::None, "None"},
}};

namespace {

// Each upscaler's quality family, by the index of its kind.
template <class Quality>
std::span<const std::string_view> family_names() {
  return Codec<Quality>::all_names();
}

// Decides how a stored quality number is understood. There is no default label, so a compiler that
// warns about unhandled enumerators can point at a kind added later; until it gets a case, such a
// kind ends up with the DlssQuality names below.
std::span<const std::string_view> quality_names(UpscalerKind kind) {
  switch (kind) {
    case UpscalerKind::Fsr4:
    case UpscalerKind::Fsr3:
    case UpscalerKind::Fsr2: return family_names<FsrQuality>();
    case UpscalerKind::Fsr1: return family_names<Fsr1Quality>();
    case UpscalerKind::Xess: return family_names<XessQuality>();
    case UpscalerKind::Nss: return family_names<NssQuality>();
    case UpscalerKind::DlssF:
    case UpscalerKind::DlssK:
    case UpscalerKind::DlssM:
    case UpscalerKind::DlssL: break;
  }
  return family_names<DlssQuality>();
}

}  // namespace

// The kind becomes the only key and the quality its string value, as in {"Fsr3":"Balanced"}.
void Codec<UpscalerQuality>::write(Writer& w, const UpscalerQuality& value) {
  w.begin_object();
  w.key(Codec<UpscalerKind>::name_of(value.kind()));
  w.string(value.quality_name());
  w.end_object();
}

// The kind must be read first, because it selects the names allowed for the quality. For
// {"Xess":"Quality"} the head has index 4, which gives Xess; "Quality" is then found at position 3
// of the XessQuality names, and the result holds Xess with number 3.
UpscalerQuality Codec<UpscalerQuality>::read(Reader& r) {
  const VariantHead head = r.read_variant_head(Codec<UpscalerKind>::all_names());
  Reader::require_payload(head);
  // The index counts positions in all_names but is applied to the names table, so both must list
  // the same entries in the same order.
  const auto kind = EnumTraits<UpscalerKind>::names[head.index].value;
  // The quality is itself a data-less enumeration of the upscaler's family.
  const VariantHead quality = r.read_variant_head(quality_names(kind));
  r.read_unit_payload(quality);
  // The quality is nested inside the upscaler's object, so it is closed before the outer variant.
  r.end_variant(quality);
  r.end_variant(head);
  // The narrowing loses nothing, as the longest family has six names, and the index comes from
  // this kind's own list, so quality_name can use it without a check.
  return UpscalerQuality(kind, static_cast<std::uint8_t>(quality.index));
}

}  // namespace orsane_highscore_api::record_json

namespace orsane_highscore_api {

// The three kinds accepted here share FsrQuality. With Fsr1 the same number would silently change
// its meaning: UltraPerformance, at position 0, would read as UltraQuality.
UpscalerQuality UpscalerQuality::fsr(UpscalerKind fsr_2_to_4, FsrQuality quality) {
  TAVIK_ASSERT(fsr_2_to_4 == UpscalerKind::Fsr4 || fsr_2_to_4 == UpscalerKind::Fsr3 ||
               fsr_2_to_4 == UpscalerKind::Fsr2);
  return UpscalerQuality(fsr_2_to_4, static_cast<std::uint8_t>(quality));
}
UpscalerQuality UpscalerQuality::fsr1(Fsr1Quality quality) {
  return UpscalerQuality(UpscalerKind::Fsr1, static_cast<std::uint8_t>(quality));
}
UpscalerQuality UpscalerQuality::xess(XessQuality quality) {
  return UpscalerQuality(UpscalerKind::Xess, static_cast<std::uint8_t>(quality));
}
UpscalerQuality UpscalerQuality::nss(NssQuality quality) {
  return UpscalerQuality(UpscalerKind::Nss, static_cast<std::uint8_t>(quality));
}
// The four presets accepted here share DlssQuality. Any other kind would look the number up in a
// different list, and with Nss the number 3 would lie past the end.
UpscalerQuality UpscalerQuality::dlss(UpscalerKind preset, DlssQuality quality) {
  TAVIK_ASSERT(preset == UpscalerKind::DlssF || preset == UpscalerKind::DlssK || preset == UpscalerKind::DlssM ||
               preset == UpscalerKind::DlssL);
  return UpscalerQuality(preset, static_cast<std::uint8_t>(quality));
}

// Does no range check. It relies on kind_ and quality_ coming from the same family, as the factory
// methods and the JSON reader arrange.
std::string_view UpscalerQuality::quality_name() const { return record_json::quality_names(kind_)[quality_]; }

std::string GraphicsSettings::to_json() const { return record_json::to_json(*this); }

std::expected<GraphicsSettings, record_json::ReadError> GraphicsSettings::from_json(std::string_view text) {
  return record_json::from_json<GraphicsSettings>(text);
}

}  // namespace orsane_highscore_api
