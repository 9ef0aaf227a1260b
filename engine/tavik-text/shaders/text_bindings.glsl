// The text pass's slots: the constants (text position, target size in pixels),
// the glyph vertices and the atlas.
struct Bindings {
  ivec2 position;
  uvec2 size;
  RawBuffer vertexData;
  Texture atlas;
};
TAVIK_DECLARE_BINDINGS()
