#version 460
// The raw draw loop's vertex stage: the mesh's position through the
// instance's world-to-clip transform.
layout(location = 0) in vec3 position;

layout(push_constant) uniform Draw {
  mat4 localToClip;
  uint instance;
} draw;

layout(location = 0) flat out uint outInstance;

void main() {
  gl_Position = draw.localToClip * vec4(position, 1.0);
  outInstance = draw.instance;
}
