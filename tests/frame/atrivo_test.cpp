// The application interface of the main frame, as the objects library and
// the project's scripts call it.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/dispatch_helpers.h"
#include "frame/frame_test_support.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/script/script_engine.h"

namespace frame_test {
namespace {

class AtrivoTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    WriteProject();
    frame_ = StartFrame();
    ASSERT_TRUE(frame_->GetGlobal());
  }

  // A script value made by the project's global engine.
  ComPtr<IDispatch> Evaluate(const char16_t* expression) {
    ComPtr<IDispatch> engine;
    EXPECT_EQ(frame_->GetScript(ComBSTR(u"Global"), engine.AddressOf()), S_OK);
    ComVariant result;
    EXPECT_TRUE(
        CallMethodByName2(engine.Get(), u"eval", ComVariant(expression), ComVariant(u"unsafe"), &result));
    return DispatchFromVariant(result);
  }

  static std::u16string Member(IDispatch* object, const char16_t* name) {
    std::u16string text;
    GetStringPropertyByName(object, name, &text);
    return text;
  }

  ComPtr<CMainFrame> frame_;
};

TEST_F(AtrivoTest, GoToPageSetsThePagesLocation) {
  PageWindow* window = Browser()->document->pageWindow.Get();
  EXPECT_EQ(frame_->GoToPage(ComBSTR(u"")), S_OK);
  EXPECT_TRUE(window->locationSets.empty());
  EXPECT_EQ(frame_->GoToPage(ComBSTR(u"Rooms\\Kitchen.html")), S_OK);
  ASSERT_EQ(window->locationSets.size(), 1u);
  EXPECT_EQ(U8(window->locationSets[0]), "file:\\\\" + project_ + "\\Rooms\\Kitchen.html");

  // A page name stays inside the project: relative names that climb out of
  // it were joined to the folder and shown ("../../dev/zero" read the
  // device until the program aborted).
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(project_) / "Rooms");
  fs::create_symlink("/etc/passwd", fs::path(project_) / "Rooms" / "passwd.html");
  const struct {
    const char16_t* name;
    const char* why;
  } kRefused[] = {
      {u"../../../../../../../../dev/zero", "up to a device"},
      {u"Rooms\\..\\..\\Outside.html", "up and out through a subfolder"},
      {u"/etc/passwd", "absolute"},
      {u"file:///etc/passwd", "a URL"},
      {u"Rooms\\passwd.html", "a link inside the project to a file outside"},
      {u"%2e%2e/%2e%2e/Outside.html", "up and out through the URL's escapes"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(frame_->GoToPage(ComBSTR(c.name)), E_ACCESSDENIED);
    EXPECT_TRUE(
        HasTextLine("GoToPage refused \"" + U8(c.name) + "\": the page lies outside the project folder"));
  }
  EXPECT_EQ(window->locationSets.size(), 1u) << "no navigation";
}

// What script logs is taken as a log line holds it: a text of eight
// million characters is its start (it went whole to every output, each
// call seconds long).
TEST_F(AtrivoTest, LogTakesTheStartOfALongText) {
  const std::u16string huge(size_t{8} << 20, u'x');
  ASSERT_EQ(frame_->Log(ComBSTR(std::u16string_view(huge))), S_OK);
  ASSERT_FALSE(TextLines().empty());
  EXPECT_EQ(TextLines().back().size(), kMaxLogLineText);
  EXPECT_EQ(TextLines().back().substr(0, 3), "xxx");
}

TEST_F(AtrivoTest, GetScriptAnswersTheEnginesGlobalObject) {
  ComPtr<IDispatch> script;
  ASSERT_EQ(frame_->GetScript(ComBSTR(u"Global"), script.AddressOf()), S_OK);
  ASSERT_TRUE(script);
  ComVariant started;
  ASSERT_TRUE(GetPropertyByName(script.Get(), u"started", &started));
  EXPECT_EQ(VariantToBool(started), true);
  ComPtr<IDispatch> none;
  EXPECT_EQ(frame_->GetScript(ComBSTR(u"NoSuchEngine"), none.AddressOf()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(frame_->GetScript(ComBSTR(u"Global"), nullptr), E_POINTER);
}

TEST_F(AtrivoTest, LoadScriptRunsMainAndRemoveScriptForgetsTheEngine) {
  WriteFile("Extra.js", "function Main() { RazurOduzi.Log('extra Main'); }\n");
  LONG loaded = 0;
  ASSERT_EQ(frame_->LoadScript(ComBSTR(u"Extra"), ComBSTR(u"Extra.js"), &loaded), S_OK);
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(HasTextLine("extra Main"));
  // The page reaches the new engine by its name.
  ComPtr<IDispatch> onPage = Browser()->document->Named(u"Extra");
  ASSERT_TRUE(onPage);

  ASSERT_EQ(frame_->RemoveScript(ComBSTR(u"Extra")), S_OK);
  ComPtr<IDispatch> gone;
  EXPECT_EQ(frame_->GetScript(ComBSTR(u"Extra"), gone.AddressOf()), S_OK);
  EXPECT_FALSE(gone);
  // The page's name now holds an empty object instead of the engine.
  ComPtr<IDispatch> replaced = Browser()->document->Named(u"Extra");
  EXPECT_TRUE(replaced);
  EXPECT_NE(replaced.Get(), onPage.Get());
}

TEST_F(AtrivoTest, PersistAndUnPersistStayInsideTheProject) {
  ComPtr<IDispatch> levels = Evaluate(u"({ kitchen: 120, hall: 'dim' })");
  ASSERT_TRUE(levels);
  std::filesystem::create_directories(std::filesystem::path(project_) / "Data");
  ASSERT_EQ(frame_->Persist(ComBSTR(u"Levels"), levels.Get()), S_OK);
  ASSERT_EQ(frame_->Persist(ComBSTR(u"Data\\Levels"), levels.Get()), S_OK);
  EXPECT_TRUE(FileExists("Levels.xml"));
  EXPECT_TRUE(FileExists("Data/Levels.xml"));

  ComPtr<IDispatch> back;
  ASSERT_EQ(frame_->UnPersist(ComBSTR(u"Data\\Levels"), back.AddressOf()), S_OK);
  ASSERT_TRUE(back);
  EXPECT_EQ(U8(Member(back.Get(), u"hall")), "dim");
  EXPECT_EQ(U8(Member(back.Get(), u"kitchen")), "120");

  // Names that would leave the project folder are refused, both ways.
  const struct {
    const char16_t* name;
    const char* why;
  } kRefused[] = {
      {u"..\\Outside", "up and out"},
      {u"Data\\..\\..\\Outside", "up and out through a subfolder"},
      {u"\\tmp\\Outside", "absolute with a backslash"},
      {u"/tmp/Outside", "absolute with a slash"},
      {u"C:\\Outside", "a drive"},
      {u"file:\\\\/tmp/Outside", "a URL"},
      {u"", "no name"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(frame_->Persist(ComBSTR(c.name), levels.Get()), E_ACCESSDENIED);
    ComPtr<IDispatch> none;
    EXPECT_EQ(frame_->UnPersist(ComBSTR(c.name), none.AddressOf()), E_ACCESSDENIED);
    EXPECT_FALSE(none);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(root_) / "Outside.xml"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/Outside.xml"));
}

// A save that fails is answered as failed, with why, to the script that
// asked, and its log line names the file as this system writes paths and
// says why (the call was answered as if the file had been saved, and the
// line said only that it was not written).
TEST_F(AtrivoTest, AFailedPersistReachesTheScriptWithItsReason) {
  namespace fs = std::filesystem;
  fs::create_directories(fs::path(project_) / "Levels.xml");  // a folder in the file's place
  const struct {
    const char16_t* name;
    platform::AtomicWriteHook hook;
    int error;
  } kCases[] = {
      {u"Levels", nullptr, EISDIR},
      // The disk full as the file is put in place.
      {u"Scenes", [](const std::string&, const std::string&) { return ENOSPC; }, ENOSPC},
  };
  for (const auto& c : kCases) {
    const std::string name = U8(c.name);
    SCOPED_TRACE(name);
    const std::string path = project_ + "/" + name + ".xml";
    const std::string why = std::strerror(c.error);
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(HResultFromErrno(c.error)));
    platform::SetAtomicWriteHookForTesting(c.hook);
    ComPtr<IDispatch> levels = Evaluate(u"({ kitchen: 120 })");
    EXPECT_EQ(frame_->Persist(ComBSTR(c.name), levels.Get()), HResultFromErrno(c.error));
    EXPECT_TRUE(HasTextLine(path + " Save Error: " + code + " - the file was not written: " + why));
    ComPtr<IDispatch> caught =
        Evaluate((u"(function () { try { RazurOduzi.Persist('" + std::u16string(c.name) +
                  u"', {a: 1}); return {said: 'saved'}; }"
                  u" catch (e) { return {said: e.message, number: e.number}; } })()")
                     .c_str());
    platform::SetAtomicWriteHookForTesting(nullptr);
    ASSERT_TRUE(caught);
    EXPECT_EQ(U8(Member(caught.Get(), u"said")), path + " was not written: " + why);
    EXPECT_EQ(U8(Member(caught.Get(), u"number")), std::to_string(HResultFromErrno(c.error)));
  }
  // A name refused is said to the script too.
  ComPtr<IDispatch> caught = Evaluate(
      u"(function () { try { RazurOduzi.Persist('../Out', {a: 1}); return {said: 'saved'}; }"
      u" catch (e) { return {said: e.message}; } })()");
  ASSERT_TRUE(caught);
  EXPECT_EQ(U8(Member(caught.Get(), u"said")),
            "Persist refused \"../Out\": the file lies outside the project folder");
}

// An object whose parts share their members is written once per path to
// each: sixty levels of {a: o, b: o} are 2^60 paths. One Persist writes at
// most kMaxPersistBytes: past it the script gets the error with why, and
// nothing is left in the project, neither the file nor a temporary one
// (it streamed on, 100 MB a second, into the project's folder).
TEST_F(AtrivoTest, APersistPastItsBoundFailsAndLeavesNothing) {
  namespace fs = std::filesystem;
  // What is checked is where the save stops, not when: the script runs
  // without the time limit a sanitizer's build on a busy machine reaches
  // first.
  const DWORD limit = platform::GetScriptTimeLimit();
  platform::SetScriptTimeLimit(0);
  struct Restore {
    DWORD limit;
    ~Restore() { platform::SetScriptTimeLimit(limit); }
  } restore{limit};
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(project_))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries();
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    platform::SetUnnamedTemporaryFilesForTesting(unnamed);
    ComPtr<IDispatch> caught = Evaluate(
        u"(function () { var o = {v: 'level'}; for (var i = 0; i < 60; i++) o = {a: o, b: o};"
        u" try { RazurOduzi.Persist('Shared', o); return {said: 'saved'}; }"
        u" catch (e) { return {said: e.message}; } })()");
    platform::SetUnnamedTemporaryFilesForTesting(true);
    ASSERT_TRUE(caught);
    EXPECT_EQ(U8(Member(caught.Get(), u"said")),
              project_ +
                  "/Shared.xml was not written: it would be larger than 64 MiB, the most one save may write");
    EXPECT_EQ(entries(), before);
  }
  // What fits is saved as before.
  ComPtr<IDispatch> caught = Evaluate(
      u"(function () { var o = {v: 'level'}; for (var i = 0; i < 8; i++) o = {a: o, b: o};"
      u" try { RazurOduzi.Persist('Shared', o); return {said: 'saved'}; }"
      u" catch (e) { return {said: e.message}; } })()");
  ASSERT_TRUE(caught);
  EXPECT_EQ(U8(Member(caught.Get(), u"said")), "saved");
  EXPECT_TRUE(FileExists("Shared.xml"));
}

// UnPersist of a file that cannot be read says why, to the script and in
// the log (a FIFO threw 0x80070016 with no reason).
TEST_F(AtrivoTest, AFailedUnPersistSaysWhy) {
  ASSERT_EQ(::mkfifo((project_ + "/Fifo.xml").c_str(), 0600), 0);
  ComPtr<IDispatch> caught = Evaluate(
      u"(function () { try { RazurOduzi.UnPersist('Fifo'); return {said: 'read'}; }"
      u" catch (e) { return {said: e.message}; } })()");
  ASSERT_TRUE(caught);
  const std::string why = project_ + "/Fifo.xml was not read: not a regular file";
  EXPECT_EQ(U8(Member(caught.Get(), u"said")), why);
  EXPECT_TRUE(HasTextLine(why));
}

// LoadScript finds a script where the user puts it, beside the user
// script that the configuration's ScriptPath names (or in the folder it
// names, or the project folder without it), and a script it cannot take is
// not loaded: the answer is 0 and the log says why. (ScriptPath named the
// user script file and the name was joined below it, so nothing loaded,
// and a missing file, a FIFO, a folder or a file too large answered 1.)
class LoadScriptTest : public FrameTest {
 protected:
  LONG Load(CMainFrame* frame, const char16_t* id, const char16_t* file) {
    LONG loaded = -1;
    EXPECT_EQ(frame->LoadScript(ComBSTR(id), ComBSTR(file), &loaded), S_OK);
    return loaded;
  }
};

TEST_F(LoadScriptTest, FindsTheScriptBesideTheUserScript) {
  const struct {
    const char* scriptPath;  // empty: none in the configuration
    const char* folder;      // where the scripts are, in the project
  } kCases[] = {
      {"user\\js\\User.js", "user/js/"},  // the example's and the default project's
      {"user\\js", "user/js/"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.scriptPath);
    WriteProject(std::string("<ProjectName>Demo</ProjectName>") +
                 (*c.scriptPath ? std::string("<ScriptPath Type=\"String\">") + c.scriptPath + "</ScriptPath>"
                                : std::string()));
    WriteFile(std::string(c.folder) + "ok.js",
              "function Main() { RazurOduzi.Log('ok Main in ' + 'ok.js'); }\n");
    ComPtr<CMainFrame> frame = StartFrame();
    EXPECT_EQ(Load(frame.Get(), u"Ok", u"ok.js"), 1);
    EXPECT_TRUE(HasTextLine("ok Main in ok.js"));
    ComPtr<IDispatch> engine;
    EXPECT_EQ(frame->GetScript(ComBSTR(u"Ok"), engine.AddressOf()), S_OK);
    EXPECT_TRUE(engine);
    frame->Shutdown();
  }
}

TEST_F(LoadScriptTest, AScriptThatIsNotLoadedAnswersZeroAndSaysWhy) {
  WriteProject("<ProjectName>Demo</ProjectName><ScriptPath Type=\"String\">user\\js\\User.js</ScriptPath>");
  const std::string folder = project_ + "/user/js/";
  ASSERT_EQ(::mkfifo((folder + "fifo.js").c_str(), 0600), 0);
  std::filesystem::create_directory(folder + "folder.js");
  WriteFile("user/js/big.js", std::string((size_t{17} << 20), ' '));
  WriteFile("user/js/broken.js", "function Main( {\n");
  ComPtr<CMainFrame> frame = StartFrame();
  const struct {
    const char16_t* file;
    std::string why;
  } kCases[] = {
      {u"missing.js", "No such file or directory"},
      {u"fifo.js", "not a regular file"},
      {u"folder.js", "Is a directory"},
      {u"big.js", "it is larger than 16 MiB, the most a script may be"},
      {u"broken.js", "the script could not be started"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(U8(c.file));
    EXPECT_EQ(Load(frame.Get(), u"Extra", c.file), 0);
    EXPECT_TRUE(HasTextLine("LoadScript did not load \"" + U8(c.file) + "\" (" + folder + U8(c.file) +
                            "): " + c.why));
    ComPtr<IDispatch> engine;
    EXPECT_EQ(frame->GetScript(ComBSTR(u"Extra"), engine.AddressOf()), S_OK);
    EXPECT_FALSE(engine);
  }
}

// The project's global and user scripts, which the configuration names
// relative to the project folder, are read from inside it alone: a name
// that climbs out of it, or a script that is a link to a file elsewhere,
// is not run (its text reached the log in a script error, and a page
// could read its variables), and the log says why.
TEST_F(LoadScriptTest, TheProjectsOwnScriptsAreReadFromInsideItAlone) {
  namespace fs = std::filesystem;
  const fs::path outside = fs::path(root_) / "Outside";
  fs::create_directories(outside);
  std::ofstream(outside / "evil.js") << "function Main() { RazurOduzi.Log('outside Main ran'); }\n";
  const struct {
    const char* config;   // the configuration's script members
    const char* link;     // a script of the project that is a link outside, or none
    const char* refused;  // the file the log names
  } kCases[] = {
      {"<GlobalScript Type=\"String\">..\\Outside\\evil.js</GlobalScript>", "", "Outside/evil.js"},
      {"<ScriptPath Type=\"String\">..\\Outside\\evil.js</ScriptPath>", "", "Outside/evil.js"},
      {"", "lumivane/js/global.js", "lumivane/js/global.js"},
      {"", "user/js/User.js", "user/js/User.js"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.config) + c.link);
    WriteProject(std::string("<ProjectName>Demo</ProjectName>") + c.config);
    if (*c.link) {
      fs::remove(fs::path(project_) / c.link);
      fs::create_symlink(outside / "evil.js", fs::path(project_) / c.link);
    }
    {
      std::lock_guard<std::mutex> lock(*entriesMutex_);
      entries_->clear();
    }
    ComPtr<CMainFrame> frame = StartFrame();
    EXPECT_FALSE(HasTextLine("outside Main ran"));
    bool said = false;
    for (const std::string& line : TextLines())
      said |= line.find(fs::path(c.refused).filename().string()) != std::string::npos &&
              line.find("it lies outside the project folder") != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(TextLines());
    frame->Shutdown();
    if (*c.link) fs::remove(fs::path(project_) / c.link);
  }
}

// A symbolic link inside the project does not lead script out of it:
// Persist and UnPersist refuse a file that lies elsewhere once links are
// resolved, and LoadScript reads no file from elsewhere.
TEST_F(AtrivoTest, LinksInsideTheProjectDoNotLeadOut) {
  namespace fs = std::filesystem;
  const fs::path outside = fs::path(root_) / "Outside";
  fs::create_directories(outside);
  std::ofstream(outside / "Target.xml") << "kept";
  std::ofstream(outside / "Secret.xml") << "<root_object Type=\"Object\"><pin>4711</pin></root_object>";
  std::ofstream(outside / "evil.js") << "function Main() { RazurOduzi.Log('evil Main'); }\n";
  std::ofstream(fs::path(root_) / "evil.js") << "function Main() { RazurOduzi.Log('evil Main'); }\n";
  const fs::path project(project_);
  fs::create_directory_symlink(outside, project / "Linked");
  fs::create_symlink(outside / "Target.xml", project / "Levels.xml");
  fs::create_symlink(outside / "Secret.xml", project / "Secret.xml");
  fs::create_symlink(outside / "evil.js", project / "evil.js");
  // A link that stays inside is fine.
  fs::create_directories(project / "Data");
  fs::create_directory_symlink(project / "Data", project / "Alias");

  ComPtr<IDispatch> levels = Evaluate(u"({ kitchen: 120 })");
  ASSERT_TRUE(levels);
  const struct {
    const char16_t* name;
    const char* why;
  } kRefused[] = {
      {u"Linked\\Levels", "through a linked folder"},
      {u"Levels", "a linked file"},
      {u"linked\\levels", "through a linked folder, in another letter case"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(frame_->Persist(ComBSTR(c.name), levels.Get()), E_ACCESSDENIED);
  }
  EXPECT_FALSE(fs::exists(outside / "Levels.xml"));
  EXPECT_FALSE(fs::exists(outside / "levels.xml"));
  std::stringstream target;
  target << std::ifstream(outside / "Target.xml").rdbuf();
  EXPECT_EQ(target.str(), "kept");
  EXPECT_TRUE(HasTextLine("Persist refused \"Levels\": the file lies outside the project folder"));

  for (const char16_t* name : {u"Secret", u"Linked\\Secret"}) {
    SCOPED_TRACE(U8(name));
    ComPtr<IDispatch> none;
    EXPECT_EQ(frame_->UnPersist(ComBSTR(name), none.AddressOf()), E_ACCESSDENIED);
    EXPECT_FALSE(none);
  }

  // Scripts named by a page: none of these is read.
  for (const char16_t* file : {u"evil.js", u"Linked\\evil.js", u"..\\evil.js", u"..\\Outside\\evil.js"}) {
    SCOPED_TRACE(U8(file));
    LONG loaded = -1;
    EXPECT_EQ(frame_->LoadScript(ComBSTR(u"Evil"), ComBSTR(file), &loaded), E_ACCESSDENIED);
    EXPECT_EQ(loaded, 0);
    ComPtr<IDispatch> engine;
    EXPECT_EQ(frame_->GetScript(ComBSTR(u"Evil"), engine.AddressOf()), S_OK);
    EXPECT_FALSE(engine);
  }
  EXPECT_FALSE(HasTextLine("evil Main"));
  EXPECT_TRUE(HasTextLine("LoadScript refused \"..\\evil.js\": the file lies outside the project folder"));

  // Inside, through a link that stays inside.
  EXPECT_EQ(frame_->Persist(ComBSTR(u"Alias\\Levels"), levels.Get()), S_OK);
  EXPECT_TRUE(FileExists("Data/Levels.xml"));
}

// A name is the file's name, "%" and all, when it is read as when it is
// written: "%2e%2e\\Secret" read the file above the project, and a file
// saved as "50%41" was read back from "50A.xml".
TEST_F(AtrivoTest, UnPersistReadsTheFileItsNameNames) {
  namespace fs = std::filesystem;
  std::ofstream(fs::path(root_) / "Secret.xml")
      << "<root_object Type=\"Object\"><pin>4711</pin></root_object>";
  std::ofstream(fs::path(project_) / "50A.xml")
      << "<root_object Type=\"Object\"><pin>other</pin></root_object>";
  ComPtr<IDispatch> none;
  EXPECT_EQ(frame_->UnPersist(ComBSTR(u"%2e%2e\\Secret"), none.AddressOf()), S_FALSE);
  EXPECT_FALSE(none);

  ComPtr<IDispatch> levels = Evaluate(u"({ pin: 'saved' })");
  ASSERT_EQ(frame_->Persist(ComBSTR(u"50%41"), levels.Get()), S_OK);
  EXPECT_TRUE(FileExists("50%41.xml"));
  ComPtr<IDispatch> back;
  ASSERT_EQ(frame_->UnPersist(ComBSTR(u"50%41"), back.AddressOf()), S_OK);
  ASSERT_TRUE(back);
  EXPECT_EQ(U8(Member(back.Get(), u"pin")), "saved");
}

TEST_F(AtrivoTest, UnPersistOfAMissingFileAnswersTheReadersStatus) {
  ComPtr<IDispatch> none;
  EXPECT_EQ(frame_->UnPersist(ComBSTR(u"NotThere"), none.AddressOf()), S_FALSE);
  EXPECT_FALSE(none);
}

TEST_F(AtrivoTest, VersionWithoutTheVersionFile) {
  ComPtr<IDispatch> version;
  ASSERT_EQ(frame_->get_Version(version.AddressOf()), S_OK);
  ASSERT_TRUE(version);
  EXPECT_EQ(U8(Member(version.Get(), u"AppVersion")), " 2.6 Build 96");
  EXPECT_EQ(U8(Member(version.Get(), u"CEImageVersion")), "Unknown");
  EXPECT_EQ(U8(Member(version.Get(), u"BootloaderVersion")), "Unknown");
}

TEST_F(AtrivoTest, VersionFromTheVersionFileKeepsItsMembers) {
  WriteFile("RazurOduziVersion.xml",
            "<root_object Type=\"Object\"><RazurOduziVersion>4.1</RazurOduziVersion></root_object>");
  ComPtr<IDispatch> version;
  ASSERT_EQ(frame_->get_Version(version.AddressOf()), S_OK);
  ASSERT_TRUE(version);
  EXPECT_EQ(U8(Member(version.Get(), u"RazurOduziVersion")), "4.1");
  EXPECT_EQ(U8(Member(version.Get(), u"AppVersion")), " 2.6 Build 96");
  ComVariant bootloader;
  EXPECT_TRUE(GetPropertyByName(version.Get(), u"BootloaderVersion", &bootloader));
}

TEST_F(AtrivoTest, PagesFromElsewhereGetNoObjectsLibrary) {
  const struct {
    std::string url;
    bool projects;
  } kPages[] = {
      {"file:\\\\" + project_ + "\\Rooms\\Kitchen.html", true},
      {project_ + "/First.html", true},
      {"file:\\\\" + project_ + "\\..\\Elsewhere.html", false},
      {"file:\\\\" + root_ + "\\Elsewhere.html", false},
      {"about:blank", false},
  };
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.url);
    frame_->Navigate(platform::FromUtf8(page.url));
    EXPECT_EQ(static_cast<bool>(Browser()->document->Named(u"RazurOduzi")), page.projects);
    EXPECT_EQ(static_cast<bool>(Browser()->document->Named(u"Global")), page.projects);
    ComPtr<IDispatch> external;
    frame_->GetExternal(external.AddressOf());
    EXPECT_EQ(static_cast<bool>(external), page.projects);
  }
}

TEST_F(AtrivoTest, CallsFromAnotherThreadRunOnTheUiThread) {
  HRESULT hr = E_FAIL;
  ComPtr<IDispatch> script;
  LONG loaded = 0;
  WriteFile("Worker.js", "function Main() { RazurOduzi.Log('worker Main'); }\n");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    hr = frame_->GetScript(ComBSTR(u"Global"), script.AddressOf());
    frame_->LoadScript(ComBSTR(u"Worker"), ComBSTR(u"Worker.js"), &loaded);
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(script);
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(HasTextLine("worker Main"));
  script = nullptr;
}

TEST_F(AtrivoTest, SmallAnswersOfTheDesktop) {
  EXPECT_EQ(frame_->Calibrate(-1), S_OK);
  EXPECT_TRUE(HasTextLine("Screen Calibration Skipped"));
  BSTR folder = nullptr;
  ASSERT_EQ(frame_->get_ProjectPath(&folder), S_OK);
  EXPECT_EQ(U8(std::u16string_view(folder, SysStringLen(folder))), project_);
  SysFreeString(folder);
  EXPECT_EQ(frame_->get_ProjectPath(nullptr), E_POINTER);
  EXPECT_EQ(frame_->SetLocalTime(nullptr), S_FALSE);
  EXPECT_EQ(frame_->CommitIPSettings(), S_OK);
  ComPtr<IDispatch> document;
  EXPECT_EQ(frame_->get_document(document.AddressOf()), S_OK);
  EXPECT_EQ(document.Get(), static_cast<IDispatch*>(static_cast<IHTMLDocument2*>(Browser()->document.Get())));
  // No keypad window in this program yet.
  ComPtr<IDispatch> keypad;
  EXPECT_EQ(frame_->get_Keypad(keypad.AddressOf()), E_FAIL);
}

TEST_F(FrameTest, UnPersistWithoutARunningProjectAnswersSFalse) {
  ComPtr<CMainFrame> frame = StartFrame();
  ComPtr<IDispatch> none;
  EXPECT_EQ(frame->UnPersist(ComBSTR(u"Levels"), none.AddressOf()), S_FALSE);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace frame_test
