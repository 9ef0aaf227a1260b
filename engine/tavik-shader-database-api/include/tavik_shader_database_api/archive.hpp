#pragma once
// The stored (archived) layout of the shader database's two asset types:
// writing them, as the shader cooker does, and validating and converting
// stored bytes back into the owned values of assets.hpp, as the shader
// database does before it uses any of them. Validation checks every tag,
// boolean and nested value and names the archived type and field that failed
// ("ArchivedShaderPipelineAsset", "permutations", ...). Pure functions.

#include <expected>
#include <span>

#include "tavik_archive/archive.hpp"
#include "tavik_shader_database_api/assets.hpp"

namespace tavik_shader_database_api {

using tavik_archive::ArchiveError;
using tavik_archive::Bytes;
using tavik_archive::ByteSpan;

// Record sizes of the archived layout, in bytes.
inline constexpr std::size_t kArchivedShaderPipelineAssetSize = 63;
inline constexpr std::size_t kArchivedCompiledShaderAssetSize = 49;
inline constexpr std::size_t kArchivedShaderContainerSize = 33;
inline constexpr std::size_t kArchivedOwnedShaderGroupSize = 151;
inline constexpr std::size_t kArchivedOwnedHitGroupSize = 150;
inline constexpr std::size_t kArchivedCooperativeMatrixConfigSize = 17;
inline constexpr std::size_t kArchivedGraphicsPipelineCreateDescSize = 67;
inline constexpr std::size_t kArchivedRenderStateSize = 41;
inline constexpr std::size_t kArchivedRenderPassCreateDescSize = 25;
inline constexpr std::size_t kArchivedShaderDatabaseAssetSize = 16;

Bytes serialize(const ShaderPipelineAsset& asset);
Bytes serialize(const ShaderDatabaseAsset& asset);

// Full validation of the whole value, then the owned form. A pipeline is
// read only from exactly the bytes `serialize` gives for it.
std::expected<ShaderPipelineAsset, ArchiveError> deserialize_shader_pipeline_asset(ByteSpan bytes);
std::expected<ShaderDatabaseAsset, ArchiveError> deserialize_shader_database_asset(ByteSpan bytes);

// The texture formats without a payload, in the order of their archived kind
// byte; the manifest reader names render-target formats from the same table.
std::span<const tavik_render_backend_api::TextureFormat* const> plain_texture_formats();

}  // namespace tavik_shader_database_api
