/*
 * Writes a world or a navigation mesh into the archived layout and reads it back into owned
 * values. Records reach their text, byte strings and lists through fixed 16-byte fields, so
 * serializing writes the referenced data first, then each block of equal-sized records, and the
 * root last. Deserializing runs the matching check over the root and all it reaches, and only then
 * loads fields by offset. The writer, the check and the loader each repeat the same offsets, so a
 * change of layout has to be made in all three and in the size constants.
 */
#include "tavik_world_api/world_asset.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tavik_asset_ref/archived_asset_ref.hpp"

namespace tavik_world_api {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_archive::Block;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::load_f32;
using tavik_archive::load_list;
using tavik_archive::load_u32;
using tavik_archive::load_u8;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

constexpr std::string_view kWorld = "ArchivedWorldAsset";
constexpr std::string_view kEntity = "ArchivedEntityAsset";
constexpr std::string_view kComponent = "ArchivedComponentData";
constexpr std::string_view kNavMesh = "ArchivedWorldNavMeshAsset";
constexpr std::string_view kTile = "ArchivedWorldNavMeshTile";

// A 16-byte text field and a 33-byte content id, packed without padding: 16 + 33 = 49. Block
// strides use these sizes directly, so entry 2 of the models starts 98 bytes into its block.
constexpr std::size_t kModelEntrySize = 49;
constexpr std::size_t kEntitySize = 16;
constexpr std::size_t kComponentSize = 32;
// The 33-byte content id followed by the eight carried bytes.
constexpr std::size_t kTileSize = 41;

// Adds the element's index to the failure chain; a check that passed goes through unchanged, so
// callers can wrap every element.
Check in_element(Check check, std::uint64_t index) {
  return in_field(std::move(check), "ArchivedVec", fmt::format("{}", index));
}

// Copies exactly N bytes out of the archive; the range must already lie inside `bytes`, which the
// root's size check ensures for the fixed fields.
template <std::size_t N>
std::array<std::uint8_t, N> load_array(ByteSpan bytes, std::uint64_t at) {
  std::array<std::uint8_t, N> out{};
  const ByteSpan span = tavik_archive::load_span(bytes, at, N);
  std::copy(span.begin(), span.end(), out.begin());
  return out;
}

std::array<float, 3> load_vec3(ByteSpan bytes, std::uint64_t at) {
  return {load_f32(bytes, at), load_f32(bytes, at + 4), load_f32(bytes, at + 8)};
}

void put_vec3(Record& record, std::size_t at, const std::array<float, 3>& v) {
  for (std::size_t i = 0; i < 3; ++i) record.put_f32(at + 4 * i, v[i]);
}

// --- world -----------------------------------------------------------------

Check check_component(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto c = validator.text(at, limit); !c) return in_field(std::move(c), kComponent, "type_name");
  // The value field sits right after the 16-byte type name. Only its extent is checked here;
  // whether the bytes decode is found out when the world is instantiated.
  if (auto value = validator.byte_string(at + 16, limit); !value) {
    return in_field(std::unexpected(std::move(value.error())), kComponent, "value");
  }
  return {};
}

Check check_entity(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  // The list hands its callback a byte position and not an index, so the elements are counted here
  // to name the failing one. Nested checks use the `inner` limit from the list and not the outer
  // one.
  std::uint64_t index = 0;
  auto components = validator.list(at, kComponentSize, limit, [&](std::uint64_t position, std::uint64_t inner) {
    return in_element(check_component(validator, position, inner), index++);
  });
  if (!components) return in_field(std::unexpected(std::move(components.error())), kEntity, "components");
  return {};
}

Check check_model_entry(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  if (auto c = validator.text(at, limit); !c) return in_field(std::move(c), "ArchivedTuple2", "0");
  return in_field(tavik_asset_ref::check_asset_ref(validator, at + 16), "ArchivedTuple2", "1");
}

Check check_world(Validator& validator, std::uint64_t root) {
  if (auto c = validator.text(root, root); !c) return in_field(std::move(c), kWorld, "name");
  std::uint64_t index = 0;
  auto models = validator.list(root + 16, kModelEntrySize, root, [&](std::uint64_t position, std::uint64_t inner) {
    return in_element(check_model_entry(validator, position, inner), index++);
  });
  if (!models) return in_field(std::unexpected(std::move(models.error())), kWorld, "models");
  // Both callbacks capture the same counter, so it has to restart or the first entity would be
  // reported under the number of models.
  index = 0;
  auto entities = validator.list(root + 32, kEntitySize, root, [&](std::uint64_t position, std::uint64_t inner) {
    return in_element(check_entity(validator, position, inner), index++);
  });
  if (!entities) return in_field(std::unexpected(std::move(entities.error())), kWorld, "entities");
  // The presence tag is the byte at 48 and the reference follows at 49, unaligned, which makes the
  // root 49 + 33 = 82 bytes long.
  auto navmesh = tavik_asset_ref::check_optional(validator, root + 48, [](Validator& v, std::uint64_t value) {
    return in_field(tavik_asset_ref::check_asset_ref(v, value), "ArchivedOption", "Some");
  });
  if (!navmesh) return in_field(std::move(navmesh), kWorld, "navmesh");
  return {};
}

// --- navigation mesh ---------------------------------------------------------

Check check_navmesh(Validator& validator, std::uint64_t root) {
  std::uint64_t index = 0;
  auto tiles = validator.list(root + 120, kTileSize, root, [&](std::uint64_t position, std::uint64_t) {
    // The eight bytes after the content id can hold any value, so only the reference is checked.
    return in_element(in_field(tavik_asset_ref::check_asset_ref(validator, position), kTile, "tile"), index++);
  });
  if (!tiles) return in_field(std::unexpected(std::move(tiles.error())), kNavMesh, "tiles");
  return {};
}

}  // namespace

tavik_archive::Bytes serialize(const WorldAsset& world) {
  Writer writer;
  const auto name = writer.prepare_text(world.name);
  // All names are prepared before the block's position is taken. Text written between two entries
  // would break the fixed 49-byte step by which the reader finds them.
  std::vector<tavik_archive::PreparedText> model_names;
  for (const auto& model : world.models) model_names.push_back(writer.prepare_text(model.first));
  const Block models{writer.position(), world.models.size()};
  for (std::size_t i = 0; i < world.models.size(); ++i) {
    Record record(writer, kModelEntrySize);
    record.put_text(0, model_names[i]);
    cas::put_cid(record, 16, world.models[i].second.cid);
    record.commit();
  }
  // One block per entity, in entity order. The entity records can't be written inside the loop,
  // because the component data of the next entity would land between them.
  std::vector<Block> component_lists;
  for (const EntityAsset& entity : world.entities) {
    // Type names and value bytes of all the entity's components go out first, so that its
    // component records then follow each other without a gap.
    std::vector<std::pair<tavik_archive::PreparedText, Block>> prepared;
    for (const ComponentData& component : entity.components) {
      const auto type_name = writer.prepare_text(component.type_name);
      prepared.emplace_back(type_name, writer.write_bytes(component.value));
    }
    // An entity without components still gets a block, with count 0, so the lists stay matched one
    // to one with the entities.
    component_lists.push_back(Block{writer.position(), entity.components.size()});
    for (const auto& [type_name, value] : prepared) {
      Record record(writer, kComponentSize);
      record.put_text(0, type_name);
      record.put_list(16, value);
      record.commit();
    }
  }
  const Block entities{writer.position(), world.entities.size()};
  for (const Block& components : component_lists) {
    Record record(writer, kEntitySize);
    record.put_list(0, components);
    record.commit();
  }
  Record root(writer, kArchivedWorldAssetSize);
  root.put_text(0, name);
  root.put_list(16, models);
  root.put_list(32, entities);
  // Without a navigation mesh nothing is put at 48 or beyond, and the loader takes any tag other
  // than 1 as absent.
  if (world.navmesh) {
    root.put_u8(48, 1);
    cas::put_cid(root, 49, world.navmesh->cid);
  }
  root.commit();
  return std::move(writer).finish();
}

tavik_archive::Bytes serialize(const WorldNavMeshAsset& navmesh) {
  Writer writer;
  // Tiles refer to no further data in the archive, so their block can start at once.
  const Block tiles{writer.position(), navmesh.tiles.size()};
  for (const WorldNavMeshTile& tile : navmesh.tiles) {
    Record record(writer, kTileSize);
    cas::put_cid(record, 0, tile.tile);
    record.put_bytes(33, tile.extra);
    record.commit();
  }
  // The fields fill the root without gaps: head 0 to 51, bounds 52 to 75, grid 76 to 83, origin 84
  // to 95, tail 96 to 119 and the tile list 120 to 135.
  Record root(writer, kArchivedWorldNavMeshAssetSize);
  root.put_bytes(0, navmesh.head);
  put_vec3(root, 52, navmesh.bounds.min);
  put_vec3(root, 64, navmesh.bounds.max);
  root.put_u32(76, navmesh.grid[0]);
  root.put_u32(80, navmesh.grid[1]);
  put_vec3(root, 84, navmesh.origin);
  root.put_bytes(96, navmesh.tail);
  root.put_list(120, tiles);
  root.commit();
  return std::move(writer).finish();
}

tavik_archive::Check check_world_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  return check_world(validator, root);
}

tavik_archive::Check check_world_navmesh_asset(tavik_archive::Validator& validator, std::uint64_t root) {
  return check_navmesh(validator, root);
}

std::expected<WorldAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_world_asset(
    tavik_archive::ByteSpan bytes) {
  // Yields the root's position or the error. The loads below do no checking of their own and
  // depend on this call coming first.
  auto root = tavik_asset_ref::access_archived_root(bytes, kArchivedWorldAssetSize, check_world);
  if (!root) return std::unexpected(root.error());
  WorldAsset world;
  world.name = std::string(tavik_archive::load_text(bytes, *root));
  const Block models = load_list(bytes, *root + 16);
  for (std::uint64_t i = 0; i < models.count; ++i) {
    const std::uint64_t at = models.position + kModelEntrySize * i;
    world.models.emplace_back(std::string(tavik_archive::load_text(bytes, at)),
                              tavik_asset_ref::load_asset_ref<tavik_model_api::ModelAsset>(bytes, at + 16));
  }
  const Block entities = load_list(bytes, *root + 32);
  for (std::uint64_t i = 0; i < entities.count; ++i) {
    // The entity record is nothing but its component list, so the list field is read at the
    // record's own start.
    const Block components = load_list(bytes, entities.position + kEntitySize * i);
    EntityAsset entity;
    for (std::uint64_t j = 0; j < components.count; ++j) {
      const std::uint64_t at = components.position + kComponentSize * j;
      const ByteSpan value = tavik_archive::load_byte_string(bytes, at + 16);
      // Text and value are views into `bytes`; both are copied here so that the world can outlive
      // the stored bytes.
      entity.components.push_back(
          ComponentData{std::string(tavik_archive::load_text(bytes, at)), {value.begin(), value.end()}});
    }
    world.entities.push_back(std::move(entity));
  }
  if (load_u8(bytes, *root + 48) == 1) {
    world.navmesh = tavik_asset_ref::load_asset_ref<WorldNavMeshAsset>(bytes, *root + 49);
  }
  return world;
}

std::expected<WorldNavMeshAsset, tavik_content_addressable_storage::ContentStoreError> deserialize_world_navmesh_asset(
    tavik_archive::ByteSpan bytes) {
  auto root = tavik_asset_ref::access_archived_root(bytes, kArchivedWorldNavMeshAssetSize, check_navmesh);
  if (!root) return std::unexpected(root.error());
  WorldNavMeshAsset navmesh;
  navmesh.head = load_array<52>(bytes, *root);
  navmesh.bounds = Aabb{load_vec3(bytes, *root + 52), load_vec3(bytes, *root + 64)};
  navmesh.grid = {load_u32(bytes, *root + 76), load_u32(bytes, *root + 80)};
  navmesh.origin = load_vec3(bytes, *root + 84);
  navmesh.tail = load_array<24>(bytes, *root + 96);
  const Block tiles = load_list(bytes, *root + 120);
  for (std::uint64_t i = 0; i < tiles.count; ++i) {
    const std::uint64_t at = tiles.position + kTileSize * i;
    // The extra bytes start at 33, directly behind the content id.
    navmesh.tiles.push_back(WorldNavMeshTile{cas::load_cid(bytes, at), load_array<8>(bytes, at + 33)});
  }
  return navmesh;
}

}  // namespace tavik_world_api
