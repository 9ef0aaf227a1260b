// Parquet files arrive inside archives from disk and the network: opening
// and reading any bytes must end in a table or an error, never a crash, and
// a table that reads must survive being written in row groups and read again.

#include <cstddef>
#include <cstdint>

#include "tavik_foundation/panic.hpp"
#include "tavik_parquet/reader.hpp"
#include "tavik_parquet/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavik_parquet::ReadOptions limits;
  limits.max_rows = 1 << 16;
  limits.max_page_bytes = 1 << 20;
  limits.max_text_bytes = 1 << 22;
  limits.max_columns = 256;
  limits.max_decoded_bytes = 1 << 26;
  const auto file = tavik_parquet::ParquetFile::open({data, size}, limits);
  if (!file) return 0;
  for (std::size_t i = 0; i < file->schema().fields.size(); ++i) (void)file->chunk_info(i);
  const auto table = file->read_table();
  if (!table) return 0;
  // Whatever the reader accepts is a well-formed table that our writer takes,
  // here in row groups of a size the input picks, which read back the same.
  tavik_parquet::WriteOptions options;
  options.max_rows_per_group = 1 + size % 257;
  const auto written = tavik_parquet::write_table(*table, options);
  TAVIK_ASSERT(written.has_value(), "a table we read is refused by the writer: {}", written.error().message);
  const auto again = tavik_parquet::ParquetFile::open(*written, limits);
  TAVIK_ASSERT(again.has_value(), "a table we read does not reopen after being written");
  TAVIK_ASSERT(
      again->row_group_count() == (table->row_count() + options.max_rows_per_group - 1) / options.max_rows_per_group,
      "a table of {} rows is written in {} row groups of {}", table->row_count(), again->row_group_count(),
      options.max_rows_per_group);
  const auto reread = again->read_table();
  TAVIK_ASSERT(reread.has_value() && reread->schema == table->schema, "a rewritten table reads back differently");
  for (std::size_t i = 0; i < table->columns.size(); ++i) {
    TAVIK_ASSERT(reread->columns[i] == table->columns[i], "column {} reads back differently", i);
  }
  return 0;
}
