/*
 * Packs a mesh's cluster data into one archive object and reads it back with checks. Writing puts
 * the lists first and a fixed-size root record last; reading therefore finds the root by counting
 * back from the object's end. The reader tests tag and format, then the list layout, then the
 * counts against each other, and only then copies lists out and checks their contents, since the
 * later checks index with counts the earlier ones have proved. A failure comes back as text
 * instead of a partly filled result.
 */
#include "tavik_model_api/cluster_pages.hpp"

#include <fmt/format.h>

#include <cstring>
#include <optional>

namespace tavik_model_api {

namespace {
constexpr std::string_view kType = "ArchivedClusterPages";
// Writes the raw bytes of `values`. `count` is what the root's list field will carry; for the page
// records it differs from `values.size()`, because they arrive as bytes but are counted as whole
// records.
template <class T>
tavik_archive::Block write_list(tavik_archive::Writer& writer, std::span<const T> values, std::uint64_t count) {
  return writer.write_bytes(
      tavik_archive::ByteSpan(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()), count);
}

// Copies with memcpy because a list may start at any byte, where reading words through a cast
// pointer would be misaligned. An empty list skips the copy, as the vector's data pointer may then
// be null.
std::vector<std::uint32_t> words_of(tavik_archive::ByteSpan object, const tavik_archive::Block& block) {
  std::vector<std::uint32_t> words(block.count);
  if (!words.empty()) std::memcpy(words.data(), object.data() + block.position, block.count * 4);
  return words;
}

// The level-of-detail passes read a group's clusters and start at the root:
// every list must lie in the children, name clusters and fit a group record.
std::expected<void, std::string> check_groups(const ClusterPages& read) {
  const std::vector<std::uint32_t>& offsets = read.child_offsets;
  // The emptiness test comes first because `front` and `back` need an element. Offsets {0, 3, 5}
  // with 5 children describe two groups, children 0-2 and 3-4.
  if (offsets.empty() || offsets.front() != 0 || offsets.back() != read.children.size()) {
    return std::unexpected(fmt::format("the cluster pages' {} group offsets do not cover their {} children",
                                       offsets.size(), read.children.size()));
  }
  const std::size_t groups = offsets.size() - 1;
  for (std::size_t g = 0; g < groups; ++g) {
    // Together with the first and last offsets tested above, ascending order keeps each list
    // inside the children. Testing the order first also means the unsigned difference is taken
    // only when it cannot wrap.
    if (offsets[g] > offsets[g + 1] || offsets[g + 1] - offsets[g] > kMaxClusterGroupChildren) {
      return std::unexpected(
          fmt::format("cluster group {} does not hold between 0 and {} clusters", g, kMaxClusterGroupChildren));
    }
  }
  for (const std::uint32_t child : read.children) {
    if (child >= read.cluster_count) {
      return std::unexpected(fmt::format("a cluster group names cluster {} of {}", child, read.cluster_count));
    }
  }
  // A mesh without clusters may have offsets {0} and so no groups at all; its root group number is
  // then not checked.
  if (read.cluster_count > 0 && read.root_group >= groups) {
    return std::unexpected(fmt::format("the root group {} is not one of the {} groups", read.root_group, groups));
  }
  return {};
}

// The skin list's length follows from the descriptors, read before it.
std::expected<void, std::string> read_skin(tavik_archive::ByteSpan object, std::uint64_t root, ClusterPages& read) {
  // The field holds a signed distance from its own position, not from the root or the object's
  // start. Zero means the mesh has no skin list.
  const std::uint64_t field = root + 96;
  const auto offset = static_cast<std::int64_t>(tavik_archive::load_u64(object, field));
  if (offset == 0) return {};
  std::uint64_t vertices = 0;
  for (std::uint32_t c = 0; c < read.cluster_count; ++c) {
    // The low half of descriptor word 2 is the cluster's vertex count. Indexing here relies on the
    // caller having matched the descriptor count to the cluster count.
    vertices += read.descs[std::size_t{c} * kClusterDescriptorWords + 2] & 0xFFFF;
  }
  // Each vertex takes two words, so 100 vertices need 800 bytes between the list's start and the
  // root.
  const std::uint64_t bytes = vertices * 8;
  // Before the root, word-aligned, and no further back than the object's start.
  if (offset > 0 || static_cast<std::uint64_t>(-offset) > field || (field + offset) % 4 != 0 ||
      field + offset + bytes > root) {
    return std::unexpected(
        fmt::format("the cluster pages' skin list of {} vertices does not lie inside the object", vertices));
  }
  // Sized only after the range test, so a wrong vertex count cannot ask for more memory than the
  // object holds.
  read.skin.resize(vertices * 2);
  std::memcpy(read.skin.data(), object.data() + field + offset, bytes);
  return {};
}

}  // namespace

tavik_archive::Bytes write_cluster_pages(const ClusterPagesSource& source) {
  tavik_archive::Writer writer;
  // Elements of a braced list are evaluated left to right, which fixes the order of the lists in
  // the object. Their index also selects the root field, so both sequences must stay in step with
  // the reader.
  const tavik_archive::Block blocks[] = {
      write_list(writer, source.records, source.records.size() / kClusterPageRecordSize),
      write_list(writer, source.child_offsets, source.child_offsets.size()),
      write_list(writer, source.children, source.children.size()),
      write_list(writer, source.descs, source.descs.size()), write_list(writer, source.pages, source.pages.size())};
  // Written only for a skinned mesh, after the lists, so that an object
  // without joints keeps its bytes. The 30-byte records leave the lists at
  // any byte; the skin list is read as words, so it starts on a word.
  std::optional<tavik_archive::Block> skin;
  if (!source.skin.empty()) {
    // Position 31 gives (4 - 3) % 4 = 1 byte of padding; position 32 gives (4 - 0) % 4 = 0, which
    // the outer remainder turns from 4 into none.
    const std::size_t padding = (4 - writer.position() % 4) % 4;
    if (padding != 0) writer.write_bytes(tavik_archive::Bytes(padding, 0));
    skin = write_list(writer, source.skin, source.skin.size());
  }
  tavik_archive::Record root(writer, kClusterPagesRootSize);
  for (std::size_t i = 0; i < 5; ++i) root.put_list(16 * i, blocks[i]);
  // Only the position is stored, without a count: the reader derives the length from the
  // descriptors.
  if (skin) root.put_offset(96, skin->position);
  root.put_u32(80, source.page_count);
  root.put_u32(84, source.cluster_count);
  root.put_u32(88, source.root_group);
  root.put_u32(92, source.level_count);
  root.put_u32(104, kClusterPagesTag);
  root.put_u32(108, source.format);
  root.commit();
  return std::move(writer).finish();
}

std::expected<ClusterPages, std::string> read_cluster_pages(tavik_archive::ByteSpan object) {
  if (object.size() < kClusterPagesRootSize) {
    return std::unexpected(
        fmt::format("the cluster pages object of {} bytes is too short for packed cluster pages", object.size()));
  }
  // The size test above keeps this subtraction from wrapping.
  const std::uint64_t root = object.size() - kClusterPagesRootSize;
  const std::uint32_t tag = tavik_archive::load_u32(object, root + 104);
  const std::uint32_t format = tavik_archive::load_u32(object, root + 108);
  // Tested before the lists, so an object in another layout is reported as needing a new cook and
  // not as a damaged list. The found format is named only if the tag matches, since otherwise that
  // word has no known meaning.
  if (tag != kClusterPagesTag || format != kClusterPagesFormat) {
    return std::unexpected(
        fmt::format("the cluster pages are not packed cluster pages of format {}{}; cook the "
                    "scene again",
                    kClusterPagesFormat, tag == kClusterPagesTag ? fmt::format(" (their format is {})", format) : ""));
  }
  tavik_archive::Validator validator(object, tavik_archive::CheckLevel::Structure);
  const auto none = [](std::uint64_t, std::uint64_t) { return tavik_archive::Check{}; };
  // Checks one list field of the root, with the root's position as the limit, and adds the field's
  // name to the error text.
  const auto list = [&](std::uint64_t at, std::uint64_t size,
                        std::string_view field) -> std::expected<tavik_archive::Block, std::string> {
    auto block = validator.list(root + at, size, root, none);
    if (!block)
      return std::unexpected(tavik_archive::in_field(std::unexpected(block.error()), kType, field).error().text());
    return *block;
  };
  auto records = list(0, kClusterPageRecordSize, "records");
  if (!records) return std::unexpected(records.error());
  auto child_offsets = list(16, 4, "child_offsets");
  if (!child_offsets) return std::unexpected(child_offsets.error());
  auto children = list(32, 4, "children");
  if (!children) return std::unexpected(children.error());
  auto descs = list(48, 4, "descs");
  if (!descs) return std::unexpected(descs.error());
  auto pages = list(64, 1, "pages");
  if (!pages) return std::unexpected(pages.error());

  ClusterPages read;
  read.page_count = tavik_archive::load_u32(object, root + 80);
  read.cluster_count = tavik_archive::load_u32(object, root + 84);
  // The products here and for the pages are formed in 64 bits, so a large count cannot wrap round
  // to a matching length.
  if (records->count != read.cluster_count ||
      descs->count != std::uint64_t{read.cluster_count} * kClusterDescriptorWords) {
    return std::unexpected(fmt::format("the cluster pages hold {} records and {} descriptor words for {} clusters",
                                       records->count, descs->count, read.cluster_count));
  }
  if (pages->count != std::uint64_t{read.page_count} * kClusterPageBytes) {
    return std::unexpected(
        fmt::format("the cluster pages hold {} page bytes for {} pages", pages->count, read.page_count));
  }
  // The page bytes stay in the object and only their position is kept, so whoever uses the pages
  // still needs the object's bytes.
  read.pages_offset = pages->position;
  read.root_group = tavik_archive::load_u32(object, root + 88);
  read.level_count = tavik_archive::load_u32(object, root + 92);
  read.descs = words_of(object, *descs);
  read.child_offsets = words_of(object, *child_offsets);
  read.children = words_of(object, *children);
  if (auto groups = check_groups(read); !groups) return std::unexpected(groups.error());
  if (auto skin = read_skin(object, root, read); !skin) return std::unexpected(skin.error());
  // The kernels read a cluster's bytes where its descriptor says: inside its page.
  for (std::uint32_t c = 0; c < read.cluster_count; ++c) {
    const std::uint32_t* desc = &read.descs[std::size_t{c} * kClusterDescriptorWords];
    // Word 2 packs both counts: 0x00600040 means 64 vertices and 96 triangles, which take 64 * 12
    // + 96 * 4 = 1152 bytes from the byte offset in word 1. Only that offset needs widening, as
    // the products of 16-bit counts fit in 32 bits.
    const std::uint32_t vertices = desc[2] & 0xFFFF, triangles = desc[2] >> 16;
    const std::uint64_t end = std::uint64_t{desc[1]} + vertices * 12 + triangles * 4;
    if (desc[0] >= read.page_count || vertices > 64 || triangles > 128 || end > kClusterPageBytes) {
      return std::unexpected(fmt::format("cluster {} does not lie inside one of the {} pages", c, read.page_count));
    }
  }
  return read;
}

}  // namespace tavik_model_api
