#include "platform/html/qt/sound_player.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <map>
#include <optional>
#include <set>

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

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint32_t LittleEndian32(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

bool IsPcmWaveFile(const std::string& path) {
  // The format chunk comes first or after a few small chunks (LIST, JUNK).
  constexpr size_t kHeaderBytes = 4096;
  std::ifstream in(path, std::ios::binary);
  std::string head(kHeaderBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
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

struct SoundPlayer::Impl {
  LogCallback log;
  std::optional<bool> audible;    // decided on first use
  std::set<std::string> missing;  // files said to be missing
  std::set<std::string> failed;   // files said not to play
#ifdef LV_HAVE_QT_MULTIMEDIA
  // One loaded file: a sound effect, or a media player with its output.
  struct Sound {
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

  void Play(const std::string& path) {
    if (path.empty()) return;
    if (!IsRegularFile(path)) {
      if (missing.insert(path).second) Log("Sound file not found: " + path);
      return;
    }
    if (!Audible()) return;
#ifdef LV_HAVE_QT_MULTIMEDIA
    Sound& sound = Load(path);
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
  Sound& Load(const std::string& path) {
    auto it = sounds.find(path);
    if (it != sounds.end()) {
      uses.remove(path);
      uses.push_front(path);
      return it->second;
    }
    while (sounds.size() >= kMaxLoadedSounds) {
      sounds.erase(uses.back());
      uses.pop_back();
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    Sound sound;
    if (IsPcmWaveFile(path)) {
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
    uses.push_front(path);
    return sounds.emplace(path, std::move(sound)).first->second;
  }
#endif
};

SoundPlayer::SoundPlayer(LogCallback log) : impl_(std::make_unique<Impl>()) { impl_->log = std::move(log); }

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::SetLogCallback(LogCallback log) { impl_->log = std::move(log); }

void SoundPlayer::Play(const std::string& linuxPath) { impl_->Play(linuxPath); }

bool SoundPlayer::audible() { return impl_->Audible(); }

}  // namespace platform::html
