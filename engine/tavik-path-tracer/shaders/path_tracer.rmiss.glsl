#version 460
// Camera and bounce rays: nothing in the way; the ray generation adds the sky.
#include "path_tracer_pipeline.glsl"
layout(location = 0) rayPayloadInEXT PathHit hit;
void main() { hit.t = -1.0; }
