#pragma once
// The data kit: a run's measured data as named column tables plus named
// documents, built in memory (`Datakit`) and stored as one zip archive holding
// a JSON manifest, one Parquet file per table (stored, so it is read straight
// from the archive bytes) and one deflated entry per document. The runner
// writes one per finished run; the run storage reopens them (`DatakitArchive`)
// to list runs and compute their scores. Every failure is a `DatakitError`
// value; nothing here logs. `Datakit` and `Table` are plain values (one
// thread at a time); an opened `DatakitArchive` is immutable, shares its
// buffer between copies, and may be read from several threads at once.
//
// Usage:
//   using namespace orsane_datakit;
//   auto table = Table::create("frames", {Column("frame", ColumnArray(std::vector<std::uint32_t>{0, 1})),
//                                         Column("simulation_time_ns", ...).with_unit(NamedUnit::Ns)
//                                             .with_label("Simulation time").with_nullable(true)});
//   Datakit kit;
//   if (auto added = kit.add_table(std::move(*table)); !added) { /* DuplicateName */ }
//   kit.insert_document("client_data", record_json_text);
//   std::expected<std::vector<std::uint8_t>, DatakitError> bytes = kit.write();
//
//   auto archive = DatakitArchive::open(std::move(*bytes));   // validates manifest, entries, footers
//   std::optional<std::span<const std::uint8_t>> doc = archive->document("client_data");
//   std::expected<ColumnArray, DatakitError> col = archive->read_column("frames", "frame");
//   fmt::print("{}", col.error());   // the display text, e.g. "no table frames"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tavik_parquet/reader.hpp>
#include <tavik_parquet/table.hpp>

namespace orsane_datakit {

using tavik_parquet::ColumnArray;
using tavik_parquet::DataType;

// The one error of the data kit. `kind` says which fields are set; the
// display text is `message()` (also what fmt prints).
struct DatakitError {
  enum class Kind : std::uint8_t {
    InvalidName,         // kind_word, name
    DuplicateName,       // kind_word, name
    InvalidTable,        // table, reason
    WriteTable,          // table, source
    InvalidFile,         // reason
    UnsupportedVersion,  // version
    MissingTable,        // name
    MissingColumn,       // table, column
    ColumnType,          // table, column, expected, actual
    ReadTable,           // table, source
    DecodeTable,         // table, source
    Io,                  // source
    Zip,                 // source
    Json,                // source
  };

  Kind kind = Kind::Io;
  std::string kind_word;  // "table", "column" or "document"
  std::string name;
  std::string table;
  std::string column;
  std::string reason;
  std::string source;  // the underlying library's message
  std::string expected;
  std::string actual;
  std::uint32_t version = 0;

  static DatakitError invalid_name(std::string_view kind_word, std::string_view name);
  static DatakitError duplicate_name(std::string_view kind_word, std::string_view name);
  static DatakitError invalid_table(std::string_view table, std::string reason);
  static DatakitError write_table(std::string_view table, std::string source);
  static DatakitError invalid_file(std::string reason);
  static DatakitError unsupported_version(std::uint32_t version);
  static DatakitError missing_table(std::string_view name);
  static DatakitError missing_column(std::string_view table, std::string_view column);
  static DatakitError column_type(std::string_view table, std::string_view column, std::string_view expected,
                                  std::string_view actual);
  static DatakitError read_table(std::string_view table, std::string source);
  static DatakitError decode_table(std::string_view table, std::string source);
  static DatakitError io(std::string source);
  static DatakitError zip(std::string source);
  static DatakitError json(std::string source);

  // The text shown to people, e.g. "duplicate table frames".
  std::string message() const;
  // For logs: the variant and its fields, e.g. `MissingColumn { table: "frames", column: "x" }`.
  std::string structured() const;

  friend bool operator==(const DatakitError&, const DatakitError&) = default;
};

// Nothing, or `InvalidName` naming `kind_word` and the name.
std::expected<void, DatakitError> validate_name(std::string_view kind_word, std::string_view name);

enum class NamedUnit : std::uint8_t {
  Ns,
  Ms,
  S,
  Percent,
  Ratio,
  Count,
  Watt,
  Joule,
  Mhz,
  Millivolt,
  Celsius,
  Bytes,
  Mib,
  Rpm,
};

// A column's physical unit: a named unit or any other text, kept unchanged.
class Unit {
 public:
  Unit(NamedUnit unit) : value_(unit) {}  // implicit: units read as values
  static Unit custom(std::string text) { return Unit(std::move(text)); }

  std::string_view as_str() const;
  std::optional<NamedUnit> named() const;

  friend bool operator==(const Unit&, const Unit&) = default;

 private:
  explicit Unit(std::string text) : value_(std::move(text)) {}
  std::variant<NamedUnit, std::string> value_;
};

// One column handed to `Table::create`: a name, optional label and unit, the
// values, and whether nulls are allowed (not unless set).
struct Column {
  std::string name;
  std::optional<std::string> label;
  std::optional<Unit> unit;
  ColumnArray values;
  bool nullable = false;

  Column(std::string column_name, ColumnArray column_values)
      : name(std::move(column_name)), values(std::move(column_values)) {}
  Column&& with_label(std::string text) && {
    label = std::move(text);
    return std::move(*this);
  }
  Column&& with_unit(Unit column_unit) && {
    unit = std::move(column_unit);
    return std::move(*this);
  }
  Column&& with_nullable(bool allow_nulls) && {
    nullable = allow_nulls;
    return std::move(*this);
  }

  // The schema field: name, type, nullable, metadata "unit" then "label" where set.
  tavik_parquet::Field to_field() const;
};

// A validated table: a valid name, unique valid column names, equal row
// counts, and no nulls where the field is not nullable.
class Table {
 public:
  static std::expected<Table, DatakitError> create(std::string name, std::vector<Column> columns);

  const std::string& name() const { return name_; }
  const tavik_parquet::Schema& schema() const { return data_.schema; }
  const tavik_parquet::Table& data() const { return data_; }
  std::size_t row_count() const { return data_.row_count(); }
  // The column of that name, or null.
  const ColumnArray* find_column(std::string_view column) const;

  // One Parquet file: LZ4_RAW pages, one row group, delta-encoded integers
  // without dictionaries, the Arrow schema (with field metadata) in the footer.
  std::expected<std::vector<std::uint8_t>, tavik_parquet::WriteError> encode_parquet() const;

 private:
  Table(std::string name, tavik_parquet::Table data) : name_(std::move(name)), data_(std::move(data)) {}
  std::string name_;
  tavik_parquet::Table data_;
};

// A kit under construction: tables and documents in insertion order, names
// unique within each (a table and a document may share a name).
class Datakit {
 public:
  // `DuplicateName` (kind "table") when the name is taken; the kit is unchanged.
  std::expected<void, DatakitError> add_table(Table table);
  // Replaces the bytes of an existing document in place, else appends.
  std::expected<void, DatakitError> insert_document(std::string_view name, std::span<const std::uint8_t> bytes);
  std::expected<void, DatakitError> insert_document(std::string_view name, std::string_view text);

  // The whole archive; nothing is written anywhere else.
  std::expected<std::vector<std::uint8_t>, DatakitError> write() const;

  bool has_table(std::string_view name) const;
  const Table* find_table(std::string_view name) const;
  std::expected<std::size_t, DatakitError> row_count(std::string_view table) const;
  // The column as held by the kit (valid while the kit lives and is unchanged).
  std::expected<const ColumnArray*, DatakitError> column(std::string_view table, std::string_view column) const;

  const std::vector<Table>& tables() const { return tables_; }
  struct Document {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Document>& documents() const { return documents_; }

 private:
  std::vector<Table> tables_;
  std::vector<Document> documents_;
};

// An opened archive: the bytes, each table's Parquet footer (its data read
// straight from the bytes on request) and the documents, decompressed.
class DatakitArchive {
 public:
  static std::expected<DatakitArchive, DatakitError> open(std::vector<std::uint8_t> bytes);
  static std::expected<DatakitArchive, DatakitError> open(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  std::optional<std::span<const std::uint8_t>> document(std::string_view name) const;
  bool has_table(std::string_view name) const;
  std::expected<std::size_t, DatakitError> row_count(std::string_view table) const;
  // All rows of one column.
  std::expected<ColumnArray, DatakitError> read_column(std::string_view table, std::string_view column) const;
  // The table's schema as stored (field metadata included).
  std::expected<const tavik_parquet::Schema*, DatakitError> schema(std::string_view table) const;

  // Names in sorted order.
  std::vector<std::string> table_names() const;
  std::vector<std::string> document_names() const;

 private:
  struct StoredTable {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::optional<tavik_parquet::ParquetFile> file;  // set once the footer is read
  };
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
  std::map<std::string, StoredTable, std::less<>> tables_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> documents_;
};

}  // namespace orsane_datakit

template <>
struct fmt::formatter<orsane_datakit::DatakitError> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const orsane_datakit::DatakitError& error, Context& context) const {
    return fmt::formatter<std::string_view>::format(error.message(), context);
  }
};
