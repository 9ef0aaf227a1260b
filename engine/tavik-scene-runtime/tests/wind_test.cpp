/*
 * Checks the wind from the bottom up: the float conversions and corner hashes under the noise, the
 * noise itself, the wind at a world position, and the force that wind puts on cloth vertices.
 * Later tests compute their expected values with the functions tested before them, so when several
 * fail the earliest is the one to look at first. The noise is also compared with a numpy script
 * run as a separate process, which reads the sampled points from a temporary file and reports
 * through its exit code. The last test changes the shared cloth toggle and puts it back.
 */
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_scene_runtime/wind.hpp"
#include "tavik_source_root.hpp"
#include "wind_noise.hpp"

namespace tavik_scene_runtime::wind {
namespace {

using detail::corner_bits;
using detail::corner_hash;
using detail::to_u32_saturating;

// A plain C++ cast from float to unsigned is undefined for negative, too large and NaN input, so
// the conversion has to define those cases itself.
TEST(WindNoise, FloatToUnsignedConversion) {
  struct Case {
    float value;
    std::uint32_t expected;
  };
  // The fraction is cut off (2.9 gives 2), negative values and NaN give 0, and anything from 2^32
  // up gives the largest unsigned value. 4294967040 is the largest float below 2^32 and still
  // converts exactly.
  const Case cases[] = {
      {0.0F, 0},
      {-0.0F, 0},
      {2.9F, 2},
      {-1.5F, 0},
      {std::nanf(""), 0},
      {4294967040.0F, 4294967040U},
      {4294967296.0F, 4294967295U},
      {INFINITY, 4294967295U},
  };
  for (const Case& c : cases) EXPECT_EQ(to_u32_saturating(c.value), c.expected) << c.value;
}

// Corners left of and below the origin keep distinct hashes instead of all
// collapsing onto cell 0.
TEST(WindNoise, NegativeCornersHashTheirTwosComplement) {
  EXPECT_EQ(corner_bits(-1.0F), 0xFFFFFFFFU);
  EXPECT_EQ(corner_bits(-3.0F), 0xFFFFFFFDU);
  // Below the signed 32-bit range the corner is clamped to -2^31, whose bits are 0x80000000. All
  // corners further out on that side share one value.
  EXPECT_EQ(corner_bits(-3.0e10F), 0x80000000U);
  EXPECT_EQ(corner_bits(7.0F), 7U);
  EXPECT_EQ(corner_bits(std::nanf("")), 0U);
  EXPECT_NE(corner_hash(-1.0F, 0.0F, 391), corner_hash(0.0F, 0.0F, 391));
  EXPECT_NE(corner_hash(-2.0F, -1.0F, 391), corner_hash(-1.0F, -1.0F, 391));
  // The two points lie 0.125 apart, which is one whole cell at frequency 8 and two at 16. Their
  // positions inside the cell match (-2.4 and -1.4 are both 0.6 past a corner), so only the corner
  // hashes can make the results differ.
  EXPECT_NE(wind_noise(-0.3F, 0.01F, 391), wind_noise(-0.3F + 0.125F, 0.01F, 391));
}

TEST(WindNoise, LatticePointsGiveOneHalfAndResultsRepeat) {
  for (const float x : {0.0F, 1.0F, -2.0F, 0.5F, 3.25F}) {
    for (const float y : {0.0F, -0.75F, 2.5F}) {
      // These coordinates are multiples of 1/8, so they fall on a lattice corner in both octaves:
      // 3.25 * 8 = 26. The offset to that corner is zero and the other corners have no weight,
      // which leaves exactly the 0.5 added at the end, whatever the seed.
      EXPECT_EQ(wind_noise(x, y, 391), 0.5F) << x << ", " << y;
    }
  }
  EXPECT_EQ(wind_noise(0.3712F, -0.917F, 1034), wind_noise(0.3712F, -0.917F, 1034));
  EXPECT_NE(wind_noise(0.3712F, -0.917F, 1034), wind_noise(0.3712F, -0.917F, 391));
}

// An independent float32 version in numpy, written from the algorithm's
// description, evaluates the same points; sine and cosine may differ by an
// ulp between libm and numpy, so values agree to a few 1e-7.
constexpr const char* kNumpyNoise = R"(
import sys
import numpy as np
f32, u32 = np.float32, np.uint32
data = np.fromfile(sys.argv[1], dtype=np.dtype([("x", "<f4"), ("y", "<f4"), ("seed", "<u4"), ("value", "<f4")]))
np.seterr(over="ignore", invalid="ignore")

def to_u32(v):
    out = np.zeros(v.shape, dtype=np.uint32)
    pos = v > 0
    big = v >= f32(4294967296.0)
    out[pos & ~big] = v[pos & ~big].astype(np.uint32)
    out[big] = u32(0xFFFFFFFF)
    return out

def corner(c):
    neg = c < 0
    out = to_u32(c)
    out[neg] = np.maximum(c[neg], f32(-2147483648.0)).astype(np.int32).view(np.uint32)
    return out

def hash_(cx, cy, seed):
    hx = seed * (corner(cx) * u32(5749) + u32(2109883))
    hy = corner(cy) * u32(15061) + u32(2439882)
    h = to_u32((hx * hy).astype(np.float32))
    h ^= h << u32(13)
    h ^= h >> u32(17)
    h ^= h << u32(5)
    return h

def octave(x, y, freq, seed):
    px, py = x * f32(freq), y * f32(freq)
    x0, y0 = np.floor(px), np.floor(py)
    x1, y1 = x0 + f32(1), y0 + f32(1)
    def contrib(cx, cy, dx, dy):
        theta = hash_(cx, cy, seed).astype(np.float32) * f32(2.0 ** -32) * f32(6.2831855)
        c64 = np.cos(theta.astype(np.float64)).astype(np.float32)
        s64 = np.sin(theta.astype(np.float64)).astype(np.float32)
        return c64 * dx + s64 * dy
    c00 = contrib(x0, y0, px - x0, py - y0)
    c10 = contrib(x1, y0, px - x1, py - y0)
    c01 = contrib(x0, y1, px - x0, py - y1)
    c11 = contrib(x1, y1, px - x1, py - y1)
    s = lambda t: t * t * (f32(3) - f32(2) * t)
    sx, sy = s(px - x0), s(py - y0)
    a = c00 + (c10 - c00) * sx
    b = c01 + (c11 - c01) * sx
    return f32(0.5) * (a + (b - a) * sy) + f32(0.5)

low = octave(data["x"], data["y"], 8, data["seed"])
high = octave(data["x"], data["y"], 16, data["seed"])
expected = high + (low - high) * f32(0.8)
assert expected.dtype == np.float32
worst = int(np.argmax(np.abs(expected - data["value"])))
err = float(np.abs(expected - data["value"])[worst])
print(f"{len(data)} points, largest difference {err:.3g} at {data[worst]}")
sys.exit(0 if err <= 4e-7 else 1)
)";

TEST(WindNoise, EqualsAnIndependentNumpyFloat32Version) {
  // The layout is shared with the script's dtype: four little-endian words of 4 bytes in this
  // order, without padding. A change of field, order or width has to be made on both sides.
  struct Sample {
    float x, y;
    std::uint32_t seed;
    float value;
  };
  std::vector<Sample> samples;
  // A fixed start value gives the same points in each run, so a reported difference can be
  // reproduced. The unsigned multiplication wraps by definition.
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    // The upper 24 bits fit a float exactly, and dividing by 2^24 gives a value from 0 up to but
    // not including 1.
    return static_cast<float>(state >> 8) / 16777216.0F;
  };
  for (int i = 0; i < 4000; ++i) {
    // Points on both sides of the origin, scroll-offset sized and far away.
    const float range = i < 3000 ? 4.0F : 3000.0F;
    const float x = (next() * 2.0F - 1.0F) * range;
    const float y = (next() * 2.0F - 1.0F) * range;
    // Two thirds of the samples use the seeds of the two wind axes; the rest use their own index,
    // so the hash is also tried with many other seeds.
    const std::uint32_t seed = i % 3 == 0 ? kWindSeedX : (i % 3 == 1 ? kWindSeedZ : static_cast<std::uint32_t>(i));
    samples.push_back({x, y, seed, wind_noise(x, y, seed)});
  }
  tavik_foundation::testing::TempDir dir("tavik-wind");
  const std::string path = (dir.path() / "samples.bin").string();
  {
    // The inner scope closes the stream, which flushes the samples to disk before the script opens
    // the file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * sizeof(Sample)));
  }
  const auto result =
      tavik_foundation::testing::run_process({tavik_foundation::testing::kPython3, "-c", kNumpyNoise, path});
  // An interpreter that cannot be started is reported as such, apart from a script that ran and
  // found too large a difference.
  ASSERT_TRUE(result.started) << result.start_error;
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
}

TEST(WindAt, CombinesTwoSamplesWithTheSettings) {
  const WindSettings settings{{0.6F, -0.8F}, 3.0F, 0.1F, 0.25F};
  const glm::vec3 p{12.0F, 3.0F, -40.0F};
  const glm::vec2 scroll{0.125F, -0.5F};
  // The sample point is the scroll offset plus the position divided by 8192, plus 0.5, plus a
  // small ripple that depends on height: 12 + 3 = 15 for x and -40 + 3 = -37 for z.
  const float sx = 0.125F + 12.0F / 8192.0F + 0.5F + std::sin(15.0F / 10.0F) / 10.0F;
  const float sz = -0.5F + -40.0F / 8192.0F + 0.5F + std::sin(-37.0F / 10.0F) / 10.0F;
  const glm::vec3 w = wind_at(p, scroll, settings);
  // Both axes sample the same point and differ by seed and direction. The noise is centred on zero
  // before the bias is added: a noise of 0.5 leaves 0.25, hence 0.6 * 0.25 * 3 = 0.45 along x.
  EXPECT_FLOAT_EQ(w.x, 0.6F * (wind_noise(sx, sz, 391) - 0.5F + 0.25F) * 3.0F);
  EXPECT_EQ(w.y, 0.0F);
  EXPECT_FLOAT_EQ(w.z, -0.8F * (wind_noise(sx, sz, 1034) - 0.5F + 0.25F) * 3.0F);
}

TEST(ClothWind, ForcePerVertexInTheLocalFrame) {
  const WindSettings wind{};
  const glm::vec2 scroll{0.3F, 0.7F};
  // Rotated 90 degrees about y, scaled by 2 and moved: the world wind is
  // turned back into the cloth's frame and divided by the scale.
  const glm::quat rotation = glm::angleAxis(glm::radians(90.0F), glm::vec3(0, 1, 0));
  ClothPose pose;
  pose.rotation = rotation;
  pose.scale = 2.0F;
  // The matrix has to describe the same rotation and scale as the separate fields: positions go to
  // world space through the matrix, while normals and forces are turned with the rotation and
  // scale alone.
  pose.world = glm::translate(glm::mat4(1.0F), glm::vec3(5, 0, 1)) * glm::mat4_cast(rotation) *
               glm::scale(glm::mat4(1.0F), glm::vec3(2.0F));
  const std::vector<glm::vec3> positions{{0, 0, 0}, {1, 2, 3}, {-4, 0, 2}};
  const std::vector<glm::vec3> normals{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  const ClothWindSettings cloth{true, 8.0F, 0.25F};

  std::vector<glm::vec3> forces{{9, 9, 9}};  // appended after what is there
  sample_cloth_wind(positions, normals, pose, wind, scroll, cloth, forces);
  ASSERT_EQ(forces.size(), 4U);
  EXPECT_EQ(forces[0], glm::vec3(9, 9, 9));
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const glm::vec3 world_position = glm::vec3(pose.world * glm::vec4(positions[i], 1.0F));
    const glm::vec3 w = wind_at(world_position, scroll, wind) * 8.0F;
    // The share runs from the minimum 0.25 when the wind passes along the surface to 1 when it
    // hits head-on, and the absolute value makes both sides of the cloth equal. The first normal
    // turns from z to x, into the wind, and gets 1; the other two end up across it and get 0.25.
    const float facing = 0.25F + 0.75F * std::abs(glm::dot(glm::normalize(w), rotation * normals[i]));
    const glm::vec3 expected = glm::inverse(rotation) * (w * facing) / 2.0F;
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(forces[i + 1][axis], expected[axis], 1e-5F) << i;
    // Guards against a comparison of zeros, which would pass without showing that any wind reached
    // the vertex.
    EXPECT_GT(glm::length(forces[i + 1]), 0.0F);
  }
}

TEST(ClothWind, EdgeOnAndWindlessVerticesTakeTheMinimumShare) {
  // The default wind blows along x only, so a normal along z is edge-on.
  WindSettings wind{};
  const std::vector<glm::vec3> positions{{0.2F, 0, 0.1F}};
  const std::vector<glm::vec3> normals{{0, 0, 1}};
  const glm::vec3 w = wind_at(positions[0], {0, 0}, wind);
  // With no wind at this point, the rows below would expect zero force for any share and prove
  // nothing.
  ASSERT_NE(w.x, 0.0F);
  struct Case {
    const char* name;
    WindSettings wind;
    float min_facing;
    glm::vec3 expected;
  };
  // A minimum of 1 gives the full wind even edge-on. In the windless row the wind has no
  // direction, and normalizing a zero vector would give NaN, so that case must yield a plain zero
  // force.
  const Case cases[] = {
      {"edge-on", wind, 0.15F, w * 0.15F},
      {"full share", wind, 1.0F, w},
      {"no wind", WindSettings{{0, 0}, 4.0F, 0.1F, 0.2F}, 0.15F, glm::vec3(0.0F)},
  };
  for (const Case& c : cases) {
    std::vector<glm::vec3> forces;
    sample_cloth_wind(positions, normals, ClothPose{}, c.wind, {0, 0}, ClothWindSettings{true, 1.0F, c.min_facing},
                      forces);
    ASSERT_EQ(forces.size(), 1U);
    for (int axis = 0; axis < 3; ++axis) EXPECT_FLOAT_EQ(forces[0][axis], c.expected[axis]) << c.name;
  }
}

TEST(ClothWind, RetailSettingsFollowTheToggle) {
  EXPECT_EQ(kClothWind->id(), "e295534f816850ff");
  EXPECT_EQ(kClothWind->type_name(), "tavik_scene_runtime::procedural_mesh::cloth::ClothWindSettings");
  EXPECT_EQ(kClothWind->retail(), (ClothWindSettings{false, 8.0F, 0.15F}));
  // The toggle is shared by the whole test program, so its value is kept here and restored at the
  // end.
  const ClothWindSettings saved = kClothWind.get();
  kClothWind.set({true, 2.0F, 0.5F});
  // Settings equal to the retail ones follow the toggle. If a single field differs, as the first
  // does in the next check and the last in the one after, the settings are used unchanged, even
  // when they leave the wind off.
  EXPECT_EQ(effective_cloth_wind({false, 8.0F, 0.15F}), (ClothWindSettings{true, 2.0F, 0.5F}));
  EXPECT_EQ(effective_cloth_wind({true, 8.0F, 0.15F}), (ClothWindSettings{true, 8.0F, 0.15F}));
  EXPECT_EQ(effective_cloth_wind({false, 8.0F, 0.2F}), (ClothWindSettings{false, 8.0F, 0.2F}));
  kClothWind.set(saved);
}

}  // namespace
}  // namespace tavik_scene_runtime::wind
