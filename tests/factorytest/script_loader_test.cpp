// The test-script loader on fixture scripts: what each element makes of
// its text, how states and entries are keyed, and how a bad script is
// reported (with the line of the fault).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "factorytest/arm_handler.h"
#include "factorytest/test_text.h"
#include "platform/base/strings.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace fabrio {
namespace {

// What the loader gives an engine, kept for inspection.
struct LoadedScript : ScriptSink {
  // The startup name is kept exactly as the script wrote it, spaces and case included; matching it
  // to a state is left to the lookup in State.
  void SetStartupState(const std::u16string& name) override { startup = name; }
  // operator[] followed by assignment means a later state whose name StateNameLess treats as equal
  // replaces the earlier one.
  void AddState(const CARMmonState& state) override { states[state.GetName()] = state; }
  void DefineVariable(const std::u16string& name, const CVariable& variable) override {
    // The map keeps the result of Clone(), so each entry holds the variable's own copy rather than
    // the caller's object.
    variables[name] = variable.Clone();
  }

  // Returns null when no state matches. The lookup goes through StateNameLess, so " B OOT " finds
  // the state tagged "boot" in the first case.
  const CARMmonState* State(const std::u16string& name) const {
    const auto found = states.find(name);
    return found == states.end() ? nullptr : &found->second;
  }
  // The state's entries in their order: "<message text> -> <next> [<command>]".
  std::vector<std::string> Entries(const std::u16string& name) const {
    // An unknown state yields an empty list, so a mistyped name shows up as a mismatch in
    // EXPECT_EQ rather than a crash.
    std::vector<std::string> out;
    if (const CARMmonState* state = State(name)) {
      // Entries are listed in the order ForEachEntry gives them, not script order. In the cases
      // "ARM" comes before "ARMMON>", and "ARMMON>READY" before "IP&COOK".
      state->ForEachEntry([&](const CARMmonMessage& message, const CARMmonStateEntry& entry) {
        out.push_back(Utf8(message.GetText()) + " -> " + Utf8(entry.GetNextState()) + " [" +
                      Utf8(entry.GetCommand()) + "]");
      });
    }
    return out;
  }

  std::u16string startup;
  // StateNameLess is both the key order and the lookup rule, which is why State finds names
  // written with other spacing or case.
  std::map<std::u16string, CARMmonState, StateNameLess> states;
  VariableMap variables;
};

// One fixture script with either a check or an expected error. check and error are meant to be
// used one at a time.
struct LoaderCase {
  const char* name;
  const char* xml;
  // Checks a script that loaded; null when the load must fail.
  std::function<void(const LoadedScript&)> check;
  // A text the failure's message must hold.
  const char* error = nullptr;
};

// A case is shown by its name in the test list and in failures.
void PrintTo(const LoaderCase& c, std::ostream* out) { *out << c.name; }

// Message texts in the expectations are the loader's form: upper-cased with spaces removed. For
// example "IP" + "&" + "Co" + " ok" becomes "IP&COOK".
const LoaderCase kLoaderCases[] = {
    {"state names are compared normalised",
     R"(<S><STARTUPSTATE> B OOT </STARTUPSTATE>
<STATE><TAG>boot</TAG><ENTRY><MESSAGE>x</MESSAGE><NEXTSTATE>Boot</NEXTSTATE></ENTRY></STATE></S>)",
     [](const LoadedScript& s) {
       // The raw " B OOT " is stored, and the next two checks show it still resolves to "boot".
       EXPECT_EQ(Utf8(s.startup), " B OOT ");
       ASSERT_NE(s.State(s.startup), nullptr);
       EXPECT_EQ(Utf8(s.State(s.startup)->GetName()), "boot");  // the name as written
     }},
    {"the shorter prefix is tried first",
     R"(<S><STATE><TAG>s</TAG>
<ENTRY><MESSAGE>ARMmon&gt; </MESSAGE><NEXTSTATE>prompt</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>ARM</MESSAGE><NEXTSTATE>arm</NEXTSTATE></ENTRY></STATE></S>)",
     [](const LoadedScript& s) {
       // The entity &gt; is decoded and the trailing space is gone, so "ARMmon&gt; " is shown as
       // "ARMMON>".
       EXPECT_EQ(s.Entries(u"s"), (std::vector<std::string>{"ARM -> arm []", "ARMMON> -> prompt []"}));
     }},
    {"commands: line feed, NoCR, a second COMMAND",
     R"(<S><STATE><TAG>s</TAG>
<ENTRY><MESSAGE>a</MESSAGE><COMMAND>reset</COMMAND><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>b</MESSAGE><COMMAND NoCR="TRUE">reset</COMMAND><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>c</MESSAGE><COMMAND>tail</COMMAND><COMMAND NoCR="true">head </COMMAND><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>d</MESSAGE><COMMAND>first</COMMAND><COMMAND>second</COMMAND><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>e</MESSAGE><COMMAND noCR="no">x</COMMAND><NEXTSTATE>n</NEXTSTATE></ENTRY>
</STATE></S>)",
     [](const LoadedScript& s) {
       // A plain COMMAND gains "\n". NoCR="TRUE" or "true" suppresses it. A NoCR command after
       // another is put in front ("head tail\n"). A second plain COMMAND replaces the first. The
       // lower-case attribute noCR is not read as NoCR, so "x" still gets "\n".
       EXPECT_EQ(s.Entries(u"s"),
                 (std::vector<std::string>{"A -> n [reset\n]", "B -> n [reset]", "C -> n [head tail\n]",
                                           "D -> n [second\n]", "E -> n [x\n]"}));
     }},
    {"MESSAGE wins over TEMPLATE; an entry with neither is dropped",
     R"(<S><STATE><TAG>s</TAG>
<ENTRY><MESSAGE>ok</MESSAGE><PARAMETRIZEDMESSAGE><TEMPLATE>IP @addr=1 ok</TEMPLATE>
<MESSAGEPARAMETER Name="@addr" Type="STRING">$A</MESSAGEPARAMETER></PARAMETRIZEDMESSAGE><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><NEXTSTATE>dropped</NEXTSTATE></ENTRY></STATE></S>)",
     [](const LoadedScript& s) { EXPECT_EQ(s.Entries(u"s"), (std::vector<std::string>{"OK -> n []"})); }},
    {"a template parameter matches its declaration without regard to case",
     R"(<S><STATE><TAG>s</TAG><ENTRY><PARAMETRIZEDMESSAGE><TEMPLATE>IP @addr=0.0.0.0</TEMPLATE>
<MESSAGEPARAMETER Name="@ADDR" Type="STRING">$A</MESSAGEPARAMETER></PARAMETRIZEDMESSAGE>
<NEXTSTATE>n</NEXTSTATE></ENTRY></STATE></S>)",
     [](const LoadedScript& s) {
       // The template keeps only "IP@ADDR=": spaces are dropped, case is raised, and the value
       // after '=' is not part of the text.
       EXPECT_EQ(s.Entries(u"s"), (std::vector<std::string>{"IP@ADDR= -> n []"}));
     }},
    {"a template parameter that is not declared",
     R"(<S>
<STATE><TAG>s</TAG><ENTRY><PARAMETRIZEDMESSAGE><TEMPLATE>IP @addr=0.0.0.0</TEMPLATE>
<MESSAGEPARAMETER Name="@adr" Type="STRING">$A</MESSAGEPARAMETER></PARAMETRIZEDMESSAGE>
<NEXTSTATE>n</NEXTSTATE></ENTRY>
</STATE></S>)",
     nullptr, "Line # 5, Parameters don`t match\n"},
    {"an unknown VARIABLE type, with its line",
     R"(<S>
<VARIABLE Name="$A" Type="INTEGER">1</VARIABLE>
<VARIABLE Name="$B" Type="DATE">1</VARIABLE>
</S>)",
     nullptr, "Line # 3, Unknown type \"DATE\" of variable $B\n"},
    {"a required attribute is matched by its exact name",
     R"(<S>
<state><TAG>s</TAG><ENTRY><PARAMETRIZEDMESSAGE><TEMPLATE>x @a=1</TEMPLATE>
<MESSAGEPARAMETER name="@a" Type="STRING">$A</MESSAGEPARAMETER></PARAMETRIZEDMESSAGE></ENTRY></state></S>)",
     nullptr, "Line # 3, Attribute Name missing\n"},
    {"malformed XML", "<S>\n<STATE>\n</S>\n", nullptr, "Failed to load script file "},
    {"text split by the reader is joined before it is taken",
     R"(<S><STATE><TAG>s</TAG>
<ENTRY><MESSAGE>IP<!-- a comment -->&amp;<![CDATA[Co]]> ok</MESSAGE><NEXTSTATE>n</NEXTSTATE></ENTRY>
<ENTRY><MESSAGE>ARMmon&gt; ready</MESSAGE><NEXTSTATE>n</NEXTSTATE></ENTRY></STATE></S>)",
     [](const LoadedScript& s) {
       // The comment vanishes, and the entity and CDATA pieces join one text before upper-casing.
       EXPECT_EQ(s.Entries(u"s"), (std::vector<std::string>{"ARMMON>READY -> n []", "IP&COOK -> n []"}));
     }},
    {"an element without text takes the white space after it",
     "<S><STATE><TAG>s</TAG>\n<ENTRY><MESSAGE>m</MESSAGE><COMMAND/>\n  <NEXTSTATE>n</NEXTSTATE>\n"
     "<DBLOG><STOREDPROCEDURE><NAME>P</NAME>"
     "<PARAMETER Name=\"@a\" Type=\"STRING\"/>\n<PARAMETER Name=\"@b\" Type=\"STRING\"/>\n  "
     "<PARAMETER Name=\"@c\" Type=\"STRING\">lit</PARAMETER></STOREDPROCEDURE></DBLOG></ENTRY></STATE>\n"
     "<VARIABLE Name=\"$V\" Type=\"STRING\">kept</VARIABLE><VARIABLE Name=\"$W\" Type=\"STRING\"/><X/></S>",
     [](const LoadedScript& s) {
       // The empty COMMAND takes the "\n  " that follows it as its text, and then gets the usual
       // "\n" appended.
       EXPECT_EQ(s.Entries(u"s"), (std::vector<std::string>{"M -> n [\n  \n]"}));
       const CARMmonState* state = s.State(u"s");
       ASSERT_NE(state, nullptr);
       state->ForEachEntry([](const CARMmonMessage&, const CARMmonStateEntry& entry) {
         const ParameterTable& p = entry.GetProcedureParameters();
         EXPECT_EQ(Utf8(entry.GetProcedureName()), "P");
         EXPECT_EQ(Utf8(p.at(u"@A").text), "");      // exactly one line feed: empty
         EXPECT_EQ(Utf8(p.at(u"@b").text), "\n  ");  // anything else: as it is
         EXPECT_EQ(Utf8(p.at(u"@c").text), "lit");
         EXPECT_EQ(p.at(u"@c").type, kStringType);
       });
       // A VARIABLE without text of its own keeps the previous one's.
       EXPECT_EQ(Utf8(s.variables.at(u"$w")->GetText()), "kept");
     }},
};

// Each parameterised case gets its own temporary folder, so every case writes the same
// "script.xml" without clashing.
class FactoryScriptLoaderTest : public ::testing::TestWithParam<LoaderCase> {
 protected:
  test_support::TempFolder folder{"fabrio-script"};
};

TEST_P(FactoryScriptLoaderTest, Loads) {
  const LoaderCase& c = GetParam();
  // The fixture text is written to disk first because ReadScriptFile takes a path, not a string.
  ASSERT_TRUE(folder.Write("script.xml", c.xml));
  const std::u16string path = platform::FromUtf8(folder.File("script.xml"));
  LoadedScript script;
  // A case with a check must load without throwing. Only cases without one reach the failure path
  // below.
  if (c.check) {
    ASSERT_NO_THROW(ReadScriptFile(path, &script));
    c.check(script);
    return;
  }
  try {
    ReadScriptFile(path, &script);
    ADD_FAILURE() << "the script loaded";
  } catch (const ARMmonException& error) {
    const std::string text = error.what();
    // rfind with position 0 is a starts-with test: every load failure must open with the file's
    // full path.
    EXPECT_EQ(text.rfind("Failed to load script file " + folder.File("script.xml"), 0), 0u) << text;
    // The case's own text, such as "Line # 3, …", only has to appear somewhere after that prefix.
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
  }
}

// gtest accepts only letters, digits and underscores in parameter names, so "malformed XML"
// becomes "malformed_XML".
INSTANTIATE_TEST_SUITE_P(Fixtures, FactoryScriptLoaderTest, ::testing::ValuesIn(kLoaderCases),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(FactoryScriptLoaderEngineTest, MissingStartupStateStopsTheEngine) {
  test_support::TempFolder folder("fabrio-startup");
  // LUMIVANE_REGISTRY_DIR is set to a path under the temp folder before the engine is built.
  test_support::ScopedVariable registry("LUMIVANE_REGISTRY_DIR", folder.File("registry"));
  ASSERT_TRUE(folder.Write("script.xml",
                           "<S><STARTUPSTATE>Nowhere</STARTUPSTATE><STATE><TAG>Boot</TAG></STATE></S>"));
  const std::u16string path = platform::FromUtf8(folder.File("script.xml"));
  try {
    // The handler is built with null arguments and an empty last string. The missing startup state
    // must make construction itself throw.
    CARMmonHandler engine(u"COM1", path, nullptr, nullptr, u"");
    ADD_FAILURE() << "an engine ran without its startup state";
  } catch (const ARMmonException& error) {
    EXPECT_EQ(std::string(error.what()),
              "Undefined Startup State in script file " + folder.File("script.xml"));
  }
}

// A script that cannot be read is reported with the system's reason. A
// setting that names a device or a pipe is refused before it is read: a
// pipe kept the utility waiting at start-up for a writer, and /dev/zero
// had it read without end.
TEST(FactoryScriptLoaderEngineTest, AFileThatCannotBeReadIsReportedWithTheReason) {
  test_support::TempFolder folder("fabrio-missing");
  // The directory is given an .xml name so the loader receives it as if it were a script.
  ASSERT_TRUE(std::filesystem::create_directory(folder.File("folder.xml")));
  // The FIFO has no writer. The expected "Not a regular file" shows the loader refuses it without
  // opening it for reading.
  ASSERT_EQ(::mkfifo(folder.File("pipe.xml").c_str(), 0600), 0);
  // The symlink resolves to a character device, which must be refused the same way as the pipe.
  std::filesystem::create_symlink("/dev/null", folder.File("device.xml"));
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"none.xml", "No such file or directory"},
      {"folder.xml", "Is a directory"},
      {"pipe.xml", "Not a regular file"},
      {"device.xml", "Not a regular file"},
  };
  // A fresh LoadedScript for each path keeps one failure's partial load out of the next.
  for (const auto& c : cases) {
    LoadedScript script;
    try {
      ReadScriptFile(platform::FromUtf8(folder.File(c.name)), &script);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const ARMmonException& error) {
      // The whole message is compared: path, ".", a blank line, the system's reason and a closing
      // line feed.
      EXPECT_EQ(std::string(error.what()),
                "Failed to load script file " + folder.File(c.name) + ".\n\n" + c.reason + "\n");
    }
  }
}

}  // namespace
}  // namespace fabrio
