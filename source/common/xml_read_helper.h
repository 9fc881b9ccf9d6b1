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

#include <deque>
#include <string>
#include <vector>

#include "common/atrivo.h"
#include "platform/com/ptr.h"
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
  virtual void EndElement();
  virtual bool StartObject(const std::u16string& name, const std::u16string& type);
  virtual bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type);
  virtual bool OtherElement();

  // Outcome of the last load: E_FAIL until a load sets it; 0 when the file
  // was parsed to its end, 1 when it does not exist, else the parse failure.
  HRESULT Result() const { return result_; }
  void SetResult(HRESULT result) { result_ = result; }
  CLogBase* Log() const { return log_; }

 protected:
  std::deque<int>& ElementKinds() { return kinds_; }

 private:
  CLogBase* log_;
  HRESULT result_ = E_FAIL;
  std::deque<int> kinds_;
};

// Builds script values: "Object" and "Array" containers become new objects
// and arrays of the script engine whose global object is given, class types
// on the allow-list of object_xml_format.h become objects of those classes,
// scalars become members of their container with the value of their type.
// The document's root value is the result.
class CJScriptReadHelper : public CXMLReadHelperBase {
 public:
  // `script`: the global object of the engine in which objects and arrays
  // are made (through its "eval"); null means that none can be made.
  explicit CJScriptReadHelper(IDispatch* script, CLogBase* log = nullptr);
  ~CJScriptReadHelper() override;

  // The root value of the document, null when it gave none.
  ComPtr<IDispatch> GetResult() const { return result_; }

  bool IsContainerType(const std::u16string& type) override;
  void EndElement() override;
  bool StartObject(const std::u16string& name, const std::u16string& type) override;
  bool SetValue(const std::u16string& name, const std::u16string& value, const std::u16string& type) override;

 protected:
  // Closes the innermost container; the last one to close is the result.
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
  ComPtr<IDispatch> NewScriptValue(const char16_t* expression);
  // Stores the value as the member `name` of the innermost container: an
  // own member of a script object even when the name is "__proto__", which
  // an ordinary store would take for the object's prototype.
  void StoreMember(const std::u16string& name, const VARIANT& value, bool byReference);

  std::vector<ComPtr<IDispatch>> objects_;
  std::vector<bool> scriptMade_;  // for each entry of objects_: a value of the engine
  bool lastMadeByScript_ = false;
  ComPtr<IDispatch> script_;
  ComPtr<IDispatch> result_;
  ComPtr<IDispatch> defineOwn_;  // the script function that makes an own member; made on first use
};
