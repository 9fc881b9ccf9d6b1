#include "common/xml_write_helper_file.h"

#include <atomic>

#include "common/object_xml_format.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/xml/xml.h"

namespace {

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

// Writes the file's bytes over the old file atomically; the failure as an
// HRESULT.
HRESULT ReplaceFile(const std::u16string& path, std::string_view bytes) {
  if (std::error_code ec = platform::AtomicWriteFile(std::u16string_view(path), bytes)) {
    return HResultFromErrno(ec.value() ? ec.value() : EIO);
  }
  return S_OK;
}

void LogTo(CLogBase* log, const std::u16string& line) {
  if (log) log->Log(line);
}

// The same elements in the panel's file form: the byte-order mark FF FE,
// then the XML declaration and the elements in UTF-16 little-endian.
std::string PanelFileBytes(const std::string& utf8Elements) {
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + platform::FromUtf8(utf8Elements);
  std::string bytes;
  bytes.reserve(2 + 2 * text.size());
  bytes.push_back('\xFF');
  bytes.push_back('\xFE');
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

// ---- XmlSaveTarget ----

namespace {
std::atomic<XmlSaveForm> g_defaultForm{XmlSaveForm::kDesktop};
}  // namespace

void SetDefaultXmlSaveForm(XmlSaveForm form) { g_defaultForm.store(form, std::memory_order_release); }

XmlSaveForm DefaultXmlSaveForm() { return g_defaultForm.load(std::memory_order_acquire); }

XmlSaveTarget::XmlSaveTarget(std::u16string folder, CLogBase* log)
    : XmlSaveTarget(std::move(folder), log, DefaultXmlSaveForm()) {}

XmlSaveTarget::XmlSaveTarget(std::u16string folder, CLogBase* log, XmlSaveForm form)
    : folder_(std::move(folder)), log_(log), form_(form) {}

XmlSaveTarget::~XmlSaveTarget() = default;

void XmlSaveTarget::LogLine(const std::u16string& line) { LogTo(log_, line); }

void XmlSaveTarget::LeftOut(const std::u16string& name, const char16_t* why) {
  leftOut_ = true;
  LogLine(
      platform::FormatW(u"%s Save Warning: member \"%s\" left out: %s", path_.c_str(), name.c_str(), why));
}

HRESULT XmlSaveTarget::WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker) {
  path_ = ObjectXmlFilePath(folder_, baseName);
  walker_ = walker;
  HRESULT hr = walker ? Build() : E_INVALIDARG;
  walker_ = nullptr;
  open_.clear();
  if (SUCCEEDED(hr) && form_ == XmlSaveForm::kPanel) {
    hr = platform::CallGuarded([&] {
      xml_ = PanelFileBytes(xml_);
      return S_OK;
    });
  }
  if (SUCCEEDED(hr)) hr = ReplaceFile(path_, xml_);
  xml_.clear();
  xml_.shrink_to_fit();  // a target may live on after a large file
  if (FAILED(hr)) {
    LogLine(platform::FormatW(u"%s Save Error: %8.8X - the file was not written", path_.c_str(),
                              static_cast<unsigned>(hr)));
    return hr;
  }
  return leftOut_ ? S_FALSE : S_OK;
}

HRESULT XmlSaveTarget::Build() {
  xml_.clear();
  open_.clear();
  depth_ = 0;
  leftOut_ = false;
  RETURN_IF_FAILED(platform::CallGuarded([&] { WriteMembers(); }));
  return xml_.empty() ? E_FAIL : S_OK;  // no root element: nothing to write
}

void XmlSaveTarget::WriteLineBreak() {
  // The document itself holds no text: only elements get layout.
  if (!open_.empty()) xml_ += "\r\n";
}

void XmlSaveTarget::WriteIndent() { xml_.append(static_cast<size_t>(depth_ > 0 ? depth_ : 0), '\t'); }

void XmlSaveTarget::WriteAttribute(const char* start, const std::u16string& value) {
  xml_ += start;
  objxml::AppendAttribute(&xml_, value);
  xml_ += '"';
}

void XmlSaveTarget::WriteMembers() {
  std::u16string name, type, value, index;
  std::string tag;  // the element's name in UTF-8
  bool rootWritten = false;
  for (;;) {
    if (!walker_->NextMember(&name, &type, &value)) {
      // No more members: close the container, or end at the document.
      walker_->LeaveContainer();
      if (open_.empty()) return;
      --depth_;
      WriteLineBreak();
      WriteIndent();
      xml_ += "</";
      xml_ += open_.back();
      xml_ += '>';
      open_.pop_back();
      continue;
    }
    const bool atDocument = open_.empty();

    // Members with integer names are items with an index.
    index.clear();
    if (IsObjectXmlItemName(name)) {
      index.swap(name);
      name = kObjectXmlItem;
    }
    if (atDocument && name.empty()) name = kObjectXmlRoot;

    // A name XML cannot hold (or one the reader would split at its colon)
    // leaves the member out; so does a second element at the document. The
    // panel's form keeps such a member as an item with the name as its
    // Index, which the reader takes as the member's name (an empty Index
    // would read as "item", so an empty name is still left out).
    bool named = name.find(u':') == std::u16string::npos && names_.IsName(name);
    if (!named && form_ == XmlSaveForm::kPanel && !atDocument && index.empty() && !name.empty() &&
        objxml::IsXmlText(name)) {
      index.swap(name);
      name = kObjectXmlItem;
      named = true;
    }
    const bool typeWritable = type.empty() || objxml::IsXmlText(type);
    const std::u16string& member = index.empty() ? name : index;  // as log lines name it

    if (walker_->IsContainerType(type)) {
      // A container: its members go inside it.
      if (!walker_->EnterContainer()) continue;
      const char16_t* refused = !named                      ? u"not an element name"
                                : !typeWritable             ? u"its type cannot be written"
                                : atDocument && rootWritten ? u"the document refused it"
                                                            : nullptr;
      if (refused) {
        LeftOut(member, refused);
        walker_->LeaveContainer();
        continue;
      }
      if (depth_ != 0) WriteLineBreak();
      WriteIndent();
      tag.clear();
      objxml::AppendName(&tag, name);
      xml_ += '<';
      xml_ += tag;
      open_.push_back(tag);
      if (!index.empty()) WriteAttribute(" Index=\"", index);
      if (!type.empty()) WriteAttribute(" Type=\"", type);
      xml_ += '>';
      rootWritten = true;
      std::u16string why;
      if (walker_->MembersLeftOut(&why)) {
        leftOut_ = true;
        LogLine(platform::FormatW(u"%s Save Warning: the members of \"%s\" left out: %s", path_.c_str(),
                                  member.c_str(), why.c_str()));
      }
      ++depth_;
      continue;
    }

    // A scalar: its value is the element's text.
    const char16_t* refused = !named                      ? u"not an element name"
                              : !objxml::IsXmlText(value) ? u"its text holds characters XML cannot carry"
                              : !typeWritable             ? u"its type cannot be written"
                              : atDocument && rootWritten ? u"the document refused it"
                                                          : nullptr;
    if (refused) {
      LeftOut(member, refused);
      continue;
    }
    WriteLineBreak();
    WriteIndent();
    tag.clear();
    objxml::AppendName(&tag, name);
    xml_ += '<';
    xml_ += tag;
    if (!type.empty()) WriteAttribute(" Type=\"", type);
    if (!index.empty()) WriteAttribute(" Index=\"", index);
    xml_ += '>';
    objxml::AppendContent(&xml_, value);
    xml_ += "</";
    xml_ += tag;
    xml_ += '>';
    rootWritten = true;
  }
}

// ---- The device builds' entry ----

HRESULT SaveObjectXmlFile(CDOMWriter* writer, const std::u16string& rootName, CXMLWriteHelperBase* walker) {
  if (!writer) return E_POINTER;
  return writer->WriteFile(rootName, walker);
}

// ---- CXMLWriter ----

CXMLWriter::CXMLWriter(std::u16string folder, CLogBase* log) : folder_(std::move(folder)), log_(log) {}

CXMLWriter::~CXMLWriter() = default;

HRESULT CXMLWriter::WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker) {
  writer_ = nullptr;
  content_ = nullptr;
  attributes_ = nullptr;
  walker_ = walker;
  leftOut_ = false;
  const std::u16string path = ObjectXmlFilePath(folder_, baseName);

  HRESULT hr = walker ? S_OK : E_INVALIDARG;
  std::string bytes;
  hr = platform::CallGuarded([&] {
    if (SUCCEEDED(hr)) hr = platform::CreateMxXmlWriter(writer_.AddressOf());
    if (SUCCEEDED(hr)) content_ = ComPtr<ISAXContentHandler>::QueryFrom(writer_);
    if (SUCCEEDED(hr) && !content_) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = platform::CreateSaxAttributes(attributes_.AddressOf());
    if (SUCCEEDED(hr)) hr = writer_->put_indent(VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = writer_->put_output(ComVariant());
    if (SUCCEEDED(hr)) hr = content_->startDocument();
    if (SUCCEEDED(hr)) hr = WriteMembers();
    if (SUCCEEDED(hr)) hr = content_->endDocument();
    ComVariant output;
    if (SUCCEEDED(hr)) hr = writer_->get_output(&output);
    if (SUCCEEDED(hr) && output.vt != VT_BSTR) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      // UTF-16 little-endian after its byte-order mark.
      const std::u16string text = Text(output.bstrVal);
      bytes.reserve(2 + 2 * text.size());
      bytes.push_back('\xFF');
      bytes.push_back('\xFE');
      for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
      }
      hr = ReplaceFile(path, bytes);
    }
    return hr;
  });
  walker_ = nullptr;
  if (FAILED(hr)) {
    LogTo(log_, platform::FormatW(u"%s Save Error: %8.8X - the file was not written", path.c_str(),
                                  static_cast<unsigned>(hr)));
    return hr;
  }
  return leftOut_ ? S_FALSE : S_OK;
}

HRESULT CXMLWriter::StartOb(const std::u16string& name, const std::u16string& type) {
  attributes_->clear();
  ComBSTR empty(u"");
  if (!name.empty())
    attributes_->addAttribute(empty, empty, ComBSTR(kObjectXmlNameAttr), empty, ComBSTR(name));
  if (!type.empty())
    attributes_->addAttribute(empty, empty, ComBSTR(kObjectXmlTypeAttr), empty, ComBSTR(type));
  ComPtr<ISAXAttributes> list = ComPtr<ISAXAttributes>::QueryFrom(attributes_);
  if (!list) return E_NOINTERFACE;
  return content_->startElement(u"", 0, kObjectXmlOb, 2, kObjectXmlOb, 2, list);
}

HRESULT CXMLWriter::Prop(const std::u16string& name, const std::u16string& value,
                         const std::u16string& type) {
  attributes_->clear();
  ComBSTR empty(u"");
  if (!name.empty())
    attributes_->addAttribute(empty, empty, ComBSTR(kObjectXmlNameAttr), empty, ComBSTR(name));
  attributes_->addAttribute(empty, empty, ComBSTR(kObjectXmlValueAttr), empty, ComBSTR(value));
  if (!type.empty())
    attributes_->addAttribute(empty, empty, ComBSTR(kObjectXmlTypeAttr), empty, ComBSTR(type));
  ComPtr<ISAXAttributes> list = ComPtr<ISAXAttributes>::QueryFrom(attributes_);
  if (!list) return E_NOINTERFACE;
  RETURN_IF_FAILED(content_->startElement(u"", 0, kObjectXmlProp, 4, kObjectXmlProp, 4, list));
  return content_->endElement(u"", 0, kObjectXmlProp, 4, kObjectXmlProp, 4);
}

HRESULT CXMLWriter::WriteMembers() {
  int open = 0;  // Ob elements started and not yet ended
  std::u16string name, type, value;
  for (;;) {
    if (!walker_->NextMember(&name, &type, &value)) {
      const bool more = walker_->LeaveContainer();
      if (open > 0) {
        RETURN_IF_FAILED(content_->endElement(u"", 0, kObjectXmlOb, 2, kObjectXmlOb, 2));
        --open;
      }
      if (!more) return S_OK;
      continue;
    }
    // Only these two, spelt so, are containers in this form: a class object
    // is a Prop with its type and no value.
    if (type == kObjectXmlArray || type == kObjectXmlObject) {
      if (!walker_->EnterContainer()) continue;
      if (FAILED(StartOb(name, type))) {
        leftOut_ = true;
        LogTo(log_, platform::FormatW(u"Save Warning: member \"%s\" left out", name.c_str()));
        walker_->LeaveContainer();
        continue;
      }
      std::u16string why;
      if (walker_->MembersLeftOut(&why)) {
        leftOut_ = true;
        LogTo(log_, platform::FormatW(u"Save Warning: the members of \"%s\" left out: %s", name.c_str(),
                                      why.c_str()));
      }
      ++open;
    } else if (FAILED(Prop(name, value, type))) {
      leftOut_ = true;
      LogTo(log_, platform::FormatW(u"Save Warning: member \"%s\" left out", name.c_str()));
    }
  }
}
