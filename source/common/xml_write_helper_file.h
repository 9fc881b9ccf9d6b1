// File sides of the object XML writer: they ask a walker
// (xml_write_helper.h) for the members of a tree and write the file.
//
//   CJavascriptXMLWriter walker(config);
//   XmlSaveTarget target(projectFolder, &log);
//   HRESULT hr = target.WriteFile(u"Config", &walker);   // Config.xml
//
// XmlSaveTarget writes the element form, UTF-8 without an XML declaration,
// laid out with CR LF and TABs. CXMLWriter writes the attribute form,
// UTF-16 little-endian with a byte-order mark.
//
// A file is replaced atomically: the new content goes to a temporary file in
// the same folder, which is renamed over the old one, so a failed or
// interrupted save leaves the old file whole. A failure is returned and
// logged. Members that the format cannot hold (names that are not XML names,
// text that XML cannot carry) are left out and logged, and the save answers
// S_FALSE.
#pragma once

#include <string>

#include "common/atrivo.h"
#include "common/xml_write_helper.h"
#include "platform/xml/dom.h"
#include "platform/xml/mx_writer.h"

class XmlSaveTarget {
 public:
  // `log` receives a line for each failure and each member left out; not
  // owned, may be null.
  explicit XmlSaveTarget(std::u16string folder, CLogBase* log = nullptr);
  ~XmlSaveTarget();
  XmlSaveTarget(const XmlSaveTarget&) = delete;
  XmlSaveTarget& operator=(const XmlSaveTarget&) = delete;

  // Writes the walker's tree to the folder under the base name (".xml"
  // appended unless it ends with exactly ".xml"). S_OK; S_FALSE when members
  // were left out; else the failure, with the old file untouched.
  HRESULT WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker);

 private:
  enum class Level { kDocument, kElement };
  HRESULT Build(std::u16string* xml);
  void WriteMembers(IXMLDOMNode* parent, Level level);
  void AppendText(IXMLDOMNode* parent, const std::u16string& text);
  void WriteLineBreak(IXMLDOMNode* parent);
  void WriteIndent(IXMLDOMNode* parent);
  void LeftOut(const std::u16string& name, const char16_t* why);
  void LogLine(const std::u16string& line);

  ComPtr<IXMLDOMDocument2> document_;
  CXMLWriteHelperBase* walker_ = nullptr;  // the caller's, for the current write
  std::u16string folder_;
  int depth_ = 0;  // containers open below the document
  CLogBase* log_;
  std::u16string path_;  // of the current write, for log lines
  bool leftOut_ = false;
};

class CXMLWriter {
 public:
  explicit CXMLWriter(std::u16string folder, CLogBase* log = nullptr);
  virtual ~CXMLWriter();
  CXMLWriter(const CXMLWriter&) = delete;
  CXMLWriter& operator=(const CXMLWriter&) = delete;

  // As XmlSaveTarget::WriteFile, in the attribute form.
  HRESULT WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker);

 protected:
  virtual HRESULT WriteMembers();

 private:
  HRESULT StartOb(const std::u16string& name, const std::u16string& type);
  HRESULT Prop(const std::u16string& name, const std::u16string& value, const std::u16string& type);

  ComPtr<ISAXContentHandler> content_;
  ComPtr<IMXWriter> writer_;
  ComPtr<IMXAttributes> attributes_;
  CXMLWriteHelperBase* walker_ = nullptr;
  std::u16string folder_;
  CLogBase* log_;
  bool leftOut_ = false;
};
