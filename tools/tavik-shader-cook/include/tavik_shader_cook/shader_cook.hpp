#pragma once
// The shader cooker: compiles every permutation of every pipeline a library's
// manifest declares with glslc (Vulkan 1.2, SPIR-V 1.4), checks each module
// with spirv-val, and writes one archived `ShaderPipelineAsset` per pipeline
// into a work directory; then stores the pipelines of all libraries with one
// `ShaderDatabaseAsset` and its table-of-contents entry (section "shader_db ",
// named after the shader target, "SPIR-V") in the cooked store the program reads. A pipeline whose declaration, sources
// and includes are unchanged since its last cook is not compiled again.
//
// Runs glslc and spirv-val from PATH (with an argument vector, never a shell).
// Single-threaded; one cook owns its work directory and store.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tavik_content_addressable_storage/cid.hpp"
#include "tavik_shader_cook/manifest.hpp"
#include "tavik_shader_database_api/assets.hpp"
#include "tavik_workspace_recipe/build_recipe.hpp"

namespace tavik_shader_cook {

inline constexpr std::string_view kLogTarget = "tavik_shader_cook";
inline constexpr std::string_view kShaderDatabaseSection = "shader_db ";
// The cooker compiles SPIR-V only; the program finds the database by its target's name.
inline const std::string_view kShaderDatabaseName =
    tavik_workspace_recipe::display_name(tavik_workspace_recipe::ShaderTarget::SpirV);

struct CompileOptions {
  std::vector<std::filesystem::path> include_directories;
  // Holds each pipeline's stored bytes ("<name>.pipeline"), its input
  // fingerprint and the intermediate SPIR-V.
  std::filesystem::path work_directory;
};

// Compiles and checks every permutation of one pipeline. `dependencies`
// receives every file the compiles read (sources and includes).
std::expected<tavik_shader_database_api::ShaderPipelineAsset, ShaderCookError> compile_pipeline(
    const PipelineDecl& pipeline, const CompileOptions& options, std::vector<std::filesystem::path>& dependencies);

struct LibraryCook {
  std::vector<std::filesystem::path> pipeline_files;  // in manifest order
  std::vector<std::filesystem::path> dependencies;    // the manifest, sources and includes
  std::vector<std::string> compiled;                  // names of the pipelines compiled this time
};

// Cooks every pipeline of the manifest into the work directory, skipping the
// ones whose inputs did not change.
std::expected<LibraryCook, ShaderCookError> cook_library(const ShaderManifest& manifest, const CompileOptions& options);

// Stores the pipeline files as the one shader database of the cooked store
// below `root` (a new version of its entry); fails on a pipeline name given
// twice. Returns the database's id.
std::expected<tavik_content_addressable_storage::Cid, ShaderCookError> store_database(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& pipeline_files);

}  // namespace tavik_shader_cook
