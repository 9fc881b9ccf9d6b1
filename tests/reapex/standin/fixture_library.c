/* A library with a registration entry whose result the tests recognise. */
__attribute__((visibility("default"))) int DllRegisterServer(void) { return 0x1234; }
