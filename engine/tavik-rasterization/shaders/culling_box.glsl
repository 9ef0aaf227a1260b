// What the instance culling kernels share: the view test (a node's local box,
// mesh slot 5, 24 bytes per node slot, moved by a matrix into clip space and
// tested corner by corner against the clip planes), an instance's range of
// draw-part records and the writing of a per-draw entry.
#ifndef TAVIK_CULLING_BOX_GLSL
#define TAVIK_CULLING_BOX_GLSL

// Bits of `cullingBoxOutside`: every corner beyond that plane.
#define CULLING_LEFT_PLANE 1u
#define CULLING_RIGHT_PLANE 2u
#define CULLING_BOTTOM_PLANE 4u
#define CULLING_TOP_PLANE 8u
#define CULLING_NEAR_PLANE 16u  // z > w: nearer than the reversed near plane, or behind the eye
#define CULLING_FAR_PLANE 32u   // z < 0

uint cullingWordCount(RawBuffer source) {
  return uint(tavik_rawBuffers[nonuniformEXT(handleIndex(source.handle))].words.length());
}

mat4 cullingLoadMatrix(RawBuffer source, uint byteOffset) {
  mat4 m;
  for (uint c = 0u; c < 4u; ++c) {
    for (uint r = 0u; r < 4u; ++r) m[c][r] = uintBitsToFloat(rawLoad(source, byteOffset + (c * 4u + r) * 4u));
  }
  return m;
}

// False when the node has no box to test (no buffer, or one too short).
bool cullingNodeBox(RawBuffer boxes, uint node, out vec3 lo, out vec3 hi) {
  lo = vec3(0.0);
  hi = vec3(0.0);
  // Separate tests: folded into one condition, the length was read through
  // an empty slot too.
  if (!handleIsValid(boxes.handle)) return false;
  if ((node + 1u) * 6u > cullingWordCount(boxes)) return false;
  for (uint k = 0u; k < 3u; ++k) {
    lo[k] = uintBitsToFloat(rawLoad(boxes, node * 24u + k * 4u));
    hi[k] = uintBitsToFloat(rawLoad(boxes, node * 24u + 12u + k * 4u));
  }
  return true;
}

// The planes all eight corners of the box [lo, hi] lie beyond after `toClip`.
uint cullingBoxOutside(mat4 toClip, vec3 lo, vec3 hi) {
  uint outside = 63u;
  for (uint corner = 0u; corner < 8u; ++corner) {
    const vec3 p = vec3((corner & 1u) != 0u ? hi.x : lo.x, (corner & 2u) != 0u ? hi.y : lo.y,
                        (corner & 4u) != 0u ? hi.z : lo.z);
    const vec4 c = toClip * vec4(p, 1.0);
    uint planes = 0u;
    if (c.x < -c.w) planes |= CULLING_LEFT_PLANE;
    if (c.x > c.w) planes |= CULLING_RIGHT_PLANE;
    if (c.y < -c.w) planes |= CULLING_BOTTOM_PLANE;
    if (c.y > c.w) planes |= CULLING_TOP_PLANE;
    if (c.z > c.w) planes |= CULLING_NEAR_PLANE;
    if (c.z < 0.0) planes |= CULLING_FAR_PLANE;
    outside &= planes;
  }
  return outside;
}

// An instance's records in the draw-part table: from its prefix to the next
// instance's, the last one's to the end of the table.
uvec2 cullingInstanceRecords(RawBuffer partPrefixSum, RawBuffer drawParts, uint instance, uint meshPartCount) {
  const uint records = cullingWordCount(drawParts);
  const uint first = rawLoad(partPrefixSum, instance * 4u);
  const uint end = instance + 1u < meshPartCount && instance + 1u < cullingWordCount(partPrefixSum)
                       ? rawLoad(partPrefixSum, (instance + 1u) * 4u)
                       : records;
  return uvec2(first, min(end, records));
}

// The global mesh part of a draw slot; 0 past the table.
uint cullingSlotMeshPart(RawBuffer drawSlots, uint slot) {
  const uint at = slot * CULLING_DRAW_SLOT_BYTES;
  return at + 16u <= cullingWordCount(drawSlots) * 4u ? rawLoad(drawSlots, at + 12u) : 0u;
}

void cullingWriteEntry(RwRawBuffer data, uint entry, uint node, uint meshPart, uint instance) {
  rawStore(data, entry * CULLING_ENTRY_BYTES + CULLING_ENTRY_NODE * 4u, node);
  rawStore(data, entry * CULLING_ENTRY_BYTES + CULLING_ENTRY_MESH_PART * 4u, meshPart);
  rawStore(data, entry * CULLING_ENTRY_BYTES + 8u, instance);
}

#endif
