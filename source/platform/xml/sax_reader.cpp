// The SAX reader on libxml2's SAX2 parser.
//
// libxml2 calls back with its parser context; the state of the parse hangs
// on the context's _private field, which libxml2 also copies into the
// contexts it makes to expand internal entities, so their events reach the
// same handlers. Entity declarations are still recorded by libxml2's own
// SAX2 callbacks (they need the parse's document), while no external entity
// or DTD is ever loaded: the parser never gets XML_PARSE_NOENT or
// XML_PARSE_DTDLOAD, and XML_PARSE_NONET keeps it off the network.
//
// Documents of any size are read: the parser pulls the input through a
// read callback a block at a time (a file is read as it is parsed, never
// held whole), with its huge-input option, which lifts its limits on the
// length of names, attribute values and look-ahead. That option also lifts
// its own guards against deep nesting and entity expansion, so the reader
// keeps bounds of its own: on element depth, on how deeply entities nest,
// and on how much entity text a document may expand to. The first fatal
// error ends the parse; a fault that libxml2 reports only by stopping
// (bytes that do not decode in the document's encoding), or a read that
// fails, fails the parse with a fatal error report as any other does.
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/xml/sax_attributes.h"
#include "platform/xml/xml.h"
#include "platform/xml/xml_util.h"

namespace platform::xml {
namespace {

// Elements open at once. Far more than any file of the system nests; the
// parser and the builders keep open elements in lists of their own, not on
// the stack, so a document this deep is read without strain.
constexpr size_t kMaxElementDepth = 100000;
// Entities expanding inside entities, as libxml2 counts them (two for each
// level, so nineteen levels): its own bound without the huge-input option.
constexpr int kMaxEntityNesting = 40;
// Entity text a document may expand to: ten times its own size, and this
// much more.
constexpr size_t kEntityExpansionAllowance = 500000;
constexpr size_t kEntityExpansionFactor = 10;
// The input goes to the parser in blocks of this size.
constexpr size_t kBlockSize = 64 * 1024;

class Locator : public ComObject<ISAXLocator> {
 public:
  explicit Locator(std::u16string systemId) : systemId_(std::move(systemId)) {}

  // The context of the callback under way; null once the parse is over, when
  // the locator answers 0.
  void SetContext(xmlParserCtxtPtr context) { context_ = context; }
  // An error report names its own place.
  void SetErrorPlace(int line, int column) {
    errorLine_ = line;
    errorColumn_ = column;
  }
  void ClearErrorPlace() { errorLine_ = errorColumn_ = -1; }

  STDMETHODIMP getColumnNumber(int* column) override {
    if (!column) return E_POINTER;
    *column = errorColumn_ >= 0 ? errorColumn_ : context_ && context_->input ? context_->input->col : 0;
    return S_OK;
  }
  STDMETHODIMP getLineNumber(int* line) override {
    if (!line) return E_POINTER;
    *line = errorLine_ >= 0 ? errorLine_ : context_ && context_->input ? context_->input->line : 0;
    return S_OK;
  }
  STDMETHODIMP getPublicId(const WCHAR** publicId) override {
    if (!publicId) return E_POINTER;
    *publicId = u"";
    return S_OK;
  }
  STDMETHODIMP getSystemId(const WCHAR** systemId) override {
    if (!systemId) return E_POINTER;
    *systemId = systemId_.c_str();
    return S_OK;
  }

 private:
  xmlParserCtxtPtr context_ = nullptr;
  int errorLine_ = -1, errorColumn_ = -1;
  const std::u16string systemId_;
};

// Names as the handlers get them. libxml2 hands out element and attribute
// names, prefixes and namespace URIs from the parser's dictionary: the same
// pointer for the same name, alive until the parser is freed (the parsers
// it makes to expand entities share that dictionary). So each name is
// converted once per parse, by pointer. A name from any other dictionary
// is converted each time it comes, into storage that lasts to the end of
// the parse. The cache holds one entry per distinct name of the document.
class NameCache {
 public:
  // Whether the names of the events from `ctxt` are the outer parser's.
  void Use(xmlParserCtxtPtr ctxt, xmlParserCtxtPtr outer) {
    shared_ = ctxt->dict && ctxt->dict == outer->dict;
  }
  // The name's UTF-16 (empty for null); it lasts until the parse ends.
  const std::u16string& Text(const xmlChar* name) {
    if (!name) return empty_;
    if (!shared_) return others_.emplace_back(FromXml(name));
    // The few names of a document's elements are met again and again: a
    // small table by pointer before the map.
    Recent& recent = recent_[(reinterpret_cast<uintptr_t>(name) >> 3) % kRecent];
    if (recent.name == name) return *recent.text;
    auto found = names_.find(name);
    if (found == names_.end()) found = names_.emplace(name, FromXml(name)).first;
    recent.name = name;
    recent.text = &found->second;
    return found->second;
  }
  // The length of a name in bytes (0 for null), for an event from `ctxt`.
  // The names of the outer parser's dictionary are measured once and then
  // found by pointer; no other string alive during the parse can have the
  // address of one of them. A name of any other dictionary (which may be
  // freed, and its address reused, before the parse ends) is measured each
  // time.
  int Length(const xmlChar* name, xmlParserCtxtPtr ctxt, xmlParserCtxtPtr outer) {
    if (!name) return 0;
    for (size_t i = Slot(name);; i = (i + 1) & (lengths_.size() - 1)) {
      const Known& known = lengths_[i];
      if (known.name == name) return known.length;
      if (!known.name) break;
    }
    const int length = static_cast<int>(std::strlen(reinterpret_cast<const char*>(name)));
    if (ctxt->dict && ctxt->dict == outer->dict) Keep(name, length);
    return length;
  }
  // "prefix:local", or the local name alone; it lasts until the next call.
  const std::u16string& Qualified(const xmlChar* prefix, const xmlChar* localName) {
    if (!prefix) return Text(localName);
    qualified_ = Text(prefix);
    qualified_.push_back(u':');
    qualified_ += Text(localName);
    return qualified_;
  }

 private:
  struct Recent {
    const xmlChar* name = nullptr;
    const std::u16string* text = nullptr;  // in names_, whose entries stay where they are
  };
  static constexpr size_t kRecent = 128;
  // The lengths of the outer dictionary's names: a table by pointer,
  // probed from the name's slot onwards, never more than half full. It
  // holds one entry per distinct name the document has used.
  struct Known {
    const xmlChar* name = nullptr;
    int length = 0;
  };
  size_t Slot(const xmlChar* name) const {
    // Names lie next to each other in the dictionary's pages: the
    // pointer's bits are mixed so that neighbours spread over the table.
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(name) * 0x9E3779B97F4A7C15ull) >> lengthShift_);
  }
  void Keep(const xmlChar* name, int length) {
    if (2 * (lengthCount_ + 1) > lengths_.size()) {
      std::vector<Known> old(2 * lengths_.size());
      old.swap(lengths_);
      --lengthShift_;
      lengthCount_ = 0;
      for (const Known& known : old) {
        if (known.name) Keep(known.name, known.length);
      }
    }
    size_t i = Slot(name);
    while (lengths_[i].name) i = (i + 1) & (lengths_.size() - 1);
    lengths_[i] = {name, length};
    ++lengthCount_;
  }
  static constexpr int kFirstLengthBits = 8;
  std::vector<Known> lengths_ = std::vector<Known>(size_t{1} << kFirstLengthBits);
  int lengthShift_ = 64 - kFirstLengthBits;  // the table holds 1 << (64 - lengthShift_) entries
  size_t lengthCount_ = 0;
  bool shared_ = false;
  std::unordered_map<const xmlChar*, std::u16string> names_;
  Recent recent_[kRecent];
  std::deque<std::u16string> others_;
  std::u16string qualified_;
  const std::u16string empty_;
};

// One parse under way.
struct ParseState {
  xmlParserCtxtPtr outer = nullptr;
  ISAXContentHandler* content = nullptr;
  ComPtr<ISAXContentHandlerUtf8> utf8;  // the content handler's UTF-8 part, when it has one
  std::vector<SaxUtf8Attribute> utf8Attributes;
  std::vector<xmlChar*> decoded;  // attribute values expanded for the element under way
  std::string qualified;          // an element's "prefix:local"
  // The "prefix:local" names of an element's prefixed attributes; the
  // strings keep their room from one element to the next.
  std::vector<std::string> attributeNames;
  ISAXErrorHandler* errors = nullptr;
  ComPtr<Locator> locator;
  ComPtr<SaxAttributeList> attributes = MakeComObject<SaxAttributeList>();
  size_t depth = 0;  // elements open
  // The prefixes declared on open elements, with the depth of each's
  // element, in the order declared.
  std::vector<std::pair<size_t, std::u16string>> prefixes;
  // Those of the element ending now, from its end to the last of their
  // endPrefixMapping events (no handler can start another event of the
  // same parse while it handles one).
  std::vector<std::u16string> endedPrefixes;
  HRESULT stopped = S_OK;  // what a handler answered to stop the parse
  HRESULT firstFatal = S_OK;
  size_t expansionLimit = 0;                   // entity text the document may expand to
  size_t expanded = 0;                         // and has so far
  std::u16string looseMessage;                 // the first fault libxml2 reported outside the parse's context
  const std::error_code* readError = nullptr;  // set when reading the document failed
  NameCache names;
  // The text of the characters event under way, its room kept from one
  // event to the next (no handler can start another event of the same
  // parse while it handles one).
  std::u16string text;

  ParseState() = default;
  ParseState(const ParseState&) = delete;
  ParseState& operator=(const ParseState&) = delete;
  ~ParseState() {
    for (xmlChar* value : decoded) xmlFree(value);
  }

  // The parse of a callback from `ctxt`, with the locator at that context;
  // null once a handler has stopped the parse.
  static ParseState* At(xmlParserCtxtPtr ctxt) {
    auto* parse = static_cast<ParseState*>(ctxt->_private);
    if (!parse || FAILED(parse->stopped)) return nullptr;
    parse->locator->SetContext(ctxt);
    return parse;
  }
  // The same, with the names of the callback's context ready for Text.
  static ParseState* Of(void* context, xmlParserCtxtPtr* ctxt) {
    *ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* parse = At(*ctxt);
    if (parse) parse->names.Use(*ctxt, parse->outer);
    return parse;
  }

  // A handler's answer: a failure stops the parse and is reported.
  void Check(xmlParserCtxtPtr ctxt, HRESULT hr) {
    if (FAILED(hr)) Stop(ctxt, hr);
  }
  void Stop(xmlParserCtxtPtr ctxt, HRESULT hr) {
    if (FAILED(stopped)) return;
    stopped = hr;
    if (errors) {
      try {
        errors->fatalError(locator, u"The content handler stopped the parse", hr);
      } catch (...) {
        // The parse stops either way.
      }
    }
    xmlStopParser(ctxt);
    if (ctxt != outer) xmlStopParser(outer);
  }
  // Our own code failed (out of memory): the parse stops without a report.
  void Abandon(xmlParserCtxtPtr ctxt) {
    if (FAILED(stopped)) return;
    stopped = E_OUTOFMEMORY;
    xmlStopParser(ctxt);
    if (ctxt != outer) xmlStopParser(outer);
  }

  // Counts an element in; one past the bound on depth fails the parse.
  bool Enter(xmlParserCtxtPtr ctxt) {
    if (depth < kMaxElementDepth) {
      ++depth;
      return true;
    }
    FailTooDeep(ctxt);
    return false;
  }
  void FailTooDeep(xmlParserCtxtPtr ctxt);
  // Whether the element about to end declared prefixes.
  bool EndsPrefixes() const { return !prefixes.empty() && prefixes.back().first >= depth; }

  // A fault found by the reader itself, or one libxml2 reported only by
  // stopping: reported as a fatal error at the parser's current line, and
  // the parse stops.
  void Fail(xmlParserCtxtPtr ctxt, HRESULT code, const std::u16string& message) {
    if (FAILED(stopped) || FAILED(firstFatal)) return;
    firstFatal = code;
    if (errors) {
      try {
        errors->fatalError(locator, message.c_str(), code);
      } catch (...) {
        // The parse stops either way.
      }
    }
    xmlStopParser(ctxt);
    if (ctxt != outer) xmlStopParser(outer);
  }
  // Reading the document failed: that is the parse's fault.
  void FailRead(xmlParserCtxtPtr ctxt, const std::error_code& error) {
    Fail(ctxt, HResultFromErrno(error.value()), u"The document could not be read to its end");
  }

  // Runs one handler call; exceptions do not cross into libxml2.
  template <typename F>
  void Call(xmlParserCtxtPtr ctxt, F&& call) {
    Check(ctxt, CallGuarded(std::forward<F>(call)));
  }
};

void ParseState::FailTooDeep(xmlParserCtxtPtr ctxt) {
  Fail(ctxt, ParseFailure(XML_ERR_INTERNAL_ERROR),
       u"Elements are nested deeper than " + FromUtf8(std::to_string(kMaxElementDepth)) + u" levels");
}

// Where a parse's bytes come from, a block at a time: a text in memory, or
// a file, which is read as it is parsed and never held whole.
class Input {
 public:
  virtual ~Input() = default;
  // The document's size in bytes, as far as it is known at the start.
  virtual size_t Size() const = 0;
  // The next bytes, at most `max`; none at the end. A read that fails sets
  // *error.
  virtual std::string_view Next(size_t max, std::error_code* error) = 0;
};

class TextInput final : public Input {
 public:
  explicit TextInput(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t Size() const override { return bytes_.size(); }
  std::string_view Next(size_t max, std::error_code*) override {
    const size_t length = std::min(max, bytes_.size() - at_);
    const std::string_view next(bytes_.data() + at_, length);
    at_ += length;
    return next;
  }

 private:
  const std::string bytes_;
  size_t at_ = 0;
};

class FileInput final : public Input {
 public:
  FileInput() = default;
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;
  ~FileInput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens the file; the failure as the reader answers it.
  // Only a regular file, opened so that nothing can block it (a FIFO
  // named as a project file once held the program for good); it is read
  // a piece at a time, so its size is not bounded here.
  HRESULT Open(const std::string& path) {
    const std::error_code error =
        path.empty() ? std::make_error_code(std::errc::no_such_file_or_directory)
                     : OpenRegularFile(path, std::numeric_limits<size_t>::max(), &fd_, &size_);
    if (!error) return S_OK;
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
      return INET_E_OBJECT_NOT_FOUND;
    return HResultFromErrno(error.default_error_condition().value());
  }
  size_t Size() const override { return size_; }
  std::string_view Next(size_t max, std::error_code* error) override {
    buffer_.resize(std::max(buffer_.size(), max));
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), max);
      if (n >= 0) return std::string_view(buffer_.data(), static_cast<size_t>(n));
      if (errno == EINTR) continue;
      *error = std::error_code(errno, std::generic_category());
      return {};
    }
  }

 private:
  int fd_ = -1;
  size_t size_ = 0;
  std::vector<char> buffer_;
};

class SaxReader : public ComObject<ISAXXMLReader> {
 public:
  STDMETHODIMP putContentHandler(ISAXContentHandler* handler) override {
    content_ = handler;
    return S_OK;
  }
  STDMETHODIMP getContentHandler(ISAXContentHandler** handler) override {
    if (!handler) return E_POINTER;
    return content_.CopyTo(handler);
  }
  STDMETHODIMP putErrorHandler(ISAXErrorHandler* handler) override {
    errors_ = handler;
    return S_OK;
  }
  STDMETHODIMP getErrorHandler(ISAXErrorHandler** handler) override {
    if (!handler) return E_POINTER;
    return errors_.CopyTo(handler);
  }

  STDMETHODIMP parse(VARIANT source) override {
    if (source.vt != VT_BSTR) return E_INVALIDARG;
    TextInput input(ToXml(View(source.bstrVal)));
    return Run(input, std::u16string(), true);
  }

  STDMETHODIMP parseURL(const WCHAR* url) override {
    if (!url) return E_INVALIDARG;
    std::u16string_view name(url, WideLength(url));
    FileInput input;
    RETURN_IF_FAILED(input.Open(ResolvePath(name)));
    return Run(input, std::u16string(name), false);
  }

 private:
  HRESULT Run(Input& input, std::u16string url, bool isText);

  ComPtr<ISAXContentHandler> content_;
  ComPtr<ISAXErrorHandler> errors_;
  bool busy_ = false;
};

// ---- libxml2 callbacks ----

void OnStartDocumentBody(void* context) {
  xmlSAX2StartDocument(context);  // the parse's document keeps entity declarations
  xmlParserCtxtPtr ctxt;
  if (auto* p = ParseState::Of(context, &ctxt); p && p->content) {
    p->Call(ctxt, [&] { return p->content->startDocument(); });
  }
}

void OnEndDocumentBody(void* context) {
  xmlParserCtxtPtr ctxt;
  if (auto* p = ParseState::Of(context, &ctxt); p && p->content) {
    p->Call(ctxt, [&] { return p->content->endDocument(); });
  }
}

const char* Chars(const xmlChar* text) { return reinterpret_cast<const char*>(text); }
int Length(const xmlChar* text) { return text ? static_cast<int>(std::strlen(Chars(text))) : 0; }

// "prefix:local" into *out, or the local name alone (then *out is unused).
std::string_view QualifiedUtf8(ParseState* p, xmlParserCtxtPtr ctxt, const xmlChar* prefix,
                               const xmlChar* localName, std::string* out) {
  if (!prefix)
    return std::string_view(Chars(localName),
                            static_cast<size_t>(p->names.Length(localName, ctxt, p->outer)));
  out->assign(Chars(prefix));
  out->push_back(':');
  out->append(Chars(localName));
  return *out;
}

// Whether an attribute value holds a reference. Nearly every value is short
// (a type, an index): such a value is looked at in two words that overlap,
// read from its own bytes, with no library call.
bool HasReference(const xmlChar* value, size_t length) {
  if (length > 16) return std::memchr(value, '&', length) != nullptr;
  // Whether any byte of the word is '&': a byte of the word xor '&' is zero.
  auto any = [](uint64_t word) {
    word ^= 0x2626262626262626ull;
    return ((word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull) != 0;
  };
  if (length >= 8) {
    uint64_t first, last;
    std::memcpy(&first, value, 8);
    std::memcpy(&last, value + length - 8, 8);
    return any(first) || any(last);
  }
  if (length >= 4) {
    uint32_t first, last;
    std::memcpy(&first, value, 4);
    std::memcpy(&last, value + length - 4, 4);
    return any(uint64_t{first} << 32 | last);
  }
  for (size_t i = 0; i < length; ++i) {
    if (value[i] == '&') return true;
  }
  return false;
}

// The prefixes an element declares, before its start: each goes to the
// content handler, and is kept with the element's depth to end after it.
void StartPrefixes(xmlParserCtxtPtr ctxt, ParseState* p, int count, const xmlChar** namespaces) {
  for (int i = 0; i < count && SUCCEEDED(p->stopped); ++i) {
    std::u16string declared = FromXml(namespaces[2 * i]);
    std::u16string target = FromXml(namespaces[2 * i + 1]);
    p->Call(ctxt, [&] {
      return p->content->startPrefixMapping(declared.c_str(), static_cast<int>(declared.size()),
                                            target.c_str(), static_cast<int>(target.size()));
    });
    p->prefixes.emplace_back(p->depth, std::move(declared));
  }
}

// The prefixes that the element ending now declared, into endedPrefixes in
// the order declared; they end after the element's own end.
void TakeEndedPrefixes(ParseState* p) {
  p->endedPrefixes.clear();
  while (p->EndsPrefixes()) {
    p->endedPrefixes.insert(p->endedPrefixes.begin(), std::move(p->prefixes.back().second));
    p->prefixes.pop_back();
  }
}
void EndPrefixes(xmlParserCtxtPtr ctxt, ParseState* p) {
  for (const std::u16string& name : p->endedPrefixes) {
    if (FAILED(p->stopped)) break;
    p->Call(ctxt, [&] { return p->content->endPrefixMapping(name.c_str(), static_cast<int>(name.size())); });
  }
  p->endedPrefixes.clear();
}

// ---- for a content handler without a UTF-8 part: names and text in UTF-16

void OnStartElementBody(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                        int namespaceCount, const xmlChar** namespaces, int attributeCount, int /*defaulted*/,
                        const xmlChar** attributes) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p || !p->Enter(ctxt) || !p->content) return;
  StartPrefixes(ctxt, p, namespaceCount, namespaces);
  if (FAILED(p->stopped)) return;

  // Attribute values come as they stand in the document (references to
  // '&' and to internal entities still in them); decode them here. The
  // list's strings keep their room from one element to the next.
  SaxAttributeList& list = *p->attributes;
  list.SetLength(static_cast<size_t>(attributeCount));
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar** a = attributes + 5 * i;  // local name, prefix, URI, value, value end
    SaxAttributeList::Attribute& item = list.Item(static_cast<size_t>(i));
    const int length = static_cast<int>(a[4] - a[3]);
    if (std::memchr(a[3], '&', static_cast<size_t>(length))) {
      xmlChar* decoded = xmlStringLenDecodeEntities(ctxt, a[3], length, XML_SUBSTITUTE_REF, 0, 0, 0);
      item.value = FromXml(decoded);
      xmlFree(decoded);
    } else {
      AssignFromXml(a[3], static_cast<size_t>(length), &item.value);
    }
    // Names are the parse's own, which outlive the element's events.
    item.uriOf = &p->names.Text(a[2]);
    item.localNameOf = &p->names.Text(a[0]);
    if (a[1]) {
      item.qName = p->names.Qualified(a[1], a[0]);
      item.qNameOf = nullptr;
    } else {
      item.qNameOf = item.localNameOf;
    }
  }
  const std::u16string& ns = p->names.Text(uri);
  const std::u16string& local = p->names.Text(localName);
  const std::u16string& qName = prefix ? p->names.Qualified(prefix, localName) : local;
  p->Call(ctxt, [&] {
    return p->content->startElement(ns.c_str(), static_cast<int>(ns.size()), local.c_str(),
                                    static_cast<int>(local.size()), qName.c_str(),
                                    static_cast<int>(qName.size()), p->attributes);
  });
}

void OnEndElementBody(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p) return;
  const bool endsPrefixes = p->EndsPrefixes();
  if (endsPrefixes) TakeEndedPrefixes(p);
  if (p->depth > 0) --p->depth;
  if (!p->content) return;
  const std::u16string& ns = p->names.Text(uri);
  const std::u16string& local = p->names.Text(localName);
  const std::u16string& qName = prefix ? p->names.Qualified(prefix, localName) : local;
  p->Call(ctxt, [&] {
    return p->content->endElement(ns.c_str(), static_cast<int>(ns.size()), local.c_str(),
                                  static_cast<int>(local.size()), qName.c_str(),
                                  static_cast<int>(qName.size()));
  });
  if (endsPrefixes) EndPrefixes(ctxt, p);
}

void OnCharactersBody(void* context, const xmlChar* chars, int length) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p || !p->content) return;
  AssignFromXml(chars, static_cast<size_t>(length), &p->text);
  p->Call(ctxt, [&] { return p->content->characters(p->text.c_str(), static_cast<int>(p->text.size())); });
}

// ---- for a content handler with a UTF-8 part: names, values and text as
// libxml2 holds them, only attribute values with references expanded. No
// event tests which handler takes it.

void OnStartElementUtf8Body(xmlParserCtxtPtr ctxt, const xmlChar* localName, const xmlChar* prefix,
                            int namespaceCount, const xmlChar** namespaces, int attributeCount,
                            const xmlChar** attributes) {
  ParseState* p = ParseState::At(ctxt);
  if (!p || !p->Enter(ctxt)) return;
  if (namespaceCount > 0) {
    StartPrefixes(ctxt, p, namespaceCount, namespaces);
    if (FAILED(p->stopped)) return;
  }
  // The list keeps its room from one element to the next.
  if (p->utf8Attributes.size() < static_cast<size_t>(attributeCount))
    p->utf8Attributes.resize(static_cast<size_t>(attributeCount));
  size_t prefixed = 0;
  for (int i = 0; i < attributeCount; ++i) {
    const xmlChar** a = attributes + 5 * i;  // local name, prefix, URI, value, value end
    SaxUtf8Attribute& item = p->utf8Attributes[static_cast<size_t>(i)];
    if (a[1]) {
      if (p->attributeNames.size() == prefixed) p->attributeNames.emplace_back();
      QualifiedUtf8(p, ctxt, a[1], a[0], &p->attributeNames[prefixed++]);
      item.qName = nullptr;
    } else {
      item.qName = Chars(a[0]);
      item.qNameLength = p->names.Length(a[0], ctxt, p->outer);
    }
    const int length = static_cast<int>(a[4] - a[3]);
    if (HasReference(a[3], static_cast<size_t>(length))) {
      xmlChar* decoded = xmlStringLenDecodeEntities(ctxt, a[3], length, XML_SUBSTITUTE_REF, 0, 0, 0);
      p->decoded.push_back(decoded);
      item.value = decoded ? Chars(decoded) : "";
      item.valueLength = Length(decoded);
    } else {
      item.value = Chars(a[3]);
      item.valueLength = length;
    }
  }
  // The prefixed names, now that their strings no longer move.
  for (size_t i = 0, named = 0; named < prefixed; ++i) {
    SaxUtf8Attribute& item = p->utf8Attributes[i];
    if (item.qName) continue;
    const std::string& name = p->attributeNames[named++];
    item.qName = name.data();
    item.qNameLength = static_cast<int>(name.size());
  }
  const int localLength = p->names.Length(localName, ctxt, p->outer);
  const std::string_view qName = prefix
                                     ? QualifiedUtf8(p, ctxt, prefix, localName, &p->qualified)
                                     : std::string_view(Chars(localName), static_cast<size_t>(localLength));
  p->Call(ctxt, [&] {
    return p->utf8->startElementUtf8(Chars(localName), localLength, qName.data(),
                                     static_cast<int>(qName.size()), p->utf8Attributes.data(),
                                     attributeCount);
  });
  if (!p->decoded.empty()) {
    for (xmlChar* decoded : p->decoded) xmlFree(decoded);
    p->decoded.clear();
  }
}

void OnEndElementUtf8Body(xmlParserCtxtPtr ctxt, const xmlChar* localName, const xmlChar* prefix) {
  ParseState* p = ParseState::At(ctxt);
  if (!p) return;
  const bool endsPrefixes = p->EndsPrefixes();
  if (endsPrefixes) TakeEndedPrefixes(p);
  if (p->depth > 0) --p->depth;
  const int localLength = p->names.Length(localName, ctxt, p->outer);
  const std::string_view qName = prefix
                                     ? QualifiedUtf8(p, ctxt, prefix, localName, &p->qualified)
                                     : std::string_view(Chars(localName), static_cast<size_t>(localLength));
  p->Call(ctxt, [&] {
    return p->utf8->endElementUtf8(Chars(localName), localLength, qName.data(),
                                   static_cast<int>(qName.size()));
  });
  if (endsPrefixes) EndPrefixes(ctxt, p);
}

void OnCharactersUtf8Body(xmlParserCtxtPtr ctxt, const xmlChar* chars, int length) {
  if (ParseState* p = ParseState::At(ctxt))
    p->Call(ctxt, [&] { return p->utf8->charactersUtf8(Chars(chars), length); });
}

void OnIgnorableWhitespaceBody(void* context, const xmlChar* chars, int length) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p || !p->content) return;
  const std::u16string text = FromXml(chars, static_cast<size_t>(length));
  p->Call(ctxt, [&] { return p->content->ignorableWhitespace(text.c_str(), static_cast<int>(text.size())); });
}

void OnProcessingInstructionBody(void* context, const xmlChar* target, const xmlChar* data) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p || !p->content) return;
  const std::u16string name = FromXml(target), text = FromXml(data);
  p->Call(ctxt, [&] {
    return p->content->processingInstruction(name.c_str(), static_cast<int>(name.size()), text.c_str(),
                                             static_cast<int>(text.size()));
  });
}

// A reference that libxml2 did not expand itself: internal entities have
// already been delivered as events, anything else is skipped.
void OnReferenceBody(void* context, const xmlChar* name) {
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p || !p->content) return;
  xmlEntityPtr entity = ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, name) : nullptr;
  if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY) return;
  const std::u16string text = FromXml(name);
  p->Call(ctxt, [&] { return p->content->skippedEntity(text.c_str(), static_cast<int>(text.size())); });
}

void OnErrorBody(void* context, xmlErrorPtr error) {
  if (!context || !error || error->code == XML_ERR_USER_STOP) return;
  xmlParserCtxtPtr ctxt;
  auto* p = ParseState::Of(context, &ctxt);
  if (!p) return;
  // The first fatal error ends the parse: the parser would go on looking
  // for more, and report faults that only follow from the first.
  if (FAILED(p->firstFatal)) return;
  if (p->readError && *p->readError) {
    // The parser ran out of input because reading it failed: that is the
    // fault, not the document it saw cut short.
    p->FailRead(ctxt, *p->readError);
    return;
  }
  const HRESULT code = ParseFailure(error->code);
  const bool fatal = error->level == XML_ERR_FATAL;
  if (fatal) {
    p->firstFatal = code;
    xmlStopParser(ctxt);
    if (ctxt != p->outer) xmlStopParser(p->outer);
  }
  if (!p->errors) return;
  const std::u16string message = ErrorMessage(error);
  p->locator->SetErrorPlace(error->line, error->int2);
  HRESULT hr;
  try {
    switch (error->level) {
      case XML_ERR_WARNING:
        hr = p->errors->ignorableWarning(p->locator, message.c_str(), code);
        break;
      case XML_ERR_ERROR:
        hr = p->errors->error(p->locator, message.c_str(), code);
        break;
      default:
        p->errors->fatalError(p->locator, message.c_str(), code);  // the parse stops anyway
        hr = S_OK;
        break;
    }
  } catch (...) {
    hr = E_FAIL;
  }
  p->locator->ClearErrorPlace();
  if (FAILED(hr) && SUCCEEDED(p->stopped)) {
    p->stopped = hr;
    xmlStopParser(ctxt);
    if (ctxt != p->outer) xmlStopParser(p->outer);
  }
}

// Every reference to an entity asks for it here, in content and in
// attribute values alike, however deeply entities nest: its text counts
// against the document's allowance.
xmlEntityPtr OnGetEntityBody(void* context, const xmlChar* name) {
  xmlEntityPtr entity = xmlSAX2GetEntity(context, name);
  auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
  auto* p = static_cast<ParseState*>(ctxt->_private);
  if (!p || !entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY) return entity;
  p->locator->SetContext(ctxt);
  if (ctxt->depth >= kMaxEntityNesting) {
    p->Fail(ctxt, ParseFailure(XML_ERR_ENTITY_LOOP), u"Entities are nested too deeply");
  } else {
    p->expanded += static_cast<size_t>(entity->length) + 1;
    if (p->expanded > p->expansionLimit) {
      p->Fail(ctxt, ParseFailure(XML_ERR_ENTITY_LOOP),
              u"The document's entities expand to more text than it may hold");
    }
  }
  if (SUCCEEDED(p->stopped) && SUCCEEDED(p->firstFatal)) return entity;
  // Once the parse has failed nothing more is expanded. Each entity being
  // expanded has a parser of its own, which stops at its next reference;
  // one that is not well-formed does not look the entity up again itself.
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
  return nullptr;
}

// Faults that libxml2 reports without the parse's context (the encoding
// converter's, its input buffer's) come here while a parse runs on this
// thread; the first is kept for the report, none goes to standard error.
void OnLooseError(void* state, xmlErrorPtr error) {
  auto* p = static_cast<ParseState*>(state);
  if (!p || !error || error->level < XML_ERR_ERROR || !p->looseMessage.empty()) return;
  try {
    p->looseMessage = ErrorMessage(error);
  } catch (...) {
    // The report then says less.
  }
}

void OnLooseGenericError(void*, const char*, ...) {}

// The thread's libxml2 error handlers of a parse, and back as they were.
class LooseErrorScope {
 public:
  explicit LooseErrorScope(ParseState* parse)
      : structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(parse, OnLooseError);
    xmlSetGenericErrorFunc(parse, OnLooseGenericError);
  }
  ~LooseErrorScope() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  LooseErrorScope(const LooseErrorScope&) = delete;
  LooseErrorScope& operator=(const LooseErrorScope&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

// libxml2 is C: nothing may be thrown through it. An exception in our own
// code (out of memory while copying text) stops the parse instead.
template <typename F>
void Guarded(void* context, F&& body) {
  try {
    body();
  } catch (...) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(context);
    auto* p = ctxt ? static_cast<ParseState*>(ctxt->_private) : nullptr;
    if (p) p->Abandon(ctxt);
  }
}

void OnStartDocument(void* c) {
  Guarded(c, [&] { OnStartDocumentBody(c); });
}
void OnEndDocument(void* c) {
  Guarded(c, [&] { OnEndDocumentBody(c); });
}
void OnStartElement(void* c, const xmlChar* l, const xmlChar* p, const xmlChar* u, int nn, const xmlChar** ns,
                    int na, int nd, const xmlChar** a) {
  Guarded(c, [&] { OnStartElementBody(c, l, p, u, nn, ns, na, nd, a); });
}
void OnEndElement(void* c, const xmlChar* l, const xmlChar* p, const xmlChar* u) {
  Guarded(c, [&] { OnEndElementBody(c, l, p, u); });
}
void OnCharacters(void* c, const xmlChar* t, int n) {
  Guarded(c, [&] { OnCharactersBody(c, t, n); });
}
void OnIgnorableWhitespace(void* c, const xmlChar* t, int n) {
  Guarded(c, [&] { OnIgnorableWhitespaceBody(c, t, n); });
}
void OnProcessingInstruction(void* c, const xmlChar* t, const xmlChar* d) {
  Guarded(c, [&] { OnProcessingInstructionBody(c, t, d); });
}
void OnReference(void* c, const xmlChar* n) {
  Guarded(c, [&] { OnReferenceBody(c, n); });
}
void OnError(void* c, xmlErrorPtr e) {
  Guarded(c, [&] { OnErrorBody(c, e); });
}
xmlEntityPtr OnGetEntity(void* c, const xmlChar* n) {
  xmlEntityPtr entity = nullptr;
  Guarded(c, [&] { entity = OnGetEntityBody(c, n); });
  return entity;
}

void OnStartElementUtf8(void* c, const xmlChar* l, const xmlChar* p, const xmlChar*, int nn,
                        const xmlChar** ns, int na, int, const xmlChar** a) {
  Guarded(c, [&] { OnStartElementUtf8Body(static_cast<xmlParserCtxtPtr>(c), l, p, nn, ns, na, a); });
}
void OnEndElementUtf8(void* c, const xmlChar* l, const xmlChar* p, const xmlChar*) {
  Guarded(c, [&] { OnEndElementUtf8Body(static_cast<xmlParserCtxtPtr>(c), l, p); });
}
void OnCharactersUtf8(void* c, const xmlChar* t, int n) {
  Guarded(c, [&] { OnCharactersUtf8Body(static_cast<xmlParserCtxtPtr>(c), t, n); });
}

HRESULT SaxReader::Run(Input& input, std::u16string url, bool isText) {
  if (busy_) return E_UNEXPECTED;  // a handler may not start a parse on the reader that calls it
  EnsureLibxml();

  // A content handler's UTF-8 part, when it has one, takes the elements and
  // text through callbacks of their own.
  ComPtr<ISAXContentHandlerUtf8> utf8;
  if (content_) utf8 = ComPtr<ISAXContentHandlerUtf8>::QueryFrom(content_.Get());

  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  xmlSAXVersion(&sax, 2);  // libxml2's own callbacks for the DTD
  sax.startDocument = OnStartDocument;
  sax.endDocument = OnEndDocument;
  sax.startElementNs = utf8 ? OnStartElementUtf8 : OnStartElement;
  sax.endElementNs = utf8 ? OnEndElementUtf8 : OnEndElement;
  sax.characters = utf8 ? OnCharactersUtf8 : OnCharacters;
  sax.cdataBlock = sax.characters;
  sax.ignorableWhitespace = OnIgnorableWhitespace;
  sax.processingInstruction = OnProcessingInstruction;
  sax.reference = OnReference;
  sax.getEntity = OnGetEntity;
  sax.comment = nullptr;
  sax.serror = OnError;
  sax.warning = nullptr;
  sax.error = nullptr;
  sax.fatalError = nullptr;

  // The parser pulls the document through a read callback, a block at a
  // time: it then parses as its own loader does, without the look-ahead
  // that fed blocks need at every markup (a seventh fewer instructions on
  // the system's files).
  struct Pull {
    Input* input;
    std::string_view pending;  // the block read last, what the parser has not taken of it
    std::error_code error;
    bool ended = false;
  };
  Pull pull{&input, {}, {}, false};
  auto readBlock = [](void* context, char* buffer, int length) -> int {
    auto* source = static_cast<Pull*>(context);
    if (length <= 0 || source->error) return source->error ? -1 : 0;
    if (source->pending.empty() && !source->ended) {
      source->pending = source->input->Next(kBlockSize, &source->error);
      if (source->error) return -1;
      if (source->pending.empty()) source->ended = true;
    }
    const size_t taken = std::min(source->pending.size(), static_cast<size_t>(length));
    if (taken) std::memcpy(buffer, source->pending.data(), taken);
    source->pending.remove_prefix(taken);
    return static_cast<int>(taken);
  };
  const std::string urlText = ToXml(url);
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(&sax, nullptr, readBlock, nullptr, &pull, XML_CHAR_ENCODING_NONE);
  if (!ctxt) return pull.error ? HResultFromErrno(pull.error.value()) : E_OUTOFMEMORY;
  if (ctxt->input && !ctxt->input->filename && !urlText.empty())
    ctxt->input->filename =
        reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(urlText.c_str())));
  xmlCtxtUseOptions(
      ctxt, XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_BIG_LINES | (isText ? XML_PARSE_IGNORE_ENC : 0));
  if (isText) xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);

  ParseState parse;
  parse.outer = ctxt;
  parse.readError = &pull.error;
  parse.expansionLimit = kEntityExpansionAllowance + kEntityExpansionFactor * input.Size();
  parse.content = content_.Get();
  parse.utf8 = std::move(utf8);
  parse.errors = errors_.Get();
  parse.locator = MakeComObject<Locator>(url);
  parse.locator->SetContext(ctxt);
  ctxt->_private = &parse;

  // The handlers stay alive through the parse even if one of them lets go of
  // this reader or swaps the handlers.
  ComPtr<ISAXContentHandler> keepContent = content_;
  ComPtr<ISAXErrorHandler> keepErrors = errors_;
  ComPtr<ISAXXMLReader> keepSelf = this;
  busy_ = true;
  {
    LooseErrorScope looseErrors(&parse);
    if (parse.content) parse.Call(ctxt, [&] { return parse.content->putDocumentLocator(parse.locator); });
    auto going = [&] { return SUCCEEDED(parse.stopped) && SUCCEEDED(parse.firstFatal); };
    if (going()) xmlParseDocument(ctxt);
    if (going() && pull.error) {
      parse.locator->SetContext(ctxt);
      parse.FailRead(ctxt, pull.error);
    }
    if (going() && ctxt->disableSAX) {
      // The parser stopped without a word that reached the parse (its input
      // could not be decoded).
      parse.locator->SetContext(ctxt);
      parse.Fail(ctxt, ParseFailure(ctxt->errNo > 0 ? ctxt->errNo : XML_ERR_INVALID_ENCODING),
                 parse.looseMessage.empty()
                     ? std::u16string(u"The parser stopped before the end of the document")
                     : parse.looseMessage);
    }
    if (going() && ctxt->input && ctxt->input->buf && ctxt->input->buf->raw &&
        xmlBufUse(ctxt->input->buf->raw) > 0) {
      // The input ends inside a character (half a surrogate pair, an odd
      // byte of UTF-16), which the decoder drops without a word.
      parse.locator->SetContext(ctxt);
      parse.Fail(ctxt, ParseFailure(XML_ERR_INVALID_ENCODING), u"The document ends inside a character");
    }
  }
  busy_ = false;

  HRESULT result = S_OK;
  if (FAILED(parse.stopped)) {
    result = parse.stopped;
  } else if (FAILED(parse.firstFatal)) {
    result = parse.firstFatal;
  } else if (!ctxt->wellFormed) {
    result = ParseFailure(ctxt->errNo ? ctxt->errNo : XML_ERR_INTERNAL_ERROR);
  }
  parse.locator->SetContext(nullptr);
  ctxt->_private = nullptr;
  if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  return result;
}

}  // namespace

HRESULT CreateSaxXmlReaderObject(REFIID riid, void** ppv) {
  return CreateComInstance<SaxReader>(nullptr, riid, ppv);
}

}  // namespace platform::xml

namespace platform {
HRESULT CreateSaxXmlReader(ISAXXMLReader** reader) {
  return xml::CreateSaxXmlReaderObject(uuidof<ISAXXMLReader>(), reinterpret_cast<void**>(reader));
}
}  // namespace platform
