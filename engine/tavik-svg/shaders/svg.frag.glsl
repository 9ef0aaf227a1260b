#version 460
// The vertex colour, already premultiplied by its alpha.
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;

void main() { outColour = inColour; }
