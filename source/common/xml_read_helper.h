// Value builders of the object XML reader (xml_reader.h): the reader reports
// containers, scalars and element ends; a builder makes values of them.
//
// CXMLReadHelperBase keeps only track of what kind of element is open. Each
// kind of file derives its own builder: CJScriptReadHelper makes live script
// objects and arrays of a script engine (and objects of the library's own
// serialisable classes); the configuration, schedule, holiday, locale and
// user readers of the objects library make their own records.
//
// Threads: a builder serves one load on the thread that runs it; the script
// engine's objects must be callable there.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/atrivo.h"
#include "common/object_xml_format.h"
#include "platform/com/ptr.h"
#include "platform/script/value_factory.h"
#include "platform/xml/dom.h"

class CXMLReadHelperBase {
 public:
  // Kinds of open elements.
  enum ElementKind : int { kContainer = 0, kScalar = 1, kOther = 2 };

  // `log` receives the reader's parse error lines; not owned, may be null.
  explicit CXMLReadHelperBase(CLogBase* log = nullptr) : log_(log) {}
  virtual ~CXMLReadHelperBase() = default;
  CXMLReadHelperBase(const CXMLReadHelperBase&) = delete;
  CXMLReadHelperBase& operator=(const CXMLReadHelperBase&) = delete;

  // The text of a DOM node: a node without children keeps `text` and answers
  // true; otherwise the value of its first text child (false when it has
  // none).
  virtual bool GetNodeText(IXMLDOMNode* node, std::u16string* text);

  // True for "array" and "object" in any case.
  virtual bool IsContainerType(const std::u16string& type);

  // Calls of the reader, in document order.
  virtual void Begin();  // once, at the start of a load
  virtual void End() {}  // once, when the load has ended, read to its end or stopped by a fault
  virtual void EndElement();
  virtual bool StartObject(const std::u16string& name, const std::u16string& type);
  virtual bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type);
  virtual bool OtherElement();

  // The same calls with names, values and types in UTF-8, as the reader
  // has them from the parser, each type with what it stands for
  // (ClassifyObjectXmlType of it, which the reader works out once per
  // element): by default they make the calls above with the strings in
  // UTF-16. A builder that can use UTF-8 as it is overrides them.
  virtual bool IsContainerTypeUtf8(std::string_view type, ObjectXmlKind kind);
  virtual bool StartObjectUtf8(std::string_view name, std::string_view type, ObjectXmlKind kind);
  virtual bool SetValueUtf8(std::string_view name, std::string_view value, std::string_view type,
                            ObjectXmlKind kind);

  // Outcome of the last load: E_FAIL until a load sets it; 0 when the file
  // was parsed to its end, 1 when it does not exist, else the parse failure.
  HRESULT Result() const { return result_; }
  void SetResult(HRESULT result) { result_ = result; }
  CLogBase* Log() const { return log_; }

 protected:
  std::vector<int>& ElementKinds() { return kinds_; }

 private:
  CLogBase* log_;
  HRESULT result_ = E_FAIL;
  std::vector<int> kinds_;
  std::u16string name16_, value16_, type16_;  // the UTF-8 calls' strings, their room kept
};

// Builds script values: "Object" and "Array" containers become new objects
// and arrays of the script engine whose global object is given, class types
// on the allow-list of object_xml_format.h become objects of those classes,
// scalars become members of their container with the value of their type.
// The document's root value is the result.
//
// Objects and arrays are made in the engine by a tree builder
// (platform/script/value_factory.h): what the file holds is recorded and
// made a batch of thousands of members at a time, with no C++ object for
// any container but the root, and containers a fault left open keep what
// was read into them. Builders derived from this one, whose hooks
// (CreateObject, AttachValue, PopObject) are called for every container,
// get the engine's objects one at a time instead: the members of each are
// gathered while its element is open and stored in one call when it ends.
// A global object that is not a script object of this thread (a proxy of
// another thread's engine) is asked through its "eval" instead, and members
// are stored one by one into what it makes, as into class objects. Inside a
// class object, values are made one at a time too.
//
// When the engine runs out of memory (its heap limit) or time while it
// builds, the load fails: Result() is that failure, logged, and the values
// made before it are kept.
class CJScriptReadHelper : public CXMLReadHelperBase {
 public:
  // `script`: the global object of the engine in which objects and arrays
  // are made; null means that none can be made.
  explicit CJScriptReadHelper(IDispatch* script, CLogBase* log = nullptr);
  ~CJScriptReadHelper() override;

  // The root value of the document, null when it gave none.
  ComPtr<IDispatch> GetResult() const { return result_; }

  bool IsContainerType(const std::u16string& type) override;
  void End() override;
  void EndElement() override;
  bool StartObject(const std::u16string& name, const std::u16string& type) override;
  bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type) override;
  bool IsContainerTypeUtf8(std::string_view type, ObjectXmlKind kind) override;
  bool StartObjectUtf8(std::string_view name, std::string_view type, ObjectXmlKind kind) override;
  bool SetValueUtf8(std::string_view name, std::string_view value, std::string_view type,
                    ObjectXmlKind kind) override;

 protected:
  // Closes the innermost container, storing the members gathered for it;
  // the last one to close is the result.
  virtual void PopObject();
  // A new value for a container of that type: a script object for "Object"
  // and the empty type, a script array for "Array", an object of an allowed
  // class for a class type; null when none can be made.
  virtual ComPtr<IDispatch> CreateObject(const std::u16string& type);
  // Stores the object (null included) as the member `name` of the innermost
  // container, or makes it the result when none is open. True when the
  // object is not null.
  virtual bool AttachValue(const std::u16string& name, IDispatch* object);

  // The containers open, innermost last; an entry is null when its value
  // could not be made.
  const std::vector<ComPtr<IDispatch>>& OpenObjects() const { return objects_; }

 private:
  // Where a value came from, which decides how members are stored into it.
  enum class Origin {
    kOther,       // a class object, or none
    kEngine,      // made by the engine's own call: members gathered and stored at its end
    kEngineEval,  // made through the global object's "eval"
    kTree,        // made by the tree builder (its entry in objects_ is null)
  };
  // The tree builder, when this builder uses one (made on first use).
  platform::ScriptTreeBuilder* Tree();

  // A scalar stored into a container of the tree (strings in UTF-16 or
  // UTF-8; `kind` what the type stands for).
  template <typename String>
  void PutTreeValue(String name, String value, String type, ObjectXmlKind kind);
  // A container opened in the tree; false when the tree does not make it.
  template <typename String>
  bool OpenInTree(String name, String type, ObjectXmlKind kind);
  ComPtr<IDispatch> NewScriptValue(bool array);
  ComPtr<IDispatch> EvalScriptValue(const char16_t* expression);
  // Stores the value as the member `name` of the innermost container (or
  // gathers it, for a value of the engine): an own member of a script object
  // even when the name is "__proto__", which an ordinary store would take for
  // the object's prototype.
  void StoreMember(const std::u16string& name, ComVariant value, bool byReference);
  // Stores the members gathered for the container at `level` of objects_.
  void StoreGathered(size_t level);

  std::vector<ComPtr<IDispatch>> objects_;
  std::vector<Origin> origins_;  // for each entry of objects_
  // For each entry of objects_ (the vectors stay for reuse when it closes):
  // the members gathered for a value of the engine.
  std::vector<std::vector<platform::ScriptMemberValue>> gathered_;
  IDispatch* lastMade_ = nullptr;  // the value made last through the engine (only compared), and how
  Origin lastOrigin_ = Origin::kOther;
  ComPtr<IDispatch> script_;
  ComPtr<IDispatch> result_;
  ComPtr<IDispatch> defineOwn_;  // for kEngineEval values: the script function that makes an own member
  std::unique_ptr<platform::ScriptTreeBuilder> tree_;
  bool treeAsked_ = false;

  bool treeRoot_ = false;  // the document's root is the tree's
};
