/*
 * Turns the reader's calls into values. The base keeps a stack of element kinds: each start call
 * pushes one and EndElement pops one. Its UTF-8 calls convert into reused UTF-16 buffers and
 * forward to the UTF-16 calls. CJScriptReadHelper keeps three stacks, objects_, origins_ and
 * gathered_, with one entry per open container. It sends each container either to the tree builder
 * or to an engine-made, eval-made or class object, and an object's origin decides how its members
 * are stored. End flushes the gathered members and the tree, sets the result and records any build
 * failure.
 */
#include "common/xml_read_helper.h"

#include <algorithm>
#include <new>
#include <type_traits>
#include <typeinfo>

#include "common/dispatch_helpers.h"
#include "common/object_xml_format.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/com/class_registry.h"
#include "platform/script/value_factory.h"

// ---- CXMLReadHelperBase ----

bool CXMLReadHelperBase::GetNodeText(IXMLDOMNode* node, std::u16string* text) {
  if (!node || !text) return false;
  VARIANT_BOOL hasChildren = VARIANT_FALSE;
  // A node with no children, or one whose child check fails, leaves `text` as it was and still
  // answers true.
  if (FAILED(node->hasChildNodes(&hasChildren)) || hasChildren == VARIANT_FALSE) return true;
  ComPtr<IXMLDOMNode> child;
  node->get_firstChild(child.AddressOf());
  while (child) {
    if (ComPtr<IXMLDOMText> textNode = ComPtr<IXMLDOMText>::QueryFrom(child)) {
      ComVariant value;
      // Only the first text child counts; elements before it are passed over.
      if (FAILED(textNode->get_nodeValue(&value)) || FAILED(value.ChangeType(VT_BSTR))) return false;
      // The length comes from SysStringLen, so embedded nulls are kept; a null BSTR gives an empty
      // string.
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
  // Leftover kinds from an earlier load are dropped, and kOther is pushed as the entry for the
  // document level itself.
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

namespace {

void AssignUtf16(std::string_view utf8, std::u16string* out) {
  // ASCII, nearly all of what the system's files hold, a unit a byte.
  out->resize(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x80) {
      *out = platform::FromUtf8(utf8);
      return;
    }
    (*out)[i] = c;
  }
}

}  // namespace

bool CXMLReadHelperBase::IsContainerTypeUtf8(std::string_view type, ObjectXmlKind) {
  // The buffers are members so their capacity carries over between calls; the strings passed on
  // hold only until the next UTF-8 call.
  AssignUtf16(type, &type16_);
  return IsContainerType(type16_);
}

bool CXMLReadHelperBase::StartObjectUtf8(std::string_view name, std::string_view type, ObjectXmlKind) {
  AssignUtf16(name, &name16_);
  AssignUtf16(type, &type16_);
  return StartObject(name16_, type16_);
}

bool CXMLReadHelperBase::SetValueUtf8(std::string_view name, std::string_view value, std::string_view type,
                                      ObjectXmlKind) {
  AssignUtf16(name, &name16_);
  AssignUtf16(value, &value16_);
  AssignUtf16(type, &type16_);
  return SetValue(name16_, value16_, type16_);
}

// ---- CJScriptReadHelper ----

namespace {

// The member's DISPID, the member made when the object takes new names
// (script objects do); false when the object neither knows nor makes it.
bool GetOrCreateDispID(IDispatch* object, const std::u16string& name, DISPID* id) {
  if (HasMember(object, name.c_str(), id)) return true;
  ComPtr<IDispatchEx> ex = ComPtr<IDispatchEx>::QueryFrom(object);
  // Only an object that answers IDispatchEx can gain a new name; any other object gives false
  // here.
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
    // The raw pointer is kept only so that StartObject can recognise this value and take its
    // origin.
    lastMade_ = value.Get();
    lastOrigin_ = Origin::kEngine;
    return value;
  }
  // Only E_INVALIDARG falls back to eval; any other failure gives null.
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
  // lastMade_ takes whatever the conversion gives, null included, so a failed eval matches no
  // later object.
  ComPtr<IDispatch> value = DispatchFromVariant(result);
  lastMade_ = value.Get();
  lastOrigin_ = Origin::kEngineEval;
  return value;
}

platform::ScriptTreeBuilder* CJScriptReadHelper::Tree() {
  // The builder is attempted once per helper: after a failed Start, tree_ stays null and every
  // container takes the object path.
  if (!treeAsked_) {
    treeAsked_ = true;
    // A derived builder's hooks see every container; only this builder
    // itself builds in one pass without them.
    if (script_ && typeid(*this) == typeid(CJScriptReadHelper)) {
      auto tree = std::make_unique<platform::ScriptTreeBuilder>();
      if (SUCCEEDED(tree->Start(script_))) tree_ = std::move(tree);
    }
  }
  return tree_.get();
}

template <typename String>
void CJScriptReadHelper::PutTreeValue(String name, String value, String type, ObjectXmlKind kind) {
  // The texts the writer writes, straight to their value.
  double number = 0;
  switch (kind) {
    // Strings go straight in. A bool counts only as exactly "True" or "False", so "true" falls
    // through to the general conversion. Numbers are parsed by kind, and a float also gets a
    // second, long-float parse.
    case ObjectXmlKind::kString:
      tree_->PutText(name, value);
      return;
    case ObjectXmlKind::kBool: {
      const bool yes = value.size() == 4 && std::equal(value.begin(), value.end(), "True");
      if (yes || (value.size() == 5 && std::equal(value.begin(), value.end(), "False"))) {
        tree_->PutBoolean(name, yes);
        return;
      }
      break;
    }
    case ObjectXmlKind::kInteger:
    case ObjectXmlKind::kUInteger:
    case ObjectXmlKind::kFloat:
      if (ObjectXmlNumberFromText(value, kind, &number) ||
          (kind == ObjectXmlKind::kFloat && ObjectXmlLongFloatFromText(value, &number))) {
        tree_->PutNumber(name, number);
        return;
      }
      break;
    default:
      break;
  }
  ComVariant converted;
  HRESULT hr;
  // The general path converts through ObjectXmlValueFromText, with UTF-8 strings first widened to
  // UTF-16.
  if constexpr (std::is_same_v<String, std::string_view>) {
    hr = ObjectXmlValueFromText(platform::FromUtf8(value), platform::FromUtf8(type), &converted);
  } else {
    hr = ObjectXmlValueFromText(value, type, &converted);
  }
  if (FAILED(hr)) throw std::bad_alloc();
  tree_->PutValue(name, converted);
}

template <typename String>
bool CJScriptReadHelper::OpenInTree(String name, String type, ObjectXmlKind kind) {
  // Plain objects and arrays at the root or inside another are the tree's.
  if (!objects_.empty() && origins_.back() != Origin::kTree) return false;
  // An empty type with string kind is made a plain object, matching CreateObject's empty-type
  // case.
  const bool plain = kind == ObjectXmlKind::kObject || kind == ObjectXmlKind::kArray ||
                     (kind == ObjectXmlKind::kString && type.empty());
  if (!plain || !Tree()) return false;
  tree_->Open(
      kind == ObjectXmlKind::kArray ? platform::ScriptValueKind::kArray : platform::ScriptValueKind::kObject,
      name);
  // At the root, treeRoot_ marks that End takes the result from the tree's root, so result_ is
  // cleared.
  if (objects_.empty()) {
    treeRoot_ = true;
    result_ = nullptr;
  }
  // The objects_ entry is null for tree containers. gathered_ grows only past its deepest level so
  // far; shallower vectors are reused.
  objects_.emplace_back();
  origins_.push_back(Origin::kTree);
  if (gathered_.size() < objects_.size()) gathered_.emplace_back();
  // The kContainer entry makes EndElement call PopObject, which closes the tree container.
  ElementKinds().push_back(kContainer);
  return true;
}

bool CJScriptReadHelper::IsContainerTypeUtf8(std::string_view, ObjectXmlKind kind) {
  // The decision rests on the reader's kind alone, and class types count as containers.
  return kind == ObjectXmlKind::kObject || kind == ObjectXmlKind::kArray || kind == ObjectXmlKind::kClass;
}

bool CJScriptReadHelper::StartObjectUtf8(std::string_view name, std::string_view type, ObjectXmlKind kind) {
  if (OpenInTree(name, type, kind)) return true;
  return CXMLReadHelperBase::StartObjectUtf8(name, type, kind);
}

bool CJScriptReadHelper::SetValueUtf8(std::string_view name, std::string_view value, std::string_view type,
                                      ObjectXmlKind kind) {
  // Outside a tree container, the base converts the strings and calls SetValue.
  if (objects_.empty() || origins_.back() != Origin::kTree)
    return CXMLReadHelperBase::SetValueUtf8(name, value, type, kind);
  // The kScalar entry makes the matching EndElement pop only the kind.
  ElementKinds().push_back(kScalar);
  PutTreeValue(name, value, type, kind);
  return true;
}

void CJScriptReadHelper::StoreMember(const std::u16string& name, ComVariant value, bool byReference) {
  IDispatch* parent = objects_.back().Get();
  const bool proto = name == u"__proto__";
  switch (origins_.back()) {
    case Origin::kTree:
      tree_->PutValue(name, value);
      return;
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
        // The defining function is made once through eval and reused; if eval fails it stays null,
        // each such store is skipped, and the next one tries again.
        if (!defineOwn_) {
          defineOwn_ = EvalScriptValue(
              u"(function (v) { Object.defineProperty(this, '__proto__',"
              u" {value: v, writable: true, enumerable: true, configurable: true}); })");
        }
        // A failed store does not stop the load.
        if (defineOwn_) CallFunctionWithThis(defineOwn_, value, nullptr, parent);
        return;
      }
      // Other names of eval-made objects are stored by DISPID like class objects.
      break;
    case Origin::kOther:
      break;
  }
  DISPID id;
  // A name the object neither knows nor can add loses its value without notice.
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
  for (size_t level = objects_.size(); level-- > 0;) {
    if (origins_[level] != Origin::kTree) StoreGathered(level);
  }
  if (!tree_) return;
  HRESULT built = tree_->Flush();
  // When the root is the tree's, Root's status replaces Flush's, and result_ changes only when a
  // root was given.
  if (treeRoot_) {
    ComPtr<IDispatch> root;
    built = tree_->Root(root.AddressOf());
    if (root) result_ = root;
  }
  if (FAILED(built)) {
    // What the file holds could not all be made.
    if (SUCCEEDED(Result())) SetResult(built);
    if (Log()) {
      Log()->Log(platform::FormatW(u"Read Error: %8.8X - the values read could not all be made",
                                   static_cast<unsigned>(built)));
    }
  }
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
      // The empty type makes a plain object; any other unrecognised type makes nothing.
      return type.empty() ? NewScriptValue(false) : nullptr;
  }
}

bool CJScriptReadHelper::AttachValue(const std::u16string& name, IDispatch* object) {
  if (objects_.empty()) {
    result_ = object;
    treeRoot_ = false;
  } else if (objects_.back() || origins_.back() == Origin::kTree) {
    StoreMember(name, ComVariant(object), true);
  }
  // The answer is whether the object exists, even when it was not stored anywhere.
  return object != nullptr;
}

bool CJScriptReadHelper::StartObject(const std::u16string& name, const std::u16string& type) {
  if (OpenInTree(std::u16string_view(name), std::u16string_view(type), ClassifyObjectXmlType(type)))
    return true;
  // Inside a container that could not be made there is nothing to build.
  const bool inTree = !objects_.empty() && origins_.back() == Origin::kTree;
  // Inside a container that could not be made, nothing is created, but a null entry is still
  // pushed so the element's end pairs with it.
  const bool parentMissing = !objects_.empty() && !objects_.back() && !inTree;
  // Clearing lastMade_ stops an older value from matching. A CoCreateInstance object never equals
  // it and gets kOther, while a NewScriptValue result gets kEngine or kEngineEval.
  lastMade_ = nullptr;
  ComPtr<IDispatch> object = parentMissing ? nullptr : CreateObject(type);
  // What CreateObject gives is a value of the engine when it is the one the
  // engine made last.
  const Origin origin = object && object.Get() == lastMade_ ? lastOrigin_ : Origin::kOther;
  AttachValue(name, object);
  // Null objects are pushed too, keeping objects_, origins_ and the kinds stack in step.
  objects_.push_back(object);
  origins_.push_back(origin);
  if (gathered_.size() < objects_.size()) gathered_.emplace_back();
  ElementKinds().push_back(kContainer);
  return object != nullptr;
}

bool CJScriptReadHelper::SetValue(const std::u16string& name, const std::u16string& value,
                                  const std::u16string& type) {
  // The kind is pushed before any early return, so every SetValue leaves an entry for EndElement
  // to pop.
  ElementKinds().push_back(kScalar);
  if (objects_.empty()) return false;  // a scalar outside any container
  if (origins_.back() == Origin::kTree) {
    PutTreeValue(std::u16string_view(name), std::u16string_view(value), std::u16string_view(type),
                 ClassifyObjectXmlType(type));
    return true;
  }
  IDispatch* parent = objects_.back().Get();
  // A container that could not be made drops the scalar and answers false.
  if (!parent) return false;
  ComVariant converted;
  if (FAILED(ObjectXmlValueFromText(value, type, &converted))) throw std::bad_alloc();
  StoreMember(name, std::move(converted), false);
  return true;
}

void CJScriptReadHelper::EndElement() {
  if (ElementKinds().empty()) return;
  // Only container entries pop an object; scalar and other entries pop just their kind.
  if (ElementKinds().back() == kContainer) PopObject();
  ElementKinds().pop_back();
}

void CJScriptReadHelper::PopObject() {
  if (objects_.empty()) return;
  if (origins_.back() == Origin::kTree) {
    // The tree's root becomes the result when the load ends.
    tree_->Close();
  } else {
    // Gathered members are stored before the entry goes. A closing outermost container that is not
    // the tree's becomes the result.
    StoreGathered(objects_.size() - 1);
    if (objects_.size() == 1) {
      result_ = objects_.front();
      treeRoot_ = false;
    }
  }
  // gathered_ keeps its entry, so the next container at this depth reuses its vector.
  objects_.pop_back();
  origins_.pop_back();
}
