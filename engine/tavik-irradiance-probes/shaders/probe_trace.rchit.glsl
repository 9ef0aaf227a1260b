#version 460
// The nearest opaque hit's distance and facing.
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT vec2 hit;
void main() { hit = vec2(gl_HitTEXT, gl_HitKindEXT == gl_HitKindFrontFacingTriangleEXT ? 1.0 : 0.0); }
