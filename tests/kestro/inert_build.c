/* A shared object with the entry points of a build of the objects library
   that puts no class of its own in place when it is loaded, as a file that
   carries a separate copy of the library would not. */
#define INERT_EXPORT __attribute__((visibility("default")))

INERT_EXPORT int DllGetClassObject(const void* clsid, const void* riid, void** ppv) {
  (void)clsid;
  (void)riid;
  if (ppv) *ppv = 0;
  return (int)0x80040111u; /* CLASS_E_CLASSNOTAVAILABLE */
}
