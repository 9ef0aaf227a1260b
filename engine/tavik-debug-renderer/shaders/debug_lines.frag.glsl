#version 460
// The line's own colour, opaque: debug lines are drawn over the frame unblended.
layout(location = 0) in vec3 inColour;
layout(location = 0) out vec4 outColour;

void main() { outColour = vec4(inColour, 1.0); }
