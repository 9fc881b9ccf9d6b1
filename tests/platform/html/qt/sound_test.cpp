#include "platform/html/qt/sound_player.h"
#include "qt_test_support.h"

namespace qt_test {
namespace {

using namespace platform::html;

// Offscreen there is no one to hear: sounds are skipped at once, said once.
TEST(SoundPlayerTest, SilentWithoutAudioAndSaysSoOnce) {
  TempFolder folder;
  const std::string wav = folder.Write("click.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16));
  std::vector<std::string> log;
  SoundPlayer player([&](const std::string& line) { log.push_back(line); });
  EXPECT_FALSE(player.audible());
  player.Play(wav);
  player.Play(folder.Path("missing.wav"));
  player.Play("");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "No audio output: sounds are not played");
}

}  // namespace
}  // namespace qt_test
