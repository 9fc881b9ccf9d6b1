// The sounds of a page's <embed> elements: WAV and MP3 files.
//
// Plain PCM WAV files play through a sound effect (decoded once, started
// with little delay); MP3 and every other kind of file through a media
// player, whose backend decodes it.
//
// A machine without an audio output (a headless run, CI, a panel without a
// sound device) plays nothing and says so once through the log callback. A
// missing file, or one that cannot be decoded, is logged once per file.
// Playing never blocks and never fails the caller.
//
// Threads: the thread of the QGuiApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::html {

class SoundPlayer {
 public:
  using LogCallback = std::function<void(const std::string& text)>;

  // Without a callback the log goes to standard error.
  explicit SoundPlayer(LogCallback log = {});
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  void SetLogCallback(LogCallback log);

  // Starts the sound and returns at once; a sound still playing from the
  // same file starts again.
  void Play(const std::string& linuxPath);
  // Whether sounds can be heard here; decided on first use.
  bool audible();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether the file is a RIFF WAVE file of plain PCM samples, the kind the
// sound effect decodes itself. Anything else (MP3, compressed WAV, a file
// that only calls itself .wav) goes to the media player's decoder.
bool IsPcmWaveFile(const std::string& path);

}  // namespace platform::html
