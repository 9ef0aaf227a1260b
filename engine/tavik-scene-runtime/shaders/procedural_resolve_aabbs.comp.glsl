#version 460
// One thread per active instance of a GPU-kind pass: the box its deformation
// grew this frame (in the order-preserving encoding) becomes the box of the
// position buffer it wrote, the animated copy's box (word 2 + slot after the
// copy's first box), and the copy's first box in the mesh box buffer, the box
// culling and the node boxes read, becomes the union of both position
// buffers' boxes: it holds whichever of the two the frame draws, and shrinks
// again when the wind swings back. An instance that grew no box, or whose
// copy has no box, leaves the buffer alone. Push constants: the number of
// instances, the position buffer written this frame.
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
  uint written = (target + 2u + (userData1 & 1u)) * 24u;
  uint other = (target + 2u + (~userData1 & 1u)) * 24u;
  for (uint axis = 0u; axis < 3u; ++axis) {
    float low = fromOrderedBits(lowCode[axis]);
    float high = fromOrderedBits(highCode[axis]);
    rawStore(b.meshBoxes, written + axis * 4u, floatBitsToUint(low));
    rawStore(b.meshBoxes, written + 12u + axis * 4u, floatBitsToUint(high));
    low = min(low, uintBitsToFloat(rawLoad(b.meshBoxes, other + axis * 4u)));
    high = max(high, uintBitsToFloat(rawLoad(b.meshBoxes, other + 12u + axis * 4u)));
    rawStore(b.meshBoxes, target * 24u + axis * 4u, floatBitsToUint(low));
    rawStore(b.meshBoxes, target * 24u + 12u + axis * 4u, floatBitsToUint(high));
  }
}
