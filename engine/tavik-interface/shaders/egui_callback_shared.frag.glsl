#version 460
// The colour-editing gradients and swatches: one shape (rectangle, circle,
// ring) and one paint mode per callback.
#include "interface_color.glsl"

#define SHAPE_CIRCLE 1u
#define SHAPE_RING 2u
#define PAINT_HUE 0u
#define PAINT_SATURATION 1u
#define PAINT_VALUE 2u
#define PAINT_SATURATIONVALUE 3u
#define PAINT_ALPHA 4u
#define PAINT_MULTIPLIER 5u
#define PAINT_FILLED 6u

const float PI = 3.14159265358979;
const float DEGREES = 180.0 / PI;

struct Bindings {
  RawBuffer colorSpaceBindings;
  // Scalars: the vectors would straddle 16-byte boundaries after the handle.
  float posMinX, posMinY, posMaxX, posMaxY;
  uint sizeX, sizeY;
  uint shapeMode;
  uint paintMode;
  float colorR, colorG, colorB;
  float value;
};
TAVIK_DECLARE_BINDINGS()

layout(location = 0) in vec2 inTexCoord;
layout(location = 0) out vec4 outColor;

void main() {
  const Bindings b = loadBindings();
  const float u = inTexCoord.x;
  const float v = inTexCoord.y;
  vec3 rgb = vec3(0.0);
  float alpha = 1.0;
  if (b.shapeMode == SHAPE_CIRCLE || b.shapeMode == SHAPE_RING) {
    const float len = 2.0 * length(inTexCoord - 0.5);
    const float d = fwidth(len);
    alpha *= 1.0 - smoothstep(1.0 - d, 1.0, len);
    if (b.shapeMode == SHAPE_RING) alpha *= smoothstep(0.8, 0.8 + d, len);
    if (alpha == 0.0) {
      outColor = vec4(0.0);
      return;
    }
  }
  switch (b.paintMode) {
    case PAINT_HUE: {
      const float hue = b.shapeMode == 0u ? u * 360.0 : (atan(-(v - 0.5), -(u - 0.5)) + PI) * DEGREES;
      rgb = hsvToRgb(hue, 1.0, 1.0);
      break;
    }
    case PAINT_SATURATION: rgb = hsvToRgb(b.value * DEGREES, u, 1.0); break;
    case PAINT_VALUE: rgb = hsvToRgb(b.value * DEGREES, 1.0, u); break;
    case PAINT_SATURATIONVALUE: rgb = hsvToRgb(b.value * DEGREES, u, v); break;
    case PAINT_ALPHA:
      rgb = vec3(b.colorR, b.colorG, b.colorB);
      alpha = u;
      break;
    case PAINT_MULTIPLIER: {
      float t = 1.0 - abs(2.0 * u - 1.0);
      t = t * t * t;
      rgb = vec3(b.colorR, b.colorG, b.colorB) * ((b.value - 1.0) * t + 1.0);
      break;
    }
    case PAINT_FILLED:
      rgb = vec3(b.colorR, b.colorG, b.colorB);
      alpha *= b.value;
      break;
    default: break;
  }
  outColor = vec4(outputColor(rgb, b.colorSpaceBindings), alpha);
}
