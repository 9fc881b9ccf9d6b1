/*
 * Registers a behaviour factory under the camera class id with the page engine's plug-in table.
 * Each FindBehavior call makes a new CCamvixCtrl with the connection options copied at
 * registration and gives its reference to the caller.
 */
#include "camera/control/camera_plugin.h"

#include "camera/control/camera_control.h"
#include "platform/com/object.h"
#include "platform/html/bindings/plugins.h"

namespace camera {

namespace {

// Makes one control for each <object> element that names the class id.
class CCamvixFactory final : public platform::ComObject<IElementBehaviorFactory> {
 public:
  // The options are copied, so later changes to the caller's options do not reach the controls.
  explicit CCamvixFactory(const CMJPGConnection::Options& options) : options_(options) {}
  STDMETHODIMP FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    if (!behavior) return E_POINTER;
    ComPtr<CCamvixCtrl> control = platform::MakeComObject<CCamvixCtrl>(options_);
    *behavior = static_cast<IElementBehavior*>(control.Detach());
    return S_OK;
  }

 private:
  CMJPGConnection::Options options_;
};

}  // namespace

void RegisterCameraPlugin(const CMJPGConnection::Options& options) {
  platform::html::RegisterPlugin(kCameraClassId, platform::MakeComObject<CCamvixFactory>(options));
}

}  // namespace camera
