/*
 * Tests names, units, tables, kits and archives, mostly by exact error text. two_column_table
 * supplies a valid sample table, and written() turns a kit into archive bytes that are opened
 * again. For archives that a kit would not write, archive_of and move_local_header put together or
 * alter the ZIP bytes directly.
 */
#include <gtest/gtest.h>

#include <orsane_datakit/datakit.hpp>
#include <tavik_zip/reader.hpp>
#include <tavik_zip/writer.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace orsane_datakit {
namespace {

using tavik_parquet::KeyValue;

ColumnArray u32(std::vector<std::uint32_t> values) { return ColumnArray(std::move(values)); }

// Has four columns, each for a different case: plain with a label, nullable with unit and label,
// nullable dictionary without metadata, and nullable with a custom unit. The nulls sit in
// different rows. Other tests count on the three rows, the column order and the default name
// frames.
Table two_column_table(std::string name = "frames") {
  auto table = Table::create(
      std::move(name),
      {Column("frame", u32({0, 1, 2})).with_label("Frame"),
       Column("simulation_time_ns", ColumnArray::from_optional<std::uint64_t>({10, std::nullopt, 30}))
           .with_label("Simulation time")
           .with_unit(NamedUnit::Ns)
           .with_nullable(true),
       Column("queue", ColumnArray::dictionary_from({"graphics", std::nullopt, "compute"})).with_nullable(true),
       Column("power", ColumnArray::from_optional<double>({1.5, 2.5, std::nullopt}))
           .with_unit(Unit::custom("furlongs"))
           .with_nullable(true)});
  // The text after << is evaluated only when the check fails, so error() isn't called on a table
  // that was built.
  EXPECT_TRUE(table.has_value()) << table.error().message();
  return std::move(*table);
}

// On failure the test is marked as failed and gets an empty archive, so the checks that follow
// still have something to work on.
std::vector<std::uint8_t> written(const Datakit& kit) {
  auto bytes = kit.write();
  EXPECT_TRUE(bytes.has_value()) << bytes.error().message();
  return bytes.value_or(std::vector<std::uint8_t>{});
}

// Takes the length from the span, so bytes of value zero are kept.
std::string text_of(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DatakitNames, RuleAcceptsAndRefusesByTheByte) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Covers both sides of each limit: 128 characters pass and 129 don't, "..." passes while "." and
  // ".." don't. The accented letter in the last case is two bytes in UTF-8, both outside the
  // allowed set.
  const std::vector<Case> cases = {
      {"a", true},
      {std::string(128, 'x'), true},
      {"...", true},
      {"a.b", true},
      {"gpu_scopes-2", true},
      {"", false},
      {".", false},
      {"..", false},
      {std::string(129, 'x'), false},
      {"a b", false},
      {"a/b", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    auto result = validate_name("document", c.name);
    EXPECT_EQ(result.has_value(), c.valid) << c.name;
    if (!result) {
      // The refused name is repeated unchanged in the message, and the first argument of
      // validate_name supplies the word document.
      EXPECT_EQ(result.error().message(), "invalid document name " + c.name + ", use 1-128 of [A-Za-z0-9_.-]");
      EXPECT_EQ(result.error().kind, DatakitError::Kind::InvalidName);
    }
  }
}

TEST(DatakitUnits, NamedTextsInOrderAndCustomUnchanged) {
  // The position in this list must equal the number of the enumerator: index 5 is count. Inserting
  // a unit in the middle of NamedUnit breaks the test. One added at the end goes unnoticed until
  // its text is added here.
  const std::vector<std::string> expected = {"ns",    "ms",  "s",         "percent", "ratio", "count", "watt",
                                             "joule", "mhz", "millivolt", "celsius", "bytes", "mib",   "rpm"};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Unit(static_cast<NamedUnit>(i)).as_str(), expected[i]);
  }
  EXPECT_EQ(Unit::custom("lumen").as_str(), "lumen");
}

// Where a table has several faults, the message tells which check comes first, so these cases also
// fix the order of the checks.
TEST(DatakitTable, RefusalsNameTheFirstFault) {
  struct Case {
    std::string table;
    std::vector<Column> columns;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"bad name", {Column("a", u32({1}))}, "invalid table name bad name, use 1-128 of [A-Za-z0-9_.-]"});
  cases.push_back({"t",
                   {Column("a", u32({1})), Column("b", u32({1})), Column("c", u32({1})), Column("b", u32({1}))},
                   "table t: duplicate column b"});
  // The name is checked before the duplicate and length checks of that column.
  cases.push_back({"t", {Column("a", u32({1, 2})), Column("a b", u32({1}))}, "table t: invalid column name a b"});
  // Lengths are compared with the first column, so the message names first and not the nearer
  // second.
  cases.push_back({"t",
                   {Column("first", u32({1, 2, 3})), Column("second", u32({1, 2, 3})), Column("third", u32({1, 2}))},
                   "table t: column third has 2 rows, but first has 3"});
  // Not const, because the columns are moved out of each case; a case can be used only once.
  for (auto& c : cases) {
    auto table = Table::create(c.table, std::move(c.columns));
    ASSERT_FALSE(table.has_value()) << c.message;
    EXPECT_EQ(table.error().message(), c.message);
  }

  // The column holds a null without being marked nullable. Only the kind and the start of the
  // message are fixed here.
  auto nulls = Table::create("t", {Column("frame", ColumnArray::from_optional<std::uint32_t>({1, std::nullopt}))});
  ASSERT_FALSE(nulls.has_value());
  EXPECT_EQ(nulls.error().kind, DatakitError::Kind::InvalidTable);
  EXPECT_TRUE(nulls.error().message().starts_with("table t: ")) << nulls.error().message();
}

TEST(DatakitTable, FieldsCarryUnitAndLabelOnlyWhenSet) {
  const Table table = two_column_table();
  const auto& fields = table.schema().fields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].metadata, (std::vector<KeyValue>{{"label", "Frame"}}));
  EXPECT_FALSE(fields[0].nullable);
  // The unit comes before the label although two_column_table sets the label first, so the order
  // of the metadata doesn't follow the order of the calls.
  EXPECT_EQ(fields[1].metadata, (std::vector<KeyValue>{{"unit", "ns"}, {"label", "Simulation time"}}));
  // A column with neither unit nor label has no entries at all, rather than entries with empty
  // text.
  EXPECT_TRUE(fields[2].metadata.empty());
  EXPECT_EQ(fields[2].type, DataType::kDictionaryUtf8);
  EXPECT_EQ(fields[3].metadata, (std::vector<KeyValue>{{"unit", "furlongs"}}));
}

TEST(Datakit, DuplicateTableIsRefusedAndDocumentsAreReplacedInPlace) {
  Datakit kit;
  ASSERT_TRUE(kit.add_table(two_column_table()).has_value());
  auto again = kit.add_table(two_column_table());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "duplicate table frames");
  // The refused table must leave the kit as it was.
  EXPECT_EQ(kit.tables().size(), 1u);

  ASSERT_TRUE(kit.insert_document("client_data", "old").has_value());
  ASSERT_TRUE(kit.insert_document("notes", "n").has_value());
  // Replacing keeps the place: there are still two documents, and client_data is still first, now
  // with the new bytes.
  ASSERT_TRUE(kit.insert_document("client_data", "new").has_value());
  ASSERT_EQ(kit.documents().size(), 2u);
  EXPECT_EQ(kit.documents()[0].name, "client_data");
  EXPECT_EQ(text_of(kit.documents()[0].bytes), "new");
  // Documents follow the same naming rule as tables, which excludes the slash.
  EXPECT_FALSE(kit.insert_document("a/b", "x").has_value());

  // A table and a document may share a name.
  EXPECT_TRUE(kit.insert_document("frames", "x").has_value());

  // The error tells a missing column from a missing table: frames exists here, while metrics,
  // asked for below, does not.
  auto missing = kit.column("frames", "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "table frames has no column nope");
  EXPECT_EQ(kit.row_count("metrics").error().message(), "no table metrics");
  EXPECT_EQ(kit.row_count("frames").value(), 3u);
}

TEST(DatakitArchive, RoundTripKeepsValuesNullsMetadataAndDocuments) {
  Datakit kit;
  ASSERT_TRUE(kit.add_table(two_column_table()).has_value());
  // Added second, with a name that sorts before frames, so that the order of table_names can be
  // told from the order of adding.
  ASSERT_TRUE(kit.add_table(two_column_table("empty_copy")).has_value());
  ASSERT_TRUE(kit.insert_document("client_data", "{\"a\":1}").has_value());
  const auto bytes = written(kit);

  auto archive = DatakitArchive::open(bytes);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  EXPECT_EQ(archive->table_names(), (std::vector<std::string>{"empty_copy", "frames"}));
  EXPECT_EQ(text_of(archive->document("client_data").value()), "{\"a\":1}");
  EXPECT_FALSE(archive->document("missing").has_value());
  EXPECT_EQ(archive->row_count("frames").value(), 3u);

  // The first table added, frames, which is the one read back below.
  const Table& original = kit.tables().front();
  for (std::size_t i = 0; i < original.schema().fields.size(); ++i) {
    const auto& field = original.schema().fields[i];
    auto column = archive->read_column("frames", field.name);
    ASSERT_TRUE(column.has_value()) << column.error().message();
    EXPECT_EQ(*column, original.data().columns[i]) << field.name;
    // Counts the nulls separately from the comparison of the values.
    EXPECT_EQ(column->null_count(), original.data().columns[i].null_count()) << field.name;
  }
  // Comparing the fields covers names, types, nullability and the unit and label metadata.
  EXPECT_EQ(archive->schema("frames").value()->fields, original.schema().fields);

  EXPECT_EQ(archive->read_column("metrics", "x").error().message(), "no table metrics");
  EXPECT_EQ(archive->read_column("frames", "x").error().message(), "table frames has no column x");
  EXPECT_EQ(archive->row_count("metrics").error().kind, DatakitError::Kind::MissingTable);
}

TEST(DatakitArchive, EmptyKitHoldsOnlyTheManifestInItsExactForm) {
  const auto bytes = written(Datakit{});
  auto zip = tavik_zip::ZipReader::open(bytes);
  ASSERT_TRUE(zip.has_value());
  ASSERT_EQ(zip->entries().size(), 1u);
  EXPECT_EQ(zip->entries()[0].name, "datakit.json");
  // Compared byte for byte: key order, an indent of two spaces and no line break at the end are
  // all part of the expected form.
  EXPECT_EQ(text_of(zip->read("datakit.json").value()), "{\n  \"format\": \"datakit\",\n  \"version\": 1\n}");

  auto archive = DatakitArchive::open(bytes);
  ASSERT_TRUE(archive.has_value());
  EXPECT_TRUE(archive->table_names().empty());
  EXPECT_TRUE(archive->document_names().empty());
}

// Archives assembled by hand, to reach what our writer never produces.
std::vector<std::uint8_t> archive_of(std::string_view manifest,
                                     const std::vector<std::pair<std::string, tavik_zip::Method>>& extra = {}) {
  // Each extra entry gets the same valid Parquet bytes, whatever its name. A refusal therefore
  // comes from the manifest, the entry's name or its method, not from the table's content.
  const Table table = two_column_table();
  const auto parquet = table.encode_parquet().value();
  tavik_zip::ZipWriter zip;
  EXPECT_TRUE(zip.add("datakit.json", manifest).has_value());
  for (const auto& [name, method] : extra) {
    tavik_zip::EntryOptions options;
    options.method = method;
    EXPECT_TRUE(zip.add(name, parquet, options).has_value());
  }
  return zip.finish();
}

// A valid manifest for tests about something else. It is written on one line, unlike the kit's own
// output, so opening must not depend on the layout.
constexpr std::string_view kManifest = "{\"format\": \"datakit\", \"version\": 1}";

TEST(DatakitArchive, OpenRefusesBadManifestsAndCompressedTables) {
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    DatakitError::Kind kind;
    std::string message;  // empty: only the kind is fixed (library texts)
  };
  // Built outside the list because its entry is added by a separate, checked call.
  tavik_zip::ZipWriter no_manifest;
  ASSERT_TRUE(no_manifest.add("documents/x", "y").has_value());
  // The kinds separate the stages: a broken or incomplete manifest is Json, another format is
  // InvalidFile, and a well-formed manifest with version 2 is UnsupportedVersion. The deflated
  // table has a good manifest and valid content, so only its method can be at fault.
  const std::vector<Case> cases = {
      {"no manifest", no_manifest.finish(), DatakitError::Kind::InvalidFile, "not a datakit file: no datakit.json"},
      {"other format", archive_of("{\"format\": \"zipkit\", \"version\": 1}"), DatakitError::Kind::InvalidFile,
       "not a datakit file: format is zipkit, not datakit"},
      {"version 2", archive_of("{\"format\": \"datakit\", \"version\": 2}"), DatakitError::Kind::UnsupportedVersion,
       "datakit version 2 isn't supported"},
      {"no version", archive_of("{\"format\": \"datakit\"}"), DatakitError::Kind::Json, ""},
      {"version twice", archive_of("{\"format\": \"datakit\", \"version\": 1, \"version\": 1}"),
       DatakitError::Kind::Json, ""},
      {"negative version", archive_of("{\"format\": \"datakit\", \"version\": -1}"), DatakitError::Kind::Json, ""},
      {"trailing text", archive_of("{\"format\": \"datakit\", \"version\": 1} x"), DatakitError::Kind::Json, ""},
      {"deflated table", archive_of(kManifest, {{"tables/frames.parquet", tavik_zip::Method::Deflate}}),
       DatakitError::Kind::InvalidFile, "not a datakit file: table entry tables/frames.parquet isn't Stored"},
      {"not a zip", std::vector<std::uint8_t>(64, 7), DatakitError::Kind::Zip, ""},
  };
  for (const auto& c : cases) {
    auto archive = DatakitArchive::open(c.bytes);
    // Stops the test here, since error() may only be read when opening has failed.
    ASSERT_FALSE(archive.has_value()) << c.what;
    EXPECT_EQ(archive.error().kind, c.kind) << c.what << ": " << archive.error().message();
    if (!c.message.empty()) {
      EXPECT_EQ(archive.error().message(), c.message) << c.what;
    }
  }
}

TEST(DatakitArchive, OpenIgnoresForeignEntriesAndKeepsExtraManifestKeys) {
  // Only an entry of the form tables/<name>.parquet counts as a table. The other three are
  // deflated and miss that form by ending or folder, so the rule that tables must be Stored
  // doesn't touch them. The line break and space after the manifest are accepted, unlike the x in
  // the test above.
  const auto bytes = archive_of("{\"format\": \"datakit\", \"version\": 1, \"made_by\": \"x\"}\n ",
                                {{"tables/frames.parquet", tavik_zip::Method::Stored},
                                 {"tables/notes.txt", tavik_zip::Method::Deflate},
                                 {"readme.parquet", tavik_zip::Method::Deflate},
                                 {"other/t.parquet", tavik_zip::Method::Deflate}});
  auto archive = DatakitArchive::open(bytes);
  ASSERT_TRUE(archive.has_value()) << archive.error().message();
  EXPECT_EQ(archive->table_names(), (std::vector<std::string>{"frames"}));
  EXPECT_TRUE(archive->document_names().empty());
}

// Rewrites the local-header offset of the first central record whose name is `name`.
void move_local_header(std::vector<std::uint8_t>& bytes, std::string_view name, std::uint32_t offset) {
  // Searches byte by byte for the signature of a central record. The fixed part of a record is 46
  // bytes long, so the loop stops where one no longer fits and the fixed fields can be read
  // without leaving the buffer.
  for (std::size_t i = 0; i + 46 <= bytes.size(); ++i) {
    if (std::memcmp(&bytes[i], "PK\x01\x02", 4) != 0) continue;
    // Two bytes, low one first: tables/frames.parquet has 21 characters, stored as 21 and 0. The
    // name itself follows the fixed part.
    const std::size_t name_len = bytes[i + 28] | (bytes[i + 29] << 8);
    if (std::string_view(reinterpret_cast<const char*>(&bytes[i + 46]), name_len) != name) continue;
    // Changes only the central record; the local header and the data stay where they are.
    std::memcpy(&bytes[i + 42], &offset, 4);
    return;
  }
  // FAIL returns from the function, which is why it has to return void.
  FAIL() << "no central record " << name;
}

TEST(DatakitArchive, OpenRefusesTableEntriesOutsideTheBufferAndBadFooters) {
  auto bytes = archive_of(kManifest, {{"tables/frames.parquet", tavik_zip::Method::Stored}});
  // Puts the header 10 bytes before the end, too close for the 30 bytes that a local header needs
  // at least. The offset itself still lies inside the buffer, so comparing only the start with the
  // size would not catch it.
  move_local_header(bytes, "tables/frames.parquet", static_cast<std::uint32_t>(bytes.size() - 10));
  auto out_of_range = DatakitArchive::open(bytes);
  ASSERT_FALSE(out_of_range.has_value());
  EXPECT_EQ(out_of_range.error().message(), "not a datakit file: table entry tables/frames.parquet out of range");

  // Assembled by hand because archive_of writes valid Parquet. The entry is Stored and rightly
  // named, so opening gets as far as the table's footer.
  tavik_zip::ZipWriter zip;
  ASSERT_TRUE(zip.add("datakit.json", kManifest).has_value());
  tavik_zip::EntryOptions stored;
  stored.method = tavik_zip::Method::Stored;
  ASSERT_TRUE(zip.add("tables/broken.parquet", "not parquet at all", stored).has_value());
  auto bad_footer = DatakitArchive::open(zip.finish());
  ASSERT_FALSE(bad_footer.has_value());
  EXPECT_EQ(bad_footer.error().kind, DatakitError::Kind::ReadTable);
  // The message names the table as broken, without folder and ending; the rest of the text isn't
  // fixed here.
  EXPECT_TRUE(bad_footer.error().message().starts_with("reading table broken: ")) << bad_footer.error().message();
}

TEST(DatakitError, StructuredFormNamesVariantAndFields) {
  EXPECT_EQ(DatakitError::missing_column("frames", "flip").structured(),
            "MissingColumn { table: \"frames\", column: \"flip\" }");
  // The expected type is passed before the actual one, but the message states the actual type
  // first. Swapping the arguments would still compile, as both are texts.
  EXPECT_EQ(DatakitError::column_type("frames", "flip", "Float32", "UInt32").message(),
            "column flip of table frames is UInt32, not Float32");
}

}  // namespace
}  // namespace orsane_datakit
