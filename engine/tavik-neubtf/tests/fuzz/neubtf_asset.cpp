// Neural BTF materials come from the content store: reading a stored record
// and then its networks, grids and albedo must refuse bad bytes with an
// error, never crash, loop or allocate without bound. What the reader accepts
// stays within its bounds, and each network it accepts evaluates to one value
// per output.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavik_content_addressable_storage/archive_access.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_neubtf/neubtf_asset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tavik_neural_material_api::ByteSpan bytes(data, size);
  for (const bool full : {false, true}) {
    tavik_content_addressable_storage::kArchiveValidation.set(full);
    const auto stored = tavik_neural_material_api::deserialize_neural_material(bytes);
    if (!stored) continue;
    const auto read = tavik_neubtf::read_neubtf_asset(*stored);
    if (!read) {
      TAVIK_ASSERT(!read.error().message.empty(), "a refusal says why");
      continue;
    }
    for (const auto* grid : {&read->offset_grid, &read->main_grid}) {
      TAVIK_ASSERT(grid->width >= 1 && grid->width <= tavik_neubtf::kMaxGridExtent && grid->height >= 1 &&
                       grid->height <= tavik_neubtf::kMaxGridExtent,
                   "an accepted grid is {}x{}", grid->width, grid->height);
    }
    TAVIK_ASSERT(read->albedo.width <= tavik_neubtf::kMaxAlbedoExtent &&
                     read->albedo.height <= tavik_neubtf::kMaxAlbedoExtent &&
                     read->albedo.pixels.size() == std::size_t{read->albedo.width} * read->albedo.height * 4,
                 "accepted albedo pixels match their extent");
    for (const auto* net : {&read->offset_net, &read->main_net}) {
      TAVIK_ASSERT(net->input_features >= 1 && net->input_features <= tavik_neubtf::kMaxNetWidth &&
                       net->output_features >= 1 && net->output_features <= tavik_neubtf::kMaxNetWidth &&
                       net->hidden_features >= 1 && net->hidden_features <= tavik_neubtf::kMaxNetWidth,
                   "an accepted network is {}-{}-{} wide", net->input_features, net->hidden_features,
                   net->output_features);
      const auto weights = tavik_neubtf::siren_weights(*net);
      const std::vector<float> input(net->input_features, 0.5f);
      TAVIK_ASSERT(tavik_neubtf::evaluate_siren(weights, input).size() == net->output_features,
                   "an accepted network's tensors fit its widths");
    }
  }
  return 0;
}
