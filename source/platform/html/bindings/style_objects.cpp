/*
 * Exposes an element's inline style, its cascaded style and the document's style sheets and rules
 * to script as dispatch objects. Inline-style reads and writes go through the inline-style helpers
 * on the element. A rule's style edits a shared declaration block and then asks the page to
 * restyle. Property names not in a fixed member table get run-time DISPIDs from names_ in
 * FindMember, after passing IsPropertyName. InvokeMember maps those DISPIDs back to names and
 * routes them through PropertyCall into Get or Set. Sheet and rule collections build a new wrapper
 * on each access and index into the page's current sheet list.
 */
#include "platform/html/bindings/style_objects.h"

#include <cmath>
#include <cstdio>

#include "platform/base/strings.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/bindings/page_room.h"
#include "platform/html/css/properties.h"
#include "platform/html/style/inline_style.h"

namespace platform::html {

namespace {

// VariantInit marks out as VT_EMPTY without releasing what it held. The new BSTR has exactly
// text.size() characters, and the caller owns it.
void SetText(VARIANT* out, std::u16string_view text) {
  VariantInit(out);
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

void SetNull(VARIANT* out) {
  VariantInit(out);
  out->vt = VT_NULL;
}

// A name that can be a style property: letters, digits, "-" and "_".
bool IsPropertyName(std::u16string_view name) {
  // An empty name is rejected, so FindMember answers DISP_E_UNKNOWNNAME for "" before names_ is
  // consulted.
  if (name.empty()) return false;
  for (char16_t c : name) {
    // Only ASCII letters, digits, hyphen and underscore pass. Both "font-size" and "fontSize"
    // pass, while "a.b" or "x y" fail.
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'_';
    if (!ok) return false;
  }
  return true;
}

// Properties whose bare numbers script means as pixels (style.left = 10).
bool TakesPixels(css::PropertyId id) {
  using P = css::PropertyId;
  // A property not listed here, or a name LookupProperty does not know, gets no unit appended.
  switch (id) {
    case P::kLeft:
    case P::kTop:
    case P::kRight:
    case P::kBottom:
    case P::kWidth:
    case P::kHeight:
    case P::kMinWidth:
    case P::kMinHeight:
    case P::kMaxWidth:
    case P::kMaxHeight:
    case P::kMarginTop:
    case P::kMarginRight:
    case P::kMarginBottom:
    case P::kMarginLeft:
    case P::kPaddingTop:
    case P::kPaddingRight:
    case P::kPaddingBottom:
    case P::kPaddingLeft:
    case P::kBorderTopWidth:
    case P::kBorderRightWidth:
    case P::kBorderBottomWidth:
    case P::kBorderLeftWidth:
    case P::kFontSize:
    case P::kTextIndent:
    case P::kLetterSpacing:
    case P::kWordSpacing:
      return true;
    default:
      return false;
  }
}

// Only by-value integer and floating types count. VT_BSTR, VT_BOOL, VT_CY, VT_DECIMAL, VT_DATE and
// any VT_BYREF number fall through to false, so their text gets no "px".
bool IsNumber(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
      return true;
    default:
      return false;
  }
}

// A style value from script: text as given; empty and null remove; a bare
// number for a length property means pixels.
std::u16string StyleText(std::u16string_view name, const VARIANT& value) {
  const VARIANT* v = &value;
  // Only one level of VT_VARIANT|VT_BYREF is unwrapped, and a null pvarVal leaves the wrapper
  // itself to be converted.
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  // Both VT_NULL and VT_EMPTY give an empty string.
  if (v->vt == VT_NULL || v->vt == VT_EMPTY) return std::u16string();
  std::u16string text = VariantText(*v);
  // style.left = 10 arrives as VT_I4, so text "10" becomes "10px". style.left = "10" is VT_BSTR
  // and stays "10", and so does a VT_I4 for a name outside TakesPixels.
  if (IsNumber(v->vt) && TakesPixels(css::LookupProperty(name))) text += u"px";
  return text;
}

// A 32-byte buffer holds the longest integer form (ten digits, a sign and "px") and any %g form.
std::u16string PixelText(float value) {
  char buffer[32];
  // Whole values under 1e9 in magnitude print as integers, and the bound keeps the cast to long
  // long in range. For example, 12.0f gives "12px", while 12.5f takes the %g branch and gives
  // "12.5px".
  if (std::floor(value) == value && std::fabs(value) < 1e9f) {
    std::snprintf(buffer, sizeof buffer, "%lldpx", static_cast<long long>(value));
  } else {
    std::snprintf(buffer, sizeof buffer, "%gpx", static_cast<double>(value));
  }
  return FromUtf8(buffer);
}

// A property get or put of a run-time name through Get/Set bodies.
template <typename GetFn, typename SetFn>
HRESULT PropertyCall(WORD flags, DISPPARAMS* params, VARIANT* result, GetFn get, SetFn set) {
  // Put is tested before get, so a call carrying both put and get flags is treated as a put.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    const VARIANT* value = PutValue(params);
    // A put with no value argument from PutValue is rejected before set runs.
    if (!value) return DISP_E_PARAMNOTOPTIONAL;
    return set(*value);
  }
  // A call with neither a put flag nor DISPATCH_PROPERTYGET, such as a plain method call, is
  // reported as not found.
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  ComVariant value;
  RETURN_IF_FAILED(get(&value));
  // get runs even when the caller passes no result, and its value is then dropped with the local.
  return result ? value.Detach(result) : S_OK;
}

}  // namespace

// ---------------------------------------------------------------- inline style

platform::DispTable<StyleObject> StyleObject::DispatchMembers() {
  using S = StyleObject;
  // These fixed names take DISPIDs 1 to 6. Any other property-shaped name reaches Get and Set
  // through FindMember and InvokeMember instead.
  static const platform::DispMember<S> kMembers[] = {
      platform::DispMethod(u"getAttribute", 1, &S::ScriptGetAttribute, platform::DispOptional{1}),
      platform::DispMethod(u"setAttribute", 2, &S::ScriptSetAttribute, platform::DispOptional{1}),
      platform::DispMethod(u"removeAttribute", 3, &S::ScriptRemoveAttribute, platform::DispOptional{1}),
      platform::DispProp(u"cssText", 4, &S::get_cssText, &S::put_cssText),
      platform::DispProp(u"posTop", 5, &S::get_posTop, &S::put_posTop),
      platform::DispProp(u"posLeft", 6, &S::get_posLeft, &S::put_posLeft),
  };
  return kMembers;
}

// There are three outcomes. A declared value returns its text. A name the engine knows but the
// element does not set returns "". An unknown, unset name returns VT_NULL. For example, unset
// "color" reads "", while unset "foo" reads null.
HRESULT StyleObject::Get(std::u16string_view name, VARIANT* value) {
  if (std::optional<std::u16string> text = GetInlineStyleProperty(*element_, name)) {
    SetText(value, *text);
  } else if (css::IsKnown(css::LookupProperty(name))) {
    SetText(value, u"");
  } else {
    SetNull(value);
  }
  // Every outcome succeeds, so script never sees an error from reading a property.
  return S_OK;
}

HRESULT StyleObject::Set(std::u16string_view name, const VARIANT& value) {
  // An empty name is refused before any room check or write.
  if (name.empty()) return E_INVALIDARG;
  const std::u16string text = StyleText(name, value);
  // The room check counts the name plus the value text. For "left" and "10px" that is 4 + 4 = 8
  // characters. If RoomFor fails, nothing is written.
  DocumentLoad more;
  more.characters = name.size() + text.size();
  RETURN_IF_FAILED(RoomFor(element_->document(), more));
  // Whatever SetInlineStyleProperty refuses is reported to script as E_INVALIDARG.
  return SetInlineStyleProperty(*element_, name, text) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP StyleObject::getAttribute(BSTR name, LONG, VARIANT* value) {
  if (!value) return E_POINTER;
  return Get(BstrText(name), value);
}

// The flags argument is ignored, and the value is interpreted by StyleText.
STDMETHODIMP StyleObject::setAttribute(BSTR name, VARIANT value, LONG) { return Set(BstrText(name), value); }

// Returns S_OK whether or not a declaration was removed. removed is optional and is written only
// when given.
STDMETHODIMP StyleObject::removeAttribute(BSTR name, LONG, VARIANT_BOOL* removed) {
  bool done = RemoveInlineStyleProperty(*element_, BstrText(name));
  if (removed) *removed = done ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The script forms take flags as a VARIANT to fit the dispatch table, drop it and forward 0.
HRESULT StyleObject::ScriptGetAttribute(BSTR name, VARIANT, VARIANT* value) {
  return getAttribute(name, 0, value);
}
HRESULT StyleObject::ScriptSetAttribute(BSTR name, VARIANT value, VARIANT) {
  return setAttribute(name, value, 0);
}
HRESULT StyleObject::ScriptRemoveAttribute(BSTR name, VARIANT, VARIANT_BOOL* removed) {
  return removeAttribute(name, 0, removed);
}

STDMETHODIMP StyleObject::get_cssText(BSTR* text) {
  if (!text) return E_POINTER;
  // The text is serialised afresh from the element's current inline style on every read.
  std::u16string value = InlineStyle(*element_).ToText();
  *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return S_OK;
}

STDMETHODIMP StyleObject::put_cssText(BSTR text) {
  // Parsing and re-serialising means the attribute holds the block's own text form, not the text
  // script passed in.
  css::DeclarationBlock block = css::DeclarationBlock::Parse(BstrText(text));
  std::u16string value = block.ToText();
  // When parsing leaves no declarations, as with empty text, the style attribute is removed rather
  // than set to "".
  if (value.empty()) {
    element_->RemoveAttribute(u"style");
  } else {
    // Only the set path checks room, and a failed check leaves the previous attribute in place.
    RETURN_IF_FAILED(RoomForAttribute(*element_, u"style", value));
    element_->SetAttribute(u"style", value);
  }
  return S_OK;
}

// strtof reads only the leading number. "10px" gives 10, "50%" gives 50, "auto" gives 0, and an
// unset property gives 0.
float StyleObject::Position(std::u16string_view name) {
  std::optional<std::u16string> text = GetInlineStyleProperty(*element_, name);
  if (!text) return 0;
  std::string narrow = ToUtf8(*text);
  return std::strtof(narrow.c_str(), nullptr);
}

STDMETHODIMP StyleObject::get_posTop(float* value) {
  if (!value) return E_POINTER;
  *value = Position(u"top");
  return S_OK;
}

STDMETHODIMP StyleObject::put_posTop(float value) {
  // posTop = 12 writes "top: 12px" through PixelText, and posTop = 1.5 writes 1.5px.
  return SetInlineStyleProperty(*element_, u"top", PixelText(value)) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP StyleObject::get_posLeft(float* value) {
  if (!value) return E_POINTER;
  *value = Position(u"left");
  return S_OK;
}

STDMETHODIMP StyleObject::put_posLeft(float value) {
  return SetInlineStyleProperty(*element_, u"left", PixelText(value)) ? S_OK : E_INVALIDARG;
}

HRESULT StyleObject::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  // Only names passing IsPropertyName reach names_, which returns the id it holds for the name or
  // a new one.
  if (!IsPropertyName(name)) return DISP_E_UNKNOWNNAME;
  return names_.IdFor(name, id);
}

HRESULT StyleObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) {
  // An id that names_ never issued is reported as not found.
  const std::u16string* name = names_.NameOf(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  return PropertyCall(
      flags, params, result, [&](VARIANT* v) { return Get(*name, v); },
      [&](const VARIANT& v) { return Set(*name, v); });
}

bool StyleObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

// ---------------------------------------------------------------- current style

platform::DispTable<CurrentStyleObject> CurrentStyleObject::DispatchMembers() {
  static const platform::DispMember<CurrentStyleObject> kMembers[] = {
      platform::DispMethod(u"getAttribute", 1, &CurrentStyleObject::ScriptGetAttribute,
                           platform::DispOptional{1}),
  };
  return kMembers;
}

// Unlike the inline Get, a known but unset name reads VT_NULL here, not "". An element with no
// page also reads null.
HRESULT CurrentStyleObject::Get(std::u16string_view name, VARIANT* value) {
  PageCore* page = PageOf(*element_);
  std::optional<std::u16string> text;
  if (page) text = page->styles().CascadedValue(*element_, name);
  if (text) {
    SetText(value, *text);
  } else {
    SetNull(value);
  }
  return S_OK;
}

STDMETHODIMP CurrentStyleObject::getAttribute(BSTR name, LONG, VARIANT* value) {
  if (!value) return E_POINTER;
  return Get(BstrText(name), value);
}

HRESULT CurrentStyleObject::ScriptGetAttribute(BSTR name, VARIANT, VARIANT* value) {
  return getAttribute(name, 0, value);
}

HRESULT CurrentStyleObject::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  if (!IsPropertyName(name)) return DISP_E_UNKNOWNNAME;
  return names_.IdFor(name, id);
}

HRESULT CurrentStyleObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                         EXCEPINFO*) {
  const std::u16string* name = names_.NameOf(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  return PropertyCall(
      flags, params, result, [&](VARIANT* v) { return Get(*name, v); },
      [](const VARIANT&) { return DISP_E_MEMBERNOTFOUND; });
}

bool CurrentStyleObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

// ---------------------------------------------------------------- rule style

platform::DispTable<RuleStyleObject> RuleStyleObject::DispatchMembers() {
  using R = RuleStyleObject;
  static const platform::DispMember<R> kMembers[] = {
      platform::DispMethod(u"getAttribute", 1, &R::ScriptGetAttribute, platform::DispOptional{1}),
      platform::DispMethod(u"setAttribute", 2, &R::ScriptSetAttribute, platform::DispOptional{1}),
      platform::DispProp(u"cssText", 3, &R::get_cssText),
  };
  return kMembers;
}

STDMETHODIMP RuleStyleObject::getAttribute(BSTR name, LONG, VARIANT* value) {
  if (!value) return E_POINTER;
  // There is no empty-string case for known names. Anything the block does not hold reads VT_NULL.
  if (std::optional<std::u16string> text = block_->GetPropertyValue(BstrText(name))) {
    SetText(value, *text);
  } else {
    SetNull(value);
  }
  return S_OK;
}

HRESULT RuleStyleObject::Set(std::u16string_view name, const VARIANT& value) {
  // An empty name or a value the block refuses returns E_INVALIDARG, and the page is then not told
  // of any change.
  if (name.empty() || !block_->SetProperty(name, StyleText(name, value))) return E_INVALIDARG;
  // The restyle is requested only after a successful change, and only when the document still has
  // a page.
  if (PageCore* page = PageOf(*document_)) page->StyleChanged();
  return S_OK;
}

STDMETHODIMP RuleStyleObject::setAttribute(BSTR name, VARIANT value, LONG) {
  return Set(BstrText(name), value);
}

HRESULT RuleStyleObject::ScriptGetAttribute(BSTR name, VARIANT, VARIANT* value) {
  return getAttribute(name, 0, value);
}
HRESULT RuleStyleObject::ScriptSetAttribute(BSTR name, VARIANT value, VARIANT) {
  return setAttribute(name, value, 0);
}

HRESULT RuleStyleObject::get_cssText(BSTR* text) {
  // The block is serialised on every read, so the text reflects edits made through any wrapper
  // sharing block_.
  std::u16string value = block_->ToText();
  *text = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
  return S_OK;
}

HRESULT RuleStyleObject::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  if (!IsPropertyName(name)) return DISP_E_UNKNOWNNAME;
  return names_.IdFor(name, id);
}

HRESULT RuleStyleObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                      EXCEPINFO*) {
  const std::u16string* name = names_.NameOf(id);
  if (!name) return DISP_E_MEMBERNOTFOUND;
  return PropertyCall(
      flags, params, result,
      [&](VARIANT* v) {
        // getAttribute takes a BSTR, so the stored name is copied into one that lives for the
        // call.
        ComBSTR n(*name);
        return getAttribute(n, 0, v);
      },
      [&](const VARIANT& v) { return Set(*name, v); });
}

bool RuleStyleObject::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

// ---------------------------------------------------------------- rules and sheets

platform::DispTable<StyleSheetRuleObject> StyleSheetRuleObject::DispatchMembers() {
  using R = StyleSheetRuleObject;
  static const platform::DispMember<R> kMembers[] = {
      platform::DispProp(u"selectorText", 1, &R::get_selectorText),
      platform::DispProp(u"style", 2, &R::ScriptStyle),
  };
  return kMembers;
}

STDMETHODIMP StyleSheetRuleObject::get_selectorText(BSTR* text) {
  if (!text) return E_POINTER;
  // The rule is looked up in the sheet's list at index_ on every call.
  const std::u16string& selector = sheet_->rules()[index_].selectorText;
  *text = SysAllocStringLen(selector.data(), static_cast<UINT>(selector.size()));
  return S_OK;
}

STDMETHODIMP StyleSheetRuleObject::get_style(IHTMLRuleStyle** style) {
  if (!style) return E_POINTER;
  *style = MakeComObject<RuleStyleObject>(document_, sheet_->rules()[index_].style).Detach();
  return S_OK;
}

HRESULT StyleSheetRuleObject::ScriptStyle(IDispatch** style) {
  ComPtr<IHTMLRuleStyle> rule;
  // The IHTMLRuleStyle reference is handed out as IDispatch without an extra AddRef or Release.
  RETURN_IF_FAILED(get_style(rule.AddressOf()));
  *style = rule.Detach();
  return S_OK;
}

platform::DispTable<RulesCollectionObject> RulesCollectionObject::DispatchMembers() {
  using R = RulesCollectionObject;
  // item takes DISPID_VALUE, so a default call such as rules(0) reaches it.
  static const platform::DispMember<R> kMembers[] = {
      platform::DispProp(u"length", 1, &R::get_length),
      platform::DispMethod(u"item", DISPID_VALUE, &R::ScriptItem),
  };
  return kMembers;
}

STDMETHODIMP RulesCollectionObject::get_length(LONG* length) {
  if (!length) return E_POINTER;
  *length = sheet_ ? static_cast<LONG>(sheet_->rules().size()) : 0;
  return S_OK;
}

STDMETHODIMP RulesCollectionObject::item(LONG index, IHTMLStyleSheetRule** rule) {
  if (!rule) return E_POINTER;
  *rule = nullptr;
  if (!sheet_ || index < 0 || static_cast<size_t>(index) >= sheet_->rules().size()) return E_INVALIDARG;
  *rule = MakeComObject<StyleSheetRuleObject>(document_, sheet_, static_cast<size_t>(index)).Detach();
  return S_OK;
}

HRESULT RulesCollectionObject::ScriptItem(LONG index, IDispatch** rule) {
  ComPtr<IHTMLStyleSheetRule> r;
  RETURN_IF_FAILED(item(index, r.AddressOf()));
  *rule = r.Detach();
  return S_OK;
}

HRESULT RulesCollectionObject::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  LONG index;
  // A numeric name such as "2" maps to kDynamicDispIdBase + 2. The range is checked only when the
  // id is invoked.
  if (!IsIndexName(name, &index)) return DISP_E_UNKNOWNNAME;
  *id = kDynamicDispIdBase + index;
  return S_OK;
}

HRESULT RulesCollectionObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
  if (id < kDynamicDispIdBase || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  ComPtr<IDispatch> rule;
  // Any item failure, including an index past the end, becomes DISP_E_MEMBERNOTFOUND so script
  // sees an absent member.
  if (FAILED(ScriptItem(id - kDynamicDispIdBase, rule.AddressOf()))) return DISP_E_MEMBERNOTFOUND;
  if (result) {
    result->vt = VT_DISPATCH;
    result->pdispVal = rule.Detach();
  }
  return S_OK;
}

platform::DispTable<StyleSheetObject> StyleSheetObject::DispatchMembers() {
  using S = StyleSheetObject;
  static const platform::DispMember<S> kMembers[] = {
      platform::DispProp(u"href", 1, &S::get_href),
      platform::DispProp(u"rules", 2, &S::ScriptRules),
  };
  return kMembers;
}

STDMETHODIMP StyleSheetObject::get_href(BSTR* href) {
  if (!href) return E_POINTER;
  *href = SysAllocStringLen(href_.data(), static_cast<UINT>(href_.size()));
  return S_OK;
}

STDMETHODIMP StyleSheetObject::get_rules(IHTMLStyleSheetRulesCollection** rules) {
  if (!rules) return E_POINTER;
  *rules = MakeComObject<RulesCollectionObject>(document_, sheet_).Detach();
  return S_OK;
}

HRESULT StyleSheetObject::ScriptRules(IDispatch** rules) {
  *rules = static_cast<IHTMLStyleSheetRulesCollection*>(
      MakeComObject<RulesCollectionObject>(document_, sheet_).Detach());
  return S_OK;
}

platform::DispTable<StyleSheetsObject> StyleSheetsObject::DispatchMembers() {
  using S = StyleSheetsObject;
  static const platform::DispMember<S> kMembers[] = {
      platform::DispProp(u"length", 1, &S::get_length),
      platform::DispMethod(u"item", DISPID_VALUE, &S::ScriptItem),
  };
  return kMembers;
}

STDMETHODIMP StyleSheetsObject::get_length(LONG* length) {
  if (!length) return E_POINTER;
  PageCore* page = PageOf(*document_);
  *length = page ? static_cast<LONG>(page->styles().StyleSheets().size()) : 0;
  return S_OK;
}

STDMETHODIMP StyleSheetsObject::item(VARIANT* index, VARIANT* sheet) {
  if (!sheet) return E_POINTER;
  // The result is emptied before any check, so each failure returns a VT_EMPTY sheet.
  VariantInit(sheet);
  if (!index) return E_INVALIDARG;
  ComVariant number;
  // The index may be any variant convertible to a 4-byte integer. For example, "1" and 1.0 both
  // become 1, while "x" fails as E_INVALIDARG.
  if (FAILED(VariantChangeType(&number, index, 0, VT_I4))) return E_INVALIDARG;
  PageCore* page = PageOf(*document_);
  if (!page) return E_INVALIDARG;
  const auto& sheets = page->styles().StyleSheets();
  // Negative and past-the-end indexes are both rejected. For example, with 3 sheets, the valid
  // indexes run from 0 to 2.
  if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= sheets.size()) return E_INVALIDARG;
  const DocumentStyleSheet& s = sheets[static_cast<size_t>(number.lVal)];
  sheet->vt = VT_DISPATCH;
  sheet->pdispVal =
      static_cast<IHTMLStyleSheet*>(MakeComObject<StyleSheetObject>(document_, s.href, s.sheet).Detach());
  return S_OK;
}

HRESULT StyleSheetsObject::ScriptItem(VARIANT index, VARIANT* sheet) { return item(&index, sheet); }

HRESULT StyleSheetsObject::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  LONG index;
  if (!IsIndexName(name, &index)) return DISP_E_UNKNOWNNAME;
  *id = kDynamicDispIdBase + index;
  return S_OK;
}

HRESULT StyleSheetsObject::InvokeMember(DISPID id, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
  if (id < kDynamicDispIdBase || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  // Reverses FindMember's mapping, turning id kDynamicDispIdBase + n back into index n.
  ComVariant index(static_cast<LONG>(id - kDynamicDispIdBase));
  ComVariant sheet;
  // Errors from item, such as an out-of-range n, are reported as a missing member, as in the rules
  // collection.
  if (FAILED(item(&index, &sheet))) return DISP_E_MEMBERNOTFOUND;
  return result ? sheet.Detach(result) : S_OK;
}

}  // namespace platform::html
