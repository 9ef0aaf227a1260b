// The live translation sheet comes over the network: any body must parse or
// be refused, never crash, and every locale must get a text for every key.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "orsane_i18n/live_table.hpp"
#include "tavik_foundation/panic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view csv(reinterpret_cast<const char*>(data), size);
  if (const auto table = orsane_i18n::parse_spreadsheet_csv(csv)) {
    std::set<std::string> keys;
    for (const auto& [locale, texts] : *table) {
      for (const auto& [key, text] : texts) keys.insert(key);
    }
    for (const auto& [locale, texts] : *table) {
      TAVIK_ASSERT_EQ(texts.size(), keys.size(), "locale {} lacks keys", locale);
    }
  }
  return 0;
}
