#version 460
// Every covered sample of the selected part is marked.
layout(location = 0) out float mask;
void main() { mask = 1.0; }
