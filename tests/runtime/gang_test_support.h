// Test parts for the preset and slider gangs on real pages with a real
// objects library: a project folder, the registry in a temporary folder, a
// pseudo-terminal named as the network port, a started Global whose
// read-only view is the page's window.external, the client site's services
// that give the page the behaviour factory, and a pump for the calls the
// library's threads marshal into the page's thread.
//
// Free of GoogleTest, so the benchmarks use it too.
//
// Threads: everything on the calling thread, which must be a
// single-threaded apartment (CoInitializeEx) that pumps with Pump or
// PumpUntil while it waits for the library.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/atrivo_test_double.h"
#include "objects/global/global.h"
#include "objects/global/module.h"
#include "objects/link/frames.h"
#include "objects/link/serial_line.h"
#include "objects/network_test_support.h"
#include "platform/com/apartment.h"
#include "platform/html/bindings/behaviour_services.h"
#include "platform/html/bindings/page.h"
#include "platform/kernel/message_queue.h"
#include "runtime/behaviour_factory.h"
#include "runtime/preset_gang.h"
#include "runtime/slider_gang.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace gang_test {

using Bytes = std::vector<BYTE>;
using network_test::Frame;

// Runs what other threads have queued for this one: the library's
// callbacks, marshalled into the apartment.
inline void Pump() {
  platform::RunQueueTasks();
  platform::MSG msg;
  while (platform::PeekMessage(&msg, nullptr, 0, 0, platform::PM_REMOVE)) {
  }
}

// Pumps until `condition` holds; false when it does not within the bound.
template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  return test_support::WaitUntil(
      [&] {
        Pump();
        return condition();
      },
      bound);
}

// The far end of the panel's network port: a pty whose slave the registry
// names as the port's device.
using FarEnd = network_test::DeviceFarEnd;

// The objects library as the application runs it, on a pty.
class Library {
 public:
  // Call on the page's (STA) thread, with the test's clock in place.
  bool Start() {
    if (FAILED(CMyComModule::Instance().Attach())) return false;
    if (!far_.Register()) return false;
    project_.Write(
        "Config.xml",
        "<root_object Type=\"Object\"><PacketDelay Type=\"Integer\">10</PacketDelay></root_object>");
    project_.Write("Users.xml", "<root_object Type=\"Array\"><admin>1111</admin></root_object>");
    app_ = platform::MakeComObject<common_test::AtrivoTestDouble>();
    app_->SetProjectPath(platform::FromUtf8(project_.path()));
    global_ = platform::MakeComObject<CGlobal>();
    if (FAILED(global_->SetApplication(app_->Identity())) || FAILED(global_->Start())) return false;
    if (!global_->NetworkHandler()->Port()->Line().IsOpen()) return false;
    return SUCCEEDED(global_->get_ReadOnly(view_.AddressOf())) && view_;
  }

  // The pages have gone: their registrations, then the view, then Global
  // with every thread it runs.
  void Stop() {
    if (view_) {
      if (auto context = ComPtr<IDataContext>::QueryFrom(view_.Get())) context->DestroyDependantObjects();
      if (auto destroy = ComPtr<IDestroy>::QueryFrom(view_.Get())) destroy->Destroy();
      view_.Reset();
    }
    if (global_) {
      global_->Destroy();
      global_.Reset();
    }
  }

  CGlobal* Global() const { return global_.Get(); }
  IDispatch* View() const { return view_.Get(); }
  common_test::AtrivoTestDouble* App() const { return app_.Get(); }
  FarEnd& Far() { return far_; }

  ULONG Queued() const {
    ULONG count = 0;
    global_->NetworkHandler()->Port()->get_PacketsQueued(&count);
    return count;
  }
  ULONG Sent() const {
    ULONG count = 0;
    global_->NetworkHandler()->Port()->get_PacketsSent(&count);
    return count;
  }
  // The scheduler thread looks at the clock again (timers, the long click).
  void WakeTimers() {
    if (auto* timers = dynamic_cast<CTimerScheduler*>(global_->TimerScheduler())) timers->Wake();
  }

  // Lets the port write everything queued, moving `clock` on (the line's
  // quiet gaps and packet delays run on it), and gives the frames written.
  template <typename AdvanceClock>
  Bytes Drain(AdvanceClock advance, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    Bytes written;
    test_support::WaitUntil(
        [&] {
          if (Sent() >= Queued()) return true;
          advance(20);
          Pump();
          // The port's thread acts on the moved clock before what it wrote
          // is read.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          Bytes more = far_.ReadAvailable();
          written.insert(written.end(), more.begin(), more.end());
          return false;
        },
        bound);
    // After its last write the port waits out the frame's line time on the
    // same clock, reading nothing meanwhile: let that pass too.
    advance(100);
    Bytes more = far_.ReadAvailable();
    written.insert(written.end(), more.begin(), more.end());
    return written;
  }

  // Waits until the library has applied `count` registrations of pages
  // (registrations are applied by its event thread; the backlight
  // controller's own listener is not counted).
  bool AwaitRegistrations(size_t count) {
    // Once nothing is pending, the count is that of the pages now loaded:
    // the registrations of a page just unloaded, or of an address just
    // changed, are gone.
    return PumpUntil([&] {
      const EventThread& events = global_->Events();
      return events.PendingChangeCount() == 0 && events.HandlerCount() >= count + 1;
    });
  }

 private:
  network_test::RegistryFolder registry_;
  FarEnd far_;
  test_support::TempFolder project_{"gang_project"};
  ComPtr<common_test::AtrivoTestDouble> app_;
  ComPtr<CGlobal> global_;
  ComPtr<IDispatch> view_;
};

// The client site's services of the page host: the "lumivane" namespace
// with the behaviour factory, which knows the two gangs. Every gang made is
// kept, so that tests reach the behaviour objects.
class GangServices : public page_test::BehaviourServices<CBehaviourFactory> {
 public:
  explicit GangServices(std::unique_ptr<platform::html::Page>& page)
      : BehaviourServices(page, platform::MakeComObject<CBehaviourFactory>()) {
    factory()->RegisterBehaviour(u"SliderGang", [this](IElementBehavior** behavior) {
      HRESULT hr = CreateSliderGangBehaviour(behavior);
      if (SUCCEEDED(hr)) sliders.emplace_back(*behavior);
      return hr;
    });
    factory()->RegisterBehaviour(u"PresetGang", [this](IElementBehavior** behavior) {
      HRESULT hr = CreatePresetGangBehaviour(behavior);
      if (SUCCEEDED(hr)) presets.emplace_back(*behavior);
      return hr;
    });
  }

  // The gang made n-th (in the page's order), as its class.
  CSliderGangBehaviour* Slider(size_t n) const {
    if (n >= sliders.size()) return nullptr;
    auto gang = ComPtr<ISliderGangBehaviour>::QueryFrom(sliders[n].Get());
    return static_cast<CSliderGangBehaviour*>(gang.Get());
  }
  CPresetGangBehaviour* Preset(size_t n) const {
    if (n >= presets.size()) return nullptr;
    auto gang = ComPtr<IPresetGangBehaviour>::QueryFrom(presets[n].Get());
    return static_cast<CPresetGangBehaviour*>(gang.Get());
  }
  // Forgets the gangs of a page that has gone.
  void Forget() {
    sliders.clear();
    presets.clear();
  }

  std::vector<ComPtr<IElementBehavior>> sliders;
  std::vector<ComPtr<IElementBehavior>> presets;
};

// ---- Frames the network sends ----

// A logical channel level report: area, channel (from 1), level (0 off to
// 254 full), join.
inline Bytes LevelReport(BYTE area, BYTE channel, BYTE level, BYTE join = 0xFF) {
  return Frame({
      0x1C,                            // logical frame
      area,                            //
      static_cast<BYTE>(channel - 1),  // channel byte
      0x60,                            // level report
      static_cast<BYTE>(255 - level),  // level, inverted
      static_cast<BYTE>(255 - level),  // current level, inverted
      join,                            //
  });
}

// A level for every channel of the area (opcode 0x79).
inline Bytes AllChannelsLevel(BYTE area, BYTE level, BYTE join = 0xFF) {
  return Frame({0x1C, area, static_cast<BYTE>(255 - level), 0x79, 0x00, 0x00, join});
}

// A preset recall (presets 1 to 4 of bank 0).
inline Bytes PresetRecall(BYTE area, BYTE preset, BYTE join = 0xFF) {
  return Frame({
      0x1C,                           // logical frame
      area,                           //
      0x00,                           // fade, low byte
      static_cast<BYTE>(preset - 1),  // opcode: preset within the bank
      0x00,                           // fade, high byte
      0x00,                           // bank
      join,                           //
  });
}

// The frames of a stream of 8-byte frames.
inline std::vector<Bytes> Frames(const Bytes& stream) {
  std::vector<Bytes> frames;
  for (size_t i = 0; i + 8 <= stream.size(); i += 8)
    frames.emplace_back(stream.begin() + i, stream.begin() + i + 8);
  return frames;
}

}  // namespace gang_test
