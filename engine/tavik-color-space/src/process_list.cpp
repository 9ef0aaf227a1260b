/*
 * Reads a byte table into a list of range and lookup-table operators and writes such a list back.
 * The writer puts the lookup data first, then fixed-size records, then a root that ends the table,
 * so reading starts at the end and works back. Positions are stored as signed offsets relative to
 * the offset field itself, and each is checked against the table before the bytes behind it are
 * loaded. Lookup data is copied, so the list does not depend on the input bytes afterwards.
 */
#include "tavik_color_space/process_list.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace tavik_color_space {

static_assert(std::endian::native == std::endian::little, "the archive's integers are read in place");

namespace {

// Fields can start at unaligned positions, such as the float at record + 1, so the value is copied
// rather than read through a cast pointer. Nothing is checked here: the caller must already know
// that at + sizeof(T) lies inside the bytes.
template <typename T>
T load(std::span<const std::byte> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

template <typename T>
void store(std::vector<std::byte>& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

std::unexpected<std::string> invalid(std::string description) {
  return std::unexpected(std::string(kProcessListValidationPrefix) + description);
}

// The start of `length` bytes at `base + relative`, when they lie inside a table of `size` bytes.
std::optional<std::size_t> range_inside(std::size_t size, std::size_t base, std::int64_t relative,
                                        std::uint64_t length) {
  // Expects base to be at most size. It negates base and not relative, because the smallest 64-bit
  // integer has no positive counterpart. With size 100 and base 84, relative -84 gives start 0,
  // -85 is refused, and a positive offset may be at most 16.
  if (relative < -static_cast<std::int64_t>(base)) return std::nullopt;
  if (relative > 0 && static_cast<std::uint64_t>(relative) > size - base) return std::nullopt;
  const std::size_t start = base + relative;
  // Compared by subtraction, since start + length could wrap for a huge length and appear to fit.
  // A length of 0 is accepted even at start == size.
  if (length > size - start) return std::nullopt;
  return start;
}

std::expected<ProcessedLutOperator, std::string> read_lut(std::span<const std::byte> table, std::size_t record,
                                                          std::size_t index) {
  const auto data_offset = load<std::int64_t>(table, record + 1);
  const auto data_size = load<std::uint64_t>(table, record + 9);
  // The offset counts from its own field at record + 1, not from the start of the record.
  const std::optional<std::size_t> start = range_inside(table.size(), record + 1, data_offset, data_size);
  if (!start) {
    return invalid(
        fmt::format("ArchivedProcessedLutOperator of record {}: data of {} bytes at relative offset {} "
                    "is outside the table of {} bytes",
                    index, data_size, data_offset, table.size()));
  }
  const auto lut_type = load<std::uint8_t>(table, record + 29);
  if (lut_type > 1) {
    return invalid(
        fmt::format("ArchivedProcessedLutOperator of record {}: lut_type {} is neither 0 nor 1", index, lut_type));
  }
  ProcessedLutOperator lut;
  lut.lut_type = static_cast<LutType>(lut_type);
  // The size is taken as stored. Whether it agrees with the amount of data is tested by
  // check_table_size when the list is uploaded.
  for (std::size_t axis = 0; axis < 3; ++axis) lut.size[axis] = load<std::uint32_t>(table, record + 17 + axis * 4);
  lut.data.assign(table.begin() + *start, table.begin() + *start + data_size);
  return lut;
}

}  // namespace

std::expected<ProcessList, std::string> read_process_list(std::span<const std::byte> table) {
  if (table.size() < kRootSize) {
    return invalid(
        fmt::format("ArchivedProcessList: a table of {} bytes cannot hold its {}-byte root", table.size(), kRootSize));
  }
  const std::size_t root = table.size() - kRootSize;
  const auto first_offset = load<std::int64_t>(table, root);
  const auto count = load<std::uint64_t>(table, root + 8);
  // Without this test the product below could wrap to a small number, and a huge count would pass
  // the range check.
  const bool count_fits = count <= std::numeric_limits<std::uint64_t>::max() / kOperatorRecordSize;
  const std::optional<std::size_t> first =
      count_fits ? range_inside(table.size(), root, first_offset, count * kOperatorRecordSize) : std::nullopt;
  if (!first) {
    return invalid(
        fmt::format("ArchivedProcessList: {} records at relative offset {} are outside the table of {} "
                    "bytes",
                    count, first_offset, table.size()));
  }
  ProcessList list;
  // The count is bounded by the table size by now, so the reservation stays in proportion to the
  // input.
  list.reserve(count);
  // Records may point at the same bytes; their copies are bounded by the table
  // itself, which every written list keeps, so a small table cannot ask for a
  // copy of itself per record.
  std::size_t copied_bytes = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t record = *first + index * kOperatorRecordSize;
    const auto tag = load<std::uint8_t>(table, record);
    if (tag == 0) {
      list.emplace_back(RangeOperator{load<float>(table, record + 1), load<float>(table, record + 5)});
    } else if (tag == 1) {
      std::expected<ProcessedLutOperator, std::string> lut = read_lut(table, record, index);
      if (!lut) return std::unexpected(std::move(lut.error()));
      copied_bytes += lut->data.size();
      if (copied_bytes > table.size()) {
        return invalid(
            fmt::format("ArchivedProcessList: the tables up to record {} hold {} bytes, more than the "
                        "table of {} bytes",
                        index, copied_bytes, table.size()));
      }
      list.emplace_back(std::move(*lut));
    } else {
      return invalid(fmt::format("ArchivedProcessedOperator of record {}: tag {} is neither 0 nor 1", index, tag));
    }
  }
  return list;
}

std::vector<std::byte> write_process_list(const ProcessList& list) {
  std::size_t data_size = 0;
  for (const ProcessedOperator& op : list) {
    if (const auto* lut = std::get_if<ProcessedLutOperator>(&op)) data_size += lut->data.size();
  }
  // Data starts at 0, so its total size is also where the records begin.
  const std::size_t records = data_size;
  const std::size_t root = records + list.size() * kOperatorRecordSize;
  std::vector<std::byte> bytes(root + kRootSize, std::byte{0});
  std::size_t data_at = 0;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const std::size_t record = records + index * kOperatorRecordSize;
    if (const auto* range = std::get_if<RangeOperator>(&list[index])) {
      store<std::uint8_t>(bytes, record, 0);
      store(bytes, record + 1, range->scale);
      store(bytes, record + 5, range->offset);
      continue;
    }
    const auto& lut = std::get<ProcessedLutOperator>(list[index]);
    // An empty table has no storage to copy from (a null pointer memcpy may not take).
    if (!lut.data.empty()) std::memcpy(bytes.data() + data_at, lut.data.data(), lut.data.size());
    store<std::uint8_t>(bytes, record, 1);
    // With data at 0 and the record at 16 this stores 0 - 17 = -17, and the reader gets back 17 -
    // 17 = 0. Both sides are made signed first because the data lies before its record.
    store(bytes, record + 1, static_cast<std::int64_t>(data_at) - static_cast<std::int64_t>(record + 1));
    store(bytes, record + 9, static_cast<std::uint64_t>(lut.data.size()));
    for (std::size_t axis = 0; axis < 3; ++axis) store(bytes, record + 17 + axis * 4, lut.size[axis]);
    store(bytes, record + 29, static_cast<std::uint8_t>(lut.lut_type));
    data_at += lut.data.size();
  }
  store(bytes, root, static_cast<std::int64_t>(records) - static_cast<std::int64_t>(root));
  store(bytes, root + 8, static_cast<std::uint64_t>(list.size()));
  return bytes;
}

}  // namespace tavik_color_space
