// What the depth-of-field passes share: the parameter block's words, the
// camera block, and the circle of confusion of a depth in halfSize-resolution pixels.
#ifndef TAVIK_DOF_COMMON_GLSL
#define TAVIK_DOF_COMMON_GLSL

#define DOF_FOCUS_DISTANCE 1
#define DOF_SENSOR_SIZE 3
#define DOF_COC_SCALE 6
#define DOF_BOKEH_SIZE 8
#define DOF_BOKEH_SHAPE 9
#define DOF_BOKEH_SHAPE_AMOUNT 10
#define DOF_APERTURE_BLADES 11
// Circles smaller than this (in millimetres on the sensor) count as sharp.
#define DOF_ACCEPTABLE_CIRCLE 0.02
#define DOF_LINEAR_CLAMP_SAMPLER 3u

// The distance along the view axis of a reversed depth at `uv`, from the
// camera block's clip-to-view matrix (its first 16 floats, column by column).
float dofViewDistance(float camera[52], vec2 uv, float depth) {
  const mat4 clipToView = mat4(camera[0], camera[1], camera[2], camera[3], camera[4], camera[5], camera[6], camera[7],
                               camera[8], camera[9], camera[10], camera[11], camera[12], camera[13], camera[14],
                               camera[15]);
  const vec4 view = clipToView * vec4(uv * 2.0 - 1.0, depth, 1.0);
  return abs(view.w) < 1e-20 ? 1e30 : abs(view.z / view.w);
}

// Signed: negative in front of the focus distance, positive behind; in
// halfSize-resolution pixels, at most halfSize the bokeh size.
float dofCircleOfConfusion(float params[12], float distance, float halfWidth) {
  const float focus = params[DOF_FOCUS_DISTANCE];
  const float millimetres = params[DOF_COC_SCALE] * abs(distance - focus) / max(distance, 1e-6);
  const float pixels = max(millimetres - DOF_ACCEPTABLE_CIRCLE, 0.0) / params[DOF_SENSOR_SIZE] * halfWidth;
  const float radius = min(pixels, params[DOF_BOKEH_SIZE] * 0.5);
  return distance < focus ? -radius : radius;
}

#endif  // TAVIK_DOF_COMMON_GLSL
