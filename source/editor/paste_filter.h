// The page commands' logic that needs no window: the paste filter that
// gives pasted elements ids of their own, the upgrade of a page of an older
// element generation, and the reload decision after a theme was edited.
//
// Paste: every id attribute of the pasted markup whose value an element of
// the page already has gets a new id with the same prefix (the id up to its
// last "_"): "<prefix>_0001", "<prefix>_0002", ..., the first that neither
// the page nor the pasted markup holds. Button_0001 pasted beside itself
// becomes Button_0002. What names the element by its id changes with it,
// where the renamed id stands as a word of its own (no letter or digit
// beside it): the ids the runtime derived from it for a laid-out element's
// parts (Button_0001_txt, preset_button_scenes_3, slider_handle_channels_1),
// the style values that link to it (a button's "textid", a preset button's
// "gang") and a label's "for"; so a pasted copy is an element of its own,
// wired to its own parts, and leaves the original alone. Nothing else
// changes: scripts ("Global.AllOn();" stays, whatever the id), texts and
// titles, classes and style values ("color: red" with an id "red"), tag,
// attribute and style property names, addresses, comments, and markup the
// page shows as text (in an xmp, a textarea, an iframe).
//
// Threads: the UI thread that owns the document.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/html/dom/dom.h"
#include "platform/html/interfaces.h"

// The fragment with renewed ids; nullopt when no id had to change (paste it
// as it is). Has the engine's paste filter signature.
std::optional<std::u16string> RenewPastedIds(const std::u16string& fragment,
                                             const platform::html::Document& document);

// The same for a whole "HTML Format" clipboard text (header of offsets and
// HTML, UTF-8): the fragment between its offsets is filtered and the offsets
// written anew. nullopt when nothing changed or the text is no such format.
std::optional<std::string> RenewPastedIdsInClipboardText(std::string_view text,
                                                         const platform::html::Document& document);

// Whether a div of the page is a button of the old generation: its class
// contains "qlbutton", "presetbutton", "togglechannelpreset" or "rampbutton"
// (letter case as written).
bool IsOldButtonClass(std::u16string_view className);

// After the theme editor ended with OK: whether the page is reloaded. A
// modified page asks first (`ask` answers kReloadAskYes, kReloadAskNo or
// kReloadAskCancel): Yes saves first, and a failed save keeps the page (its
// changes would be lost by the reload); No reloads without saving; Cancel
// keeps the page. An unmodified page is reloaded without asking.
enum ReloadAnswer { kReloadAskYes, kReloadAskNo, kReloadAskCancel };
bool ReloadAfterThemeEdit(bool modified, const std::function<ReloadAnswer()>& ask,
                          const std::function<bool()>& save);

// The question ReloadAfterThemeEdit's `ask` shows, and its caption.
inline constexpr char16_t kReloadQuestion[] =
    u"You have unsaved changes\r\nThe application must reload this page, do you wish to save";
inline constexpr char16_t kReloadCaption[] = u"Unsaved Changes";
