/*
 * Turns pipeline declarations into stored shader assets in two phases. The cook phase runs the
 * compiler and validator once per stage and permutation, gathers the modules into one asset per
 * pipeline, and writes it next to a dependency list and a fingerprint. On the next run those two
 * files decide whether the pipeline can be skipped. The store phase reads the written pipelines
 * back, puts each into the cooked store, and adds the database that refers to them last. Errors
 * are returned as values, and the first one ends the phase.
 */
#include "tavik_shader_cook/shader_cook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tavik_cook/cooked_store.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_shader_database_api/archive.hpp"
#include "tavik_shader_database_api/feature_set.hpp"

namespace tavik_shader_cook {

namespace {

namespace fs = std::filesystem;
namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
namespace db = tavik_shader_database_api;
using tavik_foundation::testing::run_process;

template <class T>
using ShaderCookResult = std::expected<T, ShaderCookError>;

// Bumped whenever the cooker changes what it writes, so old cooks are redone.
constexpr std::string_view kCookerVersion = "tavik-shader-cook 2";

// An empty optional means the file could not be opened; an empty file gives an empty string.
// Binary mode keeps SPIR-V bytes unchanged.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ShaderCookResult<void> write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return std::unexpected(ShaderCookError{fmt::format("cannot write `{}`", path.string())});
  return {};
}

// The prerequisites of a Makefile-syntax depfile with one rule, as glslc -MD writes it.
std::vector<fs::path> parse_depfile(const std::string& text) {
  std::vector<fs::path> paths;
  // The first colon followed by a blank ends the target. From `x.spv: a.vert b.glsl` the words
  // after it are `a.vert` and `b.glsl`; text without such a colon gives no paths.
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos) return paths;
  std::istringstream words(text.substr(colon + 2));
  std::string word;
  while (words >> word) {
    // A backslash standing alone is a line continuation, not a file.
    if (word != "\\") paths.emplace_back(word);
  }
  return paths;
}

// One glslc compile of `source` as `stage` and its spirv-val check; `label`
// names the module among the pipeline's others (the stage, or group and stage).
ShaderCookResult<std::vector<std::byte>> compile_stage(const PipelineDecl& pipeline, std::string_view stage,
                                                       const fs::path& source, std::string_view label,
                                                       ShaderFeatureFlags permutation, const CompileOptions& options,
                                                       std::vector<fs::path>& dependencies) {
  const fs::path dir = options.work_directory / pipeline.name;
  fs::create_directories(dir);
  // Permutation bits and label together keep a pipeline's modules apart: bits 3 of the vertex
  // stage give "3.vertex.spv", and the closest-hit shader of ray group 1 gives
  // "3.group1.rchit.spv".
  const std::string stem = fmt::format("{}.{}", std::to_underlying(permutation), label);
  const fs::path spv = dir / (stem + ".spv");
  const fs::path depfile = dir / (stem + ".d");
  std::vector<std::string> command{"glslc", "--target-env=vulkan1.2", "--target-spv=spv1.4",
                                   fmt::format("-fshader-stage={}", stage)};
  for (const fs::path& include : options.include_directories) command.insert(command.end(), {"-I", include.string()});
  for (const std::string& define : pipeline.defines) command.push_back("-D" + define);
  for (const db::FeatureName& feature : db::kFeatureNames) {
    // Sets a define for each feature whose bits are all in the permutation. Base features are not
    // defined here; they only go into the asset's header.
    if (tavik_render_backend_api_types::contains_all(permutation, feature.flag)) {
      command.push_back(fmt::format("-D{}=1", feature.printed));
    }
  }
  // Passes the same bits as one unsigned number, so permutation 5 is seen by the shader as `5u`.
  command.push_back(fmt::format("-DTAVIK_PERMUTATION={}u", std::to_underlying(permutation)));
  // The ray-tracing stages may lack subgroup operations; the shaders' helpers that need them take another way there.
  if (stage == "rgen" || stage == "rmiss" || stage == "rchit" || stage == "rahit" || stage == "rint") {
    command.push_back("-DTAVIK_RAY_TRACING_STAGE=1");
  }
  // -MD with -MF makes glslc write the files it read next to the module, in the same run that
  // compiles it.
  command.insert(command.end(), {"-MD", "-MF", depfile.string(), source.string(), "-o", spv.string()});
  const auto compiled = run_process(command);
  const std::string what =
      fmt::format("pipeline `{}`, {} stage, permutation '{}'", pipeline.name, label, db::feature_set_text(permutation));
  // A process that never started has no compiler output to show, so its start error is put into
  // the message as well.
  if (!compiled.succeeded()) {
    return std::unexpected(ShaderCookError{fmt::format("{}: glslc failed{}\n{}", what,
                                                       compiled.started ? "" : " to start: " + compiled.start_error,
                                                       compiled.standard_error)});
  }
  // Validates for the same Vulkan version the module was compiled for. A refused module ends the
  // cook before any asset is written for this pipeline.
  const auto checked = run_process({"spirv-val", "--target-env", "vulkan1.2", spv.string()});
  if (!checked.succeeded()) {
    return std::unexpected(ShaderCookError{
        fmt::format("{}: spirv-val refused the module\n{}{}", what, checked.standard_output, checked.standard_error)});
  }
  // Paths are made absolute, so a later run from another directory still finds them. Without a
  // readable depfile nothing is added.
  if (const auto deps = read_text(depfile)) {
    for (const fs::path& dep : parse_depfile(*deps)) dependencies.push_back(fs::absolute(dep));
  }
  const auto code = read_text(spv);
  // Catches a compiler that reports success but leaves no file, or an empty one.
  if (!code || code->empty()) return std::unexpected(ShaderCookError{fmt::format("{}: glslc wrote no module", what)});
  std::vector<std::byte> bytes(code->size());
  std::memcpy(bytes.data(), code->data(), code->size());
  return bytes;
}

// The entry point is "main" in both places, the wrapper and the SPIR-V code inside it.
db::CompiledShaderAsset spirv_asset(std::vector<std::byte> code) {
  return {"main", api::SpirvCode{"main", std::move(code)}};
}

// Fills the fields the asset types have in common. Only some of the types have `descs`, and the
// check at compile time lets one template serve them all.
template <class Asset>
Asset with_header(const PipelineDecl& pipeline) {
  Asset asset;
  asset.name = pipeline.name;
  asset.base_features = pipeline.base_features;
  if constexpr (requires { asset.descs; }) asset.descs = pipeline.descs;
  return asset;
}

// Builds the asset of a pipeline with fixed stages. The asset type must match the pipeline's kind,
// because its map type decides how many shaders are taken from the list below.
template <class Asset>
ShaderCookResult<db::ShaderPipelineAsset> compile_all(const PipelineDecl& pipeline, const CompileOptions& options,
                                                      std::vector<fs::path>& dependencies) {
  Asset asset = with_header<Asset>(pipeline);
  for (const ShaderFeatureFlags permutation : pipeline.permutations) {
    std::vector<db::CompiledShaderAsset> shaders;
    // The order of `stages_of` carries over into `shaders`, and the positions are used below.
    for (const std::string_view stage : stages_of(pipeline.kind)) {
      auto code = compile_stage(pipeline, stage, pipeline.stages.at(std::string(stage)), stage, permutation, options,
                                dependencies);
      if (!code) return std::unexpected(code.error());
      shaders.push_back(spirv_asset(std::move(*code)));
    }
    using Shaders = typename decltype(asset.permutations)::mapped_type;
    // Chooses the layout from the map's value type: one shader, a pair, or three. For a
    // vertex-geometry-fragment pipeline, shaders 0, 1 and 2 fill the three members in that order.
    if constexpr (std::is_same_v<Shaders, db::CompiledShaderAsset>) {
      asset.permutations[permutation] = std::move(shaders[0]);
    } else if constexpr (std::is_same_v<Shaders, db::CompiledVsPs> || std::is_same_v<Shaders, db::CompiledMsPs>) {
      asset.permutations[permutation] = Shaders{std::move(shaders[0]), std::move(shaders[1])};
    } else {
      asset.permutations[permutation] = Shaders{std::move(shaders[0]), std::move(shaders[1]), std::move(shaders[2])};
    }
  }
  return db::ShaderPipelineAsset(std::move(asset));
}

// Ray-tracing pipelines have a list of groups per permutation instead of fixed stages, so they
// cannot go through `compile_all`. The groups keep their manifest order.
ShaderCookResult<db::ShaderPipelineAsset> compile_raytracing(const PipelineDecl& pipeline,
                                                             const CompileOptions& options,
                                                             std::vector<fs::path>& dependencies) {
  auto asset = with_header<db::RaytracingPipelineAsset>(pipeline);
  asset.max_recursion_depth = pipeline.max_recursion_depth;
  for (const ShaderFeatureFlags permutation : pipeline.permutations) {
    std::vector<db::OwnedShaderGroup> groups;
    // The index goes into the module label. Without it, two miss groups of one permutation would
    // write to the same file.
    for (std::size_t g = 0; g < pipeline.groups.size(); ++g) {
      const RayGroupDecl& group = pipeline.groups[g];
      // Absent stages of a hit group stay absent.
      const auto compile = [&](const std::string& stage) -> ShaderCookResult<std::optional<db::CompiledShaderAsset>> {
        const auto source = group.stages.find(stage);
        if (source == group.stages.end()) return std::nullopt;
        auto code = compile_stage(pipeline, stage, source->second, fmt::format("group{}.{}", g, stage), permutation,
                                  options, dependencies);
        if (!code) return std::unexpected(code.error());
        return spirv_asset(std::move(*code));
      };
      // Picks the stage that identifies the group's kind. A hit group starts with closest-hit,
      // which may be absent.
      auto first = compile(group.kind == RayGroupDecl::Kind::RayGeneration ? "rgen"
                           : group.kind == RayGroupDecl::Kind::Miss        ? "rmiss"
                                                                           : "rchit");
      if (!first) return std::unexpected(first.error());
      if (group.kind == RayGroupDecl::Kind::RayGeneration) {
        // The outer dereference opens the result and the inner one the optional shader. This
        // relies on the manifest parser, which accepts a ray-generation or miss group only with
        // its one stage present.
        groups.push_back(db::RayGen{std::move(**first)});
      } else if (group.kind == RayGroupDecl::Kind::Miss) {
        groups.push_back(db::RayMiss{std::move(**first)});
      } else {
        auto any_hit = compile("rahit");
        if (!any_hit) return std::unexpected(any_hit.error());
        auto intersection = compile("rint");
        if (!intersection) return std::unexpected(intersection.error());
        // Passes the optionals on as they are: a group with only `any_hit` is stored with an empty
        // first and third member.
        groups.push_back(db::OwnedHitGroup{std::move(*first), std::move(*any_hit), std::move(*intersection)});
      }
    }
    asset.permutations[permutation] = std::move(groups);
  }
  return db::ShaderPipelineAsset(std::move(asset));
}

// Hashes everything the cook compares between runs: the cooker version, the declaration's text,
// the include directories in order, and the path and content of each dependency. The order of
// `dependencies` affects the hash, so callers must pass the same order each time.
std::string fingerprint(const PipelineDecl& pipeline, const CompileOptions& options,
                        const std::vector<fs::path>& dependencies) {
  std::string input(kCookerVersion);
  input += '\n' + pipeline.source_text;
  for (const fs::path& include : options.include_directories) input += "\ninclude " + include.string();
  for (const fs::path& dep : dependencies) {
    // A file that is gone is hashed as a marker, so deleting an include changes the fingerprint
    // instead of causing an error here.
    input += "\nfile " + dep.string() + "\n" + read_text(dep).value_or("<missing>");
  }
  const auto hash = cas::cas_hash(cas::ByteSpan(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  return cas::hash_text(hash);
}

// A missing file gives an empty list, which `cook_library` takes as a sign that the pipeline was
// not cooked before.
std::vector<fs::path> read_path_list(const fs::path& path) {
  std::vector<fs::path> paths;
  std::istringstream lines(read_text(path).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

// The counterpart of `read_path_list`: one path per line, in the given order.
std::string path_list(const std::vector<fs::path>& paths) {
  std::string text;
  for (const fs::path& path : paths) text += path.string() + "\n";
  return text;
}

}  // namespace

// Picks the asset type that belongs to the kind. `dependencies` is only added to and may hold the
// same file many times, as each stage and permutation reports its own reads.
ShaderCookResult<db::ShaderPipelineAsset> compile_pipeline(const PipelineDecl& pipeline, const CompileOptions& options,
                                                           std::vector<fs::path>& dependencies) {
  switch (pipeline.kind) {
    case PipelineKind::Compute: return compile_all<db::ComputePipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::VsOnly: return compile_all<db::VsOnlyPipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::VsPs: return compile_all<db::VsPsPipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::VsGsPs: return compile_all<db::VsGsPsPipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::MsPs: return compile_all<db::MsPsPipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::TsMsPs: return compile_all<db::TsMsPsPipelineAsset>(pipeline, options, dependencies);
    case PipelineKind::Raytracing: return compile_raytracing(pipeline, options, dependencies);
    // The manifest parser accepts this kind, so the refusal comes here, and it ends the cook of
    // the whole library.
    case PipelineKind::WorkGraph:
      return std::unexpected(ShaderCookError{fmt::format(
          "pipeline `{}`: work-graph pipelines are not cooked; the Vulkan back end creates no work-graph pipelines",
          pipeline.name)});
  }
  // Reached only with a value that is none of the enumerators above.
  tavik_foundation::panic_missing_value();
}

// Handles the pipelines in manifest order and stops at the first failure. Pipelines finished
// before that keep their files in the work directory, so the next run can skip them.
ShaderCookResult<LibraryCook> cook_library(const ShaderManifest& manifest, const CompileOptions& options) {
  LibraryCook cook;
  // The manifest itself is a dependency, so the build also runs the cook when only a declaration
  // changes.
  cook.dependencies.push_back(fs::absolute(manifest.path));
  fs::create_directories(options.work_directory);
  for (const PipelineDecl& pipeline : manifest.pipelines) {
    const fs::path output = options.work_directory / (pipeline.name + ".pipeline");
    const fs::path deps_file = options.work_directory / (pipeline.name + ".deps");
    const fs::path fingerprint_file = options.work_directory / (pipeline.name + ".fingerprint");
    // The list from the last cook is enough to detect a new include: for one to appear, a file
    // already on the list, the declaration or an include directory has to change, and each of
    // these alters the fingerprint.
    std::vector<fs::path> dependencies = read_path_list(deps_file);
    // Skipping needs the stored asset, a known dependency list and a matching fingerprint. A
    // missing fingerprint file reads as an empty optional, which equals no text, so the pipeline
    // is compiled.
    const bool unchanged = fs::exists(output) && !dependencies.empty() &&
                           read_text(fingerprint_file) == fingerprint(pipeline, options, dependencies);
    if (!unchanged) {
      // Drops the old list so that files no longer included do not stay on it.
      dependencies.clear();
      auto asset = compile_pipeline(pipeline, options, dependencies);
      if (!asset) return std::unexpected(asset.error());
      // `unique` removes only neighbours, hence the sort. The sorted order is also what goes to
      // disk and comes back on the next run, which makes the two fingerprints comparable.
      std::ranges::sort(dependencies);
      dependencies.erase(std::unique(dependencies.begin(), dependencies.end()), dependencies.end());
      const db::Bytes bytes = db::serialize(*asset);
      if (auto written =
              write_text(output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          !written) {
        return std::unexpected(written.error());
      }
      if (auto written = write_text(deps_file, path_list(dependencies)); !written)
        return std::unexpected(written.error());
      // Written after the asset and the dependency list. If the cook stops earlier, no fingerprint
      // for the new inputs exists and the next run compiles again.
      if (auto written = write_text(fingerprint_file, fingerprint(pipeline, options, dependencies)); !written) {
        return std::unexpected(written.error());
      }
      cook.compiled.push_back(pipeline.name);
      TAVIK_INFO(kLogTarget, "cooked pipeline `{}` ({} permutations)", pipeline.name, pipeline.permutations.size());
    }
    // Done for skipped pipelines as well, so callers get the full list and not just what was
    // compiled; `compiled` holds the difference.
    cook.pipeline_files.push_back(fs::absolute(output));
    // Duplicates are removed within one pipeline only. An include shared by two pipelines appears
    // twice here.
    cook.dependencies.insert(cook.dependencies.end(), dependencies.begin(), dependencies.end());
  }
  return cook;
}

// Builds the database from files on disk alone, so it can join the output of several cooks. The
// pipelines go into the store first, because the database refers to them by the ids that storing
// returns.
ShaderCookResult<cas::Cid> store_database(const fs::path& root, const std::vector<fs::path>& pipeline_files) {
  auto store = tavik_cook::CookedStore::open(root, tavik_cook::CookedStore::Mode::OpenOrCreate);
  if (!store) return std::unexpected(ShaderCookError{store.error().message});
  db::ShaderDatabaseAsset asset;
  std::vector<cas::Link> links;
  for (const fs::path& file : pipeline_files) {
    const auto text = read_text(file);
    if (!text) return std::unexpected(ShaderCookError{fmt::format("cannot read `{}`", file.string())});
    // A view into `text`, without a copy, so `text` has to live until the bytes have been stored.
    const db::ByteSpan bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    // Decoding checks that the file really holds a pipeline and gives access to its name. What
    // goes into the store is the file's bytes, not a newly serialized asset.
    auto pipeline = db::deserialize_shader_pipeline_asset(bytes);
    if (!pipeline) {
      return std::unexpected(
          ShaderCookError{fmt::format("`{}` is no pipeline: {}", file.string(), pipeline.error().text())});
    }
    // The key is the name inside the asset; the file name plays no part.
    const std::string& name = db::header_of(*pipeline).name;
    if (asset.pipelines.contains(name)) {
      return std::unexpected(ShaderCookError{fmt::format("pipeline `{}` is declared by two libraries", name)});
    }
    auto cid = store->put_plain(bytes);
    if (!cid) return std::unexpected(ShaderCookError{cid.error().message});
    asset.pipelines.emplace(name, db::ShaderPipelineRef{*cid});
    // Each pipeline is recorded twice: in the asset, where it is found by name, and as a link on
    // the stored database entry that points to the same id.
    links.push_back(cas::Link{name, cas::Direct{*cid}});
  }
  const db::Bytes bytes = db::serialize(asset);
  auto cid = store->put_plain(bytes, std::move(links));
  if (!cid) return std::unexpected(ShaderCookError{cid.error().message});
  // Comes last, once the database and all its pipelines are stored. A failure before this point
  // returns without adding an entry, so the table never names a database that was only partly
  // stored.
  if (auto added = store->add_table_entry(kShaderDatabaseSection, kShaderDatabaseName, *cid); !added) {
    return std::unexpected(ShaderCookError{added.error().message});
  }
  return *cid;
}

}  // namespace tavik_shader_cook
