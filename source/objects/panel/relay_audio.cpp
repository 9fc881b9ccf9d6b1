/*
 * Gives the relay and audio switch objects their script member tables, implements both as objects
 * that do nothing on this build, and registers a factory for each so script can create them by
 * ProgID. The member tables map script names to DISPIDs and accessors, and the registration
 * functions hand each factory to the library's class list.
 */
#include "objects/panel/relay_audio.h"

#include "objects/base/class_registration.h"

// Count has only a getter and Relay only a setter, so script can read Count and assign Relay but
// not the reverse.
platform::DispTable<IRelay> IRelay::DispatchMembers() {
  static const platform::DispMember<IRelay> kMembers[] = {
      platform::DispProp(u"Count", DISPID_RELAY_COUNT, &IRelay::get_Count),
      platform::DispPropPut(u"Relay", DISPID_RELAY_RELAY, &IRelay::put_Relay),
  };
  return kMembers;
}

platform::DispTable<IAudioSwitching> IAudioSwitching::DispatchMembers() {
  using A = IAudioSwitching;
  static const platform::DispMember<A> kMembers[] = {
      platform::DispPropPut(u"Line", DISPID_AUDIO_LINE, &A::put_Line),
      platform::DispPropPut(u"Intercom", DISPID_AUDIO_INTERCOM, &A::put_Intercom),
      platform::DispProp(u"Volume", DISPID_AUDIO_VOLUME, &A::get_Volume, &A::put_Volume),
      platform::DispProp(u"TapClick", DISPID_AUDIO_TAPCLICK, &A::get_TapClick, &A::put_TapClick),
  };
  return kMembers;
}

// ---- CRelay: no relays on this build ----

STDMETHODIMP CRelay::get_Count(VARIANT* count) {
  // The result is always VT_I4 with the value 0, so script sees that there are no relays.
  if (!count) return E_POINTER;
  VariantInit(count);
  count->vt = VT_I4;
  count->lVal = 0;
  return S_OK;
}

// S_FALSE is a success code, so script gets no error and the value is dropped.
STDMETHODIMP CRelay::put_Relay(LONG, VARIANT) { return S_FALSE; }

// ---- CAudioSwitching: no audio switch on this build ----

STDMETHODIMP CAudioSwitching::put_Line(VARIANT) { return S_FALSE; }
STDMETHODIMP CAudioSwitching::put_Intercom(VARIANT) { return S_FALSE; }
STDMETHODIMP CAudioSwitching::put_Volume(VARIANT) { return S_FALSE; }
STDMETHODIMP CAudioSwitching::put_TapClick(VARIANT) { return S_FALSE; }

STDMETHODIMP CAudioSwitching::get_Volume(VARIANT* value) {
  if (!value) return E_POINTER;
  // VariantClear leaves VT_EMPTY, so script reads an empty value; the caller's variant must
  // already be valid because it is freed, unlike get_Count, which only initialises.
  VariantClear(value);
  return S_FALSE;
}

STDMETHODIMP CAudioSwitching::get_TapClick(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantClear(value);
  return S_FALSE;
}

HRESULT RegisterRelayClass() {
  return AddLibraryClass(LibraryClass::kRelay, &platform::CreateInstanceOf<CRelay>);
}

HRESULT RegisterAudioSwitchingClass() {
  return AddLibraryClass(LibraryClass::kAudioSwitching, &platform::CreateInstanceOf<CAudioSwitching>);
}
