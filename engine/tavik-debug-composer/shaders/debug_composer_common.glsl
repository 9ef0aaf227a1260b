// What the debug composer's passes share: turning a texel into a colour by
// visualization mode, and the texel of a texture that lies under an output
// pixel when the texture is smaller or larger than the output.

// Integer ids stored in float channels are read back bit for bit.
vec3 idColour(uint id) {
  uint h = id * 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return vec3(float(h & 0xFFu), float((h >> 8) & 0xFFu), float((h >> 16) & 0xFFu)) / 255.0;
}

vec4 visualize(vec4 texel, uint mode) {
  const uint r = floatBitsToUint(texel.r);
  const uint g = floatBitsToUint(texel.g);
  const bool hasData = r != 0xFFFFFFFFu && r != 0u;
  switch (mode) {
    case 1u: return vec4(texel.rgb * 0.5 + 0.5, 1.0);                        // Decode Normals
    case 2u:                                                                  // VBuffer: Contains Data
    case 6u: return hasData ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(0.0, 0.0, 0.0, 1.0);  // Meshlet VBuffer: Contains Data
    case 3u: return hasData ? vec4(idColour(r >> 16), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);     // Mesh Part Index
    case 4u: return hasData ? vec4(idColour(r & 0xFFFFu), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);  // Triangle Index
    case 5u: return hasData ? vec4(idColour(g), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);           // Node Index
    case 7u: return hasData ? vec4(idColour(r), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);           // Instance Index
    case 8u: return hasData ? vec4(idColour(g & 0xFFFFFFu), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);  // Meshlet Id
    case 9u: return hasData ? vec4(idColour(g >> 24), 1.0) : vec4(0.0, 0.0, 0.0, 1.0);     // Primitive Index
    default: return vec4(texel.rgb, 1.0);                                      // Raw
  }
}

// The texel of a `size` texture under `pixel` of an `outputSize` output (nearest).
ivec2 scaledTexel(uvec2 pixel, uvec2 outputSize, uvec2 size) {
  const vec2 position = (vec2(pixel) + 0.5) * vec2(size) / vec2(outputSize);
  return clamp(ivec2(position), ivec2(0), ivec2(size) - 1);
}
