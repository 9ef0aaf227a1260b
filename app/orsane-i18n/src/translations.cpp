/*
 * Decodes the packed tables, overlays the live table on them at lookup time, and keeps the
 * process's current locale. The first use builds the compiled tables and obtains the live table
 * together; after that the compiled ones are read without a lock, while the live one is read
 * through a snapshot. `translate` takes the locale from a per-thread copy, walks the fallback
 * chain, and probes both tables at every step of it.
 */
#include "orsane_i18n/translations.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include "embedded_blobs.hpp"
#include "orsane_i18n/live_table.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_foundation/utf8.hpp"

namespace orsane_i18n {
namespace {

constexpr std::string_view kLibrary = "orsane_i18n";

// Reads decimal digits up to `terminator` and moves past it.
std::optional<std::size_t> read_number(std::string_view blob, std::size_t& at, char terminator) {
  const std::size_t end = blob.find(terminator, at);
  if (end == std::string_view::npos || end == at) return std::nullopt;
  std::size_t value = 0;
  // Overflow is reported through `error`, and the check on `stop` rejects text such as "12a" that
  // merely begins with digits. On failure `at` has not moved.
  const auto [stop, error] = std::from_chars(blob.data() + at, blob.data() + end, value);
  if (error != std::errc() || stop != blob.data() + end) return std::nullopt;
  at = end + 1;
  return value;
}

struct Tables {
  TranslationTable compiled;
  // Kept apart because the hash map has no dependable order, and `available_locales` lists the
  // compiled locales in load order.
  std::vector<std::string> compiled_order;
  std::shared_ptr<LiveTable> live;
};

const Tables& tables() {
  static const Tables instance = [] {
    Tables built;
    for (const detail::EmbeddedBlob& blob : detail::embedded_blobs()) {
      built.compiled.emplace(std::string(blob.locale), parse_blob(kLibrary, blob.locale, blob.bytes));
      built.compiled_order.emplace_back(blob.locale);
    }
    // Fetching the live table here means the first lookup may also wait for a spreadsheet fetch.
    built.live = backend();
    return built;
  }();
  return instance;
}

std::optional<Text> probe(const TranslationTable& table, std::string_view locale, std::string_view key,
                          const std::shared_ptr<const TranslationTable>& owner) {
  const auto texts = table.find(locale);
  if (texts == table.end()) return std::nullopt;
  const auto text = texts->second.find(key);
  if (text == texts->second.end()) return std::nullopt;
  return Text(text->second, owner);
}

// The current locale is written rarely (start-up, a developer override) and
// read at every lookup, so each thread keeps a copy and refreshes it only when
// the change counter moves.
std::shared_mutex g_locale_mutex;
std::string g_locale(kDefaultLocale);
std::atomic<std::uint64_t> g_locale_version{0};

struct LocaleCache {
  // Differs from the counter's starting value, so a thread's first call copies the locale.
  std::uint64_t version = ~std::uint64_t{0};
  std::string code;
};

// The reference is to the calling thread's own copy. It stays unchanged until the same thread
// calls again after a locale change.
const std::string& cached_current_locale() {
  thread_local LocaleCache cache;
  const std::uint64_t version = g_locale_version.load(std::memory_order_acquire);
  if (cache.version != version) {
    std::shared_lock lock(g_locale_mutex);
    cache.code = g_locale;
    // Read again under the lock, because the locale may have changed since the first load.
    // `set_locale` moves the counter while holding the write lock, so this number belongs to the
    // text just copied, and the mutex already gives the ordering that a relaxed load lacks.
    cache.version = g_locale_version.load(std::memory_order_relaxed);
  }
  return cache.code;
}

}  // namespace

LocaleTexts parse_blob(std::string_view library, std::string_view locale, std::string_view blob) {
  std::size_t at = 0;
  const auto count = read_number(blob, at, ';');
  if (!count) TAVIK_PANIC("{}: the translation blob of \"{}\" does not start with its entry count", library, locale);
  LocaleTexts texts;
  // The count comes from our own build, but a corrupt one must not reserve the address space.
  texts.reserve(std::min(*count, blob.size()));
  for (std::size_t index = 0; index < *count; ++index) {
    const auto key_length = read_number(blob, at, ',');
    const auto text_length = key_length ? read_number(blob, at, ';') : std::nullopt;
    // The order of the tests keeps the unsigned subtractions from wrapping: `at` is at most the
    // blob's size, and the key length is known to fit before it is subtracted. In "1;2,3;okYes"
    // the lengths end at offset 6 of 11, leaving 5 bytes, exactly enough for "ok" and "Yes".
    if (!text_length || *key_length > blob.size() - at || *text_length > blob.size() - at - *key_length) {
      TAVIK_PANIC("{}: entry {} of {} of the translation blob of \"{}\" does not fit its bytes", library, index, *count,
                  locale);
    }
    const std::string_view key = blob.substr(at, *key_length);
    const std::string_view text = blob.substr(at + *key_length, *text_length);
    if (!tavik_foundation::is_valid_utf8(key) || !tavik_foundation::is_valid_utf8(text)) {
      TAVIK_PANIC("{}: entry {} of the translation blob of \"{}\" cuts a UTF-8 sequence", library, index, locale);
    }
    texts.insert_or_assign(std::string(key), std::string(text));
    at += *key_length + *text_length;
  }
  // Bytes left over mean that the count or a length is wrong even though each entry fitted.
  if (at != blob.size()) {
    TAVIK_PANIC("{}: the translation blob of \"{}\" has {} bytes after its {} entries", library, locale,
                blob.size() - at, *count);
  }
  return texts;
}

std::optional<std::string_view> embedded_blob(std::string_view locale) {
  for (const detail::EmbeddedBlob& blob : detail::embedded_blobs()) {
    if (blob.locale == locale) return blob.bytes;
  }
  return std::nullopt;
}

const TranslationTable& compiled_table() { return tables().compiled; }

std::vector<std::string> available_locales() {
  const Tables& all = tables();
  std::vector<std::string> locales = all.compiled_order;
  const auto live = all.live->snapshot();
  for (const auto& [locale, texts] : *live) {
    // Codes are compared byte for byte, so a sheet column "zh-Hant" is listed beside the compiled
    // "zh-hant".
    if (std::find(locales.begin(), locales.end(), locale) == locales.end()) locales.push_back(locale);
  }
  return locales;
}

std::optional<Text> lookup(std::string_view locale, std::string_view key) {
  const Tables& all = tables();
  if (const auto live = all.live->snapshot(); !live->empty()) {
    // The snapshot goes into the returned `Text`, whose view points into that table.
    if (auto found = probe(*live, locale, key, live)) return found;
  }
  return probe(all.compiled, locale, key, nullptr);
}

std::optional<Text> try_translate(std::string_view locale, std::string_view key) {
  // Both tables are tried for one code before the code is shortened. A compiled "zh-hant" text
  // therefore wins over a live "zh" text.
  if (auto found = lookup(locale, key)) return found;
  std::string_view code = locale;
  for (;;) {
    const std::size_t dash = code.rfind('-');
    if (dash == std::string_view::npos) break;
    code = code.substr(0, dash);
    while (code.ends_with("-x")) code.remove_suffix(2);
    if (code.empty()) break;
    if (auto found = lookup(code, key)) return found;
  }
  return lookup(kDefaultLocale, key);
}

std::string translate(std::string_view key) {
  if (auto found = try_translate(cached_current_locale(), key)) return found->str();
  return std::string(key);
}

void set_locale(std::string_view code) {
  std::unique_lock lock(g_locale_mutex);
  g_locale = code;
  g_locale_version.fetch_add(1, std::memory_order_release);
}

std::string current_locale() { return cached_current_locale(); }

std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  std::string out;
  out.reserve(text.size());
  // Each round consumes the text through one closing brace, so inserted values are not searched
  // for placeholders. For "Sent %{n} of 9" with n as "3", `open` is 5 and `close` is 8; "Sent 3"
  // is written and " of 9" remains. An opening without a closing brace ends the loop, and the rest
  // is copied as it is.
  while (!text.empty()) {
    const std::size_t open = text.find("%{");
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const auto value = std::find_if(values.begin(), values.end(), [&](const auto& pair) { return pair.first == name; });
    out.append(text.substr(0, open));
    out.append(value != values.end() ? value->second : text.substr(open, close + 1 - open));
    text.remove_prefix(close + 1);
  }
  out.append(text);
  return out;
}

}  // namespace orsane_i18n
