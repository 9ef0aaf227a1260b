/*
 * Builds meshes and tiling texture images from a seed and a few measures: terrain, rocks, trees,
 * buildings, a skinned figure, a car and small props, with y as up. Randomness starts at hash,
 * which keeps no state; unit scales it to a fraction, value_noise blends fractions between lattice
 * points, and fbm sums octaves of that, so equal arguments give equal results. Most shapes are put
 * together by add_tube, add_sheet and add_box, which append to a MeshSurface and offset their
 * indices by the vertices already there, so several parts can share one surface. The tree's branch
 * counter and the building's window counter feed the hash, so reordering those loops changes the
 * result.
 */
#include "procedural.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

namespace tavik_scene_cook::procedural {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector has no direction, so it becomes straight up instead of dividing by zero.
// Degenerate triangles and zero-length axes therefore still yield a unit vector.
Vec3 normalized(const Vec3& v) {
  const float length = std::sqrt(dot(v, v));
  return length > 0.0f ? scale(v, 1.0f / length) : Vec3{0.0f, 1.0f, 0.0f};
}
// Eases t with zero slope at both 0 and 1, so neighbouring noise cells and terrain blends join
// without a crease. For example 0.25 gives 0.0625 * 2.5 = 0.156, while 0.5 stays 0.5.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Blends the values at the four lattice corners around the point, along x and then y, and maps
// 0..1 to -1..1. At a whole-number point the result is that corner's own value.
float value_noise(std::uint32_t seed, float x, float y) {
  // Floor, not a cast alone, finds the cell: x = -0.25 belongs to cell -1 at fraction 0.75.
  // Truncating would put it in cell 0 with a negative fraction and break continuity across zero.
  const float fx = std::floor(x);
  const float fy = std::floor(y);
  const auto ix = static_cast<std::int32_t>(fx);
  const auto iy = static_cast<std::int32_t>(fy);
  const float tx = smooth(x - fx);
  const float ty = smooth(y - fy);
  const float a = lerp(unit(seed, ix, iy), unit(seed, ix + 1, iy), tx);
  const float b = lerp(unit(seed, ix, iy + 1), unit(seed, ix + 1, iy + 1), tx);
  return lerp(a, b, ty) * 2.0f - 1.0f;
}

float value_noise(std::uint32_t seed, float x, float y, float z) {
  const float f[3] = {std::floor(x), std::floor(y), std::floor(z)};
  const std::int32_t i[3] = {static_cast<std::int32_t>(f[0]), static_cast<std::int32_t>(f[1]),
                             static_cast<std::int32_t>(f[2])};
  const float t[3] = {smooth(x - f[0]), smooth(y - f[1]), smooth(z - f[2])};
  // The 2D blend is done once on the lattice plane below the point and once on the one above, and
  // the two results are then blended along z.
  float plane[2];
  for (std::int32_t dz = 0; dz < 2; ++dz) {
    const float a = lerp(unit(seed, i[0], i[1], i[2] + dz), unit(seed, i[0] + 1, i[1], i[2] + dz), t[0]);
    const float b = lerp(unit(seed, i[0], i[1] + 1, i[2] + dz), unit(seed, i[0] + 1, i[1] + 1, i[2] + dz), t[0]);
    plane[dz] = lerp(a, b, t[1]);
  }
  return lerp(plane[0], plane[1], t[2]) * 2.0f - 1.0f;
}

void add_triangle(MeshSurface& s, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  s.indices.insert(s.indices.end(), {a, b, c});
}

// Grows positions, normals and uvs together so they stay the same length, and returns the new
// vertex's index in the whole surface, not within the current part.
std::uint32_t add_vertex(MeshSurface& s, const Vec3& p, const Vec3& n, const Vec2& uv) {
  s.positions.push_back(p);
  s.normals.push_back(n);
  s.uvs.push_back(uv);
  return static_cast<std::uint32_t>(s.positions.size() - 1);
}

// Normals from the triangles around each vertex, weighted by area.
void face_normals(MeshSurface& s) {
  std::vector<Vec3> sums(s.positions.size(), Vec3{0, 0, 0});
  for (std::size_t t = 0; t + 2 < s.indices.size(); t += 3) {
    const std::uint32_t a = s.indices[t], b = s.indices[t + 1], c = s.indices[t + 2];
    // The cross product is left unnormalised on purpose: its length is twice the triangle's area,
    // which is what gives large triangles more say in the sum.
    const Vec3 n = cross(sub(s.positions[b], s.positions[a]), sub(s.positions[c], s.positions[a]));
    for (const std::uint32_t v : {a, b, c}) sums[v] = add(sums[v], n);
  }
  s.normals.resize(s.positions.size());
  for (std::size_t v = 0; v < sums.size(); ++v) s.normals[v] = normalized(sums[v]);
}

// Two unit vectors perpendicular to `axis` and each other.
std::pair<Vec3, Vec3> basis(const Vec3& axis) {
  // A helper nearly parallel to the axis would make the cross product vanish, so a steep axis
  // switches from y to x as its helper.
  const Vec3 helper = std::fabs(axis[1]) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  const Vec3 u = normalized(cross(axis, helper));
  // The axis must be unit length, because the second vector is not normalised here. The order also
  // matters: u cross w gives back the axis, and add_tube's winding relies on that.
  return {u, cross(axis, u)};
}

// A tube from `a` to `b`, radius `ra` to `rb`, `rings` + 1 rings of `sides` + 1 vertices (the seam twice).
void add_tube(MeshSurface& s, const Vec3& a, const Vec3& b, float ra, float rb, std::uint32_t sides,
              std::uint32_t rings) {
  // Sides and rings must be at least 1, as both are divisors below. The ends stay open, and the
  // normals point straight out from the axis, ignoring any taper.
  const Vec3 axis = normalized(sub(b, a));
  const auto [u, w] = basis(axis);
  // Taken before any vertex is added, so the indices below start at this tube even when the
  // surface already holds other parts.
  const auto first = static_cast<std::uint32_t>(s.positions.size());
  for (std::uint32_t r = 0; r <= rings; ++r) {
    const float t = static_cast<float>(r) / static_cast<float>(rings);
    const Vec3 centre = add(a, scale(sub(b, a), t));
    const float radius = lerp(ra, rb, t);
    // The last vertex of a ring lies where the first does but has texture u = 1 instead of 0.
    // Sharing one vertex would squeeze the whole texture backwards into the last side.
    for (std::uint32_t k = 0; k <= sides; ++k) {
      const float angle = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(sides);
      const Vec3 n = add(scale(u, std::cos(angle)), scale(w, std::sin(angle)));
      add_vertex(s, add(centre, scale(n, radius)), n, {static_cast<float>(k) / static_cast<float>(sides), t});
    }
  }
  const std::uint32_t row = sides + 1;
  for (std::uint32_t r = 0; r < rings; ++r) {
    for (std::uint32_t k = 0; k < sides; ++k) {
      const std::uint32_t p = first + r * row + k;
      // Going round the ring and then along the axis makes the triangle's cross product point
      // outwards, in agreement with the vertex normals.
      add_triangle(s, p, p + 1, p + row);
      add_triangle(s, p + 1, p + row + 1, p + row);
    }
  }
}

// A grid of `cells` x `cells` quads spanning `du` and `dv` from `corner`, facing `normal`. A `bend` lifts the
// sheet along its normal by bend * 4(u - 1/2)^2, a trough across `du`; each vertex then faces the bent surface
// (the normal of its tangents du + normal * 8 bend (u - 1/2) and dv), not the flat sheet it started from.
void add_sheet(MeshSurface& s, const Vec3& corner, const Vec3& du, const Vec3& dv, std::uint32_t cells,
               float bend = 0.0f) {
  // The order of du and dv decides which side is the front: du cross dv gives the normal, and the
  // triangles below wind to match. Swapping them turns the sheet over. Cells must be at least 1.
  const Vec3 normal = normalized(cross(du, dv));
  const auto first = static_cast<std::uint32_t>(s.positions.size());
  for (std::uint32_t j = 0; j <= cells; ++j) {
    for (std::uint32_t i = 0; i <= cells; ++i) {
      const float fu = static_cast<float>(i) / static_cast<float>(cells);
      const float fv = static_cast<float>(j) / static_cast<float>(cells);
      // The lift is the full bend at both edges (u = 0 gives bend * 0.25 * 4) and zero along the
      // middle line.
      const float lift = bend * (fu - 0.5f) * (fu - 0.5f) * 4.0f;
      const Vec3 p = add(add(add(corner, scale(du, fu)), scale(dv, fv)), scale(normal, lift));
      const Vec3 tangent = add(du, scale(normal, bend * 8.0f * (fu - 0.5f)));
      add_vertex(s, p, bend == 0.0f ? normal : normalized(cross(tangent, dv)), {fu, fv});
    }
  }
  const std::uint32_t row = cells + 1;
  for (std::uint32_t j = 0; j < cells; ++j) {
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t p = first + j * row + i;
      add_triangle(s, p, p + 1, p + row);
      add_triangle(s, p + 1, p + row + 1, p + row);
    }
  }
}

// An axis-aligned box, each face its own four vertices; `top` and `bottom` leave those faces out when false.
void add_box(MeshSurface& s, const Vec3& low, const Vec3& high, bool top = true, bool bottom = false) {
  // Each face picks its corner and edge order so that the cross product points out of the box.
  // That holds only while low is below high on all three axes, so callers must sort their corners
  // first.
  const Vec3 size = sub(high, low);
  const Vec3 x{size[0], 0, 0}, y{0, size[1], 0}, z{0, 0, size[2]};
  add_sheet(s, low, y, x, 1);                   // -z
  add_sheet(s, add(low, z), x, y, 1);           // +z
  add_sheet(s, low, z, y, 1);                   // -x
  add_sheet(s, add(low, x), y, z, 1);           // +x
  if (top) add_sheet(s, add(low, y), z, x, 1);  // +y
  if (bottom) add_sheet(s, low, x, z, 1);       // -y
}

}  // namespace

// Mixes one coordinate at a time, rotating and multiplying in between, so (1, 2, 0) and (2, 1, 0)
// follow different paths. The work is done in unsigned arithmetic, where negative coordinates and
// overflow wrap in a defined way. Changing any step changes everything generated from a seed.
std::uint32_t hash(std::uint32_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
  std::uint32_t h = seed * 0x9E3779B1u;
  for (const std::int32_t v : {x, y, z}) {
    h ^= static_cast<std::uint32_t>(v) * 0x85EBCA77u;
    h = (h << 13) | (h >> 19);
    h = h * 5u + 0xE6546B64u;
  }
  // The last coordinates have been through fewer rounds, so these final shifts and multiplies
  // spread their bits over the whole word. Callers use both the high bits (unit) and the low ones
  // (the modulo in make_building).
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// Dropping 8 bits leaves 24, which a float holds exactly, so the result can reach 0 but never
// rounds up to 1. The largest is 16777215 / 16777216.
float unit(std::uint32_t seed, std::int32_t x, std::int32_t y, std::int32_t z) {
  return static_cast<float>(hash(seed, x, y, z) >> 8) * (1.0f / 16777216.0f);
}

// Each octave halves the amplitude and doubles the frequency, and takes its own seed so the layers
// do not line up at the origin. Amplitudes start at 0.5, so the sum stays within -1..1: four
// octaves reach at most 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375.
float fbm(std::uint32_t seed, float x, float y, std::uint32_t octaves) {
  float sum = 0.0f, amplitude = 0.5f, frequency = 1.0f;
  for (std::uint32_t o = 0; o < octaves; ++o) {
    sum += amplitude * value_noise(seed + o, x * frequency, y * frequency);
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  return sum;
}

float fbm(std::uint32_t seed, float x, float y, float z, std::uint32_t octaves) {
  float sum = 0.0f, amplitude = 0.5f, frequency = 1.0f;
  for (std::uint32_t o = 0; o < octaves; ++o) {
    sum += amplitude * value_noise(seed + o, x * frequency, y * frequency, z * frequency);
    amplitude *= 0.5f;
    frequency *= 2.0f;
  }
  return sum;
}

// Bilinear lookup in world units, with the field centred on the origin. Points beyond the edge
// take the height at the edge. The field needs at least two samples a side, or the clamp's upper
// bound falls below its lower one.
float Heightfield::height(float x, float z) const {
  const float half = static_cast<float>(size - 1) * spacing * 0.5f;
  // Stopping just short of the last sample keeps i + 1 inside the grid. With size 5 the largest fx
  // is 3.999, so i is 3 and i + 1 is 4, the last sample.
  const float fx = std::clamp((x + half) / spacing, 0.0f, static_cast<float>(size - 1) - 0.001f);
  const float fz = std::clamp((z + half) / spacing, 0.0f, static_cast<float>(size - 1) - 0.001f);
  const auto i = static_cast<std::uint32_t>(fx);
  const auto j = static_cast<std::uint32_t>(fz);
  const float tx = fx - static_cast<float>(i), tz = fz - static_cast<float>(j);
  return lerp(lerp(at(i, j), at(i + 1, j), tx), lerp(at(i, j + 1), at(i + 1, j + 1), tx), tz);
}

// Rise over run from central differences one sample either side, so 1 means 45 degrees and not an
// angle in radians.
float Heightfield::slope(float x, float z) const {
  const float dx = height(x + spacing, z) - height(x - spacing, z);
  const float dz = height(x, z + spacing) - height(x, z - spacing);
  return std::sqrt(dx * dx + dz * dz) / (2.0f * spacing);
}

// Works in three stages whose order matters: raw hills, then wear, then the lake and town. Carving
// last keeps the wear from softening the shore and the town's level ground. Size must be at least
// 2, since half is a divisor.
Heightfield make_terrain(std::uint32_t seed, std::uint32_t size, float spacing, const Basin& lake,
                         const Plateau& town) {
  Heightfield field{size, spacing, std::vector<float>(std::size_t{size} * size)};
  const float half = static_cast<float>(size - 1) * spacing * 0.5f;
  for (std::uint32_t j = 0; j < size; ++j) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const float x = static_cast<float>(i) * spacing - half;
      const float z = static_cast<float>(j) * spacing - half;
      // Hills rising towards the edges, so the valley holds the town and the lake.
      const float edge = std::max(std::fabs(x), std::fabs(z)) / half;
      // The edge term is 0 at the centre and 1 on the border, and squaring keeps the middle low:
      // halfway out it adds 10, at the border the full 40.
      const float base = 45.0f * fbm(seed, x / 180.0f, z / 180.0f, 7) + 40.0f * edge * edge;
      field.heights[std::size_t{j} * size + i] = base;
    }
  }
  // Steep cells are worn down towards their neighbours' mean, flat ones kept: valleys fill, ridges round off.
  std::vector<float> next(field.heights.size());
  // Each pass reads only the heights of the pass before, because results go to a second buffer
  // that is swapped in afterwards. Writing in place would make the outcome depend on scan order.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t j = 0; j < size; ++j) {
      for (std::uint32_t i = 0; i < size; ++i) {
        // On the border a missing neighbour is replaced by the cell itself, so the indices stay in
        // range and the unsigned i - 1 never wraps.
        const std::uint32_t l = i > 0 ? i - 1 : i, r = i + 1 < size ? i + 1 : i;
        const std::uint32_t d = j > 0 ? j - 1 : j, u = j + 1 < size ? j + 1 : j;
        const float h = field.at(i, j);
        const float mean = (field.at(l, j) + field.at(r, j) + field.at(i, d) + field.at(i, u)) * 0.25f;
        const float steep = std::min(1.0f, std::fabs(h - mean) / spacing);
        // A cell level with its neighbours' mean uses a blend of 0.3, and one that differs from it
        // by a full spacing or more uses 0.9.
        next[std::size_t{j} * size + i] = lerp(h, mean, 0.3f + 0.6f * steep);
      }
    }
    field.heights.swap(next);
  }
  for (std::uint32_t j = 0; j < size; ++j) {
    for (std::uint32_t i = 0; i < size; ++i) {
      const float x = static_cast<float>(i) * spacing - half;
      const float z = static_cast<float>(j) * spacing - half;
      float& h = field.heights[std::size_t{j} * size + i];
      const float lake_distance = std::hypot(x - lake.x, z - lake.z) / lake.radius;
      if (lake_distance < 1.6f) {
        // Distances are in lake radii. The bowl is 1 at the centre and 0 at the shore, so the bed
        // runs from -depth up to height 0; at half the radius it lies at -0.75 depth.
        const float bowl = lake_distance < 1.0f ? 1.0f - lake_distance * lake_distance : 0.0f;
        // Full strength up to the shore, then fading into the hills until 1.6 radii. At 1.3 radii
        // the clamp gives 0.3, so t is 0.5 and the ground is halfway between 0 and its old height.
        const float t = smooth(std::clamp(1.6f - lake_distance, 0.0f, 0.6f) / 0.6f);
        h = lerp(h, -lake.depth * bowl, t);
      }
      const float town_distance = std::hypot(x - town.x, z - town.z) / town.radius;
      // Flat at the town's height out to one radius, blended back to the terrain by 1.5. As this
      // runs after the lake, the town wins wherever the two overlap.
      if (town_distance < 1.5f) h = lerp(h, town.height, smooth(std::clamp(1.5f - town_distance, 0.0f, 0.5f) / 0.5f));
    }
  }
  return field;
}

// Keeps every stride-th sample in both directions and fills only positions and indices. With a
// stride of 1 it has the same vertices and triangles as heightfield_surface, so the two line up.
MeshSurface heightfield_collision_surface(const Heightfield& field, std::uint32_t stride) {
  MeshSurface s;
  const std::uint32_t n = field.size;
  const float half = static_cast<float>(n - 1) * field.spacing * 0.5f;
  std::vector<std::uint32_t> kept;
  for (std::uint32_t i = 0; i < n; i += std::max(stride, 1u)) kept.push_back(i);
  // The last sample is kept even when the stride skips it, so the mesh reaches the field's edge.
  // Ten samples with stride 4 keep 0, 4, 8 and then 9, which makes the last strip narrower.
  if (kept.back() != n - 1) kept.push_back(n - 1);
  const auto m = static_cast<std::uint32_t>(kept.size());
  s.positions.reserve(std::size_t{m} * m);
  for (const std::uint32_t j : kept) {
    for (const std::uint32_t i : kept) {
      s.positions.push_back(
          {static_cast<float>(i) * field.spacing - half, field.at(i, j), static_cast<float>(j) * field.spacing - half});
    }
  }
  s.indices.reserve(std::size_t{m - 1} * (m - 1) * 6);
  for (std::uint32_t j = 0; j + 1 < m; ++j) {
    for (std::uint32_t i = 0; i + 1 < m; ++i) {
      const std::uint32_t a = j * m + i;
      const std::uint32_t b = a + m;
      // Stepping along z before x winds the triangle so that it faces up.
      s.indices.insert(s.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return s;
}

// One vertex per sample. Both the texture tile and the spacing are divisors and must not be zero,
// and the field needs at least two samples a side.
MeshSurface heightfield_surface(const Heightfield& field, float texture_tile) {
  MeshSurface s;
  const std::uint32_t n = field.size;
  const float half = static_cast<float>(n - 1) * field.spacing * 0.5f;
  s.positions.reserve(std::size_t{n} * n);
  s.normals.reserve(std::size_t{n} * n);
  s.uvs.reserve(std::size_t{n} * n);
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const float x = static_cast<float>(i) * field.spacing - half;
      const float z = static_cast<float>(j) * field.spacing - half;
      const std::uint32_t l = i > 0 ? i - 1 : i, r = i + 1 < n ? i + 1 : i;
      const std::uint32_t d = j > 0 ? j - 1 : j, u = j + 1 < n ? j + 1 : j;
      // Border samples have one neighbour on this axis, so the run is one spacing there and two
      // inside. Dividing by r - l keeps the slope right in both cases.
      const float dx = (field.at(r, j) - field.at(l, j)) / (static_cast<float>(r - l) * field.spacing);
      const float dz = (field.at(i, u) - field.at(i, d)) / (static_cast<float>(u - d) * field.spacing);
      s.positions.push_back({x, field.at(i, j), z});
      s.normals.push_back(normalized({-dx, 1.0f, -dz}));
      // Texture coordinates follow world position, repeating every texture_tile units. They go
      // below 0 and above 1, so the texture has to be sampled with repeat.
      s.uvs.push_back({x / texture_tile, z / texture_tile});
    }
  }
  s.indices.reserve(std::size_t{n - 1} * (n - 1) * 6);
  for (std::uint32_t j = 0; j + 1 < n; ++j) {
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
      const std::uint32_t a = j * n + i;
      const std::uint32_t b = a + n;
      s.indices.insert(s.indices.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
  }
  return s;
}

// Subdivides an icosahedron on the unit sphere, then pushes the points in and out with noise. Each
// level multiplies the faces by four, so three levels give 20 * 64 = 1280 triangles on 642
// vertices.
MeshSurface make_rock(std::uint32_t seed, std::uint32_t levels, float radius) {
  const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
  std::vector<Vec3> points{{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
  for (Vec3& p : points) p = normalized(p);
  std::vector<std::uint32_t> faces{0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                                   4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                                   6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
  for (std::uint32_t level = 0; level < levels; ++level) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middles;
    const auto middle = [&](std::uint32_t a, std::uint32_t b) {
      // Ordering the pair makes edge (a, b) and edge (b, a) one key, so the two triangles on an
      // edge share its middle vertex. Without sharing, face_normals could not smooth across the
      // edge and the rock would look faceted.
      const auto key = std::minmax(a, b);
      const auto [at, added] = middles.try_emplace({key.first, key.second}, 0);
      if (added) {
        at->second = static_cast<std::uint32_t>(points.size());
        // The sum of two unit vectors points at the edge's middle; normalising puts the new point
        // back on the sphere.
        points.push_back(normalized(add(points[a], points[b])));
      }
      return at->second;
    };
    std::vector<std::uint32_t> finer;
    finer.reserve(faces.size() * 4);
    for (std::size_t f = 0; f < faces.size(); f += 3) {
      const std::uint32_t a = faces[f], b = faces[f + 1], c = faces[f + 2];
      const std::uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
      finer.insert(finer.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    faces = std::move(finer);
  }
  MeshSurface s;
  const float squash = 0.55f + 0.35f * unit(seed, 1, 0);
  for (const Vec3& p : points) {
    // Noise is read at the point's place on the sphere, so neighbours move together. Five octaves
    // stay under 0.97, so the factor lies between about 0.66 and 1.34 and the surface cannot turn
    // inside out.
    const float bump = 1.0f + 0.35f * fbm(seed, p[0] * 1.7f + 11.0f, p[1] * 1.7f, p[2] * 1.7f, 5);
    // Flattened underneath, so it sits on the ground.
    Vec3 q = scale(p, radius * bump);
    q[1] *= q[1] < 0.0f ? 0.3f : squash;
    s.positions.push_back(q);
    s.uvs.push_back({std::atan2(p[2], p[0]) / (2.0f * kPi) + 0.5f, p[1] * 0.5f + 0.5f});
  }
  // Faces made by the subdivision wind like the icosahedron's, counter-clockwise seen from outside, so the
  // normals from them point out of the rock; the store turns the winding to the engine's front face.
  for (std::size_t f = 0; f < faces.size(); f += 3) add_triangle(s, faces[f], faces[f + 1], faces[f + 2]);
  face_normals(s);
  return s;
}

namespace {

// Adds one tube for this branch, then either leaves or child branches by recursion. With 3
// children and depth 3 that makes 1 + 3 + 9 + 27 = 40 tubes and 54 leaf cards, so the cost grows
// steeply with depth. The direction must be unit length.
void grow_branch(Tree& tree, std::uint32_t seed, const TreeSpecies& species, const Vec3& base, const Vec3& direction,
                 float length, float radius, std::uint32_t level, std::uint32_t& counter) {
  const Vec3 tip = add(base, scale(direction, length));
  const std::uint32_t rings = level == 0 ? 6 : 3;
  add_tube(tree.wood, base, tip, radius, radius * 0.6f, level == 0 ? species.sides : std::max(4u, species.sides / 2),
           rings);
  // The number is given out in order of visit, parents before children, and keys the random draws
  // of this branch. The small constants 1, 2, 3, 4 and 7 below keep one branch's draws apart;
  // reusing one would tie two properties together.
  const std::uint32_t id = counter++;
  if (level == species.depth) {
    // Two crossed leaf cards at the tip, turned by the seed.
    const float turn = 2.0f * kPi * unit(seed, static_cast<std::int32_t>(id), 7);
    const Vec3 side{std::cos(turn) * species.leaf_size, 0.0f, std::sin(turn) * species.leaf_size};
    const Vec3 across{-side[2], 0.0f, side[0]};
    // Leaning the card towards the sky keeps leaves on drooping branches from hanging straight
    // down.
    const Vec3 up = scale(normalized(add(direction, {0, 0.5f, 0})), species.leaf_size);
    add_sheet(tree.leaves, sub(tip, scale(side, 0.5f)), side, up, 3, species.leaf_size * 0.15f);
    add_sheet(tree.leaves, sub(tip, scale(across, 0.5f)), across, up, 3, species.leaf_size * 0.15f);
    return;
  }
  const auto [u, w] = basis(direction);
  for (std::uint32_t c = 0; c < species.children; ++c) {
    // Each child gets its own equal sector around the parent and a random place inside it, so
    // children cannot all bunch on one side. With three children, child 1 lands between 120 and
    // 240 degrees.
    const float around =
        2.0f * kPi *
        (static_cast<float>(c) + unit(seed, static_cast<std::int32_t>(id), 1, static_cast<std::int32_t>(c))) /
        static_cast<float>(species.children);
    const float tilt =
        species.spread * (0.7f + 0.6f * unit(seed, static_cast<std::int32_t>(id), 2, static_cast<std::int32_t>(c)));
    const Vec3 out = add(scale(u, std::cos(around)), scale(w, std::sin(around)));
    Vec3 child = normalized(add(scale(direction, std::cos(tilt)), scale(out, std::sin(tilt))));
    child = normalized(add(child, {0.0f, 0.25f, 0.0f}));  // branches reach for the light
    const float along = 0.5f + 0.45f * unit(seed, static_cast<std::int32_t>(id), 3, static_cast<std::int32_t>(c));
    // Children start on the parent's centre line at half its base radius. The parent has narrowed
    // to no less than 0.6 of that radius at its tip, so the child's open end stays hidden inside
    // it.
    grow_branch(tree, seed, species, add(base, scale(direction, length * along)), child,
                length * (0.55f + 0.2f * unit(seed, static_cast<std::int32_t>(id), 4, static_cast<std::int32_t>(c))),
                radius * 0.5f, level + 1, counter);
  }
}

}  // namespace

Tree make_tree(std::uint32_t seed, const TreeSpecies& species) {
  Tree tree;
  std::uint32_t counter = 0;
  // The trunk starts 0.3 below ground, which hides its open lower end.
  grow_branch(tree, seed, species, {0, -0.3f, 0}, {0, 1, 0}, species.height, species.radius, 0, counter);
  return tree;
}

// The footprint is centred on the origin with the ground at y = 0. The number passed beside the
// seed (1 to 5) picks a separate draw for each property, so adding one with a new number leaves
// the others unchanged.
Building make_building(std::uint32_t seed) {
  Building b;
  b.width = 8.0f + 8.0f * unit(seed, 1);
  b.depth = 8.0f + 6.0f * unit(seed, 2);
  // Gives 2 to 6 floors, so the walls are 6.4 to 19.2 high.
  const auto floors = static_cast<std::uint32_t>(2 + hash(seed, 3, 0) % 5);
  constexpr float kFloor = 3.2f;
  b.height = static_cast<float>(floors) * kFloor;
  const float hw = b.width * 0.5f, hd = b.depth * 0.5f;
  add_box(b.walls, {-hw, 0, -hd}, {hw, b.height, hd}, true);
  // The roof: a gable along x, or a low hip of four slopes.
  const float ridge = 1.5f + 2.0f * unit(seed, 4);
  const Vec3 a{-hw - 0.3f, b.height, -hd - 0.3f}, c{hw + 0.3f, b.height, hd + 0.3f};
  const Vec3 top0{a[0], b.height + ridge, 0.0f};
  // The two slopes meet at z = 0 and overhang the walls by 0.3. Their edge order differs because
  // each must face up and outwards: this one climbs first, the other runs along x first.
  add_sheet(b.roof, a, sub(top0, a), {c[0] - a[0], 0, 0}, 4);
  add_sheet(b.roof, {a[0], b.height, c[2]}, {c[0] - a[0], 0, 0}, sub(top0, {a[0], b.height, c[2]}), 4);
  // Windows on each of the four facades: a pane just outside the wall, a frame around it.
  std::uint32_t window = 0;
  // Lays out a grid of windows on one wall. Here along cross up must equal outward, or the panes
  // face into the building, which is why opposite walls run in opposite directions.
  const auto facade = [&](const Vec3& origin, const Vec3& along, const Vec3& outward, float length) {
    // Truncates to whole columns, then spreads them evenly: a wall of 10 gives 3 columns at a
    // pitch of 3.33. The minimum of 1 also keeps the division below away from zero.
    const auto columns = static_cast<std::uint32_t>(std::max(1.0f, length / 2.6f));
    const float pitch = length / static_cast<float>(columns);
    for (std::uint32_t f = 0; f < floors; ++f) {
      for (std::uint32_t k = 0; k < columns; ++k) {
        const Vec3 centre = add(add(origin, scale(along, pitch * (static_cast<float>(k) + 0.5f))),
                                {0, kFloor * (static_cast<float>(f) + 0.5f), 0});
        const Vec3 half_width = scale(along, 0.6f);
        const Vec3 half_height{0, 0.8f, 0};
        // The pane stands 0.03 in front of the wall, since two surfaces in one plane would
        // flicker.
        const Vec3 corner = add(sub(sub(centre, half_width), half_height), scale(outward, 0.03f));
        // About one window in four is lit. The counter runs on through all four facades, so
        // changing their order or the columns changes which windows are lit.
        const bool lit = hash(seed, 5, static_cast<std::int32_t>(window++)) % 4 == 0;
        add_sheet(lit ? b.lit : b.glass, corner, scale(half_width, 2.0f), scale(half_height, 2.0f), 1);
        // Frame bars: boxes around the pane's edges.
        const Vec3 lo = sub(sub(centre, half_width), half_height);
        const Vec3 hi = add(add(centre, half_width), half_height);
        const Vec3 thick = scale(outward, 0.08f);
        const Vec3 bar{0.06f, 0.06f, 0.06f};
        // On walls that run in a negative direction lo and hi are not the smaller and larger
        // corners, so they are sorted per axis before add_box, which needs that order.
        const auto frame_box = [&](Vec3 p, Vec3 q) {
          Vec3 low{std::min(p[0], q[0]), std::min(p[1], q[1]), std::min(p[2], q[2])};
          Vec3 high{std::max(p[0], q[0]), std::max(p[1], q[1]), std::max(p[2], q[2])};
          add_box(b.frames, sub(low, bar), add(add(high, bar), thick));
        };
        frame_box(lo, {hi[0], lo[1], hi[2]});
        frame_box({lo[0], hi[1], lo[2]}, hi);
        frame_box(lo, {lo[0], hi[1], lo[2]});
        frame_box({hi[0], lo[1], hi[2]}, hi);
      }
    }
  };
  facade({-hw, 0, hd}, {1, 0, 0}, {0, 0, 1}, b.width);
  facade({hw, 0, -hd}, {-1, 0, 0}, {0, 0, -1}, b.width);
  facade({hw, 0, hd}, {0, 0, -1}, {1, 0, 0}, b.depth);
  facade({-hw, 0, -hd}, {0, 0, 1}, {-1, 0, 0}, b.depth);
  // At least one pane of each kind, so every building has all its parts.
  if (b.glass.positions.empty()) add_sheet(b.glass, {-0.5f, 1.0f, hd + 0.03f}, {1, 0, 0}, {0, 1, 0}, 1);
  if (b.lit.positions.empty()) add_sheet(b.lit, {-0.5f, 1.0f, -hd - 0.03f}, {-1, 0, 0}, {0, 1, 0}, 1);
  return b;
}

MeshSurface make_lamp_pole() {
  MeshSurface s;
  add_tube(s, {0, 0, 0}, {0, 5.0f, 0}, 0.09f, 0.06f, 12, 8);
  // The arm starts inside the pole, which hides its open end, and ends over the box made by
  // make_lamp_head. The two share fixed coordinates, so moving one means moving the other.
  add_tube(s, {0, 4.9f, 0}, {0.9f, 5.1f, 0}, 0.05f, 0.04f, 8, 4);
  return s;
}

MeshSurface make_lamp_head() {
  MeshSurface s;
  // The underside is included here, as a lamp overhead is seen from below.
  add_box(s, {0.7f, 4.85f, -0.18f}, {1.15f, 5.0f, 0.18f}, true, true);
  return s;
}

MeshSurface make_plinth(float width, float depth, float height) {
  MeshSurface s;
  // The underside is left out, since the block stands on y = 0.
  add_box(s, {-width * 0.5f, 0.0f, -depth * 0.5f}, {width * 0.5f, height, depth * 0.5f});
  return s;
}

MeshSurface make_torus_knot(float radius, float tube, std::uint32_t segments, std::uint32_t sides) {
  MeshSurface s;
  const auto curve = [&](float t) {
    // The curve closes after one turn of t because both factors are whole numbers. They share no
    // common divisor, so the path is not retraced before then.
    const float p = 3.0f, q = 7.0f;
    // The distance from the y axis varies between 0.2 and 1.0 radius, and the height between 0.8
    // and 1.6 radius, so the knot clears the ground while the tube is thinner than 0.8 radius.
    const float r = radius * (0.6f + 0.4f * std::cos(q * t));
    return Vec3{r * std::cos(p * t), radius * 0.4f * std::sin(q * t) + radius * 1.2f, r * std::sin(p * t)};
  };
  // The last ring repeats the first one's place with texture u = 1, so the loops below need no
  // wrap-around.
  for (std::uint32_t i = 0; i <= segments; ++i) {
    const float t = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(segments);
    const Vec3 c = curve(t);
    // A small step ahead stands in for the derivative. If the two points coincided, normalized
    // would return straight up.
    const Vec3 ahead = curve(t + 0.001f);
    const Vec3 tangent = normalized(sub(ahead, c));
    const auto [u, w] = basis(tangent);
    for (std::uint32_t k = 0; k <= sides; ++k) {
      const float angle = 2.0f * kPi * static_cast<float>(k) / static_cast<float>(sides);
      const Vec3 n = add(scale(u, std::cos(angle)), scale(w, std::sin(angle)));
      add_vertex(
          s, add(c, scale(n, tube)), n,
          {static_cast<float>(i) / static_cast<float>(segments), static_cast<float>(k) / static_cast<float>(sides)});
    }
  }
  const std::uint32_t row = sides + 1;
  for (std::uint32_t i = 0; i < segments; ++i) {
    for (std::uint32_t k = 0; k < sides; ++k) {
      const std::uint32_t p = i * row + k;
      add_triangle(s, p, p + row, p + 1);
      add_triangle(s, p + 1, p + row, p + row + 1);
    }
  }
  return s;
}

// Builds a skeleton in its rest pose and wraps tubes around it. Offsets are relative to the parent
// and carry no rotation, so a bone's global place is the plain sum of offsets up to the root.
Humanoid make_humanoid() {
  Humanoid h;
  struct Bone {
    Vec3 offset;
    std::optional<std::uint32_t> parent;
    float radius;  // of the limb from this bone to its first child; 0: none
  };
  // Parents must come before their children, since the global positions are summed in one pass.
  // The row order is also the joint numbering used by the skinning, the shirt test and the fixed
  // indices at the end, so inserting a row shifts them all.
  const std::vector<Bone> bones{
      {{0, 1.0f, 0}, std::nullopt, 0.14f},  // 0 hips
      {{0, 0.12f, 0}, 0u, 0.13f},           // 1 spine
      {{0, 0.15f, 0}, 1u, 0.15f},           // 2 chest
      {{0, 0.15f, 0}, 2u, 0.05f},           // 3 upper chest
      {{0, 0.12f, 0}, 3u, 0.045f},          // 4 neck
      {{0, 0.1f, 0}, 4u, 0.0f},             // 5 head
      {{0.08f, 0.06f, 0}, 3u, 0.05f},       // 6 left shoulder
      {{0.12f, 0, 0}, 6u, 0.045f},          // 7 left upper arm
      {{0, -0.28f, 0}, 7u, 0.04f},          // 8 left forearm
      {{0, -0.25f, 0}, 8u, 0.0f},           // 9 left hand
      {{-0.08f, 0.06f, 0}, 3u, 0.05f},      // 10 right shoulder
      {{-0.12f, 0, 0}, 10u, 0.045f},        // 11 right upper arm
      {{0, -0.28f, 0}, 11u, 0.04f},         // 12 right forearm
      {{0, -0.25f, 0}, 12u, 0.0f},          // 13 right hand
      {{0.1f, -0.05f, 0}, 0u, 0.075f},      // 14 left thigh
      {{0, -0.45f, 0}, 14u, 0.055f},        // 15 left shin
      {{0, -0.42f, 0}, 15u, 0.045f},        // 16 left foot
      {{0, -0.05f, 0.12f}, 16u, 0.0f},      // 17 left toes
      {{-0.1f, -0.05f, 0}, 0u, 0.075f},     // 18 right thigh
      {{0, -0.45f, 0}, 18u, 0.055f},        // 19 right shin
      {{0, -0.42f, 0}, 19u, 0.045f},        // 20 right foot
      {{0, -0.05f, 0.12f}, 20u, 0.0f},      // 21 right toes
  };
  std::vector<Vec3> global(bones.size());
  for (std::size_t b = 0; b < bones.size(); ++b) {
    global[b] = bones[b].parent ? add(global[*bones[b].parent], bones[b].offset) : bones[b].offset;
    h.offsets.push_back(bones[b].offset);
    h.parents.push_back(bones[b].parent);
  }
  // Binds each vertex from a given index onwards wholly to one bone. The caller must note that
  // index before adding vertices and call this after, so that joints and weights stay as long as
  // positions. Joint numbers are stored in 8 bits.
  const auto skin_to = [](MeshSurface& s, std::size_t from, std::uint32_t bone) {
    for (std::size_t v = from; v < s.positions.size(); ++v) {
      s.joints.push_back({static_cast<std::uint8_t>(bone), 0, 0, 0});
      s.weights.push_back({1.0f, 0.0f, 0.0f, 0.0f});
    }
  };
  for (std::uint32_t b = 0; b < bones.size(); ++b) {
    if (bones[b].radius == 0.0f) continue;
    // The limb runs to the bone's first child.
    for (std::uint32_t c = b + 1; c < bones.size(); ++c) {
      // The root's empty parent compares unequal to any bone number. Only the first child gets a
      // tube, so the hips connect to the spine but not to the thighs, and the upper chest to the
      // neck but not to the shoulders.
      if (bones[c].parent != b) continue;
      std::size_t from = h.body.positions.size();
      add_tube(h.body, global[b], global[c], bones[b].radius, bones[b].radius * 0.85f, 16, 8);
      skin_to(h.body, from, b);
      // The shirt over the torso and upper arms.
      if (b <= 3 || b == 6 || b == 7 || b == 10 || b == 11) {
        from = h.shirt.positions.size();
        // The shirt is wider than the body tube at both ends. For the chest it is 0.1975 against
        // 0.15 at the start and 0.175 against 0.1275 at the end, so skin does not poke through in
        // the rest pose.
        add_tube(h.shirt, global[b], global[c], bones[b].radius * 1.25f + 0.01f, bones[b].radius * 1.1f + 0.01f, 24,
                 12);
        skin_to(h.shirt, from, b);
      }
      break;
    }
  }
  // The head: a ball above the neck.
  const std::size_t from = h.body.positions.size();
  const MeshSurface head = make_sphere(0.11f, 16, 24, 1.2f);
  const auto base = static_cast<std::uint32_t>(from);
  for (std::size_t v = 0; v < head.positions.size(); ++v) {
    add_vertex(h.body, add(head.positions[v], add(global[5], {0, 0.1f, 0})), head.normals[v], head.uvs[v]);
  }
  // The ball's indices count from its own first vertex, so they are moved up by the number of body
  // vertices that were there before it.
  for (const std::uint32_t i : head.indices) h.body.indices.push_back(base + i);
  skin_to(h.body, from, 5);
  h.left_thigh = 14;
  h.right_thigh = 18;
  h.left_shin = 15;
  h.right_shin = 19;
  h.left_arm = 7;
  h.right_arm = 11;
  return h;
}

Car make_car() {
  Car car;
  add_box(car.body, {-0.9f, 0.3f, -2.2f}, {0.9f, 0.95f, 2.2f}, true, true);
  // The cabin has no underside because it rests on the lower body, whose top is also at 0.95.
  add_box(car.body, {-0.8f, 0.95f, -1.1f}, {0.8f, 1.4f, 0.9f}, true, false);
  // Windows just outside the cabin's sides, front and back.
  add_sheet(car.glass, {0.81f, 1.0f, -1.0f}, {0, 0, 1.8f}, {0, 0.35f, 0}, 2);
  add_sheet(car.glass, {-0.81f, 1.0f, 0.8f}, {0, 0, -1.8f}, {0, 0.35f, 0}, 2);
  add_sheet(car.glass, {-0.75f, 1.0f, 0.91f}, {1.5f, 0, 0}, {0, 0.35f, 0}, 2);
  add_sheet(car.glass, {0.75f, 1.0f, -1.11f}, {-1.5f, 0, 0}, {0, 0.35f, 0}, 2);
  // The hub height equals the tyre radius, 0.33, so the wheels touch y = 0. Change the two
  // together.
  car.hubs = {{{0.85f, 0.33f, 1.4f}, {-0.85f, 0.33f, 1.4f}, {0.85f, 0.33f, -1.4f}, {-0.85f, 0.33f, -1.4f}}};
  // The wheel is built around the origin with its axle along x, so the same mesh can be placed at
  // each hub.
  add_tube(car.wheel_tyre, {-0.12f, 0.0f, 0.0f}, {0.12f, 0.0f, 0.0f}, 0.33f, 0.33f, 32, 2);
  // The hub caps: a disc of sheet on each face, so one wheel serves both sides.
  for (const float side : {-1.0f, 1.0f}) {
    add_sheet(car.wheel_caps, {side * 0.125f, -0.2f, -0.2f * side}, {0, 0, 0.4f * side}, {0, 0.4f, 0}, 2);
  }
  add_box(car.chrome, {-0.92f, 0.25f, 2.2f}, {0.92f, 0.4f, 2.3f});    // front bumper
  add_box(car.chrome, {-0.92f, 0.25f, -2.3f}, {0.92f, 0.4f, -2.2f});  // rear bumper
  return car;
}

// The colour grass dries towards.
constexpr std::array<float, 3> kDryGrass{0.62f, 0.56f, 0.3f};

// Works in two passes: the first fills the colour image and a height per texel, the second derives
// the normal and mask images from the heights. They cannot be merged, as a texel's normal needs
// neighbours that are written later.
PatternImages make_pattern(Pattern pattern, std::uint32_t seed, std::uint32_t size, std::array<float, 3> tint) {
  PatternImages images;
  const std::size_t texels = std::size_t{size} * size;
  images.color.resize(texels * 4);
  images.normal.resize(texels * 4);
  images.mask.resize(texels * 4);
  std::vector<float> height(texels);
  const float cells = 8.0f;  // noise lattice cells across the image; whole, so it tiles
  const auto wrap_fbm = [&](float u, float v, std::uint32_t octaves, float frequency) {
    // Tiling: blend the noise at (u, v) with its copies one period away.
    const float period = cells * frequency;
    const float x = u * period, y = v * period;
    const float a = fbm(seed, x, y, octaves), b = fbm(seed, x - period, y, octaves);
    const float c = fbm(seed, x, y - period, octaves), d = fbm(seed, x - period, y - period, octaves);
    // At u = 1 the blend is entirely the copy shifted by one period, which reads the same noise as
    // u = 0, so the edges match. The same holds for v. Each call costs four fbm sums.
    return lerp(lerp(a, b, u), lerp(c, d, u), v);
  };
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(size);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(size);
      float h = 0.5f + 0.5f * wrap_fbm(u, v, 4, 1.0f);
      float alpha = 1.0f;
      std::array<float, 3> colour = tint;
      float tone = 0.0f;  // the colour's shade: the height, but for grass
      switch (pattern) {
        case Pattern::Grass: {
          // The colour shows clumps a few hand widths across over the broad
          // swell, and patches where the grass has dried towards straw; the
          // relief (normal and mask) keeps the swell alone.
          const float clumps = wrap_fbm(u, v, 3, 4.0f);
          tone = std::clamp(0.1f + 0.6f * (h - 0.5f) + 1.1f * clumps, 0.0f, 1.0f);
          // Only the peaks of this broad noise dry out: 0.4 and below gives none, 0.5 gives 0.3,
          // and the cap of 0.7 keeps some of the tint everywhere.
          const float dry = std::clamp((wrap_fbm(u, v, 3, 0.5f) - 0.4f) * 3.0f, 0.0f, 0.7f);
          for (std::size_t k = 0; k < 3; ++k) colour[k] = lerp(tint[k], kDryGrass[k], dry);
          break;
        }
        case Pattern::Brick: {
          const float row = v * 16.0f;
          // Every other row moves by half a brick. Sixteen rows is an even number, so the
          // alternation continues across the top and bottom edges when the image repeats.
          const float shifted = u * 8.0f + (static_cast<int>(row) % 2 == 0 ? 0.0f : 0.5f);
          const float mortar =
              std::min({row - std::floor(row), 1.0f - (row - std::floor(row)), (shifted - std::floor(shifted)) * 2.0f,
                        (1.0f - (shifted - std::floor(shifted))) * 2.0f});
          // The value is the distance to the nearest brick edge in row heights. A brick is twice
          // as wide as it is high, hence the doubling across, which makes upright and level joints
          // equally thick.
          h = mortar < 0.08f ? 0.1f : 0.7f + 0.3f * h;
          break;
        }
        case Pattern::Bark: {
          // The absolute sine repeats at every whole number, so 24 ridges fit the width exactly
          // and tile. The noise bends them sideways.
          const float ridges = std::fabs(std::sin((u * 24.0f + 2.0f * wrap_fbm(u, v, 3, 1.0f)) * kPi));
          h = 0.3f + 0.7f * ridges * h;
          break;
        }
        case Pattern::Leaves: {
          // Leaf shapes in a 4 x 4 grid of cells, cut out by alpha.
          const float cu = u * 4.0f - std::floor(u * 4.0f) - 0.5f;
          const float cv = v * 4.0f - std::floor(v * 4.0f) - 0.5f;
          // An ellipse reaching 0.3 of a cell sideways and about 0.45 up and down. Both are below
          // 0.5, so no leaf touches its cell's border.
          const float leaf = (cu * cu) / 0.09f + (cv * cv) / 0.2f;
          alpha = leaf < 1.0f ? 1.0f : 0.0f;
          h = 0.5f + 0.5f * h;
          break;
        }
        case Pattern::Metal: {
          const float seam = u * 6.0f - std::floor(u * 6.0f);
          h = seam < 0.05f ? 0.2f : 0.6f + 0.1f * h;
          break;
        }
        default: break;
      }
      // Grass set its tone in the switch; for the other patterns the shade follows the final
      // height, so this must come after the switch has changed h.
      if (pattern != Pattern::Grass) tone = h;
      height[std::size_t{y} * size + x] = h;
      std::uint8_t* c = &images.color[(std::size_t{y} * size + x) * 4];
      for (int k = 0; k < 3; ++k) {
        // A tone of 0.75 gives a factor of 1.0, the tint itself. Higher tones go brighter and may
        // pass 1, so the clamp must come before the cast to 8 bits; the added 0.5 rounds to
        // nearest.
        c[k] = static_cast<std::uint8_t>(
            std::clamp(colour[static_cast<std::size_t>(k)] * (0.55f + 0.6f * tone), 0.0f, 1.0f) * 255.0f + 0.5f);
      }
      c[3] = static_cast<std::uint8_t>(alpha * 255.0f);
    }
  }
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const auto h_at = [&](std::uint32_t i, std::uint32_t j) {
        // Wrapping the indices lets edge texels read the opposite side, so the normals tile as
        // well. Callers pass x + size - 1 for the left neighbour because x - 1 would wrap below
        // zero in unsigned arithmetic.
        return height[std::size_t{(j + size) % size} * size + (i + size) % size];
      };
      // The difference is per texel, not per image, so the same pattern at a larger size gets
      // flatter normals. Raising the factor deepens the relief.
      const float dx = (h_at(x + 1, y) - h_at(x + size - 1, y)) * 24.0f;
      const float dy = (h_at(x, y + 1) - h_at(x, y + size - 1)) * 24.0f;
      const Vec3 n = normalized({-dx, -dy, 1.0f});
      std::uint8_t* t = &images.normal[(std::size_t{y} * size + x) * 4];
      t[0] = static_cast<std::uint8_t>((n[0] * 0.5f + 0.5f) * 255.0f + 0.5f);
      t[1] = static_cast<std::uint8_t>((n[1] * 0.5f + 0.5f) * 255.0f + 0.5f);
      // Only x and y are stored. The z part is always positive and the vector has unit length, so
      // a shader can rebuild it from the other two.
      t[2] = 0;
      t[3] = 255;
      std::uint8_t* m = &images.mask[(std::size_t{y} * size + x) * 4];
      // Red carries the height itself, rounded to 8 bits; green and blue stay zero.
      m[0] = static_cast<std::uint8_t>(std::clamp(h_at(x, y), 0.0f, 1.0f) * 255.0f + 0.5f);
      m[1] = m[2] = 0;
      m[3] = 255;
    }
  }
  return images;
}

}  // namespace tavik_scene_cook::procedural
