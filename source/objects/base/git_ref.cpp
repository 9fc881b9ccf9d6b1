/*
 * Turns failed HRESULTs into the library's exceptions, and wraps the process's global interface
 * table for the registrations. Each table helper fetches the table afresh, so a failure to get it
 * becomes that call's own error. MarshalledDispatchEx marshals an object once into a stream and
 * unmarshals it lazily, on the first Get.
 */
#include "objects/base/git_ref.h"

#include <new>

void ComError::ThrowIfFailed(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  throw ComError(hr);
}

namespace git_ref_detail {

namespace {

ComPtr<IGlobalInterfaceTable> Table(HRESULT* hr) {
  ComPtr<IGlobalInterfaceTable> table;
  *hr = GetGlobalInterfaceTable(table.AddressOf());
  return table;
}

}  // namespace

HRESULT Register(IUnknown* object, REFIID iid, DWORD* cookie) {
  *cookie = 0;
  HRESULT hr;
  ComPtr<IGlobalInterfaceTable> table = Table(&hr);
  if (FAILED(hr)) return hr;
  DWORD registered = 0;
  hr = table->RegisterInterfaceInGlobal(object, iid, &registered);
  if (SUCCEEDED(hr)) *cookie = registered;
  return hr;
}

HRESULT Revoke(DWORD cookie) {
  HRESULT hr;
  ComPtr<IGlobalInterfaceTable> table = Table(&hr);
  if (FAILED(hr)) return hr;
  return table->RevokeInterfaceFromGlobal(cookie);
}

HRESULT Read(DWORD cookie, REFIID iid, void** out) {
  HRESULT hr;
  ComPtr<IGlobalInterfaceTable> table = Table(&hr);
  if (FAILED(hr)) return hr;
  return table->GetInterfaceFromGlobal(cookie, iid, out);
}

}  // namespace git_ref_detail

HRESULT MarshalledDispatchEx::Marshal(IDispatchEx* object) {
  // Both are dropped first, so a previous stream or unmarshalled object is released even when the
  // object is null or marshalling fails.
  stream_ = nullptr;
  object_ = nullptr;
  if (!object) return S_OK;
  return CoMarshalInterThreadInterfaceInStream(IID_IDispatchEx, object, stream_.AddressOf());
}

ComPtr<IDispatchEx> MarshalledDispatchEx::Get() {
  // Once object_ is set, later calls return it without the stream. A failed unmarshal leaves both
  // null, so every later Get answers null.
  if (!object_ && stream_) {
    // The stream is used up by the unmarshalling, whatever its outcome.
    IStream* stream = stream_.Detach();
    CoGetInterfaceAndReleaseStream(stream, IID_IDispatchEx, reinterpret_cast<void**>(object_.AddressOf()));
  }
  return object_;
}
