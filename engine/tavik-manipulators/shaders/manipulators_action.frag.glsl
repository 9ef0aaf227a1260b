#version 460
// The covered pixel takes the handle's identifier.
layout(location = 0) flat in uint inHandle;
layout(location = 0) out uint outHandle;

void main() { outHandle = inHandle; }
