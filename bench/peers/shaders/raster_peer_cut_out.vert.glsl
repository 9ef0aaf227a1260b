#version 460
// The raw draw loop's vertex stage for cut-out parts: the mesh's position
// through the instance's world-to-clip transform, and its first texture
// coordinates for the fragment's alpha test.
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;

layout(push_constant) uniform Draw {
  mat4 localToClip;
  uint instance;
} draw;

layout(location = 0) flat out uint outInstance;
layout(location = 1) out vec2 outTexCoord;

void main() {
  gl_Position = draw.localToClip * vec4(position, 1.0);
  outInstance = draw.instance;
  outTexCoord = texCoord;
}
