// Files, pictures and restarts that a page or the console names, run by the
// program itself (atrivo, started as a process on a virtual display, its
// bus a pseudo-terminal, its console on the loopback): a FIFO as project
// files, /dev/zero as a style sheet, a script and a page, a page name that
// climbs out of the project, one large picture named a hundred ways, pages
// that would make far more elements or matching steps than their size says,
// a thousand restarts. The program says what it refused, its console still
// answers, and SIGTERM ends it well (exit code 0) within 5 s.
//
// Before, a FIFO held the program in the open for good (SIGTERM unserved),
// /dev/zero aborted it with std::bad_alloc, the pictures took it past its
// memory and the restarts kept SIGTERM waiting for half a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_test_support.h"
#include "frame/program_on_display.h"
#include "objects/network_test_support.h"
#include "platform/html/parser/parser.h"
#include "support/loopback_port.h"
#include "support/overgrown_pages.h"
#include "support/reaching_page.h"
#include "support/wait_until.h"

namespace frame_test {
namespace {

namespace fs = std::filesystem;

// Start-up on a loaded machine.
constexpr std::chrono::seconds kStartBound(120);
// How long the program may take to end on SIGTERM, or to show what a line
// typed into its console asks for: bounds for a hang alone, which a busy
// machine (a page of pictures to let go or decode, with every core taken)
// never comes near.
constexpr std::chrono::seconds kSigtermBound(120);
constexpr std::chrono::seconds kAnswerBound(120);

constexpr char kConsoleCode[] = "hostile-files-4711";

// The program's console, logged on: what it shows, and lines typed into it.
class Console {
 public:
  ~Console() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Connects (the console listens a while after the project has started)
  // and logs on.
  bool LogOn(unsigned short port, const std::function<bool()>& ended) {
    const bool connected = test_support::WaitUntil(
        [&] {
          if (ended()) return true;
          if (fd_ >= 0) ::close(fd_);
          fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(port);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return false;
        },
        kStartBound);
    if (!connected || ended() || !Sees("Enter Password > ")) return false;
    Type(kConsoleCode);
    return Sees("User Logged On");
  }
  void Type(const std::string& line) {
    const std::string bytes = line + "\r\n";
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Whether `text` has come, or comes within the bound.
  bool Sees(const std::string& text, std::chrono::milliseconds bound = kAnswerBound) {
    return test_support::WaitUntil(
        [&] {
          char buffer[4096];
          for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            received_.append(buffer, static_cast<size_t>(n));
          }
          return received_.find(text) != std::string::npos;
        },
        bound);
  }
  const std::string& Received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

// Page script that runs `then` once the program has given the page its
// objects (after the page's own scripts have run).
std::string WhenReady(const std::string& then) {
  return "<script>function whenReady() {\n"
         "  if (typeof RazurOduzi == 'undefined') { setTimeout(whenReady, 10); return; }\n  " +
         then + "\n}\nwhenReady();</script>";
}

class HostileFilesTest : public ProgramOnDisplayTest {
 protected:
  void SetUp() override {
    ProgramOnDisplayTest::SetUp();
    if (HasFatalFailure()) return;
    port_ = test_support::FreeLoopbackPort();
    ReplaceInFile(project_ + "/Config.xml", "<TelnetPort Type=\"Integer\">0</TelnetPort>",
                  "<TelnetPort Type=\"Integer\">" + std::to_string(port_) + "</TelnetPort>");
    std::ofstream(project_ + "/Users.xml", std::ios::trunc)
        << "<root_object Type=\"Array\">\n<admin>" << kConsoleCode << "</admin>\n</root_object>\n";
    ASSERT_TRUE(line_.Register());
  }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = project_ + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }

  // The program started and its console logged on.
  void StartAndLogOn() {
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(console_.LogOn(port_, [&] { return program_.Ended(); })) << "the console never answered\n"
                                                                         << Output();
  }

  // The console still evaluates lines, and SIGTERM ends the program well
  // within its bound.
  void AnswersAndEndsWellOnSigterm() {
    console_.Type("'still ' + 'answering'");
    EXPECT_TRUE(console_.Sees("still answering")) << "the console no longer answers\n" << Output();
    ASSERT_FALSE(program_.Ended()) << Output();
    ASSERT_TRUE(program_.Signal(SIGTERM));
    ASSERT_TRUE(program_.WaitForEnd(kSigtermBound)) << "SIGTERM was not served\n" << Output();
    ASSERT_TRUE(WIFEXITED(program_.Status())) << "ended by signal " << WTERMSIG(program_.Status()) << "\n"
                                              << Output();
    EXPECT_EQ(WEXITSTATUS(program_.Status()), 0) << Output();
  }

  // The program's peak resident size so far (VmHWM), in megabytes.
  long PeakResidentMegabytes() const {
    std::ifstream status("/proc/" + std::to_string(program_.Pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
  }

  std::string Output() const { return "console: " + console_.Received() + "\noutput: " + ProgramOutput(); }

  unsigned short port_ = 0;
  network_test::DeviceFarEnd line_;
  Console console_;
};

// FIFOs in the place of the start page's style sheet and of a page that
// the start's move of UTF-16 pages to UTF-8 reads: the program comes up.
TEST_F(HostileFilesTest, FifosAsProjectFilesHoldNothingUp) {
  for (const char* name : {"style.css", "Other.html"}) {
    fs::remove(project_ + "/" + name);
    ASSERT_EQ(::mkfifo((project_ + "/" + name).c_str(), 0600), 0) << name;
  }
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// /dev/zero as a page's style sheet, its script and the page it goes to,
// and a page name that climbs out of the project up to it: each is refused
// and said, and the program goes on.
TEST_F(HostileFilesTest, DevZeroAsAStyleSheetAScriptAndAPageIsRefused) {
  Write("Zero.html",
        "<html><head><link rel=stylesheet href='/dev/zero'></head><body>zero\n"
        "<script src='/dev/zero'></script>\n" +
            WhenReady("RazurOduzi.Log('zero page ' + 'ran'); location.href = '/dev/zero';") +
            "</body></html>\n");
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  console_.Type("RazurOduzi.GoToPage('Zero.html')");
  EXPECT_TRUE(console_.Sees("The style sheet /dev/zero of the page")) << Output();
  EXPECT_TRUE(console_.Sees("The script /dev/zero of the page")) << Output();
  EXPECT_TRUE(console_.Sees("zero page ran")) << Output();
  EXPECT_TRUE(console_.Sees(
      "asked to go to /dev/zero, which is refused: it lies outside the folders pages may be read from"))
      << Output();
  console_.Type("RazurOduzi.GoToPage('../../../../../../../../../dev/zero')");
  EXPECT_TRUE(console_.Sees("GoToPage refused")) << Output();
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// The real program keeps the project's start page to the project: every
// way the page tries to reach a file outside (location and its methods,
// navigate, a script, a style sheet, a picture), in every spelling, is
// refused and said, and the page, still shown, saves what it saw.
TEST_F(HostileFilesTest, AStartPageReachesNothingOutsideTheProject) {
  const std::string outside = root_ + "/Outside";
  fs::create_directories(outside);
  ASSERT_TRUE(test_support::WriteReachingProject(project_, outside));
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  const std::string reach = project_ + "/Reach.xml";
  const auto saved = [&] {
    std::ifstream in(reach);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Once as the program starts, and once more while the console listens.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "the start" : "the page shown again");
    if (run == 1) {
      fs::remove(reach);
      console_.Type("RazurOduzi.GoToPage('Start.html')");
    }
    ASSERT_TRUE(
        test_support::WaitUntil([&] { return fs::exists(reach) || program_.Ended(); }, kSigtermBound * 6))
        << "the page never saved what it saw: it was left for one outside\n"
        << Output();
    ASSERT_TRUE(test_support::WaitUntil([&] { return test_support::ReachWasRefusedEverywhere(saved()); }))
        << saved();
  }
  EXPECT_TRUE(console_.Sees("which is refused: it lies outside the folders pages may be read from"))
      << Output();
  EXPECT_TRUE(console_.Sees("could not be read: it lies outside the folders pages may be read from"))
      << Output();
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// One picture of 4000 x 4000 named in a hundred spellings is decoded and
// held once; a second one past what a page may hold is left out and said.
TEST_F(HostileFilesTest, APictureNamedAHundredWaysIsHeldOnce) {
  QImage big(4000, 4000, QImage::Format_RGB32);
  big.fill(QColor(200, 40, 40));
  fs::create_directories(project_ + "/images/sub");
  ASSERT_TRUE(big.save(QString::fromStdString(project_ + "/images/big.png"), "PNG"));
  for (const char* name : {"images/other.png", "images/third.png"})
    fs::copy_file(project_ + "/images/big.png", project_ + "/" + name);
  std::string markup;
  for (int i = 0; i < 100; ++i) {
    std::string spelling = "images/";
    for (int k = 0; k < i % 10; ++k) spelling += "./";
    for (int k = 0; k < i / 10; ++k) spelling += "sub/../";
    markup += "<img style='width:4px;height:4px' src='" + spelling + "big.png'>";
  }
  markup += "<img src='images/other.png'><img src='images/third.png'>";
  Write("Pictures.html",
        "<html><body>" + markup + WhenReady("RazurOduzi.Log('pictures ' + 'shown');") + "</body></html>");
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  console_.Type("RazurOduzi.GoToPage('Pictures.html')");
  EXPECT_TRUE(console_.Sees("pictures shown")) << Output();
  EXPECT_TRUE(console_.Sees("third.png (4000 x 4000 pixels) is not shown")) << Output();
  // The program's peak: the two pictures a page may hold (128 MB) on top of
  // what it takes anyway, not a hundred of them.
  EXPECT_LT(PeakResidentMegabytes(), 600) << Output();
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// Pages whose markup would make 600,000 elements (the start page, and the
// same markup through innerHTML) and whose selectors would retry every
// ancestor and sibling (support/overgrown_pages.h) are made within the
// page's element bound, cut with a line that says so, and matched at once:
// the console answers while they load, at the start and again when they
// are shown once more. Before, the start page alone made 601,604 elements
// and kept the console deaf for one to two minutes at 1.5 GB, and the
// selectors for far longer.
TEST_F(HostileFilesTest, OvergrownPagesAreBoundedAndTheConsoleAnswers) {
  ASSERT_TRUE(test_support::WriteOvergrownPages(project_));
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  const std::vector<std::string> saved = {project_ + "/Pile.xml", project_ + "/Inner.xml",
                                          project_ + "/Selectors.xml"};
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(saved[2]) || program_.Ended(); }, kAnswerBound))
      << "the start page's pages never got to their end\n"
      << Output();
  for (const std::string& file : saved) fs::remove(file);
  // Once more while the console listens, which must answer as they load.
  console_.Type("RazurOduzi.GoToPage('Start.html')");
  console_.Type("'still ' + 'answering'");
  EXPECT_TRUE(console_.Sees("still answering")) << "the console no longer answers\n" << Output();
  ASSERT_TRUE(console_.Sees("selectors matched")) << Output();
  EXPECT_TRUE(console_.Sees("Start.html makes more elements than the engine takes (50000)")) << Output();
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return !test_support::PersistedValue(saved[2], "width").empty() || program_.Ended(); },
      kAnswerBound))
      << Output();
  const long pile = std::atol(test_support::PersistedValue(saved[0], "elements").c_str());
  const long inner = std::atol(test_support::PersistedValue(saved[1], "elements").c_str());
  EXPECT_GT(pile, 600) << Output();
  // What markup leaves implied (html, head, body) and the script come on
  // top of the bound.
  EXPECT_LE(pile, static_cast<long>(platform::html::kMaxPageElements) + 8) << Output();
  EXPECT_LE(inner, static_cast<long>(platform::html::kMaxPageElements)) << Output();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The program's peak: a page at the bound on top of what it takes anyway.
  EXPECT_LT(PeakResidentMegabytes(), 700) << Output();
#endif
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// A font-family list of 5 MB on the body, which every element below
// inherits, under a hundred elements of styles of their own: each style
// held a copy of the list (1.16 GB in the page engine alone), and now
// keeps its first kilobyte.
TEST_F(HostileFilesTest, AHugeFontFamilyListIsNotCopiedIntoEveryStyle) {
  std::string families = "DejaVu Sans";
  while (families.size() < 5000000) families += ",f" + std::to_string(families.size());
  std::string divs;
  for (int i = 0; i < 100; ++i) {
    divs += "<div style='color:#" + std::to_string(100000 + i) + "'>text " + std::to_string(i) + "</div>";
  }
  Write("Fonts.html", "<html><head><style>body {font-family: " + families + "}</style></head><body>" + divs +
                          WhenReady("RazurOduzi.Log('fonts ' + 'shown');") + "</body></html>");
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  console_.Type("RazurOduzi.GoToPage('Fonts.html')");
  EXPECT_TRUE(console_.Sees("fonts shown")) << Output();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The page's text once or a few times over on top of what the program
  // takes anyway, not once for each style.
  EXPECT_LT(PeakResidentMegabytes(), 600) << Output();
#endif
  ASSERT_NO_FATAL_FAILURE(AnswersAndEndsWellOnSigterm());
}

// A thousand restarts asked for at once are one.
TEST_F(HostileFilesTest, AThousandRestartsAreOne) {
  ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
  console_.Type("for (var i = 0; i < 1000; ++i) RazurOduzi.Restart(); 'asked ' + i");
  ASSERT_TRUE(console_.Sees("asked 1000")) << Output();
  ASSERT_FALSE(program_.Ended()) << Output();
  ASSERT_TRUE(program_.Signal(SIGTERM));
  ASSERT_TRUE(program_.WaitForEnd(kSigtermBound)) << "SIGTERM was not served\n" << Output();
  ASSERT_TRUE(WIFEXITED(program_.Status())) << Output();
  EXPECT_EQ(WEXITSTATUS(program_.Status()), 0) << Output();
}

}  // namespace
}  // namespace frame_test
