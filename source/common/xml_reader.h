// The object XML reader: parses a file of the object XML format
// (object_xml_format.h) with the platform's SAX reader and turns its
// elements into calls on a value builder (CXMLReadHelperBase,
// xml_read_helper.h), which makes the values.
//
//   CJScriptReadHelper builder(script, &log);
//   CDOMReader reader(projectFolder);
//   reader.Load(u"Config", &builder);      // Config.xml in the folder
//   if (builder.Result() == 0) use(builder.GetResult());
//
// CXMLReader reads the attribute form only; CDOMReader reads both forms,
// choosing by the first element that names a root. Readers live for one
// load or several in turn, on the caller's stack and thread; the builder
// must outlive the load.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/object_xml_format.h"
#include "common/string_case.h"
#include "platform/xml/sax.h"

class CXMLReadHelperBase;

// The QueryInterface of an uncounted handler base that implements the one
// interface I.
template <typename I>
HRESULT AnswerOwnInterface(I* self, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != uuidof<I>()) return E_NOINTERFACE;
  *ppv = self;
  return S_OK;
}

// Handler bases whose methods do nothing and answer S_OK. They are not
// counted: their objects live on their owner's stack. QueryInterface
// answers the base's own interface and IUnknown, and E_NOINTERFACE for any
// other.
class SAXContentHandlerImpl : public ISAXContentHandler {
 public:
  virtual ~SAXContentHandlerImpl() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOwnInterface<ISAXContentHandler>(this, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 0; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }
  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }
  STDMETHODIMP startDocument() override { return S_OK; }
  STDMETHODIMP endDocument() override { return S_OK; }
  STDMETHODIMP startPrefixMapping(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int,
                            ISAXAttributes*) override {
    return S_OK;
  }
  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP characters(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP ignorableWhitespace(const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP processingInstruction(const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }
};

class SAXDTDHandlerImpl : public ISAXDTDHandler {
 public:
  virtual ~SAXDTDHandlerImpl() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOwnInterface<ISAXDTDHandler>(this, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 0; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }
  STDMETHODIMP notationDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int) override { return S_OK; }
  STDMETHODIMP unparsedEntityDecl(const WCHAR*, int, const WCHAR*, int, const WCHAR*, int, const WCHAR*,
                                  int) override {
    return S_OK;
  }
};

class SAXErrorHandlerImpl : public ISAXErrorHandler {
 public:
  virtual ~SAXErrorHandlerImpl() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOwnInterface<ISAXErrorHandler>(this, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 0; }
  STDMETHODIMP_(ULONG) Release() override { return 0; }
  STDMETHODIMP error(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  STDMETHODIMP fatalError(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
  STDMETHODIMP ignorableWarning(ISAXLocator*, const WCHAR*, HRESULT) override { return S_OK; }
};

// The attribute-form reader, and the content and error handler of its
// parse. Its reference count does nothing: the object is never freed by
// COM.
class CXMLReader : public SAXContentHandlerImpl, public SAXErrorHandlerImpl {
 public:
  // `folder`: the folder that holds the files to read.
  explicit CXMLReader(std::u16string folder);
  ~CXMLReader() override;
  CXMLReader(const CXMLReader&) = delete;
  CXMLReader& operator=(const CXMLReader&) = delete;

  // Reads the file `name` of the folder (".xml" appended unless the name
  // ends with exactly ".xml") into the builder. Nothing at all happens for a
  // null builder. The outcome is left in the builder's Result(): 0 when the
  // file was parsed to its end, 1 when it does not exist, the parse failure
  // otherwise, E_FAIL for an empty name or when no parser could be made.
  // Parse errors are reported to the builder's log, one line each.
  virtual void Load(const std::u16string& name, CXMLReadHelperBase* builder);

  // The URL of the file of the last load ("file:\\" and the path).
  const std::u16string& Url() const { return url_; }

  // IUnknown, for both handler parts.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // ISAXContentHandler: the attribute form.
  STDMETHODIMP startElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                            int localNameLength, const WCHAR* qName, int qNameLength,
                            ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                          int localNameLength, const WCHAR* qName, int qNameLength) override;

  // ISAXErrorHandler: each report becomes one line to the builder's log.
  STDMETHODIMP error(ISAXLocator* locator, const WCHAR* message, HRESULT code) override;
  STDMETHODIMP fatalError(ISAXLocator* locator, const WCHAR* message, HRESULT code) override;
  STDMETHODIMP ignorableWarning(ISAXLocator* locator, const WCHAR* message, HRESULT code) override;

 protected:
  // The element's attributes by qualified name, without regard to case.
  using AttributeMap = std::map<std::u16string, std::u16string, CaseInsensitiveLess>;
  static void ReadAttributes(ISAXAttributes* attributes, AttributeMap* map);
  // The attribute's value, or `absent` when the element has none.
  static std::u16string AttributeOr(const AttributeMap& map, std::u16string_view name,
                                    std::u16string_view absent);

  // What the attribute form makes of an element.
  void StartAttributeFormElement(std::u16string_view localName, ISAXAttributes* attributes);
  // What it makes of an OB element (`ob`) or a PROP element with these
  // attributes.
  void StartAttributeFormMember(bool ob, const AttributeMap& attributes);

  CXMLReadHelperBase* Builder() const { return builder_; }

 private:
  HRESULT Report(const char16_t* kind, ISAXLocator* locator, const WCHAR* message, HRESULT code);

  std::u16string folder_;
  std::u16string url_;
  CXMLReadHelperBase* builder_ = nullptr;  // the caller's, for the current load
  AttributeMap attributes_;
};

// The reader of both forms. The element form delivers a scalar once its
// end tag is met, with its text joined from every chunk and its leading
// white space dropped; layout text between elements never reaches the
// builder. Elements inside a scalar element are passed over, unseen by the
// builder: a scalar holds text only.
//
// It takes the document from the platform's reader in UTF-8
// (ISAXContentHandlerUtf8) and hands names, texts and types to the builder
// so (CXMLReadHelperBase's ...Utf8 calls); driven through
// ISAXContentHandler it converts the strings and does the same.
class CDOMReader : public CXMLReader, public ISAXContentHandlerUtf8 {
 public:
  explicit CDOMReader(std::u16string folder);
  ~CDOMReader() override;

  // IUnknown, for every part: the UTF-8 part answers too.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP startDocument() override;
  STDMETHODIMP startElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                            int localNameLength, const WCHAR* qName, int qNameLength,
                            ISAXAttributes* attributes) override;
  STDMETHODIMP endElement(const WCHAR* namespaceUri, int namespaceUriLength, const WCHAR* localName,
                          int localNameLength, const WCHAR* qName, int qNameLength) override;
  STDMETHODIMP characters(const WCHAR* chars, int length) override;

  // ISAXContentHandlerUtf8
  STDMETHODIMP startElementUtf8(const char* localName, int localNameLength, const char* qName,
                                int qNameLength, const SaxUtf8Attribute* attributes,
                                int attributeCount) override;
  STDMETHODIMP endElementUtf8(const char* localName, int localNameLength, const char* qName,
                              int qNameLength) override;
  STDMETHODIMP charactersUtf8(const char* chars, int length) override;

 private:
  void StartAttributeFormElementUtf8(std::string_view localName, const SaxUtf8Attribute* attributes,
                                     int count);

  bool attributeForm_ = false;
  bool formDecided_ = false;
  // The member name (the Index when there is one) and type of the open
  // scalar, and its text so far, in UTF-8. The type is a static spelling,
  // or pendingTypeText_.
  // Bytes kept from one element to the next, their room kept: set and
  // added to without a call into the library for the short names and texts
  // of nearly every element.
  class Bytes {
   public:
    void Assign(std::string_view text) {
      size_ = 0;
      Append(text);
    }
    void Append(std::string_view text) {
      if (text.size() > room_.size() - size_) room_.resize(std::max(2 * room_.size(), size_ + text.size()));
      if (!text.empty()) std::memcpy(room_.data() + size_, text.data(), text.size());
      size_ += text.size();
    }
    void Clear() { size_ = 0; }
    std::string_view View() const { return std::string_view(room_.data(), size_); }

   private:
    std::vector<char> room_ = std::vector<char>(64);
    size_t size_ = 0;
  };
  Bytes pendingName_;
  std::string_view pendingType_;
  std::string pendingTypeText_;
  ObjectXmlKind pendingKind_ = ObjectXmlKind::kString;
  Bytes text_;
  bool collecting_ = false;
  bool skipLeadingSpace_ = false;
  int nestedInScalar_ = 0;  // elements open inside the collecting scalar
  // The UTF-16 calls' strings in UTF-8, their room kept.
  std::string name8_, text8_;
  std::vector<std::string> attributeStrings_;
  std::vector<SaxUtf8Attribute> attributes8_;
};
