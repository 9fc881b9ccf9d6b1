#include "common/xml_write_helper_file.h"

#include <atomic>

#include "common/object_xml_format.h"
#include "platform/base/format.h"
#include "platform/base/strings.h"
#include "platform/com/object.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/xml/xml.h"

namespace {

std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

HRESULT FromError(std::error_code ec) {
  // The file layer's own refusals say their errno through their condition
  // (a file outside the folder: EACCES).
  const bool errnoValue = ec.category() == std::generic_category() || ec.category() == std::system_category();
  const int value = errnoValue ? ec.value() : ec.default_error_condition().value();
  return HResultFromErrno(value ? value : EIO);
}

// The folder a target saves in, which what it writes stays in: a file that
// is a link out of it (the project's Config.xml leading to the user's own
// file, say) is not written through.
platform::FolderConfinement WithinFolder(const std::u16string& folder) {
  return platform::FolderConfinement::Within(std::u16string_view(folder));
}

// Writes the file's bytes over the old file atomically; the failure as an
// HRESULT, and in *error as the system says it.
HRESULT ReplaceFile(const std::u16string& folder, const std::u16string& path, std::string_view bytes,
                    std::error_code* error) {
  *error = platform::AtomicWriteFileWithin(platform::ResolvePath(std::u16string_view(path)), bytes,
                                           WithinFolder(folder));
  return *error ? FromError(*error) : S_OK;
}

// A file's path as the log names it: as this system writes paths (the
// project's backslashes become its own separators).
std::u16string PathAsShown(const std::u16string& path) {
  const std::string resolved = platform::ResolvePath(std::u16string_view(path));
  return resolved.empty() ? path : platform::FromUtf8(resolved);
}

// Why a save failed: the walk's reason, else the file's as the system
// says it.
std::u16string FailureReason(const std::u16string& walk, const std::error_code& file,
                             const std::u16string& folder) {
  if (!walk.empty() || !file) return walk;
  if (file == make_error_code(platform::FileRefusal::kOutsideFolder))
    return u"it lies outside the folder " + PathAsShown(folder) + u" (a link leads out of it)";
  return platform::FromUtf8(file.message());
}

void LogTo(CLogBase* log, const std::u16string& line) {
  if (log) log->Log(line);
}

// The start of the panel's file form: the byte-order mark FF FE and the XML
// declaration, in UTF-16 little-endian; the elements follow in the same.
constexpr char kPanelDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";

// UTF-8 (whole characters, as the target makes them) as UTF-16
// little-endian, appended.
void AppendUtf16LE(std::string_view utf8, std::string* out) {
  out->reserve(out->size() + 2 * utf8.size());
  auto unit = [out](uint32_t c) {
    out->push_back(static_cast<char>(c & 0xFF));
    out->push_back(static_cast<char>(c >> 8));
  };
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t c;
    size_t length;
    if (b < 0x80) {
      c = b;
      length = 1;
    } else if (b < 0xE0) {
      c = b & 0x1F;
      length = 2;
    } else if (b < 0xF0) {
      c = b & 0x0F;
      length = 3;
    } else {
      c = b & 0x07;
      length = 4;
    }
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += length;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
}

// The type names the writer gives values, which need neither a check nor
// escaping.
bool IsOwnTypeName(std::u16string_view type) {
  static constexpr std::u16string_view kBool = kObjectXmlBool, kFloat = kObjectXmlFloat,
                                       kArray = kObjectXmlArray, kObject = kObjectXmlObject,
                                       kInteger = kObjectXmlInteger, kUInteger = kObjectXmlUInteger;
  switch (type.size()) {
    case 4:
      return type == kBool;
    case 5:
      return type == kFloat || type == kArray;
    case 6:
      return type == kObject;
    case 7:
      return type == kInteger;
    case 8:
      return type == kUInteger;
    default:
      return false;
  }
}

// The bytes kept between writes are handed to the file in pieces of about
// this size.
constexpr size_t kFlushBytes = 256 * 1024;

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
  LogLine(platform::FormatW(u"%s Save Warning: member \"%s\" left out: %s", shownPath_.c_str(), name.c_str(),
                            why));
}

HRESULT XmlSaveTarget::WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker) {
  path_ = ObjectXmlFilePath(folder_, baseName);
  shownPath_ = PathAsShown(path_);
  failure_.clear();
  tooLarge_ = false;
  std::u16string why;
  std::error_code fileError;  // the file's own failure
  HRESULT hr = walker ? S_OK : E_INVALIDARG;
  platform::AtomicFileWriter file;
  if (SUCCEEDED(hr)) {
    if ((fileError =
             file.OpenWithin(platform::ResolvePath(std::u16string_view(path_)), WithinFolder(folder_))))
      hr = FromError(fileError);
  }
  if (SUCCEEDED(hr)) {
    walker_ = walker;
    file_ = &file;
    hr = Build();
    fileError = fileError_;
    // A walk that could not hand out the whole tree is not saved.
    if (SUCCEEDED(hr)) hr = walker->WalkResult(&why);
    if (SUCCEEDED(hr)) {
      if ((fileError = Flush())) hr = FromError(fileError);
    }
    if (SUCCEEDED(hr)) {
      if ((fileError = file.Commit())) hr = FromError(fileError);
    }
    walker_ = nullptr;
    file_ = nullptr;
  }
  xml_.Clear();
  wide_.clear();
  openCount_ = 0;
  if (FAILED(hr)) {
    file.Abandon();
    failure_ = FailureReason(why, fileError, folder_);
    if (tooLarge_)
      failure_ = platform::FormatW(u"it would be larger than %u MiB, the most one save may write",
                                   static_cast<unsigned>(maxBytes_ >> 20));
    LogLine(platform::FormatW(u"%s Save Error: %8.8X - the file was not written%s%s", shownPath_.c_str(),
                              static_cast<unsigned>(hr), failure_.empty() ? u"" : u": ", failure_.c_str()));
    return hr;
  }
  return leftOut_ ? S_FALSE : S_OK;
}

HRESULT XmlSaveTarget::Build() {
  xml_.Clear();
  wide_.clear();
  openCount_ = 0;
  depth_ = 0;
  leftOut_ = false;
  rootWritten_ = false;
  fileError_.clear();
  if (form_ == XmlSaveForm::kPanel) {
    wide_.assign("\xFF\xFE", 2);
    AppendUtf16LE(kPanelDeclaration, &wide_);
  }
  RETURN_IF_FAILED(platform::CallGuarded([&] { WriteMembers(); }));
  if (fileError_) return FromError(fileError_);
  return rootWritten_ ? S_OK : E_FAIL;  // no root element: nothing to write
}

std::error_code XmlSaveTarget::Flush() {
  if (fileError_ || !file_) return fileError_;
  std::string_view bytes = xml_.View();
  if (form_ == XmlSaveForm::kPanel) {
    AppendUtf16LE(bytes, &wide_);
    bytes = wide_;
  }
  // The bound is on what goes to the file: a tree whose objects share
  // their members is walked once per path, however small it is held.
  if (maxBytes_ != 0 && file_->written() + bytes.size() > maxBytes_) {
    tooLarge_ = true;
    fileError_ = std::make_error_code(std::errc::file_too_large);
    return fileError_;
  }
  fileError_ = file_->Write(bytes);
  xml_.Clear();
  if (form_ == XmlSaveForm::kPanel) wide_.clear();
  return fileError_;
}

void XmlSaveTarget::FlushWhenFull() {
  if (xml_.size() >= kFlushBytes) Flush();
}

void XmlSaveTarget::WriteLineBreak() {
  // The document itself holds no text: only elements get layout.
  if (openCount_ > 0) xml_ += "\r\n";
}

void XmlSaveTarget::WriteIndent() { xml_.Append(static_cast<size_t>(depth_ > 0 ? depth_ : 0), '\t'); }

void XmlSaveTarget::WriteAttribute(const char* start, const std::u16string& value) {
  xml_ += start;
  objxml::AppendAttribute(&xml_, value);
  xml_ += '"';
}

void XmlSaveTarget::WriteTypeAttribute(const char* start, const std::u16string& type) {
  if (!IsOwnTypeName(type)) {
    WriteAttribute(start, type);
    return;
  }
  xml_ += start;
  char* p = xml_.Room(type.size());
  for (char16_t c : type) *p++ = static_cast<char>(c);
  xml_.Grew(type.size());
  xml_ += '"';
}

void XmlSaveTarget::WriteMembers() {
  std::u16string name, type, value, index;
  const std::string kItem = platform::ToUtf8(kObjectXmlItem);
  std::string tag;  // the scalar element's name in UTF-8
  while (!fileError_) {
    if (!walker_->NextMember(&name, &type, &value)) {
      // No more members: close the container, or end at the document.
      walker_->LeaveContainer();
      if (openCount_ == 0) return;
      --depth_;
      WriteLineBreak();
      WriteIndent();
      xml_ += "</";
      xml_ += open_[openCount_ - 1];
      xml_ += '>';
      --openCount_;
      FlushWhenFull();
      continue;
    }
    const bool atDocument = openCount_ == 0;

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
    bool named = !index.empty() || (name.find(u':') == std::u16string::npos && names_.IsName(name));
    if (!named && form_ == XmlSaveForm::kPanel && !atDocument && index.empty() && !name.empty() &&
        objxml::IsXmlText(name)) {
      index.swap(name);
      name = kObjectXmlItem;
      named = true;
    }
    const bool typeWritable = type.empty() || IsOwnTypeName(type) || objxml::IsXmlText(type);
    const std::u16string& member = index.empty() ? name : index;  // as log lines name it

    if (walker_->IsContainerType(type)) {
      // A container: its members go inside it.
      if (!walker_->EnterContainer()) continue;
      const char16_t* refused = !named                       ? u"not an element name"
                                : !typeWritable              ? u"its type cannot be written"
                                : atDocument && rootWritten_ ? u"the document refused it"
                                                             : nullptr;
      if (refused) {
        LeftOut(member, refused);
        walker_->LeaveContainer();
        continue;
      }
      if (depth_ != 0) WriteLineBreak();
      WriteIndent();
      if (open_.size() <= openCount_) open_.emplace_back();
      std::string& open = open_[openCount_++];
      open.clear();
      if (index.empty()) {
        objxml::AppendName(&open, name);
      } else {
        open = kItem;
      }
      xml_ += '<';
      xml_ += open;
      if (!index.empty()) WriteAttribute(" Index=\"", index);
      if (!type.empty()) WriteTypeAttribute(" Type=\"", type);
      xml_ += '>';
      rootWritten_ = true;
      std::u16string why;
      if (walker_->MembersLeftOut(&why)) {
        leftOut_ = true;
        LogLine(platform::FormatW(u"%s Save Warning: the members of \"%s\" left out: %s", shownPath_.c_str(),
                                  member.c_str(), why.c_str()));
      }
      ++depth_;
      continue;
    }

    // A scalar: its value is the element's text (which is checked as it is
    // written).
    const char16_t* refused = !named ? u"not an element name"
                              : !typeWritable || (atDocument && rootWritten_)
                                  ? (!objxml::IsXmlText(value) ? u"its text holds characters XML cannot carry"
                                     : !typeWritable           ? u"its type cannot be written"
                                                               : u"the document refused it")
                                  : nullptr;
    if (refused) {
      LeftOut(member, refused);
      continue;
    }
    const size_t start = xml_.size();
    WriteLineBreak();
    WriteIndent();
    const std::string* element = &kItem;
    if (index.empty()) {
      tag.clear();
      objxml::AppendName(&tag, name);
      element = &tag;
    }
    xml_ += '<';
    xml_ += *element;
    if (!type.empty()) WriteTypeAttribute(" Type=\"", type);
    if (!index.empty()) WriteAttribute(" Index=\"", index);
    xml_ += '>';
    if (!objxml::AppendContentIfXml(&xml_, value)) {
      xml_.Truncate(start);
      LeftOut(member, u"its text holds characters XML cannot carry");
      continue;
    }
    xml_ += "</";
    xml_ += *element;
    xml_ += '>';
    rootWritten_ = true;
    FlushWhenFull();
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
  std::u16string why;
  std::error_code fileError;
  hr = platform::CallGuarded([&] {
    if (SUCCEEDED(hr)) hr = platform::CreateMxXmlWriter(writer_.AddressOf());
    if (SUCCEEDED(hr)) content_ = ComPtr<ISAXContentHandler>::QueryFrom(writer_);
    if (SUCCEEDED(hr) && !content_) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) hr = platform::CreateSaxAttributes(attributes_.AddressOf());
    if (SUCCEEDED(hr)) hr = writer_->put_indent(VARIANT_TRUE);
    if (SUCCEEDED(hr)) hr = writer_->put_output(ComVariant());
    if (SUCCEEDED(hr)) hr = content_->startDocument();
    if (SUCCEEDED(hr)) hr = WriteMembers();
    // A walk that could not hand out the whole tree is not saved.
    if (SUCCEEDED(hr)) hr = walker_->WalkResult(&why);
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
      hr = ReplaceFile(folder_, path, bytes, &fileError);
    }
    return hr;
  });
  walker_ = nullptr;
  if (FAILED(hr)) {
    why = FailureReason(why, fileError, folder_);
    LogTo(log_,
          platform::FormatW(u"%s Save Error: %8.8X - the file was not written%s%s", PathAsShown(path).c_str(),
                            static_cast<unsigned>(hr), why.empty() ? u"" : u": ", why.c_str()));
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
