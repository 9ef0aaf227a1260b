#version 460
// "generate_camera_ray": one camera ray per pixel of the render extent into the
// primary queue, through a sub-pixel position drawn from the frame's random
// stream (dimensions 0 and 1, sample = frame counter). The ray starts at the
// camera's position and points at the pixel's point in the world. Thread 0
// writes the ray count.
#include "wavefront_common.glsl"

struct Bindings {
  uint frameCounter;
  Constants c;
  Queue queue;
};
TAVIK_DECLARE_BINDINGS()

layout(local_size_x = 64) in;
void main() {
  Bindings b = loadBindings();
  const uint width = b.c.w[kWordRenderWidth];
  const uint height = b.c.w[kWordRenderHeight];
  const uint pixel = threadIndex();
  if (pixel == 0u) rawStore(b.queue.counter, 0u, width * height);
  if (pixel >= width * height) return;
  const vec2 jitter = cameraJitter(pixel, b.frameCounter);
  const vec2 uv = (vec2(pixel % width, pixel / width) + jitter) / vec2(width, height);
  // Towards the pixel's farthest point (depth 0), taken without its division:
  // a point 2 cm from an eye far from the origin carries too few digits.
  const vec4 far = constantMatrix(b.c, 16u) * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, 0.0, 1.0);
  const vec3 origin = constantMatrix(b.c, 32u)[3].xyz;
  storeVec3(b.queue.positions, pixel * 12u, origin);
  storeVec3(b.queue.directions, pixel * 12u, normalize(far.xyz - origin * far.w));
}
