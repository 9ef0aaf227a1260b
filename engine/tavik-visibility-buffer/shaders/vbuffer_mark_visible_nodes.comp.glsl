#version 460
// One thread per texel of the visibility buffer: the node of a covered texel
// sets its bit in the node flags (bit n % 32 of word n / 32), which the next
// frame's culling reads as last frame's visible nodes. The flags are cleared
// by the pass before. Constants: the visibility buffer's width and height.
#include "bindless.glsl"
#include "vbuffer_layout.glsl"

struct Bindings {
  uint width;
  uint height;
  RwTexture vbuffer;
  RwRawBuffer flags;
};
TAVIK_DECLARE_BINDINGS()

// The storage images seen with an unsigned result type: the indices are R16g16b16a16Uint.
layout(set = TAVIK_RW_TEXTURE_SET, binding = TAVIK_STORAGE_IMAGES_BINDING) uniform uimage2D vbufferImages[];
layout(set = TAVIK_BUFFER_SET, binding = TAVIK_STORAGE_BUFFERS_BINDING, scalar) buffer VbufferFlagWords {
  uint words[];
} vbufferFlagBuffers[];

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  const uvec2 pixel = gl_GlobalInvocationID.xy;
  if (pixel.x >= b.width || pixel.y >= b.height) return;
  const VbufferTexel texel =
      vbuffer_decode(imageLoad(vbufferImages[nonuniformEXT(handleIndex(b.vbuffer.handle))], ivec2(pixel)));
  if (!texel.covered) return;
  const uint word = texel.node >> 5u;
  if (!tavikRwWordInBounds(b.flags, word * 4u)) return;  // a node past the flags the frame sized
  atomicOr(vbufferFlagBuffers[nonuniformEXT(handleIndex(b.flags.handle))].words[word], 1u << (texel.node & 31u));
}
