/*
 * Turns a recipe into one packed archive and back. Writing goes from the leaves up: list contents
 * and texts are written first, each list giving a block with its position and count, and the root
 * record that refers to them comes last. Reading finds the root at the end of the bytes, checks it
 * with everything it refers to, and only then loads the fields, because the load helpers here have
 * no way to report an error. Writer, checker and loader share the position constants below, so a
 * change to a field has to be made in all three.
 */
#include "tavik_workspace_recipe/recipe_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavik_workspace_recipe {
namespace {

using tavik_archive::Block;
using tavik_archive::ByteSpan;
using tavik_archive::Check;
using tavik_archive::in_field;
using tavik_archive::PreparedText;
using tavik_archive::Record;
using tavik_archive::Validator;
using tavik_archive::Writer;

// These names go into error messages only and are not stored in the archive.
constexpr std::string_view kType = "ArchivedBuildRecipe";
constexpr std::string_view kSelectionType = "ArchivedSelection";

// Field positions in the root record.
constexpr std::size_t kShaderTargetsAt = 0;
constexpr std::size_t kPlatformAt = 16;
constexpr std::size_t kWorkspaceRecipeAt = 17;
constexpr std::size_t kPackagesAt = 18;
constexpr std::size_t kSelectionSize = 17;  // tag, then the list of an `Only`
constexpr std::size_t kNameSelectionsAt = 34;
// 34 + 10 × 17 = 204. From there the positions run 221, 237, 254, 259, 283 and 287.
constexpr std::size_t kIdSelectionAt = kNameSelectionsAt + kNameSelectionCount * kSelectionSize;
constexpr std::size_t kExtraTextsAt = kIdSelectionAt + kSelectionSize;
constexpr std::size_t kOptionalTextAt = kExtraTextsAt + 16;
constexpr std::size_t kOptionalCountAt = kOptionalTextAt + 17;
constexpr std::size_t kValuesAt = kOptionalCountAt + 5;
constexpr std::size_t kValue32At = kValuesAt + 24;
constexpr std::size_t kFlagsAt = kValue32At + 4;
// The four flags end the record at 287 + 4 = 291. A field added or resized without updating the
// public size stops the build here.
static_assert(kFlagsAt + 4 == kBuildRecipeSize);

// The checker accepts target bytes below this count, so a new ShaderTarget needs it raised, or
// archives that name the target are refused.
constexpr std::uint8_t kShaderTargetCount = 3;
// Selection tags: absent, everything, only the listed items.
[[maybe_unused]] constexpr std::uint8_t kSelectionAbsent = 0;
constexpr std::uint8_t kSelectionEverything = 1;
constexpr std::uint8_t kSelectionOnly = 2;
constexpr std::size_t kIdSize = 16;

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(Record& record, std::size_t at, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  record.put_bytes(at, bytes);
}

template <class Texts>
Block write_texts(Writer& writer, const Texts& texts) {
  // All texts are prepared before the start position is taken. The fixed-size records then follow
  // each other without a gap, which load_texts relies on when it steps from one to the next.
  std::vector<PreparedText> prepared;
  for (const std::string& text : texts) prepared.push_back(writer.prepare_text(text));
  const std::uint64_t start = writer.position();
  for (const PreparedText& text : prepared) {
    Record field(writer, tavik_archive::kTextSize);
    field.put_text(0, text);
    field.commit();
  }
  return Block{start, prepared.size()};
}

// Ids are stored back to back, 16 bytes each, so the element count is passed separately: three ids
// are 48 bytes but a count of 3. The set's sorted order keeps the bytes the same for equal
// selections.
Block write_ids(Writer& writer, const std::set<Id128>& ids) {
  std::vector<std::uint8_t> bytes;
  for (const Id128& id : ids) bytes.insert(bytes.end(), id.begin(), id.end());
  return writer.write_bytes(bytes, ids.size());
}

// The list of an `Only` selection, written now; nothing for the other forms.
template <class Item, class WriteItems>
std::optional<Block> write_selection(Writer& writer, const Selection<Item>& selection, WriteItems&& write_items) {
  if (!selection) return std::nullopt;
  // An Only with no items still yields a block, with count 0, so it stays distinct from an absent
  // selection when read back.
  if (const auto* only = std::get_if<Only<Item>>(&*selection)) return write_items(writer, only->items);
  return std::nullopt;
}

template <class Item>
void put_selection(Record& record, std::size_t at, const Selection<Item>& selection, const std::optional<Block>& list) {
  // Absent leaves all 17 bytes untouched, and Everything sets the tag alone. Both depend on a
  // fresh record being zero-filled, since check_selection demands zeros in the unused bytes.
  if (!selection) return;
  record.put_u8(at, std::holds_alternative<Everything>(*selection) ? kSelectionEverything : kSelectionOnly);
  if (list) record.put_list(at + 1, *list);
}

// Two tags are allowed, 0 and 1, so the loaders can compare with 1 and treat the rest as false.
Check check_bool(Validator& validator, std::uint64_t at, std::string_view field) {
  return in_field(validator.tag(at, 2, "bool"), kType, field);
}

Check check_texts(Validator& validator, std::uint64_t at, std::uint64_t limit) {
  auto list = validator.list(at, tavik_archive::kTextSize, limit, [&](std::uint64_t text, std::uint64_t text_limit) {
    return validator.text(text, text_limit);
  });
  // The loaders find the list again by themselves, so the successful result is dropped and only
  // the error is passed on.
  if (!list) return std::unexpected(std::move(list.error()));
  return {};
}

Check check_selection(Validator& validator, std::uint64_t at, std::uint64_t limit, bool names) {
  if (auto tag = validator.tag(at, 3, kSelectionType); !tag) return in_field(std::move(tag), kSelectionType, "tag");
  // Without a list its 16 bytes must be zero, which leaves one stored form for each of these two
  // selections.
  if (tavik_archive::load_u8(validator.bytes(), at) != kSelectionOnly) {
    return in_field(validator.zeros(at + 1, 16), kSelectionType, "items");
  }
  if (names) return in_field(check_texts(validator, at + 1, limit), kSelectionType, "items");
  auto ids = validator.plain_list(at + 1, kIdSize, limit);
  if (!ids) return in_field(std::unexpected(std::move(ids.error())), kSelectionType, "items");
  return {};
}

// Stops at the first failure and names the field it belongs to. The platform, the three values and
// value32 have no check, since any bit pattern loads as an integer.
Check check_recipe(Validator& validator) {
  const auto root = validator.root(kBuildRecipeSize);
  if (!root) return in_field(std::unexpected(root.error()), kType, "root");
  // The root's position also serves as the limit for lists and texts, because the writer places
  // all of them before the root.
  const std::uint64_t at = *root;
  auto targets = validator.list(at + kShaderTargetsAt, 1, at, [&](std::uint64_t target, std::uint64_t) {
    return validator.tag(target, kShaderTargetCount, "ShaderTarget");
  });
  if (!targets) return in_field(std::unexpected(std::move(targets.error())), kType, "shader_targets");
  if (auto checked = check_bool(validator, at + kWorkspaceRecipeAt, "workspace_recipe"); !checked) return checked;
  if (auto packages = check_texts(validator, at + kPackagesAt, at); !packages) {
    return in_field(std::move(packages), kType, "packages");
  }
  for (std::size_t i = 0; i < kNameSelectionCount; ++i) {
    if (auto selection = check_selection(validator, at + kNameSelectionsAt + i * kSelectionSize, at, true);
        !selection) {
      return in_field(std::move(selection), kType, "name_selections");
    }
  }
  if (auto selection = check_selection(validator, at + kIdSelectionAt, at, false); !selection) {
    return in_field(std::move(selection), kType, "id_selection");
  }
  if (auto texts = check_texts(validator, at + kExtraTextsAt, at); !texts) {
    return in_field(std::move(texts), kType, "extra_texts");
  }
  if (auto tag = check_bool(validator, at + kOptionalTextAt, "optional_text"); !tag) return tag;
  // The tag has to be checked before it is read here, since it decides whether the next 16 bytes
  // are a text or must be zeros.
  const bool has_text = tavik_archive::load_u8(validator.bytes(), at + kOptionalTextAt) == 1;
  Check text = has_text ? validator.text(at + kOptionalTextAt + 1, at) : validator.zeros(at + kOptionalTextAt + 1, 16);
  if (!text) return in_field(std::move(text), kType, "optional_text");
  if (auto tag = check_bool(validator, at + kOptionalCountAt, "optional_count"); !tag) return tag;
  // A present count may be any number, so its bytes are checked only when it is absent.
  if (tavik_archive::load_u8(validator.bytes(), at + kOptionalCountAt) == 0) {
    if (auto zeros = validator.zeros(at + kOptionalCountAt + 1, 4); !zeros) {
      return in_field(std::move(zeros), kType, "optional_count");
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto flag = check_bool(validator, at + kFlagsAt + i, "flags"); !flag) return flag;
  }
  return {};
}

std::vector<std::string> load_texts(ByteSpan bytes, std::uint64_t at) {
  const Block block = tavik_archive::load_list(bytes, at);
  std::vector<std::string> texts;
  for (std::uint64_t i = 0; i < block.count; ++i) {
    // Each text is copied into a string of its own, so the result does not depend on the archive's
    // bytes afterwards.
    texts.emplace_back(tavik_archive::load_text(bytes, block.position + i * tavik_archive::kTextSize));
  }
  return texts;
}

Selection<std::string> load_name_selection(ByteSpan bytes, std::uint64_t at) {
  switch (tavik_archive::load_u8(bytes, at)) {
    case kSelectionEverything: return Everything{};
    case kSelectionOnly: {
      const auto names = load_texts(bytes, at + 1);
      // Going through a set drops duplicates and restores sorted order, whatever order the archive
      // holds.
      return Only<std::string>{{names.begin(), names.end()}};
    }
    // After the check only the absent tag, 0, can arrive here.
    default: return std::nullopt;
  }
}

Selection<Id128> load_id_selection(ByteSpan bytes, std::uint64_t at) {
  switch (tavik_archive::load_u8(bytes, at)) {
    case kSelectionEverything: return Everything{};
    case kSelectionOnly: {
      const Block block = tavik_archive::load_list(bytes, at + 1);
      Only<Id128> only;
      for (std::uint64_t i = 0; i < block.count; ++i) {
        const ByteSpan stored = tavik_archive::load_span(bytes, block.position + i * kIdSize, kIdSize);
        Id128 id{};
        std::copy(stored.begin(), stored.end(), id.begin());
        only.items.insert(id);
      }
      return only;
    }
    default: return std::nullopt;
  }
}

}  // namespace

// The order of the writes below decides where each list lies in the archive, so changing it
// changes the bytes for the same recipe.
tavik_archive::Bytes serialize(const BuildRecipe& recipe) {
  Writer writer;
  std::vector<std::uint8_t> targets;
  for (const ShaderTarget target : recipe.shader_targets) targets.push_back(static_cast<std::uint8_t>(target));
  // One byte per target, so no separate element count is needed.
  const Block shader_targets = writer.write_bytes(targets);
  const Block packages = write_texts(writer, recipe.packages);
  std::array<std::optional<Block>, kNameSelectionCount> name_lists;
  for (std::size_t i = 0; i < kNameSelectionCount; ++i) {
    name_lists[i] =
        write_selection(writer, recipe.name_selections[i],
                        [](Writer& w, const std::set<std::string>& names) { return write_texts(w, names); });
  }
  const auto id_list = write_selection(writer, recipe.id_selection, write_ids);
  const Block extra_texts = write_texts(writer, recipe.extra_texts);
  // Prepared texts view their text, so this one views the recipe's own string.
  static const std::string kNoText;
  // Prepared in both cases to keep the code straight, but the root refers to it only when the
  // recipe has a text.
  const PreparedText optional_text = writer.prepare_text(recipe.optional_text ? *recipe.optional_text : kNoText);

  // Opened after all list contents and texts, because the reader looks for the root in the last
  // 291 bytes.
  Record root(writer, kBuildRecipeSize);
  root.put_list(kShaderTargetsAt, shader_targets);
  root.put_u8(kPlatformAt, recipe.platform);
  root.put_u8(kWorkspaceRecipeAt, recipe.workspace_recipe ? 1 : 0);
  root.put_list(kPackagesAt, packages);
  for (std::size_t i = 0; i < kNameSelectionCount; ++i) {
    put_selection(root, kNameSelectionsAt + i * kSelectionSize, recipe.name_selections[i], name_lists[i]);
  }
  put_selection(root, kIdSelectionAt, recipe.id_selection, id_list);
  root.put_list(kExtraTextsAt, extra_texts);
  if (recipe.optional_text) {
    root.put_u8(kOptionalTextAt, 1);
    root.put_text(kOptionalTextAt + 1, optional_text);
  }
  // An absent count leaves its tag and four value bytes at zero, as the checker requires.
  if (recipe.optional_count) {
    root.put_u8(kOptionalCountAt, 1);
    put_u32(root, kOptionalCountAt + 1, *recipe.optional_count);
  }
  for (std::size_t i = 0; i < recipe.values.size(); ++i) root.put_u64(kValuesAt + 8 * i, recipe.values[i]);
  put_u32(root, kValue32At, recipe.value32);
  for (std::size_t i = 0; i < recipe.flags.size(); ++i) root.put_u8(kFlagsAt + i, recipe.flags[i] ? 1 : 0);
  root.commit();
  return std::move(writer).finish();
}

std::expected<BuildRecipe, tavik_archive::ArchiveError> deserialize_build_recipe(ByteSpan bytes) {
  Validator validator(bytes, tavik_archive::CheckLevel::Full);
  if (auto checked = check_recipe(validator); !checked) return std::unexpected(std::move(checked.error()));
  // Must stay after the check: with fewer than 291 bytes this unsigned subtraction would wrap to a
  // huge position.
  const std::uint64_t at = bytes.size() - kBuildRecipeSize;
  BuildRecipe recipe;
  for (const std::uint8_t target : tavik_archive::load_byte_string(bytes, at + kShaderTargetsAt)) {
    // The cast is sound because the checker has limited each byte to the known targets.
    recipe.shader_targets.push_back(static_cast<ShaderTarget>(target));
  }
  recipe.platform = tavik_archive::load_u8(bytes, at + kPlatformAt);
  recipe.workspace_recipe = tavik_archive::load_u8(bytes, at + kWorkspaceRecipeAt) == 1;
  recipe.packages = load_texts(bytes, at + kPackagesAt);
  for (std::size_t i = 0; i < kNameSelectionCount; ++i) {
    recipe.name_selections[i] = load_name_selection(bytes, at + kNameSelectionsAt + i * kSelectionSize);
  }
  recipe.id_selection = load_id_selection(bytes, at + kIdSelectionAt);
  recipe.extra_texts = load_texts(bytes, at + kExtraTextsAt);
  // The optional fields start empty in a new recipe, so a zero tag needs no action. The values and
  // flags further down are overwritten in full, so their defaults do not show through.
  if (tavik_archive::load_u8(bytes, at + kOptionalTextAt) == 1) {
    recipe.optional_text = std::string(tavik_archive::load_text(bytes, at + kOptionalTextAt + 1));
  }
  if (tavik_archive::load_u8(bytes, at + kOptionalCountAt) == 1) {
    recipe.optional_count = tavik_archive::load_u32(bytes, at + kOptionalCountAt + 1);
  }
  for (std::size_t i = 0; i < recipe.values.size(); ++i)
    recipe.values[i] = tavik_archive::load_u64(bytes, at + kValuesAt + 8 * i);
  recipe.value32 = tavik_archive::load_u32(bytes, at + kValue32At);
  for (std::size_t i = 0; i < recipe.flags.size(); ++i)
    recipe.flags[i] = tavik_archive::load_u8(bytes, at + kFlagsAt + i) == 1;
  return recipe;
}

}  // namespace tavik_workspace_recipe
