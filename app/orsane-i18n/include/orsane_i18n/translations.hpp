#pragma once
// Interface texts by key, in the current locale: the six tables compiled into
// the program, the live spreadsheet table that may overlay them during
// development, the process-wide current locale and the lookup that falls back
// from a regional locale to its language and then to "en". Every library that
// shows texts (screens, result files, bucket names, metric labels) translates
// through here.
//
// Thread safety: everything here may be called from any thread. The compiled
// tables are built once on first use and never change; texts found in them
// are returned without a copy and stay valid for the life of the process.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orsane_i18n {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Texts by key of one locale; lookups take a string_view without allocating.
using LocaleTexts = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;
// Locale code (compared byte for byte) to its texts.
using TranslationTable = std::unordered_map<std::string, LocaleTexts, StringHash, std::equal_to<>>;

inline constexpr std::string_view kDefaultLocale = "en";

// A found text. From a compiled table it is a plain view; from the live table
// it also holds that table's snapshot, so a reload cannot pull it away.
class Text {
 public:
  explicit Text(std::string_view text, std::shared_ptr<const TranslationTable> owner = nullptr)
      : text_(text), owner_(std::move(owner)) {}
  std::string_view view() const { return text_; }
  std::string str() const { return std::string(text_); }
  bool operator==(std::string_view other) const { return text_ == other; }

 private:
  std::string_view text_;
  std::shared_ptr<const TranslationTable> owner_;
};

// Parses one packed table: the decimal entry count and ";", then per entry the
// key and text lengths in bytes ("K,T;") followed by the key and text bytes. A
// later duplicate key replaces the earlier text. The blobs are part of the
// build, so a malformed one (counts or lengths that do not fit the bytes,
// lengths that cut a UTF-8 sequence) is a broken build: panics naming
// `library` and the locale.
LocaleTexts parse_blob(std::string_view library, std::string_view locale, std::string_view blob);

// The packed form of a compiled locale, or nothing for other codes.
std::optional<std::string_view> embedded_blob(std::string_view locale);

// The compiled tables: "en", "es", "it", "ru", "zh", "zh-hant", built on first use.
const TranslationTable& compiled_table();

// The compiled locales, then every live-table locale not already listed.
std::vector<std::string> available_locales();

// One table probe: the live table first, then the compiled one. An empty text is a found text.
std::optional<Text> lookup(std::string_view locale, std::string_view key);

// `lookup` along the fallback chain: the locale; then repeatedly the code cut
// before its last "-" with every trailing "-x" removed ("de-x-abc" gives "de");
// then "en". So "zh-hant" tries "zh" then "en", "it-CH" tries "it" then "en".
std::optional<Text> try_translate(std::string_view locale, std::string_view key);

// The text of `key` in the current locale, or the key itself when no table has it.
std::string translate(std::string_view key);

// The process-wide current locale, "en" until set.
void set_locale(std::string_view code);
std::string current_locale();

// Replaces every "%{name}" of `text` with its value; placeholders without a
// value stay as written.
std::string fill_placeholders(std::string_view text,
                              const std::vector<std::pair<std::string_view, std::string_view>>& values);

}  // namespace orsane_i18n
