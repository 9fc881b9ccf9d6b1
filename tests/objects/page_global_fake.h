// A Global for the event and read-only-view tests: the event members of the
// real one (RegisterForEvent 5, RaiseEvent 6, UnRegisterForEvent 7, the
// placeholder form 8) over a real EventThread, the rewrite of a page's
// registration into its placeholder form, and three members that show
// what the view wraps: NetworkHandler (20, wrapped), Scheduler (21, handed
// out as it is) and PacketDelay (22, writable through the view).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "objects/events/events.h"
#include "objects/events/global_link.h"
#include "objects/events/read_only_view.h"
#include "platform/com/object.h"
#include "support/dispatch_stub.h"

namespace objects_test {

// Serves six fixed member IDs through Invoke over `events`. TestInvoke turns a call to 5 into a
// call to 8 with its first argument replaced by a placeholder. Fields are public so tests can set
// the handler, scheduler and delay.
class PageGlobalFake : public test_support::DispatchStub<platform::AgileComObject<IDispatch, IReadOnlyTest>>,
                       public IGlobalLink,
                       public IGlobalPageLink {
 public:
  EventThread events;
  ComPtr<IDispatch> networkHandler;
  ComPtr<IDispatch> scheduler;
  // Changed only by a property write to ID 22.
  LONG packetDelay = 50;

  // ---- IGlobalLink, IGlobalPageLink ----
  void Log(std::u16string_view) override {}
  // Queues the event and returns S_OK at once, without waiting for handlers.
  HRESULT RaiseEvent(std::u16string_view name, IDispatchEx* parameters) override {
    events.QueueEvent(name, parameters);
    return S_OK;
  }
  void UnRegisterForEvent(ULONG id) override { events.RemoveHandler(id); }
  // The lock guards removedScripts_, which RemovedScripts copies under the same lock.
  void RemoveScript(std::u16string_view id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removedScripts_.emplace_back(id);
  }
  std::vector<std::u16string> RemovedScripts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removedScripts_;
  }

  // ---- IReadOnlyTest ----
  STDMETHODIMP TestInvoke(DISPID* id, DISPPARAMS* params, WORD*) override {
    // If the rewrite fails, its HRESULT is returned and the ID stays 5.
    if (*id == 5) {
      RETURN_IF_FAILED(ReplaceFirstArgumentWithPlaceHolder(PlaceHolderKind::kEvent, params));
      *id = 8;
    }
    return S_OK;
  }
  // E_FAIL for 21 and S_OK for every other ID.
  STDMETHODIMP TestResult(DISPID id) override { return id == 21 ? E_FAIL : S_OK; }

  // ---- IDispatch ----
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static const std::pair<const char16_t*, DISPID> kNames[] = {
        {u"RegisterForEvent", 5}, {u"RaiseEvent", 6}, {u"UnRegisterForEvent", 7},
        {u"NetworkHandler", 20},  {u"Scheduler", 21}, {u"PacketDelay", 22}};
    // Only single-name lookups succeed; names of named arguments are never resolved.
    if (count != 1) return DISP_E_UNKNOWNNAME;
    for (const auto& [name, id] : kNames) {
      if (std::u16string_view(names[0]) == name) {
        ids[0] = id;
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT*) override {
    // Arguments in source order.
    auto arg = [&](UINT i) -> VARIANT& { return params->rgvarg[params->cArgs - 1 - i]; };
    // Converts any argument to a BSTR with VariantChangeType and returns its text.
    auto text = [&](UINT i) {
      ComVariant converted;
      VariantChangeType(&converted, &arg(i), 0, VT_BSTR);
      return std::u16string(converted.bstrVal, SysStringLen(converted.bstrVal));
    };
    // Gives the pointer only for VT_DISPATCH or VT_UNKNOWN, and nullptr for any other type.
    auto object = [&](UINT i) -> IDispatch* {
      VARIANT& v = arg(i);
      return (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) ? static_cast<IDispatch*>(v.pdispVal) : nullptr;
    };
    // Copies into result only when the caller supplied one. Always reports S_OK.
    auto answer = [&](const ComVariant& value) {
      if (result) {
        VariantClear(result);
        VariantCopy(result, &value);
      }
      return S_OK;
    };
    switch (id) {
      case 5:
      // Both take three arguments, with the callback third. For 5 the first is the event name; for
      // 8 it is the placeholder. The new handler's ID is returned as VT_UI4.
      case 8: {
        if (params->cArgs != 3) return DISP_E_BADPARAMCOUNT;
        ComPtr<IDispatch> callback = ComPtr<IDispatch>::QueryFrom(object(2));
        ULONG handler = 0;
        HRESULT hr =
            id == 5 ? events.AddHandler(text(0), callback.Get(), arg(1), &handler)
                    : RegisterPlaceholderForEvent(events, arg(0).punkVal, arg(1), callback.Get(), &handler);
        RETURN_IF_FAILED(hr);
        ComVariant value;
        value.vt = VT_UI4;
        value.ulVal = handler;
        return answer(value);
      }
      case 6: {
        if (params->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        // The parameters object is optional; a non-object argument passes nullptr.
        auto parameters = ComPtr<IDispatchEx>::QueryFrom(object(1));
        events.QueueEvent(text(0), parameters.Get());
        return S_OK;
      }
      case 7: {
        ComVariant number;
        // Needs exactly one argument that converts to an unsigned number.
        if (params->cArgs != 1 || FAILED(VariantChangeType(&number, &arg(0), 0, VT_UI4))) return E_INVALIDARG;
        events.RemoveHandler(number.ulVal);
        return S_OK;
      }
      case 20:
        return answer(ComVariant(networkHandler.Get()));
      case 21:
        return answer(ComVariant(scheduler.Get()));
      case 22:
        // A property write stores the value. Any other call reads it back.
        if (flags & DISPATCH_PROPERTYPUT) {
          ComVariant number;
          if (FAILED(VariantChangeType(&number, &arg(0), 0, VT_I4))) return DISP_E_TYPEMISMATCH;
          packetDelay = number.lVal;
          return S_OK;
        }
        return answer(ComVariant(packetDelay));
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> removedScripts_;
};

}  // namespace objects_test
