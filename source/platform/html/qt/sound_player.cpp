#include "platform/html/qt/sound_player.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QUrl>
#include <cstdio>
#include <list>
#include <map>
#include <optional>

#ifdef LV_HAVE_QT_MULTIMEDIA
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#endif

namespace platform::html {

namespace {

// A few sounds (a page's buttons share one or two) stay loaded.
constexpr size_t kMaxLoadedSounds = 16;

void LogToStandardError(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

}  // namespace

struct SoundPlayer::Impl {
  LogCallback log;
  std::optional<bool> audible;  // decided on first use
#ifdef LV_HAVE_QT_MULTIMEDIA
  std::map<std::string, std::unique_ptr<QSoundEffect>> effects;
  std::list<std::string> uses;  // most recent first
#endif

  void Log(const std::string& text) { (log ? log : LogToStandardError)(text); }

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
    if (!Audible()) return;
#ifdef LV_HAVE_QT_MULTIMEDIA
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      Log("Sound file not found: " + path);
      return;
    }
    auto it = effects.find(path);
    if (it == effects.end()) {
      while (effects.size() >= kMaxLoadedSounds) {
        effects.erase(uses.back());
        uses.pop_back();
      }
      auto effect = std::make_unique<QSoundEffect>();
      QObject::connect(effect.get(), &QSoundEffect::statusChanged, effect.get(),
                       [this, raw = effect.get(), path] {
                         if (raw->status() == QSoundEffect::Error) Log("Sound could not be played: " + path);
                       });
      effect->setSource(QUrl::fromLocalFile(QString::fromStdString(path)));
      uses.push_front(path);
      it = effects.emplace(path, std::move(effect)).first;
    } else {
      uses.remove(path);
      uses.push_front(path);
    }
    // Played as soon as it is loaded when it is not yet.
    it->second->stop();
    it->second->play();
#endif
  }
};

SoundPlayer::SoundPlayer(LogCallback log) : impl_(std::make_unique<Impl>()) { impl_->log = std::move(log); }

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::SetLogCallback(LogCallback log) { impl_->log = std::move(log); }

void SoundPlayer::Play(const std::string& linuxPath) { impl_->Play(linuxPath); }

bool SoundPlayer::audible() { return impl_->Audible(); }

}  // namespace platform::html
