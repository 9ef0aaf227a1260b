#version 460
// One thread per texel of the meshlet visibility buffer: the cluster that
// covers the texel sets its visibility flag (meshletVisibilitySlot), which
// the next frame's phase-1 cull draws first. The flags are cleared by the
// pass before. Constants: the buffer's width and height, the flags' index
// mask and a zero.
#include "bindless.glsl"
#include "meshlet_cluster_layout.glsl"

struct Bindings {
  uint width;
  uint height;
  uint visibilityMask;
  float unused;
  Texture vbuffer;
  RwRawBuffer flags;
};
TAVIK_DECLARE_BINDINGS()

layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) buffer MeshletFlagWords {
  uint words[];
}
meshletFlagBuffers[];

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const uvec4 texel = textureLoadUint(b.vbuffer, ivec2(pixel), 0);
  const uint stored = texel.x | (texel.y << 16);
  if (stored == 0u) return;
  const uint instance = texel.z | ((texel.w & 0xFFu) << 16);
  const uint slot = meshletVisibilitySlot(instance, stored - 1u, b.visibilityMask);
  const uint word = slot >> 5u;
  if (!tavikRwWordInBounds(b.flags, word * 4u)) return;
  atomicOr(meshletFlagBuffers[nonuniformEXT(handleIndex(b.flags.handle))].words[word], 1u << (slot & 31u));
}
