#version 460
// The handles' flat colour, blended over the scene.
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;

void main() { outColour = inColour; }
