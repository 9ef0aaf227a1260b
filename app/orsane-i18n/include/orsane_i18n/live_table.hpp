#pragma once
// The development overlay of the translation tables: texts fetched from a
// shared spreadsheet (its CSV export) that win over the compiled texts and are
// refreshed every five seconds. Off unless the environment variable
// TRANSLATION_SPREADSHEET_ID is set; then a thread "i18n hot reloading" keeps
// it current for the rest of the process. Fetch and parse failures are silent
// and keep the previous texts.
//
// Thread safety: the table is read under the read side of its lock and
// replaced whole under the write side, so a reader sees the old or the new
// table, never a mixture.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "orsane_i18n/translations.hpp"

namespace orsane_i18n {

class LiveTable {
 public:
  std::shared_ptr<const TranslationTable> snapshot() const;
  void replace(TranslationTable table);

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const TranslationTable> table_ = std::make_shared<const TranslationTable>();
};

// The process's live table, created on the first call (which also reads the
// environment and, when the identifier is set, fetches once and starts the
// reload thread). Every call returns the same object.
std::shared_ptr<LiveTable> backend();

// The spreadsheet's CSV: a header row whose first field names the key column
// and whose further fields are locale codes, then one row per key. A row
// shorter than the header gives the key itself for the missing columns; a
// present but empty field is an empty text. Fields may be quoted as in RFC
// 4180. Nothing on malformed CSV (an unterminated quote, no header).
std::optional<TranslationTable> parse_spreadsheet_csv(std::string_view csv);

// "/spreadsheets/d/<id>/export?format=csv" on `host` (for example "https://docs.google.com").
std::string spreadsheet_export_url(std::string_view host, std::string_view spreadsheet_id);

// The body of a successful fetch, or an error text.
using SpreadsheetFetch = std::function<std::expected<std::string, std::string>()>;

// Fetches once into `table` and then, on a thread named "i18n hot reloading",
// fetches again every `period` for as long as the process runs (the thread is
// detached). Exposed so tests can drive it with a fake fetch.
void start_hot_reload(std::shared_ptr<LiveTable> table, SpreadsheetFetch fetch,
                      std::chrono::milliseconds period = std::chrono::seconds(5));

// One fetch-and-parse step; false (table unchanged) on any failure.
bool reload_once(LiveTable& table, const SpreadsheetFetch& fetch);

}  // namespace orsane_i18n
