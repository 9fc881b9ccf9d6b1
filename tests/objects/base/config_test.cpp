// The configuration object: Config.xml read from a real project folder,
// keys read with defaults and without regard to case, changed from C++ and
// from script, saved atomically (a failed save reported, the old file
// whole), and the key table used from a library thread while script changes
// it.
#include "objects/base/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/common_test_util.h"
#include "common/dispatch_helpers.h"
#include "common/object_xml_test_util.h"
#include "objects/objects_test_support.h"
#include "platform/base/strings.h"
#include "platform/com/apartment_test_support.h"
#include "platform/files/files.h"
#include "platform/script/script_test_util.h"

namespace {

using apartment_test::Worker;
using common_test::WaitUntil;
using objects_test::FailRename;
using objects_test::IdOf;
using objxml_test::TempFolder;
using platform::FromUtf8;
using platform::MakeComObject;
using platform::ToUtf8;

// ---- Test parts ----

class RecordingLog : public CLogBase {
 public:
  // Locked because the configuration may log from a thread other than the test's.
  void Log(const std::u16string& line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(ToUtf8(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Matches a part anywhere in any recorded line.
  bool Has(const std::string& part) const {
    for (const std::string& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Wraps member elements in a root_object of type Object, with CRLF line ends as in the members.
std::string Doc(const std::string& members) {
  return "<root_object Type=\"Object\">\r\n" + members + "</root_object>";
}

// Converts with VariantChangeType. A true Bool becomes "-1", and a value that cannot be converted
// gives "<no text>".
std::string TextOf(const VARIANT& value) {
  ComVariant text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) return "<no text>";
  return ToUtf8(std::u16string_view(text.bstrVal, SysStringLen(text.bstrVal)));
}

// Each BSTR taken from the array is a copy and is freed here, and so is the array.
std::vector<std::string> KeyNames(CConfigOb* config) {
  SAFEARRAY* names = nullptr;
  EXPECT_EQ(config->GetMemberNames(&names), S_OK);
  std::vector<std::string> out;
  if (!names) return out;
  LONG upper = -1;
  SafeArrayGetUBound(names, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    BSTR name = nullptr;
    SafeArrayGetElement(names, &i, &name);
    out.push_back(ToUtf8(std::u16string_view(name, SysStringLen(name))));
    SysFreeString(name);
  }
  SafeArrayDestroy(names);
  return out;
}

// IdOf resolves the name first. Because a lookup makes an empty key for an unknown name, Put also
// creates new keys.
HRESULT Put(IDispatch* object, const char16_t* name, const VARIANT& value) {
  DISPID id = IdOf(object, name);
  CDispParams params(DISPID_PROPERTYPUT, value);
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, params, nullptr, nullptr,
                        nullptr);
}

class ConfigTest : public ::testing::Test {
 protected:
  // Log and folder are set before any Load or Save.
  void SetUp() override {
    config_->SetLog(&log_);
    config_->SetFolder(folder_.Folder());
  }
  // Clears the write hook even when a test failed before clearing it, so no later test saves
  // through a failing hook.
  void TearDown() override { platform::SetAtomicWriteHookForTesting(nullptr); }

  TempFolder folder_;
  RecordingLog log_;
  ComPtr<CConfigOb> config_ = MakeComObject<CConfigOb>();
};

// ---- Loading ----

struct KeyCase {
  const char* name;
  const char* type;  // the Type attribute; null for none
  const char* text;
  VARTYPE stored;      // the type of the key's value
  const char* asText;  // the value converted to text
};

// Float and Number are stored as decimals. Bool "True" reads back as "-1". Type names match in any
// case. A conversion that fails, and a type that names no scalar, keep the text.
const KeyCase kKeyCases[] = {
    {"PacketDelay", "Integer", "80", VT_I4, "80"},
    {"Limit", "UInteger", "4000000000", VT_UI4, "4000000000"},
    {"Ratio", "Float", "2.5", VT_DECIMAL, "2.5"},
    {"Gain", "Number", "-0.25", VT_DECIMAL, "-0.25"},
    {"Enabled", "Bool", "True", VT_BOOL, "-1"},
    {"StartPage", nullptr, "index.htm", VT_BSTR, "index.htm"},
    {"Lower", "integer", "7", VT_I4, "7"},             // type names in any case
    {"NotANumber", "Integer", "abc", VT_BSTR, "abc"},  // a failed conversion keeps the text
    {"Blank", nullptr, "", VT_BSTR, ""},
    {"Klass", "Lumivane.Thing", "x", VT_BSTR, "x"},  // a class type gives text
};

TEST_F(ConfigTest, LoadTypesEachKeyByItsTypeName) {
  std::string members;
  for (const KeyCase& c : kKeyCases) {
    // Writes the Type attribute only when a type is given, for example <PacketDelay
    // Type="Integer">80</PacketDelay>.
    members += std::string("\t<") + c.name + (c.type ? std::string(" Type=\"") + c.type + "\"" : "") + ">" +
               c.text + "</" + c.name + ">\r\n";
  }
  folder_.Write("Config.xml", Doc(members));
  ASSERT_EQ(config_->Load(), S_OK);

  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(c.name);
    ComVariant value = config_->GetValue(FromUtf8(c.name));
    EXPECT_EQ(value.vt, c.stored);
    EXPECT_EQ(TextOf(value), c.asText);
  }
  // None of these cases, not even the failed conversion, writes to the log.
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(ConfigTest, OnlyScalarsDirectlyUnderTheRootBecomeKeys) {
  // Only the two Title lines become a key. Extra, its child Inner, List and its item do not.
  folder_.Write("Config.xml", Doc("\t<Extra Type=\"Object\">\r\n"
                                  "\t\t<Inner Type=\"Integer\">5</Inner>\r\n"
                                  "\t</Extra>\r\n"
                                  "\t<List Type=\"Array\">\r\n"
                                  "\t\t<item Index=\"0\">a</item>\r\n"
                                  "\t</List>\r\n"
                                  "\t<Title>first</Title>\r\n"
                                  "\t<TITLE>second</TITLE>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);
  // Two spellings of one name are one key: the first spelling, the later value.
  EXPECT_EQ(KeyNames(config_.Get()), std::vector<std::string>{"Title"});
  EXPECT_EQ(TextOf(config_->GetValue(u"title")), "second");
  EXPECT_EQ(config_->GetValue(u"Inner").vt, VT_EMPTY);
  EXPECT_EQ(config_->GetValue(u"Extra").vt, VT_EMPTY);
}

TEST_F(ConfigTest, KeysAreReadWithDefaultsAndWithoutRegardToCase) {
  folder_.Write("Config.xml", Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"
                                  "\t<StartPage>index.htm</StartPage>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);

  // Each spelling finds the key loaded as PacketDelay.
  for (const char16_t* spelling : {u"PacketDelay", u"packetdelay", u"PACKETDELAY"}) {
    ULONG delay = 50;
    EXPECT_TRUE(config_->GetLong(spelling, &delay));
    EXPECT_EQ(delay, 80u);
  }
  ULONG fade = 2000;  // the caller's default stays for a key the file lacks
  EXPECT_FALSE(config_->GetLong(u"DefaultLogicalFade", &fade));
  EXPECT_EQ(fade, 2000u);
  EXPECT_EQ(config_->GetValue(u"DefaultLogicalFade").vt, VT_EMPTY);
  EXPECT_EQ(KeyNames(config_.Get()).size(), 2u) << "reading from C++ creates no key";

  // A VT_BSTR request finds the key through another spelling. A VT_I4 request returns the stored
  // text unchanged.
  ComVariant page = config_->GetValue(u"startpage", VT_BSTR);
  EXPECT_EQ(page.vt, VT_BSTR);
  EXPECT_EQ(TextOf(page), "index.htm");
  ComVariant asNumber = config_->GetValue(u"StartPage", VT_I4);  // does not convert: as stored
  EXPECT_EQ(asNumber.vt, VT_BSTR);

  // Script's lookup ignores case too; a case-sensitive lookup of another
  // spelling is another (new, empty) key.
  EXPECT_EQ(IdOf(config_.Get(), u"PACKETDELAY"), IdOf(config_.Get(), u"PacketDelay"));
  // With fdexNameCaseSensitive, "packetDelay" does not match the loaded key. It becomes a new
  // empty key, added after the others.
  DISPID exact = DISPID_UNKNOWN;
  ComBSTR other(u"packetDelay");
  ASSERT_EQ(config_->GetDispID(other, fdexNameCaseSensitive, &exact), S_OK);
  EXPECT_NE(exact, IdOf(config_.Get(), u"PacketDelay"));
  EXPECT_EQ(KeyNames(config_.Get()), (std::vector<std::string>{"PacketDelay", "StartPage", "packetDelay"}));
}

TEST_F(ConfigTest, GetLongConvertsOrLeavesTheDefault) {
  struct Row {
    const char* what;
    ComVariant value;  // VT_ERROR: no key; VT_EMPTY: made by a lookup
    bool converts;
    ULONG expected;
  };
  ComVariant missing;
  missing.vt = VT_ERROR;
  ComVariant big;
  big.vt = VT_UI4;
  big.ulVal = 4000000000u;
  // A fresh config per row. Text 12 converts. An empty key made by a lookup converts to 0 and
  // counts as found. Text abc, a missing key and a negative number leave the default 7. An
  // unsigned 4000000000 passes through whole.
  const Row rows[] = {
      {"text 12", ComVariant(u"12"), true, 12},
      {"text abc", ComVariant(u"abc"), false, 7},
      {"missing", missing, false, 7},
      {"empty", ComVariant(), true, 0},
      {"negative", ComVariant(LONG{-1}), false, 7},
      {"large unsigned", big, true, 4000000000u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto config = MakeComObject<CConfigOb>();
    if (row.value.vt == VT_EMPTY) {
      IdOf(config.Get(), u"Key");
    } else if (row.value.vt != VT_ERROR) {
      ASSERT_EQ(Put(config.Get(), u"Key", row.value), S_OK);
    }
    ULONG value = 7;
    EXPECT_EQ(config->GetLong(u"Key", &value), row.converts);
    EXPECT_EQ(value, row.expected);
  }
}

// The script key stays. The reloaded PACKETDELAY takes the place of PacketDelay with its spelling
// and its value 90.
TEST_F(ConfigTest, LoadMergesTheFileIntoTheKeys) {
  folder_.Write("Config.xml", Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);
  ASSERT_EQ(Put(config_.Get(), u"AddedByScript", ComVariant(u"kept")), S_OK);
  ASSERT_EQ(Put(config_.Get(), u"packetdelay", ComVariant(LONG{5})), S_OK);

  folder_.Write("Config.xml", Doc("\t<PACKETDELAY Type=\"Integer\">90</PACKETDELAY>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);
  // The file's value and spelling win for the keys it names; the others stay.
  EXPECT_EQ(KeyNames(config_.Get()), (std::vector<std::string>{"PACKETDELAY", "AddedByScript"}));
  EXPECT_EQ(TextOf(config_->GetValue(u"PacketDelay")), "90");
  EXPECT_EQ(TextOf(config_->GetValue(u"AddedByScript")), "kept");
}

TEST_F(ConfigTest, AMissingOrDamagedFileLeavesTheKeys) {
  ASSERT_EQ(Put(config_.Get(), u"Kept", ComVariant(u"yes")), S_OK);
  // No file is not an error: the keys stay and nothing is logged.
  ASSERT_EQ(config_->Load(), S_OK);  // no Config.xml at all
  EXPECT_EQ(TextOf(config_->GetValue(u"Kept")), "yes");
  EXPECT_TRUE(log_.Lines().empty());

  // Cut off in the middle: the keys before the damage are taken, the error
  // is logged, nothing is lost.
  folder_.Write("Config.xml", "<root_object Type=\"Object\">\r\n\t<A Type=\"Integer\">1</A>\r\n\t<B>tw");
  ASSERT_EQ(config_->Load(), S_OK);
  EXPECT_EQ(TextOf(config_->GetValue(u"A")), "1");
  EXPECT_EQ(config_->GetValue(u"B").vt, VT_EMPTY);
  EXPECT_EQ(TextOf(config_->GetValue(u"Kept")), "yes");
  EXPECT_FALSE(log_.Lines().empty());

  // Content that is not XML at all leaves A as read before.
  folder_.Write("Config.xml", "\x01\x02 not xml at all");
  ASSERT_EQ(config_->Load(), S_OK);
  EXPECT_EQ(TextOf(config_->GetValue(u"A")), "1");
}

// A file that cannot be read as XML is reported in one line that names the
// file, the line where there is one, what is wrong, and what is used instead.
struct DamagedFileCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> said;  // parts of the one log line
  const char* keptKey;            // a key read before the damage, or null
};

TEST_F(ConfigTest, ADamagedFileIsReportedWithItsLineAndTheDefaults) {
  const std::string kCutOff = "<root_object Type=\"Object\">\r\n\t<A Type=\"Integer\">1</A>\r\n\t<B>tw";
  // Each case must log one line that contains the file's path and every listed part. Only the
  // cut-off file keeps a key (A = 1) read before the damage.
  const DamagedFileCase cases[] = {
      {"empty", "", {"is empty", "the default settings are used"}, nullptr},
      {"only white space", " \r\n\t\r\n", {"is empty", "the default settings are used"}, nullptr},
      {"only a UTF-16 byte order mark", "\xFF\xFE", {"is empty", "the default settings are used"}, nullptr},
      {"binary",
       std::string("\x01\x02\x00\x7F", 4),
       {"line 1:", "not XML", "0x01", "the default settings are used"},
       nullptr},
      {"text after blank lines",
       "\r\n\r\nhello",
       {"line 3:", "not XML", "'h'", "the default settings are used"},
       nullptr},
      {"UTF-16 text", std::string("\xFF\xFE\x0A\x00x\x00", 6), {"line 2:", "not XML", "'x'"}, nullptr},
      {"cut off",
       kCutOff,
       {"line 3:", "1 setting read before it is used", "the others keep their defaults"},
       "A"},
      {"tags that do not match",
       "<root_object Type=\"Object\">\r\n<A>1</B>",
       {"line 2:", "the default settings are used"},
       nullptr},
  };
  const std::string path = folder_.File("Config.xml");
  for (const DamagedFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh config and log per case, so the single line checked belongs to this case alone.
    ComPtr<CConfigOb> config = MakeComObject<CConfigOb>();
    RecordingLog log;
    config->SetLog(&log);
    config->SetFolder(folder_.Folder());
    folder_.Write("Config.xml", c.bytes);
    EXPECT_EQ(config->Load(), S_OK);
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
    for (const std::string& part : c.said) EXPECT_NE(lines[0].find(part), std::string::npos) << lines[0];
    if (c.keptKey) {
      EXPECT_EQ(TextOf(config->GetValue(FromUtf8(c.keptKey))), "1");
    }
  }
}

// ---- Saving ----

TEST_F(ConfigTest, SaveWritesEveryKeyAndReadsBack) {
  folder_.Write("Config.xml", Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"
                                  "\t<StartPage>index.htm</StartPage>\r\n"
                                  "\t<Gone>x</Gone>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);
  // Creates Backlight_Delay as an unsigned value. The assignment to startpage changes the existing
  // StartPage, which keeps its spelling.
  EXPECT_TRUE(PutUIntPropertyByName(config_.Get(), u"Backlight_Delay", 30));
  ASSERT_EQ(Put(config_.Get(), u"startpage", ComVariant(u"main.htm")), S_OK);
  IdOf(config_.Get(), u"Foo");  // a lookup creates the key, empty
  ComBSTR gone(u"Gone");
  ASSERT_EQ(config_->DeleteMemberByName(gone, 0), S_OK);

  ASSERT_EQ(config_->Save(), S_OK);
  // Save leaves only Config.xml in the folder. Gone is not written, and the empty Foo is written
  // without a Type attribute.
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"Config.xml"}) << "no temporary file is left";
  const std::string saved = folder_.Read("Config.xml");
  EXPECT_EQ(saved.find("Gone"), std::string::npos);
  EXPECT_NE(saved.find("<PacketDelay Type=\"Integer\">80</PacketDelay>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<Foo"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("<Foo Type"), std::string::npos) << saved;

  auto reread = MakeComObject<CConfigOb>();
  reread->SetFolder(folder_.Folder());
  ASSERT_EQ(reread->Load(), S_OK);
  // The expected order is by name, not the order in which the keys were made.
  EXPECT_EQ(KeyNames(reread.Get()),
            (std::vector<std::string>{"Backlight_Delay", "Foo", "PacketDelay", "StartPage"}));
  ULONG delay = 0;
  EXPECT_TRUE(reread->GetLong(u"BACKLIGHT_DELAY", &delay));
  EXPECT_EQ(delay, 30u);
  // The unsigned type survives the round trip, and Foo reads back as empty text.
  EXPECT_EQ(reread->GetValue(u"Backlight_Delay").vt, VT_UI4);
  EXPECT_EQ(TextOf(reread->GetValue(u"StartPage")), "main.htm");
  ComVariant foo = reread->GetValue(u"Foo");
  EXPECT_EQ(foo.vt, VT_BSTR);
  EXPECT_EQ(TextOf(foo), "");
}

TEST_F(ConfigTest, AFailedSaveIsReportedAndLeavesTheOldFile) {
  const std::string original = Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n");
  folder_.Write("Config.xml", original);
  ASSERT_EQ(config_->Load(), S_OK);
  ASSERT_EQ(Put(config_.Get(), u"PacketDelay", ComVariant(LONG{99})), S_OK);

  // FailRename makes the write fail when it renames the new file into place. Save returns the
  // ENOSPC error and logs "Save Error", and Config.xml keeps its old content.
  platform::SetAtomicWriteHookForTesting(&FailRename);
  EXPECT_EQ(config_->Save(), HResultFromErrno(ENOSPC));
  platform::SetAtomicWriteHookForTesting(nullptr);
  EXPECT_EQ(folder_.Read("Config.xml"), original);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"Config.xml"});
  EXPECT_TRUE(log_.Has("Save Error")) << ::testing::PrintToString(log_.Lines());

  // A folder that does not exist, and no folder at all.
  config_->SetFolder(FromUtf8(folder_.File("missing")));
  EXPECT_TRUE(FAILED(config_->Save()));
  config_->SetFolder(u"");
  EXPECT_EQ(config_->Save(), E_UNEXPECTED);
  EXPECT_TRUE(log_.Has("no project folder"));
  EXPECT_EQ(config_->Load(), S_OK);  // nothing to read
  EXPECT_EQ(TextOf(config_->GetValue(u"PacketDelay")), "99");

  // The keys were not touched by the failures: the next save writes them.
  config_->SetFolder(folder_.Folder());
  ASSERT_EQ(config_->Save(), S_OK);
  EXPECT_NE(folder_.Read("Config.xml").find(">99<"), std::string::npos);
}

// ---- From script ----

// A script-visible probe that runs a C++ action and answers its result.
class Probe : public platform::DispatchObject<Probe, IDispatch> {
 public:
  static platform::DispTable<Probe> DispatchMembers() {
    static const platform::DispMember<Probe> kMembers[] = {
        platform::DispMethod(u"Run", 1, &Probe::Run),
    };
    return kMembers;
  }
  // Answers false when no action is set.
  HRESULT Run(VARIANT_BOOL* result) {
    *result = action && action() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  std::function<bool()> action;
};

class ConfigScriptTest : public ConfigTest {
 protected:
  void SetUp() override {
    // The apartment is entered before the base SetUp and left after the base TearDown. The engine
    // is destroyed before both.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ConfigTest::SetUp();
    engine_ = std::make_unique<script_test::TestEngine>();
    engine_->AddItem(u"Config", static_cast<IConfig*>(config_.Get()));
  }
  void TearDown() override {
    engine_.reset();
    ConfigTest::TearDown();
    CoUninitialize();
  }
  std::string Eval(const std::u16string& expression) { return engine_->EvalText(expression); }

  std::unique_ptr<script_test::TestEngine> engine_;
};

TEST_F(ConfigScriptTest, ScriptReadsChangesEnumeratesAndSavesKeys) {
  folder_.Write("Config.xml", Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"
                                  "\t<StartPage>index.htm</StartPage>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);

  // Reads ignore case, and calling Config('STARTPAGE') reads a key. Reading Config.Foo makes an
  // empty key, which script sees as undefined.
  EXPECT_EQ(Eval(u"Config.PacketDelay + 1"), "81");
  EXPECT_EQ(Eval(u"Config.packetdelay"), "80");
  EXPECT_EQ(Eval(u"Config('STARTPAGE')"), "index.htm");
  EXPECT_EQ(Eval(u"typeof Config.Foo"), "undefined");  // looked up: now an empty key
  ASSERT_EQ(engine_->Run(u"Config.StartPage = 'main.htm'; Config.Added = 5; delete Config.PacketDelay;"),
            S_OK);
  // After the deletion, the remaining keys come out in the order they were made, with Foo and
  // Added after StartPage.
  EXPECT_EQ(Eval(u"(function () { var n = []; for (var k in Config) n.push(k); return n.join(); })()"),
            "StartPage,Foo,Added");

  ULONG added = 0;
  EXPECT_TRUE(config_->GetLong(u"added", &added));
  EXPECT_EQ(added, 5u);
  EXPECT_EQ(Eval(u"(Config.Save(), 'saved')"), "saved");
  const std::string saved = folder_.Read("Config.xml");
  EXPECT_EQ(saved.find("PacketDelay"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<StartPage>main.htm</StartPage>"), std::string::npos) << saved;

  // Script sees a failed save as an error.
  platform::SetAtomicWriteHookForTesting(&FailRename);
  // A failing save reaches script as an exception carrying the same ENOSPC-derived HRESULT.
  EXPECT_EQ(Eval(u"(function () { try { Config.Save(); return 'saved'; }"
                 u" catch (e) { return (e.number >>> 0).toString(16); } })()"),
            "8007001c");
  platform::SetAtomicWriteHookForTesting(nullptr);

  // Load from script merges the file again.
  EXPECT_EQ(Eval(u"(Config.Load(), Config.StartPage)"), "main.htm");
}

// A key that holds a function is called with the key table free: a library
// thread reading keys meanwhile is not held up (nor deadlocked) by script.
TEST_F(ConfigScriptTest, AFunctionKeyRunsWithoutTheLock) {
  ASSERT_EQ(Put(config_.Get(), u"PacketDelay", ComVariant(LONG{80})), S_OK);
  auto probe = MakeComObject<Probe>();
  std::atomic<bool> read{false};
  std::unique_ptr<Worker> reader;
  // Starts a thread that reads PacketDelay, then waits up to 5 seconds for it. If the config's
  // lock were held while Config.Hook() runs, the read would wait and Run would answer false.
  probe->action = [&] {
    reader = std::make_unique<Worker>([&] {
      ULONG delay = 0;
      if (config_->GetLong(u"PacketDelay", &delay) && delay == 80) read = true;
    });
    return WaitUntil([&] { return read.load(); }, std::chrono::seconds(5));
  };
  engine_->AddItem(u"Probe", probe.Get());
  EXPECT_EQ(Eval(u"(Config.Hook = function () { return Probe.Run(); }, Config.Hook())"), "true");
  // reader is made only inside the action, so it exists once the hook has run.
  reader->Join();
  EXPECT_TRUE(read.load());
}

// ---- Threads ----

// Script assigns, deletes and reloads keys on its thread while a library
// thread reads them; the run must be clean under ThreadSanitizer.
TEST_F(ConfigScriptTest, KeysAreReadOnALibraryThreadWhileScriptChangesThem) {
  folder_.Write("Config.xml", Doc("\t<PacketDelay Type=\"Integer\">80</PacketDelay>\r\n"));
  ASSERT_EQ(config_->Load(), S_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // PacketDelay is never assigned by the script, and each Load reads 80 from the file again, so
  // every read must see 80. Key3 may or may not exist when it is read.
  Worker reader([&] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    while (!stop) {
      ULONG delay = 0;
      EXPECT_TRUE(config_->GetLong(u"PacketDelay", &delay));
      EXPECT_EQ(delay, 80u);
      config_->GetValue(u"Key3", VT_BSTR);
      KeyNames(config_.Get());
      ++reads;
    }
    CoUninitialize();
  });
  // Every 50th pass reloads the file, which names only PacketDelay. That merge leaves Counter and
  // the Key entries in place.
  ASSERT_EQ(engine_->Run(u"for (var i = 0; i < 300; ++i) {\n"
                         u"  Config['Key' + (i % 7)] = 'v' + i;\n"
                         u"  Config.Counter = i;\n"
                         u"  if (i % 5 == 0) delete Config['Key' + (i % 3)];\n"
                         u"  if (i % 50 == 0) Config.Load();\n"
                         u"}"),
            S_OK);
  EXPECT_TRUE(WaitUntil([&] { return reads.load() > 10; }));
  stop = true;
  reader.Join();
  // Counter holds the last value the loop assigned.
  EXPECT_EQ(Eval(u"Config.Counter"), "299");
}

}  // namespace
