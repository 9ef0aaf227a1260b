// The diffuse albedo of the surface under a pixel, for the kernels that
// shade: the base colour of the surface's own material record (the part its
// visibility word names, of the model the frame's material buffer holds)
// times its base-colour map, read as the frame's other lighting passes read
// it. A conductor has no diffuse lobe; a surface of no known material, or
// with a part past the buffer's records, reflects nothing. A virtual
// base-colour map is read through the pass's virtual-texturing set, asking
// for its pages as the frame's other lighting passes do; while nothing of it
// is resident, or with no set bound, the surface takes its colour alone.
#ifndef TAVIK_RESTIR_ALBEDO_GLSL
#define TAVIK_RESTIR_ALBEDO_GLSL

#include "hybrid_common.glsl"
#include "hybrid_surface_material.glsl"

// `texCoords` is the G-buffer's first texture (barycentrics, or the texture
// coordinates of a surface decoded from clusters); absent, the map is read at
// the triangle's first corner.
vec3 restirSurfaceAlbedo(RawBuffer materials, uint model, uint geometry[8], VtSlots virtualTextures,
                         Texture visibility, Texture texCoords, ivec2 pixel) {
  hybridUseVirtualTextures(virtualTextures);
  hybridUsePixel(visibility, texCoords, pixel);
  const VbufferTexel texel = hybridSurfaceTexel(visibility, pixel);
  vec2 barycentrics = vec2(0.0);
  if (handleIsValid(texCoords.handle)) barycentrics = textureLoad(texCoords, pixel, 0).xy;
  DiffuseSpecularMaterial m;
  if (!hybridSurfaceMaterial(materials, model, geometry, texel, barycentrics, m)) return vec3(0.0);
  return m.isConductor ? vec3(0.0) : m.baseColor.rgb;
}

#endif  // TAVIK_RESTIR_ALBEDO_GLSL
