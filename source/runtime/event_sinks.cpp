/*
 * Helpers for the event sinks. They pull an event object or a packet out of a call's arguments,
 * find the window's current event, and write a handler's boolean answer back to the caller and to
 * the event. Both argument readers go through FirstArgumentObject, which resolves the argument
 * before converting it to an object.
 */
#include "runtime/event_sinks.h"

namespace event_sink_detail {

namespace {

// The first argument in script order (DISPPARAMS holds them last first) as
// an object, when there is one that is not empty.
ComPtr<IDispatch> FirstArgumentObject(const DISPPARAMS* params) {
  if (!params || params->cArgs == 0 || !params->rgvarg) return nullptr;
  // rgvarg holds the arguments last first, so index cArgs - 1 is the first script argument; with
  // three arguments it is rgvarg[2].
  const VARIANT& first = params->rgvarg[params->cArgs - 1];
  if (first.vt == VT_EMPTY) return nullptr;
  ComVariant resolved;
  // VariantCopyInd resolves a VT_BYREF argument, so the conversion below sees the value itself
  // rather than the reference.
  if (FAILED(VariantCopyInd(&resolved, &first))) return nullptr;
  ComVariant object;
  if (FAILED(VariantChangeType(&object, &resolved, 0, VT_DISPATCH)) || object.vt != VT_DISPATCH)
    return nullptr;
  return ComPtr<IDispatch>(object.pdispVal);
}

}  // namespace

ComPtr<IHTMLEventObj> EventObjectFromArguments(const DISPPARAMS* params) {
  return ComPtr<IHTMLEventObj>::QueryFrom(FirstArgumentObject(params).Get());
}

ComPtr<IHTMLEventObj> EventObjectOfDocument(IHTMLDocument2* document) {
  if (!document) return nullptr;
  ComPtr<IHTMLWindow2> window;
  if (FAILED(document->get_parentWindow(window.AddressOf())) || !window) return nullptr;
  ComPtr<IHTMLEventObj> event;
  if (FAILED(window->get_event(event.AddressOf()))) return nullptr;
  return event;
}

ComPtr<IPacket> PacketFromArguments(const DISPPARAMS* params) {
  return ComPtr<IPacket>::QueryFrom(FirstArgumentObject(params).Get());
}

void AnswerCaller(bool answer, VARIANT* result) {
  if (!result) return;
  // Clearing first releases whatever the caller left in result before it is overwritten as
  // VT_BOOL.
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = answer ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetReturnValue(IHTMLEventObj* event, bool answer) {
  if (!event) return;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = answer ? VARIANT_TRUE : VARIANT_FALSE;
  event->put_returnValue(value);
}

ComBSTR MakeBstr(std::u16string_view text) {
  ComBSTR bstr(text);
  if (!bstr.Get()) throw std::bad_alloc();
  return bstr;
}

}  // namespace event_sink_detail
