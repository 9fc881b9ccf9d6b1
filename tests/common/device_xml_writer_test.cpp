// The device builds' writer (CDOMWriter, SaveObjectXmlFile): the panel's
// file form (byte-order mark, XML declaration, UTF-16LE) read back exactly
// through the object XML reader, members whose names are no XML names kept
// as items, and saves that fail leaving the old file whole.
#include <gtest/gtest.h>

#include <cerrno>

#include "common/xml_reader.h"
#include "common/xml_write_helper_file.h"
#include "object_xml_test_util.h"
#include "platform/files/files.h"

namespace objxml_test {
namespace {

// The text of a file of the panel's form after its two-byte mark.
std::string TextAfterMark(const std::string& bytes) {
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return U8(text);
}

std::string LoadDump(const TempFolder& folder, ScriptEngine& engine, const std::u16string& name) {
  CJScriptReadHelper builder(engine.Global());
  CDOMReader(folder.Folder()).Load(name, &builder);
  EXPECT_EQ(builder.Result(), S_OK);
  return engine.Dump(builder.GetResult());
}

TEST(DeviceXmlWriter, FilesReadBackExactlyThroughTheReader) {
  TempFolder folder;
  ScriptEngine engine;
  // Markup characters, text beyond ASCII (and beyond the 16-bit plane), and
  // member names that are no XML names, at the top and nested.
  ComPtr<IDispatch> value = engine.EvalObject(
      u"({Text: 'a<b & \"c\" caf\\u00e9 \\u4e2d \\ud83d\\ude00', '3a': 7, 'two words': 'x',"
      u"  'a:b': true, Nested: {'3a': {'-': [1, 'z']}, ok: 2.5}, List: [{'9 lives': 'cat'}]})");
  ASSERT_TRUE(value);
  const std::string expected =
      "{Text:\"a<b & \\\"c\\\" caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\",3a:7,two words:\"x\",a:b:true,"
      "Nested:{3a:{-:[1,\"z\"]},ok:2.5},List:[{9 lives:\"cat\"}]}";

  // One writer for two files, as the schedules' save uses it.
  RecordingLog log;
  CDOMWriter writer(folder.Folder(), &log);
  CJavascriptXMLWriter first(value);
  ASSERT_EQ(SaveObjectXmlFile(&writer, u"PublicHolidays", &first), S_OK);
  CJavascriptXMLWriter second(value);
  ASSERT_EQ(SaveObjectXmlFile(&writer, u"Schedules", &second), S_OK);
  EXPECT_TRUE(log.lines.empty());

  for (const char16_t* name : {u"PublicHolidays", u"Schedules"}) {
    SCOPED_TRACE(U8(name));
    EXPECT_EQ(LoadDump(folder, engine, name), expected);
  }

  // The file's form: the mark, the declaration, then the elements.
  const std::string bytes = folder.Read("Schedules.xml");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  const std::string text = TextAfterMark(bytes);
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<root_object Type=\"Object\">", 0), 0u)
      << text;
  EXPECT_NE(text.find("<item Type=\"Integer\" Index=\"3a\">7</item>"), std::string::npos) << text;
  EXPECT_NE(text.find("<item Index=\"3a\" Type=\"Object\">"), std::string::npos) << text;
  EXPECT_NE(text.find("&lt;b &amp; \"c\""), std::string::npos) << text;
}

// A member with no name at all cannot be an item (an empty Index reads as
// "item"), nor can a name XML cannot carry: those are still left out, with
// a log line and S_FALSE, and the rest is written.
TEST(DeviceXmlWriter, NamesThatCannotBeItemsAreLeftOut) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(u"({'': 1, 'x\\u0001': 2, Kept: 3})");
  RecordingLog log;
  CDOMWriter writer(folder.Folder(), &log);
  CJavascriptXMLWriter walker(value);
  EXPECT_EQ(SaveObjectXmlFile(&writer, u"Config", &walker), S_FALSE);
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(LoadDump(folder, engine, u"Config"), "{Kept:3}");
}

// The savers of the library make their targets without a form: a device
// build that chose the panel's form as the default gets it in every file.
TEST(DeviceXmlWriter, TheDefaultFormReachesTargetsMadeWithoutOne) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(u"({'3a': 1})");
  SetDefaultXmlSaveForm(XmlSaveForm::kPanel);
  CJavascriptXMLWriter panel(value);
  const HRESULT panelSave = XmlSaveTarget(folder.Folder()).WriteFile(u"Panel", &panel);
  SetDefaultXmlSaveForm(XmlSaveForm::kDesktop);
  EXPECT_EQ(panelSave, S_OK);
  EXPECT_EQ(folder.Read("Panel.xml").substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(LoadDump(folder, engine, u"Panel"), "{3a:1}");

  CJavascriptXMLWriter desktop(value);
  EXPECT_EQ(XmlSaveTarget(folder.Folder()).WriteFile(u"Desktop", &desktop), S_FALSE);
  EXPECT_EQ(folder.Read("Desktop.xml"), "<root_object Type=\"Object\">\r\n</root_object>");
}

// The new content never replaces the old file unless it is whole: a save
// whose last step fails, and one whose target is a folder, leave what was
// there and no temporary file.
TEST(DeviceXmlWriter, OldFileIntactWhenTheWriteFails) {
  TempFolder folder;
  ScriptEngine engine;
  ComPtr<IDispatch> value = engine.EvalObject(u"({A: 1})");
  const std::string old = "<root_object Type=\"Object\"><Keep>me</Keep></root_object>";
  folder.Write("Users.xml", old);
  std::filesystem::create_directory(folder.File("Security.xml"));

  RecordingLog log;
  CDOMWriter writer(folder.Folder(), &log);
  platform::SetAtomicWriteHookForTesting(FailRename);
  CJavascriptXMLWriter users(value);
  const HRESULT failed = SaveObjectXmlFile(&writer, u"Users", &users);
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(failed, HResultFromErrno(EIO));

  CJavascriptXMLWriter security(value);
  EXPECT_EQ(SaveObjectXmlFile(&writer, u"Security", &security), HResultFromErrno(EISDIR));

  EXPECT_EQ(folder.Read("Users.xml"), old);
  EXPECT_TRUE(std::filesystem::is_directory(folder.File("Security.xml")));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Security.xml", "Users.xml"}));
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(SaveObjectXmlFile(nullptr, u"Users", &users), E_POINTER);
}

}  // namespace
}  // namespace objxml_test
