#version 460
// One thread per active instance of a GPU-kind pass: folds the box its
// deformation grew (in the order-preserving encoding) into its animated
// copy's box in the mesh box buffer, the box culling and the node boxes
// read. The copy's box only grows, so it holds every position the pass has
// given the copy, whichever frame's positions are drawn. An instance that
// grew no box, or whose copy has no box, leaves the buffer alone. Push
// constant: the number of instances.
#include "bindless.glsl"
#include "procedural_boxes.glsl"

struct Bindings {
  RawBuffer infos;        // "Procedural Application Infos": 48 bytes per instance, word 0 the copy's box
  RawBuffer meshData;     // the world's mesh data, per node slot
  RawBuffer boxes;        // "Animated Meshes bounding boxes"
  RwRawBuffer meshBoxes;  // six f32 per box: minimum, then maximum
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;

void main() {
  Bindings b = loadBindings();
  uint row = gl_GlobalInvocationID.x;
  if (row >= userData0) return;
  uint target = rawLoad(b.infos, row * 48u);
  if (target == TAVIK_INVALID_HANDLE) return;
  uvec3 lowCode = uvec3(rawLoad(b.boxes, row * 24u), rawLoad(b.boxes, row * 24u + 4u), rawLoad(b.boxes, row * 24u + 8u));
  uvec3 highCode =
      uvec3(rawLoad(b.boxes, row * 24u + 12u), rawLoad(b.boxes, row * 24u + 16u), rawLoad(b.boxes, row * 24u + 20u));
  if (any(greaterThan(lowCode, highCode))) return;
  for (uint axis = 0u; axis < 3u; ++axis) {
    uint at = target * 24u + axis * 4u;
    float low = min(uintBitsToFloat(rawLoad(b.meshBoxes, at)), fromOrderedBits(lowCode[axis]));
    float high = max(uintBitsToFloat(rawLoad(b.meshBoxes, at + 12u)), fromOrderedBits(highCode[axis]));
    rawStore(b.meshBoxes, at, floatBitsToUint(low));
    rawStore(b.meshBoxes, at + 12u, floatBitsToUint(high));
  }
}
