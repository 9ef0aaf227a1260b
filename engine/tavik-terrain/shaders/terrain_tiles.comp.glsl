#version 460
// One generated page of a terrain texture, block by block: each thread blends
// the 16 texels of one 4x4 block from the resident input pages and writes the
// block compressed (BC1, BC5 or ETC2 RGBA) into the cache atlas through its
// integer view, or into the frame's staging buffer.
//
// A texel u of the page's texture reads input texel u x inputScale +
// inputOrigin (level-0 texels), bilinearly at the two levels around inputMip.
// The first global input weighs the layers (red layer 0 .. alpha layer 3); a
// layer without a texture for this role contributes the role's neutral value.
// Role 0 is colour: the blend is linear and the page stores it sRGB-encoded.
#include "bindless.glsl"
#include "virtual_texture.glsl"

layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform writeonly uimage2D
    tavik_rwUintTextures2D[];

// Scalars only: the validator's buffer layout rules refuse vectors that
// straddle 16 bytes.
struct Constants {
  uint role;
  uint encoding;     // 0 BC1, 1 BC5, 2 ETC2 RGBA
  uint atlasRect[4];  // x, y, width, height in blocks
  int texelOrigin[2];
  uint mipSize[2];
  float inputOrigin[2];
  float inputScale;
  float inputSize[2];
  uint stagingOrigin;  // blocks
  uint stagingPitch;   // blocks
  float inputMip;
  uint globalInput;
  int layerFirst[4];  // -1: no layer
  int layerRole[4];   // -1: no texture for this role
};

struct Bindings {
  Constants c;
  // The frame's virtual-texturing set with its feedback slot left empty: the
  // inputs were made resident before the dispatch.
  VtSlots vt;
  uint target;  // the atlas's integer view, or the staging buffer
};
TAVIK_DECLARE_BINDINGS()

Bindings b;

vec4 fetchWrapped(uint id, ivec2 texel, uint mip, ivec2 size) {
  ivec2 wrapped = ((texel % size) + size) % size;
  return vtLookup(b.vt.descriptors, b.vt.pageTable, id, wrapped, mip).value;
}

vec4 bilinear(uint id, vec2 p, uint mip) {
  VtTextureInfo t = vtLoadInfo(b.vt.descriptors, id);
  ivec2 size = max(ivec2(1), ivec2(int(t.width), int(t.height)) >> int(mip));
  vec2 q = p / float(1u << mip) - 0.5;
  vec2 base = floor(q);
  vec2 f = q - base;
  ivec2 i = ivec2(base);
  vec4 top = mix(fetchWrapped(id, i, mip, size), fetchWrapped(id, i + ivec2(1, 0), mip, size), f.x);
  vec4 bottom = mix(fetchWrapped(id, i + ivec2(0, 1), mip, size), fetchWrapped(id, i + ivec2(1, 1), mip, size), f.x);
  return mix(top, bottom, f.y);
}

vec4 trilinear(uint id, vec2 p) {
  float level = floor(b.c.inputMip);
  float f = b.c.inputMip - level;
  vec4 value = bilinear(id, p, uint(level));
  if (f > 0.0) value = mix(value, bilinear(id, p, uint(level) + 1u), f);
  return value;
}

vec4 neutral(uint role) { return role == 1u ? vec4(0.5, 0.5, 1.0, 1.0) : vec4(0.5, 0.5, 0.5, 1.0); }

vec4 blended(ivec2 texel) {
  vec2 uv = (vec2(texel) + 0.5) / vec2(b.c.mipSize[0], b.c.mipSize[1]);
  vec2 p = uv * b.c.inputScale + vec2(b.c.inputOrigin[0], b.c.inputOrigin[1]);
  vec4 weights = trilinear(b.c.globalInput, p);
  vec4 sum = vec4(0.0);
  float total = 0.0;
  float present = 0.0;
  for (int layer = 0; layer < 4; ++layer) {
    if (b.c.layerFirst[layer] < 0) continue;
    present += 1.0;
    float w = max(weights[layer], 0.0);
    if (w <= 0.0) continue;
    vec4 value = b.c.layerRole[layer] < 0 ? neutral(b.c.role) : trilinear(uint(b.c.layerRole[layer]), p);
    sum += w * value;
    total += w;
  }
  if (total <= 1e-5) {
    // No weight anywhere: every present layer counts alike.
    sum = vec4(0.0);
    for (int layer = 0; layer < 4; ++layer) {
      if (b.c.layerFirst[layer] < 0) continue;
      sum += b.c.layerRole[layer] < 0 ? neutral(b.c.role) : trilinear(uint(b.c.layerRole[layer]), p);
    }
    total = max(present, 1.0);
    if (present == 0.0) return neutral(b.c.role);
  }
  return sum / total;
}

vec3 linearToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

vec4 texels[16];  // row-major: texel (x, y) of the block at y * 4 + x

// --- BC1 --------------------------------------------------------------------
uint pack565(vec3 c) {
  uvec3 q = uvec3(round(clamp(c, 0.0, 1.0) * vec3(31.0, 63.0, 31.0)));
  return q.r << 11 | q.g << 5 | q.b;
}
vec3 unpack565(uint v) { return vec3(float((v >> 11) & 31u), float((v >> 5) & 63u), float(v & 31u)) / vec3(31.0, 63.0, 31.0); }

// The endpoints along the block's principal colour axis, pulled in by 1/16 of their span.
void principalEndpoints(out vec3 hi, out vec3 lo) {
  vec3 mean = vec3(0.0);
  for (int i = 0; i < 16; ++i) mean += texels[i].rgb;
  mean /= 16.0;
  mat3 covariance = mat3(0.0);
  for (int i = 0; i < 16; ++i) {
    vec3 d = texels[i].rgb - mean;
    covariance += outerProduct(d, d);
  }
  vec3 axis = vec3(0.577, 0.577, 0.577);
  for (int k = 0; k < 8; ++k) {
    vec3 next = covariance * axis;
    float len = length(next);
    if (len < 1e-12) break;
    axis = next / len;
  }
  float smallest = 1e9;
  float largest = -1e9;
  for (int i = 0; i < 16; ++i) {
    float t = dot(texels[i].rgb - mean, axis);
    smallest = min(smallest, t);
    largest = max(largest, t);
  }
  float inset = (largest - smallest) / 16.0;
  hi = clamp(mean + axis * (largest - inset), 0.0, 1.0);
  lo = clamp(mean + axis * (smallest + inset), 0.0, 1.0);
}

uvec2 encodeBc1() {
  vec3 hi;
  vec3 lo;
  principalEndpoints(hi, lo);
  uint c0 = pack565(hi);
  uint c1 = pack565(lo);
  if (c0 < c1) {
    uint swap = c0;
    c0 = c1;
    c1 = swap;
  }
  // Equal endpoints: every index 0 reads endpoint 0 in either mode.
  if (c0 == c1) return uvec2(c0 | c1 << 16, 0u);
  vec3 p0 = unpack565(c0);
  vec3 p1 = unpack565(c1);
  vec3 palette[4] = vec3[4](p0, p1, (2.0 * p0 + p1) / 3.0, (p0 + 2.0 * p1) / 3.0);
  uint indices = 0u;
  for (int i = 0; i < 16; ++i) {
    uint best = 0u;
    float bestError = 1e9;
    for (uint k = 0u; k < 4u; ++k) {
      vec3 d = texels[i].rgb - palette[k];
      float e = dot(d, d);
      if (e < bestError) {
        bestError = e;
        best = k;
      }
    }
    indices |= best << (2 * i);
  }
  return uvec2(c0 | c1 << 16, indices);
}

// --- BC4 / BC5 --------------------------------------------------------------
uvec2 encodeBc4(int channel) {
  float lo = 1.0;
  float hi = 0.0;
  for (int i = 0; i < 16; ++i) {
    float v = clamp(texels[i][channel], 0.0, 1.0);
    lo = min(lo, v);
    hi = max(hi, v);
  }
  uint e0 = uint(round(hi * 255.0));
  uint e1 = uint(round(lo * 255.0));
  uvec2 words = uvec2(e0 | e1 << 8, 0u);
  if (e0 == e1) return words;
  // Eight-value mode (e0 > e1): code 0 is e0, 1 is e1, 2..7 step from e0 to e1.
  for (int i = 0; i < 16; ++i) {
    float t = (clamp(texels[i][channel], 0.0, 1.0) * 255.0 - float(e1)) / float(e0 - e1);
    uint k = uint(clamp(round(t * 7.0), 0.0, 7.0));
    uint code = k == 7u ? 0u : (k == 0u ? 1u : 8u - k);
    uint at = 16u + 3u * uint(i);
    if (at < 32u) words.x |= code << at;
    if (at < 32u && at + 3u > 32u) words.y |= code >> (32u - at);
    if (at >= 32u) words.y |= code << (at - 32u);
  }
  return words;
}

// --- ETC2 RGBA --------------------------------------------------------------
const ivec2 kEtcModifiers[8] = ivec2[8](ivec2(2, 8), ivec2(5, 17), ivec2(9, 29), ivec2(13, 42), ivec2(18, 60),
                                        ivec2(24, 80), ivec2(33, 106), ivec2(47, 183));

int etcModifier(uint table, uint index) {
  ivec2 m = kEtcModifiers[table];
  return index == 0u ? m.x : (index == 1u ? m.y : (index == 2u ? -m.x : -m.y));
}

uint byteSwap(uint v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

// Individual mode, not flipped: the left and right 2x4 halves each get their
// mean colour in 4 bits per channel and the table that fits them best.
uvec2 encodeEtc2Rgb() {
  uvec3 bases[2];
  uint tables[2];
  uint indices = 0u;  // bit 16 + p: index MSB of pixel p = x * 4 + y; bit p: its LSB
  for (int side = 0; side < 2; ++side) {
    vec3 mean = vec3(0.0);
    for (int x = 2 * side; x < 2 * side + 2; ++x) {
      for (int y = 0; y < 4; ++y) mean += texels[y * 4 + x].rgb;
    }
    uvec3 base = uvec3(round(clamp(mean / 8.0, 0.0, 1.0) * 15.0));
    ivec3 base8 = ivec3(base * 17u);
    float bestError = 1e12;
    uint bestTable = 0u;
    uint bestIndices = 0u;
    for (uint table = 0u; table < 8u; ++table) {
      float error = 0.0;
      uint chosen = 0u;
      for (int x = 2 * side; x < 2 * side + 2; ++x) {
        for (int y = 0; y < 4; ++y) {
          vec3 want = clamp(texels[y * 4 + x].rgb, 0.0, 1.0) * 255.0;
          float best = 1e12;
          uint pick = 0u;
          for (uint k = 0u; k < 4u; ++k) {
            vec3 got = vec3(clamp(base8 + etcModifier(table, k), 0, 255));
            vec3 d = want - got;
            float e = dot(d, d);
            if (e < best) {
              best = e;
              pick = k;
            }
          }
          error += best;
          uint p = uint(x * 4 + y);
          chosen |= ((pick >> 1) & 1u) << (16u + p) | (pick & 1u) << p;
        }
      }
      if (error < bestError) {
        bestError = error;
        bestTable = table;
        bestIndices = chosen;
      }
    }
    bases[side] = base;
    tables[side] = bestTable;
    indices |= bestIndices;
  }
  uint head = (bases[0].r << 4 | bases[1].r) | (bases[0].g << 4 | bases[1].g) << 8 |
              (bases[0].b << 4 | bases[1].b) << 16 | (tables[0] << 5 | tables[1] << 2) << 24;
  return uvec2(head, byteSwap(indices));
}

// A constant alpha block: the mean alpha with multiplier 0.
uvec2 encodeEacAlpha() {
  float mean = 0.0;
  for (int i = 0; i < 16; ++i) mean += clamp(texels[i].a, 0.0, 1.0);
  return uvec2(uint(round(mean / 16.0 * 255.0)), 0u);
}

layout(local_size_x = 2, local_size_y = 2) in;
void main() {
  b = loadBindings();
  uvec2 block = gl_GlobalInvocationID.xy;
  if (block.x >= b.c.atlasRect[2] || block.y >= b.c.atlasRect[3]) return;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      vec4 value = blended(ivec2(b.c.texelOrigin[0], b.c.texelOrigin[1]) + ivec2(block) * 4 + ivec2(x, y));
      if (b.c.role == 0u) value.rgb = linearToSrgb(value.rgb);
      texels[y * 4 + x] = value;
    }
  }
  uvec4 words = uvec4(0u);
  if (b.c.encoding == 0u) {
    words.xy = encodeBc1();
  } else if (b.c.encoding == 1u) {
    words.xy = encodeBc4(0);
    words.zw = encodeBc4(1);
  } else {
    words.xy = encodeEacAlpha();
    words.zw = encodeEtc2Rgb();
  }
  if (b.c.stagingPitch == 0u) {
    imageStore(tavik_rwUintTextures2D[nonuniformEXT(handleIndex(b.target))], ivec2(b.c.atlasRect[0] + block.x, b.c.atlasRect[1] + block.y),
               words);
    return;
  }
  RwRawBuffer staging = RwRawBuffer(b.target);
  uint blockBytes = b.c.encoding == 0u ? 8u : 16u;
  uint at = (b.c.stagingOrigin + block.y * b.c.stagingPitch + block.x) * blockBytes;
  rawStore(staging, at, words.x);
  rawStore(staging, at + 4u, words.y);
  if (blockBytes == 16u) {
    rawStore(staging, at + 8u, words.z);
    rawStore(staging, at + 12u, words.w);
  }
}
