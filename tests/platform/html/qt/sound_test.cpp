#include <sys/stat.h>

#include <QAudioBuffer>
#include <QAudioDecoder>
#include <QCoreApplication>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/html/qt/sound_player.h"
#include "qt_test_support.h"
#include "sound_fixtures.h"
#include "support/wait_until.h"

namespace qt_test {
namespace {

using namespace platform::html;

// What Qt's audio decoder made of a file.
struct Decoded {
  QString error;  // empty when it decoded to the end
  qint64 microseconds = 0;
  float peak = 0;  // the loudest sample, 1 at full scale
};

Decoded DecodeWithQt(const std::string& path) {
  Decoded out;
  QAudioDecoder decoder;
  bool done = false;
  QObject::connect(&decoder, &QAudioDecoder::bufferReady, [&] {
    const QAudioBuffer buffer = decoder.read();
    const QAudioFormat format = buffer.format();
    out.microseconds += format.durationForFrames(buffer.frameCount());
    const auto* bytes = buffer.constData<char>();
    for (qsizetype i = 0; i < buffer.sampleCount(); ++i) {
      out.peak =
          std::max(out.peak, std::fabs(format.normalizedSampleValue(bytes + i * format.bytesPerSample())));
    }
  });
  QObject::connect(&decoder, &QAudioDecoder::finished, [&] { done = true; });
  QObject::connect(&decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), [&] {
    out.error = decoder.errorString();
    done = true;
  });
  decoder.setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
  decoder.start();
  const bool ended = test_support::WaitUntil([&] {
    QCoreApplication::processEvents();
    return done;
  });
  if (!ended) out.error = "the decoder never finished";
  return out;
}

// The fixtures the page tests play decode to the tone they hold, through
// the decoder the media backend gives (a missing backend plugin shows here
// as an error).
TEST(SoundFixtureTest, WavAndMp3DecodeToTheirTone) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"tone.wav", sound_fixture::ToneWav()},
      {"tone.mp3", sound_fixture::ToneMp3()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = DecodeWithQt(folder.Write(c.name, c.bytes));
    EXPECT_TRUE(decoded.error.isEmpty()) << decoded.error.toStdString();
    EXPECT_GE(decoded.microseconds, 90000);
    EXPECT_GT(decoded.peak, 0.2f);
  }
  // And a file that is no sound fails to decode rather than passing.
  EXPECT_FALSE(DecodeWithQt(folder.Write("text.mp3", "not a sound at all\n")).error.isEmpty());
}

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The tone WAV with `before` inserted ahead of its format chunk and its
// format tag replaced by `tag`.
std::string WavWith(const std::string& before, uint16_t tag = 1) {
  std::string wav = sound_fixture::ToneWav();
  wav[20] = static_cast<char>(tag & 0xff);
  wav[21] = static_cast<char>(tag >> 8);
  return wav.insert(12, before);
}

// Plain PCM WAV files go to the sound effect, everything else to the media
// player.
TEST(SoundPlayerTest, TellsPcmWaveFilesFromOthers) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string bytes;
    bool pcm;
  } cases[] = {
      {"tone", sound_fixture::ToneWav(), true},
      {"list chunk first", WavWith("LIST" + Le32(4) + "INFO"), true},
      {"odd chunk padded", WavWith("JUNK" + Le32(3) + "abc" + std::string(1, '\0')), true},
      {"float samples", WavWith("", 3), false},
      {"mp3 in a wav", WavWith("", 0x55), false},
      {"mp3", sound_fixture::ToneMp3(), false},
      {"no format chunk", "RIFF" + Le32(4) + "WAVE", false},
      {"chunk size past the end", "RIFF" + Le32(4) + "WAVE" + "JUNK" + Le32(0xffffffff) + "fmt ", false},
      {"cut in the format chunk", sound_fixture::ToneWav().substr(0, 21), false},
      {"empty", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(IsPcmWaveFile(folder.Write("f" + std::to_string(n++), c.bytes)), c.pcm) << c.name;
  }
  EXPECT_FALSE(IsPcmWaveFile(folder.Path("missing.wav")));
  // A FIFO is not waited on (nobody writes into it), nor is /dev/zero read.
  ASSERT_EQ(::mkfifo(folder.Path("fifo.wav").c_str(), 0600), 0);
  EXPECT_FALSE(IsPcmWaveFile(folder.Path("fifo.wav")));
  EXPECT_FALSE(IsPcmWaveFile("/dev/zero"));
}

// Offscreen there is no one to hear: sounds are skipped at once, and that
// is said once; each missing file is said once too.
TEST(SoundPlayerTest, SaysOnceThatThereIsNoAudioAndWhichFilesAreMissing) {
  TempFolder folder;
  const std::string wav = folder.Write("click.wav", sound_fixture::ToneWav());
  const std::string mp3 = folder.Write("click.mp3", sound_fixture::ToneMp3());
  std::vector<std::string> log;
  SoundPlayer player([&](const std::string& line) { log.push_back(line); });
  EXPECT_FALSE(player.audible());
  for (int i = 0; i < 2; ++i) {
    player.Play(wav);
    player.Play(mp3);
    player.Play(folder.Path("missing.wav"));
    player.Play(folder.Path("gone.mp3"));
    player.Play(folder.Path(""));  // the folder itself
    player.Play("");
  }
  const std::vector<std::string> expected = {
      "No audio output: sounds are not played",
      "Sound file not found: " + folder.Path("missing.wav"),
      "Sound file not found: " + folder.Path("gone.mp3"),
      "The sound " + folder.Path("") + " is not played: Is a directory",
  };
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace qt_test
