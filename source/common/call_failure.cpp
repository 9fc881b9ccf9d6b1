/*
 * Keeps one HRESULT and reason per thread in a thread_local slot: SetCallFailure fills it,
 * TakeCallFailure hands the reason out only when its HRESULT matches and empties the slot either
 * way, and ExceptionFromCallFailure turns a matched reason into the EXCEPINFO description.
 */
#include "common/call_failure.h"

#include <utility>

namespace {

struct CallFailure {
  HRESULT hr = S_OK;
  std::u16string why;
};

CallFailure& ThreadFailure() {
  thread_local CallFailure failure;
  return failure;
}

}  // namespace

void SetCallFailure(HRESULT hr, std::u16string why) {
  CallFailure& failure = ThreadFailure();
  failure.hr = hr;
  failure.why = std::move(why);
}

void ClearCallFailure() { SetCallFailure(S_OK, std::u16string()); }

std::u16string TakeCallFailure(HRESULT hr) {
  CallFailure& failure = ThreadFailure();
  std::u16string why;
  if (failure.hr == hr) why = std::move(failure.why);
  ClearCallFailure();
  return why;
}

HRESULT ExceptionFromCallFailure(HRESULT hr, EXCEPINFO* excep) {
  if (SUCCEEDED(hr)) {
    ClearCallFailure();
    return hr;
  }
  const std::u16string why = TakeCallFailure(hr);
  // With an empty reason, no excep or a failed allocation, hr comes back unchanged, and the reason
  // is already taken.
  if (why.empty() || !excep) return hr;
  BSTR description = SysAllocStringLen(why.data(), static_cast<UINT>(why.size()));
  if (!description) return hr;
  *excep = EXCEPINFO{};
  excep->bstrDescription = description;
  excep->scode = hr;
  return DISP_E_EXCEPTION;
}
