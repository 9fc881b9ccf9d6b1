// The document object: creating nodes, loading, saving.
#include "platform/xml/dom_document.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstring>

#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/xml/xml.h"
#include "platform/xml/xml_util.h"

namespace platform::xml {
namespace {

// Version 1.0 with no root element; used for new documents and to empty a document after a failed
// load.
xmlDocPtr NewEmptyDocument() {
  EnsureLibxml();
  return xmlNewDoc(BAD_CAST "1.0");
}

// A document's bytes (up to `limit` characters) decoded as the byte-order
// mark or the first characters say: enough to read the XML declaration, or
// to quote the line of a fault.
std::u16string Decode(const std::string& bytes, size_t limit) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t n = bytes.size(), start = 0;
  int units = 0;  // 0: UTF-8, 1: UTF-16LE, 2: UTF-16BE
  // The UTF-8 mark is only skipped; the two-byte marks, or a leading '<' paired with a zero byte,
  // pick the UTF-16 byte order. Anything else is read as UTF-8.
  if (n >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    start = 3;
  } else if (n >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    units = 1, start = 2;
  } else if (n >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    units = 2, start = 2;
  } else if (n >= 2 && byte(0) == '<' && byte(1) == 0) {
    units = 1;
  } else if (n >= 2 && byte(0) == 0 && byte(1) == '<') {
    units = 2;
  }
  // For UTF-8, limit counts bytes, but below it counts code units: limit 256 reads 256 bytes of
  // UTF-8 or 256 UTF-16 units, which is 512 bytes.
  if (units == 0) return FromUtf8(std::string_view(bytes).substr(start, limit));
  std::u16string head;
  // A trailing odd byte is dropped.
  for (size_t i = start; i + 1 < n && head.size() < limit; i += 2) {
    head.push_back(units == 1 ? static_cast<char16_t>(byte(i) | (byte(i + 1) << 8))
                              : static_cast<char16_t>((byte(i) << 8) | byte(i + 1)));
  }
  return head;
}

// Whether text starts with an XML declaration, and the encoding it names.
bool ReadDeclaration(std::u16string_view text, std::u16string* encoding) {
  encoding->clear();
  // A leading U+FEFF is skipped so that text which kept its mark still matches.
  if (!text.empty() && text.front() == 0xFEFF) text.remove_prefix(1);
  // Needs '<?xml' followed by white space, so '<?xml-stylesheet' is not taken for a declaration.
  if (text.size() < 6 || text.substr(0, 5) != u"<?xml" ||
      !(text[5] == u' ' || text[5] == u'\t' || text[5] == u'\r' || text[5] == u'\n')) {
    return false;
  }
  // Searched only up to '?>', or to the end if there is none, so the word 'encoding' further into
  // the document is not read.
  std::u16string_view declaration = text.substr(0, text.find(u"?>"));
  // The value lies between the next pair of matching quotes: encoding='ISO-8859-1' gives
  // ISO-8859-1. Without a closing quote the encoding stays empty, though the function still
  // returns true.
  size_t at = declaration.find(u"encoding");
  if (at != std::u16string_view::npos) {
    size_t quote = declaration.find_first_of(u"\"'", at);
    if (quote != std::u16string_view::npos) {
      size_t close = declaration.find(declaration[quote], quote + 1);
      if (close != std::u16string_view::npos)
        *encoding = std::u16string(declaration.substr(quote + 1, close - quote - 1));
    }
  }
  return true;
}

std::u16string LineOf(std::u16string_view text, int line) {
  size_t start = 0;
  for (int i = 1; i < line && start != std::u16string_view::npos; ++i) {
    start = text.find(u'\n', start);
    if (start != std::u16string_view::npos) ++start;
  }
  // A line past the end of the text gives empty text.
  if (start == std::u16string_view::npos || start > text.size()) return {};
  std::u16string_view rest = text.substr(start);
  std::u16string_view found = rest.substr(0, rest.find(u'\n'));
  // Drops the carriage return of a CRLF line end.
  if (!found.empty() && found.back() == u'\r') found.remove_suffix(1);
  return std::u16string(found);
}

// Text nodes of white space only, outside xml:space="preserve".
void DropBlankText(xmlNodePtr parent) {
  for (xmlNodePtr n = parent->children; n;) {
    // next is taken before n may be freed.
    xmlNodePtr next = n->next;
    if (n->type == XML_ELEMENT_NODE) {
      DropBlankText(n);
    } else if (n->type == XML_TEXT_NODE && xmlIsBlankNode(n) && xmlNodeGetSpacePreserve(parent) != 1) {
      xmlUnlinkNode(n);
      xmlFreeNode(n);
    }
    n = next;
  }
}

// Filled by RecordError during one parse; only the first fatal error is kept.
struct Recorder {
  bool failed = false;
  int code = 0, line = 0, column = 0;
  std::u16string reason;
};

void RecordError(void* context, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  auto* recorder = ctxt ? static_cast<Recorder*>(ctxt->_private) : nullptr;
  // Warnings and recoverable errors are ignored, and a later fatal error never overwrites the
  // first.
  if (!recorder || !error || error->level != XML_ERR_FATAL || recorder->failed) return;
  recorder->failed = true;
  recorder->code = error->code;
  recorder->line = error->line;
  // libxml2's structured error carries the column in int2.
  recorder->column = error->int2;
  try {
    recorder->reason = ErrorMessage(error);
  } catch (...) {
    // Called from libxml2 (C): the reason stays empty rather than throw.
  }
}

std::string SaveToBytes(xmlDocPtr doc, const char* encoding, int options, bool* encoded) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return {};
  // Grown by doubling: grown by what each write needs, a large document
  // would be copied over and over.
  xmlBufferSetAllocationScheme(buffer, XML_BUFFER_ALLOC_DOUBLEIT);
  *encoded = true;
  // An encoding libxml2 cannot write makes xmlSaveToBuffer fail. The fallback writes UTF-8 and
  // reports encoded false, so save can refuse when the declaration would name another encoding.
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, encoding, options);
  if (!save) {  // an encoding libxml2 does not know
    *encoded = false;
    save = xmlSaveToBuffer(buffer, "UTF-8", options);
  }
  // If both save contexts failed, the result is empty.
  std::string bytes;
  if (save) {
    // Scoped to the save: built before xmlSaveDoc and destroyed after the bytes are copied.
    RawLayoutText layout(reinterpret_cast<xmlNodePtr>(doc));
    xmlSaveDoc(save, doc);
    // Closing flushes pending output into the buffer, so its content is read only after this call.
    xmlSaveClose(save);
    bytes.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                 static_cast<size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return bytes;
}

}  // namespace

DocumentImpl::DocumentImpl() : DocumentImpl(std::make_shared<Tree>(NewEmptyDocument())) {}

DocumentImpl::DocumentImpl(std::shared_ptr<Tree> tree)
    : NodeImpl(nullptr, tree, reinterpret_cast<xmlNodePtr>(tree->doc)) {
  // The document is its own owner; the base was given null, so owner_ is set here.
  owner_ = this;
  // Starts with an empty record, so errorCode is 0 before any load.
  parseError_ = MakeParseError(ParseErrorInfo{});
}

DocumentImpl::~DocumentImpl() = default;

void DocumentImpl::ReplaceTree(std::shared_ptr<Tree> tree) {
  // Clears the old document node's back pointer only if it names this object, then points the new
  // document node at this.
  if (node_->_private == static_cast<NodeBase*>(this)) node_->_private = nullptr;
  tree_ = std::move(tree);
  node_ = reinterpret_cast<xmlNodePtr>(tree_->doc);
  node_->_private = static_cast<NodeBase*>(this);
}

template <typename Impl, typename Itf>
HRESULT DocumentImpl::Adopt(xmlNodePtr node, Itf** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!node) return E_OUTOFMEMORY;
  // New nodes have no parent yet and are recorded in the tree's detached set; a null node from
  // libxml2 is reported as E_OUTOFMEMORY.
  tree_->detached.insert(node);
  *out = MakeComObject<Impl>(this, tree_, node).Detach();
  return S_OK;
}

STDMETHODIMP DocumentImpl::get_documentElement(IXMLDOMElement** element) {
  if (!element) return E_POINTER;
  *element = nullptr;
  // A document without a root element, as after a failed load, answers S_FALSE with null.
  ComPtr<IXMLDOMNode> root = Wrap(this, tree_, xmlDocGetRootElement(tree_->doc));
  if (!root) return S_FALSE;
  return root->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(element));
}

STDMETHODIMP DocumentImpl::createElement(BSTR tagName, IXMLDOMElement** element) {
  // The name is checked before libxml2 sees it.
  if (!IsXmlName(View(tagName))) return E_FAIL;
  return Adopt<ElementImpl>(xmlNewDocNode(tree_->doc, nullptr, X(ToXml(View(tagName))), nullptr), element);
}

STDMETHODIMP DocumentImpl::createTextNode(BSTR data, IXMLDOMText** text) {
  if (!IsXmlText(View(data))) return E_INVALIDARG;
  return Adopt<TextImpl>(xmlNewDocText(tree_->doc, X(ToXml(View(data)))), text);
}

STDMETHODIMP DocumentImpl::createAttribute(BSTR name, IXMLDOMAttribute** attribute) {
  if (!IsXmlName(View(name))) return E_FAIL;
  xmlAttrPtr made = xmlNewDocProp(tree_->doc, X(ToXml(View(name))), nullptr);
  return Adopt<AttributeImpl>(reinterpret_cast<xmlNodePtr>(made), attribute);
}

STDMETHODIMP DocumentImpl::createNode(VARIANT type, BSTR name, BSTR namespaceUri, IXMLDOMNode** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  LONG kind = NODE_INVALID;
  // A string must be one of the three lower-case words exactly; anything else becomes NODE_INVALID
  // and then E_INVALIDARG.
  if (type.vt == VT_BSTR) {
    std::u16string_view word = View(type.bstrVal);
    kind = word == u"element"     ? NODE_ELEMENT
           : word == u"attribute" ? NODE_ATTRIBUTE
           : word == u"text"      ? NODE_TEXT
                                  : NODE_INVALID;
  } else {
    ComVariant number;
    // Any other variant is converted to a 4-byte integer: a VT_I2 holding 3 gives NODE_TEXT.
    if (FAILED(VariantChangeType(&number, &type, 0, VT_I4))) return E_INVALIDARG;
    kind = number.lVal;
  }
  ComPtr<IXMLDOMNode> made;
  switch (kind) {
    case NODE_ELEMENT: {
      ComPtr<IXMLDOMElement> element;
      RETURN_IF_FAILED(createElement(name, &element));
      std::u16string_view uri = View(namespaceUri);
      // An empty URI leaves the element in no namespace.
      if (!uri.empty()) {
        if (!IsXmlText(uri)) return E_INVALIDARG;
        xmlNodePtr n = BaseOf(element)->node();
        std::u16string_view qualified = View(name);
        // For 'a:item' the prefix is 'a' and the element is renamed 'item'; for 'item' the URI
        // becomes the default namespace, with a null prefix.
        size_t colon = qualified.find(u':');
        std::string prefix =
            colon == std::u16string_view::npos ? std::string() : ToXml(qualified.substr(0, colon));
        if (colon != std::u16string_view::npos) xmlNodeSetName(n, X(ToXml(qualified.substr(colon + 1))));
        // The namespace is declared on the element itself and then made its namespace.
        xmlNsPtr ns = xmlNewNs(n, X(ToXml(uri)), prefix.empty() ? nullptr : X(prefix));
        if (!ns) return E_FAIL;
        xmlSetNs(n, ns);
      }
      made = element.Get();
      break;
    }
    case NODE_ATTRIBUTE: {
      ComPtr<IXMLDOMAttribute> attribute;
      RETURN_IF_FAILED(createAttribute(name, &attribute));
      made = attribute.Get();
      break;
    }
    case NODE_TEXT: {
      ComPtr<IXMLDOMText> text;
      // A text node made this way starts empty; name and namespaceUri play no part.
      RETURN_IF_FAILED(createTextNode(nullptr, &text));
      made = text.Get();
      break;
    }
    default:
      return E_INVALIDARG;
  }
  // CopyTo adds the reference the caller receives.
  return made.CopyTo(node);
}

HRESULT DocumentImpl::Failed(ParseErrorInfo info, VARIANT_BOOL* ok) {
  // A failed load leaves an empty document, not the earlier one, and forgets the declaration and
  // its encoding.
  ReplaceTree(std::make_shared<Tree>(NewEmptyDocument()));
  hasDeclaration_ = false;
  declaredEncoding_.clear();
  parseError_ = MakeParseError(std::move(info));
  if (ok) *ok = VARIANT_FALSE;
  return S_FALSE;
}

HRESULT DocumentImpl::Parse(const std::string& bytes, const std::u16string& url, bool isText,
                            VARIANT_BOOL* ok) {
  EnsureLibxml();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return E_OUTOFMEMORY;
  Recorder recorder;
  ctxt->_private = &recorder;
  ctxt->sax->serror = RecordError;  // faults go to parseError, never to stderr
  ctxt->sax->warning = nullptr;
  ctxt->sax->error = nullptr;
  ctxt->sax->fatalError = nullptr;
  ctxt->vctxt.error = nullptr;
  ctxt->vctxt.warning = nullptr;
  // No XML_PARSE_NOENT or XML_PARSE_DTDLOAD: external entities and DTDs stay
  // unread; XML_PARSE_NONET keeps the parser off the network.
  int options = XML_PARSE_NONET | XML_PARSE_BIG_LINES | (isText ? XML_PARSE_IGNORE_ENC : 0);
  const std::string urlText = ToXml(url);
  // For text, ToXml has already made UTF-8; naming UTF-8 together with XML_PARSE_IGNORE_ENC makes
  // the parser ignore an encoding in the declaration. For files, the parser detects the encoding
  // itself.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), urlText.c_str(),
                                    isText ? "UTF-8" : nullptr, options);
  // A document can come back from recovered errors; it counts as well-formed only when the context
  // agrees and no fatal error was recorded.
  const bool wellFormed = doc && ctxt->wellFormed && !recorder.failed;
  // Read before the context is freed.
  const int lastCode = ctxt->errNo;
  xmlFreeParserCtxt(ctxt);

  // A short head is enough for the declaration: up to 512 bytes of text, or the start of the file
  // decoded by Decode.
  const std::u16string head = isText ? FromUtf8(std::string_view(bytes).substr(0, 512)) : Decode(bytes, 256);
  if (!wellFormed) {
    if (doc) xmlFreeDoc(doc);
    ParseErrorInfo info;
    // The code is the first fatal error's, else the parser's last error, else the empty-document
    // error.
    info.code = ParseFailure(recorder.failed ? recorder.code : lastCode ? lastCode : XML_ERR_DOCUMENT_EMPTY);
    info.url = url;
    info.reason = recorder.failed ? recorder.reason : u"The document is empty or not well-formed.";
    info.line = recorder.line;
    info.column = recorder.column;
    info.sourceLine = LineOf(isText ? FromUtf8(bytes) : Decode(bytes, bytes.size()), info.line);
    return Failed(std::move(info), ok);
  }

  // Blank text is removed before the new tree replaces the old one, so the old tree stays until
  // the parse has succeeded.
  if (!preserveWhiteSpace_) DropBlankText(reinterpret_cast<xmlNodePtr>(doc));
  ReplaceTree(std::make_shared<Tree>(doc));
  // Read from the raw head rather than from libxml2, so save knows whether the source had a
  // declaration and which encoding it named.
  hasDeclaration_ = ReadDeclaration(head, &declaredEncoding_);
  parseError_ = MakeParseError(ParseErrorInfo{});
  if (ok) *ok = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP DocumentImpl::load(VARIANT source, VARIANT_BOOL* ok) {
  // ok is false on every early return; E_INVALIDARG leaves the document as it was.
  if (ok) *ok = VARIANT_FALSE;
  if (source.vt != VT_BSTR) return E_INVALIDARG;
  const std::u16string url(View(source.bstrVal));
  std::string bytes;
  std::error_code ec = ReadWholeFile(ResolvePath(url), &bytes);
  if (ec) {
    ParseErrorInfo info;
    info.url = url;
    // A missing file, or a path running through a non-directory, is reported as not found; other
    // read errors carry the system's code and message.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      info.code = INET_E_OBJECT_NOT_FOUND;
      info.reason = u"The file does not exist.";
    } else {
      info.code = HResultFromErrno(ec.default_error_condition().value());
      info.reason = FromUtf8(ec.message());
    }
    return Failed(std::move(info), ok);
  }
  return Parse(bytes, url, false, ok);
}

STDMETHODIMP DocumentImpl::loadXML(BSTR xml, VARIANT_BOOL* ok) {
  if (ok) *ok = VARIANT_FALSE;
  // Characters XML cannot hold fail the load before parsing and empty the document, like any other
  // failure.
  if (!IsXmlText(View(xml))) {
    ParseErrorInfo info;
    info.code = ParseFailure(XML_ERR_INVALID_CHAR);
    info.reason = u"The text holds characters that XML does not allow.";
    return Failed(std::move(info), ok);
  }
  // The url is empty, so parse errors from loadXML name no file.
  return Parse(ToXml(View(xml)), std::u16string(), true, ok);
}

STDMETHODIMP DocumentImpl::save(VARIANT destination) {
  if (destination.vt != VT_BSTR || View(destination.bstrVal).empty()) return E_INVALIDARG;
  // A document without an element (after a failed load, say) is no XML;
  // writing it would only wipe the file.
  if (!xmlDocGetRootElement(tree_->doc)) return E_FAIL;
  // Saves in the declared encoding so the declaration stays true; with none declared, UTF-8.
  const std::string encoding = declaredEncoding_.empty() ? std::string("UTF-8") : ToXml(declaredEncoding_);
  // A declaration is written only if the loaded document had one.
  const int options = XML_SAVE_AS_XML | (hasDeclaration_ ? 0 : XML_SAVE_NO_DECL);
  bool encoded = true;
  std::string bytes = SaveToBytes(tree_->doc, encoding.c_str(), options, &encoded);
  // Without a declaration, the UTF-8 fallback is accepted, since nothing claims another encoding.
  if (!encoded && hasDeclaration_)
    return E_FAIL;  // the declaration would name an encoding the bytes are not in
  if (std::error_code ec = AtomicWriteFile(ResolvePath(View(destination.bstrVal)), bytes)) {
    return HResultFromErrno(ec.value());
  }
  return S_OK;
}

// libxml2 writes the body as UTF-8 without a declaration, and a declaration naming no encoding is
// put in front, because the text is returned as UTF-16 rather than in the saved encoding;
// standalone="yes" is kept.
HRESULT DocumentImpl::DocumentXml(BSTR* xml) {
  bool encoded = true;
  std::u16string text;
  if (hasDeclaration_) {
    text = u"<?xml version=\"1.0\"";
    if (tree_->doc->standalone == 1) text += u" standalone=\"yes\"";
    text += u"?>\n";
  }
  text += FromUtf8(SaveToBytes(tree_->doc, "UTF-8", XML_SAVE_AS_XML | XML_SAVE_NO_DECL, &encoded));
  return ReturnString(text, xml);
}

STDMETHODIMP DocumentImpl::get_parseError(IXMLDOMParseError** error) {
  if (!error) return E_POINTER;
  return parseError_.CopyTo(error);
}

STDMETHODIMP DocumentImpl::setProperty(BSTR name, VARIANT value) {
  if (View(name) != u"SelectionLanguage") return E_INVALIDARG;
  if (value.vt != VT_BSTR) return E_INVALIDARG;
  std::u16string_view language = View(value.bstrVal);
  // Compared without regard to case; both names mean XPath and nothing is stored.
  return EqualsNoCase(language, u"XPath") || EqualsNoCase(language, u"XSLPattern") ? S_OK : E_INVALIDARG;
}

STDMETHODIMP DocumentImpl::getProperty(BSTR name, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (View(name) != u"SelectionLanguage") return E_INVALIDARG;
  value->vt = VT_BSTR;
  // Always reports XPath, whatever was set.
  value->bstrVal = SysAllocString(u"XPath");
  return value->bstrVal ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform::xml

namespace platform {
HRESULT CreateDomDocument(IXMLDOMDocument2** document) {
  // Created with no outer object and asked for IXMLDOMDocument2; the interface goes to *document.
  return CreateComInstance<xml::DocumentImpl>(nullptr, uuidof<IXMLDOMDocument2>(),
                                              reinterpret_cast<void**>(document));
}
}  // namespace platform
