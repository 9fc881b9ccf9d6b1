#include "platform/html/bindings/scriptable.h"

#include "platform/base/strings.h"

namespace platform::html {

DISPID DynamicNames::IdFor(std::u16string_view name) {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return kDynamicDispIdBase + static_cast<DISPID>(i);
  }
  names_.emplace_back(name);
  return kDynamicDispIdBase + static_cast<DISPID>(names_.size() - 1);
}

std::optional<DISPID> DynamicNames::Find(std::u16string_view name, bool caseSensitive) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return kDynamicDispIdBase + static_cast<DISPID>(i);
  }
  if (caseSensitive) return std::nullopt;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (EqualsNoCase(names_[i], name)) return kDynamicDispIdBase + static_cast<DISPID>(i);
  }
  return std::nullopt;
}

const std::u16string* DynamicNames::NameOf(DISPID id) const {
  if (id < kDynamicDispIdBase) return nullptr;
  auto index = static_cast<size_t>(id - kDynamicDispIdBase);
  return index < names_.size() ? &names_[index] : nullptr;
}

bool DynamicNames::CopyName(DISPID id, std::u16string* name) const {
  const std::u16string* found = NameOf(id);
  if (!found) return false;
  *name = *found;
  return true;
}

bool DynamicNames::Next(DISPID after, DISPID* next) const {
  size_t from = 0;
  if (after != DISPID_STARTENUM) {
    if (after < kDynamicDispIdBase) return false;
    from = static_cast<size_t>(after - kDynamicDispIdBase) + 1;
  }
  if (from >= names_.size()) return false;
  *next = kDynamicDispIdBase + static_cast<DISPID>(from);
  return true;
}

VARIANT* ExpandoBag::Find(std::u16string_view name, bool caseSensitive) {
  for (auto& e : entries_) {
    if (e.name == name) return &e.value;
  }
  if (caseSensitive) return nullptr;
  for (auto& e : entries_) {
    if (EqualsNoCase(e.name, name)) return &e.value;
  }
  return nullptr;
}

VARIANT& ExpandoBag::Ensure(std::u16string_view name) {
  if (VARIANT* v = Find(name, true)) return *v;
  entries_.push_back(Entry{std::u16string(name), ComVariant()});
  return entries_.back().value;
}

bool ExpandoBag::Remove(std::u16string_view name) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->name == name) {
      // The value may hold the last reference to something that calls back.
      Entry gone = std::move(*it);
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::u16string> ExpandoBag::Names() const {
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

HRESULT ExpandoBag::Invoke(std::u16string_view name, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepinfo) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    const VARIANT* value = PutValue(params);
    if (!value) return DISP_E_PARAMNOTOPTIONAL;
    return VariantCopyInd(&Ensure(name), value);
  }
  VARIANT* stored = Find(name, true);
  if (!stored) return DISP_E_MEMBERNOTFOUND;
  if (flags & DISPATCH_PROPERTYGET) return result ? VariantCopy(result, stored) : S_OK;
  if ((flags & DISPATCH_METHOD) && stored->vt == VT_DISPATCH && stored->pdispVal) {
    // Held for the call: the function may replace the expando.
    ComPtr<IDispatch> function(stored->pdispVal);
    return function->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, result,
                            excepinfo, nullptr);
  }
  return DISP_E_MEMBERNOTFOUND;
}

const VARIANT* PutValue(const DISPPARAMS* params) {
  if (!params || params->cArgs == 0 || !params->rgvarg) return nullptr;
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    if (params->rgdispidNamedArgs && params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT)
      return &params->rgvarg[i];
  }
  return &params->rgvarg[params->cNamedArgs];  // the last positional one
}

const VARIANT* Argument(const DISPPARAMS* params, UINT i) {
  if (!params || !params->rgvarg) return nullptr;
  UINT positional = params->cArgs - params->cNamedArgs;
  if (i >= positional) return nullptr;
  return &params->rgvarg[params->cArgs - 1 - i];
}

std::u16string VariantText(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
      return u"undefined";
    case VT_NULL:
      return u"null";
    case VT_BSTR:
      return std::u16string(v->bstrVal ? v->bstrVal : u"", SysStringLen(v->bstrVal));
    case VT_BOOL:
      return v->boolVal ? u"true" : u"false";
    default: {
      ComVariant text;
      if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR)) && text.vt == VT_BSTR)
        return std::u16string(text.bstrVal ? text.bstrVal : u"", SysStringLen(text.bstrVal));
      return std::u16string();
    }
  }
}

bool IsIndexName(std::u16string_view name, LONG* index) {
  if (name.empty() || name.size() > 9) return false;
  LONG value = 0;
  for (char16_t c : name) {
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  *index = value;
  return true;
}

HRESULT TextOut(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

}  // namespace platform::html
