// A module for the engine's shared-library loading: one C function a test
// can find by name and call.
extern "C" int vexaTestModuleAnswer(int value) { return value * 2 + 1; }
