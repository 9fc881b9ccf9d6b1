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
// A sound is opened as a page's other files are: so that the open cannot
// block (a FIFO), taken only when the descriptor shows a regular file of at
// most kMaxSoundFileBytes, and, with a confinement, only when the file it
// reached lies within its folders (judged by the descriptor, every link on
// the way resolved). The decoders read that open file (through
// /proc/self/fd), never the name again, so a name swapped for something
// else after the look changes nothing. Each refusal is logged once per
// file.
//
// Threads: the thread of the QGuiApplication.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class FolderConfinement;
}

namespace platform::html {

// The largest sound file played: a click or a chime is a few hundred
// kilobytes, a minute of CD-quality WAV some 10 MB.
inline constexpr size_t kMaxSoundFileBytes = size_t{64} << 20;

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
  // same file starts again. With `within` (kept by the caller), a file
  // outside its folders is refused.
  void Play(const std::string& linuxPath, const FolderConfinement* within = nullptr);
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
// The same for a file open at `fd` (read from its start, the offset left
// as it was).
bool IsPcmWaveFileAt(int fd);

}  // namespace platform::html
