#version 460
#extension GL_EXT_ray_tracing : require
layout(location = 0) rayPayloadInEXT vec3 color;
hitAttributeEXT vec2 barycentrics;
void main() {
  float tint = float((uint(gl_PrimitiveID) * 2654435761u) >> 24) / 255.0;
  color = vec3(barycentrics, 1.0 - barycentrics.x - barycentrics.y) * (0.5 + 0.5 * tint);
}
