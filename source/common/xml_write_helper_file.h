// File sides of the object XML writer: they ask a walker
// (xml_write_helper.h) for the members of a tree and write the file.
//
//   CJavascriptXMLWriter walker(config);
//   XmlSaveTarget target(projectFolder, &log);
//   HRESULT hr = target.WriteFile(u"Config", &walker);   // Config.xml
//
// XmlSaveTarget writes the element form, laid out with CR LF and TABs: on
// the desktop UTF-8 without an XML declaration; in the panel's form
// (XmlSaveForm::kPanel, what the device builds write) UTF-16 little-endian
// after the byte-order mark FF FE, starting with the XML declaration. Its
// bytes are made straight from the walk, each member's after the last (no
// document tree), and go to the file as they are made: time is linear in
// the size of the file, and memory does not grow with it.
// CXMLWriter writes the attribute form, UTF-16 little-endian with a
// byte-order mark.
//
// The device builds save through CDOMWriter and SaveObjectXmlFile, which
// are the panel's form of XmlSaveTarget:
//
//   CDOMWriter writer(projectFolder, &log);
//   SaveObjectXmlFile(&writer, u"Schedules", &walker);   // Schedules.xml
//
// A file is replaced atomically: the new content goes to a temporary file in
// the same folder, which is renamed over the old one, so a failed or
// interrupted save leaves the old file whole. What a target writes stays in
// its folder: a file that a link leads out of it is refused. A failure is returned and
// logged; a walk that could not hand out the whole tree (the script ran out
// of memory or time while its values were read) is such a failure. Members that the format cannot hold (names
// that are not XML names, text that XML cannot carry) are left out and logged, and the save answers S_FALSE.
// In the panel's form a member whose name is no XML name ("3a", "two words") is not left out but written as
// an `item` element with the name as its `Index`, which the reader takes as the member's name; only an empty
// name and names XML cannot carry as an attribute value are left out there.
#pragma once

#include <string>
#include <vector>

#include "common/atrivo.h"
#include "common/xml_write_helper.h"
#include "common/xml_write_text.h"
#include "platform/files/files.h"
#include "platform/xml/mx_writer.h"

// Which of the element form's two file forms a target writes.
enum class XmlSaveForm {
  kDesktop,  // UTF-8, no declaration; members with names XML cannot hold are left out
  kPanel,    // FF FE, UTF-16LE, the XML declaration; such members are `item` elements
};

// The form of the targets made without one: the desktop's, unless a device
// build of the objects library chose the panel's when it was loaded (so
// that every file the library saves there, Config, Schedules,
// PublicHolidays, Users and Security among them, is in the panel's form).
// Any thread.
void SetDefaultXmlSaveForm(XmlSaveForm form);
XmlSaveForm DefaultXmlSaveForm();

class XmlSaveTarget {
 public:
  // `log` receives a line for each failure and each member left out; not
  // owned, may be null. The form is DefaultXmlSaveForm() at construction.
  explicit XmlSaveTarget(std::u16string folder, CLogBase* log = nullptr);
  XmlSaveTarget(std::u16string folder, CLogBase* log, XmlSaveForm form);
  ~XmlSaveTarget();
  XmlSaveTarget(const XmlSaveTarget&) = delete;
  XmlSaveTarget& operator=(const XmlSaveTarget&) = delete;

  // Writes the walker's tree to the folder under the base name (".xml"
  // appended unless it ends with exactly ".xml"). S_OK; S_FALSE when members
  // were left out; else the failure, with the old file untouched. Log lines
  // name the file by its path as this system writes it.
  HRESULT WriteFile(const std::u16string& baseName, CXMLWriteHelperBase* walker);
  // After a WriteFile that failed: why, as its log line says it (the
  // system's reason, "Is a directory", or why the walk stopped); empty
  // otherwise. And the file, named as the log names it.
  const std::u16string& Failure() const { return failure_; }
  // The most bytes one WriteFile may put into its file (0: no bound, the
  // default); past it the write fails ("it would be larger than ...") and
  // leaves nothing behind.
  void SetMaxFileBytes(unsigned long long bytes) { maxBytes_ = bytes; }
  const std::u16string& ShownPath() const { return shownPath_; }

 private:
  HRESULT Build();
  void WriteMembers();
  // Layout before a member element or an end tag: a line break, and a TAB
  // for each container open below the document.
  void WriteLineBreak();
  void WriteIndent();
  // ` Name="value"`, from `start` (` Name="`) on, the value escaped.
  void WriteAttribute(const char* start, const std::u16string& value);
  void WriteTypeAttribute(const char* start, const std::u16string& type);
  void LeftOut(const std::u16string& name, const char16_t* why);
  void LogLine(const std::u16string& line);
  // Hands the bytes made so far to the file, at once or once there are
  // many of them; what the file answers ends the walk.
  void FlushWhenFull();
  std::error_code Flush();

  CXMLWriteHelperBase* walker_ = nullptr;  // the caller's, for the current write
  std::u16string folder_;
  int depth_ = 0;  // containers open below the document
  CLogBase* log_;
  XmlSaveForm form_;
  std::u16string path_;       // of the current write, as the system's code builds it
  std::u16string shownPath_;  // the same for log lines
  std::u16string failure_;    // why the last write failed
  bool leftOut_ = false;
  bool rootWritten_ = false;
  unsigned long long maxBytes_ = 0;
  bool tooLarge_ = false;
  platform::AtomicFileWriter* file_ = nullptr;  // of the current write
  std::error_code fileError_;
  // The file's bytes not yet written, and in the panel's form their UTF-16;
  // kept from one write to the next.
  objxml::Output xml_;
  std::string wide_;
  // The names of the open elements (UTF-8), innermost last; the strings
  // beyond the count are kept for reuse.
  std::vector<std::string> open_;
  size_t openCount_ = 0;
  objxml::ElementNames names_;
};

// The device builds' writer: the panel's form of the target. One writer
// may save several files in turn (the schedules' save writes
// "PublicHolidays" and then "Schedules").
class CDOMWriter : public XmlSaveTarget {
 public:
  explicit CDOMWriter(std::u16string folder, CLogBase* log = nullptr)
      : XmlSaveTarget(std::move(folder), log, XmlSaveForm::kPanel) {}
};

// Writes the walker's tree to the writer's folder under the root name, as
// XmlSaveTarget::WriteFile does; the result is that of WriteFile (the
// device builds' callers look only at the log). E_POINTER without a writer.
HRESULT SaveObjectXmlFile(CDOMWriter* writer, const std::u16string& rootName, CXMLWriteHelperBase* walker);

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
