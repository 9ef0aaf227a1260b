// Namespaces are read from YAML and JSON written outside the program.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tavik_kesh/namespace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tavik_kesh::namespace_from_yaml_str(text);
  (void)tavik_kesh::optional_namespace_from_yaml_str(text);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) {
    (void)tavik_kesh::namespace_from_json(json);
    (void)tavik_kesh::optional_namespace_from_json(json);
  }
  return 0;
}
