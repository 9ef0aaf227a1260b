/*
 * Reads a YAML manifest into pipeline declarations and refuses what the compile step could not
 * handle. Parsing goes from the file to each pipeline, and from there to its feature sets, target
 * descriptions and ray-tracing groups. Each helper returns either a value or an error that names
 * its pipeline, and the outermost function puts the manifest path in front. Exceptions of the YAML
 * library are left to rise through the helpers and are caught in one place. File paths in the
 * result are joined to the manifest's directory, not to the current one.
 */
#include "tavik_shader_cook/manifest.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <set>

#include "tavik_shader_database_api/archive.hpp"

namespace tavik_shader_cook {

namespace {

namespace api = tavik_render_backend_api;
using api::TextureFormat;

template <class T>
using Result = std::expected<T, ShaderCookError>;

// Contexts nest as an error travels outwards, giving for example "dir/tavik.yaml: pipeline `sky`:
// unknown kind `foo`".
ShaderCookError error(const std::string& context, const std::string& what) {
  return ShaderCookError{fmt::format("{}: {}", context, what)};
}

struct KindName {
  std::string_view name;
  PipelineKind kind;
};
// The first column is the exact, case-sensitive spelling a manifest uses for `kind`.
constexpr KindName kKinds[] = {
    {"compute", PipelineKind::Compute},
    {"vs_only", PipelineKind::VsOnly},
    {"vs_ps", PipelineKind::VsPs},
    {"vs_gs_ps", PipelineKind::VsGsPs},
    {"ms_ps", PipelineKind::MsPs},
    {"ts_ms_ps", PipelineKind::TsMsPs},
    {"raytracing", PipelineKind::Raytracing},
    {"work_graph", PipelineKind::WorkGraph},
};

// Manifest keys of a ray-tracing group's stages and their glslc stage names.
struct RayStageKey {
  std::string_view key;
  std::string_view stage;
  // The three hit stages share one kind, which is what lets them stand together in a group.
  RayGroupDecl::Kind kind;
};
constexpr RayStageKey kRayStageKeys[] = {
    {"ray_generation", "rgen", RayGroupDecl::Kind::RayGeneration},
    {"miss", "rmiss", RayGroupDecl::Kind::Miss},
    {"closest_hit", "rchit", RayGroupDecl::Kind::Hit},
    {"any_hit", "rahit", RayGroupDecl::Kind::Hit},
    {"intersection", "rint", RayGroupDecl::Kind::Hit},
};

// A group is one ray-generation shader, one miss shader, or a hit group of up to three.
Result<RayGroupDecl> parse_ray_group(const YAML::Node& node, const std::filesystem::path& directory,
                                     const std::string& context) {
  // The map may hold its stages in any order. The group keeps them under their glslc names, the
  // names by which the compile step looks them up.
  RayGroupDecl group;
  // Collects the distinct kinds seen in the group. closest_hit with any_hit gives one kind and two
  // stages and is accepted; miss with closest_hit gives two kinds and is refused; an empty group
  // gives none and is refused as well.
  std::set<RayGroupDecl::Kind> kinds;
  for (const auto& entry : node) {
    const std::string key = entry.first.as<std::string>();
    const auto* found = std::ranges::find_if(kRayStageKeys, [&](const RayStageKey& k) { return k.key == key; });
    if (found == std::end(kRayStageKeys))
      return std::unexpected(error(context, fmt::format("unknown group stage `{}`", key)));
    kinds.insert(found->kind);
    group.kind = found->kind;
    group.stages[std::string(found->stage)] = directory / entry.second.as<std::string>();
  }
  const bool single = group.kind != RayGroupDecl::Kind::Hit;
  if (kinds.size() != 1 || (single && group.stages.size() != 1)) {
    return std::unexpected(error(context,
                                 "a group is one ray_generation, one miss, or a hit group of "
                                 "closest_hit, any_hit and intersection"));
  }
  return group;
}

// Manifest stage keys and the glslc stage names they stand for.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStageKeys{{
    {"compute", "compute"},
    {"vertex", "vertex"},
    {"geometry", "geometry"},
    {"pixel", "fragment"},
    {"mesh", "mesh"},
    {"task", "task"},
}};

// Matches the name against the formats' own names, so a manifest must spell a format exactly as
// `name()` returns it. The plain formats are tried first, then the three that need a device query.
Result<TextureFormat> parse_format(const std::string& name, const std::string& context) {
  for (const TextureFormat* format : tavik_shader_database_api::plain_texture_formats()) {
    if (format->name() == name) return *format;
  }
  // Formats a device must be asked about before use (the archive stores them as their own kind).
  for (const auto sub : {api::MustQuerySupportFormat::R32Sfloat, api::MustQuerySupportFormat::R32g32Sfloat,
                         api::MustQuerySupportFormat::R32g32b32a32Sfloat}) {
    const TextureFormat format = TextureFormat::must_query_support(sub);
    if (format.name() == name) return format;
  }
  return std::unexpected(error(context, fmt::format("unknown render-target format `{}`", name)));
}

// Returns the position of the text in `names`, which callers cast straight to an enum. Each table
// must therefore keep the order of its enum's values; a name inserted in the middle would shift
// every later choice. With the blend table, "OneMinusSrcAlpha" returns 5.
template <std::size_t N>
Result<std::uint8_t> parse_choice(const YAML::Node& node, const std::array<std::string_view, N>& names,
                                  std::uint8_t fallback, const std::string& context, std::string_view field) {
  // A missing key is not an error: the caller's fallback comes back as it is.
  if (!node) return fallback;
  // A list or a map in this place makes the YAML library throw, which ends up as an ordinary error
  // in `load_manifest`.
  const auto text = node.as<std::string>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<std::uint8_t>(i);
  }
  return std::unexpected(error(context, fmt::format("unknown {} `{}`", field, text)));
}

// Blend factors by name, in `BlendMode` order.
constexpr std::array<std::string_view, 19> kBlendModes{"Zero",
                                                       "One",
                                                       "SrcColor",
                                                       "OneMinusSrcColor",
                                                       "SrcAlpha",
                                                       "OneMinusSrcAlpha",
                                                       "DstColor",
                                                       "OneMinusDstColor",
                                                       "DstAlpha",
                                                       "OneMinusDstAlpha",
                                                       "SrcAlphaSaturate",
                                                       "ConstantColor",
                                                       "OneMinusConstantColor",
                                                       "ConstantAlpha",
                                                       "OneMinusConstantAlpha",
                                                       "Src1Color",
                                                       "OneMinusSrc1Color",
                                                       "Src1Alpha",
                                                       "OneMinusSrc1Alpha"};

// An optional `blend` map (src_color, dst_color, src_alpha, dst_alpha; additive
// operations) turns blending on for every colour target of the description; a
// list of such maps gives each colour target its own state, in target order.
Result<api::BlendState> parse_blend(const YAML::Node& node, const std::string& context) {
  // Without a `blend` entry the target gets the default state of the type.
  if (!node) return api::BlendState{};
  api::BlendState blend;
  blend.enable = true;
  const std::pair<const char*, api::BlendMode*> factors[] = {{"src_color", &blend.src_color},
                                                             {"dst_color", &blend.dst_color},
                                                             {"src_alpha", &blend.src_alpha},
                                                             {"dst_alpha", &blend.dst_alpha}};
  for (const auto& [key, factor] : factors) {
    // The factor's current value is the fallback, so a map that names only `src_color` leaves the
    // other three at the defaults of `BlendState`.
    auto parsed = parse_choice(node[key], kBlendModes, static_cast<std::uint8_t>(*factor), context, "blend factor");
    if (!parsed) return std::unexpected(parsed.error());
    *factor = static_cast<api::BlendMode>(*parsed);
  }
  return blend;
}

// Builds one set of fixed pipeline state from a `descs` entry. Keys that are left out take the
// defaults given here or those of the description type, so an entry only needs to list what
// differs.
Result<GraphicsPipelineCreateDesc> parse_desc(const YAML::Node& node, const std::string& context) {
  GraphicsPipelineCreateDesc desc;
  // The loop below adds one state per render target. Clearing first keeps both lists equally long
  // and index i of one belonging to index i of the other.
  desc.render_state.blend_states.clear();
  const YAML::Node blends = node["blend"];
  const std::size_t target_count = node["render_targets"] ? node["render_targets"].size() : 0;
  // Checked before the loop, which indexes the list by target: two blend states for three targets
  // are refused here. A single map has no such limit, since it is applied to each target.
  if (blends && blends.IsSequence() && blends.size() != target_count) {
    return std::unexpected(
        error(context, fmt::format("{} blend states for {} render targets", blends.size(), target_count)));
  }
  std::size_t index = 0;
  for (const auto& target : node["render_targets"]) {
    auto format = parse_format(target.as<std::string>(), context);
    if (!format) return std::unexpected(format.error());
    // A list gives its element for this target. A map, or no `blend` at all, is passed whole, so
    // all targets end up with the same state.
    auto blend = parse_blend(blends && blends.IsSequence() ? blends[index] : blends, context);
    if (!blend) return std::unexpected(blend.error());
    desc.render_pass_desc.render_targets.push_back(api::RenderTargetDesc{.format = *format});
    desc.render_state.blend_states.push_back(*blend);
    ++index;
  }
  if (const auto depth = node["depth_target"]) {
    auto format = parse_format(depth.as<std::string>(), context);
    if (!format) return std::unexpected(format.error());
    desc.render_pass_desc.depth_stencil_target = api::DepthStencilTargetDesc{.format = *format};
  }
  // `samples`: 1 (the default), 2, 4 or 8 per pixel.
  constexpr std::array<std::string_view, 4> kSamples{"1", "2", "4", "8"};
  // The scalar is compared as text and its position becomes the enum value, so `samples: 4` gives
  // index 2 and `samples: 3` is refused.
  auto samples = parse_choice(node["samples"], kSamples, 0, context, "sample count");
  if (!samples) return std::unexpected(samples.error());
  desc.render_pass_desc.msaa = static_cast<api::Msaa>(*samples);
  // An optional `stencil` map (compare, fail, depth_fail, pass; read and write
  // masks 0xff) turns the stencil test on with one state for both faces.
  if (const auto stencil = node["stencil"]) {
    constexpr std::array<std::string_view, 8> kCompare{"Never",   "Less",     "Equal",        "LessEqual",
                                                       "Greater", "NotEqual", "GreaterEqual", "Always"};
    constexpr std::array<std::string_view, 8> kOps{"Keep",           "Zero",   "Replace",       "IncrementClamp",
                                                   "DecrementClamp", "Invert", "IncrementWrap", "DecrementWrap"};
    api::StencilSide side;
    // Fallback 7 is "Always": a stencil map without `compare` lets each fragment pass the test.
    auto compare = parse_choice(stencil["compare"], kCompare, 7, context, "stencil compare");
    if (!compare) return std::unexpected(compare.error());
    side.func = static_cast<api::CompareFunc>(*compare);
    const std::pair<const char*, api::StencilOp*> ops[] = {
        {"fail", &side.fail_op}, {"depth_fail", &side.depth_fail_op}, {"pass", &side.pass_op}};
    for (const auto& [key, op] : ops) {
      // Fallback 0 is "Keep", so an operation that is not named leaves the stencil value alone.
      auto parsed = parse_choice(stencil[key], kOps, 0, context, "stencil operation");
      if (!parsed) return std::unexpected(parsed.error());
      *op = static_cast<api::StencilOp>(*parsed);
    }
    desc.render_state.stencil = api::StencilState{.enable = true, .front = side, .back = side};
  }
  // Both depth switches are off when their key is missing, and a `depth_target` alone does not
  // turn them on.
  desc.render_state.depth.depth_test_enable = node["depth_test"] && node["depth_test"].as<bool>();
  desc.render_state.depth.depth_write_enable = node["depth_write"] && node["depth_write"].as<bool>();
  // With the test on, a fragment passes when its depth is greater than or equal to the stored one.
  // The manifest has no key to choose another comparison.
  if (desc.render_state.depth.depth_test_enable) desc.render_state.depth.depth_func = api::CompareFunc::GreaterEqual;
  constexpr std::array<std::string_view, 3> kCull{"None", "Front", "Back"};
  // Fallback 0 is "None", so no faces are culled unless the manifest asks for it.
  auto cull = parse_choice(node["cull"], kCull, 0, context, "cull mode");
  if (!cull) return std::unexpected(cull.error());
  desc.render_state.cull_mode = static_cast<api::CullMode>(*cull);
  constexpr std::array<std::string_view, 6> kPrimitives{"PointList",    "LineList",      "LineStrip",
                                                        "TriangleList", "TriangleStrip", "PatchList"};
  // Fallback 3 is "TriangleList".
  auto primitive = parse_choice(node["primitive"], kPrimitives, 3, context, "primitive");
  if (!primitive) return std::unexpected(primitive.error());
  desc.primitive_type = static_cast<api::PrimitiveType>(*primitive);
  return desc;
}

// Combines the named flags with a bitwise or, so neither their order nor a repeated name changes
// the result. A missing node and an empty list both mean no features.
Result<ShaderFeatureFlags> parse_feature_list(const YAML::Node& node, const std::string& context) {
  ShaderFeatureFlags features = ShaderFeatureFlags::None;
  if (!node) return features;
  // A lone name such as `permutations: [FOO]` is refused here, because each permutation has to be
  // a list of its own: `[[FOO]]`.
  if (!node.IsSequence()) return std::unexpected(error(context, "a feature set is a list of flag names"));
  for (const auto& name : node) {
    auto feature = parse_feature(name.as<std::string>());
    if (!feature) return std::unexpected(error(context, feature.error().message));
    features |= *feature;
  }
  return features;
}

// Reads the name first, because the later messages carry it, then the kind, which decides the
// stages and the optional keys that are allowed.
Result<PipelineDecl> parse_pipeline(const YAML::Node& node, const std::filesystem::path& directory) {
  PipelineDecl pipeline;
  if (!node["name"]) return std::unexpected(ShaderCookError{"a pipeline has no `name`"});
  pipeline.name = node["name"].as<std::string>();
  const std::string context = fmt::format("pipeline `{}`", pipeline.name);
  // The whole declaration as text goes into the cook's fingerprint. A change to a define, a
  // permutation or a description thus causes a new compile even when no shader file changed, while
  // edits to other pipelines do not matter.
  pipeline.source_text = YAML::Dump(node);
  const std::string kind = node["kind"] ? node["kind"].as<std::string>() : "";
  const auto* found = std::ranges::find_if(kKinds, [&](const KindName& k) { return k.name == kind; });
  if (found == std::end(kKinds)) return std::unexpected(error(context, fmt::format("unknown kind `{}`", kind)));
  pipeline.kind = found->kind;
  // Collects each stage key that is present, whatever the kind. The two checks below then find
  // missing stages and surplus ones separately.
  for (const auto& [key, stage] : kStageKeys) {
    if (const auto file = node[std::string(key)])
      pipeline.stages[std::string(stage)] = directory / file.as<std::string>();
  }
  for (const std::string_view stage : stages_of(pipeline.kind)) {
    if (!pipeline.stages.contains(std::string(stage))) {
      return std::unexpected(error(context, fmt::format("the {} stage has no file", stage)));
    }
  }
  // All required stages are known to be present at this point, so a different count can only mean
  // extra files. A `vs_only` pipeline with `vertex` and `pixel` has two where one is allowed.
  // Ray-tracing pipelines take none of these keys, as their files are in `groups`.
  if (pipeline.stages.size() != stages_of(pipeline.kind).size()) {
    return std::unexpected(
        error(context, fmt::format("a {} pipeline takes {} stage files", kind, stages_of(pipeline.kind).size())));
  }
  auto base = parse_feature_list(node["base_features"], context);
  if (!base) return std::unexpected(base.error());
  pipeline.base_features = *base;
  // Holds the combined bits rather than the text, so `[A, B]` and `[B, A]` count as the same
  // permutation. The asset maps permutations by these flags, and a second one would overwrite the
  // first.
  std::set<std::uint32_t> seen;
  if (const auto permutations = node["permutations"]) {
    for (const auto& permutation : permutations) {
      auto features = parse_feature_list(permutation, context);
      if (!features) return std::unexpected(features.error());
      if (!seen.insert(std::to_underlying(*features)).second) {
        return std::unexpected(error(context, "a permutation is listed twice"));
      }
      pipeline.permutations.push_back(*features);
    }
  } else {
    // Without a `permutations` key the pipeline still gets one permutation, the one with no
    // features.
    pipeline.permutations.push_back(ShaderFeatureFlags::None);
  }
  // A missing `defines` key yields an empty loop. Each entry is passed on behind -D, so both
  // `NAME` and `NAME=VALUE` work.
  for (const auto& define : node["defines"]) pipeline.defines.push_back(define.as<std::string>());
  if (tavik_shader_database_api::is_raster(pipeline.kind)) {
    for (const auto& desc : node["descs"]) {
      auto parsed = parse_desc(desc, context);
      if (!parsed) return std::unexpected(parsed.error());
      pipeline.descs.push_back(std::move(*parsed));
    }
  } else if (node["descs"]) {
    // Refused rather than ignored, so that state written for the wrong kind of pipeline does not
    // vanish silently.
    return std::unexpected(error(context, "only rasterization pipelines take `descs`"));
  }
  if (pipeline.kind == PipelineKind::Raytracing) {
    // The order of the groups is kept, and their index becomes part of the module file names.
    for (const auto& group : node["groups"]) {
      auto parsed = parse_ray_group(group, directory, context);
      if (!parsed) return std::unexpected(parsed.error());
      pipeline.groups.push_back(std::move(*parsed));
    }
    if (std::ranges::none_of(pipeline.groups,
                             [](const RayGroupDecl& g) { return g.kind == RayGroupDecl::Kind::RayGeneration; })) {
      return std::unexpected(error(context, "a ray-tracing pipeline needs a ray_generation group"));
    }
    // When the key is missing, the declaration's own default stays in place.
    if (const auto depth = node["max_recursion_depth"]) pipeline.max_recursion_depth = depth.as<std::uint32_t>();
  } else if (node["groups"] || node["max_recursion_depth"]) {
    return std::unexpected(error(context, "only ray-tracing pipelines take `groups` and `max_recursion_depth`"));
  }
  return pipeline;
}

}  // namespace

// The comparison is exact and case-sensitive. The error carries no context, which the caller adds.
Result<ShaderFeatureFlags> parse_feature(std::string_view name) {
  for (const auto& flag : tavik_render_backend_api_types::kShaderFeatureNames) {
    if (flag.name == name) return static_cast<ShaderFeatureFlags>(flag.bits);
  }
  return std::unexpected(ShaderCookError{fmt::format("unknown shader feature `{}`", name)});
}

// The order is part of the contract: `compile_all` compiles in this order and fills the stored
// shaders by position, so swapping "vertex" and "fragment" would store each in the other's place.
// Kinds without fixed stages, ray tracing and work graphs, return an empty list.
std::vector<std::string_view> stages_of(PipelineKind kind) {
  switch (kind) {
    case PipelineKind::Compute: return {"compute"};
    case PipelineKind::VsOnly: return {"vertex"};
    case PipelineKind::VsPs: return {"vertex", "fragment"};
    case PipelineKind::VsGsPs: return {"vertex", "geometry", "fragment"};
    case PipelineKind::MsPs: return {"mesh", "fragment"};
    case PipelineKind::TsMsPs: return {"task", "mesh", "fragment"};
    default: return {};
  }
}

// Stops at the first bad pipeline and returns no partial manifest. A relative stage path is taken
// from the directory of the manifest, while an absolute one stays as written.
Result<ShaderManifest> load_manifest(const std::filesystem::path& path) {
  ShaderManifest manifest{path, {}};
  const std::string context = path.string();
  // The YAML library throws on an unreadable file, on bad syntax and on a value of the wrong type
  // anywhere in the helpers. Catching it here keeps callers to the one error type.
  try {
    const YAML::Node root = YAML::LoadFile(path.string());
    // Names must be unique because the cook derives its work files from them; two equal names
    // would write to the same "<name>.pipeline".
    std::set<std::string> names;
    for (const auto& node : root["pipelines"]) {
      auto pipeline = parse_pipeline(node, path.parent_path());
      if (!pipeline) return std::unexpected(error(context, pipeline.error().message));
      if (!names.insert(pipeline->name).second) {
        return std::unexpected(error(context, fmt::format("pipeline `{}` is declared twice", pipeline->name)));
      }
      manifest.pipelines.push_back(std::move(*pipeline));
    }
  } catch (const YAML::Exception& exception) {
    return std::unexpected(error(context, exception.what()));
  }
  return manifest;
}

}  // namespace tavik_shader_cook
