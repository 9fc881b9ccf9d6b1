// Plug-in objects of pages: a page embeds one with
//   <object classid="clsid:5324647B-A501-4EA7-B9B6-F85CA433054A" ...></object>
// and gets the behaviour that the factory registered for that class id
// makes. The behaviour sits on the <object> element as element behaviours
// do: its members are the element's script members, it paints its area
// through IHTMLPainter, and it asks for repaints through the site's
// IHTMLPaintSite.
//
//   platform::html::RegisterPlugin(u"5324647B-A501-4EA7-B9B6-F85CA433054A", factory);
//
// The program registers its plug-ins before it shows pages; pages made
// afterwards find them. Class ids are compared without regard to case and
// to the braces around them.
//
// Threads: any thread; the registry is locked.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ptr.h"
#include "platform/html/interfaces.h"

namespace platform::html {

// Registers (or, with a null factory, removes) the plug-in of `classId`.
void RegisterPlugin(std::u16string_view classId, ComPtr<IElementBehaviorFactory> factory);
// The factory for an <object> element's classid attribute ("clsid:" and
// the class id); null when the attribute names none that is registered.
ComPtr<IElementBehaviorFactory> FindPlugin(std::u16string_view classIdAttribute);

}  // namespace platform::html
