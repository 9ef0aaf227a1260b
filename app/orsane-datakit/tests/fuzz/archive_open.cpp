// Opening a stored run file is parsing outside data: whatever the bytes, the
// archive is refused with an error or opened, and every column of an opened
// archive reads back or fails with an error, without crashing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <orsane_datakit/datakit.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = orsane_datakit::DatakitArchive::open(std::vector<std::uint8_t>(data, data + size));
  if (!archive) return 0;
  for (const auto& name : archive->table_names()) {
    const auto schema = archive->schema(name);
    if (!schema) continue;
    for (const auto& field : (*schema)->fields) (void)archive->read_column(name, field.name);
  }
  for (const auto& name : archive->document_names()) (void)archive->document(name);
  return 0;
}
