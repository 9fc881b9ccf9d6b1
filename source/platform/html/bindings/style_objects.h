// Style as page script and the element behaviours see it: an element's
// inline style (IHTMLStyle, the "style" attribute read and written as
// declarations, so the attribute stays the one truth), its cascaded style
// (IHTMLCurrentStyle) and document.styleSheets with their rules.
//
// Any property name works, in CSS or script form and as a script property
// too (el.style.left = "10px", el.style.visibility, el.currentStyle.width,
// rule.style.getAttribute("sl-handleImg")); names the engine does not know
// are kept and read back as the page wrote them.
//
// Threads: the page's UI thread.
#pragma once

#include <memory>
#include <string>

#include "platform/html/bindings/scriptable.h"
#include "platform/html/css/stylesheet.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

namespace platform::html {

// Wraps one element's inline style. Every read and write goes through the inline-style helpers on
// element_, so nothing is cached here. The fixed members are cssText, posTop, posLeft and the
// attribute methods, and any other property-shaped name becomes a dynamic member.
class StyleObject final : public ScriptableObject<StyleObject, IHTMLStyle> {
 public:
  // The wrapper holds a counted reference, keeping the element alive while script holds its style.
  explicit StyleObject(ComPtr<Element> element) : element_(std::move(element)) {}
  // Returns the fixed members with their DISPIDs. One static table serves every instance.
  static platform::DispTable<StyleObject> DispatchMembers();

  // The LONG flags of getAttribute, setAttribute and removeAttribute are accepted and ignored.
  STDMETHODIMP getAttribute(BSTR name, LONG flags, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value, LONG flags) override;
  STDMETHODIMP removeAttribute(BSTR name, LONG flags, VARIANT_BOOL* removed) override;
  STDMETHODIMP get_cssText(BSTR* text) override;
  // Parses the text and stores its serialised form as the style attribute, or removes the
  // attribute when nothing survives parsing.
  STDMETHODIMP put_cssText(BSTR text) override;
  // posTop and posLeft read the leading number of top or left, or 0 when it is unset, and write
  // the value in pixels.
  STDMETHODIMP get_posTop(float* value) override;
  STDMETHODIMP put_posTop(float value) override;
  STDMETHODIMP get_posLeft(float* value) override;
  STDMETHODIMP put_posLeft(float value) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  bool MemberName(DISPID id, std::u16string* name) override;

 private:
  // These are dispatch-table entry points that drop their VARIANT flags and forward to the COM
  // methods.
  HRESULT ScriptGetAttribute(BSTR name, VARIANT flags, VARIANT* value);
  HRESULT ScriptSetAttribute(BSTR name, VARIANT value, VARIANT flags);
  HRESULT ScriptRemoveAttribute(BSTR name, VARIANT flags, VARIANT_BOOL* removed);
  // Get and Set are shared by the attribute methods and by dynamic property access through
  // InvokeMember.
  HRESULT Get(std::u16string_view name, VARIANT* value);
  HRESULT Set(std::u16string_view name, const VARIANT& value);
  float Position(std::u16string_view name);

  ComPtr<Element> element_;
  // Maps run-time property names to DISPIDs and back. FindMember hands out the ids, and
  // InvokeMember and MemberName look them up.
  DynamicNames names_;
};

// A read-only view of the value the page's style engine cascades onto the element. Gets yield null
// where the engine has no value, and puts fail as not found.
class CurrentStyleObject final : public ScriptableObject<CurrentStyleObject, IHTMLCurrentStyle> {
 public:
  explicit CurrentStyleObject(ComPtr<Element> element) : element_(std::move(element)) {}
  static platform::DispTable<CurrentStyleObject> DispatchMembers();

  STDMETHODIMP getAttribute(BSTR name, LONG flags, VARIANT* value) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  bool MemberName(DISPID id, std::u16string* name) override;

 private:
  HRESULT ScriptGetAttribute(BSTR name, VARIANT flags, VARIANT* value);
  // Yields VT_NULL when the element has no page or the page has no cascaded value for the name.
  HRESULT Get(std::u16string_view name, VARIANT* value);

  ComPtr<Element> element_;
  DynamicNames names_;
};

// The declarations of a style-sheet rule. A change restyles the page.
class RuleStyleObject final : public ScriptableObject<RuleStyleObject, IHTMLRuleStyle> {
 public:
  // Several wrappers may share one block, since each rule's style getter builds a new one.
  // document_ only serves to find the page to restyle after a change.
  RuleStyleObject(ComPtr<Document> document, std::shared_ptr<css::DeclarationBlock> block)
      : document_(std::move(document)), block_(std::move(block)) {}
  static platform::DispTable<RuleStyleObject> DispatchMembers();

  STDMETHODIMP getAttribute(BSTR name, LONG flags, VARIANT* value) override;
  STDMETHODIMP setAttribute(BSTR name, VARIANT value, LONG flags) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  bool MemberName(DISPID id, std::u16string* name) override;

 private:
  HRESULT ScriptGetAttribute(BSTR name, VARIANT flags, VARIANT* value);
  HRESULT ScriptSetAttribute(BSTR name, VARIANT value, VARIANT flags);
  // Returns the block's serialised text. It is reachable only through the dispatch table, as a
  // read-only property.
  HRESULT get_cssText(BSTR* text);
  HRESULT Set(std::u16string_view name, const VARIANT& value);

  ComPtr<Document> document_;
  std::shared_ptr<css::DeclarationBlock> block_;
  DynamicNames names_;
};

// One rule of a sheet, named by its position. The selector and declarations are read from the
// sheet on each call rather than copied.
class StyleSheetRuleObject final : public ScriptableObject<StyleSheetRuleObject, IHTMLStyleSheetRule> {
 public:
  StyleSheetRuleObject(ComPtr<Document> document, std::shared_ptr<css::StyleSheet> sheet, size_t index)
      : document_(std::move(document)), sheet_(std::move(sheet)), index_(index) {}
  static platform::DispTable<StyleSheetRuleObject> DispatchMembers();

  STDMETHODIMP get_selectorText(BSTR* text) override;
  STDMETHODIMP get_style(IHTMLRuleStyle** style) override;

 private:
  HRESULT ScriptStyle(IDispatch** style);

  ComPtr<Document> document_;
  std::shared_ptr<css::StyleSheet> sheet_;
  // The rule's position in sheet_->rules().
  size_t index_;
};

// A sheet's rules, indexable by item(n), by a default call and by a numeric property name. Each
// access builds a new rule wrapper.
class RulesCollectionObject final
    : public ScriptableObject<RulesCollectionObject, IHTMLStyleSheetRulesCollection> {
 public:
  RulesCollectionObject(ComPtr<Document> document, std::shared_ptr<css::StyleSheet> sheet)
      : document_(std::move(document)), sheet_(std::move(sheet)) {}
  static platform::DispTable<RulesCollectionObject> DispatchMembers();

  STDMETHODIMP get_length(LONG* length) override;
  STDMETHODIMP item(LONG index, IHTMLStyleSheetRule** rule) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;

 private:
  HRESULT ScriptItem(LONG index, IDispatch** rule);

  ComPtr<Document> document_;
  // May be null, in which case length reports 0 and every item call fails.
  std::shared_ptr<css::StyleSheet> sheet_;
};

// One document style sheet, exposing its href and a rules collection over the same parsed sheet.
class StyleSheetObject final : public ScriptableObject<StyleSheetObject, IHTMLStyleSheet> {
 public:
  StyleSheetObject(ComPtr<Document> document, std::u16string href, std::shared_ptr<css::StyleSheet> sheet)
      : document_(std::move(document)), href_(std::move(href)), sheet_(std::move(sheet)) {}
  static platform::DispTable<StyleSheetObject> DispatchMembers();

  STDMETHODIMP get_href(BSTR* href) override;
  STDMETHODIMP get_rules(IHTMLStyleSheetRulesCollection** rules) override;

 private:
  HRESULT ScriptRules(IDispatch** rules);

  ComPtr<Document> document_;
  // Copied from the page's sheet list when the wrapper is built, so it does not follow later
  // changes there.
  std::u16string href_;
  std::shared_ptr<css::StyleSheet> sheet_;
};

// The document.styleSheets collection. Its length and items come from the page's sheet list at
// call time, giving zero and failure when the document has no page.
class StyleSheetsObject final : public ScriptableObject<StyleSheetsObject, IHTMLStyleSheetsCollection> {
 public:
  explicit StyleSheetsObject(ComPtr<Document> document) : document_(std::move(document)) {}
  static platform::DispTable<StyleSheetsObject> DispatchMembers();

  STDMETHODIMP get_length(LONG* length) override;
  // index may be any VARIANT that converts to a 4-byte integer, and sheet receives a VT_DISPATCH
  // on success.
  STDMETHODIMP item(VARIANT* index, VARIANT* sheet) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;

 private:
  HRESULT ScriptItem(VARIANT index, VARIANT* sheet);

  ComPtr<Document> document_;
};

}  // namespace platform::html
