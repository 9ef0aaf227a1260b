/*
 * Packs triangle meshes into bytes and unpacks them into Bullet collision shapes. The bytes hold a
 * vertex count and a triangle count, then three floats per vertex and three indices per triangle,
 * each as a 32-bit value. Encoding validates nothing; decoding checks sizes, coordinates and
 * indices before it builds the Bullet objects, which point into buffers the mesh owns.
 */
#include <btBulletCollisionCommon.h>

#include <fmt/format.h>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tavik_model_streamer/mesh.hpp"

namespace tavik_model_streamer::mesh {

namespace {

constexpr std::uint64_t kHeaderSize = 8;
// The quantized tree stores a triangle's index in 21 bits; larger meshes use the plain tree.
constexpr std::uint64_t kQuantizedTriangleLimit = std::uint64_t{1} << 21;

// Writes the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Checks no bounds, so the caller must know that four bytes exist from this offset on.
std::uint32_t read_u32(tavik_archive::ByteSpan bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

}  // namespace

// Members are destroyed in reverse order, so the shape goes before the array it points to.
struct PhysicsTriangleMesh::Bullet {
  std::unique_ptr<btTriangleIndexVertexArray> array;
  std::unique_ptr<btBvhTriangleMeshShape> shape;
};

// Defaulted here because destroying bullet_ needs the complete Bullet type.
PhysicsTriangleMesh::~PhysicsTriangleMesh() = default;

btBvhTriangleMeshShape& PhysicsTriangleMesh::shape() const { return *bullet_->shape; }

std::vector<std::uint8_t> encode_physics_mesh(std::span<const Vec3> positions, std::span<const std::uint32_t> indices) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + positions.size() * 12 + indices.size() * 4);
  put_u32(out, static_cast<std::uint32_t>(positions.size()));
  put_u32(out, static_cast<std::uint32_t>(indices.size() / 3));
  for (const Vec3& p : positions) {
    for (float v : p) put_u32(out, std::bit_cast<std::uint32_t>(v));
  }
  // Rounds down to whole triangles to match the header: of 7 indices, 6 are written and the count
  // is 2.
  for (std::size_t i = 0; i < indices.size() / 3 * 3; ++i) put_u32(out, indices[i]);
  return out;
}

std::expected<std::shared_ptr<const PhysicsTriangleMesh>, std::string> PhysicsTriangleMesh::decode(
    tavik_archive::ByteSpan bytes) {
  if (bytes.size() < kHeaderSize) {
    return std::unexpected(fmt::format("a physics mesh of {} bytes is shorter than its 8-byte header", bytes.size()));
  }
  const std::uint64_t vertex_count = read_u32(bytes, 0);
  const std::uint64_t triangle_count = read_u32(bytes, 4);
  // The 64-bit counts keep this sum from wrapping. Three vertices and one triangle take 8 + 36 +
  // 12 = 56 bytes. The exact match also ties the allocations below to the real input size.
  const std::uint64_t expected = kHeaderSize + vertex_count * 12 + triangle_count * 12;
  if (bytes.size() != expected) {
    return std::unexpected(fmt::format("a physics mesh of {} vertices and {} triangles takes {} bytes, not {}",
                                       vertex_count, triangle_count, expected, bytes.size()));
  }
  if (triangle_count == 0) return std::unexpected(std::string("a physics mesh needs at least one triangle"));
  constexpr auto kIntMax = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (vertex_count * 3 > kIntMax || triangle_count * 3 > kIntMax) {
    return std::unexpected(std::string("a physics mesh is too large for Bullet's index type"));
  }

  std::shared_ptr<PhysicsTriangleMesh> mesh(new PhysicsTriangleMesh());
  mesh->vertices_.resize(vertex_count * 3);
  for (std::uint64_t i = 0; i < vertex_count * 3; ++i) {
    const float value = std::bit_cast<float>(read_u32(bytes, kHeaderSize + i * 4));
    // Dividing by 3 turns the float's position into its vertex: float 7 belongs to vertex 2.
    if (!std::isfinite(value)) return std::unexpected(fmt::format("physics mesh vertex {} is not finite", i / 3));
    mesh->vertices_[i] = value;
  }
  mesh->indices_.resize(triangle_count * 3);
  const std::uint64_t indices_at = kHeaderSize + vertex_count * 12;
  for (std::uint64_t i = 0; i < triangle_count * 3; ++i) {
    const std::uint32_t index = read_u32(bytes, indices_at + i * 4);
    if (index >= vertex_count) {
      return std::unexpected(fmt::format("physics mesh index {} names vertex {} of {}", i, index, vertex_count));
    }
    mesh->indices_[i] = static_cast<int>(index);
  }

  // Both vectors have their final size by now; resizing them later could leave Bullet with
  // dangling pointers.
  mesh->bullet_ = std::make_unique<Bullet>();
  // Bullet only reads through these pointers.
  mesh->bullet_->array = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(triangle_count), mesh->indices_.data(), static_cast<int>(3 * sizeof(int)),
      static_cast<int>(vertex_count), mesh->vertices_.data(), static_cast<int>(3 * sizeof(float)));
  // 2097151 triangles still get the quantized tree, 2097152 the plain one.
  mesh->bullet_->shape =
      std::make_unique<btBvhTriangleMeshShape>(mesh->bullet_->array.get(), triangle_count < kQuantizedTriangleLimit);
  return mesh;
}

}  // namespace tavik_model_streamer::mesh
