#include "tavik_neubtf/neubtf.hpp"

#include <fmt/format.h>

namespace tavik_neubtf {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

template <class T>
std::expected<T, NeuBtfError> built(std::expected<T, tavik_inference::InferenceBufferError> result,
                                    std::string_view what) {
  if (!result) return std::unexpected(NeuBtfError{fmt::format("{}: {}", what, result.error().message)});
  return std::move(*result);
}

// w0, b0, .. w3, b3.
std::array<rg::RenderGraphBuffer, 8> import_net(rg::RenderGraph& graph, const tavik_inference::SirenNet& net) {
  const auto w = [&](std::size_t i) { return graph.import_buffer(net.weights[i].buffer); };
  const auto b = [&](std::size_t i) { return graph.import_buffer(net.biases[i].buffer); };
  return {w(0), b(0), w(1), b(1), w(2), b(2), w(3), b(3)};
}

}  // namespace

std::expected<std::shared_ptr<const NeuBtf>, NeuBtfError> NeuBtf::create_networks(
    const tavik_neural_material_api::NeuralMaterialAsset& asset, rg::RenderGraphPersistentStore& store,
    api::Device& device) {
  auto checked = read_neubtf_asset(asset);
  if (!checked) return std::unexpected(checked.error());
  auto material = std::make_shared<NeuBtf>();
  material->id_ = store.allocate_persistent_handles(1).front().key;
  auto offset_input =
      built(tavik_inference::MipGridSampleInput::create(checked->offset_grid, device), "offset mip grid sample input");
  if (!offset_input) return std::unexpected(offset_input.error());
  material->offset_input_ = std::move(*offset_input);
  auto offset_network = built(tavik_inference::SirenNet::from_asset(checked->offset_net, device),
                              "Failed to create SirenNet for offset network");
  if (!offset_network) return std::unexpected(offset_network.error());
  material->offset_network_ = std::move(*offset_network);
  auto main_input =
      built(tavik_inference::MipGridSampleInput::create(checked->main_grid, device), "main mip grid sample input");
  if (!main_input) return std::unexpected(main_input.error());
  material->main_input_ = std::move(*main_input);
  auto main_network = built(tavik_inference::SirenNet::from_asset(checked->main_net, device),
                            "Failed to create SirenNet for main network");
  if (!main_network) return std::unexpected(main_network.error());
  material->main_network_ = std::move(*main_network);
  api::TextureCreateDesc desc;
  desc.format = api::TextureFormat::R8g8b8a8UnormSrgb;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = checked->albedo.width;
  desc.height = checked->albedo.height;
  desc.clear_value = api::ClearValue{};
  // The reader checked the pixel count; the upload layout pads rows.
  std::vector<std::byte> padded(desc.size_in_bytes(), std::byte{0});
  const std::size_t row = std::size_t{desc.width} * 4;
  const std::size_t pitch = desc.height > 1 ? (desc.mip_level_size_in_bytes(0) - row) / (desc.height - 1) : row;
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    std::copy_n(checked->albedo.pixels.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                padded.begin() + static_cast<std::ptrdiff_t>(y * pitch));
  }
  material->albedo_ = device.create_texture_with_data("neubtf albedo", desc, padded);
  return material;
}

ImportedNeuBtf NeuBtf::import_to_render_graph(rg::RenderGraph& graph) const {
  rg::RenderGraphTexture offset_input = graph.import_texture(offset_input_.texture);
  std::array<rg::RenderGraphBuffer, 8> offset = import_net(graph, offset_network_);
  rg::RenderGraphTexture main_input = graph.import_texture(main_input_.texture);
  std::array<rg::RenderGraphBuffer, 8> main = import_net(graph, main_network_);
  rg::RenderGraphBuffer omega = graph.import_buffer(main_network_.omega.buffer);
  rg::RenderGraphTexture albedo = graph.import_texture(albedo_);
  return ImportedNeuBtf{
      .offset_input = std::move(offset_input),
      .main_input = std::move(main_input),
      .albedo = std::move(albedo),
      .offset_network = std::move(offset),
      .main_network = std::move(main),
      .main_omega = std::move(omega),
  };
}

rg::PassBuilder ImportedNeuBtf::bind_to_pass(rg::PassBuilder pass) const {
  pass = std::move(pass).read(offset_input);
  for (const rg::RenderGraphBuffer& tensor : offset_network) pass = std::move(pass).read(tensor);
  pass = std::move(pass).read(main_input);
  for (const rg::RenderGraphBuffer& tensor : main_network) pass = std::move(pass).read(tensor);
  return std::move(pass).read(main_omega).read(albedo);
}

}  // namespace tavik_neubtf
