#include "tavik_shader_database_api/archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tavik_archive/hash_map.hpp"
#include "tavik_archive/ordered_map.hpp"

namespace tavik_shader_database_api {

namespace {

namespace api = tavik_render_backend_api;
namespace cas = tavik_content_addressable_storage;
using api::TextureFormat;
using tavik_archive::Block;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::load_u32;
using tavik_archive::load_u8;
using tavik_archive::PreparedText;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

constexpr std::size_t kOptionalShaderSize = 1 + kArchivedCompiledShaderAssetSize;
constexpr std::size_t kFeatureKeySize = 4;
constexpr std::size_t kBlendStateSize = 7;
constexpr std::size_t kRenderTargetSize = 4;

// Stored enumeration sizes (number of values) of the pipeline state.
constexpr std::uint8_t kCompareFuncCount = 8;
constexpr std::uint8_t kStencilOpCount = 8;
constexpr std::uint8_t kBlendModeCount = 19;
constexpr std::uint8_t kBlendOpCount = 5;
constexpr std::uint8_t kCullModeCount = 3;
constexpr std::uint8_t kConservativeRasterCount = 3;
constexpr std::uint8_t kPrimitiveTypeCount = 6;
constexpr std::uint8_t kMsaaCount = 4;
constexpr std::uint8_t kLoadOpCount = 3;
constexpr std::uint8_t kStoreOpCount = 3;
constexpr std::uint8_t kDepthStencilModeCount = 2;
constexpr std::uint8_t kComponentTypeCount = 8;
constexpr std::uint8_t kScopeCount = 2;
constexpr std::uint8_t kTextureFormatKindCount = 28;
constexpr std::uint8_t kPlainTextureFormatCount = 25;

template <class Enum>
std::uint8_t byte_of(Enum value) {
  return static_cast<std::uint8_t>(value);
}

void put_u32(Record& record, std::size_t at, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  record.put_bytes(at, bytes);
}
void put_f32(Record& record, std::size_t at, float value) { put_u32(record, at, std::bit_cast<std::uint32_t>(value)); }
float load_f32(ByteSpan bytes, std::uint64_t at) { return std::bit_cast<float>(load_u32(bytes, at)); }

Check boolean(const Validator& validator, std::uint64_t at) { return validator.tag(at, 2, "bool"); }

// ---------------------------------------------------------------------------
// Writing

struct PreparedShader {
  PreparedText entry_point;
  std::uint8_t container_tag = 0;
  PreparedText container_entry_point;
  Block code;
};

PreparedShader prepare_shader(Writer& writer, const CompiledShaderAsset& shader) {
  PreparedShader prepared;
  prepared.entry_point = writer.prepare_text(shader.entry_point);
  prepared.container_tag = static_cast<std::uint8_t>(shader.container.index());
  std::visit(
      [&](const auto& code) {
        prepared.container_entry_point = writer.prepare_text(code.entry_point);
        const auto* data = reinterpret_cast<const std::uint8_t*>(code.shader.data());
        prepared.code = writer.write_bytes(ByteSpan(data, code.shader.size()));
      },
      shader.container);
  return prepared;
}

void put_shader(Record& record, std::size_t at, const PreparedShader& shader) {
  record.put_text(at, shader.entry_point);
  record.put_u8(at + 16, shader.container_tag);
  record.put_text(at + 17, shader.container_entry_point);
  record.put_list(at + 33, shader.code);
}

std::vector<const CompiledShaderAsset*> shaders_of(const CompiledShaderAsset& shader) { return {&shader}; }
std::vector<const CompiledShaderAsset*> shaders_of(const CompiledVsPs& s) { return {&s.vs, &s.ps}; }
std::vector<const CompiledShaderAsset*> shaders_of(const CompiledVsGsPs& s) { return {&s.vs, &s.gs, &s.ps}; }
std::vector<const CompiledShaderAsset*> shaders_of(const CompiledMsPs& s) { return {&s.ms, &s.ps}; }
std::vector<const CompiledShaderAsset*> shaders_of(const CompiledTsMsPs& s) { return {&s.ts, &s.ms, &s.ps}; }

struct PreparedGroup {
  std::uint8_t tag = 0;
  std::array<std::optional<PreparedShader>, 3> shaders;
};

Block write_groups(Writer& writer, const std::vector<OwnedShaderGroup>& groups) {
  std::vector<PreparedGroup> prepared;
  for (const OwnedShaderGroup& group : groups) {
    PreparedGroup entry{static_cast<std::uint8_t>(group.index()), {}};
    if (const auto* hit = std::get_if<OwnedHitGroup>(&group)) {
      const std::array<const std::optional<CompiledShaderAsset>*, 3> members{&hit->closest_hit, &hit->any_hit,
                                                                             &hit->intersection};
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (*members[i]) entry.shaders[i] = prepare_shader(writer, **members[i]);
      }
    } else {
      const CompiledShaderAsset& shader =
          std::holds_alternative<RayGen>(group) ? std::get<RayGen>(group).shader : std::get<RayMiss>(group).shader;
      entry.shaders[0] = prepare_shader(writer, shader);
    }
    prepared.push_back(std::move(entry));
  }
  const std::uint64_t start = writer.position();
  for (const PreparedGroup& group : prepared) {
    Record record(writer, kArchivedOwnedShaderGroupSize);
    record.put_u8(0, group.tag);
    if (group.tag == 2) {
      for (std::size_t i = 0; i < group.shaders.size(); ++i) {
        if (!group.shaders[i]) continue;
        record.put_u8(1 + i * kOptionalShaderSize, 1);
        put_shader(record, 2 + i * kOptionalShaderSize, *group.shaders[i]);
      }
    } else {
      put_shader(record, 1, *group.shaders[0]);
    }
    record.commit();
  }
  return Block{start, prepared.size()};
}

void put_texture_format(Record& record, std::size_t at, TextureFormat format) {
  // Render-target formats come from the pipeline's own description: one
  // without a stored tag is its author's broken invariant.
  if (!format.is_stored()) TAVIK_PANIC("{} has no stored TextureFormat tag: it is an in-memory format", format.name());
  record.put_u8(at, byte_of(format.kind()));
  std::uint8_t payload = 0;
  if (auto sub = format.must_query_support_format()) payload = byte_of(*sub);
  if (auto sub = format.super_compressed_format()) payload = byte_of(*sub);
  if (auto sub = format.compressed_format()) payload = byte_of(*sub);
  record.put_u8(at + 1, payload);
}

void put_stencil_side(Record& record, std::size_t at, const api::StencilSide& side) {
  record.put_u8(at, byte_of(side.func));
  record.put_u8(at + 1, byte_of(side.fail_op));
  record.put_u8(at + 2, byte_of(side.depth_fail_op));
  record.put_u8(at + 3, byte_of(side.pass_op));
}

Block write_descs(Writer& writer, const std::vector<GraphicsPipelineCreateDesc>& descs) {
  std::vector<std::pair<Block, Block>> lists;
  for (const GraphicsPipelineCreateDesc& desc : descs) {
    const std::uint64_t blends = writer.position();
    for (const api::BlendState& blend : desc.render_state.blend_states) {
      Record record(writer, kBlendStateSize);
      record.put_u8(0, byte_of(blend.src_color));
      record.put_u8(1, byte_of(blend.src_alpha));
      record.put_u8(2, byte_of(blend.dst_color));
      record.put_u8(3, byte_of(blend.dst_alpha));
      record.put_u8(4, byte_of(blend.op_color));
      record.put_u8(5, byte_of(blend.op_alpha));
      record.put_u8(6, blend.enable ? 1 : 0);
      record.commit();
    }
    const std::uint64_t targets = writer.position();
    for (const api::RenderTargetDesc& target : desc.render_pass_desc.render_targets) {
      Record record(writer, kRenderTargetSize);
      record.put_u8(0, byte_of(target.load_op));
      record.put_u8(1, byte_of(target.store_op));
      put_texture_format(record, 2, target.format);
      record.commit();
    }
    lists.emplace_back(Block{blends, desc.render_state.blend_states.size()},
                       Block{targets, desc.render_pass_desc.render_targets.size()});
  }
  const std::uint64_t start = writer.position();
  for (std::size_t i = 0; i < descs.size(); ++i) {
    const GraphicsPipelineCreateDesc& desc = descs[i];
    const api::RenderState& state = desc.render_state;
    Record record(writer, kArchivedGraphicsPipelineCreateDescSize);
    record.put_list(0, lists[i].first);
    record.put_u8(16, state.stencil.enable ? 1 : 0);
    record.put_u8(17, state.stencil.read_mask);
    record.put_u8(18, state.stencil.write_mask);
    put_stencil_side(record, 19, state.stencil.front);
    put_stencil_side(record, 23, state.stencil.back);
    record.put_u8(27, state.depth.depth_test_enable ? 1 : 0);
    record.put_u8(28, state.depth.depth_write_enable ? 1 : 0);
    record.put_u8(29, byte_of(state.depth.depth_func));
    put_f32(record, 30, state.depth.depth_bias_constant);
    put_f32(record, 34, state.depth.depth_bias_slope_scaled);
    record.put_u8(38, state.depth.depth_clip ? 1 : 0);
    record.put_u8(39, byte_of(state.cull_mode));
    record.put_u8(40, byte_of(state.conservative_raster));
    record.put_u8(41, byte_of(desc.primitive_type));
    const std::size_t pass = 42;
    record.put_u8(pass, byte_of(desc.render_pass_desc.msaa));
    record.put_list(pass + 1, lists[i].second);
    if (const auto& depth = desc.render_pass_desc.depth_stencil_target) {
      record.put_u8(pass + 17, 1);
      record.put_u8(pass + 18, byte_of(depth->depth_load_op));
      record.put_u8(pass + 19, byte_of(depth->stencil_load_op));
      record.put_u8(pass + 20, byte_of(depth->depth_store_op));
      record.put_u8(pass + 21, byte_of(depth->stencil_store_op));
      record.put_u8(pass + 22, depth->read_only ? 1 : 0);
      put_texture_format(record, pass + 23, depth->format);
    }
    record.commit();
  }
  return Block{start, descs.size()};
}

template <class Value>
tavik_archive::HashMapHeader write_permutations(Writer& writer, const PermutationMap<Value>& permutations) {
  // Linear probing places colliding keys in the order they are written, and
  // an unordered map's order depends on its history: sorted keys make equal
  // pipelines give equal bytes, and so the same id.
  std::vector<std::pair<std::uint32_t, const Value*>> sorted;
  for (const auto& [key, value] : permutations) sorted.emplace_back(std::to_underlying(key), &value);
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::array<std::uint8_t, 4>> key_bytes;
  std::vector<const Value*> values;
  for (const auto& [bits, value] : sorted) {
    key_bytes.push_back({static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                         static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)});
    values.push_back(value);
  }
  std::vector<ByteSpan> keys(key_bytes.begin(), key_bytes.end());
  if constexpr (std::is_same_v<Value, std::vector<OwnedShaderGroup>>) {
    return tavik_archive::write_hash_map(
        writer, keys, kFeatureKeySize, tavik_archive::kListSize,
        [&](Writer& w, std::size_t index) { return write_groups(w, *values[index]); },
        [](Record& record, std::size_t at, const Block& groups) { record.put_list(at, groups); });
  } else {
    const std::size_t width = shaders_of(Value{}).size() * kArchivedCompiledShaderAssetSize;
    return tavik_archive::write_hash_map(
        writer, keys, kFeatureKeySize, width,
        [&](Writer& w, std::size_t index) {
          std::vector<PreparedShader> prepared;
          for (const CompiledShaderAsset* shader : shaders_of(*values[index]))
            prepared.push_back(prepare_shader(w, *shader));
          return prepared;
        },
        [](Record& record, std::size_t at, const std::vector<PreparedShader>& prepared) {
          for (std::size_t i = 0; i < prepared.size(); ++i) {
            put_shader(record, at + i * kArchivedCompiledShaderAssetSize, prepared[i]);
          }
        });
  }
}

// ---------------------------------------------------------------------------
// Validation, in the order the writer lays the blocks down.

Check check_shader(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedCompiledShaderAsset";
  if (auto checked = validator.text(at, limit); !checked) return in_field(checked, kType, "entry_point");
  const std::uint64_t container = at + 16;
  constexpr std::string_view kContainer = "ArchivedShaderContainer";
  if (auto checked = validator.tag(container, 3, "ShaderContainer"); !checked) {
    return in_field(in_field(checked, kContainer, "tag"), kType, "container");
  }
  constexpr std::string_view kVariants[] = {"Dxil", "Spirv", "Metal"};
  const std::string_view variant = kVariants[load_u8(validator.bytes(), container)];
  Check checked = in_field(validator.text(container + 1, limit), kContainer, "entry_point");
  if (checked) {
    if (auto code = validator.byte_string(container + 17, limit); !code) {
      checked = in_field(std::unexpected(std::move(code.error())), kContainer, "shader");
    }
  }
  if (!checked) return in_field(in_field(checked, kContainer, variant), kType, "container");
  return {};
}

Check check_optional_shader(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto tag = validator.tag(at, 2, "Option"); !tag) return tag;
  if (load_u8(validator.bytes(), at) == 0) return {};
  return check_shader(validator, at + 1, limit);
}

Check check_group(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedOwnedShaderGroup";
  if (auto tag = validator.tag(at, 3, "OwnedShaderGroup"); !tag) return in_field(tag, kType, "tag");
  const std::uint8_t tag = load_u8(validator.bytes(), at);
  if (tag == 0) return in_field(check_shader(validator, at + 1, limit), kType, "RayGen");
  if (tag == 1) return in_field(check_shader(validator, at + 1, limit), kType, "RayMiss");
  constexpr std::string_view kHit = "ArchivedOwnedHitGroup";
  constexpr std::string_view kFields[] = {"closest_hit", "any_hit", "intersection"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto checked = check_optional_shader(validator, at + 1 + i * kOptionalShaderSize, limit); !checked) {
      return in_field(in_field(checked, kHit, kFields[i]), kType, "HitGroup");
    }
  }
  return {};
}

Check check_texture_format(const Validator& validator, std::uint64_t at) {
  constexpr std::string_view kType = "ArchivedTextureFormat";
  if (auto tag = validator.tag(at, kTextureFormatKindCount, "TextureFormat"); !tag) return in_field(tag, kType, "tag");
  const std::uint8_t kind = load_u8(validator.bytes(), at);
  if (kind < kPlainTextureFormatCount) return {};
  constexpr std::string_view kVariants[] = {"MustQuerySupport", "SuperCompressed", "Compressed"};
  constexpr std::uint8_t kCounts[] = {3, 2, 12};
  const std::size_t variant = kind - kPlainTextureFormatCount;
  return in_field(validator.tag(at + 1, kCounts[variant], kVariants[variant]), kType, kVariants[variant]);
}

Check check_stencil_side(const Validator& validator, std::uint64_t at) {
  constexpr std::string_view kType = "ArchivedStencilSide";
  if (auto c = validator.tag(at, kCompareFuncCount, "CompareFunc"); !c) return in_field(c, kType, "func");
  constexpr std::string_view kOps[] = {"fail_op", "depth_fail_op", "pass_op"};
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto c = validator.tag(at + 1 + i, kStencilOpCount, "StencilOp"); !c) return in_field(c, kType, kOps[i]);
  }
  return {};
}

Check check_render_state(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedRenderState";
  auto blends = validator.list(at, kBlendStateSize, limit, [&](std::uint64_t blend, std::uint64_t) -> Check {
    constexpr std::string_view kBlend = "ArchivedBlendState";
    constexpr std::string_view kFactors[] = {"src_color", "src_alpha", "dst_color", "dst_alpha"};
    for (std::size_t i = 0; i < 4; ++i) {
      if (auto c = validator.tag(blend + i, kBlendModeCount, "BlendMode"); !c) return in_field(c, kBlend, kFactors[i]);
    }
    if (auto c = validator.tag(blend + 4, kBlendOpCount, "BlendOp"); !c) return in_field(c, kBlend, "op_color");
    if (auto c = validator.tag(blend + 5, kBlendOpCount, "BlendOp"); !c) return in_field(c, kBlend, "op_alpha");
    return in_field(boolean(validator, blend + 6), kBlend, "enable");
  });
  if (!blends) return in_field(std::unexpected(std::move(blends.error())), kType, "blend_states");
  const std::uint64_t stencil = at + 16;
  Check checked = in_field(boolean(validator, stencil), "ArchivedStencilState", "enable");
  if (checked) checked = in_field(check_stencil_side(validator, stencil + 3), "ArchivedStencilState", "front");
  if (checked) checked = in_field(check_stencil_side(validator, stencil + 7), "ArchivedStencilState", "back");
  if (!checked) return in_field(checked, kType, "stencil");
  const std::uint64_t depth = at + 27;
  constexpr std::string_view kDepth = "ArchivedDepthState";
  checked = in_field(boolean(validator, depth), kDepth, "depth_test_enable");
  if (checked) checked = in_field(boolean(validator, depth + 1), kDepth, "depth_write_enable");
  if (checked) checked = in_field(validator.tag(depth + 2, kCompareFuncCount, "CompareFunc"), kDepth, "depth_func");
  if (checked) checked = in_field(boolean(validator, depth + 11), kDepth, "depth_clip");
  if (!checked) return in_field(checked, kType, "depth");
  if (auto c = validator.tag(at + 39, kCullModeCount, "CullMode"); !c) return in_field(c, kType, "cull_mode");
  return in_field(validator.tag(at + 40, kConservativeRasterCount, "ConservativeRasterMode"), kType,
                  "conservative_raster");
}

Check check_render_pass(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  constexpr std::string_view kType = "ArchivedRenderPassCreateDesc";
  if (auto c = validator.tag(at, kMsaaCount, "Msaa"); !c) return in_field(c, kType, "msaa");
  auto targets = validator.list(at + 1, kRenderTargetSize, limit, [&](std::uint64_t target, std::uint64_t) -> Check {
    constexpr std::string_view kTarget = "ArchivedRenderTarget";
    if (auto c = validator.tag(target, kLoadOpCount, "LoadOp"); !c) return in_field(c, kTarget, "load_op");
    if (auto c = validator.tag(target + 1, kStoreOpCount, "StoreOp"); !c) return in_field(c, kTarget, "store_op");
    return in_field(check_texture_format(validator, target + 2), kTarget, "format");
  });
  if (!targets) return in_field(std::unexpected(std::move(targets.error())), kType, "render_targets");
  const std::uint64_t depth = at + 17;
  if (auto c = validator.tag(depth, 2, "Option"); !c) return in_field(c, kType, "depth_stencil_target");
  if (load_u8(validator.bytes(), depth) == 0) return {};
  constexpr std::string_view kDepth = "ArchivedDepthStencilTarget";
  const std::uint64_t target = depth + 1;
  Check checked = in_field(validator.tag(target, kLoadOpCount, "LoadOp"), kDepth, "depth_load_op");
  if (checked) checked = in_field(validator.tag(target + 1, kLoadOpCount, "LoadOp"), kDepth, "stencil_load_op");
  if (checked) checked = in_field(validator.tag(target + 2, kStoreOpCount, "StoreOp"), kDepth, "depth_store_op");
  if (checked) checked = in_field(validator.tag(target + 3, kStoreOpCount, "StoreOp"), kDepth, "stencil_store_op");
  if (checked)
    checked = in_field(validator.tag(target + 4, kDepthStencilModeCount, "DepthStencilMode"), kDepth, "mode");
  if (checked) checked = in_field(check_texture_format(validator, target + 5), kDepth, "format");
  return in_field(checked, kType, "depth_stencil_target");
}

Check check_descs(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  auto descs = validator.list(
      at, kArchivedGraphicsPipelineCreateDescSize, limit, [&](std::uint64_t desc, std::uint64_t desc_limit) -> Check {
        constexpr std::string_view kType = "ArchivedGraphicsPipelineCreateDesc";
        if (auto c = check_render_state(validator, desc, desc_limit); !c) {
          return in_field(c, kType, "render_state");
        }
        if (auto c = validator.tag(desc + 41, kPrimitiveTypeCount, "PrimitiveType"); !c) {
          return in_field(c, kType, "primitive_type");
        }
        return in_field(check_render_pass(validator, desc + 42, desc_limit), kType, "render_pass_desc");
      });
  if (!descs) return std::unexpected(std::move(descs.error()));
  return {};
}

Check check_cooperative_matrix_config(const Validator& validator, std::uint64_t at) {
  constexpr std::string_view kType = "ArchivedCooperativeMatrixConfig";
  constexpr std::string_view kTypes[] = {"a_type", "b_type", "c_type", "result_type"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto c = validator.tag(at + 12 + i, kComponentTypeCount, "CooperativeMatrixComponentType"); !c) {
      return in_field(c, kType, kTypes[i]);
    }
  }
  return in_field(validator.tag(at + 16, kScopeCount, "CooperativeMatrixScope"), kType, "scope");
}

// `shader_count` compiled shaders per value, or a list of shader groups when 0.
Check check_permutations(Validator& validator, std::uint64_t at, std::uint64_t limit, std::size_t shader_count) {
  const std::size_t width =
      shader_count == 0 ? tavik_archive::kListSize : shader_count * kArchivedCompiledShaderAssetSize;
  return tavik_archive::check_hash_map(
      validator, at, kFeatureKeySize + width, limit, [&](std::uint64_t entry, std::uint64_t entry_limit) -> Check {
        const std::uint64_t value = entry + kFeatureKeySize;
        if (shader_count == 0) {
          auto groups = validator.list(value, kArchivedOwnedShaderGroupSize, entry_limit,
                                       [&](std::uint64_t group, std::uint64_t group_limit) {
                                         return check_group(validator, group, group_limit);
                                       });
          if (!groups) return std::unexpected(std::move(groups.error()));
          return {};
        }
        for (std::size_t i = 0; i < shader_count; ++i) {
          if (auto c = check_shader(validator, value + i * kArchivedCompiledShaderAssetSize, entry_limit); !c) return c;
        }
        return {};
      });
}

constexpr std::string_view kPipelineType = "ArchivedShaderPipelineAsset";
constexpr std::string_view kKindNames[] = {"Compute", "VsOnly", "VsPs",       "VsGsPs",
                                           "MsPs",    "TsMsPs", "Raytracing", "WorkGraph"};
constexpr std::size_t kRasterShaderCounts[] = {0, 1, 2, 3, 2, 3};

Check check_variant(Validator& validator, std::uint64_t root, std::uint8_t tag) {
  if (auto c = validator.text(root + 1, root); !c) return in_field(c, kPipelineType, "name");
  const auto kind = static_cast<PipelineKind>(tag);
  switch (kind) {
    case PipelineKind::Compute: {
      const std::uint64_t config = root + 21;
      if (auto c = validator.tag(config, 2, "Option"); !c) {
        return in_field(c, kPipelineType, "required_cooperative_matrix_config");
      }
      if (load_u8(validator.bytes(), config) == 1) {
        if (auto c = check_cooperative_matrix_config(validator, config + 1); !c) {
          return in_field(c, kPipelineType, "required_cooperative_matrix_config");
        }
      }
      return in_field(check_permutations(validator, root + 39, root, 1), kPipelineType, "permutations");
    }
    case PipelineKind::Raytracing:
      return in_field(check_permutations(validator, root + 25, root, 0), kPipelineType, "permutations");
    case PipelineKind::WorkGraph:
      return in_field(check_permutations(validator, root + 21, root, 1), kPipelineType, "permutations");
    default:
      if (auto c = check_descs(validator, root + 21, root); !c) return in_field(c, kPipelineType, "descs");
      return in_field(check_permutations(validator, root + 37, root, kRasterShaderCounts[tag]), kPipelineType,
                      "permutations");
  }
}

Check check_pipeline(Validator& validator) {
  const auto root = validator.root(kArchivedShaderPipelineAssetSize);
  if (!root) return in_field(std::unexpected(root.error()), kPipelineType, "root");
  if (auto c = validator.tag(*root, kPipelineKindCount, "ShaderPipelineAsset"); !c)
    return in_field(c, kPipelineType, "tag");
  const std::uint8_t tag = load_u8(validator.bytes(), *root);
  return in_field(check_variant(validator, *root, tag), kPipelineType, kKindNames[tag]);
}

// ---------------------------------------------------------------------------
// Loading validated bytes

CompiledShaderAsset load_shader(ByteSpan bytes, std::uint64_t at) {
  CompiledShaderAsset shader;
  shader.entry_point = std::string(tavik_archive::load_text(bytes, at));
  const std::uint64_t container = at + 16;
  std::string entry_point(tavik_archive::load_text(bytes, container + 1));
  const ByteSpan code = tavik_archive::load_byte_string(bytes, container + 17);
  std::vector<std::byte> owned(code.size());
  if (!code.empty()) std::memcpy(owned.data(), code.data(), code.size());
  switch (load_u8(bytes, container)) {
    case 0: shader.container = api::DxilCode{std::move(entry_point), std::move(owned)}; break;
    case 1: shader.container = api::SpirvCode{std::move(entry_point), std::move(owned)}; break;
    default: shader.container = api::MetalCode{std::move(entry_point), std::move(owned)}; break;
  }
  return shader;
}

std::optional<CompiledShaderAsset> load_optional_shader(ByteSpan bytes, std::uint64_t at) {
  if (load_u8(bytes, at) == 0) return std::nullopt;
  return load_shader(bytes, at + 1);
}

template <class Element, class Load>
std::vector<Element> load_list(ByteSpan bytes, std::uint64_t at, std::size_t element_size, Load&& load) {
  const Block block = tavik_archive::load_list(bytes, at);
  std::vector<Element> elements;
  for (std::uint64_t i = 0; i < block.count; ++i) elements.push_back(load(block.position + i * element_size));
  return elements;
}

TextureFormat load_texture_format(ByteSpan bytes, std::uint64_t at) {
  const auto kPlain = plain_texture_formats();
  const std::uint8_t kind = load_u8(bytes, at);
  const std::uint8_t payload = load_u8(bytes, at + 1);
  if (kind < kPlainTextureFormatCount) return *kPlain[kind];
  if (kind == 25) return TextureFormat::must_query_support(static_cast<api::MustQuerySupportFormat>(payload));
  if (kind == 26) return TextureFormat::super_compressed(static_cast<api::SuperCompressedFormat>(payload));
  return TextureFormat::compressed(static_cast<api::CompressedFormat>(payload));
}

api::StencilSide load_stencil_side(ByteSpan bytes, std::uint64_t at) {
  return {static_cast<api::CompareFunc>(load_u8(bytes, at)), static_cast<api::StencilOp>(load_u8(bytes, at + 1)),
          static_cast<api::StencilOp>(load_u8(bytes, at + 2)), static_cast<api::StencilOp>(load_u8(bytes, at + 3))};
}

GraphicsPipelineCreateDesc load_desc(ByteSpan bytes, std::uint64_t at) {
  GraphicsPipelineCreateDesc desc;
  api::RenderState& state = desc.render_state;
  state.blend_states = load_list<api::BlendState>(bytes, at, kBlendStateSize, [&](std::uint64_t blend) {
    return api::BlendState{static_cast<api::BlendMode>(load_u8(bytes, blend)),
                           static_cast<api::BlendMode>(load_u8(bytes, blend + 1)),
                           static_cast<api::BlendMode>(load_u8(bytes, blend + 2)),
                           static_cast<api::BlendMode>(load_u8(bytes, blend + 3)),
                           static_cast<api::BlendOp>(load_u8(bytes, blend + 4)),
                           static_cast<api::BlendOp>(load_u8(bytes, blend + 5)),
                           load_u8(bytes, blend + 6) == 1};
  });
  state.stencil.enable = load_u8(bytes, at + 16) == 1;
  state.stencil.read_mask = load_u8(bytes, at + 17);
  state.stencil.write_mask = load_u8(bytes, at + 18);
  state.stencil.front = load_stencil_side(bytes, at + 19);
  state.stencil.back = load_stencil_side(bytes, at + 23);
  state.depth.depth_test_enable = load_u8(bytes, at + 27) == 1;
  state.depth.depth_write_enable = load_u8(bytes, at + 28) == 1;
  state.depth.depth_func = static_cast<api::CompareFunc>(load_u8(bytes, at + 29));
  state.depth.depth_bias_constant = load_f32(bytes, at + 30);
  state.depth.depth_bias_slope_scaled = load_f32(bytes, at + 34);
  state.depth.depth_clip = load_u8(bytes, at + 38) == 1;
  state.cull_mode = static_cast<api::CullMode>(load_u8(bytes, at + 39));
  state.conservative_raster = static_cast<api::ConservativeRasterMode>(load_u8(bytes, at + 40));
  desc.primitive_type = static_cast<api::PrimitiveType>(load_u8(bytes, at + 41));
  const std::uint64_t pass = at + 42;
  desc.render_pass_desc.msaa = static_cast<api::Msaa>(load_u8(bytes, pass));
  desc.render_pass_desc.render_targets =
      load_list<api::RenderTargetDesc>(bytes, pass + 1, kRenderTargetSize, [&](std::uint64_t target) {
        return api::RenderTargetDesc{static_cast<api::LoadOp>(load_u8(bytes, target)),
                                     static_cast<api::StoreOp>(load_u8(bytes, target + 1)),
                                     load_texture_format(bytes, target + 2)};
      });
  if (load_u8(bytes, pass + 17) == 1) {
    const std::uint64_t target = pass + 18;
    api::DepthStencilTargetDesc depth;
    depth.depth_load_op = static_cast<api::LoadOp>(load_u8(bytes, target));
    depth.stencil_load_op = static_cast<api::LoadOp>(load_u8(bytes, target + 1));
    depth.depth_store_op = static_cast<api::StoreOp>(load_u8(bytes, target + 2));
    depth.stencil_store_op = static_cast<api::StoreOp>(load_u8(bytes, target + 3));
    depth.read_only = load_u8(bytes, target + 4) == 1;
    depth.format = load_texture_format(bytes, target + 5);
    desc.render_pass_desc.depth_stencil_target = depth;
  }
  return desc;
}

template <class Shaders>
Shaders load_shaders(ByteSpan bytes, std::uint64_t at) {
  const auto member = [&](std::size_t i) { return load_shader(bytes, at + i * kArchivedCompiledShaderAssetSize); };
  if constexpr (std::is_same_v<Shaders, CompiledShaderAsset>) {
    return member(0);
  } else if constexpr (std::is_same_v<Shaders, CompiledVsPs> || std::is_same_v<Shaders, CompiledMsPs>) {
    return Shaders{member(0), member(1)};
  } else {
    return Shaders{member(0), member(1), member(2)};
  }
}

OwnedShaderGroup load_group(ByteSpan bytes, std::uint64_t at) {
  switch (load_u8(bytes, at)) {
    case 0: return RayGen{load_shader(bytes, at + 1)};
    case 1: return RayMiss{load_shader(bytes, at + 1)};
    default:
      return OwnedHitGroup{load_optional_shader(bytes, at + 1),
                           load_optional_shader(bytes, at + 1 + kOptionalShaderSize),
                           load_optional_shader(bytes, at + 1 + 2 * kOptionalShaderSize)};
  }
}

template <class Value>
PermutationMap<Value> load_permutations(ByteSpan bytes, std::uint64_t at) {
  PermutationMap<Value> permutations;
  std::size_t width = tavik_archive::kListSize;
  if constexpr (!std::is_same_v<Value, std::vector<OwnedShaderGroup>>) {
    width = shaders_of(Value{}).size() * kArchivedCompiledShaderAssetSize;
  }
  tavik_archive::for_each_hash_entry(bytes, at, kFeatureKeySize + width, [&](std::uint64_t entry) {
    const auto key = static_cast<ShaderFeatureFlags>(load_u32(bytes, entry));
    if constexpr (std::is_same_v<Value, std::vector<OwnedShaderGroup>>) {
      permutations.insert_or_assign(
          key, load_list<OwnedShaderGroup>(bytes, entry + kFeatureKeySize, kArchivedOwnedShaderGroupSize,
                                           [&](std::uint64_t group) { return load_group(bytes, group); }));
    } else {
      permutations.insert_or_assign(key, load_shaders<Value>(bytes, entry + kFeatureKeySize));
    }
  });
  return permutations;
}

template <class Asset>
void load_header(ByteSpan bytes, std::uint64_t root, Asset& asset) {
  asset.name = std::string(tavik_archive::load_text(bytes, root + 1));
  asset.base_features = static_cast<ShaderFeatureFlags>(load_u32(bytes, root + 17));
}

template <class Asset>
Asset load_raster(ByteSpan bytes, std::uint64_t root) {
  Asset asset;
  load_header(bytes, root, asset);
  asset.descs = load_list<GraphicsPipelineCreateDesc>(bytes, root + 21, kArchivedGraphicsPipelineCreateDescSize,
                                                      [&](std::uint64_t desc) { return load_desc(bytes, desc); });
  asset.permutations = load_permutations<typename decltype(asset.permutations)::mapped_type>(bytes, root + 37);
  return asset;
}

ShaderPipelineAsset load_pipeline(ByteSpan bytes) {
  const std::uint64_t root = bytes.size() - kArchivedShaderPipelineAssetSize;
  switch (static_cast<PipelineKind>(load_u8(bytes, root))) {
    case PipelineKind::Compute: {
      ComputePipelineAsset asset;
      load_header(bytes, root, asset);
      if (load_u8(bytes, root + 21) == 1) {
        const std::uint64_t c = root + 22;
        asset.required_cooperative_matrix_config =
            CooperativeMatrixConfig{load_u32(bytes, c),
                                    load_u32(bytes, c + 4),
                                    load_u32(bytes, c + 8),
                                    static_cast<api::CooperativeMatrixComponentType>(load_u8(bytes, c + 12)),
                                    static_cast<api::CooperativeMatrixComponentType>(load_u8(bytes, c + 13)),
                                    static_cast<api::CooperativeMatrixComponentType>(load_u8(bytes, c + 14)),
                                    static_cast<api::CooperativeMatrixComponentType>(load_u8(bytes, c + 15)),
                                    static_cast<api::CooperativeMatrixScope>(load_u8(bytes, c + 16))};
      }
      asset.permutations = load_permutations<CompiledShaderAsset>(bytes, root + 39);
      return asset;
    }
    case PipelineKind::VsOnly: return load_raster<VsOnlyPipelineAsset>(bytes, root);
    case PipelineKind::VsPs: return load_raster<VsPsPipelineAsset>(bytes, root);
    case PipelineKind::VsGsPs: return load_raster<VsGsPsPipelineAsset>(bytes, root);
    case PipelineKind::MsPs: return load_raster<MsPsPipelineAsset>(bytes, root);
    case PipelineKind::TsMsPs: return load_raster<TsMsPsPipelineAsset>(bytes, root);
    case PipelineKind::Raytracing: {
      RaytracingPipelineAsset asset;
      load_header(bytes, root, asset);
      asset.max_recursion_depth = load_u32(bytes, root + 21);
      asset.permutations = load_permutations<std::vector<OwnedShaderGroup>>(bytes, root + 25);
      return asset;
    }
    case PipelineKind::WorkGraph: {
      WorkGraphPipelineAsset asset;
      load_header(bytes, root, asset);
      asset.permutations = load_permutations<CompiledShaderAsset>(bytes, root + 21);
      return asset;
    }
  }
  TAVIK_PANIC("unreachable pipeline kind");
}

}  // namespace

std::span<const TextureFormat* const> plain_texture_formats() {
  static constexpr std::array<const TextureFormat*, kPlainTextureFormatCount> kPlain{
      &TextureFormat::R8Unorm,
      &TextureFormat::R8Uint,
      &TextureFormat::R8g8Unorm,
      &TextureFormat::B4g4r4a4Unorm,
      &TextureFormat::R8g8b8a8Unorm,
      &TextureFormat::B8g8r8a8Unorm,
      &TextureFormat::R8g8b8a8UnormSrgb,
      &TextureFormat::R8g8b8a8UnormUnswizzled,
      &TextureFormat::R10g10b10a2Unorm,
      &TextureFormat::R16g16Snorm,
      &TextureFormat::R16Sfloat,
      &TextureFormat::R16Unorm,
      &TextureFormat::R16Uint,
      &TextureFormat::R16g16Uint,
      &TextureFormat::R32Uint,
      &TextureFormat::R32Sint,
      &TextureFormat::R32g32Uint,
      &TextureFormat::D32Float,
      &TextureFormat::D32FloatS8x24Uint,
      &TextureFormat::R16g16b16a16Sfloat,
      &TextureFormat::R16g16b16a16Uint,
      &TextureFormat::R32g32b32a32Uint,
      &TextureFormat::R16g16Sfloat,
      &TextureFormat::R11g11b10Ufloat,
      &TextureFormat::Nv12};
  return kPlain;
}

Bytes serialize(const ShaderPipelineAsset& asset) {
  Writer writer;
  const PipelineHeader& header = header_of(asset);
  const PreparedText name = writer.prepare_text(header.name);
  const auto tag = static_cast<std::uint8_t>(asset.index());
  std::optional<Block> descs;
  tavik_archive::HashMapHeader permutations;
  std::visit(
      [&](const auto& pipeline) {
        using Pipeline = std::decay_t<decltype(pipeline)>;
        if constexpr (requires { pipeline.descs; }) descs = write_descs(writer, pipeline.descs);
        permutations = write_permutations(writer, pipeline.permutations);
        (void)sizeof(Pipeline);
      },
      asset);
  Record root(writer, kArchivedShaderPipelineAssetSize);
  root.put_u8(0, tag);
  root.put_text(1, name);
  put_u32(root, 17, std::to_underlying(header.base_features));
  switch (kind_of(asset)) {
    case PipelineKind::Compute: {
      const auto& config = std::get<ComputePipelineAsset>(asset).required_cooperative_matrix_config;
      if (config) {
        root.put_u8(21, 1);
        put_u32(root, 22, config->m);
        put_u32(root, 26, config->n);
        put_u32(root, 30, config->k);
        root.put_u8(34, byte_of(config->a_type));
        root.put_u8(35, byte_of(config->b_type));
        root.put_u8(36, byte_of(config->c_type));
        root.put_u8(37, byte_of(config->result_type));
        root.put_u8(38, byte_of(config->scope));
      }
      tavik_archive::put_hash_map(root, 39, permutations);
      break;
    }
    case PipelineKind::Raytracing:
      put_u32(root, 21, std::get<RaytracingPipelineAsset>(asset).max_recursion_depth);
      tavik_archive::put_hash_map(root, 25, permutations);
      break;
    case PipelineKind::WorkGraph: tavik_archive::put_hash_map(root, 21, permutations); break;
    default:
      root.put_list(21, *descs);
      tavik_archive::put_hash_map(root, 37, permutations);
      break;
  }
  root.commit();
  return std::move(writer).finish();
}

Bytes serialize(const ShaderDatabaseAsset& asset) {
  Writer writer;
  std::vector<std::string_view> keys;
  std::vector<const ShaderPipelineRef*> values;
  for (const auto& [name, reference] : asset.pipelines) {
    keys.push_back(name);
    values.push_back(&reference);
  }
  const Block map = tavik_archive::write_ordered_map(
      writer, keys, cas::kCidSize, [&](Writer&, std::size_t index) { return values[index]; },
      [](Record& record, std::size_t at, const ShaderPipelineRef* reference) {
        cas::put_cid(record, at, reference->cid);
      });
  Record root(writer, kArchivedShaderDatabaseAssetSize);
  root.put_list(0, map);
  root.commit();
  return std::move(writer).finish();
}

std::expected<ShaderPipelineAsset, ArchiveError> deserialize_shader_pipeline_asset(ByteSpan bytes) {
  Validator validator(bytes, tavik_archive::CheckLevel::Full);
  if (auto checked = check_pipeline(validator); !checked) return std::unexpected(std::move(checked.error()));
  ShaderPipelineAsset asset = load_pipeline(bytes);
  // Pipelines are stored under the digest of their bytes. Bytes the loaded
  // value does not cover (a format's unused payload, an absent option's
  // fields, a key stored twice) would come out differently from the writer,
  // and the pipeline would no longer be what its id names.
  const Bytes canonical = serialize(asset);
  if (!std::equal(canonical.begin(), canonical.end(), bytes.begin(), bytes.end())) {
    return std::unexpected(in_field(std::unexpected(tavik_archive::archive_error(
                                        "the bytes are not the form the writer gives for the pipeline they hold")),
                                    kPipelineType, "root")
                               .error());
  }
  return asset;
}

std::expected<ShaderDatabaseAsset, ArchiveError> deserialize_shader_database_asset(ByteSpan bytes) {
  constexpr std::string_view kType = "ArchivedShaderDatabaseAsset";
  Validator validator(bytes, tavik_archive::CheckLevel::Full);
  const auto root = validator.root(kArchivedShaderDatabaseAssetSize);
  if (!root) return std::unexpected(in_field(std::unexpected(root.error()), kType, "root").error());
  if (auto checked = tavik_archive::check_ordered_map(
          validator, *root, cas::kCidSize, *root,
          [&](std::uint64_t value, std::uint64_t) { return cas::check_cid(validator, value); });
      !checked) {
    return std::unexpected(in_field(checked, kType, "pipelines").error());
  }
  ShaderDatabaseAsset asset;
  tavik_archive::for_each_map_entry(bytes, *root, cas::kCidSize, [&](std::uint64_t key, std::uint64_t value) {
    asset.pipelines.insert_or_assign(std::string(tavik_archive::load_text(bytes, key)),
                                     ShaderPipelineRef{cas::load_cid(bytes, value)});
  });
  return asset;
}

}  // namespace tavik_shader_database_api
