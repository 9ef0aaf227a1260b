/*
 * Builds data kits and opens them again. A kit is a zip with a small JSON manifest, one Parquet
 * file per table and free-form documents. On the way out, `Table::create` checks names and row
 * counts, `Datakit` gathers tables and documents, and `write` encodes them entry by entry. On the
 * way in, `DatakitArchive::open` checks the manifest before it looks at other entries, copies
 * documents out, and leaves table bytes in the shared buffer, to be decoded column by column on
 * request. Both directions share the entry names below and report failures as `DatakitError`.
 */
#include "orsane_datakit/datakit.hpp"

#include <fmt/format.h>
#include <orsane_highscore_api/record_json.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_parquet/writer.hpp>
#include <tavik_zip/reader.hpp>
#include <tavik_zip/writer.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace orsane_datakit {

namespace {

// `write` adds the manifest under this name and `open` looks it up by the same one; a zip without
// it is refused as not being a datakit file.
constexpr std::string_view kManifestEntry = "datakit.json";
constexpr std::string_view kFormat = "datakit";
// `open` compares for equality, so raising this number makes kits written with the old one fail
// with `UnsupportedVersion`.
constexpr std::uint32_t kVersion = 1;
// `write` puts prefix and suffix around the table name and `open` cuts them off again: table
// "frames" is stored as "tables/frames.parquet".
constexpr std::string_view kTablePrefix = "tables/";
constexpr std::string_view kTableSuffix = ".parquet";
constexpr std::string_view kDocumentPrefix = "documents/";

// Texts stored as a column's "unit" metadata. `Unit::as_str` asserts that it finds its unit here,
// so a new `NamedUnit` needs a row, and the array size has to grow with it.
constexpr std::array<std::pair<NamedUnit, std::string_view>, 14> NAMED = {{
    {NamedUnit::Ns, "ns"},
    {NamedUnit::Ms, "ms"},
    {NamedUnit::S, "s"},
    {NamedUnit::Percent, "percent"},
    {NamedUnit::Ratio, "ratio"},
    {NamedUnit::Count, "count"},
    {NamedUnit::Watt, "watt"},
    {NamedUnit::Joule, "joule"},
    {NamedUnit::Mhz, "mhz"},
    {NamedUnit::Millivolt, "millivolt"},
    {NamedUnit::Celsius, "celsius"},
    {NamedUnit::Bytes, "bytes"},
    {NamedUnit::Mib, "mib"},
    {NamedUnit::Rpm, "rpm"},
}};

// Sets the kind and leaves the other members at their defaults. Each factory below then fills the
// members that `message` and `structured` print for its kind.
DatakitError with_kind(DatakitError::Kind kind) {
  DatakitError error;
  error.kind = kind;
  return error;
}

// Spelled-out ASCII ranges keep the answer independent of the locale. A slash isn't accepted, so a
// name can't add a folder level to its zip entry.
bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

// The manifest is small and fixed; writing it by hand keeps the exact layout
// (two-space indent, no trailing newline) independent of a JSON library's
// formatting choices.
std::string manifest_text() {
  // Doubled braces are fmt's escape for a single one, so the text starts with "{" and ends with
  // "}".
  return fmt::format("{{\n  \"format\": \"{}\",\n  \"version\": {}\n}}", kFormat, kVersion);
}

// The namespaces are closed after this type because a template specialization has to stand in a
// scope enclosing its template. The codec fills the two members by pointer.
struct Manifest {
  std::string format;
  std::uint32_t version = 0;
};

}  // namespace
}  // namespace orsane_datakit

// Read with the records' strict codec: other keys are skipped, a missing or
// repeated "format" or "version" and a version outside 32 bits are refused.
template <>
struct orsane_highscore_api::record_json::RecordTraits<orsane_datakit::Manifest> {
  // Ties each JSON key to its member. The specialization must come before `parse_manifest`, whose
  // `from_json<Manifest>` call instantiates it.
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = std::make_tuple(field("format", &orsane_datakit::Manifest::format),
                                                 field("version", &orsane_datakit::Manifest::version));
};

namespace orsane_datakit {
namespace {

// Checks the shape of the JSON and nothing about its values: a manifest with another format or
// version parses here and is turned down by `open`. The codec's error survives as text within a
// `Json` error.
std::expected<Manifest, DatakitError> parse_manifest(std::string_view text) {
  auto manifest = orsane_highscore_api::record_json::from_json<Manifest>(text);
  if (!manifest) return std::unexpected(DatakitError::json(manifest.error().to_string()));
  return std::move(*manifest);
}

// For the manifest and the documents. Tables use `stored` instead, since their Parquet data is
// already written with compression.
tavik_zip::EntryOptions deflated() {
  tavik_zip::EntryOptions options;
  options.method = tavik_zip::Method::Deflate;
  options.deflate_level = 6;
  return options;
}

// `open` refuses a table entry with any other method, because it hands the Parquet reader a view
// of the entry's bytes inside the zip buffer.
tavik_zip::EntryOptions stored() {
  tavik_zip::EntryOptions options;
  options.method = tavik_zip::Method::Stored;
  return options;
}

// Picks the columns that `encode_parquet` gives an explicit delta encoding.
bool is_plain_integer(DataType type) {
  return type == DataType::kUInt32 || type == DataType::kUInt64 || type == DataType::kInt32 || type == DataType::kInt64;
}

}  // namespace

// ---- errors -----------------------------------------------------------------

DatakitError DatakitError::invalid_name(std::string_view kind_word, std::string_view name) {
  // `kind_word` says what was being named, such as "table" or "document", and is printed as part
  // of the message.
  auto e = with_kind(Kind::InvalidName);
  e.kind_word = kind_word;
  e.name = name;
  return e;
}
DatakitError DatakitError::duplicate_name(std::string_view kind_word, std::string_view name) {
  auto e = with_kind(Kind::DuplicateName);
  e.kind_word = kind_word;
  e.name = name;
  return e;
}
DatakitError DatakitError::invalid_table(std::string_view table, std::string reason) {
  auto e = with_kind(Kind::InvalidTable);
  e.table = table;
  e.reason = std::move(reason);
  return e;
}
DatakitError DatakitError::write_table(std::string_view table, std::string source) {
  auto e = with_kind(Kind::WriteTable);
  e.table = table;
  e.source = std::move(source);
  return e;
}
DatakitError DatakitError::invalid_file(std::string reason) {
  auto e = with_kind(Kind::InvalidFile);
  e.reason = std::move(reason);
  return e;
}
DatakitError DatakitError::unsupported_version(std::uint32_t version) {
  auto e = with_kind(Kind::UnsupportedVersion);
  e.version = version;
  return e;
}
DatakitError DatakitError::missing_table(std::string_view name) {
  auto e = with_kind(Kind::MissingTable);
  e.name = name;
  return e;
}
DatakitError DatakitError::missing_column(std::string_view table, std::string_view column) {
  auto e = with_kind(Kind::MissingColumn);
  e.table = table;
  e.column = column;
  return e;
}
// All four arguments have the same type, so swapped ones still compile. With table "frames",
// column "ssim", expected "f32" and actual "f64" the message reads "column ssim of table frames is
// f64, not f32".
DatakitError DatakitError::column_type(std::string_view table, std::string_view column, std::string_view expected,
                                       std::string_view actual) {
  auto e = with_kind(Kind::ColumnType);
  e.table = table;
  e.column = column;
  e.expected = expected;
  e.actual = actual;
  return e;
}
DatakitError DatakitError::read_table(std::string_view table, std::string source) {
  auto e = with_kind(Kind::ReadTable);
  e.table = table;
  e.source = std::move(source);
  return e;
}
DatakitError DatakitError::decode_table(std::string_view table, std::string source) {
  auto e = with_kind(Kind::DecodeTable);
  e.table = table;
  e.source = std::move(source);
  return e;
}
// `open` uses this kind when the content of a manifest or document entry can't be read; trouble
// with the zip structure itself goes to `zip`.
DatakitError DatakitError::io(std::string source) {
  auto e = with_kind(Kind::Io);
  e.source = std::move(source);
  return e;
}
DatakitError DatakitError::zip(std::string source) {
  auto e = with_kind(Kind::Zip);
  e.source = std::move(source);
  return e;
}
DatakitError DatakitError::json(std::string source) {
  auto e = with_kind(Kind::Json);
  e.source = std::move(source);
  return e;
}

std::string DatakitError::message() const {
  // Without a default label a compiler can warn when a new kind has no case. The panic below the
  // switch is reached only by a value that matches none of them.
  switch (kind) {
    case Kind::InvalidName: return fmt::format("invalid {} name {}, use 1-128 of [A-Za-z0-9_.-]", kind_word, name);
    case Kind::DuplicateName: return fmt::format("duplicate {} {}", kind_word, name);
    case Kind::InvalidTable: return fmt::format("table {}: {}", table, reason);
    case Kind::WriteTable: return fmt::format("writing table {}: {}", table, source);
    case Kind::InvalidFile: return fmt::format("not a datakit file: {}", reason);
    case Kind::UnsupportedVersion: return fmt::format("datakit version {} isn't supported", version);
    case Kind::MissingTable: return fmt::format("no table {}", name);
    case Kind::MissingColumn: return fmt::format("table {} has no column {}", table, column);
    case Kind::ColumnType: return fmt::format("column {} of table {} is {}, not {}", column, table, actual, expected);
    case Kind::ReadTable: return fmt::format("reading table {}: {}", table, source);
    case Kind::DecodeTable: return fmt::format("decoding table {}: {}", table, source);
    // These three carry the complete text of the underlying error and get no prefix, so the kind
    // shows in `structured` but not here.
    case Kind::Io:
    case Kind::Zip:
    case Kind::Json: return source;
  }
  tavik_panic("unknown datakit error kind");
}

// The debug form with the kind spelled out. `{:?}` quotes and escapes each text, so line breaks in
// a reason can't split the output: a second "frames" table gives DuplicateName { kind: "table",
// name: "frames" }.
std::string DatakitError::structured() const {
  switch (kind) {
    case Kind::InvalidName: return fmt::format("InvalidName {{ kind: {:?}, name: {:?} }}", kind_word, name);
    case Kind::DuplicateName: return fmt::format("DuplicateName {{ kind: {:?}, name: {:?} }}", kind_word, name);
    case Kind::InvalidTable: return fmt::format("InvalidTable {{ table: {:?}, reason: {:?} }}", table, reason);
    case Kind::WriteTable: return fmt::format("WriteTable {{ table: {:?}, source: {:?} }}", table, source);
    case Kind::InvalidFile: return fmt::format("InvalidFile({:?})", reason);
    case Kind::UnsupportedVersion: return fmt::format("UnsupportedVersion({})", version);
    case Kind::MissingTable: return fmt::format("MissingTable({:?})", name);
    case Kind::MissingColumn: return fmt::format("MissingColumn {{ table: {:?}, column: {:?} }}", table, column);
    case Kind::ColumnType:
      return fmt::format("ColumnType {{ table: {:?}, column: {:?}, expected: {:?}, actual: {:?} }}", table, column,
                         expected, actual);
    case Kind::ReadTable: return fmt::format("ReadTable {{ table: {:?}, source: {:?} }}", table, source);
    case Kind::DecodeTable: return fmt::format("DecodeTable {{ table: {:?}, source: {:?} }}", table, source);
    case Kind::Io: return fmt::format("Io({:?})", source);
    case Kind::Zip: return fmt::format("Zip({:?})", source);
    case Kind::Json: return fmt::format("Json({:?})", source);
  }
  tavik_panic("unknown datakit error kind");
}

std::expected<void, DatakitError> validate_name(std::string_view kind_word, std::string_view name) {
  // The length counts bytes, 1 to 128. "." and ".." consist of accepted bytes but have a special
  // meaning in paths, so they are excluded by hand. "gpu_scopes" passes, while "gpu scopes" fails
  // on the space.
  const bool valid =
      !name.empty() && name.size() <= 128 && name != "." && name != ".." && std::ranges::all_of(name, is_name_byte);
  if (!valid) return std::unexpected(DatakitError::invalid_name(kind_word, name));
  return {};
}

// ---- units, columns, tables -------------------------------------------------

std::string_view Unit::as_str() const {
  // A custom unit's view points into this object and is valid no longer than its text; a named
  // unit's view points to a literal in `NAMED`.
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  const NamedUnit unit = std::get<NamedUnit>(value_);
  const auto found = std::ranges::find(NAMED, unit, &std::pair<NamedUnit, std::string_view>::first);
  TAVIK_ASSERT(found != NAMED.end(), "every named unit is in NAMED");
  return found->second;
}

// A custom unit gives nothing, even when its text equals a named one such as "ms", because the
// stored alternative decides and not the text.
std::optional<NamedUnit> Unit::named() const {
  if (const auto* unit = std::get_if<NamedUnit>(&value_)) return *unit;
  return std::nullopt;
}

// Reads the type from `values`, so it must run before the values are moved away. Unit and label
// become metadata entries only when set, which keeps a missing label distinct from an empty one.
tavik_parquet::Field Column::to_field() const {
  tavik_parquet::Field field;
  field.name = name;
  field.type = values.type();
  field.nullable = nullable;
  if (unit) field.metadata.push_back({"unit", std::string(unit->as_str())});
  if (label) field.metadata.push_back({"label", *label});
  return field;
}

std::expected<Table, DatakitError> Table::create(std::string name, std::vector<Column> columns) {
  // The table name is checked first because the errors below quote it and `write` builds the zip
  // entry name from it.
  if (auto valid = validate_name("table", name); !valid) return std::unexpected(valid.error());
  // Compares each column with those before it and with the first column's row count. Columns a, b
  // and c with 3, 3 and 2 rows fail at c: "column c has 2 rows, but a has 3". With no columns the
  // loop body never runs, so `front()` isn't called on an empty vector.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    // The name error is replaced by an `InvalidTable` error, so that the message also tells which
    // table the column belongs to.
    if (!validate_name("column", column.name)) {
      return std::unexpected(DatakitError::invalid_table(name, "invalid column name " + column.name));
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (columns[j].name == column.name) {
        return std::unexpected(DatakitError::invalid_table(name, "duplicate column " + column.name));
      }
    }
    if (column.values.size() != columns.front().values.size()) {
      return std::unexpected(DatakitError::invalid_table(
          name, fmt::format("column {} has {} rows, but {} has {}", column.name, column.values.size(),
                            columns.front().name, columns.front().values.size())));
    }
  }
  tavik_parquet::Table data;
  data.schema.fields.reserve(columns.size());
  data.columns.reserve(columns.size());
  for (Column& column : columns) {
    // The field has to be made before the next line moves the values out, as it takes its type
    // from them. Pushing both in one pass keeps field i and column i together, which `find_column`
    // relies on.
    data.schema.fields.push_back(column.to_field());
    data.columns.push_back(std::move(column.values));
  }
  // The Parquet library has the last word on whether field types, nullability and values fit
  // together; its message becomes the reason. `name` is still needed here and is moved only in the
  // final return.
  if (auto valid = tavik_parquet::validate_table(data); !valid) {
    return std::unexpected(DatakitError::invalid_table(name, valid.error().message));
  }
  return Table(std::move(name), std::move(data));
}

// Fields and columns are parallel, so the position of the name is the position of the values. The
// result is borrowed from this table, and null when no column has the name.
const ColumnArray* Table::find_column(std::string_view column) const {
  for (std::size_t i = 0; i < data_.schema.fields.size(); ++i) {
    if (data_.schema.fields[i].name == column) return &data_.columns[i];
  }
  return nullptr;
}

std::expected<std::vector<std::uint8_t>, tavik_parquet::WriteError> Table::encode_parquet() const {
  tavik_parquet::WriteOptions options;
  options.compression = tavik_parquet::Compression::kLz4Raw;
  options.integer_encoding = tavik_parquet::Encoding::kDeltaBinaryPacked;
  // Options are keyed by column name, which is unambiguous because `Table::create` refuses
  // duplicates.
  for (const auto& field : data_.schema.fields) {
    if (is_plain_integer(field.type)) {
      options.columns[field.name].encoding = tavik_parquet::Encoding::kDeltaBinaryPacked;
    }
  }
  return tavik_parquet::write_table(data_, options);
}

// ---- the kit ----------------------------------------------------------------

std::expected<void, DatakitError> Datakit::add_table(Table table) {
  // A repeated table name is an error, unlike a repeated document name, which replaces the
  // content. It would otherwise give two zip entries with one name. The table's own name was
  // already checked when it was created.
  if (has_table(table.name())) return std::unexpected(DatakitError::duplicate_name("table", table.name()));
  tables_.push_back(std::move(table));
  return {};
}

std::expected<void, DatakitError> Datakit::insert_document(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (auto valid = validate_name("document", name); !valid) return std::unexpected(valid.error());
  // An existing document keeps its position and gets new bytes: inserting "a", "b" and "a" again
  // leaves "a", "b" with the latest content of "a".
  const auto existing = std::ranges::find(documents_, name, &Document::name);
  if (existing != documents_.end()) {
    existing->bytes.assign(bytes.begin(), bytes.end());
  } else {
    documents_.push_back(Document{std::string(name), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  return {};
}

std::expected<void, DatakitError> Datakit::insert_document(std::string_view name, std::string_view text) {
  // Viewing characters as unsigned bytes is allowed by the aliasing rules. The size is passed
  // along, so embedded zeros are kept and no terminator is added.
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  return insert_document(name, std::span<const std::uint8_t>(data, text.size()));
}

// Entries go out as manifest, tables, then documents, the latter two in the order the kit holds
// them. The first failure returns at once and drops the partly built zip.
std::expected<std::vector<std::uint8_t>, DatakitError> Datakit::write() const {
  tavik_zip::ZipWriter zip;
  if (auto added = zip.add(kManifestEntry, manifest_text(), deflated()); !added) {
    return std::unexpected(DatakitError::zip(added.error().message));
  }
  for (const Table& table : tables_) {
    auto parquet = table.encode_parquet();
    // An encoding failure names its table through `WriteTable`; a failure to add the finished
    // bytes is a `Zip` error.
    if (!parquet) return std::unexpected(DatakitError::write_table(table.name(), parquet.error().message));
    const std::string entry = fmt::format("{}{}{}", kTablePrefix, table.name(), kTableSuffix);
    if (auto added = zip.add(entry, *parquet, stored()); !added) {
      return std::unexpected(DatakitError::zip(added.error().message));
    }
  }
  for (const Document& document : documents_) {
    const std::string entry = fmt::format("{}{}", kDocumentPrefix, document.name);
    if (auto added = zip.add(entry, document.bytes, deflated()); !added) {
      return std::unexpected(DatakitError::zip(added.error().message));
    }
  }
  return zip.finish();
}

bool Datakit::has_table(std::string_view name) const { return find_table(name) != nullptr; }

const Table* Datakit::find_table(std::string_view name) const {
  const auto found = std::ranges::find_if(tables_, [&](const Table& t) { return t.name() == name; });
  return found == tables_.end() ? nullptr : &*found;
}

std::expected<std::size_t, DatakitError> Datakit::row_count(std::string_view table) const {
  const Table* found = find_table(table);
  if (found == nullptr) return std::unexpected(DatakitError::missing_table(table));
  return found->row_count();
}

// Looks for the table first, so a caller can tell `MissingTable` from `MissingColumn`. The values
// are borrowed from the kit, whereas `DatakitArchive::read_column` returns its own decoded array.
std::expected<const ColumnArray*, DatakitError> Datakit::column(std::string_view table, std::string_view column) const {
  const Table* found = find_table(table);
  if (found == nullptr) return std::unexpected(DatakitError::missing_table(table));
  const ColumnArray* values = found->find_column(column);
  if (values == nullptr) return std::unexpected(DatakitError::missing_column(table, column));
  return values;
}

// ---- the opened archive -----------------------------------------------------

std::expected<DatakitArchive, DatakitError> DatakitArchive::open(std::vector<std::uint8_t> bytes) {
  // Moves the bytes into shared ownership, then takes the same path as a caller who already holds
  // a shared buffer.
  return open(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

std::expected<DatakitArchive, DatakitError> DatakitArchive::open(
    std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  TAVIK_ASSERT(bytes != nullptr);
  // Offsets and views below refer to this one buffer, so its bytes must stay in place for as long
  // as the archive uses them.
  const std::span<const std::uint8_t> buffer(*bytes);
  auto zip = tavik_zip::ZipReader::open(buffer);
  if (!zip) return std::unexpected(DatakitError::zip(zip.error().message));

  const tavik_zip::EntryInfo* manifest_entry = zip->find(kManifestEntry);
  if (manifest_entry == nullptr)
    return std::unexpected(DatakitError::invalid_file(fmt::format("no {}", kManifestEntry)));
  auto manifest_bytes = zip->read(*manifest_entry);
  if (!manifest_bytes) return std::unexpected(DatakitError::io(manifest_bytes.error().message));
  auto manifest =
      parse_manifest(std::string_view(reinterpret_cast<const char*>(manifest_bytes->data()), manifest_bytes->size()));
  if (!manifest) return std::unexpected(manifest.error());
  // The format is compared before the version, so a file of another kind is reported as such and
  // not as an unsupported datakit version.
  if (manifest->format != kFormat) {
    return std::unexpected(DatakitError::invalid_file(fmt::format("format is {}, not {}", manifest->format, kFormat)));
  }
  if (manifest->version != kVersion) return std::unexpected(DatakitError::unsupported_version(manifest->version));

  DatakitArchive archive;
  // Entries matching neither branch, the manifest among them, are passed over without an error.
  for (const tavik_zip::EntryInfo& entry : zip->entries()) {
    const std::string_view name = entry.name;
    if (name.starts_with(kTablePrefix) && name.substr(kTablePrefix.size()).ends_with(kTableSuffix)) {
      // The test above guarantees that the rest after the prefix is at least as long as the
      // suffix, so the subtraction can't wrap. For "tables/frames.parquet" it is 21 - 7 - 8 = 6
      // characters, "frames".
      const std::string_view table =
          name.substr(kTablePrefix.size(), name.size() - kTablePrefix.size() - kTableSuffix.size());
      // Table bytes are used where they lie, which works only if the zip holds them uncompressed;
      // for such an entry both sizes must agree.
      if (!entry.is_method(tavik_zip::Method::Stored) || entry.compressed_size != entry.uncompressed_size) {
        return std::unexpected(DatakitError::invalid_file(fmt::format("table entry {} isn't Stored", name)));
      }
      // Checks the local header, sizes and CRC-32 without copying the data.
      auto data = zip->stored_bytes(entry);
      if (!data) {
        // An entry reaching outside the buffer is reported as an invalid datakit file with the
        // entry's name; other failures keep the zip reader's own message.
        if (data.error().kind == tavik_zip::ZipErrorKind::OutOfRange) {
          return std::unexpected(DatakitError::invalid_file(fmt::format("table entry {} out of range", name)));
        }
        return std::unexpected(DatakitError::zip(data.error().message));
      }
      // The returned bytes lie inside `buffer`, so the pointer difference is the entry's position
      // from its start. The Parquet file stays unset until the loop further down.
      const auto offset = static_cast<std::size_t>(data->data() - buffer.data());
      archive.tables_.insert_or_assign(std::string(table), StoredTable{offset, data->size(), std::nullopt});
    } else if (name.starts_with(kDocumentPrefix)) {
      // Documents may be deflated, so they are unpacked into memory of their own and don't depend
      // on the buffer.
      auto content = zip->read(entry);
      if (!content) return std::unexpected(DatakitError::io(content.error().message));
      archive.documents_.insert_or_assign(std::string(name.substr(kDocumentPrefix.size())), std::move(*content));
    }
  }
  // Opens each table now, so that one unreadable table fails the whole archive here. `row_count`,
  // `read_column` and `schema` dereference `file` without a check and depend on this loop having
  // filled it.
  for (auto& [name, table] : archive.tables_) {
    auto file = tavik_parquet::ParquetFile::open(buffer.subspan(table.offset, table.size));
    if (!file) return std::unexpected(DatakitError::read_table(name, file.error().message));
    table.file = std::move(*file);
  }
  // Moving the shared pointer leaves the vector where it is, so spans into it stay valid, and the
  // archive now keeps the buffer alive.
  archive.bytes_ = std::move(bytes);
  return archive;
}

// Nothing means there is no such document; an empty document gives an empty span. The view borrows
// from the archive.
std::optional<std::span<const std::uint8_t>> DatakitArchive::document(std::string_view name) const {
  const auto found = documents_.find(name);
  if (found == documents_.end()) return std::nullopt;
  return std::span<const std::uint8_t>(found->second);
}

bool DatakitArchive::has_table(std::string_view name) const { return tables_.contains(name); }

std::expected<std::size_t, DatakitError> DatakitArchive::row_count(std::string_view table) const {
  const auto found = tables_.find(table);
  if (found == tables_.end()) return std::unexpected(DatakitError::missing_table(table));
  return static_cast<std::size_t>(found->second.file->row_count());
}

// Decodes on each call and keeps nothing, so a caller that needs a column repeatedly should hold
// on to the result. An unknown table or column is a look-up error, while stored data that can't be
// decoded gives `DecodeTable`.
std::expected<ColumnArray, DatakitError> DatakitArchive::read_column(std::string_view table,
                                                                     std::string_view column) const {
  const auto found = tables_.find(table);
  if (found == tables_.end()) return std::unexpected(DatakitError::missing_table(table));
  const tavik_parquet::ParquetFile& file = *found->second.file;
  const auto index = file.find_column(column);
  if (!index) return std::unexpected(DatakitError::missing_column(table, column));
  auto values = file.read_column(*index);
  if (!values) return std::unexpected(DatakitError::decode_table(table, values.error().message));
  return std::move(*values);
}

std::expected<const tavik_parquet::Schema*, DatakitError> DatakitArchive::schema(std::string_view table) const {
  const auto found = tables_.find(table);
  if (found == tables_.end()) return std::unexpected(DatakitError::missing_table(table));
  // Points into the archive's opened file, so it must not be used after the archive is gone.
  return &found->second.file->schema();
}

// Names come in the order of the archive's map, which need not be the order in which the tables
// were written.
std::vector<std::string> DatakitArchive::table_names() const {
  std::vector<std::string> names;
  for (const auto& [name, table] : tables_) names.push_back(name);
  return names;
}

std::vector<std::string> DatakitArchive::document_names() const {
  std::vector<std::string> names;
  for (const auto& [name, document] : documents_) names.push_back(name);
  return names;
}

}  // namespace orsane_datakit
