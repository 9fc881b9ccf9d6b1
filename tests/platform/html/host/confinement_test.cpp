// A control kept to a project folder: every way a page goes to another
// page or reads a file it names (location and its methods, navigate, a
// link, the host's own navigation, <script src>, <link>, pictures and
// backgrounds), in every spelling (absolute, "file:" URLs, "..", links out
// of the folder), reaches only files inside it; the rest is refused with a
// log line that says what and why.
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "host_test_support.h"
#include "platform/files/files.h"
#include "platform/html/host/browser_control.h"
#include "platform/html/parser/parser.h"

namespace host_test {
namespace {

class ConfinementTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    platform::html::SetPageLog([this](const std::string& line) { log_.push_back(line); });
    project_ = Path("project");
    outside_ = Path("outside");
    WritePage("outside/secret.html", "<html><body><div id=secret>secret</div></body></html>");
    WriteFile("outside/evil.js", "window.stolen = 'yes';");
    WriteFile("outside/evil.css", "#probe { width: 123px; }");
    WriteImage("outside/pic.png", 40, 30, Qt::red);
    WritePage("project/Other.html", "<html><body><div id=other>other</div></body></html>");
    WriteImage("project/pic.png", 40, 30, Qt::blue);
    ASSERT_EQ(::symlink((outside_ + "/secret.html").c_str(), (project_ + "/out-link.html").c_str()), 0);
    ASSERT_EQ(::symlink(outside_.c_str(), (project_ + "/out-folder").c_str()), 0);
    ASSERT_EQ(::symlink("Other.html", (project_ + "/in-link.html").c_str()), 0);
    ASSERT_TRUE(platform::html::BrowserControl::ConfineReadsOf(
        browser_.Get(), platform::FolderConfinement::Within(std::string_view(project_))));
  }
  void TearDown() override {
    platform::html::SetPageLog(nullptr);
    HostTest::TearDown();
  }

  // The lines logged since the last look that mention `text`.
  int Logged(const std::string& text) {
    int count = 0;
    for (const std::string& line : log_) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  std::string project_;
  std::string outside_;
  std::vector<std::string> log_;
};

TEST_F(ConfinementTest, NoWayOfGoingToAPageLeavesTheProject) {
  const std::string start = WritePage("project/Start.html", R"html(<html><body style="margin:0">
<a id=link href="" style="position:absolute;left:0;top:0;width:100px;height:50px">go</a>
<div id=start>start</div></body></html>)html");
  // Each spelling of a page outside, as script or a link gives it.
  const std::string spellings[] = {
      outside_ + "/secret.html",                              // absolute
      "file:///" + outside_ + "/secret.html",                 // a file URL
      "file:\\\\" + outside_ + "\\secret.html",               // the system's own URL form
      "../outside/secret.html",                               // climbing out
      "file:///" + project_ + "/%2e%2e/outside/secret.html",  // climbing out in escapes
      "out-link.html",                                        // a link in the project to a page outside
      "out-folder/secret.html",                               // below a link to a folder outside
  };
  // Each way a page asks to go there.
  const std::u16string ways[] = {u"location.href = url",
                                 u"location.assign(url)",
                                 u"location.replace(url)",
                                 u"window.navigate(url)",
                                 u"location = url",
                                 u"document.location = url",
                                 u"link"};
  for (const std::string& url : spellings) {
    for (const std::u16string& way : ways) {
      SCOPED_TRACE(url + " by " + U8(way));
      ASSERT_EQ(Navigate(start), S_OK);
      log_.clear();
      if (way == u"link") {
        ById(u"link")->setAttribute(ComBSTR(u"href").Get(), ComVariant(U16(url)), 0);
        Click(10, 10);
      } else {
        Eval(u"var url = '" + U16(url) + u"'; " + way);
      }
      Pump();
      // The page stays, and the log says what was refused.
      EXPECT_EQ(Url(), start);
      EXPECT_TRUE(ById(u"start"));
      EXPECT_FALSE(ById(u"secret"));
      EXPECT_EQ(
          Logged("which is refused: it lies outside the folders pages may be read from (" + project_ + ")"),
          1);
    }
  }
  // Inside the project every way still goes, a link to a page inside too.
  for (const char* inside : {"Other.html", "in-link.html"}) {
    SCOPED_TRACE(inside);
    ASSERT_EQ(Navigate(start), S_OK);
    Eval(u"location.href = '" + U16(inside) + u"'");
    Pump();
    EXPECT_TRUE(ById(u"other"));
  }
}

TEST_F(ConfinementTest, TheHostsOwnNavigationShowsNothingFromOutside) {
  for (const std::string& url : {outside_ + "/secret.html", project_ + "/out-link.html"}) {
    SCOPED_TRACE(url);
    log_.clear();
    ASSERT_EQ(Navigate(url), S_OK);
    EXPECT_FALSE(ById(u"secret"));
    EXPECT_EQ(EvalText(u"document.body.innerHTML"), "");
    EXPECT_EQ(Logged("(it lies outside the folders pages may be read from (" + project_ + "))"), 1);
  }
}

TEST_F(ConfinementTest, APageReadsNoScriptSheetOrPictureFromOutside) {
  const std::string page = WritePage("project/Parts.html", R"html(<html><head>
<link rel=stylesheet href="../outside/evil.css">
<link rel=stylesheet href="out-folder/evil.css">
<script src="file:///)html" + outside_ + R"html(/evil.js"></script>
<script src="out-folder/evil.js"></script>
</head><body style="margin:0">
<div id=probe style="position:absolute;height:10px"></div>
<img id=far src=")html" + outside_ + R"html(/pic.png">
<img id=linked src="out-folder/pic.png">
<img id=near src="pic.png">
<div id=back style="width:40px;height:30px;background-image:url(../outside/pic.png)"></div>
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);
  Render();
  EXPECT_EQ(EvalText(u"typeof window.stolen"), "undefined");
  EXPECT_NE(EvalText(u"document.getElementById('probe').offsetWidth"), "123");
  EXPECT_EQ(EvalText(u"document.getElementById('far').complete"), "false");
  EXPECT_EQ(EvalText(u"document.getElementById('linked').complete"), "false");
  EXPECT_EQ(EvalText(u"document.getElementById('near').complete"), "true");
  const std::string why = "it lies outside the folders pages may be read from (" + project_ + ")";
  EXPECT_EQ(Logged("The style sheet "), 2);
  EXPECT_EQ(Logged("The script "), 2);
  EXPECT_EQ(Logged("The image " + outside_ + "/pic.png is not shown: " + why), 1);
  EXPECT_EQ(Logged("The image " + project_ + "/out-folder/pic.png is not shown: " + why), 1);
  EXPECT_EQ(Logged(why), 2 + 2 + Logged("The image "));
  EXPECT_GE(Logged("The image "), 3);  // the background's too
}

// A sound is opened as the page's other files are: every spelling of a
// file outside, a link in the project to one, and what is no regular file
// (a FIFO, a device, a folder) is refused with a line that says why, once
// per file, and nothing of it blocks; a sound inside is taken (offscreen
// there is no one to hear it).
TEST_F(ConfinementTest, APagePlaysNoSoundFromOutsideNorAnyThatIsNoFile) {
  WriteFile("outside/tone.wav", "RIFF");
  WriteFile("project/tone.wav", "RIFF");
  ASSERT_EQ(::symlink((outside_ + "/tone.wav").c_str(), (project_ + "/out-tone.wav").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (project_ + "/zero.wav").c_str()), 0);
  ASSERT_EQ(::mkfifo((project_ + "/fifo.wav").c_str(), 0600), 0);
  const std::string outsideWhy =
      "is not played: it lies outside the folders pages may be read from (" + project_ + ")";
  const struct {
    std::string src;
    std::string said;  // the end of its line
  } cases[] = {
      {"../outside/tone.wav", outsideWhy},
      {outside_ + "/tone.wav", outsideWhy},
      {"file://" + outside_ + "/tone.wav", outsideWhy},
      {"out-tone.wav", outsideWhy},
      {"out-folder/tone.wav", outsideWhy},
      // A device: outside, and no regular file either (whichever is seen
      // first).
      {"zero.wav", "is not played: "},
      {"/dev/zero", "is not played: "},
      {"fifo.wav", "is not played: not a regular file"},
      {".", "is not played: Is a directory"},
  };
  std::string markup = "<html><body>";
  for (size_t i = 0; i < std::size(cases); ++i)
    markup += "<embed src='" + cases[i].src + "' width=0 height=0 id=s" + std::to_string(i) + ">";
  markup += "<embed src='tone.wav' width=0 height=0 id=near></body></html>";
  ASSERT_EQ(Navigate(WritePage("project/Sound.html", markup)), S_OK);
  // Twice each: a refusal is said once per file.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(cases); ++i)
      Eval(u"document.all.item('s" + platform::FromUtf8(std::to_string(i)) + u"', 0).Play()");
    Eval(u"document.all.item('near', 0).Play()");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    int said = 0;
    for (const std::string& line : log_) {
      if (line.rfind("The sound ", 0) == 0 && line.find(c.said) != std::string::npos &&
          line.find(c.src.substr(c.src.rfind('/') + 1)) != std::string::npos)
        ++said;
    }
    EXPECT_GE(said, 1) << ::testing::PrintToString(log_);
  }
  // Each file refused is said once (the "file:" URL names the same file as
  // the absolute path); the one inside only meets the missing audio output.
  EXPECT_EQ(Logged("The sound "), static_cast<int>(std::size(cases)) - 1) << ::testing::PrintToString(log_);
  EXPECT_EQ(Logged("project/tone.wav"), 0) << ::testing::PrintToString(log_);
  EXPECT_EQ(Logged("No audio output"), 1) << ::testing::PrintToString(log_);
}

}  // namespace
}  // namespace host_test
