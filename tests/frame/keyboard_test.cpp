#include "frame/keyboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "startup_test_folder.h"
#include "support/wait_until.h"

namespace {

using test_support::WaitUntil;

// Configure writes both values under this key, and COnScreenKeyboard and ReadKeyboardCommand are
// expected to read them from here.
const std::u16string kKeyboardOptionsKey = u"Software\\Lumivane\\RazurOduzi\\Options";

class KeyboardTest : public startup_test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    record_ = root_ + "/record.txt";
  }
  void TearDown() override {
    // Ends what a failed test may have left running.
    for (pid_t pid : started_) kill(-pid, SIGKILL);
    TempFolderTest::TearDown();
  }

  // A keyboard program that records each start with its arguments, one per
  // line between "start" and "end", and then stays up like a keyboard.
  std::string WriteRecordingProgram() {
    // The space in the name means the path only works if it is passed as one piece and not split
    // on spaces.
    const std::string path = root_ + "/keyboard program";
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "{ echo start; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo end; } >> '" << record_
        << "'\n"
        << "exec sleep 60\n";
    out.close();
    chmod(path.c_str(), 0755);
    return path;
  }

  // Each argument ends in a NUL and the list ends in one more. For example {u"-l", u"Phone"}
  // becomes "-l\0Phone\0\0", which is 10 char16_t or 20 bytes. An empty list becomes a single NUL.
  void Configure(const std::u16string& program, const std::vector<std::u16string>& arguments) {
    SetText(HKEY_CURRENT_USER, kKeyboardOptionsKey, u"KeyboardProgram", program);
    std::u16string multi;
    for (const std::u16string& a : arguments) multi += a + u'\0';
    multi += u'\0';
    SetRaw(HKEY_CURRENT_USER, kKeyboardOptionsKey, u"KeyboardArguments", REG_MULTI_SZ, multi.data(),
           static_cast<DWORD>(multi.size() * sizeof(char16_t)));
  }

  std::string Record() const {
    std::ifstream in(record_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  size_t Starts() const {
    const std::string text = Record();
    size_t count = 0;
    // Counts the "end" lines, one per finished block. An argument that was exactly "end" would be
    // counted too.
    for (size_t at = text.find("end\n"); at != std::string::npos; at = text.find("end\n", at + 1)) ++count;
    return count;
  }

  void Track(COnScreenKeyboard& keyboard) {
    // A pid of 0 means nothing was started, so only real starts are tracked for TearDown.
    if (pid_t pid = keyboard.ProcessId()) started_.push_back(pid);
  }

  std::string record_;
  std::vector<pid_t> started_;
  std::vector<std::u16string> log_;
};

TEST_F(KeyboardTest, NothingHappensWithoutAProgram) {
  COnScreenKeyboard keyboard([this](const std::u16string& line) { log_.push_back(line); });
  EXPECT_EQ(keyboard.ShowKeyboard(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(keyboard.IsRunning());
  EXPECT_EQ(keyboard.ShowKeyboard(VARIANT_FALSE), S_OK);
  EXPECT_TRUE(log_.empty());
}

TEST_F(KeyboardTest, ShowStartsTheProgramOnceWithItsArgumentsAndHideEndsIt) {
  const std::string program = WriteRecordingProgram();
  // Arguments go to the program as they are: no shell reads them.
  Configure(platform::FromUtf8(program), {u"--layout", u"two words", u"$HOME;echo x", u"*"});
  COnScreenKeyboard keyboard([this](const std::u16string& line) { log_.push_back(line); });

  EXPECT_EQ(keyboard.ShowKeyboard(VARIANT_TRUE), S_OK);
  Track(keyboard);
  ASSERT_TRUE(WaitUntil([&] { return Starts() == 1; }));
  // Each argument sits on its own line, unsplit and unexpanded, which shows that no shell
  // interpreted them.
  EXPECT_EQ(Record(), "start\n--layout\ntwo words\n$HOME;echo x\n*\nend\n");
  ASSERT_TRUE(keyboard.IsRunning());
  const pid_t first = keyboard.ProcessId();

  // A second request finds it running and starts nothing.
  EXPECT_EQ(keyboard.ShowKeyboard(VARIANT_TRUE), S_OK);
  EXPECT_EQ(keyboard.ProcessId(), first);

  // Only -1 means show: 1 hides.
  EXPECT_EQ(keyboard.ShowKeyboard(1), S_OK);
  EXPECT_FALSE(keyboard.IsRunning());
  ASSERT_TRUE(WaitUntil([&] {
    keyboard.IsRunning();  // collects the ended keyboard
    return kill(first, 0) != 0;
  }));

  // Shown again: a new start.
  keyboard.ShowKeyboard(VARIANT_TRUE);
  Track(keyboard);
  ASSERT_TRUE(WaitUntil([&] { return Starts() == 2; }));
  keyboard.ShowKeyboard(VARIANT_FALSE);
  EXPECT_TRUE(log_.empty());
}

TEST_F(KeyboardTest, AProgramThatCannotStartIsLoggedOnce) {
  Configure(platform::FromUtf8(root_ + "/no such keyboard"), {});
  COnScreenKeyboard keyboard([this](const std::u16string& line) { log_.push_back(line); });
  EXPECT_EQ(keyboard.ShowKeyboard(VARIANT_TRUE), S_OK);
  EXPECT_FALSE(keyboard.IsRunning());
  ASSERT_EQ(log_.size(), 1u);
  // The failure is logged once. Hiding afterwards adds nothing to the log.
  EXPECT_EQ(log_[0], u"Couldn't open keyboard .  2\r\n");
  keyboard.ShowKeyboard(VARIANT_FALSE);
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(KeyboardTest, TheSettingIsReadAsStored) {
  // Before Configure nothing is stored, so there is no command.
  EXPECT_FALSE(ReadKeyboardCommand().has_value());
  Configure(u"onboard", {u"-l", u"Phone"});
  const std::optional<KeyboardCommand> command = ReadKeyboardCommand();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, u"onboard");
  EXPECT_EQ(command->arguments, (std::vector<std::u16string>{u"-l", u"Phone"}));
}

}  // namespace
