// The SAX writer: events in, XML text out.
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "platform/base/markup_escape.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/xml/sax_attributes.h"
#include "platform/xml/xml.h"
#include "platform/xml/xml_util.h"

namespace platform::xml {
namespace {

// A name passes only if it is non-empty, passes IsXmlText and libxml2's xmlValidateName reports 0;
// prefixes, element and attribute names and instruction targets all go through this one check.
bool IsName(std::u16string_view name) {
  return !name.empty() && IsXmlText(name) && xmlValidateName(X(ToXml(name)), 0) == 0;
}

enum class Encoding { Utf8, Utf16 };

// Only these two names match, ignoring letter case; on any other name it returns false and leaves
// *encoding as the caller set it.
bool EncodingOf(std::u16string_view name, Encoding* encoding) {
  if (EqualsNoCase(name, u"UTF-8")) {
    *encoding = Encoding::Utf8;
  } else if (EqualsNoCase(name, u"UTF-16")) {
    *encoding = Encoding::Utf16;
  } else {
    return false;
  }
  return true;
}

// The whole document is built in out_ as UTF-16: each event appends to it, get_output copies it,
// and WriteFile turns it into file bytes.
class MxWriter : public ComObject<IMXWriter, ISAXContentHandler> {
 public:
  MxWriter() { EnsureLibxml(); }

  // ---- IMXWriter ----
  STDMETHODIMP put_output(VARIANT destination) override {
    // Only an empty or null VARIANT is accepted; choosing string output drops the file path and
    // any text written so far.
    if (destination.vt != VT_EMPTY && destination.vt != VT_NULL) return E_INVALIDARG;
    filePath_.clear();
    toFile_ = false;
    Reset();
    return S_OK;
  }
  STDMETHODIMP get_output(VARIANT* output) override {
    if (!output) return E_POINTER;
    VariantInit(output);
    // With file output there is no string: the VARIANT stays VT_EMPTY and S_FALSE is returned.
    if (toFile_) return S_FALSE;
    output->vt = VT_BSTR;
    // The copy is the text so far, so right after startElement("a") it ends in "<a", because the
    // '>' is written only by the next event.
    output->bstrVal = SysAllocStringLen(out_.data(), static_cast<UINT>(out_.size()));
    return output->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP put_outputFile(BSTR path) override {
    // Switching to a file also discards the text written so far; nothing reaches the file before
    // endDocument or flush.
    if (View(path).empty()) return E_INVALIDARG;
    filePath_ = std::u16string(View(path));
    toFile_ = true;
    Reset();
    return S_OK;
  }
  STDMETHODIMP put_encoding(BSTR encoding) override {
    Encoding unused;
    // The name is checked, then stored as given, so "utf-8" goes into the declaration in lower
    // case.
    if (!EncodingOf(View(encoding), &unused)) return E_INVALIDARG;
    encoding_ = std::u16string(View(encoding));
    return S_OK;
  }
  STDMETHODIMP get_encoding(BSTR* encoding) override { return ReturnString(encoding_, encoding); }
  STDMETHODIMP put_byteOrderMark(VARIANT_BOOL write) override { return Set(&byteOrderMark_, write); }
  STDMETHODIMP get_byteOrderMark(VARIANT_BOOL* write) override { return Get(byteOrderMark_, write); }
  STDMETHODIMP put_indent(VARIANT_BOOL indent) override { return Set(&indent_, indent); }
  STDMETHODIMP get_indent(VARIANT_BOOL* indent) override { return Get(indent_, indent); }
  STDMETHODIMP put_standalone(VARIANT_BOOL standalone) override { return Set(&standalone_, standalone); }
  STDMETHODIMP get_standalone(VARIANT_BOOL* standalone) override { return Get(standalone_, standalone); }
  STDMETHODIMP put_omitXMLDeclaration(VARIANT_BOOL omit) override { return Set(&omitDeclaration_, omit); }
  STDMETHODIMP get_omitXMLDeclaration(VARIANT_BOOL* omit) override { return Get(omitDeclaration_, omit); }
  // Writes only when output goes to a file and something changed since the last successful write.
  STDMETHODIMP flush() override { return toFile_ && dirty_ ? WriteFile() : S_OK; }

  // ---- ISAXContentHandler ----
  STDMETHODIMP putDocumentLocator(ISAXLocator*) override { return S_OK; }

  STDMETHODIMP startDocument() override {
    // Any earlier output, open elements and queued prefixes are discarded; the settings are kept.
    Reset();
    if (!omitDeclaration_) {
      // With the defaults this gives <?xml version="1.0" encoding="UTF-16"?>.
      out_ += u"<?xml version=\"1.0\" encoding=\"" + encoding_ + u"\"";
      if (standalone_) out_ += u" standalone=\"yes\"";
      out_ += u"?>";
    }
    dirty_ = true;
    return S_OK;
  }

  STDMETHODIMP endDocument() override {
    // A pending start tag gets its '>' here; elements still open are not closed.
    CloseStartTag();
    // Set so that the file is written even when nothing changed since the last write.
    dirty_ = true;
    return toFile_ ? WriteFile() : S_OK;
  }

  STDMETHODIMP startPrefixMapping(const WCHAR* prefix, int prefixLength, const WCHAR* uri,
                                  int uriLength) override {
    std::u16string_view name = Arg(prefix, prefixLength), target = Arg(uri, uriLength);
    // An empty prefix declares the default namespace; the mapping waits for the next startElement,
    // which writes it as an xmlns attribute.
    if ((!name.empty() && !IsName(name)) || !IsXmlText(target)) return E_INVALIDARG;
    pendingPrefixes_.emplace_back(name, target);
    return S_OK;
  }

  STDMETHODIMP endPrefixMapping(const WCHAR*, int) override { return S_OK; }

  STDMETHODIMP startElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName, int qNameLength,
                            ISAXAttributes* attributes) override {
    std::u16string_view name = Arg(qName, qNameLength);
    if (!IsName(name)) return E_INVALIDARG;
    // rootWritten_ stays true after the root closes, so a later element at depth zero is refused
    // until Reset runs.
    if (open_.empty() && rootWritten_) return E_FAIL;  // a document has one root element

    // Check everything before writing anything, so a refused element leaves
    // the output as it was.
    std::u16string tag = u"<" + std::u16string(name);
    // Holds every attribute name written so far, xmlns ones included, so a regular attribute named
    // like a declaration is refused too.
    std::vector<std::u16string> seen;
    for (const auto& [prefix, uri] : pendingPrefixes_) {
      // Prefix "p" with URI "u" becomes xmlns:p="u"; an empty prefix gives xmlns="u".
      std::u16string attribute = prefix.empty() ? u"xmlns" : u"xmlns:" + prefix;
      tag += u" " + attribute + u"=\"";
      platform::AppendXmlEscaped(&tag, uri, XmlEscape::kAttribute);
      tag += u"\"";
      seen.push_back(std::move(attribute));
    }
    int count = 0;
    // A null list counts as no attributes; a failing getter returns its HRESULT with nothing
    // written.
    if (attributes) RETURN_IF_FAILED(attributes->getLength(&count));
    for (int i = 0; i < count; ++i) {
      const WCHAR *attrName = nullptr, *value = nullptr;
      int nameLength = 0, valueLength = 0;
      RETURN_IF_FAILED(attributes->getQName(i, &attrName, &nameLength));
      RETURN_IF_FAILED(attributes->getValue(i, &value, &valueLength));
      std::u16string_view n = Arg(attrName, nameLength), v = Arg(value, valueLength);
      if (!IsName(n) || !IsXmlText(v)) return E_INVALIDARG;
      for (const std::u16string& other : seen) {
        if (other == n) return E_INVALIDARG;  // an attribute twice is not XML
      }
      seen.emplace_back(n);
      tag += u" " + std::u16string(n) + u"=\"";
      platform::AppendXmlEscaped(&tag, v, XmlEscape::kAttribute);
      tag += u"\"";
    }
    // Cleared only after every check passed, so a refused element leaves the mappings queued for
    // the next one.
    pendingPrefixes_.clear();

    // The parent's start tag must get its '>' before the line break, and the parent is marked as
    // having children so its end tag goes on a line of its own.
    CloseStartTag();
    BreakLine(open_.size());
    if (!open_.empty()) open_.back().hasChildren = true;
    out_ += tag;
    // Left open so endElement can still write "/>" if no other event comes first.
    startTagOpen_ = true;
    open_.push_back(Open{std::u16string(name)});
    rootWritten_ = true;
    dirty_ = true;
    return S_OK;
  }

  STDMETHODIMP endElement(const WCHAR*, int, const WCHAR*, int, const WCHAR* qName,
                          int qNameLength) override {
    // The qualified name must match the innermost open element exactly; URI and local name are not
    // compared.
    if (open_.empty() || open_.back().name != Arg(qName, qNameLength)) return E_FAIL;
    Open closing = std::move(open_.back());
    open_.pop_back();
    if (startTagOpen_) {
      out_ += u"/>";
      startTagOpen_ = false;
    } else {
      // With indent on, <a><b/></a> comes out as "<a>", CR LF, a tab, "<b/>", CR LF, "</a>"; an
      // element holding text keeps its end tag on the same line.
      if (closing.hasChildren && !closing.hasText) BreakLine(open_.size());
      out_ += u"</" + closing.name + u">";
    }
    dirty_ = true;
    return S_OK;
  }

  STDMETHODIMP characters(const WCHAR* chars, int length) override {
    std::u16string_view text = Arg(chars, length);
    if (!IsXmlText(text)) return E_INVALIDARG;
    // Blank means made only of spaces, tabs, CR and LF; empty text counts as blank.
    const bool blank = text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
    if (open_.empty() && !blank) return E_FAIL;  // only white space may stand outside the root element
    CloseStartTag();
    // Even blank text closes the start tag, so the element then ends with "</a>" rather than "/>",
    // and no later tag inside it is indented.
    if (!open_.empty()) open_.back().hasText = true;
    // Line breaks of layout stay CR LF; in other text a CR is escaped so it
    // reads back as itself.
    if (blank) {
      out_ += text;
    } else {
      platform::AppendXmlEscaped(&out_, text, XmlEscape::kText);
    }
    dirty_ = true;
    return S_OK;
  }

  STDMETHODIMP ignorableWhitespace(const WCHAR* chars, int length) override {
    return characters(chars, length);
  }

  STDMETHODIMP processingInstruction(const WCHAR* target, int targetLength, const WCHAR* data,
                                     int dataLength) override {
    std::u16string_view name = Arg(target, targetLength), text = Arg(data, dataLength);
    // Data holding "?>" would end the instruction early, so it is refused.
    if (!IsName(name) || !IsXmlText(text) || text.find(u"?>") != std::u16string_view::npos)
      return E_INVALIDARG;
    CloseStartTag();
    BreakLine(open_.size());
    // An instruction counts as a child for indentation, and may also stand outside the root
    // element.
    if (!open_.empty()) open_.back().hasChildren = true;
    out_ += u"<?" + std::u16string(name);
    if (!text.empty()) out_ += u" " + std::u16string(text);
    out_ += u"?>";
    dirty_ = true;
    return S_OK;
  }

  // An entity this writer never declared cannot be referred to.
  STDMETHODIMP skippedEntity(const WCHAR*, int) override { return S_OK; }

 private:
  // One entry per open element, innermost at the back; its flags decide how its end tag is
  // written.
  struct Open {
    std::u16string name;
    bool hasChildren = false;  // elements or instructions inside
    bool hasText = false;      // mixed content is never indented
  };

  // Any value other than VARIANT_FALSE counts as true.
  static HRESULT Set(bool* field, VARIANT_BOOL value) {
    *field = value != VARIANT_FALSE;
    return S_OK;
  }
  static HRESULT Get(bool field, VARIANT_BOOL* out) {
    if (!out) return E_POINTER;
    *out = field ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  void Reset() {
    out_.clear();
    open_.clear();
    pendingPrefixes_.clear();
    startTagOpen_ = false;
    rootWritten_ = false;
    dirty_ = false;
  }

  // Writes the '>' of the start tag startElement left open, at most once per tag.
  void CloseStartTag() {
    if (startTagOpen_) out_.push_back(u'>');
    startTagOpen_ = false;
  }

  // With indent on, a new line and one tab per open element before a tag,
  // unless it stands in text.
  void BreakLine(size_t depth) {
    // At depth 2 this appends CR LF and two tabs; nothing is added at the very start of the
    // output.
    if (!indent_ || out_.empty() || (!open_.empty() && open_.back().hasText)) return;
    out_ += u"\r\n";
    out_.append(depth, u'\t');
  }

  HRESULT WriteFile() {
    Encoding encoding = Encoding::Utf16;
    // encoding_ is only set after EncodingOf accepted it, so this call always finds one of the two
    // names.
    EncodingOf(encoding_, &encoding);
    std::string bytes;
    if (encoding == Encoding::Utf8) {
      if (byteOrderMark_) bytes = "\xEF\xBB\xBF";
      bytes += ToUtf8(out_);
    } else {
      // FF FE marks little-endian UTF-16, matching the byte order written below.
      if (byteOrderMark_) bytes = "\xFF\xFE";
      bytes.reserve(bytes.size() + out_.size() * 2);
      // Each code unit goes out low byte first: 'A' (0x0041) becomes 0x41, 0x00.
      for (char16_t c : out_) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
      }
    }
    // On failure dirty_ stays true, so a later flush tries again with the whole text.
    if (std::error_code ec = AtomicWriteFile(std::u16string_view(filePath_), bytes))
      return HResultFromErrno(ec.value());
    dirty_ = false;
    return S_OK;
  }

  std::u16string encoding_ = u"UTF-16";
  bool byteOrderMark_ = true, indent_ = false, standalone_ = false, omitDeclaration_ = false;
  bool toFile_ = false;
  std::u16string filePath_;

  // The whole document, also for file output; it becomes bytes only in WriteFile.
  std::u16string out_;
  std::vector<Open> open_;
  std::vector<std::pair<std::u16string, std::u16string>> pendingPrefixes_;
  bool startTagOpen_ = false;
  bool rootWritten_ = false;
  // Set by every accepted event, cleared only by Reset or a successful file write.
  bool dirty_ = false;
};

}  // namespace

HRESULT CreateMxXmlWriterObject(REFIID riid, void** ppv) {
  return CreateComInstance<MxWriter>(nullptr, riid, ppv);
}
HRESULT CreateSaxAttributesObject(REFIID riid, void** ppv) {
  return CreateComInstance<SaxAttributeList>(nullptr, riid, ppv);
}

}  // namespace platform::xml

namespace platform {
HRESULT CreateMxXmlWriter(IMXWriter** writer) {
  return xml::CreateMxXmlWriterObject(uuidof<IMXWriter>(), reinterpret_cast<void**>(writer));
}
HRESULT CreateSaxAttributes(IMXAttributes** attributes) {
  return xml::CreateSaxAttributesObject(uuidof<IMXAttributes>(), reinterpret_cast<void**>(attributes));
}
}  // namespace platform
