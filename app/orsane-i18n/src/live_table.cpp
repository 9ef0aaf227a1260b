/*
 * Keeps a shared in-memory translation table in step with a spreadsheet's CSV export. A fetched
 * body is split into rows, the rows become one map of texts per locale column, and the finished
 * table is swapped in by changing one pointer. `backend` runs the set-up inside a static
 * initialiser, so the first caller waits for the first fetch, and the reload thread then shares
 * ownership of the table.
 */
#include "orsane_i18n/live_table.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "tavik_foundation/thread.hpp"
#include "tavik_foundation/utf8.hpp"
#include "tavik_http_client/http_client.hpp"

namespace orsane_i18n {
namespace {

constexpr std::string_view kSpreadsheetHost = "https://docs.google.com";
// The export of a translation sheet is a few hundred kilobytes; anything far
// larger is not one.
constexpr std::size_t kMaxSpreadsheetBytes = 16u << 20;

// Walks the bytes in two states, inside and outside quotes. A quote opens a quoted field only as
// the field's first character; later in an unquoted field it is kept as text. For example `a,"b,
// ""c"""` gives the fields `a` and `b, "c"`, since the second comma is quoted and each doubled
// quote adds one.
std::optional<std::vector<std::vector<std::string>>> parse_csv(std::string_view csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool field_started = false;
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
    field_started = false;
  };
  auto end_row = [&] {
    end_field();
    // Blank lines hold no record.
    if (!(row.size() == 1 && row[0].empty())) rows.push_back(std::move(row));
    // The move leaves `row` unspecified, and a skipped blank line leaves its one empty field
    // behind; clearing covers both.
    row.clear();
  };
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '"' && !field_started) {
      quoted = true;
      field_started = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
      field_started = true;
    }
  }
  if (quoted) return std::nullopt;
  // The last record may lack a line break. `field_started` catches a lone field, and a non-empty
  // `row` catches input that ends in a comma, whose last field is empty.
  if (field_started || !row.empty()) end_row();
  return rows;
}

std::expected<std::string, std::string> https_get(const std::string& url) {
  tavik_http_client::HttpLimits limits;
  limits.max_reply_bytes = kMaxSpreadsheetBytes;
  limits.overall_timeout = std::chrono::seconds(30);
  // The export answers with a redirect to the document's content host.
  limits.max_redirects = 5;
  auto reply = tavik_http_client::send({tavik_http_client::HttpRequest::Method::Get, url, {}, {}}, limits);
  if (!reply) return std::unexpected(reply.error().to_string());
  return std::move(reply->body);
}

}  // namespace

std::shared_ptr<const TranslationTable> LiveTable::snapshot() const {
  std::shared_lock lock(mutex_);
  return table_;
}

void LiveTable::replace(TranslationTable table) {
  // Built before the lock is taken, so readers are not held up by the allocation.
  auto fresh = std::make_shared<const TranslationTable>(std::move(table));
  std::unique_lock lock(mutex_);
  table_ = std::move(fresh);
}

std::optional<TranslationTable> parse_spreadsheet_csv(std::string_view csv) {
  auto rows = parse_csv(csv);
  if (!rows || rows->empty()) return std::nullopt;
  const std::vector<std::string>& header = rows->front();
  TranslationTable table;
  for (std::size_t column = 1; column < header.size(); ++column) table.try_emplace(header[column]);
  for (std::size_t r = 1; r < rows->size(); ++r) {
    const std::vector<std::string>& row = (*rows)[r];
    const std::string& key = row.front();
    // With the header `key,en,it`, the row `ok,Yes` stores "Yes" under "en" and "ok" under "it".
    // Fields beyond the header's width are ignored, and a repeated key takes its later row.
    for (std::size_t column = 1; column < header.size(); ++column) {
      table[header[column]].insert_or_assign(key, column < row.size() ? row[column] : key);
    }
  }
  return table;
}

std::string spreadsheet_export_url(std::string_view host, std::string_view spreadsheet_id) {
  return fmt::format("{}/spreadsheets/d/{}/export?format=csv", host, spreadsheet_id);
}

bool reload_once(LiveTable& table, const SpreadsheetFetch& fetch) {
  const auto body = fetch();
  if (!body) return false;
  auto parsed = parse_spreadsheet_csv(*body);
  if (!parsed) return false;
  table.replace(std::move(*parsed));
  return true;
}

void start_hot_reload(std::shared_ptr<LiveTable> table, SpreadsheetFetch fetch, std::chrono::milliseconds period) {
  reload_once(*table, fetch);
  std::thread([table = std::move(table), fetch = std::move(fetch), period] {
    tavik_foundation::set_current_thread_name("i18n hot reloading");
    for (;;) {
      reload_once(*table, fetch);
      std::this_thread::sleep_for(period);
    }
  }).detach();
}

std::shared_ptr<LiveTable> backend() {
  static const std::shared_ptr<LiveTable> live = [] {
    auto table = std::make_shared<LiveTable>();
    const char* id = std::getenv("TRANSLATION_SPREADSHEET_ID");
    if (id != nullptr && tavik_foundation::is_valid_utf8(id)) {
      // The lambda owns the finished URL, so the reload thread does not depend on the
      // environment's string.
      start_hot_reload(table, [url = spreadsheet_export_url(kSpreadsheetHost, id)] { return https_get(url); });
    }
    return table;
  }();
  return live;
}

}  // namespace orsane_i18n
