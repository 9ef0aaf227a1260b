// Cluster metadata objects are outside data: both check levels must refuse bad
// bytes with an error, and whatever passes must decode.
#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_model_streamer/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cas = tavik_content_addressable_storage;
  using tavik_model_streamer::mesh::ClusterMetadata;
  const tavik_archive::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    cas::kArchiveValidation.set(full);
    const auto checked = cas::access_archive(bytes, [](tavik_archive::Validator& validator) {
      auto root = validator.root(ClusterMetadata::kRootSize);
      if (!root) return tavik_archive::Check(std::unexpected(root.error()));
      return ClusterMetadata::check(validator, *root);
    });
    if (checked) (void)ClusterMetadata::decode(bytes);
  }
  return 0;
}
