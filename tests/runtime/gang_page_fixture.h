// A page on the test's thread (a single-threaded apartment) with the gangs'
// behaviour factory and a started objects library on a pty as its
// window.external, on the fixture's manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/html/bindings/page_test_util.h"
#include "runtime/gang_test_support.h"

namespace gang_test {

class GangPageFixture : public page_test::PageFixture {
 protected:
  GangPageFixture() {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    started_ = library_.Start();
    EXPECT_TRUE(started_) << "the objects library did not start on the pty";
    services_ = platform::MakeComObject<GangServices>(page_);
    host_.services = static_cast<IServiceProvider*>(services_.Get());
    host_.external = library_.View();
    // The images the gangs use, at the sizes the tests count with.
    for (const char* name : {"handle_v.gif", "handle_h.gif"})
      host_.images.Add(std::string("/srv/project/") + name, 20, 20);
    host_.images.Add("/srv/project/preset_up.gif", 80, 40);
    host_.images.Add("/srv/project/preset_down.gif", 80, 40);
  }
  ~GangPageFixture() override {
    UnloadPage();
    host_.external.Reset();
    host_.services.Reset();
    library_.Stop();
    services_.Reset();
    CoUninitialize();
  }

  // The page goes (its gangs detach and unregister), as a navigation does.
  void UnloadPage() {
    if (page_) page_->Unload();
    page_.reset();
    if (services_) services_->Forget();
    Pump();
  }

  // Runs what is due on the page's timers and what the library queued.
  void Settle() {
    host_.timers.RunDue();
    Pump();
  }

  // Writes a frame into the line as a device on the network would.
  void Receive(const Bytes& frame) { ASSERT_TRUE(library_.Far().Write(frame)); }

  // Lets the port write what is queued; the frames that came out.
  std::vector<Bytes> SentFrames() {
    return Frames(library_.Drain([this](DWORD ms) { clock_.Advance(ms); }));
  }

  // Pumps until `condition` holds while the clock moves on: a port that has
  // written a frame reads nothing until the frame's line time has passed.
  template <typename Condition>
  bool AwaitWithLineRunning(Condition condition) {
    return PumpUntil([&] {
      clock_.Advance(20);
      return condition();
    });
  }

  std::string Text(std::u16string_view expression) { return EvalText(expression); }

  bool started_ = false;
  Library library_;
  ComPtr<GangServices> services_;
};

}  // namespace gang_test
