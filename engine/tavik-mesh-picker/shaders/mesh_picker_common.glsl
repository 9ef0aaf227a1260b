// What both pick queries share: the query constants as the picker lays them
// out (100 bytes, packed) and the writing of the one pick record.

// Spelled out member by member in each `Bindings` (a nested struct holding
// a matrix would be padded to 112 bytes).
#define PICK_QUERY_MEMBERS \
  mat4 cameraMatrix;       \
  uvec2 cursorPixel;       \
  uvec2 targetSize;        \
  vec3 cameraPosition;     \
  uint reserved0;          \
  uint reserved1;

// The scene's geometry buffers in layout 0: four buffers and four optional
// ones. The traced query reads the nodes' part offsets (the second); the
// others only keep the later slots in place.
struct GeometryLayout0 {
  uint meshParts;
  RawBuffer nodeMeshPartOffsets;
  uint others[6];
};

const uint kNone = 0xFFFFFFFFu;

bool cursorInside(uvec2 cursorPixel, uvec2 targetSize) { return all(lessThan(cursorPixel, targetSize)); }

// Words 0 and 1: part and instance (instance kNone for nothing); 2 and 3 the
// cursor pixel; 4 and 5 what the caller passes (0 where unused); 6 to 8 zero.
void writePick(RwRawBuffer info, uvec2 cursorPixel, uint part, uint instance, uint word4, uint word5) {
  rawStore(info, 0u, part);
  rawStore(info, 4u, instance);
  rawStore(info, 8u, cursorPixel.x);
  rawStore(info, 12u, cursorPixel.y);
  rawStore(info, 16u, word4);
  rawStore(info, 20u, word5);
  rawStore(info, 24u, 0u);
  rawStore(info, 28u, 0u);
  rawStore(info, 32u, 0u);
}
