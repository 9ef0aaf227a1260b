#pragma once
// A neural BTF material on the GPU: the offset and main networks with their
// feature grids, and the albedo texture. Made once for each neural material
// the material database holds, immutable afterwards, and shared (by
// `std::shared_ptr`) between the database and the frame's renderers. Each
// renderer imports it into its frame's graph and binds it to its shading pass
// in the order `neubtf.glsl` declares (`NeuBtfBindings`).
//
// Creation, import and binding run on the render thread.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>

#include "tavik_inference/inference_buffers.hpp"
#include "tavik_neubtf/neubtf_asset.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_neubtf {

struct ImportedNeuBtf {
  tavik_render_graph::RenderGraphTexture offset_input;
  tavik_render_graph::RenderGraphTexture main_input;
  tavik_render_graph::RenderGraphTexture albedo;
  // w0, b0, .. w3, b3 of each network; the offset network's omega is not bound.
  std::array<tavik_render_graph::RenderGraphBuffer, 8> offset_network;
  std::array<tavik_render_graph::RenderGraphBuffer, 8> main_network;
  tavik_render_graph::RenderGraphBuffer main_omega;

  // Twenty reads: offset input, the offset network's eight tensors, main
  // input, the main network's eight tensors and omega, albedo.
  tavik_render_graph::PassBuilder bind_to_pass(tavik_render_graph::PassBuilder pass) const;
};

class NeuBtf {
 public:
  // Builds the GPU objects in the order offset input, offset network, main
  // input, main network, albedo ("neubtf albedo"), after `read_neubtf_asset`
  // has checked every size; the id is the store's next handle number.
  static std::expected<std::shared_ptr<const NeuBtf>, NeuBtfError> create_networks(
      const tavik_neural_material_api::NeuralMaterialAsset& asset,
      tavik_render_graph::RenderGraphPersistentStore& store, tavik_render_backend_api::Device& device);

  ImportedNeuBtf import_to_render_graph(tavik_render_graph::RenderGraph& graph) const;

  std::uint64_t id() const { return id_; }
  const tavik_inference::SirenNet& offset_network() const { return offset_network_; }
  const tavik_inference::SirenNet& main_network() const { return main_network_; }
  const tavik_inference::MipGridSampleInput& offset_input() const { return offset_input_; }
  const tavik_inference::MipGridSampleInput& main_input() const { return main_input_; }

 private:
  tavik_inference::MipGridSampleInput offset_input_;
  tavik_inference::SirenNet offset_network_;
  tavik_inference::MipGridSampleInput main_input_;
  tavik_inference::SirenNet main_network_;
  std::shared_ptr<tavik_render_backend_api::Texture> albedo_;
  std::uint64_t id_ = 0;
};

}  // namespace tavik_neubtf
