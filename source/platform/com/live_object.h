// Objects that stand for a live part of the program rather than for a
// value: a page's document, window and elements, their style, their
// collections and events. Reading their members gives more such objects
// (many made anew at each read) and leads through the whole page, so a walk
// that saves values (the object XML writer) refuses them instead of
// walking them. A marker: QueryInterface answers it, it has no methods.
#pragma once

#include "platform/com/unknown.h"

struct ILiveObject : IUnknown {};
LV_INTERFACE_ID(ILiveObject, 0xEAEABD7D, 0x5257, 0x46CA, 0xA6, 0xAA, 0xD0, 0xB3, 0x76, 0xFC, 0xD5, 0x7D);

// Whether `object` answers ILiveObject.
inline bool IsLiveObject(IUnknown* object) {
  if (!object) return false;
  ILiveObject* live = nullptr;
  if (FAILED(object->QueryInterface(uuidof<ILiveObject>(), reinterpret_cast<void**>(&live))) || !live)
    return false;
  live->Release();
  return true;
}
