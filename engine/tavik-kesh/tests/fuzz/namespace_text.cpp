// Namespaces are read from YAML and JSON written outside the program.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_foundation/panic.hpp"
#include "tavik_kesh/namespace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavik_kesh::namespace_from_yaml_str(text);
  (void)tavik_kesh::optional_namespace_from_yaml_str(text);
  // Whatever is read must be written back to a form that reads as the same value.
  if (const auto from_yaml = tavik_kesh::namespace_from_yaml_str(text)) {
    const auto again = tavik_kesh::namespace_from_yaml_str(tavik_kesh::to_yaml_string(*from_yaml));
    TAVIK_ASSERT(again && *again == *from_yaml, "a namespace read from YAML does not survive its own YAML form");
  }
  (void)tavik_kesh::optional_namespace_from_yaml_str(text);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) {
    if (const auto from_json = tavik_kesh::namespace_from_json(json)) {
      const auto again = tavik_kesh::namespace_from_json(tavik_kesh::to_json(*from_json));
      TAVIK_ASSERT(again && *again == *from_json, "a namespace read from JSON does not survive its own JSON form");
    }
    (void)tavik_kesh::optional_namespace_from_json(json);
  }
  return 0;
}
