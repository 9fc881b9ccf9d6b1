// Collections of the page: document.all and the other element lists
// (children, childNodes, getElementsByTagName), and an element's attribute
// collection with its attribute objects.
//
// Collections are live: each call reads the tree as it is then. Script
// reaches the items by index (all[2], all.item(2)), by id or name
// (all.item("b1", 0), all("b1"), all.b1), by count (length) and by
// enumeration (new Enumerator(all)). An id that several elements share
// gives a collection of them unless an index picks one.
//
// Threads: the page's UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/html/bindings/scriptable.h"
#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

namespace platform::html {

class NodeCollection final : public ScriptableObject<NodeCollection, IHTMLElementCollection> {
 public:
  using Source = std::function<std::vector<ComPtr<Node>>()>;
  // The members of one id or name, in tree order; for collections that can
  // find them without listing every member.
  using NamedSource = std::function<std::vector<ComPtr<Node>>(std::u16string_view name)>;
  explicit NodeCollection(Source source, NamedSource named = {})
      : source_(std::move(source)), named_(std::move(named)) {}
  static platform::DispTable<NodeCollection> DispatchMembers();

  // IHTMLElementCollection
  STDMETHODIMP get_length(LONG* length) override;
  STDMETHODIMP item(VARIANT name, VARIANT index, IDispatch** element) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;
  bool MemberName(DISPID id, std::u16string* name) override;
  bool NextMember(DISPID after, DISPID* next) override;

 private:
  HRESULT Item(VARIANT name, VARIANT index, IDispatch** element) { return item(name, index, element); }
  HRESULT NewEnum(IUnknown** out);
  HRESULT Lookup(std::u16string_view name, IDispatch** result);
  std::vector<ComPtr<Node>> Named(std::u16string_view name) const;

  Source source_;
  NamedSource named_;
  DynamicNames names_;
};

// Children in tree order: every node, or only elements.
enum class NodeFilter { kAll, kElements };
ComPtr<NodeCollection> ChildrenOf(Node& parent, NodeFilter filter);
// Elements below `root` (not itself) in tree order; with `tag` non-empty
// only those of that tag name ("*" all).
ComPtr<NodeCollection> ElementsBelow(Node& root, std::u16string tag = {});

class AttributeObject final : public ScriptableObject<AttributeObject, IHTMLDOMAttribute> {
 public:
  AttributeObject(ComPtr<Element> element, std::u16string name)
      : element_(std::move(element)), name_(std::move(name)) {}
  static platform::DispTable<AttributeObject> DispatchMembers();

  STDMETHODIMP get_nodeName(BSTR* name) override;
  STDMETHODIMP get_nodeValue(VARIANT* value) override;
  STDMETHODIMP get_specified(VARIANT_BOOL* specified) override;

 private:
  HRESULT put_nodeValue(VARIANT value);

  ComPtr<Element> element_;
  std::u16string name_;
};

class AttributeCollection final : public ScriptableObject<AttributeCollection, IHTMLAttributeCollection2> {
 public:
  explicit AttributeCollection(ComPtr<Element> element) : element_(std::move(element)) {}
  static platform::DispTable<AttributeCollection> DispatchMembers();

  STDMETHODIMP getNamedItem(BSTR name, IHTMLDOMAttribute** attribute) override;

 protected:
  HRESULT FindMember(std::u16string_view name, DWORD fdex, DISPID* id) override;
  HRESULT InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* excepinfo) override;

 private:
  HRESULT ScriptGetNamedItem(BSTR name, IDispatch** attribute);
  HRESULT get_length(LONG* length);
  HRESULT ScriptItem(VARIANT index, IDispatch** attribute);

  ComPtr<Element> element_;
  DynamicNames names_;
};

}  // namespace platform::html
