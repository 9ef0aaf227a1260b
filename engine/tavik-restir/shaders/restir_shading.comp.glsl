#version 460
// "ReSTIR Shading": adds the estimate of the ReSTIR pass's final reservoir to
// the output, divided by the frame's number of ReSTIR passes: the spatial
// result with spatial reuse, else the new candidates without temporal reuse
// (with temporal reuse alone, that pass has added its own result).
#include "restir_common.glsl"
#include "restir_albedo.glsl"

struct Bindings {
  RESTIR_SCENE_SLOTS
  Texture visibility;
  Texture depth;
  Texture normal;
  RawBuffer constants;
  RwTexture target;
  Texture primaryReservoirs;
  RawBuffer primarySamples;
  Texture previousReservoirs;
  RawBuffer previousSamples;
  Texture spatialReservoirs;
  RawBuffer spatialSamples;
  RawBuffer temporalIndices;
  Texture velocity;
  Texture texCoords;  // the G-buffer's first texture; absent: the triangles' first corners
  VtSlots virtualTextures;  // absent: nothing is virtual
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 8, local_size_y = 8) in;

void main() {
  Bindings b = loadBindings();
  const RestirConstants c = restirLoadConstants(b.constants);
  uvec2 pixel;
  uint index;
  if (!restirPixel(c, pixel, index)) return;
  const ivec2 texel = ivec2(pixel);
  if (c.spatialReuse == 0u && c.temporalReuse != 0u) return;
  const RestirSurface surface = restirLoadSurface(c, b.visibility, b.depth, b.normal, texel);
  if (!surface.valid) return;
  RestirReservoir r;
  RestirLightSample s;
  if (c.spatialReuse != 0u) {
    r = restirLoadReservoir(b.spatialReservoirs, texel);
    s = restirLoadLightSample(b.spatialSamples, index);
  } else {
    r = restirLoadReservoir(b.primaryReservoirs, texel);
    s = restirLoadLightSample(b.primarySamples, index);
  }
  // The material model of every record: push-constant word 0.
  const vec3 albedo = restirSurfaceAlbedo(b.materials, userData0, b.world, b.virtualTextures, b.visibility, b.texCoords,
                                          texel);
  restirAddToOutput(b.target, texel, restirShade(surface, albedo, s) * r.w / restirPassCount(c));
}
