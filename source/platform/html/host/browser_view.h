// The browser control in a child window: what a host window embeds to show
// pages (the page runtime's page windows, the application's runtime view
// and, later, the page editor's view).
//
// The host gives the control its client site through IOleObject (the site
// answers IOleClientSite and, by QueryInterface, IDocHostUIHandler,
// IDocHostShowUI, IServiceProvider for the behaviour factory and
// IHostBehaviorInit), advises a sink for the browser events, and navigates.
// The control asks the site its questions while it loads and runs pages:
// GetHostInfo, GetExternal, ShowContextMenu (right button),
// TranslateAccelerator (keys), ShowMessage (alert), PopulateNamespaceTable
// (each new document), QueryService(SID_SElementBehaviorFactory).
//
// Threads: the UI thread that created it.
#pragma once

#include <memory>
#include <string>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"
#include "platform/ui/window.h"

namespace platform::html {

class BrowserView : public ui::Window {
 public:
  // A new view, a visible child of `parent` at `bounds` (the parent's client
  // coordinates), holding a new browser control that shows nothing until it
  // is navigated. Null when the window cannot be made.
  static std::unique_ptr<BrowserView> Create(ui::Window& parent, const RECT& bounds);

  // The hosted control (IWebBrowser2; also IOleObject and IDispatch).
  virtual ComPtr<IWebBrowser2> GetBrowser() const = 0;

  // A keyboard or mouse message that the host's message filter hands to the
  // view while it is visible: true when the control handled it (keys go
  // through the site's TranslateAccelerator first).
  virtual bool ForwardMessage(const MSG& message) = 0;

  // Paints the current page at the view's size into a PNG file (screenshots
  // and tests); false when nothing could be written.
  virtual bool SaveImage(const std::string& path) = 0;
};

}  // namespace platform::html
