// File sides of the object XML writer: they ask a walker
// (xml_write_helper.h) for the members of a tree and write the file.
//
//   CJavascriptXMLWriter walker(config);
//   XmlSaveTarget target(projectFolder, &log);
//   HRESULT hr = target.WriteFile(u"Config", &walker);   // Config.xml
//
// XmlSaveTarget writes the element form, UTF-8 without an XML declaration,
// laid out with CR LF and TABs. Its bytes are made straight from the walk,
// each member's after the last (no document tree, no UTF-16 text), in time
// and memory linear in the size of the file. CXMLWriter writes the attribute
// form, UTF-16 little-endian with a byte-order mark.
//
// A file is replaced atomically: the new content goes to a temporary file in
// the same folder, which is renamed over the old one, so a failed or
// interrupted save leaves the old file whole. A failure is returned and
// logged. Members that the format cannot hold (names that are not XML names,
// text that XML cannot carry) are left out and logged, and the save answers
// S_FALSE.
#pragma once

#include <string>
#include <vector>

#include "common/atrivo.h"
#include "common/xml_write_helper.h"
#include "common/xml_write_text.h"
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
  HRESULT Build();
  void WriteMembers();
  // Layout before a member element or an end tag: a line break, and a TAB
  // for each container open below the document.
  void WriteLineBreak();
  void WriteIndent();
  // ` Name="value"`, from `start` (` Name="`) on, the value escaped.
  void WriteAttribute(const char* start, const std::u16string& value);
  void LeftOut(const std::u16string& name, const char16_t* why);
  void LogLine(const std::u16string& line);

  CXMLWriteHelperBase* walker_ = nullptr;  // the caller's, for the current write
  std::u16string folder_;
  int depth_ = 0;  // containers open below the document
  CLogBase* log_;
  std::u16string path_;  // of the current write, for log lines
  bool leftOut_ = false;
  std::string xml_;                // the file's bytes
  std::vector<std::string> open_;  // the names of the open elements, innermost last (UTF-8)
  objxml::ElementNames names_;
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
