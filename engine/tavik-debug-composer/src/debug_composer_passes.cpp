/*
 * Connects a texture picked by display name to the render graph: the name yields a handle, the
 * handle is checked to stand for a texture, and the texture's width and height can then be read.
 * Nothing is cached, so each call reflects the graph as it is at that moment. A selection that
 * matches no texture is an expected outcome, logged and returned as empty, whereas asking directly
 * for the extent of such a handle panics.
 */
#include "tavik_debug_composer/debug_composer_passes.hpp"

#include <tavik_foundation/panic.hpp>

#include <array>

namespace tavik_debug_composer {

std::string_view operation_name(DebugOperation operation) {
  static constexpr std::array<std::string_view, 6> kNames{
      "Show Main Output", "View Texture", "Compare Textures", "Overlay Texture", "Inspect Nan, Inf & Neg in Texture",
      "Diff Textures"};
  return kNames.at(static_cast<std::size_t>(operation));
}

// `mode` is a position in the array, valid from 0 to 9: 1 gives "Decode Normals", 10 throws
// `std::out_of_range`. Inserting a name in the middle renumbers those after it.
std::string_view visualization_mode_name(std::uint32_t mode) {
  static constexpr std::array<std::string_view, 10> kNames{"Raw",
                                                           "Decode Normals",
                                                           "VBuffer: Contains Data",
                                                           "VBuffer: Mesh Part Index",
                                                           "VBuffer: Triangle Index",
                                                           "VBuffer: Node Index",
                                                           "Meshlet VBuffer: Contains Data",
                                                           "Meshlet VBuffer: Instance Index",
                                                           "Meshlet VBuffer: Meshlet Id (low 24 bits)",
                                                           "Meshlet VBuffer: Primitive Index"};
  return kNames.at(mode);
}

std::string_view diff_mode_name(std::uint32_t mode) {
  static constexpr std::array<std::string_view, 3> kNames{"Absolute", "A Minus B", "B Minus A"};
  return kNames.at(mode);
}

// Only the name is looked up. The version is taken from the selection as it stands and is not
// compared with the versions the graph has.
std::optional<rg::RenderGraphHandle> find_resource_by_debug_name(const rg::RenderGraph& graph,
                                                                 const TextureSelection& selection) {
  const auto& names = graph.resource_debug_name_to_index_map();
  const auto found = names.find(selection.display_name);
  if (found == names.end()) return std::nullopt;
  // Checks that the index belongs to this name alone, since a shared one would make the selection
  // ambiguous; the second half of the condition lets the found entry itself pass.
  for (const auto& [name, index] : names) {
    TAVIK_ASSERT(index != found->second || name == found->first,
                 "Two display names map to resource {}: \"{}\" and \"{}\"", index, found->first, name);
  }
  return rg::RenderGraphHandle{found->second, selection.version};
}

// Empty for an index beyond the table, for a vacant table slot and for an entry that is not a
// texture, so a handle of unknown kind can be probed. The handle's version plays no part.
std::optional<Extent> try_texture_extent(const rg::RenderGraph& graph, rg::RenderGraphHandle handle) {
  const auto& resources = graph.resources();
  if (handle.index >= resources.size() || !resources[handle.index]) return std::nullopt;
  const rg::ResourceEntry& entry = *resources[handle.index];
  const auto of_desc = [](const rg::backend::TextureCreateDesc& desc) { return Extent{desc.width, desc.height}; };
  // Imported, persistent and static entries wrap a resource of varying kind, so the texture must
  // be picked out of the variant before its description can be read.
  const auto of_stored = [&](const rg::RenderGraphResource& resource) -> std::optional<Extent> {
    if (const auto* texture = std::get_if<std::shared_ptr<rg::backend::Texture>>(&resource)) {
      return of_desc((*texture)->desc());
    }
    return std::nullopt;
  };
  // These two kinds carry the description in the entry itself, so their size is known without a
  // backend texture.
  if (const auto* e = std::get_if<rg::TransientTexture>(&entry)) return of_desc(e->desc);
  if (const auto* e = std::get_if<rg::TextureWithData>(&entry)) return of_desc(e->desc);
  if (const auto* e = std::get_if<rg::ImportedEntry>(&entry)) return of_stored(e->resource);
  if (const auto* e = std::get_if<rg::PersistentEntry>(&entry)) return of_stored(e->resource);
  if (const auto* e = std::get_if<rg::StaticEntry>(&entry)) return of_stored(e->resource);
  return std::nullopt;
}

// For handles already known to be textures, such as those `resolve_slot` returns; others belong in
// `try_texture_extent`.
Extent texture_extent(const rg::RenderGraph& graph, rg::RenderGraphHandle handle) {
  const std::optional<Extent> extent = try_texture_extent(graph, handle);
  if (!extent) {
    tavik_panic("This function should never be called with a resource handle that is not mapping to a texture.");
  }
  return *extent;
}

namespace detail {

// `slot_number` appears only in the log message and does not affect the lookup. The error is
// logged on each failing call.
std::optional<rg::RenderGraphHandle> resolve_slot(const rg::RenderGraph& graph, const TextureSelection& selection,
                                                  int slot_number) {
  std::optional<rg::RenderGraphHandle> handle = find_resource_by_debug_name(graph, selection);
  // A name that now stands for something other than a texture (the graph changed) is treated as unknown.
  if (!handle || !try_texture_extent(graph, *handle)) {
    TAVIK_ERROR(kPassesLogTarget,
                "Texture selected in slot {} of the debug composer does not point to a valid resource", slot_number);
    return std::nullopt;
  }
  return handle;
}

// The format is fixed whatever the inputs use, so only the extent varies between outputs.
rg::RenderGraphTexture create_output(rg::RenderGraph& graph, rg::DebugName name, Extent extent) {
  return graph.create_texture(std::move(name),
                              rg::TextureDesc::storage(rg::TextureDimension::d2(extent.width, extent.height),
                                                       rg::backend::TextureFormat::R8g8b8a8Unorm));
}

}  // namespace detail

}  // namespace tavik_debug_composer
