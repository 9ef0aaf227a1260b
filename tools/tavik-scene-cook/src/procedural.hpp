#pragma once
// Procedural content of the benchmark scale: seeded noise, the terrain's
// heightfield, and the meshes of rocks, trees, buildings, lamps, the sculpture
// and the water, and the images its textures are made from. Every function is
// a pure function of its arguments (integer hashing for randomness, fixed
// loop order), so any thread makes the same bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "geometry.hpp"

namespace tavik_scene_cook::procedural {

// A 32-bit hash of a seed and a lattice point.
std::uint32_t hash(std::uint32_t seed, std::int32_t x, std::int32_t y, std::int32_t z = 0);
// A number in [0, 1) from the hash.
float unit(std::uint32_t seed, std::int32_t x, std::int32_t y = 0, std::int32_t z = 0);
// Fractal value noise in about [-1, 1]: `octaves` octaves, each at twice the frequency and half the amplitude.
float fbm(std::uint32_t seed, float x, float y, std::uint32_t octaves);
float fbm(std::uint32_t seed, float x, float y, float z, std::uint32_t octaves);

// A square heightfield of `size` x `size` samples `spacing` metres apart, centred on the origin.
struct Heightfield {
  std::uint32_t size = 0;
  float spacing = 1.0f;
  std::vector<float> heights;  // rows of x, z growing
  float at(std::uint32_t i, std::uint32_t j) const { return heights[std::size_t{j} * size + i]; }
  // Bilinear height and the slope (rise over run) at world x, z; clamped to the field.
  float height(float x, float z) const;
  float slope(float x, float z) const;
};
struct Basin {
  float x, z, radius, depth;
};
struct Plateau {
  float x, z, radius, height;
};
// Fractal noise, then smoothing that wears steep cells down more than flat
// ones; the lake's basin is dug and the town's plateau levelled into it.
Heightfield make_terrain(std::uint32_t seed, std::uint32_t size, float spacing, const Basin& lake, const Plateau& town);
// The drawn surface; its texture coordinates are world x and z over
// `texture_tile`, so a texture repeats every `texture_tile` units of ground.
MeshSurface heightfield_surface(const Heightfield& field, float texture_tile);
// The field's collision surface: every `stride`-th sample of each row and
// column (the last one always kept), positions and indices only, laid out as
// `heightfield_surface` lays out the drawn one.
MeshSurface heightfield_collision_surface(const Heightfield& field, std::uint32_t stride);

// A noise-displaced icosahedron subdivided `levels` times (20 x 4^levels triangles).
MeshSurface make_rock(std::uint32_t seed, std::uint32_t levels, float radius);

struct TreeSpecies {
  float height;            // of the trunk, metres
  float radius;            // at the trunk's foot
  std::uint32_t depth;     // branching levels below the trunk
  std::uint32_t children;  // branches per branch
  float spread;            // branch angle from the parent, radians
  float leaf_size;         // of a leaf card's side, metres
  std::uint32_t sides;     // of a branch's tube
};
struct Tree {
  MeshSurface wood;
  MeshSurface leaves;  // cards of 3 x 3 quads, two crossed per branch tip
};
// Branches by a fixed rewriting rule (each branch ends in `children` shorter,
// thinner ones turned about it), with seeded turns and lengths.
Tree make_tree(std::uint32_t seed, const TreeSpecies& species);

struct Building {
  MeshSurface walls, glass, roof, frames, lit;  // lit: the panes of lit windows
  float width, depth, height;
};
Building make_building(std::uint32_t seed);

// A street lamp: the pole and arm, and its glowing head.
MeshSurface make_lamp_pole();
MeshSurface make_lamp_head();
// A box of `width` x `depth`, `height` tall, standing on the origin.
MeshSurface make_plinth(float width, float depth, float height);
// A (3, 7) torus knot tube: the polished sculpture.
MeshSurface make_torus_knot(float radius, float tube, std::uint32_t segments, std::uint32_t sides);

// A humanoid of 22 bones standing on the origin, facing +z: its body (each
// limb a tube skinned wholly to its bone, the head a ball), its shirt (a
// looser tube over the chest and upper arms, skinned the same way), the bones'
// positions relative to their parents and their parents.
struct Humanoid {
  MeshSurface body;
  MeshSurface shirt;
  std::vector<Vec3> offsets;
  std::vector<std::optional<std::uint32_t>> parents;
  // The bones the walk turns: hips, thighs, shins and upper arms.
  std::uint32_t left_thigh, right_thigh, left_shin, right_shin, left_arm, right_arm;
};
Humanoid make_humanoid();

// A car on the origin, facing +z: its body, glass and chrome trim, each a mesh
// of its own, and one wheel (tyre and hub caps) about its hub on the origin,
// which the car's physics hangs at each of the four hubs.
struct Car {
  MeshSurface body, glass, chrome, wheel_tyre, wheel_caps;
  std::array<Vec3, 4> hubs;  // front left, front right, rear left, rear right; +x is the car's left
};
Car make_car();

// Images of `size` x `size` RGBA8 texels: colour with alpha, a normal map
// (red, green: x, y) and a mask (red), each tiling.
enum class Pattern : std::uint8_t { Grass, Rock, Sand, Bark, Leaves, Brick, Plaster, Metal, Asphalt, Concrete };
struct PatternImages {
  std::vector<std::uint8_t> color, normal, mask;
};
PatternImages make_pattern(Pattern pattern, std::uint32_t seed, std::uint32_t size, std::array<float, 3> tint);

}  // namespace tavik_scene_cook::procedural
