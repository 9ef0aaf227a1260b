// A mesh part of streamed content placed in the world: the part's record and
// the mesh's arrays come from the content store, so a part that does not fit
// its arrays must end in an error, and whatever is accepted must name only
// vertices it appended. Input: first vertex, index byte offset, triangle count
// and vertex count (four little-endian u32), then the index, position and
// normal counts (three u8), then the arrays' words as far as the bytes reach.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orsane_program/testing/world_geometry.hpp"

namespace {

std::uint32_t take_u32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t value = 0;
  const std::size_t n = size < 4 ? size : 4;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orsane_program::testing::append_mesh_part;
  tavik_model_streamer::mesh::LoddedMeshPart part;
  part.first_vertex = take_u32(data, size);
  part.index_byte_offset = take_u32(data, size);
  part.triangle_count = take_u32(data, size);
  part.vertex_count = take_u32(data, size);
  std::size_t counts[3] = {};
  for (std::size_t& count : counts) {
    if (size == 0) break;
    count = *data++;
    --size;
  }
  std::vector<std::uint32_t> indices(counts[0]);
  std::vector<tavik_model_streamer::Vec3> positions(counts[1]);
  std::vector<std::uint32_t> normals(counts[2]);
  for (std::uint32_t& index : indices) index = take_u32(data, size);
  for (auto& position : positions) {
    for (float& coordinate : position) {
      const std::uint32_t bits = take_u32(data, size);
      std::memcpy(&coordinate, &bits, 4);
    }
  }
  for (std::uint32_t& normal : normals) normal = take_u32(data, size);

  tavik_reference_frame::Mesh out;
  out.positions = {{0, 0, 0}};
  out.normals = {{0, 1, 0}};
  const tavik_scene_runtime::hierarchy::Mat4 transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const auto appended = append_mesh_part(out, {indices, positions, normals}, part, transform);
  if (!appended) {
    if (out.positions.size() != 1 || !out.indices.empty()) std::abort();
    return 0;
  }
  if (out.normals.size() != out.positions.size() || out.indices.size() != part.triangle_count * 3) std::abort();
  for (const std::uint32_t index : out.indices) {
    if (index == 0 || index >= out.positions.size()) std::abort();
  }
  return 0;
}
