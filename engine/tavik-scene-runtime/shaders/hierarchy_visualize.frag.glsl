#version 460
// The hierarchy visualizer's flat vertex colour.
layout(location = 0) in vec4 inColour;
layout(location = 0) out vec4 outColour;

void main() { outColour = inColour; }
