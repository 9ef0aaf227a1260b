#pragma once
// The translation blobs compiled into the library, in the order their tables
// load: "en", "es", "it", "ru", "zh", "zh-hant".

#include <string_view>
#include <vector>

namespace orsane_i18n::detail {

struct EmbeddedBlob {
  std::string_view locale;
  std::string_view bytes;
};

const std::vector<EmbeddedBlob>& embedded_blobs();

}  // namespace orsane_i18n::detail
