#pragma once
// Reads the Parquet files that `write_table` produces (flat tables of the
// `DataType` columns; plain, dictionary and delta-binary-packed pages;
// uncompressed, LZ4_RAW or zstd) from bytes in memory that may be damaged or
// hostile: every length, offset and count is checked before use and every
// failure is a `ReadError`. A `ParquetFile` only refers to the bytes it was
// opened on, which the caller keeps alive; its const methods are thread safe.
// A read decodes each column chunk of each row group as a task of its own on
// the caller's oneTBB task arena (a `tbb::task_arena` of one thread reads on
// that thread alone).
// No exception leaves the reader: running out of memory is a `ReadError` too.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_parquet/table.hpp"
#include "tavik_parquet/writer.hpp"

namespace tavik_parquet {

// Bounds on what a file may make the reader allocate. The defaults are what
// `write_table` produces at most. Page headers are checked against them before
// any page is decoded, so a file that claims more ends in an error at once.
inline constexpr std::uint64_t kMaxReadColumns = 4096;
inline constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

struct ReadOptions {
  std::uint64_t max_rows = kMaxTableRows;
  std::uint64_t max_page_rows = kMaxPageRows;
  std::uint64_t max_page_bytes = kMaxPageBytes;
  // Total text of one column, since dictionary keys can repeat a long text cheaply.
  std::uint64_t max_text_bytes = std::uint64_t{1} << 32;
  std::uint64_t max_columns = kMaxReadColumns;
  // What one `read_table` (or `read_column`) may hand out: each column's rows
  // times the size of one value in memory, plus the texts. A few bytes of
  // run-length data stand for any number of rows, so a small file could
  // otherwise claim gigabytes; the fixed part is checked before any page is
  // decoded, the texts as they are decoded. Reading one column takes up to
  // twice its share while its values are converted.
  std::uint64_t max_decoded_bytes = kMaxDecodedBytes;
};

struct ReadError {
  std::string message;
};

// What the footer says about one column chunk.
struct ColumnChunkInfo {
  Compression compression = Compression::kUncompressed;
  std::vector<Encoding> data_encodings;  // of its data pages, in order of first use
  bool has_dictionary_page = false;
};

class ParquetFile {
 public:
  static std::expected<ParquetFile, ReadError> open(std::span<const std::uint8_t> bytes,
                                                    const ReadOptions& options = {});

  // From the Arrow schema in the footer when there is one, else from the
  // Parquet column types.
  const Schema& schema() const;
  std::uint64_t row_count() const;
  std::size_t row_group_count() const;
  const std::vector<KeyValue>& key_value_metadata() const;
  std::optional<std::string_view> created_by() const;

  std::optional<std::size_t> find_column(std::string_view name) const;
  // All rows of one column, over every row group.
  std::expected<ColumnArray, ReadError> read_column(std::size_t index) const;
  std::expected<Table, ReadError> read_table() const;
  // The first row group's chunk of a column; none when the file has no rows.
  std::optional<ColumnChunkInfo> chunk_info(std::size_t index) const;

  struct State;  // the parsed footer, opaque to callers

 private:
  explicit ParquetFile(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace tavik_parquet
