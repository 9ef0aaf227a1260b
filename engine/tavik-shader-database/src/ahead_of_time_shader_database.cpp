/*
 * Serves pipeline lookups by name and feature set from pipelines that are already loaded. Each
 * public lookup first goes through `loaded`, which checks the name and fetches the pipeline
 * through the `resolve_` callback. The four `get_` calls then pass either the caller's features or
 * the pipeline's base features to `single` or `indexed`, which drop the features no loaded
 * permutation has and look up the remainder as an exact key. A lookup that cannot be met ends in a
 * panic, so callers never get an error value to handle.
 */
#include "tavik_shader_database/ahead_of_time_shader_database.hpp"

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_shader_database_api/feature_set.hpp"

namespace tavik_shader_database {

namespace {

namespace db = tavik_shader_database_api;

std::vector<ShaderFeatureFlags> keys_of(const ShaderPipeline& pipeline) {
  std::vector<ShaderFeatureFlags> keys;
  for (const auto& [key, list] : pipeline.permutations) keys.push_back(key);
  return keys;
}

// No permutations gives None, which then also fails the key search in `single` and `indexed`.
ShaderFeatureFlags union_of(const ShaderPipeline& pipeline) {
  ShaderFeatureFlags all = ShaderFeatureFlags::None;
  for (const auto& [key, list] : pipeline.permutations) all |= key;
  return all;
}

}  // namespace

// ---------------------------------------------------------------------------
// AheadOfTimeShaderDatabase

AheadOfTimeShaderDatabase::AheadOfTimeShaderDatabase(std::set<std::string, std::less<>> names, Resolve resolve,
                                                     std::function<void()> release)
    : names_(std::move(names)), resolve_(std::move(resolve)), release_(std::move(release)) {}

// The callback runs before the members are destroyed, so `names_` and `resolve_` still exist
// during it. It may be empty, as the constructor's default is, and calling an empty std::function
// would throw.
AheadOfTimeShaderDatabase::~AheadOfTimeShaderDatabase() {
  if (release_) release_();
}

// Callers must keep the returned handle while they use the pipeline, since `single` and `indexed`
// only borrow it by reference.
std::shared_ptr<const ShaderPipeline> AheadOfTimeShaderDatabase::loaded(std::string_view name,
                                                                        const std::string& missing) const {
  // An unlisted name stops here with the caller's message; a listed one whose pipeline is still
  // null fails at the assertion below, so the two causes read differently.
  if (!names_.contains(name)) tavik_panic(missing);
  auto pipeline = resolve_(name);
  TAVIK_ASSERT(pipeline != nullptr, "pipeline `{}` is not loaded", name);
  return pipeline;
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::single(std::string_view name, const ShaderPipeline& pipeline,
                                                            ShaderFeatureFlags requested) const {
  // Masking with the union doesn't promise an existing key. With permutations {A} and {B} only, a
  // request for A|B|C becomes A|B, which matches neither, and the search below panics.
  const ShaderFeatureFlags selected = requested & union_of(pipeline);
  // The toggle is read only when a feature was really dropped.
  if (selected != requested && kWarnFilteredFeatures.get()) {
    const auto keys = keys_of(pipeline);
    TAVIK_WARN(kLogTarget, "`{}`: requested features '{}' filtered to '{}' (available: {})", name,
               db::feature_set_text(requested), db::feature_set_text(selected), db::feature_set_list_text(keys));
  }
  const auto found = pipeline.permutations.find(selected);
  if (found == pipeline.permutations.end()) {
    const auto keys = keys_of(pipeline);
    TAVIK_PANIC("No pipelines found for feature set '{}' in `{}`. Available feature sets: {}",
                db::feature_set_text(selected), name, db::feature_set_list_text(keys));
  }
  const std::size_t count = found->second.size();
  // Without this check a pipeline with several descriptions would silently yield its first one.
  TAVIK_ASSERT_EQ(count, std::size_t{1},
                  "Expected exactly 1 pipeline for `{}` with feature set '{}', found `{}`. Please use "
                  "get_pipeline_with_raster_permutation() for pipelines with multiple descriptors.",
                  name, db::feature_set_text(selected), count);
  return found->second.front();
}

// Selects the permutation as `single` does, but logs no warning when features are dropped.
std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::indexed(std::string_view name, const ShaderPipeline& pipeline,
                                                             ShaderFeatureFlags requested, std::uint32_t index) const {
  const ShaderFeatureFlags selected = requested & union_of(pipeline);
  const auto found = pipeline.permutations.find(selected);
  if (found == pipeline.permutations.end()) {
    TAVIK_PANIC(
        "No permutation found for feature set '{}' in `{}`. All permutations may have been culled due to lack of "
        "device capability.",
        db::feature_set_text(selected), name);
  }
  const std::size_t count = found->second.size();
  // With three pipelines, indices 0 to 2 pass and 3 panics; an empty list rejects every index.
  if (index >= count) {
    TAVIK_PANIC(
        "Expected a pipeline permutation at index `{}` for `{}`, have only `{}` in feature set '{}'. Did you forget "
        "to add a permutation to your tavik.yaml file?",
        index, name, count, db::feature_set_text(selected));
  }
  return found->second[index];
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline(std::string_view name) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}`", name));
  // Base features are filtered like requested ones, so a base feature absent from all loaded
  // permutations is dropped here too.
  return single(name, *pipeline, pipeline->base_features);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_raster_permutation(std::string_view name,
                                                                                          std::uint32_t index) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}` with permutation index `{}`", name, index));
  return indexed(name, *pipeline, pipeline->base_features, index);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_features(std::string_view name,
                                                                                ShaderFeatureFlags features) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}`", name));
  return single(name, *pipeline, features);
}

std::shared_ptr<Pipeline> AheadOfTimeShaderDatabase::get_pipeline_with_raster_permutation_and_features(
    std::string_view name, ShaderFeatureFlags features, std::uint32_t index) const {
  const auto pipeline = loaded(name, fmt::format("Can't find pipeline `{}` with permutation index `{}`", name, index));
  return indexed(name, *pipeline, features, index);
}

ShaderFeatureFlags AheadOfTimeShaderDatabase::available_features(std::string_view name) const {
  // The temporary handle lives until the end of the full expression, so the pipeline stays valid
  // while its keys are joined.
  return union_of(*loaded(name, fmt::format("Can't find pipeline `{}`", name)));
}

ShaderFeatureFlags AheadOfTimeShaderDatabase::base_features(std::string_view name) const {
  return loaded(name, fmt::format("Can't find pipeline `{}`", name))->base_features;
}

}  // namespace tavik_shader_database
