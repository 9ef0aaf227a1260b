// Neural BTF materials come from the content store: reading a stored record
// and then its networks, grids and albedo must refuse bad bytes with an
// error, never crash, loop or allocate without bound.

#include <cstddef>
#include <cstdint>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_neubtf/neubtf_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_neural_material_api::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    const auto stored = tavik_neural_material_api::deserialize_neural_material(bytes);
    if (!stored) continue;
    if (const auto read = tavik_neubtf::read_neubtf_asset(*stored)) {
      for (const auto* net : {&read->offset_net, &read->main_net}) {
        const auto weights = tavik_neubtf::siren_weights(*net);
        const std::vector<float> input(net->input_features, 0.5f);
        (void)tavik_neubtf::evaluate_siren(weights, input);
      }
    }
  }
  return 0;
}
