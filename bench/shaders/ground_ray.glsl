// The ground point (y = 0) under the view ray through the centre of pixel `p`
// of a `size` grid, lifted off the ground so that rays leaving it miss it.
#ifndef GROUND_RAY_GLSL
#define GROUND_RAY_GLSL

struct GroundRay {
  vec3 view;    // the view ray's direction
  vec3 ground;  // where it meets the ground
};

GroundRay groundRay(mat4 clipToWorld, vec3 eye, uvec2 p, uvec2 size) {
  vec2 uv = (vec2(p) + 0.5) / vec2(size);
  vec4 far = clipToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.5, 1.0);
  GroundRay r;
  r.view = normalize(far.xyz / far.w - eye);
  r.ground = eye + r.view * (-eye.y / r.view.y) + vec3(0.0, 1e-3, 0.0);
  return r;
}

#endif  // GROUND_RAY_GLSL
