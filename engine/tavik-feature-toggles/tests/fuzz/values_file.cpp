// "dev.yaml" and the asset server's answer come from outside the program:
// reading them must refuse bad text, never crash or panic.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_feature_toggles/yaml_tree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavik_feature_toggles::parse_feature_toggle_values(text);
  if (auto document = tavik_feature_toggles::parse_yaml_document(text)) {
    (void)tavik_feature_toggles::yaml_to_json(*document);
  }
  return 0;
}
