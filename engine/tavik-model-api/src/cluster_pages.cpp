#include "tavik_model_api/cluster_pages.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tavik_model_api {

namespace {
constexpr std::string_view kType = "ArchivedClusterPages";
template <class T>
tavik_archive::Block write_list(tavik_archive::Writer& writer, std::span<const T> values, std::uint64_t count) {
  return writer.write_bytes(
      tavik_archive::ByteSpan(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()), count);
}

}  // namespace

tavik_archive::Bytes write_cluster_pages(const ClusterPagesSource& source) {
  tavik_archive::Writer writer;
  const tavik_archive::Block blocks[] = {
      write_list(writer, source.records, source.records.size() / kClusterPageRecordSize),
      write_list(writer, source.child_offsets, source.child_offsets.size()),
      write_list(writer, source.children, source.children.size()),
      write_list(writer, source.descs, source.descs.size()), write_list(writer, source.pages, source.pages.size())};
  tavik_archive::Record root(writer, kClusterPagesRootSize);
  for (std::size_t i = 0; i < 5; ++i) root.put_list(16 * i, blocks[i]);
  root.put_u32(80, source.page_count);
  root.put_u32(84, source.cluster_count);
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
  const std::uint64_t root = object.size() - kClusterPagesRootSize;
  const std::uint32_t tag = tavik_archive::load_u32(object, root + 104);
  const std::uint32_t format = tavik_archive::load_u32(object, root + 108);
  if (tag != kClusterPagesTag || format != kClusterPagesFormat) {
    return std::unexpected(
        fmt::format("the cluster pages are not packed cluster pages of format {}{}; cook the "
                    "scene again",
                    kClusterPagesFormat, tag == kClusterPagesTag ? fmt::format(" (their format is {})", format) : ""));
  }
  tavik_archive::Validator validator(object, tavik_archive::CheckLevel::Structure);
  const auto none = [](std::uint64_t, std::uint64_t) { return tavik_archive::Check{}; };
  const auto list = [&](std::uint64_t at, std::uint64_t size,
                        std::string_view field) -> std::expected<tavik_archive::Block, std::string> {
    auto block = validator.list(root + at, size, root, none);
    if (!block)
      return std::unexpected(tavik_archive::in_field(std::unexpected(block.error()), kType, field).error().text());
    return *block;
  };
  auto records = list(0, kClusterPageRecordSize, "records");
  if (!records) return std::unexpected(records.error());
  for (const auto& [at, field] : {std::pair{16, "child_offsets"}, std::pair{32, "children"}}) {
    if (auto checked = list(at, 4, field); !checked) return std::unexpected(checked.error());
  }
  auto descs = list(48, 4, "descs");
  if (!descs) return std::unexpected(descs.error());
  auto pages = list(64, 1, "pages");
  if (!pages) return std::unexpected(pages.error());

  ClusterPages read;
  read.page_count = tavik_archive::load_u32(object, root + 80);
  read.cluster_count = tavik_archive::load_u32(object, root + 84);
  if (records->count != read.cluster_count ||
      descs->count != std::uint64_t{read.cluster_count} * kClusterDescriptorWords) {
    return std::unexpected(fmt::format("the cluster pages hold {} records and {} descriptor words for {} clusters",
                                       records->count, descs->count, read.cluster_count));
  }
  if (pages->count != std::uint64_t{read.page_count} * kClusterPageBytes) {
    return std::unexpected(
        fmt::format("the cluster pages hold {} page bytes for {} pages", pages->count, read.page_count));
  }
  read.pages_offset = pages->position;
  read.descs.resize(descs->count);
  if (!read.descs.empty()) std::memcpy(read.descs.data(), object.data() + descs->position, descs->count * 4);
  // The kernels read a cluster's bytes where its descriptor says: inside its page.
  for (std::uint32_t c = 0; c < read.cluster_count; ++c) {
    const std::uint32_t* desc = &read.descs[std::size_t{c} * kClusterDescriptorWords];
    const std::uint32_t vertices = desc[2] & 0xFFFF, triangles = desc[2] >> 16;
    const std::uint64_t end = std::uint64_t{desc[1]} + vertices * 12 + triangles * 4;
    if (desc[0] >= read.page_count || vertices > 64 || triangles > 128 || end > kClusterPageBytes) {
      return std::unexpected(fmt::format("cluster {} does not lie inside one of the {} pages", c, read.page_count));
    }
  }
  return read;
}

}  // namespace tavik_model_api
