#version 460
// The distance to the nearest opaque hit.
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT float hitT;
void main() { hitT = gl_HitTEXT; }
