/*
 * Opens a Parquet file held in memory and decodes its columns. Opening checks the magic, footer,
 * schema and the place of each chunk, and keeps the result in a state that later calls only read.
 * A read weighs the fixed-size bytes against the limit, walks the page headers of the chunks it
 * needs, and only then sets storage aside and decodes. Each chunk is a task with its own reader
 * and validity, while atomic counters shared between chunks limit the decoded text. Joining the
 * chunks comes last. The file's bytes are borrowed, so they must stay valid while the file object
 * is used.
 */
#include "tavik_parquet/reader.hpp"

#include <fmt/format.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "arrow_schema.hpp"
#include "compression.hpp"
#include "encodings.hpp"
#include "metadata.hpp"
#include "physical.hpp"
#include "tavik_foundation/parallel_for.hpp"
#include "tavik_foundation/utf8.hpp"

namespace tavik_parquet {

namespace {

using Bytes = std::vector<std::uint8_t>;
using format::PageEncoding;
using format::PhysicalType;

constexpr std::string_view kMagic = "PAR1";

// The result converts to an expected of any value type with this error, so functions with
// different results can all return it directly.
std::unexpected<ReadError> fail(std::string message) { return std::unexpected(ReadError{std::move(message)}); }

// The reader's public calls run through this: an allocation that fails (or
// any exception of the standard library) becomes an error, not an abort.
template <class Work>
auto without_exceptions(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    // This handler has to come before the one for std::exception, from which bad_alloc derives.
    // Its message is fixed, where the other one has to format the text of the exception.
    return fail("there is not enough memory to read the file");
  } catch (const std::exception& error) {
    return fail(fmt::format("reading the file failed: {}", error.what()));
  }
}

// Clamps to UINT64_MAX instead of wrapping, so that a huge product still compares as over a limit.
// For example 2^62 rows of 8 bytes would wrap to 0 and pass for a tiny column.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// The codec is a raw number from the file, so values without a name reach the default case as
// well. check_row_groups refuses a chunk for which this is empty, which is why chunk_reader and
// chunk_info_of can dereference the result without a test.
std::optional<Compression> compression_of(std::int32_t codec) {
  switch (static_cast<format::Codec>(codec)) {
    case format::Codec::kUncompressed: return Compression::kUncompressed;
    case format::Codec::kLz4Raw: return Compression::kLz4Raw;
    case format::Codec::kZstd: return Compression::kZstd;
    default: return std::nullopt;
  }
}

// Serves only the report of chunk_info_of; decoding switches on the raw number in decode_values.
// Both dictionary numbers, 2 and 8, become the same encoding.
std::optional<Encoding> encoding_of(std::int32_t encoding) {
  switch (static_cast<PageEncoding>(encoding)) {
    case PageEncoding::kPlain: return Encoding::kPlain;
    case PageEncoding::kPlainDictionary:
    case PageEncoding::kRleDictionary: return Encoding::kDictionary;
    case PageEncoding::kDeltaBinaryPacked: return Encoding::kDeltaBinaryPacked;
    default: return std::nullopt;
  }
}

// The column type a Parquet leaf stands for when no Arrow schema says more.
std::optional<DataType> type_of_leaf(const format::SchemaElement& leaf) {
  // A schema element without a physical type is a group, not a leaf that holds values.
  if (!leaf.type) return std::nullopt;
  const auto& logical = leaf.logical_type;
  const auto converted = leaf.converted_type;
  const auto integer = [&](int bits, DataType signed_type, DataType unsigned_type, format::ConvertedType uint_converted,
                           format::ConvertedType int_converted) -> std::optional<DataType> {
    // An integer logical type settles the matter before the converted type is looked at. The width
    // must be the full storage width: an 8-bit integer stored as INT32 is refused, not widened.
    if (logical && logical->integer) {
      if (logical->integer->bit_width != bits) return std::nullopt;
      return logical->integer->is_signed ? signed_type : unsigned_type;
    }
    if (logical && logical->is_string) return std::nullopt;
    // An integer without a converted type counts as signed. For INT32 a converted type of 17 also
    // gives the signed type, 13 gives the unsigned one, and other numbers are refused.
    if (!converted || *converted == static_cast<std::int32_t>(int_converted)) return signed_type;
    if (*converted == static_cast<std::int32_t>(uint_converted)) return unsigned_type;
    return std::nullopt;
  };
  switch (*leaf.type) {
    case PhysicalType::kInt32:
      return integer(32, DataType::kInt32, DataType::kUInt32, format::ConvertedType::kUInt32,
                     format::ConvertedType::kInt32);
    case PhysicalType::kInt64:
      return integer(64, DataType::kInt64, DataType::kUInt64, format::ConvertedType::kUInt64,
                     format::ConvertedType::kInt64);
    // A floating-point leaf must carry no annotation at all: one that does stands for something
    // other than a plain number.
    case PhysicalType::kFloat: return (logical || converted) ? std::nullopt : std::optional(DataType::kFloat32);
    case PhysicalType::kDouble: return (logical || converted) ? std::nullopt : std::optional(DataType::kFloat64);
    case PhysicalType::kByteArray:
      // The converted type counts only where there is no logical type. A byte array that neither
      // marks as text is refused, since the reader has no column type for raw bytes.
      if ((logical && logical->is_string) ||
          (!logical && converted == static_cast<std::int32_t>(format::ConvertedType::kUtf8))) {
        return DataType::kUtf8;
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Parquet stores a dictionary column as ordinary text, so the leaf alone reads as kUtf8 and only
// the Arrow schema can say that it was a dictionary. The reverse pairing is not accepted.
bool same_storage(DataType arrow, DataType parquet) {
  if (arrow == parquet) return true;
  return arrow == DataType::kDictionaryUtf8 && parquet == DataType::kUtf8;
}

// Text bytes that a read may still decode, shared by the chunks it decodes
// at once: a column's own limit, or the read's allowance for every column.
// Chunks take a page's texts at a time, so a read fails on the limit exactly
// when its texts exceed it, in whatever order the chunks run.
class SharedTextBudget {
 public:
  explicit SharedTextBudget(std::uint64_t bytes) : left_(bytes) {}

  bool take(std::uint64_t bytes) {
    // Relaxed order is enough, because the counter guards no other data: only its own value has to
    // be consistent.
    std::uint64_t left = left_.load(std::memory_order_relaxed);
    do {
      // A failed exchange reloads `left`, so this test runs again on the current value and the
      // subtraction below it cannot go under zero.
      if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
    return true;
  }
  void give_back(std::uint64_t bytes) { left_.fetch_add(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> left_;
};

// A chunk's view of its column's and its read's budgets.
class TextBudget {
 public:
  TextBudget(SharedTextBudget& column, SharedTextBudget& read) : column_(column), read_(read) {}

  // Takes from both budgets or from neither. With 100 bytes left in the column and 30 in the read,
  // taking 50 lowers the column to 50, is refused by the read, and puts the column back to 100.
  bool take(std::uint64_t bytes) {
    if (!column_.take(bytes)) return false;
    if (read_.take(bytes)) return true;
    column_.give_back(bytes);
    return false;
  }

 private:
  SharedTextBudget& column_;
  SharedTextBudget& read_;
};

// Whether `text` is UTF-8, with a quick pass for texts of ASCII alone.
bool is_utf8(std::string_view text) {
  std::size_t pos = 0;
  // Gathers the bits of all bytes by OR, so the loop has no branch on the content. The byte order
  // of the words does not matter, as only the top bit of each byte is tested.
  std::uint64_t high_bits = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    high_bits |= word;
  }
  for (; pos < text.size(); ++pos) high_bits |= static_cast<unsigned char>(text[pos]);
  // ASCII bytes are below 0x80, and a text of these alone is valid UTF-8 already. A text with "é"
  // (bytes C3 A9) sets top bits and goes through the full check.
  return (high_bits & 0x8080808080808080u) == 0 || tavik_foundation::is_valid_utf8(text);
}

// Hands each of a plain page's `count` texts to `take`, once every length
// is checked and the page's texts are taken from the budget at once.
template <class Take>
bool decode_plain_texts(std::span<const std::uint8_t> data, std::size_t count, TextBudget& text_budget, Take take) {
  // Each text is a 4-byte length and then its bytes: "ab" and "c" take 4 + 2 + 4 + 1 = 11 bytes of
  // the page and 3 of the budget. This first pass only adds up lengths, so nothing is handed out
  // from a page that is cut short.
  std::uint64_t total = 0;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (data.size() - pos < 4) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + pos, 4);
    pos += 4;
    // Compared with what is left of the page instead of adding to `pos`, so a length near the
    // 32-bit maximum cannot wrap or run past the end.
    if (length > data.size() - pos) return false;
    pos += length;
    total += length;
  }
  if (!text_budget.take(total)) return false;
  pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The second pass needs no bounds checks, since the first one has walked the same lengths over
    // the same bytes.
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + pos, 4);
    pos += 4;
    const std::string_view text(reinterpret_cast<const char*>(data.data() + pos), length);
    // Texts leave the reader as UTF-8 columns, so they must be UTF-8.
    if (!is_utf8(text)) return false;
    take(text);
    pos += length;
  }
  return true;
}

template <class P>
bool decode_plain(std::span<const std::uint8_t> data, std::size_t count, std::vector<P>& out, TextBudget& text_budget) {
  if constexpr (std::is_same_v<P, std::string>) {
    return decode_plain_texts(data, count, text_budget, [&](std::string_view text) { out.emplace_back(text); });
  } else {
    (void)text_budget;
    // Dividing the page size avoids the overflow that multiplying `count` could cause. It also
    // runs before the resize, so a false count cannot ask for memory the page does not back: 40
    // bytes hold at most 10 values of 4 bytes.
    if (count > data.size() / sizeof(P)) return false;
    const std::size_t old = out.size();
    out.resize(old + count);
    // The values are copied as they lie in the page, without swapping bytes. The test keeps a null
    // pointer out of memcpy when there is nothing to copy.
    if (count > 0) std::memcpy(out.data() + old, data.data(), count * sizeof(P));
    return true;
  }
}

}  // namespace

struct ParquetFile::State {
  // A view, not a copy: chunk_reader cuts the chunks from these bytes each time a column is read.
  std::span<const std::uint8_t> bytes;
  ReadOptions options;
  format::FileMetaData metadata;
  Schema schema;
  std::vector<PhysicalType> physical_types;
};

namespace {

std::expected<Schema, ReadError> schema_from_footer(const format::FileMetaData& metadata, const ReadOptions& options) {
  const auto& elements = metadata.schema;
  if (elements.empty()) return fail("the footer has no schema");
  // The first element is the root, so the number of columns is one less than the number of
  // elements. The empty case is refused above, which keeps this subtraction from wrapping.
  if (elements.size() - 1 > options.max_columns) {
    return fail(fmt::format("the file has {} columns, more than the reader allows ({})", elements.size() - 1,
                            options.max_columns));
  }
  const auto& root = elements.front();
  // In a flat table the root is a group that has every other element as a direct child. A nested
  // group would make the root's count smaller than the rest of the list, so a mismatch is refused.
  if (root.type || root.num_children.value_or(0) != static_cast<std::int64_t>(elements.size() - 1)) {
    return fail("only flat tables of primitive columns are supported");
  }
  Schema schema;
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const auto& leaf = elements[i];
    if (leaf.num_children.value_or(0) != 0) return fail(fmt::format("column {} is nested", leaf.name));
    // A leaf that states no repetition is treated as required, so its pages are read without
    // definition levels.
    const auto repetition = leaf.repetition.value_or(format::Repetition::kRequired);
    if (repetition != format::Repetition::kRequired && repetition != format::Repetition::kOptional) {
      return fail(fmt::format("column {} is repeated", leaf.name));
    }
    const auto type = type_of_leaf(leaf);
    if (!type) return fail(fmt::format("column {} has a type this reader does not support", leaf.name));
    schema.fields.push_back(Field{leaf.name, *type, repetition == format::Repetition::kOptional, {}});
  }
  return schema;
}

std::expected<Schema, ReadError> merge_arrow_schema(Schema parquet, const format::FileMetaData& metadata) {
  // The entry is optional. Without it the types derived from the Parquet leaves stand as they are.
  const auto entry = std::find_if(metadata.key_value_metadata.begin(), metadata.key_value_metadata.end(),
                                  [](const KeyValue& kv) { return kv.key == arrow::kSchemaKey; });
  if (entry == metadata.key_value_metadata.end()) return parquet;
  auto decoded = arrow::decode_schema(entry->value);
  if (!decoded) return fail("the Arrow schema in the footer is damaged");
  // Must come before the loop, which reads both field lists with the same index.
  if (decoded->fields.size() != parquet.fields.size()) return fail("the Arrow schema does not match the columns");
  for (std::size_t i = 0; i < parquet.fields.size(); ++i) {
    const Field& arrow_field = decoded->fields[i];
    const Field& parquet_field = parquet.fields[i];
    // The Arrow schema may only refine what the footer says. Nullability has to agree because it
    // decides whether a data page is read as starting with definition levels, and the storage has
    // to agree because the type picks the decoder.
    if (arrow_field.name != parquet_field.name || arrow_field.nullable != parquet_field.nullable ||
        !same_storage(arrow_field.type, parquet_field.type)) {
      return fail(fmt::format("the Arrow schema does not match column {}", parquet_field.name));
    }
  }
  // The Arrow side is returned because it alone can name a column as a dictionary; the comparison
  // above has shown that it fits the file's columns.
  return std::move(*decoded);
}

std::expected<void, ReadError> check_row_groups(const format::FileMetaData& metadata, const Schema& schema,
                                                std::size_t footer_start, const ReadOptions& options) {
  // The sign is tested first, because a negative count cast to unsigned would become a huge
  // number.
  if (metadata.num_rows < 0 || static_cast<std::uint64_t>(metadata.num_rows) > options.max_rows) {
    return fail(fmt::format("the file claims {} rows, more than the reader allows", metadata.num_rows));
  }
  std::uint64_t rows = 0;
  for (const auto& group : metadata.row_groups) {
    if (group.num_rows < 0 || static_cast<std::uint64_t>(group.num_rows) > options.max_rows) {
      return fail("a row group has an impossible row count");
    }
    rows += static_cast<std::uint64_t>(group.num_rows);
    // Chunks are matched to columns by position from here on, also in chunk_reader and
    // chunk_info_of, which index this list without a check of their own.
    if (group.columns.size() != schema.fields.size()) return fail("a row group does not have one chunk per column");
    for (std::size_t i = 0; i < group.columns.size(); ++i) {
      const auto& meta = group.columns[i].meta_data;
      const Field& field = schema.fields[i];
      if (!meta) return fail(fmt::format("the chunk of column {} has no metadata", field.name));
      // The decoder is later chosen from the schema's type alone, so a chunk that stores something
      // else has to stop here. An unsigned column expects the signed physical type of the same
      // width.
      if (meta->type != physical::type_of(field.type)) {
        return fail(fmt::format("the chunk of column {} has the wrong physical type", field.name));
      }
      if (meta->path_in_schema.size() != 1 || meta->path_in_schema[0] != field.name) {
        return fail(fmt::format("the chunk of column {} names another column", field.name));
      }
      // The count includes nulls: a row group of 100 rows with 30 nulls still has 100 values in
      // each chunk.
      if (meta->num_values != group.num_rows) {
        return fail(fmt::format("the chunk of column {} has {} values in a row group of {} rows", field.name,
                                meta->num_values, group.num_rows));
      }
      if (!compression_of(meta->codec)) {
        return fail(fmt::format("the chunk of column {} uses compression codec {}, which is not supported", field.name,
                                meta->codec));
      }
      // A dictionary page comes before the data pages, so the chunk starts at the dictionary when
      // there is one. chunk_reader and chunk_info_of derive the start in the same way and rely on
      // the bounds checked here.
      const std::int64_t start = meta->dictionary_page_offset.value_or(meta->data_page_offset);
      // The chunk must lie between the leading magic and the footer. With the footer at byte 52 a
      // chunk that starts at 4 may have up to 48 bytes. The size is compared with the difference,
      // which the test before it keeps from wrapping, so no sum can overflow.
      if (start < static_cast<std::int64_t>(kMagic.size()) || meta->data_page_offset < start ||
          meta->total_compressed_size < 0 || static_cast<std::uint64_t>(start) > footer_start ||
          static_cast<std::uint64_t>(meta->total_compressed_size) > footer_start - static_cast<std::uint64_t>(start)) {
        return fail(fmt::format("the chunk of column {} lies outside the file", field.name));
      }
    }
  }
  // first_rows_of adds up the groups to place each chunk in the column, while the limits on memory
  // are worked out from the file's own count. The two must agree for the storage to fit.
  if (rows != static_cast<std::uint64_t>(metadata.num_rows)) {
    return fail("the row groups do not add up to the file's row count");
  }
  return {};
}

// The keys of a dictionary column's present rows and its distinct texts in
// order of first use, of one chunk.
struct DictionaryKeys {
  // Null rows have no entry here, so a key's position is not its row; DictionaryColumnRead::finish
  // uses the validity to bring the two together.
  std::vector<std::uint32_t> keys;
  std::vector<std::string> dictionary;
  std::unordered_map<std::string, std::uint32_t> index;

  std::uint32_t intern(const std::string& text) {
    // The next free key is the current size of the dictionary, so keys are dense and each one is
    // the position of its text. Interning "a", "b", "a" gives 0, 1, 0 and a dictionary of two
    // texts.
    const auto [it, inserted] = index.try_emplace(text, static_cast<std::uint32_t>(dictionary.size()));
    if (inserted) dictionary.push_back(text);
    return it->second;
  }
};

// Walks the pages of one column chunk and writes its values to their rows.
template <class P>
class ChunkReader {
 public:
  ChunkReader(std::span<const std::uint8_t> chunk, Compression compression, bool nullable, std::size_t rows,
              const ReadOptions& options, TextBudget& text_budget)
      : chunk_(chunk),
        compression_(compression),
        nullable_(nullable),
        rows_(rows),
        options_(options),
        text_budget_(text_budget) {}

  // A dictionary column's texts go to `keys` as keys into one dictionary
  // instead of one string per row.
  void collect_keys_into(DictionaryKeys& keys) { keys_ = &keys; }

  // Looks at page headers only and decodes no values, so the result does not depend on the value
  // type the reader was made with.
  std::expected<void, ReadError> check() const {
    if (auto pages = scan_pages(); !pages) return std::unexpected(pages.error());
    return {};
  }

  // Each row's value goes to `rows` (of the chunk's rows, as `Logical`), each
  // row's validity to the end of `validity`. A null row's slot is left as it
  // is. Texts are appended to the `TextValues` that `rows` points to, a null
  // row's as an empty text. A chunk whose texts go to keys writes no rows.
  template <class Logical>
  std::expected<void, ReadError> read(Logical* rows, std::vector<bool>& validity) {
    // The headers are scanned again even if check() has run, because the list of pages is not kept
    // in the reader.
    auto pages = scan_pages();
    if (!pages) return std::unexpected(pages.error());
    // Counts the rows of the data pages done so far, so that read_dictionary can refuse a
    // dictionary that comes after data.
    std::size_t rows_read = 0;
    for (const Page& stored : *pages) {
      const format::PageHeader& header = stored.header;
      const auto page = codec::decompress(compression_, stored.bytes,
                                          static_cast<std::size_t>(header.uncompressed_page_size), page_buffer_);
      if (!page) return fail("a page does not decompress to its stated size");
      if (header.type == format::PageType::kDictionaryPage) {
        if (auto read = read_dictionary(header, *page, rows_read); !read) return read;
      } else {
        auto read = read_data_page(header, *page, rows, validity);
        if (!read) return std::unexpected(read.error());
        rows_read += *read;
      }
    }
    return {};
  }

 private:
  struct Page {
    format::PageHeader header;
    std::span<const std::uint8_t> bytes;
  };

  // Reads every page header first, so that sizes and row counts are checked
  // against the limits and against each other before anything is decoded: a
  // few bytes of run-length data can stand for any number of rows.
  std::expected<std::vector<Page>, ReadError> scan_pages() const {
    std::vector<Page> pages;
    std::size_t pos = 0;
    std::uint64_t rows = 0;
    // Stops as soon as the data pages account for every row, so bytes after the last needed page
    // are not looked at. A chunk of zero rows gives no pages and is no error.
    while (rows < rows_) {
      if (pos >= chunk_.size()) return fail("the column chunk ends before its last value");
      std::size_t header_size = 0;
      auto header = format::decode_page_header(chunk_.subspan(pos), header_size);
      if (!header) return fail("a page header is damaged");
      pos += header_size;
      // `pos` is already past the header, so the stored size is compared with what really follows
      // it. The signs are tested before the casts, and the decompressed size is held to the page
      // limit and to what the codec could produce from so few bytes.
      if (header->compressed_page_size < 0 || header->uncompressed_page_size < 0 ||
          static_cast<std::size_t>(header->compressed_page_size) > chunk_.size() - pos ||
          static_cast<std::uint64_t>(header->uncompressed_page_size) > options_.max_page_bytes ||
          !codec::could_decompress_to(compression_, static_cast<std::size_t>(header->compressed_page_size),
                                      static_cast<std::size_t>(header->uncompressed_page_size))) {
        return fail("a page's size is impossible");
      }
      const auto stored = chunk_.subspan(pos, static_cast<std::size_t>(header->compressed_page_size));
      pos += stored.size();
      // An index page holds no column values. Its bytes have been stepped over above, so the walk
      // goes on with the next header.
      if (header->type == format::PageType::kIndexPage) continue;
      if (header->type != format::PageType::kDataPage && header->type != format::PageType::kDictionaryPage) {
        return fail("the file uses a page type this reader does not support");
      }
      if (header->type == format::PageType::kDataPage) {
        if (!header->data_page) return fail("a data page has no data page header");
        const std::int32_t count = header->data_page->num_values;
        // A page of no values is refused too: it would not bring the loop nearer to its end.
        if (count <= 0 || static_cast<std::uint64_t>(count) > options_.max_page_rows) {
          return fail(fmt::format("a data page claims {} values, more than a page may hold", count));
        }
        rows += static_cast<std::uint64_t>(count);
        // Pages may not overrun the group. In a group of 1000 rows, pages of 600 and 500 values
        // fail at the second one, where the sum reaches 1100.
        if (rows > rows_) return fail("a data page holds more values than its row group");
      }
      pages.push_back(Page{std::move(*header), stored});
    }
    return pages;
  }

  std::expected<void, ReadError> read_dictionary(const format::PageHeader& header, std::span<const std::uint8_t> page,
                                                 std::size_t rows_read) {
    // A chunk may have one dictionary, and it must come before any data page, since the pages that
    // follow hold keys into it.
    if (!header.dictionary_page || dictionary_ || rows_read > 0) return fail("a dictionary page is out of place");
    const auto& info = *header.dictionary_page;
    if (info.num_values < 0 || (info.encoding != static_cast<std::int32_t>(PageEncoding::kPlain) &&
                                info.encoding != static_cast<std::int32_t>(PageEncoding::kPlainDictionary))) {
      return fail("a dictionary page is damaged");
    }
    std::vector<P> entries;
    // The dictionary's texts are charged to the budget once here. Rows that later copy texts out
    // of it are charged again, because each copy takes memory of its own.
    if (!decode_plain(page, static_cast<std::size_t>(info.num_values), entries, text_budget_)) {
      return fail("a dictionary page is shorter than its values or holds text that is not UTF-8");
    }
    dictionary_ = std::move(entries);
    return {};
  }

  template <class Logical>
  std::expected<std::size_t, ReadError> read_data_page(const format::PageHeader& header,
                                                       std::span<const std::uint8_t> page, Logical* chunk_rows,
                                                       std::vector<bool>& validity) {
    if (!header.data_page) return fail("a data page has no data page header");
    const auto& info = *header.data_page;
    // `validity` must be empty when the chunk begins: it grows by one entry per row, so its size
    // is both the number of rows written and the place where this page starts.
    if (info.num_values <= 0 || static_cast<std::size_t>(info.num_values) > rows_ - validity.size()) {
      return fail("a data page holds more values than its row group");
    }
    const auto rows = static_cast<std::size_t>(info.num_values);
    const std::size_t first_row = validity.size();
    std::size_t present = rows;
    if (nullable_) {
      if (info.definition_level_encoding != static_cast<std::int32_t>(PageEncoding::kRle) || page.size() < 4) {
        return fail("a data page's definition levels are damaged");
      }
      std::uint32_t length = 0;
      // The page of a nullable column begins with a 4-byte length and that many bytes of levels. A
      // length of 6 puts the levels at bytes 4 to 9 and the values at byte 10.
      std::memcpy(&length, page.data(), 4);
      if (length > page.size() - 4) return fail("a data page's definition levels are damaged");
      // Cleared for each page, because the levels are read by the page's own row number, starting
      // at 0.
      levels_.clear();
      if (!encoding::rle_hybrid_decode(page.subspan(4, length), 1, rows, levels_)) {
        return fail("a data page's definition levels are damaged");
      }
      // Only present rows have a value stored in the page, so this count, not the number of rows,
      // is what the value decoders are asked for.
      present = static_cast<std::size_t>(std::count(levels_.begin(), levels_.end(), 1u));
      validity.resize(first_row + rows);
      auto bit = validity.begin() + static_cast<std::ptrdiff_t>(first_row);
      for (const auto level : levels_) *bit++ = level == 1;
      page = page.subspan(4 + length);
    } else {
      // A required column has no levels in its pages, yet its validity still has to grow, since
      // the next page finds its first row by this size.
      validity.insert(validity.end(), rows, true);
    }
    if constexpr (!std::is_same_v<P, std::string>) {
      // A plain page without nulls holds its rows' values as they lie in memory.
      if (info.encoding == static_cast<std::int32_t>(PageEncoding::kPlain) && present == rows) {
        if (rows > page.size() / sizeof(P)) {
          return fail("a data page is shorter than its values or holds text that is not UTF-8");
        }
        std::memcpy(chunk_rows + first_row, page.data(), rows * sizeof(P));
        return rows;
      }
    }
    if constexpr (std::is_same_v<P, std::string>) {
      if (keys_ == nullptr && (info.encoding == static_cast<std::int32_t>(PageEncoding::kPlainDictionary) ||
                               info.encoding == static_cast<std::int32_t>(PageEncoding::kRleDictionary))) {
        if (auto written = write_dictionary_texts(page, present, *chunk_rows, rows); !written) {
          return std::unexpected(written.error());
        }
        return rows;
      }
      if (keys_ == nullptr && info.encoding == static_cast<std::int32_t>(PageEncoding::kPlain)) {
        // Each text straight to its row.
        TextValues& out = *chunk_rows;
        // The next row of this page to be filled. For levels 1, 0, 1 and the texts "a" and "b",
        // "a" fills row 0, then "b" first adds an empty text for row 1 and lands in row 2.
        std::size_t row = 0;
        const auto next_row = [&](std::string_view text) {
          for (; present != rows && levels_[row] != 1; ++row) out.push_back({});
          out.push_back(text);
          ++row;
        };
        if (!decode_plain_texts(page, present, text_budget_, next_row)) {
          return fail("a data page is shorter than its values or holds text that is not UTF-8");
        }
        // Nulls after the last present text have no text to trigger them, so they are filled up
        // here. Without this the following page would start at the wrong row.
        for (; row < rows; ++row) out.push_back({});
        return rows;
      }
    }
    // Emptied but not freed, so the pages of a chunk share one buffer. write_rows and write_texts
    // take its size as the number of present values of this page alone.
    page_values_.clear();
    if (auto decoded = decode_values(info.encoding, page, present, page_values_); !decoded) {
      return std::unexpected(decoded.error());
    }
    // With keys being collected, decode_values has already put the page's result into the
    // dictionary, and there are no rows to write to.
    if (keys_ == nullptr) {
      if constexpr (std::is_same_v<P, std::string>) {
        write_texts(*chunk_rows, rows);
      } else {
        write_rows(chunk_rows + first_row, rows);
      }
    }
    return rows;
  }

  // The page's values to its rows: where the page has fewer values than
  // rows, its definition levels say which rows are present.
  template <class Logical>
  void write_rows(Logical* rows, std::size_t count) {
    if constexpr (!std::is_same_v<P, std::string>) {
      // Equal sizes mean that no row is null. The stored and the logical type differ at most in
      // sign, so the bytes can be copied without conversion.
      if (page_values_.size() == count) {
        if (count > 0) std::memcpy(rows, page_values_.data(), count * sizeof(P));
        return;
      }
    }
    const bool all_present = page_values_.size() == count;
    std::size_t next = 0;
    for (std::size_t row = 0; row < count; ++row) {
      // `levels_` is consulted only when some row is null; for a required column it is never
      // filled. Levels 1, 0, 1 with the values 7 and 9 put 7 in row 0 and 9 in row 2 and leave row
      // 1 untouched.
      if (!all_present && levels_[row] != 1) continue;
      // Keeps the bit pattern where a stored signed integer stands for an unsigned one: a stored
      // -1 of 32 bits becomes 4294967295.
      rows[row] = std::bit_cast<Logical>(page_values_[next++]);
    }
  }

  void write_texts(TextValues& rows, std::size_t count) {
    const bool all_present = page_values_.size() == count;
    std::size_t next = 0;
    for (std::size_t row = 0; row < count; ++row) {
      // A null row still adds an empty text, because texts are found by row and a missing entry
      // would shift the rows after it.
      rows.push_back(all_present || levels_[row] == 1 ? std::string_view(page_values_[next++]) : std::string_view());
    }
  }

  // The dictionary keys of a page's `count` present values, to `indices_`.
  std::expected<void, ReadError> decode_indices(std::span<const std::uint8_t> data, std::size_t count) {
    if (!dictionary_) return fail("a dictionary-encoded page comes without a dictionary");
    indices_.clear();
    // A page of nulls alone has no keys to decode, so it may also lack the width byte that is read
    // next.
    if (count == 0) return {};
    // The first byte is the bit width of the keys, which are decoded into 32-bit numbers, so a
    // larger width makes no sense.
    if (data.empty() || data[0] > 32) return fail("a dictionary-encoded page is damaged");
    if (!encoding::rle_hybrid_decode(data.subspan(1), data[0], count, indices_)) {
      return fail("a dictionary-encoded page is damaged");
    }
    // Checked once for the whole page, so that the callers can index the dictionary without a test
    // for each row.
    for (const auto index : indices_) {
      if (index >= dictionary_->size()) return fail("a dictionary key points past the dictionary");
    }
    return {};
  }

  // A dictionary-encoded page of texts straight to its rows, each row's text
  // copied from the dictionary once.
  std::expected<void, ReadError> write_dictionary_texts(std::span<const std::uint8_t> data, std::size_t present,
                                                        TextValues& rows, std::size_t count) {
    if (auto decoded = decode_indices(data, present); !decoded) return decoded;
    // Added up before any text is copied: a key of a few bits can stand for a long text, so a
    // small page can grow far beyond its own size.
    std::uint64_t total = 0;
    for (const auto index : indices_) total += (*dictionary_)[index].size();
    if (!text_budget_.take(total)) return fail("the column's texts exceed the reader's limit");
    std::size_t next = 0;
    for (std::size_t row = 0; row < count; ++row) {
      // The first test keeps `levels_` unread on a page without nulls. `next` moves only on
      // present rows, since null rows have no key.
      if (present != count && levels_[row] != 1) {
        rows.push_back({});
        continue;
      }
      rows.push_back((*dictionary_)[indices_[next++]]);
    }
    return {};
  }

  std::expected<void, ReadError> decode_values(std::int32_t page_encoding, std::span<const std::uint8_t> data,
                                               std::size_t count, std::vector<P>& values) {
    switch (static_cast<PageEncoding>(page_encoding)) {
      case PageEncoding::kPlain: {
        const std::size_t first = values.size();
        if (!decode_plain(data, count, values, text_budget_)) {
          return fail("a data page is shorter than its values or holds text that is not UTF-8");
        }
        if constexpr (std::is_same_v<P, std::string>) {
          // A writer falls back to plain pages when a dictionary grows too large.
          if (keys_ != nullptr) {
            // Texts from plain pages go through the same interning as dictionary pages, so a chunk
            // that mixes both still ends up with one dictionary and one key per present row.
            for (std::size_t i = first; i < values.size(); ++i) keys_->keys.push_back(keys_->intern(values[i]));
            // The texts now live in the dictionary, so the page's copies are dropped.
            values.resize(first);
          }
        }
        return {};
      }
      case PageEncoding::kPlainDictionary:
      case PageEncoding::kRleDictionary: {
        if (auto decoded = decode_indices(data, count); !decoded) return decoded;
        if (count == 0) return {};
        if constexpr (std::is_same_v<P, std::string>) {
          if (keys_ != nullptr) {
            // Set up at the first page that needs it and kept for the rest of the chunk, whose
            // dictionary does not change after that.
            if (remap_.size() != dictionary_->size()) remap_.assign(dictionary_->size(), kUnassigned);
            for (const auto index : indices_) {
              // Each dictionary entry is hashed once, at its first use, and later rows take the
              // key from the table. Entries that no row uses never reach the column's dictionary.
              if (remap_[index] == kUnassigned) remap_[index] = keys_->intern((*dictionary_)[index]);
              keys_->keys.push_back(remap_[index]);
            }
            return {};
          }
          std::uint64_t total = 0;
          for (const auto index : indices_) total += (*dictionary_)[index].size();
          if (!text_budget_.take(total)) return fail("the column's texts exceed the reader's limit");
        }
        for (const auto index : indices_) values.push_back((*dictionary_)[index]);
        return {};
      }
      case PageEncoding::kDeltaBinaryPacked:
        // The encoding is defined for integers only, and the other branch lets this template
        // compile for the remaining value types.
        if constexpr (std::is_same_v<P, std::int32_t> || std::is_same_v<P, std::int64_t>) {
          patterns_.clear();
          if (!encoding::delta_decode(data, sizeof(P) * 8, count, patterns_)) {
            return fail("a delta-encoded page is damaged");
          }
          for (const auto pattern : patterns_) {
            // The pattern arrives in 64 bits. Narrowing goes through the unsigned type of the same
            // width first, so the low 32 bits FFFFFFFF become -1 for a 32-bit column.
            values.push_back(static_cast<P>(static_cast<std::make_unsigned_t<P>>(pattern)));
          }
          return {};
        } else {
          return fail("DELTA_BINARY_PACKED on a column that is not an integer column");
        }
      default: return fail(fmt::format("page encoding {} is not supported", page_encoding));
    }
  }

  std::span<const std::uint8_t> chunk_;
  Compression compression_;
  bool nullable_;
  std::size_t rows_;
  const ReadOptions& options_;
  TextBudget& text_budget_;
  // Marks a dictionary entry that has no key yet in `remap_`; real keys count up from 0.
  static constexpr std::uint32_t kUnassigned = 0xFFFFFFFF;
  DictionaryKeys* keys_ = nullptr;
  std::optional<std::vector<P>> dictionary_;
  // The uncompressed bytes of the page being read.
  tavik_foundation::UninitializedBytes page_buffer_;
  // The present values of the page being read.
  std::vector<P> page_values_;
  // The column's key of each entry of this chunk's dictionary, once used.
  std::vector<std::uint32_t> remap_;
  std::vector<std::uint32_t> levels_;
  std::vector<std::uint32_t> indices_;
  std::vector<std::uint64_t> patterns_;
};

std::expected<std::shared_ptr<ParquetFile::State>, ReadError> open_state(std::span<const std::uint8_t> bytes,
                                                                         const ReadOptions& options) {
  const std::size_t magic = kMagic.size();
  // The smallest layout is the magic at both ends and the 4-byte footer length, 12 bytes together.
  // Everything below subtracts from the size and would wrap on a shorter file.
  if (bytes.size() < 2 * magic + 4) return fail("the file is too short to be a Parquet file");
  if (std::memcmp(bytes.data(), kMagic.data(), magic) != 0 ||
      std::memcmp(bytes.data() + bytes.size() - magic, kMagic.data(), magic) != 0) {
    return fail("the file does not begin and end with PAR1");
  }
  std::uint32_t footer_size = 0;
  std::memcpy(&footer_size, bytes.data() + bytes.size() - magic - 4, 4);
  // The file ends with the footer, its length and the magic. In a file of 100 bytes the footer can
  // have at most 100 - 8 - 4 = 88 bytes; one of 40 bytes starts at 100 - 4 - 4 - 40 = 52.
  if (footer_size > bytes.size() - 2 * magic - 4) return fail("the footer is larger than the file");
  const std::size_t footer_start = bytes.size() - magic - 4 - footer_size;
  auto metadata = format::decode_file_metadata(bytes.subspan(footer_start, footer_size));
  if (!metadata) return fail("the footer is damaged");

  // The order matters: the merged schema has to exist before the row groups are checked against
  // it, and the state is built only when all checks have passed.
  auto parquet_schema = schema_from_footer(*metadata, options);
  if (!parquet_schema) return std::unexpected(parquet_schema.error());
  auto schema = merge_arrow_schema(std::move(*parquet_schema), *metadata);
  if (!schema) return std::unexpected(schema.error());
  if (auto groups = check_row_groups(*metadata, *schema, footer_start, options); !groups) {
    return std::unexpected(groups.error());
  }
  auto state = std::make_shared<ParquetFile::State>();
  state->bytes = bytes;
  state->options = options;
  state->metadata = std::move(*metadata);
  state->schema = std::move(*schema);
  return state;
}

}  // namespace

std::expected<ParquetFile, ReadError> ParquetFile::open(std::span<const std::uint8_t> bytes,
                                                        const ReadOptions& options) {
  return without_exceptions([&]() -> std::expected<ParquetFile, ReadError> {
    auto state = open_state(bytes, options);
    if (!state) return std::unexpected(state.error());
    return ParquetFile(std::move(*state));
  });
}

const Schema& ParquetFile::schema() const { return state_->schema; }
// The cast cannot turn a negative number into a huge one, because check_row_groups refuses
// negative counts when the file is opened.
std::uint64_t ParquetFile::row_count() const { return static_cast<std::uint64_t>(state_->metadata.num_rows); }
std::size_t ParquetFile::row_group_count() const { return state_->metadata.row_groups.size(); }
const std::vector<KeyValue>& ParquetFile::key_value_metadata() const { return state_->metadata.key_value_metadata; }

std::optional<std::string_view> ParquetFile::created_by() const {
  if (!state_->metadata.created_by) return std::nullopt;
  // The view points into the shared state, so it must not be used after the last file object that
  // holds this state is gone.
  return *state_->metadata.created_by;
}

std::optional<std::size_t> ParquetFile::find_column(std::string_view name) const {
  const auto& fields = state_->schema.fields;
  // Names are not checked for duplicates, so the first column of that name is the one found.
  const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
  if (it == fields.end()) return std::nullopt;
  return static_cast<std::size_t>(it - fields.begin());
}

namespace {

// Bytes one column's values take in memory, without its texts.
std::uint64_t fixed_decoded_bytes(const ParquetFile::State& state, std::size_t index) {
  const Field& field = state.schema.fields[index];
  std::uint64_t width = 0;
  switch (field.type) {
    case DataType::kUInt32:
    case DataType::kInt32:
    case DataType::kFloat32:
    // A dictionary column takes one 32-bit key per row here; its distinct texts count against the
    // allowance for texts.
    case DataType::kDictionaryUtf8: width = 4; break;
    case DataType::kUInt64:
    case DataType::kInt64:
    case DataType::kFloat64: width = 8; break;
    case DataType::kUtf8: width = sizeof(std::uint64_t); break;
  }
  const auto rows = static_cast<std::uint64_t>(state.metadata.num_rows);
  // One bit per row, rounded up with a byte to spare. A nullable 32-bit column of 100 rows comes
  // to 400 + 13 = 413 bytes.
  const std::uint64_t validity = field.nullable ? rows / 8 + 1 : 0;
  const std::uint64_t values = saturating_multiply(rows, width);
  return values > UINT64_MAX - validity ? UINT64_MAX : values + validity;
}

// One column's rows, decoded chunk by chunk on any threads: each row group's
// chunk goes straight to its rows of the column, and `finish` joins what
// cannot be written in place.
class ColumnRead {
 public:
  virtual ~ColumnRead() = default;
  // Thread safe for distinct groups.
  virtual std::expected<void, ReadError> decode(std::size_t group) = 0;
  // Called once, after every decode has succeeded: it moves the collected values out and leaves
  // the object empty.
  virtual ColumnArray finish() = 0;
};

struct ReadContext {
  const ParquetFile::State& state;
  std::vector<std::size_t> first_rows;  // of each row group, then the row count
  SharedTextBudget& read_texts;         // what is left of the read's decoded bytes for texts
};

std::vector<std::size_t> first_rows_of(const ParquetFile::State& state) {
  // Holds one entry more than there are groups. Groups of 100 and 50 rows give 0, 100, 150, so the
  // rows of group g run from entry g to entry g + 1 and the last entry is the row count.
  std::vector<std::size_t> first_rows{0};
  for (const auto& group : state.metadata.row_groups) {
    first_rows.push_back(first_rows.back() + static_cast<std::size_t>(group.num_rows));
  }
  return first_rows;
}

template <class P>
ChunkReader<P> chunk_reader(const ParquetFile::State& state, std::size_t index, std::size_t group, TextBudget& texts) {
  const auto& row_group = state.metadata.row_groups[group];
  const auto& meta = *row_group.columns[index].meta_data;
  const auto start = static_cast<std::size_t>(meta.dictionary_page_offset.value_or(meta.data_page_offset));
  const auto chunk = state.bytes.subspan(start, static_cast<std::size_t>(meta.total_compressed_size));
  // The codec, the chunk's metadata and its bounds were checked when the file was opened, so they
  // are used here without a test. The reader keeps references to the options and to `texts`, which
  // must outlive it.
  return ChunkReader<P>(chunk, *compression_of(meta.codec), state.schema.fields[index].nullable,
                        static_cast<std::size_t>(row_group.num_rows), state.options, texts);
}

std::unexpected<ReadError> fail_in_column(const Field& field, const ReadError& error) {
  return fail(fmt::format("column {}: {}", field.name, error.message));
}

// The page headers of one chunk, checked before anything is set aside for its values.
std::expected<void, ReadError> check_chunk(const ParquetFile::State& state, std::size_t index, std::size_t group) {
  // Scanning headers takes no texts, so empty budgets will do. For the same reason one value type
  // serves for columns of any type.
  SharedTextBudget no_texts(0);
  TextBudget texts(no_texts, no_texts);
  if (auto checked = chunk_reader<std::int32_t>(state, index, group, texts).check(); !checked) {
    return fail_in_column(state.schema.fields[index], checked.error());
  }
  return {};
}

template <class P, class Logical>
std::expected<void, ReadError> decode_chunk(const ParquetFile::State& state, std::size_t index, std::size_t group,
                                            TextBudget& texts, Logical* rows, std::vector<bool>& validity,
                                            DictionaryKeys* keys) {
  auto reader = chunk_reader<P>(state, index, group, texts);
  if (keys != nullptr) reader.collect_keys_into(*keys);
  if (auto read = reader.read(rows, validity); !read) return fail_in_column(state.schema.fields[index], read.error());
  return {};
}

// The column's validity from its chunks', which start at `first_rows`; empty
// when no row is null. Chunks are searched and copied on threads of their
// own: each copies the words of bits that lie wholly in its rows, and the few
// bits of words that two chunks share are copied afterwards.
std::vector<bool> join_validity(const std::vector<std::vector<bool>>& chunks,
                                const std::vector<std::size_t>& first_rows) {
  // One byte per chunk instead of a vector<bool>, whose packed bits several threads could not set
  // without disturbing each other's.
  std::vector<std::uint8_t> has_nulls(chunks.size(), 0);
  tavik_foundation::parallel_for_each_index(chunks.size(), [&](std::size_t chunk) {
    has_nulls[chunk] = std::find(chunks[chunk].begin(), chunks[chunk].end(), false) != chunks[chunk].end() ? 1 : 0;
  });
  // An empty result stands for a column without nulls, which spares such columns the joined copy.
  if (std::ranges::find(has_nulls, std::uint8_t{1}) == has_nulls.end()) return {};
  constexpr std::size_t kWordBits = 64;
  std::vector<bool> joined(first_rows.back(), true);
  const auto whole_words = [&](std::size_t chunk) {
    const std::size_t begin = first_rows[chunk];
    const std::size_t end = first_rows[chunk + 1];
    // Rounds the start up and the end down to whole words. Rows 100 to 299 give 128 to 255 for the
    // thread and leave 100 to 127 and 256 to 299 for later. A chunk inside one word, such as rows
    // 70 to 89, gives an empty range at 90.
    const std::size_t inner_begin = std::min((begin + kWordBits - 1) / kWordBits * kWordBits, end);
    const std::size_t inner_end = std::max(inner_begin, end / kWordBits * kWordBits);
    return std::pair(inner_begin, inner_end);
  };
  const auto copy = [&](std::size_t chunk, std::size_t from, std::size_t to) {
    const std::vector<bool>& bits = chunks[chunk];
    const std::size_t begin = first_rows[chunk];
    for (std::size_t row = from; row < to; ++row) {
      // The joined bits start out true, so only nulls are written and chunks without any can be
      // skipped.
      if (!bits[row - begin]) joined[row] = false;
    }
  };
  tavik_foundation::parallel_for_each_index(chunks.size(), [&](std::size_t chunk) {
    if (has_nulls[chunk] == 0) return;
    const auto [from, to] = whole_words(chunk);
    copy(chunk, from, to);
  });
  // Runs on one thread after the parallel part has ended, because neighbouring chunks may write to
  // the same word here.
  for (std::size_t chunk = 0; chunk < chunks.size(); ++chunk) {
    if (has_nulls[chunk] == 0) continue;
    const auto [from, to] = whole_words(chunk);
    copy(chunk, first_rows[chunk], from);
    copy(chunk, to, first_rows[chunk + 1]);
  }
  return joined;
}

// Storage for a column's `rows` values, cleared. Large columns ask for huge
// pages, and every thread of the read takes its share of the first touches: a
// fresh page costs the kernel more to hand out than the clearing that follows,
// and one thread per column would pay for all of them alone. The touches
// write one byte a page; the clearing itself is the vector's.
template <class T>
std::vector<T> column_storage(std::size_t rows) {
  std::vector<T> values;
  values.reserve(rows);
  auto* const bytes = reinterpret_cast<unsigned char*>(values.data());
  const std::size_t size = rows * sizeof(T);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(bytes);
  // Rounded up, and the end below rounded down, so that only huge pages lying wholly in the buffer
  // are advised. Of 5 MiB that start 1 MiB past a boundary, the middle 4 MiB qualify.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  // Only advice: where it is refused the pages are as before.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  // One task per 2 MiB, rounded up: 5 MiB give three blocks, the last of them cut off at the
  // buffer's end. No rows give no blocks.
  tavik_foundation::parallel_for_each_index((size + kHugePage - 1) / kHugePage, [&](std::size_t block) {
    const std::size_t begin = block * kHugePage;
    const std::size_t end = std::min<std::size_t>(begin + kHugePage, size);
    for (std::size_t at = begin; at < end; at += 4096) bytes[at] = 0;
  });
  // Comes after the touches and stays within the reserved capacity, so the buffer does not move.
  // It sets every value to zero, and that is what a null row's slot holds in the end.
  values.resize(rows);
  return values;
}

template <class Logical, class P>
class ValueColumnRead final : public ColumnRead {
 public:
  ValueColumnRead(const ReadContext& context, std::size_t index)
      : context_(context),
        index_(index),
        column_texts_(context.state.options.max_text_bytes),
        values_(column_storage<Logical>(context.first_rows.back())),
        validity_(context.state.metadata.row_groups.size()) {}

  std::expected<void, ReadError> decode(std::size_t group) override {
    TextBudget texts(column_texts_, context_.read_texts);
    // Groups cover separate ranges of rows, so chunks can write to the same vector at once without
    // a lock.
    Logical* rows = values_.data() + context_.first_rows[group];
    return decode_chunk<P>(context_.state, index_, group, texts, rows, validity_[group], nullptr);
  }

  ColumnArray finish() override {
    return ColumnArray(std::move(values_), join_validity(validity_, context_.first_rows));
  }

 private:
  const ReadContext& context_;
  std::size_t index_;
  SharedTextBudget column_texts_;
  std::vector<Logical> values_;
  std::vector<std::vector<bool>> validity_;  // by row group
};

// Each chunk's texts go to a buffer of its own; `finish` joins them.
class TextColumnRead final : public ColumnRead {
 public:
  TextColumnRead(const ReadContext& context, std::size_t index)
      : context_(context),
        index_(index),
        column_texts_(context.state.options.max_text_bytes),
        texts_(context.state.metadata.row_groups.size()),
        validity_(context.state.metadata.row_groups.size()) {}

  std::expected<void, ReadError> decode(std::size_t group) override {
    TextBudget texts(column_texts_, context_.read_texts);
    // The number of rows is known before decoding, as every row adds an entry, nulls included.
    texts_[group].reserve(context_.first_rows[group + 1] - context_.first_rows[group], 0);
    return decode_chunk<std::string>(context_.state, index_, group, texts, &texts_[group], validity_[group], nullptr);
  }

  ColumnArray finish() override {
    return ColumnArray(TextValues::concatenate(texts_), join_validity(validity_, context_.first_rows));
  }

 private:
  const ReadContext& context_;
  std::size_t index_;
  SharedTextBudget column_texts_;
  std::vector<TextValues> texts_;            // by row group
  std::vector<std::vector<bool>> validity_;  // by row group
};

// Each chunk collects keys into its own dictionary; `finish` maps them into
// the column's, which holds each text once in order of first use.
class DictionaryColumnRead final : public ColumnRead {
 public:
  DictionaryColumnRead(const ReadContext& context, std::size_t index)
      : context_(context),
        index_(index),
        column_texts_(context.state.options.max_text_bytes),
        keys_(context.state.metadata.row_groups.size()),
        validity_(context.state.metadata.row_groups.size()) {}

  std::expected<void, ReadError> decode(std::size_t group) override {
    TextBudget texts(column_texts_, context_.read_texts);
    // No rows are passed, since the reader writes none when it is given keys to fill.
    return decode_chunk<std::string, TextValues>(context_.state, index_, group, texts, nullptr, validity_[group],
                                                 &keys_[group]);
  }

  ColumnArray finish() override {
    DictionaryKeys column;
    std::vector<std::uint32_t> keys = column_storage<std::uint32_t>(context_.first_rows.back());
    std::vector<std::uint32_t> remap;
    // Groups are taken in file order on one thread, so the column's dictionary does not depend on
    // which chunk was decoded first.
    for (std::size_t group = 0; group < keys_.size(); ++group) {
      remap.clear();
      // Turns chunk keys into column keys. If the first chunk has the dictionary "a", "b" and the
      // second "b", "c", the second one's table is 1, 2 and the column ends up with "a", "b", "c".
      for (const std::string& text : keys_[group].dictionary) remap.push_back(column.intern(text));
      const std::vector<std::uint32_t>& chunk_keys = keys_[group].keys;
      const std::vector<bool>& validity = validity_[group];
      std::uint32_t* rows = keys.data() + context_.first_rows[group];
      std::size_t next = 0;
      for (std::size_t row = 0; row < validity.size(); ++row) {
        // Chunk keys exist for present rows only, so `next` moves on just for these. A null row
        // keeps the 0 from the cleared storage, and its validity bit says that it means nothing.
        if (validity[row]) rows[row] = remap[chunk_keys[next++]];
      }
      // Drops the chunk's keys and texts as soon as they are merged, so that not all chunks are
      // held next to the finished column.
      keys_[group] = {};
    }
    DictionaryColumn values;
    values.dictionary = std::move(column.dictionary);
    values.keys = std::move(keys);
    return ColumnArray(std::move(values), join_validity(validity_, context_.first_rows));
  }

 private:
  const ReadContext& context_;
  std::size_t index_;
  SharedTextBudget column_texts_;
  std::vector<DictionaryKeys> keys_;         // by row group
  std::vector<std::vector<bool>> validity_;  // by row group
};

std::unique_ptr<ColumnRead> column_read(const ReadContext& context, std::size_t index) {
  switch (context.state.schema.fields[index].type) {
    // The first type is what the column holds, the second what the file stores. Only the signed
    // forms are decoded, and write_rows carries their bits over. The second type must match the
    // physical type that check_row_groups has required.
    case DataType::kUInt32: return std::make_unique<ValueColumnRead<std::uint32_t, std::int32_t>>(context, index);
    case DataType::kUInt64: return std::make_unique<ValueColumnRead<std::uint64_t, std::int64_t>>(context, index);
    case DataType::kInt32: return std::make_unique<ValueColumnRead<std::int32_t, std::int32_t>>(context, index);
    case DataType::kInt64: return std::make_unique<ValueColumnRead<std::int64_t, std::int64_t>>(context, index);
    case DataType::kFloat32: return std::make_unique<ValueColumnRead<float, float>>(context, index);
    case DataType::kFloat64: return std::make_unique<ValueColumnRead<double, double>>(context, index);
    case DataType::kUtf8: return std::make_unique<TextColumnRead>(context, index);
    case DataType::kDictionaryUtf8: return std::make_unique<DictionaryColumnRead>(context, index);
  }
  return nullptr;
}

// Runs `task(i)` for every `i` below `count` on the threads of the caller's
// task arena and hands back the failure of the lowest `i`, whichever thread
// met it. No exception crosses the thread pool, and a task that runs out of
// memory only sets its flag: it may have none left to describe the failure.
template <class Task>
std::expected<void, ReadError> run_tasks(std::size_t count, Task task) {
  // Each task writes only its own slot, so no lock is needed. Both lists are allocated before the
  // threads start.
  std::vector<std::expected<void, ReadError>> results(count);
  std::vector<std::uint8_t> out_of_memory(count, 0);
  tavik_foundation::parallel_for_each_index(count, [&](std::size_t i) {
    try {
      results[i] = task(i);
    } catch (const std::bad_alloc&) {
      out_of_memory[i] = 1;
    } catch (const std::exception& error) {
      try {
        results[i] = fail(fmt::format("reading the file failed: {}", error.what()));
      } catch (...) {
        out_of_memory[i] = 1;
      }
    }
  });
  for (std::size_t i = 0; i < count; ++i) {
    // Tested before the slot's result, which still holds its initial success when the task ran out
    // of memory.
    if (out_of_memory[i] != 0) return fail("there is not enough memory to read the file");
    if (!results[i]) return std::unexpected(std::move(results[i].error()));
  }
  return {};
}

// Every chunk of `columns` in every row group is decoded as a task of its
// own; a failure names the first failed chunk in column order, then row
// group order.
std::expected<std::vector<ColumnArray>, ReadError> read_columns(const ParquetFile::State& state,
                                                                std::span<const std::size_t> columns,
                                                                std::uint64_t text_allowance) {
  SharedTextBudget read_texts(text_allowance);
  // The context refers to `read_texts` and the column readers refer to the context, so both are
  // declared before `reads` and outlive it.
  const ReadContext context{state, first_rows_of(state), read_texts};
  const std::size_t groups = state.metadata.row_groups.size();
  // Tasks are numbered column by column. With 2 groups, task 5 is group 1 of the third column in
  // the list. A file without row groups has no tasks, so the division by `groups` is never
  // reached.
  const std::size_t chunks = columns.size() * groups;
  // A small file can claim many rows: every page header is checked before
  // the columns' storage is set aside.
  if (auto checked = run_tasks(
          chunks, [&](std::size_t task) { return check_chunk(state, columns[task / groups], task % groups); });
      !checked) {
    return std::unexpected(checked.error());
  }
  // Each column sets aside (and clears) its storage on a thread of its own,
  // then decodes its chunks as tasks of their own: threads that no column's
  // storage waits on decode the chunks of columns that are ready.
  std::vector<std::unique_ptr<ColumnRead>> reads(columns.size());
  if (auto decoded = run_tasks(columns.size(),
                               [&](std::size_t i) -> std::expected<void, ReadError> {
                                 // Each task fills its own entry, and the inner run returns only
                                 // when the column's chunks are done, so no chunk sees a reader
                                 // that is not yet built.
                                 reads[i] = column_read(context, columns[i]);
                                 if (!reads[i]) return fail("unknown column type");
                                 return run_tasks(groups, [&](std::size_t group) { return reads[i]->decode(group); });
                               });
      !decoded) {
    return std::unexpected(decoded.error());
  }
  std::vector<ColumnArray> out(reads.size());
  if (auto finished = run_tasks(reads.size(),
                                [&](std::size_t i) -> std::expected<void, ReadError> {
                                  // Reached only when all chunks of all columns have decoded, so
                                  // no half-filled column is ever joined.
                                  out[i] = reads[i]->finish();
                                  return {};
                                });
      !finished) {
    return std::unexpected(finished.error());
  }
  return out;
}

}  // namespace

std::expected<ColumnArray, ReadError> ParquetFile::read_column(std::size_t index) const {
  return without_exceptions([&]() -> std::expected<ColumnArray, ReadError> {
    const auto& fields = state_->schema.fields;
    if (index >= fields.size()) {
      return fail(fmt::format("column {} asked of a table with {} columns", index, fields.size()));
    }
    // Worked out from the row count in the footer alone, so an oversized column is refused before
    // any page is looked at.
    const std::uint64_t fixed = fixed_decoded_bytes(*state_, index);
    const std::uint64_t limit = state_->options.max_decoded_bytes;
    if (fixed > limit) {
      return fail(fmt::format("column {} would take {} bytes, more than the reader allows ({})", fields[index].name,
                              fixed, limit));
    }
    // What the fixed part leaves of the limit becomes the allowance for texts. The test above
    // keeps this subtraction from wrapping.
    auto columns = read_columns(*state_, std::span(&index, 1), limit - fixed);
    if (!columns) return std::unexpected(columns.error());
    return std::move(columns->front());
  });
}

std::expected<Table, ReadError> ParquetFile::read_table() const {
  return without_exceptions([&]() -> std::expected<Table, ReadError> {
    const std::size_t count = state_->schema.fields.size();
    std::uint64_t fixed = 0;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t column = fixed_decoded_bytes(*state_, i);
      // The sum is clamped like the products, so a table of many huge columns cannot wrap round to
      // a size below the limit.
      fixed = column > UINT64_MAX - fixed ? UINT64_MAX : fixed + column;
      indices.push_back(i);
    }
    const std::uint64_t limit = state_->options.max_decoded_bytes;
    if (fixed > limit) {
      return fail(fmt::format("the table would take {} bytes, more than the reader allows ({})", fixed, limit));
    }
    // All columns draw their texts from this one allowance, so the limit holds for the whole table
    // and not for each column by itself.
    auto columns = read_columns(*state_, indices, limit - fixed);
    if (!columns) return std::unexpected(columns.error());
    Table table;
    table.schema = state_->schema;
    table.columns = std::move(*columns);
    return table;
  });
}

namespace {

std::optional<ColumnChunkInfo> chunk_info_of(const ParquetFile::State& state, std::size_t index) {
  // Describes the chunk in the first row group only, so a file without row groups has nothing to
  // report.
  if (state.metadata.row_groups.empty() || index >= state.schema.fields.size()) return std::nullopt;
  const auto& meta = *state.metadata.row_groups.front().columns[index].meta_data;
  ColumnChunkInfo info;
  info.compression = *compression_of(meta.codec);
  const auto start = static_cast<std::size_t>(meta.dictionary_page_offset.value_or(meta.data_page_offset));
  const auto chunk = state.bytes.subspan(start, static_cast<std::size_t>(meta.total_compressed_size));
  std::size_t pos = 0;
  // Goes on to the end of the chunk rather than stopping at its last row as the reader does, so
  // bytes that are no page header make the result empty.
  while (pos < chunk.size()) {
    std::size_t header_size = 0;
    const auto header = format::decode_page_header(chunk.subspan(pos), header_size);
    if (!header || header->compressed_page_size < 0 ||
        static_cast<std::size_t>(header->compressed_page_size) > chunk.size() - pos - header_size) {
      return std::nullopt;
    }
    // Steps over the header and the stored bytes without decompressing them, since the headers
    // alone answer the question.
    pos += header_size + static_cast<std::size_t>(header->compressed_page_size);
    if (header->type == format::PageType::kDictionaryPage) info.has_dictionary_page = true;
    if (header->type == format::PageType::kDataPage && header->data_page) {
      const auto encoding = encoding_of(header->data_page->encoding);
      if (!encoding) return std::nullopt;
      // Each encoding is listed once, in order of first use: a chunk that moves from dictionary
      // pages to plain ones lists the dictionary encoding first and then the plain one.
      if (std::find(info.data_encodings.begin(), info.data_encodings.end(), *encoding) == info.data_encodings.end()) {
        info.data_encodings.push_back(*encoding);
      }
    }
  }
  return info;
}

}  // namespace

std::optional<ColumnChunkInfo> ParquetFile::chunk_info(std::size_t index) const {
  // The result has no place for an error, so a failed allocation looks the same to the caller as a
  // chunk that cannot be described.
  try {
    return chunk_info_of(*state_, index);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tavik_parquet
