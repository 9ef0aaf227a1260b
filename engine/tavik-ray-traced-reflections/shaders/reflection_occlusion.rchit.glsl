#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT float blocked;
void main() { blocked = 1.0; }
