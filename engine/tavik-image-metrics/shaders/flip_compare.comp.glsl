#version 460
// LDR FLIP per pixel: the HyAB distance of the filtered colours (Hunt-adjusted
// CIELAB, raised to 0.7 and compressed against the green-blue distance),
// raised to 1 minus the feature difference (the larger of the edge and point
// magnitude differences, over sqrt 2, to the power 0.5).
#include "bindless.glsl"
#include "flip_common.glsl"

struct Bindings {
  uint width;
  uint height;
  Texture referenceColor;
  Texture targetColor;
  Texture referenceFeature;
  Texture targetFeature;
  RwTexture error;
};
TAVIK_DECLARE_BINDINGS()

const float kQc = 0.7;
const float kQf = 0.5;
const float kPc = 0.4;
const float kPt = 0.95;

vec3 filteredHuntLab(Texture t, ivec2 p) {
  vec3 rgb = clamp(inverse(kLinearRgbToXyz) * yyCxCzToXyz(textureLoad(t, p, 0).xyz), 0.0, 1.0);
  return linearRgbToHuntLab(rgb);
}

layout(local_size_x = 8, local_size_y = 8) in;
void main() {
  Bindings b = loadBindings();
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(b.width) || p.y >= int(b.height)) return;
  float cmax = pow(hyab(linearRgbToHuntLab(vec3(0.0, 1.0, 0.0)), linearRgbToHuntLab(vec3(0.0, 0.0, 1.0))), kQc);
  float pccmax = kPc * cmax;
  float color = pow(hyab(filteredHuntLab(b.referenceColor, p), filteredHuntLab(b.targetColor, p)), kQc);
  color = color < pccmax ? (kPt / pccmax) * color : kPt + (color - pccmax) / (cmax - pccmax) * (1.0 - kPt);

  vec4 fr = textureLoad(b.referenceFeature, p, 0);
  vec4 ft = textureLoad(b.targetFeature, p, 0);
  float edge = abs(length(fr.xy) - length(ft.xy));
  float point = abs(length(fr.zw) - length(ft.zw));
  float feature = pow(max(edge, point) / sqrt(2.0), kQf);
  // pow(0, 0) is undefined in GLSL; an identical colour is no error whatever the features.
  textureStore(b.error, p, vec4(color > 0.0 ? pow(color, 1.0 - feature) : 0.0, 0.0, 0.0, 0.0));
}
