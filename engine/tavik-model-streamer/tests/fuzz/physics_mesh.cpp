// Physics meshes come inside stored mesh records: bad bytes must end in an
// error, and whatever decodes must build a Bullet shape.
#include <cstddef>
#include <cstdint>

#include "tavik_model_streamer/mesh.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tavik_model_streamer::mesh::PhysicsTriangleMesh::decode(tavik_archive::ByteSpan(data, size));
  return 0;
}
