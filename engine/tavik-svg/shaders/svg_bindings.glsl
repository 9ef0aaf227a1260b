// The vector raster pass's slots: the placement constants, then the vertices
// (16 bytes each: x, y, z, colour).
struct Bindings {
  vec2 viewboxHalfSize;
  vec2 originInScreen;
  vec2 screenSize;
  RawBuffer vertexData;
};
TAVIK_DECLARE_BINDINGS()
