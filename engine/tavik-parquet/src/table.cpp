/*
 * Stores columnar data in memory, checks it, and names its data types. Text rows sit back to back
 * in one byte array with a parallel array of end offsets, and a dictionary column instead maps
 * each row to a key into a list of texts. A column pairs its values with validity bits, where an
 * empty bit vector stands for no nulls, and a table pairs columns with schema fields by position.
 * Equality and validation skip the values stored under null rows. Large text joins and large table
 * releases are spread over parallel tasks.
 */
#include "tavik_parquet/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/parallel_for.hpp"
#include "tavik_foundation/utf8.hpp"

namespace tavik_parquet {

std::string_view to_string(DataType type) {
  switch (type) {
    case DataType::kUInt32: return "UInt32";
    case DataType::kUInt64: return "UInt64";
    case DataType::kInt32: return "Int32";
    case DataType::kInt64: return "Int64";
    case DataType::kFloat32: return "Float32";
    case DataType::kFloat64: return "Float64";
    case DataType::kUtf8: return "Utf8";
    case DataType::kDictionaryUtf8: return "Dictionary(UInt32, Utf8)";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new type lacks a name.
  tavik_panic("every data type has a name");
}

// Sums the lengths first so that both arrays are reserved once before the texts are appended.
TextValues::TextValues(std::initializer_list<std::string_view> texts) {
  std::size_t bytes = 0;
  for (const std::string_view text : texts) bytes += text.size();
  reserve(texts.size(), bytes);
  for (const std::string_view text : texts) push_back(text);
}

TextValues::TextValues(const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  reserve(texts.size(), bytes);
  for (const std::string& text : texts) push_back(text);
}

// Records where the row ends; its start is the previous row's end, or 0 for the first row.
// Appending "ab", "" and "c" gives ends 2, 2, 3, so an empty text still occupies a row.
void TextValues::push_back(std::string_view text) {
  const std::size_t at = chars_.size();
  chars_.resize(at + text.size());
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(chars_.data() + at, text.data(), text.size());
  ends_.push_back(chars_.size());
}

// Both arguments are total capacities, not amounts to add to what is already held.
void TextValues::reserve(std::size_t rows, std::size_t bytes) {
  ends_.reserve(rows);
  chars_.reserve(bytes);
}

void TextValues::clear() {
  chars_.clear();
  ends_.clear();
}

// Each part's bytes and ends are copied by a task of its own (large parts in
// blocks of rows), each task touching the pages it writes first.
TextValues TextValues::concatenate(std::span<TextValues> parts) {
  // Running totals with one extra slot: entry i is where part i starts in the result, and the last
  // entry is the overall size, which is 0 when there are no parts.
  std::vector<std::size_t> first_rows(parts.size() + 1, 0);
  std::vector<std::size_t> first_bytes(parts.size() + 1, 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    first_rows[i + 1] = first_rows[i] + parts[i].size();
    first_bytes[i + 1] = first_bytes[i] + parts[i].byte_size();
  }
  TextValues joined;
  joined.chars_.resize(first_bytes.back());
  joined.ends_.resize(first_rows.back());
  constexpr std::size_t kBlockRows = std::size_t{1} << 15;
  // A half-open range of rows within one part. A part of 40000 rows yields 0 to 32768 and 32768 to
  // 40000; a part without rows yields no block, so end - 1 is a valid row in every block.
  struct Block {
    std::size_t part;
    std::size_t begin;
    std::size_t end;
  };
  std::vector<Block> blocks;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t begin = 0; begin < parts[i].size(); begin += kBlockRows) {
      blocks.push_back(Block{i, begin, std::min(begin + kBlockRows, parts[i].size())});
    }
  }
  tavik_foundation::parallel_for_each_index(blocks.size(), [&](std::size_t b) {
    const Block& block = blocks[b];
    const TextValues& part = parts[block.part];
    // Byte offsets here are relative to the part, so a block that starts past row 0 begins where
    // the row before it ended.
    const std::size_t from = block.begin == 0 ? 0 : static_cast<std::size_t>(part.ends_[block.begin - 1]);
    const auto to = static_cast<std::size_t>(part.ends_[block.end - 1]);
    const std::size_t base = first_bytes[block.part];
    if (to > from) std::memcpy(joined.chars_.data() + base + from, part.chars_.data() + from, to - from);
    std::uint64_t* const ends = joined.ends_.data() + first_rows[block.part];
    // Ends are shifted by the bytes of all earlier parts. Joining {"ab", "c"} with {"xyz"} turns
    // ends 2, 3 and 3 into 2, 3, 6. Blocks write disjoint ranges, so the tasks need no locking.
    for (std::size_t row = block.begin; row < block.end; ++row) ends[row] = part.ends_[row] + base;
  });
  // The parts are consumed: callers get them back empty. This has to wait until every block has
  // been copied.
  for (TextValues& part : parts) part = TextValues();
  return joined;
}

// The ends must be compared as well as the bytes: {"ab", "c"} and {"a", "bc"} hold the same bytes
// but differ in ends, 2, 3 against 1, 3.
bool operator==(const TextValues& a, const TextValues& b) {
  return a.ends_.size() == b.ends_.size() && a.chars_.size() == b.chars_.size() &&
         std::equal(a.ends_.begin(), a.ends_.end(), b.ends_.begin()) &&
         (a.chars_.empty() || std::memcmp(a.chars_.data(), b.chars_.data(), a.chars_.size()) == 0);
}

ColumnArray::ColumnArray(ColumnValues values, std::vector<bool> validity)
    : values_(std::move(values)), validity_(std::move(validity)) {}

ColumnArray& ColumnArray::operator=(const ColumnArray& other) {
  if (this != &other) {
    // Copying into a temporary first means that a failed allocation leaves this column as it was.
    ColumnArray copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ColumnArray& ColumnArray::operator=(ColumnArray&& other) noexcept {
  if (this != &other) {
    values_ = std::move(other.values_);
    validity_ = std::move(other.validity_);
  }
  return *this;
}

Table& Table::operator=(const Table& other) {
  if (this != &other) {
    Table copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Table& Table::operator=(Table&& other) noexcept {
  if (this != &other) {
    // The old columns are released before being overwritten, so that a large table gets the
    // parallel path here too.
    release_columns();
    schema = std::move(other.schema);
    columns = std::move(other.columns);
  }
  return *this;
}

Table::~Table() { release_columns(); }

// Handing a large column's pages back to the kernel takes a millisecond or
// more; the columns of a large table are freed side by side, and the table
// keeps them, empty.
void Table::release_columns() noexcept {
  constexpr std::size_t kParallelRows = std::size_t{1} << 16;
  // With a single column there is nothing to run side by side, and below 65536 rows the ordinary
  // member destruction does the work.
  if (columns.size() < 2 || row_count() < kParallelRows) return;
  try {
    // Each task moves one column into a local that is destroyed when the task ends. No two tasks
    // touch the same column, and the vector itself keeps its length.
    tavik_foundation::parallel_for_each_index(
        columns.size(), [this](std::size_t i) { const ColumnArray released = std::move(columns[i]); });
  } catch (...) {
    // Whatever is left is freed with the table, one column at a time.
  }
}

// Gives each distinct text a key in order of first appearance. The input "a", null, "b", "a"
// becomes keys 0, 0, 1, 0 with dictionary "a", "b" and validity true, false, true, true.
ColumnArray ColumnArray::dictionary_from(const std::vector<std::optional<std::string>>& values) {
  DictionaryColumn column;
  std::vector<bool> validity;
  // The views point into the caller's strings, not into column.dictionary, whose strings may move
  // as it grows.
  std::unordered_map<std::string_view, std::uint32_t> index;
  column.keys.reserve(values.size());
  validity.reserve(values.size());
  bool any_null = false;
  for (const auto& value : values) {
    validity.push_back(value.has_value());
    if (!value) {
      any_null = true;
      // A placeholder that keeps keys aligned with rows; it must not be looked up, since the
      // dictionary is empty when every row is null.
      column.keys.push_back(0);
      continue;
    }
    const auto [it, inserted] = index.try_emplace(*value, static_cast<std::uint32_t>(column.dictionary.size()));
    if (inserted) column.dictionary.push_back(*value);
    column.keys.push_back(it->second);
  }
  if (!any_null) validity.clear();
  return ColumnArray(std::move(column), std::move(validity));
}

std::size_t ColumnArray::size() const {
  return std::visit(
      [](const auto& values) -> std::size_t {
        // A dictionary column has one key per row, while its dictionary counts only distinct
        // texts.
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, DictionaryColumn>) {
          return values.keys.size();
        } else {
          return values.size();
        }
      },
      values_);
}

std::size_t ColumnArray::null_count() const {
  std::size_t nulls = 0;
  for (const bool valid : validity_) nulls += valid ? 0 : 1;
  return nulls;
}

// A null row reads as an empty view, just like an empty text, so callers that care must ask
// is_null. The null test comes first because a null row's key may point at nothing.
std::string_view ColumnArray::text_at(std::size_t row) const {
  if (is_null(row)) return {};
  if (const auto* texts = std::get_if<TextValues>(&values_)) return (*texts)[row];
  const auto& column = std::get<DictionaryColumn>(values_);
  return column.dictionary[column.keys[row]];
}

// Compares what the rows mean rather than how they are stored. The type check must come first,
// because the visitor below fetches the same alternative from b.
bool operator==(const ColumnArray& a, const ColumnArray& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  for (std::size_t row = 0; row < a.size(); ++row) {
    if (a.is_null(row) != b.is_null(row)) return false;
  }
  return std::visit(
      [&](const auto& left) {
        using Values = std::decay_t<decltype(left)>;
        const auto& right = std::get<Values>(b.values());
        for (std::size_t row = 0; row < a.size(); ++row) {
          if (a.is_null(row)) continue;
          if constexpr (std::is_same_v<Values, DictionaryColumn>) {
            // Compared by text, since equal columns may number their dictionaries differently:
            // keys 0, 1 over "a", "b" equal keys 1, 0 over "b", "a".
            if (a.text_at(row) != b.text_at(row)) return false;
          } else if constexpr (std::is_floating_point_v<typename Values::value_type>) {
            // Bit patterns, so that NaN equals itself and -0 differs from 0.
            if (std::memcmp(&left[row], &right[row], sizeof left[row]) != 0) return false;
          } else {
            if (left[row] != right[row]) return false;
          }
        }
        return true;
      },
      a.values());
}

namespace {

std::expected<void, TableError> table_fail(std::string message) {
  return std::unexpected(TableError{std::move(message)});
}

// Columns that hold no text pass unchanged. Bytes or keys under null rows are ignored.
std::expected<void, TableError> validate_texts(const Field& field, const ColumnArray& column) {
  const auto check = [&](std::string_view text) { return tavik_foundation::is_valid_utf8(text); };
  if (const auto* texts = std::get_if<TextValues>(&column.values())) {
    for (std::size_t row = 0; row < texts->size(); ++row) {
      if (!column.is_null(row) && !check((*texts)[row])) {
        return table_fail(fmt::format("column {} holds text that is not UTF-8 in row {}", field.name, row));
      }
    }
  }
  if (const auto* dictionary = std::get_if<DictionaryColumn>(&column.values())) {
    for (std::size_t row = 0; row < dictionary->keys.size(); ++row) {
      if (column.is_null(row)) continue;
      const std::uint32_t key = dictionary->keys[row];
      if (key >= dictionary->dictionary.size()) {
        return table_fail(fmt::format("column {} has key {} in row {}, but its dictionary holds {} values", field.name,
                                      key, row, dictionary->dictionary.size()));
      }
    }
    // Every dictionary entry is checked once, however many rows use it, and even if none does.
    for (const auto& text : dictionary->dictionary) {
      if (!check(text)) return table_fail(fmt::format("column {} has a dictionary text that is not UTF-8", field.name));
    }
  }
  return {};
}

}  // namespace

// Returns the first problem found, going column by column. A table with no fields and no columns
// passes.
std::expected<void, TableError> validate_table(const Table& table) {
  // The loop below indexes fields and columns with the same i, so the counts must agree first.
  if (table.columns.size() != table.schema.fields.size()) {
    return table_fail(fmt::format("the schema has {} fields, but the table has {} columns", table.schema.fields.size(),
                                  table.columns.size()));
  }
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Field& field = table.schema.fields[i];
    const ColumnArray& column = table.columns[i];
    if (column.type() != field.type) {
      return table_fail(fmt::format("column {} holds {} values, but its field is {}", field.name,
                                    to_string(column.type()), to_string(field.type)));
    }
    if (column.size() != table.columns.front().size()) {
      return table_fail(fmt::format("column {} has {} rows, but {} has {}", field.name, column.size(),
                                    table.schema.fields.front().name, table.columns.front().size()));
    }
    // Has to precede the null count and the text checks, which rely on one validity bit per row
    // whenever there are any.
    if (!column.validity().empty() && column.validity().size() != column.size()) {
      return table_fail(fmt::format("column {} has {} validity bits for {} rows", field.name, column.validity().size(),
                                    column.size()));
    }
    if (!field.nullable && column.null_count() > 0) {
      return table_fail(
          fmt::format("column {} is declared not nullable but holds {} nulls", field.name, column.null_count()));
    }
    if (auto texts = validate_texts(field, column); !texts) return texts;
  }
  return {};
}

}  // namespace tavik_parquet
