#include "common/xml_read_helper.h"

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "platform/com/class_registry.h"
#include "platform/script/value_factory.h"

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

CJScriptReadHelper::CJScriptReadHelper(IDispatch* script, CLogBase* log)
    : CXMLReadHelperBase(log), script_(script) {}

CJScriptReadHelper::~CJScriptReadHelper() = default;

bool CJScriptReadHelper::IsContainerType(const std::u16string& type) {
  return IsObjectXmlContainerType(type, ObjectXmlClassTypes::kContainers);
}

ComPtr<IDispatch> CJScriptReadHelper::NewScriptValue(bool array) {
  if (!script_) return nullptr;
  ComPtr<IDispatch> value;
  const HRESULT hr = platform::CreateScriptValue(
      script_, array ? platform::ScriptValueKind::kArray : platform::ScriptValueKind::kObject,
      value.AddressOf());
  if (SUCCEEDED(hr)) {
    lastMade_ = value.Get();
    lastOrigin_ = Origin::kEngine;
    return value;
  }
  if (hr != E_INVALIDARG) return nullptr;
  // Not a script object of this thread: its engine makes the value.
  return EvalScriptValue(array ? u"new Array()" : u"new Object()");
}

ComPtr<IDispatch> CJScriptReadHelper::EvalScriptValue(const char16_t* expression) {
  if (!script_) return nullptr;
  // The engine ignores the second argument.
  ComVariant result;
  if (!CallMethodByName2(script_, u"eval", ComVariant(expression), ComVariant(u"unsafe"), &result))
    return nullptr;
  ComPtr<IDispatch> value = DispatchFromVariant(result);
  lastMade_ = value.Get();
  lastOrigin_ = Origin::kEngineEval;
  return value;
}

void CJScriptReadHelper::StoreMember(const std::u16string& name, ComVariant value, bool byReference) {
  IDispatch* parent = objects_.back().Get();
  const bool proto = name == u"__proto__";
  switch (origins_.back()) {
    case Origin::kEngine: {
      // Script takes a store to __proto__ for a change of prototype; a
      // file's member of that name is data like any other.
      platform::ScriptMemberValue& member = gathered_[objects_.size() - 1].emplace_back();
      member.name = name;
      member.value = std::move(value);
      member.own = proto;
      return;
    }
    case Origin::kEngineEval:
      if (proto) {
        if (!defineOwn_) {
          defineOwn_ = EvalScriptValue(
              u"(function (v) { Object.defineProperty(this, '__proto__',"
              u" {value: v, writable: true, enumerable: true, configurable: true}); })");
        }
        // A failed store does not stop the load.
        if (defineOwn_) CallFunctionWithThis(defineOwn_, value, nullptr, parent);
        return;
      }
      break;
    case Origin::kOther:
      break;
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

void CJScriptReadHelper::StoreGathered(size_t level) {
  std::vector<platform::ScriptMemberValue>& members = gathered_[level];
  // A store that fails is reported to the engine and passed over.
  if (!members.empty() && objects_[level])
    platform::PutScriptMembers(objects_[level], members.data(), members.size());
  members.clear();
}

void CJScriptReadHelper::End() {
  // Containers left open by a fault keep what was read into them.
  for (size_t level = objects_.size(); level-- > 0;) StoreGathered(level);
}

ComPtr<IDispatch> CJScriptReadHelper::CreateObject(const std::u16string& type) {
  switch (ClassifyObjectXmlType(type)) {
    case ObjectXmlKind::kArray:
      return NewScriptValue(true);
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
      return NewScriptValue(false);
    default:
      return type.empty() ? NewScriptValue(false) : nullptr;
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
  lastMade_ = nullptr;
  ComPtr<IDispatch> object = parentMissing ? nullptr : CreateObject(type);
  // What CreateObject gives is a value of the engine when it is the one the
  // engine made last.
  const Origin origin = object && object.Get() == lastMade_ ? lastOrigin_ : Origin::kOther;
  AttachValue(name, object);
  objects_.push_back(object);
  origins_.push_back(origin);
  if (gathered_.size() < objects_.size()) gathered_.emplace_back();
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
  StoreMember(name, std::move(converted), false);
  return true;
}

void CJScriptReadHelper::EndElement() {
  if (ElementKinds().empty()) return;
  if (ElementKinds().back() == kContainer) PopObject();
  ElementKinds().pop_back();
}

void CJScriptReadHelper::PopObject() {
  if (objects_.empty()) return;
  StoreGathered(objects_.size() - 1);
  if (objects_.size() == 1) result_ = objects_.front();
  objects_.pop_back();
  origins_.pop_back();
}
