/*
 * Gives script live lists of nodes and an element's attributes. A NodeCollection keeps a Source
 * function, which lists its nodes again on every call, and may keep a NamedSource for id and name
 * lookups. item, length, enumeration and the dynamic-member path all read through these two. That
 * path runs FindMember, then a DISPID from names_, then InvokeMember, Lookup and item. ChildrenOf
 * and ElementsBelow build the sources, and each holds a counted reference to its root node.
 * AttributeObject and AttributeCollection hold an element, and the object also holds an attribute
 * name; both read the element's attributes again on each call.
 */
#include "platform/html/bindings/collections.h"

#include "platform/com/enum_variant.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_room.h"

namespace platform::html {

namespace {

// An omitted optional argument arrives either as VT_EMPTY or as VT_ERROR carrying
// DISP_E_PARAMNOTFOUND, so both count as missing.
bool IsMissing(const VARIANT& v) {
  return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

// Only elements can match. The id attribute is checked before name, and both comparisons are exact
// and case-sensitive.
bool IsNamed(const Node& node, std::u16string_view name) {
  const Element* e = node.AsElement();
  if (!e) return false;
  const Attribute* id = e->FindAttribute(u"id");
  if (id && id->value == name) return true;
  const Attribute* n = e->FindAttribute(u"name");
  return n && n->value == name;
}

}  // namespace

// ---------------------------------------------------------------- nodes

platform::DispTable<NodeCollection> NodeCollection::DispatchMembers() {
  using C = NodeCollection;
  static const platform::DispMember<C> kMembers[] = {
      platform::DispProp(u"length", 1, &C::get_length),
      platform::DispMethod(u"item", DISPID_VALUE, &C::Item, platform::DispOptional{2}),
      platform::DispProp(u"_newEnum", DISPID_NEWENUM, &C::NewEnum),
  };
  return kMembers;
}

STDMETHODIMP NodeCollection::get_length(LONG* length) {
  if (!length) return E_POINTER;
  *length = static_cast<LONG>(source_().size());
  return S_OK;
}

// The key is read in order: a by-reference variant is unwrapped, a missing key gives null, and any
// non-string is taken as an index. A string made of digits is an index when there is no second
// argument. Any other string is an id or name, picked among by the optional index. Each miss
// returns a null element with S_OK, not an error.
STDMETHODIMP NodeCollection::item(VARIANT name, VARIANT index, IDispatch** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  const VARIANT* key = &name;
  // Only one level of VT_BYREF|VT_VARIANT is unwrapped. Script engines can pass arguments this
  // way.
  if (key->vt == (VT_VARIANT | VT_BYREF) && key->pvarVal) key = key->pvarVal;
  if (IsMissing(*key)) return S_OK;
  // The key is converted to VT_I4. For example, item(2) over five nodes gives the third node, and
  // item(7) gives null. A key that cannot be converted gives null as well.
  if (key->vt != VT_BSTR) {
    ComVariant number;
    if (FAILED(VariantChangeType(&number, key, 0, VT_I4))) return S_OK;
    std::vector<ComPtr<Node>> nodes = source_();
    if (number.lVal >= 0 && static_cast<size_t>(number.lVal) < nodes.size())
      *element = WrapNode(nodes[static_cast<size_t>(number.lVal)].Get()).Detach();
    return S_OK;
  }
  std::u16string text = VariantText(*key);
  LONG n;
  // A digit string counts as an index only without a second argument. item("2") is the third node,
  // but item("2", 0) looks for an element whose id or name is "2".
  if (IsIndexName(text, &n) && IsMissing(index)) {
    // all.item("2") is the third element, as all[2] is.
    std::vector<ComPtr<Node>> nodes = source_();
    if (static_cast<size_t>(n) < nodes.size())
      *element = WrapNode(nodes[static_cast<size_t>(n)].Get()).Detach();
    return S_OK;
  }
  std::vector<ComPtr<Node>> matches = Named(text);
  if (matches.empty()) return S_OK;
  // With an index, it picks among the matches in the order Named returns them. For example, with
  // three elements named "b1", item("b1", 1) gives the second. An index that is out of range or
  // cannot be converted gives null.
  if (!IsMissing(index)) {
    ComVariant which;
    if (FAILED(VariantChangeType(&which, &index, 0, VT_I4))) return S_OK;
    if (which.lVal >= 0 && static_cast<size_t>(which.lVal) < matches.size())
      *element = WrapNode(matches[static_cast<size_t>(which.lVal)].Get()).Detach();
    return S_OK;
  }
  if (matches.size() == 1) {
    *element = WrapNode(matches.front().Get()).Detach();
    return S_OK;
  }
  // Several elements of one name, and no index to pick one: all of them.
  ComPtr<NodeCollection> self(this);
  std::u16string wanted = text;
  auto sub = MakeComObject<NodeCollection>([self, wanted] { return self->Named(wanted); });
  *element = static_cast<IHTMLElementCollection*>(sub.Detach());
  return S_OK;
}

// The nodes are listed once, when the enumerator is made. Later changes to the tree do not reach
// an enumerator already handed out.
HRESULT NodeCollection::NewEnum(IUnknown** out) {
  std::vector<ComVariant> values;
  for (const auto& node : source_()) {
    ComPtr<IDispatch> wrapper = WrapNode(node.Get());
    values.emplace_back(wrapper.Get());
  }
  ComPtr<IEnumVARIANT> e;
  HRESULT hr = platform::CreateEnumVariant(values, e.AddressOf());
  *out = e.Detach();
  return hr;
}

// A NamedSource, when given, answers directly. Otherwise the full list is filtered, which walks
// every member.
std::vector<ComPtr<Node>> NodeCollection::Named(std::u16string_view name) const {
  if (named_) return named_(name);
  std::vector<ComPtr<Node>> matches;
  for (const auto& node : source_()) {
    if (IsNamed(*node, name)) matches.push_back(node);
  }
  return matches;
}

// Behaves as item(name) with the index left out. A digit name therefore resolves as an index, and
// a shared name gives a sub-collection.
HRESULT NodeCollection::Lookup(std::u16string_view name, IDispatch** result) {
  ComVariant key(name);
  ComVariant none;
  return item(key, none, result);
}

// The name must be a digit string or name at least one member now. names_ assigns the DISPID,
// which is later turned back into the name. A digit string is accepted whatever the current
// length; if it is out of range, InvokeMember later reports member-not-found.
HRESULT NodeCollection::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  LONG index;
  bool known = IsIndexName(name, &index);
  if (!known) known = !Named(name).empty();
  if (!known) return DISP_E_UNKNOWNNAME;
  return names_.IdFor(name, id);
}

HRESULT NodeCollection::InvokeMember(DISPID id, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
  const std::u16string* name = names_.NameOf(id);
  // Only property reads are served; puts and calls on these dynamic names are refused.
  if (!name || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  ComPtr<IDispatch> found;
  RETURN_IF_FAILED(Lookup(*name, found.AddressOf()));
  if (!found) return DISP_E_MEMBERNOTFOUND;
  if (result) {
    result->vt = VT_DISPATCH;
    result->pdispVal = found.Detach();
  }
  return S_OK;
}

bool NodeCollection::MemberName(DISPID id, std::u16string* name) { return names_.CopyName(id, name); }

// Indices are handed out as the names "0", "1" and so on, and the previous name gives the next
// index. For example, with three members: start gives "0", then "1", then "2", and after "2" from
// is 3, so the enumeration ends. A previous name that is not a digit string also ends it.
bool NodeCollection::NextMember(DISPID after, DISPID* next) {
  // for (i in collection) lists the indices.
  size_t count = source_().size();
  size_t from = 0;
  if (after != DISPID_STARTENUM) {
    const std::u16string* n = names_.NameOf(after);
    LONG index;
    if (!n || !IsIndexName(*n, &index)) return false;
    from = static_cast<size_t>(index) + 1;
  }
  if (from >= count) return false;
  return SUCCEEDED(names_.IdFor(platform::FromUtf8(std::to_string(from)), next));
}

// The parent is held by counted reference so the collection can outlive script's other references
// to it. The filter is applied again on every listing.
ComPtr<NodeCollection> ChildrenOf(Node& parent, NodeFilter filter) {
  ComPtr<Node> keep(&parent);
  return MakeComObject<NodeCollection>([keep, filter] {
    std::vector<ComPtr<Node>> out;
    for (const auto& child : keep->children()) {
      if (filter == NodeFilter::kAll || child->IsElement()) out.push_back(child);
    }
    return out;
  });
}

// The root itself is never a member. An empty tag or "*" matches every element. Any other tag is
// compared as ASCII without case, against both the local name and the qualified name.
ComPtr<NodeCollection> ElementsBelow(Node& root, std::u16string tag) {
  ComPtr<Node> keep(&root);
  auto member = [keep, tag](Element& e) {
    return &e != keep.Get() && (tag.empty() || tag == u"*" || EqualsAsciiNoCase(e.localName(), tag) ||
                                EqualsAsciiNoCase(e.qualifiedName(), tag));
  };
  auto all = [keep, member] {
    std::vector<ComPtr<Node>> out;
    keep->Walk([&](Node& n) {
      Element* e = n.AsElement();
      if (e && member(*e)) out.push_back(ComPtr<Node>(e));
      return true;
    });
    return out;
  };
  // By id or name: in the tree, the document's index has them (a lookup
  // per element of a page would otherwise walk the page each time).
  auto named = [keep, member, all](std::u16string_view name) {
    std::vector<ComPtr<Node>> out;
    // A connected root asks the document's id and name index. Each hit must also pass the tag test
    // and lie inside root.
    if (keep->IsConnected()) {
      for (Element* e : keep->document().ElementsNamed(name)) {
        if (member(*e) && keep->Contains(e)) out.push_back(ComPtr<Node>(e));
      }
      return out;
    }
    // A root that is not in the document has no index entries, so the full walk is filtered
    // instead.
    for (auto& node : all()) {
      if (IsNamed(*node, name)) out.push_back(std::move(node));
    }
    return out;
  };
  return MakeComObject<NodeCollection>(std::move(all), std::move(named));
}

// ---------------------------------------------------------------- attributes

platform::DispTable<AttributeObject> AttributeObject::DispatchMembers() {
  using A = AttributeObject;
  static const platform::DispMember<A> kMembers[] = {
      platform::DispProp(u"nodeName", 1, &A::get_nodeName),
      platform::DispProp(u"nodeValue", 2, &A::get_nodeValue, &A::put_nodeValue),
      platform::DispProp(u"specified", 3, &A::get_specified),
      platform::DispProp(u"name", 4, &A::get_nodeName),
      platform::DispProp(u"value", 5, &A::get_nodeValue, &A::put_nodeValue),
  };
  return kMembers;
}

// The attribute's own stored spelling is preferred. If the attribute is absent, the name this
// object was made with is returned.
STDMETHODIMP AttributeObject::get_nodeName(BSTR* name) {
  if (!name) return E_POINTER;
  const Attribute* a = element_->FindAttribute(name_);
  const std::u16string& text = a ? a->name : name_;
  *name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

STDMETHODIMP AttributeObject::get_nodeValue(VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  value->vt = VT_BSTR;
  std::u16string text = element_->GetAttribute(name_);
  value->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

// The document's room for the new value is checked before SetAttribute; on failure the attribute
// is left unchanged.
HRESULT AttributeObject::put_nodeValue(VARIANT value) {
  const std::u16string text = VariantText(value);
  RETURN_IF_FAILED(RoomForAttribute(*element_, name_, text));
  element_->SetAttribute(name_, text);
  return S_OK;
}

// True only while the element carries the attribute right now; the object can outlive the
// attribute's removal.
STDMETHODIMP AttributeObject::get_specified(VARIANT_BOOL* specified) {
  if (!specified) return E_POINTER;
  *specified = element_->HasAttribute(name_) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

platform::DispTable<AttributeCollection> AttributeCollection::DispatchMembers() {
  using A = AttributeCollection;
  static const platform::DispMember<A> kMembers[] = {
      platform::DispMethod(u"getNamedItem", 1, &A::ScriptGetNamedItem),
      platform::DispProp(u"length", 2, &A::get_length),
      platform::DispMethod(u"item", DISPID_VALUE, &A::ScriptItem),
  };
  return kMembers;
}

// A missing attribute yields null with S_OK. The new object takes the attribute's stored name
// rather than the spelling asked for.
STDMETHODIMP AttributeCollection::getNamedItem(BSTR name, IHTMLDOMAttribute** attribute) {
  if (!attribute) return E_POINTER;
  *attribute = nullptr;
  const Attribute* a = element_->FindAttribute(BstrText(name));
  if (!a) return S_OK;
  *attribute = MakeComObject<AttributeObject>(element_, a->name).Detach();
  return S_OK;
}

HRESULT AttributeCollection::ScriptGetNamedItem(BSTR name, IDispatch** attribute) {
  ComPtr<IHTMLDOMAttribute> a;
  RETURN_IF_FAILED(getNamedItem(name, a.AddressOf()));
  *attribute = a.Detach();
  return S_OK;
}

HRESULT AttributeCollection::get_length(LONG* length) {
  *length = static_cast<LONG>(element_->attributes().size());
  return S_OK;
}

// A string is taken as an attribute name. Anything else must convert to an integer, or the call
// fails with E_INVALIDARG, unlike NodeCollection::item, which returns null. An index outside the
// list gives null with S_OK.
HRESULT AttributeCollection::ScriptItem(VARIANT index, IDispatch** attribute) {
  *attribute = nullptr;
  const auto& attributes = element_->attributes();
  if (index.vt == VT_BSTR) {
    ComBSTR name(BstrText(index.bstrVal));
    return ScriptGetNamedItem(name, attribute);
  }
  ComVariant number;
  if (FAILED(VariantChangeType(&number, &index, 0, VT_I4))) return E_INVALIDARG;
  if (number.lVal < 0 || static_cast<size_t>(number.lVal) >= attributes.size()) return S_OK;
  *attribute = static_cast<IHTMLDOMAttribute*>(
      MakeComObject<AttributeObject>(element_, attributes[static_cast<size_t>(number.lVal)].name).Detach());
  return S_OK;
}

HRESULT AttributeCollection::FindMember(std::u16string_view name, DWORD, DISPID* id) {
  LONG index;
  // A name is accepted when it is a digit string or an attribute the element has now.
  if (!IsIndexName(name, &index) && !element_->HasAttribute(name)) return DISP_E_UNKNOWNNAME;
  return names_.IdFor(name, id);
}

HRESULT AttributeCollection::InvokeMember(DISPID id, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*) {
  const std::u16string* name = names_.NameOf(id);
  if (!name || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
  LONG index;
  ComPtr<IDispatch> found;
  // Digit names are read as positions, so attrs[0] is the first attribute. Any other name is
  // looked up as an attribute name.
  if (IsIndexName(*name, &index)) {
    ComVariant number(index);
    RETURN_IF_FAILED(ScriptItem(number, found.AddressOf()));
  } else {
    ComBSTR n(*name);
    RETURN_IF_FAILED(ScriptGetNamedItem(n, found.AddressOf()));
  }
  // A position past the end, or an attribute removed since FindMember, is reported as
  // member-not-found.
  if (!found) return DISP_E_MEMBERNOTFOUND;
  if (result) {
    result->vt = VT_DISPATCH;
    result->pdispVal = found.Detach();
  }
  return S_OK;
}

}  // namespace platform::html
