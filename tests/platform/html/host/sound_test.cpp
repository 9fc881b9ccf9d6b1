// Sounds of a page: a handler's <embed>.Play() reaches the control's sound
// player, which says on standard error, once each, that the machine has no
// audio output and which files are missing; the page goes on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "platform/html/qt/sound_fixtures.h"
#include "support/temp_folder.h"

namespace host_test {
namespace {

// Standard error sent to a file while the object lives; the lines the
// sound player wrote there.
class SoundLogCapture {
 public:
  SoundLogCapture() {
    std::fflush(stderr);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path_;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~SoundLogCapture() { Restore(); }
  SoundLogCapture(const SoundLogCapture&) = delete;
  SoundLogCapture& operator=(const SoundLogCapture&) = delete;

  // Ends the capture; the sound player's lines (Qt and its backends write
  // there too).
  std::vector<std::string> SoundLines() {
    Restore();
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Sound ", 0) == 0 || line.rfind("No audio output", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test_support::TempFolder folder_{"lv_sound_log"};
  std::string path_ = folder_.File("stderr.log");
  int saved_ = -1;
};

class PageSoundTest : public HostTest {};

// The embeds as the button behaviour writes them for a button's sound.
TEST_F(PageSoundTest, AHandlerPlaysWavAndMp3ThroughThePlayerWhichLogsOnceAndNeverBlocks) {
  WriteFile("sounds/tone.wav", sound_fixture::ToneWav());
  WriteFile("sounds/tone.mp3", sound_fixture::ToneMp3());
  const std::string page = WritePage("page.html", R"html(<html><body style="margin:0">
<div id=button style="width:100px; height:50px"
  onclick="var ids = ['wav', 'mp3', 'gone'];
    for (var i = 0; i < ids.length; ++i) document.all.item(ids[i], 0).Play();
    external.Log('clicked')"></div>
<embed src="sounds/tone.wav" autostart=false enablejavascript=true width=0 height=0 visible=false id="wav">
<embed src="sounds/tone.mp3" autostart=false enablejavascript=true width=0 height=0 visible=false id="mp3">
<embed src="sounds/missing.wav" autostart=false enablejavascript=true width=0 height=0 visible=false id="gone">
</body></html>)html");
  ASSERT_EQ(Navigate(page), S_OK);

  SoundLogCapture capture;
  for (int i = 0; i < 3; ++i) {
    Click(50, 25);
    Pump();
  }
  const std::vector<std::string> lines = capture.SoundLines();

  // Every click ran its handler to the end.
  EXPECT_EQ(external_->log, std::vector<std::string>(3, "clicked"));
  EXPECT_TRUE(siteRecord_.scriptErrors.empty());
  // Offscreen there is no audio output; the files that are there decode
  // (see the Qt side's sound tests), the missing one is named.
  const std::vector<std::string> expected = {
      "No audio output: sounds are not played",
      "Sound file not found: " + Path("sounds/missing.wav"),
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace host_test
