#include "platform/html/qt/sound_player.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "platform/files/files.h"

#ifdef LV_HAVE_QT_MULTIMEDIA
#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSoundEffect>
#endif

namespace platform::html {

namespace {

// A few sounds (a page's buttons share one or two) stay loaded.
constexpr size_t kMaxLoadedSounds = 16;

void LogSoundToStandardError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace

// The player's own types, named outside the anonymous namespace since the
// player's state (SoundPlayer::Impl, which has linkage) holds them.
namespace sound_player_detail {

// An open sound file, closed when the last of its users goes.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// What a file is, as its open descriptor shows it: the same name may lead
// to another file, or to the same one changed, on the next click.
struct FileStamp {
  unsigned long long device = 0, inode = 0;
  long long modified = 0, size = 0;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && modified == o.modified && size == o.size;
  }
};

}  // namespace sound_player_detail

using sound_player_detail::FileStamp;
using sound_player_detail::OpenFile;

namespace {

FileStamp StampOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return FileStamp{};
  return FileStamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                   static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec,
                   static_cast<long long>(info.st_size)};
}

uint32_t LittleEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

bool IsPcmWaveFileAt(int fd) {
  // The format chunk comes first or after a few small chunks (LIST, JUNK).
  constexpr size_t kHeaderBytes = 4096;
  std::string head(kHeaderBytes, '\0');
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) return false;
  size_t at = 12;
  while (at + 8 <= head.size()) {
    const uint32_t size = LittleEndian32(head.data() + at + 4);
    if (head.compare(at, 4, "fmt ") == 0) {
      if (size < 2 || at + 10 > head.size()) return false;
      const auto* tag = reinterpret_cast<const unsigned char*>(head.data() + at + 8);
      constexpr unsigned kPcm = 1;
      return (tag[0] | (tag[1] << 8)) == kPcm;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return false;
}

bool IsPcmWaveFile(const std::string& path) {
  int fd = -1;
  size_t size = 0;
  if (platform::OpenRegularFile(path, kMaxSoundFileBytes, &fd, &size)) return false;
  const OpenFile file(fd);
  return IsPcmWaveFileAt(file.fd());
}

struct SoundPlayer::Impl {
  LogCallback log;
  std::optional<bool> audible;    // decided on first use
  std::set<std::string> missing;  // files said to be missing
  std::set<std::string> refused;  // files said not to be played
  std::set<std::string> failed;   // files said not to decode
#ifdef LV_HAVE_QT_MULTIMEDIA
  // One loaded file: its open descriptor, which the decoders read, and a
  // sound effect, or a media player with its output.
  struct Sound {
    OpenFile file;  // declared first: closed after the decoders have gone
    FileStamp stamp;
    std::unique_ptr<QSoundEffect> effect;
    std::unique_ptr<QAudioOutput> output;
    std::unique_ptr<QMediaPlayer> player;  // declared last: goes first
  };
  std::map<std::string, Sound> sounds;
  std::list<std::string> uses;  // most recent first
#endif

  void Log(const std::string& text) { (log ? log : LogSoundToStandardError)(text); }

  void Failed(const std::string& path) {
    if (failed.insert(path).second) Log("Sound could not be played: " + path);
  }

  void Refused(const std::string& path, const std::error_code& why, const FolderConfinement* within) {
    if (why == std::errc::no_such_file_or_directory || why == std::errc::not_a_directory) {
      if (missing.insert(path).second) Log("Sound file not found: " + path);
      return;
    }
    if (!refused.insert(path).second) return;
    std::string reason = why.message();
    if (why == make_error_code(FileRefusal::kOutsideFolder))
      reason = "it lies outside the folders pages may be read from (" +
               (within ? within->Describe() : std::string("no folder")) + ")";
    Log("The sound " + path + " is not played: " + reason);
  }

  bool Decide() {
#ifdef LV_HAVE_QT_MULTIMEDIA
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return false;
    // Headless platforms have no one to hear; probing the audio system
    // there only costs time and may wait for a sound server.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;
    return !QMediaDevices::audioOutputs().isEmpty();
#else
    return false;
#endif
  }

  bool Audible() {
    if (!audible) {
      audible = Decide();
      if (!*audible) Log("No audio output: sounds are not played");
    }
    return *audible;
  }

  void Play(const std::string& path, const FolderConfinement* within) {
    if (path.empty()) return;
    if (within && !within->confining()) within = nullptr;
    int fd = -1;
    size_t size = 0;
    if (const std::error_code why = OpenRegularFile(path, kMaxSoundFileBytes, &fd, &size, within)) {
      Refused(path, why, within);
      return;
    }
    OpenFile file(fd);
    if (!Audible()) return;
#ifdef LV_HAVE_QT_MULTIMEDIA
    Sound& sound = Load(path, std::move(file));
    // Started as soon as it is loaded when it is not yet; a sound still
    // playing starts again from its beginning.
    if (sound.effect) {
      sound.effect->stop();
      sound.effect->play();
    } else {
      sound.player->stop();
      sound.player->play();
    }
#endif
  }

#ifdef LV_HAVE_QT_MULTIMEDIA
  // The sound of the file open as `file`: the one loaded for the name when
  // it is still that file, unchanged; else loaded from the descriptor.
  Sound& Load(const std::string& path, OpenFile file) {
    const FileStamp stamp = StampOf(file.fd());
    auto it = sounds.find(path);
    if (it != sounds.end()) {
      uses.remove(path);
      if (it->second.stamp == stamp) {
        uses.push_front(path);
        return it->second;
      }
      sounds.erase(it);
    }
    while (sounds.size() >= kMaxLoadedSounds) {
      sounds.erase(uses.back());
      uses.pop_back();
    }
    // The decoders open the descriptor's own file, not the name.
    const QUrl url =
        QUrl::fromLocalFile(QString::fromStdString("/proc/self/fd/" + std::to_string(file.fd())));
    Sound sound;
    sound.stamp = stamp;
    if (IsPcmWaveFileAt(file.fd())) {
      sound.effect = std::make_unique<QSoundEffect>();
      QSoundEffect* effect = sound.effect.get();
      QObject::connect(effect, &QSoundEffect::statusChanged, effect, [this, effect, path] {
        if (effect->status() == QSoundEffect::Error) Failed(path);
      });
      effect->setSource(url);
    } else {
      sound.output = std::make_unique<QAudioOutput>();
      sound.player = std::make_unique<QMediaPlayer>();
      QMediaPlayer* player = sound.player.get();
      player->setAudioOutput(sound.output.get());
      QObject::connect(player, &QMediaPlayer::errorOccurred, player, [this, path] { Failed(path); });
      QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                       [this, path](QMediaPlayer::MediaStatus s) {
                         if (s == QMediaPlayer::InvalidMedia) Failed(path);
                       });
      player->setSource(url);
    }
    sound.file = std::move(file);
    uses.push_front(path);
    return sounds.emplace(path, std::move(sound)).first->second;
  }
#endif
};

SoundPlayer::SoundPlayer(LogCallback log) : impl_(std::make_unique<Impl>()) { impl_->log = std::move(log); }

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::SetLogCallback(LogCallback log) { impl_->log = std::move(log); }

void SoundPlayer::Play(const std::string& linuxPath, const FolderConfinement* within) {
  impl_->Play(linuxPath, within);
}

bool SoundPlayer::audible() { return impl_->Audible(); }

}  // namespace platform::html
