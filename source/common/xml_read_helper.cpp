#include "common/xml_read_helper.h"

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "platform/com/class_registry.h"

// ---- CXMLReadHelperBase ----

bool CXMLReadHelperBase::GetNodeText(IXMLDOMNode* node, std::u16string* text) {
  if (!node || !text) return false;
  VARIANT_BOOL hasChildren = VARIANT_FALSE;
  if (FAILED(node->hasChildNodes(&hasChildren)) || hasChildren == VARIANT_FALSE) return true;
  ComPtr<IXMLDOMNode> child;
  node->get_firstChild(child.AddressOf());
  while (child) {
    if (ComPtr<IXMLDOMText> textNode = ComPtr<IXMLDOMText>::QueryFrom(child)) {
      ComVariant value;
      if (FAILED(textNode->get_nodeValue(&value)) || FAILED(value.ChangeType(VT_BSTR))) return false;
      text->assign(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
      return true;
    }
    ComPtr<IXMLDOMNode> next;
    child->get_nextSibling(next.AddressOf());
    child = std::move(next);
  }
  return false;
}

bool CXMLReadHelperBase::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kNotContainers);
}

void CXMLReadHelperBase::Begin() {
  kinds_.clear();
  kinds_.push_back(kOther);
}

void CXMLReadHelperBase::EndElement() {
  if (!kinds_.empty()) kinds_.pop_back();
}

bool CXMLReadHelperBase::StartObject(const std::u16string&, const std::u16string&) {
  kinds_.push_back(kContainer);
  return true;
}

bool CXMLReadHelperBase::SetValue(const std::u16string&, const std::u16string&, const std::u16string&) {
  kinds_.push_back(kScalar);
  return true;
}

bool CXMLReadHelperBase::OtherElement() {
  kinds_.push_back(kOther);
  return true;
}

// ---- CJScriptReadHelper ----

namespace {

// The member's DISPID, the member made when the object takes new names
// (script objects do); false when the object neither knows nor makes it.
bool GetOrCreateDispID(IDispatch* object, const std::u16string& name, DISPID* id) {
  if (HasMember(object, name.c_str(), id)) return true;
  ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(object);
  return ex && EnsureDispatchExName(ex, name.c_str(), id);
}

}  // namespace

CJScriptReadHelper::CJScriptReadHelper(IDispatch* script, CLogBase* log) : CXMLReadHelperBase(log), script_(script) {}

CJScriptReadHelper::~CJScriptReadHelper() = default;

bool CJScriptReadHelper::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kContainers);
}

ComPtr<IDispatch> CJScriptReadHelper::NewScriptValue(const char16_t* expression) {
  if (!script_) return nullptr;
  // The engine ignores the second argument.
  ComVariant result;
  if (!CallMethodByName2(script_, u"eval", ComVariant(expression), ComVariant(u"unsafe"), &result)) return nullptr;
  ComPtr<IDispatch> value = DispatchFromVariant(result);
  lastMadeByScript_ = value != nullptr;
  return value;
}

void CJScriptReadHelper::StoreMember(const std::u16string& name, const VARIANT& value, bool byReference) {
  IDispatch* parent = objects_.back().Get();
  if (name == u"__proto__" && scriptMade_.back()) {
    // Script takes a store to __proto__ for a change of prototype; a file's
    // member of that name is data like any other.
    if (!defineOwn_) {
      defineOwn_ = NewScriptValue(
          u"(function (v) { Object.defineProperty(this, '__proto__',"
          u" {value: v, writable: true, enumerable: true, configurable: true}); })");
    }
    // A failed store does not stop the load.
    if (defineOwn_) CallFunctionWithThis(defineOwn_, value, nullptr, parent);
    return;
  }
  DISPID id;
  if (!GetOrCreateDispID(parent, name, &id)) return;
  // A failed store does not stop the load.
  if (byReference) {
    PutPropertyRefByDispId(parent, id, value);
  } else {
    PutVariantProperty(parent, id, value);
  }
}

ComPtr<IDispatch> CJScriptReadHelper::CreateObject(const std::u16string& type) {
  switch (ClassifyObjectXmlType(type)) {
    case ObjectXmlKind::kArray:
      return NewScriptValue(u"new Array()");
    case ObjectXmlKind::kClass: {
      // A file names the class it wants: only the library's own serialisable
      // classes may be made that way.
      if (!IsObjectXmlClassAllowed(type)) return nullptr;
      CLSID clsid;
      if (FAILED(CLSIDFromProgID(type.c_str(), &clsid))) return nullptr;
      ComPtr<IDispatch> object;
      if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch,
                                  reinterpret_cast<void**>(object.AddressOf())))) {
        return nullptr;
      }
      return object;
    }
    case ObjectXmlKind::kObject:
      return NewScriptValue(u"new Object()");
    default:
      return type.empty() ? NewScriptValue(u"new Object()") : nullptr;
  }
}

bool CJScriptReadHelper::AttachValue(const std::u16string& name, IDispatch* object) {
  if (objects_.empty()) {
    result_ = object;
  } else if (objects_.back()) {
    StoreMember(name, ComVariant(object), true);
  }
  return object != nullptr;
}

bool CJScriptReadHelper::StartObject(const std::u16string& name, const std::u16string& type) {
  // Inside a container that could not be made there is nothing to build.
  const bool parentMissing = !objects_.empty() && !objects_.back();
  lastMadeByScript_ = false;
  ComPtr<IDispatch> object = parentMissing ? nullptr : CreateObject(type);
  const bool madeByScript = lastMadeByScript_ && object;
  AttachValue(name, object);
  objects_.push_back(object);
  scriptMade_.push_back(madeByScript);
  ElementKinds().push_back(kContainer);
  return object != nullptr;
}

bool CJScriptReadHelper::SetValue(const std::u16string& name, const std::u16string& value,
                                  const std::u16string& type) {
  ElementKinds().push_back(kScalar);
  if (objects_.empty()) return false;  // a scalar outside any container
  IDispatch* parent = objects_.back().Get();
  if (!parent) return false;
  ComVariant converted;
  if (FAILED(ObjectXmlValueFromText(value, type, &converted))) throw std::bad_alloc();
  StoreMember(name, converted, false);
  return true;
}

void CJScriptReadHelper::EndElement() {
  if (ElementKinds().empty()) return;
  if (ElementKinds().back() == kContainer) PopObject();
  ElementKinds().pop_back();
}

void CJScriptReadHelper::PopObject() {
  if (objects_.size() == 1) result_ = objects_.front();
  if (!objects_.empty()) {
    objects_.pop_back();
    scriptMade_.pop_back();
  }
}
