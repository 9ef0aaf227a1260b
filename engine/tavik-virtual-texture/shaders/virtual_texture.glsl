// Virtual texture lookups and feedback, for shaders that sample textures of
// the virtual texture system. Include after bindless.glsl.
//
// A texture's descriptor (12 bytes at id x 12 of the descriptor buffer) holds
// dims (width | height << 16), info (tail mip 0-3, last paged mip 4-7, log2
// page width 8-11, log2 page height 12-15, column bits 16-19, row bits 20-23,
// cache 24-27) and its first page-table entry. An entry (12 bytes) holds the
// texel offset into the atlas (x 0-15, y 16-31), the level of the data it
// refers to (bits 23-26 of word 1, 15 for none) with the atlas's or tail
// texture's bindless index (bits 0-22; tail entries add the tail's level count
// minus one in bits 27-31), and the atlas or tail size. Pages without their own
// data already hold the entry of the nearest coarser data.
//
// A lookup that asks (`vtLoad`) writes the page of the level it wanted into
// the feedback table, resident or not, three words per slot: the request's
// claim (its hash, never 0), 0x80000000 | texture id, then
// mip << 24 | y << 12 | x. The slot is the hash shifted right by
// `feedbackShift`; where another request has claimed it the lookup takes the
// next, up to VT_FEEDBACK_PROBES slots, so pages whose hashes meet are each
// named every frame and no slot mixes two requests' words. A request that
// finds all of them claimed is left out of the frame.
#ifndef TAVIK_VIRTUAL_TEXTURE_GLSL
#define TAVIK_VIRTUAL_TEXTURE_GLSL

#define VT_NO_DATA 15u

struct VtTextureInfo {
  uint width;
  uint height;
  uint tailMip;
  uint lastPagedMip;
  uint pageWidthLog2;
  uint pageHeightLog2;
  uint colBits;
  uint rowBits;
  uint pageTableBase;
};

VtTextureInfo vtLoadInfo(RawBuffer descriptors, uint id) {
  uint dims = rawLoad(descriptors, id * 12u);
  uint info = rawLoad(descriptors, id * 12u + 4u);
  VtTextureInfo t;
  t.width = dims & 0xFFFFu;
  t.height = dims >> 16;
  t.tailMip = info & 0xFu;
  t.lastPagedMip = (info >> 4) & 0xFu;
  t.pageWidthLog2 = (info >> 8) & 0xFu;
  t.pageHeightLog2 = (info >> 12) & 0xFu;
  t.colBits = (info >> 16) & 0xFu;
  t.rowBits = (info >> 20) & 0xFu;
  t.pageTableBase = rawLoad(descriptors, id * 12u + 8u);
  return t;
}

// Levels 0..m-1 lie before level m in the texture's range, one column block each.
uint vtEntryIndex(VtTextureInfo t, uint m, uvec2 page) {
  uint f = 1u << (t.colBits + 1u);
  uint colStart = f - (f >> m) + (m > t.colBits + 2u ? m - t.colBits - 2u : 0u);
  return t.pageTableBase + page.y + ((page.x + colStart) << t.rowBits);
}

uint vtFeedbackHash(uint id, uint packed) {
  uint h = id * 0x9E3779B1u ^ packed * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

#define VT_FEEDBACK_PROBES 8u

void vtWriteFeedback(RwRawBuffer feedback, uint feedbackShift, uint id, uint m, uvec2 page) {
  uint packed = m << 24 | (page.y & 0xFFFu) << 12 | (page.x & 0xFFFu);
  uint hash = vtFeedbackHash(id, packed);
  uint claim = hash | 1u;
  uint mask = feedbackShift >= 32u ? 0u : 0xFFFFFFFFu >> feedbackShift;
  uint slot = feedbackShift >= 32u ? 0u : hash >> feedbackShift;
  for (uint i = 0u; i < min(VT_FEEDBACK_PROBES, mask + 1u); ++i) {
    uint at = ((slot + i) & mask) * 12u;
    // Most lookups find their own claim: only a free slot takes the atomic.
    uint held = rawLoad(feedback, at);
    if (held == 0u) held = rawAtomicCompSwap(feedback, at, 0u, claim);
    if (held == 0u || held == claim) {
      rawStore(feedback, at + 4u, 0x80000000u | id);
      rawStore(feedback, at + 8u, packed);
      return;
    }
  }
}

struct VtSample {
  vec4 value;
  uint level;   // the level the value came from; VT_NO_DATA when nothing was resident
  bool wanted;  // the level asked for was resident (or held in the resident tail)
};

// The texel `texel` of level `mip` of texture `id`, from the finest resident
// data, without feedback; `m` and `page` name the page that level would need.
VtSample vtLookupPage(RawBuffer descriptors, RawBuffer pageTable, uint id, ivec2 texel, uint mip, out uint m,
                      out uvec2 page) {
  VtTextureInfo t = vtLoadInfo(descriptors, id);
  m = min(mip, t.lastPagedMip);
  uvec2 levelTexel = uvec2(texel);
  if (m < mip) levelTexel >>= (mip - m);
  page = uvec2(levelTexel.x >> t.pageWidthLog2, levelTexel.y >> t.pageHeightLog2);
  if (m == t.tailMip) page = uvec2(0u);
  uint index = vtEntryIndex(t, m, page);
  uint word0 = rawLoad(pageTable, index * 12u);
  uint word1 = rawLoad(pageTable, index * 12u + 4u);
  uint r = (word1 >> 23) & 0xFu;
  VtSample result;
  result.value = vec4(0.0);
  result.level = r;
  result.wanted = r == m;
  if (r == VT_NO_DATA) return result;
  Texture source = Texture(word1 & 0x7FFFFFu);
  if (r == t.tailMip) {
    // The tail texture holds every level from the tail mip on.
    uint level = max(mip, r);
    uvec2 at = uvec2(texel) >> (level - mip);
    result.value = textureLoad(source, ivec2(at), int(level - r));
    result.level = level;
    return result;
  }
  uvec2 at = uvec2(texel) >> (r - mip);
  uvec2 offset = uvec2(word0 & 0xFFFFu, word0 >> 16);
  uvec2 atlas = (at + offset) & uvec2(0xFFFFu);
  result.value = textureLoad(source, ivec2(atlas), 0);
  return result;
}

// For generators, whose inputs were made resident beforehand: no feedback.
VtSample vtLookup(RawBuffer descriptors, RawBuffer pageTable, uint id, ivec2 texel, uint mip) {
  uint m;
  uvec2 page;
  return vtLookupPage(descriptors, pageTable, id, texel, mip, m, page);
}

// As `vtLookup`, and names the page of the level asked for in the feedback
// table whether or not it is resident: a missing page is requested, and a
// resident one is marked as in use, so the service keeps it (it evicts only
// pages feedback has not named lately, the least recently named first).
VtSample vtLoad(RawBuffer descriptors, RawBuffer pageTable, RwRawBuffer feedback, uint feedbackShift, uint id,
                ivec2 texel, uint mip) {
  uint m;
  uvec2 page;
  VtSample result = vtLookupPage(descriptors, pageTable, id, texel, mip, m, page);
  vtWriteFeedback(feedback, feedbackShift, id, m, page);
  return result;
}

// The virtual-texturing set as a frame's scene pass binds it: the sizes block,
// the descriptors, the page table, the feedback table and the 27 cache
// textures. A pass given no virtual textures leaves it empty (invalid handles).
struct VtSlots {
  uint feedbackShift;
  uint frame;
  uint shaderMode;
  uint textureCount;
  RawBuffer descriptors;
  RawBuffer pageTable;
  RwRawBuffer feedback;
  Texture cacheTextures[27];
};

// A set bound as 34 plain words (as in a scene set that keeps its
// virtual-texturing slots as words): the sizes block, the descriptors, the
// page table, the feedback table and the cache textures, in that order.
VtSlots vtSlotsFromWords(uint words[34]) {
  VtSlots slots;
  slots.feedbackShift = words[0];
  slots.frame = words[1];
  slots.shaderMode = words[2];
  slots.textureCount = words[3];
  slots.descriptors = RawBuffer(words[4]);
  slots.pageTable = RawBuffer(words[5]);
  slots.feedback = RwRawBuffer(words[6]);
  for (uint i = 0u; i < 27u; ++i) slots.cacheTextures[i] = Texture(words[7u + i]);
  return slots;
}

// Whether `id` names a texture of the bound set `slots`; each handle is tested
// in a branch of its own.
bool vtSlotsHold(VtSlots slots, uint id) {
  if (!handleIsValid(slots.descriptors.handle)) return false;
  if (!handleIsValid(slots.pageTable.handle)) return false;
  if (!handleIsValid(slots.feedback.handle)) return false;
  return id < slots.textureCount;
}

// The set a kernel hands over (`vtUseKernelSet`) for the material lookups of
// the includes it uses, which read virtual maps from whatever is resident
// (`vtKernelMap`) and ask for no page: passes whose rays land anywhere leave
// the asking to the frame's own passes. A kernel that hands over none reads
// every virtual map as its fallback.
bool vtKernelSetBound = false;
VtSlots vtKernelSet;
void vtUseKernelSet(VtSlots slots) {
  vtKernelSet = slots;
  vtKernelSetBound = true;
}

// Texel `texel` (wrapped into the level of size `size`) of level `mip`, as
// `vtLoad`; false where no data of the texture is resident yet.
bool vtLoadWrapped(RawBuffer descriptors, RawBuffer pageTable, RwRawBuffer feedback, uint feedbackShift, uint id,
                   ivec2 texel, uint mip, ivec2 size, out vec4 value) {
  const ivec2 wrapped = ((texel % size) + size) % size;
  const VtSample s = vtLoad(descriptors, pageTable, feedback, feedbackShift, id, wrapped, mip);
  value = s.value;
  return s.level != VT_NO_DATA;
}

// The four texels a linear filter over level 0 of texture `t` blends at
// `texCoord`, repeated as a sampler would: the first's coordinates, the
// weights towards the others and the level's size.
struct VtBilinear {
  ivec2 first;
  vec2 weights;
  ivec2 size;
};
// As `vtBilinear` over level `mip`.
VtBilinear vtBilinearAt(VtTextureInfo t, vec2 texCoord, uint mip) {
  const ivec2 size = max(ivec2(1), ivec2(int(t.width), int(t.height)) >> int(mip));
  const vec2 p = texCoord * vec2(size) - 0.5;
  const vec2 base = floor(p);
  return VtBilinear(ivec2(base), p - base, size);
}
VtBilinear vtBilinear(VtTextureInfo t, vec2 texCoord) { return vtBilinearAt(t, texCoord, 0u); }
ivec2 vtBilinearTexel(VtBilinear b, ivec2 corner) { return (((b.first + corner) % b.size) + b.size) % b.size; }
vec4 vtBlend(VtBilinear b, vec4 c00, vec4 c10, vec4 c01, vec4 c11) {
  return mix(mix(c00, c10, b.weights.x), mix(c01, c11, b.weights.x), b.weights.y);
}

// Level `mip` of texture `id` at `texCoord`, filtered linearly and repeated
// as a sampler would, from the resident data, asking for no page. Where a
// texel's page is missing, the filter moves to the level that texel's data
// came from and blends that level's own texels: a coarser fallback then shows
// blurred, not as flat squares each one of its texels wide. `held` is false
// (and the result zero) while nothing of the texture is resident.
vec4 vtFilterResident(RawBuffer descriptors, RawBuffer pageTable, VtTextureInfo t, uint id, vec2 texCoord, uint mip,
                      out bool held) {
  uint level = mip;
  vec4 value = vec4(0.0);
  // Each pass that finds a coarser texel moves to its level: at most one pass a level.
  for (uint pass = 0u; pass <= VT_NO_DATA; ++pass) {
    const VtBilinear b = vtBilinearAt(t, texCoord, level);
    vec4 c[4];
    held = true;
    uint coarsest = level;
    for (int k = 0; k < 4; ++k) {
      const VtSample s = vtLookup(descriptors, pageTable, id, vtBilinearTexel(b, ivec2(k & 1, k >> 1)), level);
      c[k] = s.value;
      held = held && s.level != VT_NO_DATA;
      if (s.level != VT_NO_DATA) coarsest = max(coarsest, s.level);
    }
    if (!held) return vec4(0.0);
    value = vtBlend(b, c[0], c[1], c[2], c[3]);
    if (coarsest == level) break;
    level = coarsest;
  }
  return value;
}

// Level `mip` of texture `id` at `texCoord`, filtered linearly and repeated
// as a sampler would, each of the four texels asking for its page of level
// `mip` (at most the last paged level); where any is missing, the value is
// the coarser resident level filtered as `vtFilterResident` does. `held` is
// false (and the result zero) while nothing of the texture is resident.
vec4 vtSampleLevel(RawBuffer descriptors, RawBuffer pageTable, RwRawBuffer feedback, uint feedbackShift, uint id,
                   vec2 texCoord, uint mip, out bool held) {
  const VtTextureInfo t = vtLoadInfo(descriptors, id);
  const VtBilinear b = vtBilinearAt(t, texCoord, mip);
  vec4 c[4];
  held = true;
  uint coarsest = mip;
  for (int k = 0; k < 4; ++k) {
    const VtSample s = vtLoad(descriptors, pageTable, feedback, feedbackShift, id,
                              vtBilinearTexel(b, ivec2(k & 1, k >> 1)), mip);
    c[k] = s.value;
    held = held && s.level != VT_NO_DATA;
    if (s.level != VT_NO_DATA) coarsest = max(coarsest, s.level);
  }
  if (!held) return vec4(0.0);
  if (coarsest == mip) return vtBlend(b, c[0], c[1], c[2], c[3]);
  return vtFilterResident(descriptors, pageTable, t, id, texCoord, coarsest, held);
}

// The level of texture `id` whose texels are about as wide as `footprint`,
// in texture-coordinate units (1 the texture's width): the finer of the two
// levels about it, by the texture's larger side, at most its last paged level.
uint vtFootprintLevel(RawBuffer descriptors, uint id, float footprint) {
  const VtTextureInfo t = vtLoadInfo(descriptors, id);
  const float texels = footprint * float(max(t.width, t.height));
  // Also 0 for NaN.
  if (!(texels > 1.0)) return 0u;
  return uint(min(floor(log2(texels)), float(t.lastPagedMip)));
}

// The level of texture `id` a sampler would choose for a pixel whose texture
// coordinates change by `dx` to the next pixel across and `dy` to the next
// one down: the finer of the two levels about the longer step, measured in
// level-0 texels of each axis, at most the texture's last paged level; 0 for
// steps of a texel or less (or none known).
uint vtGradientLevel(RawBuffer descriptors, uint id, vec2 dx, vec2 dy) {
  const VtTextureInfo t = vtLoadInfo(descriptors, id);
  const vec2 size = vec2(float(t.width), float(t.height));
  const float texels = max(length(dx * size), length(dy * size));
  // Also 0 for NaN.
  if (!(texels > 1.0)) return 0u;
  return uint(min(floor(log2(texels)), float(t.lastPagedMip)));
}

// `vtSampleLevel` at level 0.
vec4 vtSampleFinest(RawBuffer descriptors, RawBuffer pageTable, RwRawBuffer feedback, uint feedbackShift, uint id,
                    vec2 texCoord, out bool held) {
  return vtSampleLevel(descriptors, pageTable, feedback, feedbackShift, id, texCoord, 0u, held);
}

// As `vtSampleFinest` from whatever is resident, asking for no page: for
// passes whose rays land anywhere, where the frame's own passes ask.
vec4 vtSampleResident(RawBuffer descriptors, RawBuffer pageTable, uint id, vec2 texCoord, out bool held) {
  const VtBilinear b = vtBilinear(vtLoadInfo(descriptors, id), texCoord);
  vec4 c[4];
  held = true;
  for (int k = 0; k < 4; ++k) {
    const VtSample s = vtLookup(descriptors, pageTable, id, vtBilinearTexel(b, ivec2(k & 1, k >> 1)), 0u);
    c[k] = s.value;
    held = held && s.level != VT_NO_DATA;
  }
  if (!held) return vec4(0.0);
  return vtBlend(b, c[0], c[1], c[2], c[3]);
}

// Virtual texture `id` at `texCoord` through the kernel's set, filtered as
// `vtSampleResident`; `fallback` without a set, for an id it does not hold or
// while nothing of the texture is resident.
vec4 vtKernelMap(uint id, vec2 texCoord, vec4 fallback) {
  if (!vtKernelSetBound) return fallback;
  if (!vtSlotsHold(vtKernelSet, id)) return fallback;
  bool held;
  const vec4 value = vtSampleResident(vtKernelSet.descriptors, vtKernelSet.pageTable, id, texCoord, held);
  return held ? value : fallback;
}

// The texel at the centre of texture `id`'s last paged level, about its mean
// colour; `held` as for `vtSampleFinest`.
vec4 vtSampleCoarsest(RawBuffer descriptors, RawBuffer pageTable, RwRawBuffer feedback, uint feedbackShift, uint id,
                      out bool held) {
  const VtTextureInfo t = vtLoadInfo(descriptors, id);
  const uint mip = t.lastPagedMip;
  const ivec2 size = max(ivec2(1), ivec2(int(t.width), int(t.height)) >> int(mip));
  vec4 value;
  held = vtLoadWrapped(descriptors, pageTable, feedback, feedbackShift, id, size / 2, mip, size, value);
  return value;
}

// As `vtSampleCoarsest` from whatever is resident, asking for no page.
vec4 vtSampleCoarsestResident(RawBuffer descriptors, RawBuffer pageTable, uint id, out bool held) {
  const VtTextureInfo t = vtLoadInfo(descriptors, id);
  const uint mip = t.lastPagedMip;
  const ivec2 size = max(ivec2(1), ivec2(int(t.width), int(t.height)) >> int(mip));
  const VtSample s = vtLookup(descriptors, pageTable, id, size / 2, mip);
  held = s.level != VT_NO_DATA;
  return s.value;
}

#endif  // TAVIK_VIRTUAL_TEXTURE_GLSL
