#include "editor/page_file.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "editor/runtime_parts.h"
#include "editor/text/html_source.h"
#include "editor/text/page_style_link.h"
#include "platform/base/strings.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "platform/html/bindings/node_binding.h"
#include "platform/html/bindings/node_objects.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/css/declarations.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"
#include "platform/html/parser/serializer.h"
#include "platform/html/style/computed_style.h"
#include "platform/html/style/inline_style.h"
#include "platform/html/style/style_resolver.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "runtime/gang_common.h"
#include "runtime/html_text.h"
#include "runtime/page_text.h"
#include "runtime/text_files.h"

using platform::html::Document;
using platform::html::Element;

namespace {

// The address inside "url(...)", without its quotes; the text itself when it
// is no url().
std::u16string UrlValue(std::u16string_view value) {
  std::u16string v = TrimWhitespace(value);
  if (v.size() >= 5 && platform::StartsWithNoCase(v, u"url(") && v.back() == u')') {
    v = TrimWhitespace(std::u16string_view(v).substr(4, v.size() - 5));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
  }
  return v;
}

bool IsNoImage(std::u16string_view value) {
  std::u16string v = TrimWhitespace(value);
  return v.empty() || platform::EqualsNoCase(v, u"none");
}

// The body's background image as the cascade gives it (style sheets and
// inline style), named from the page's folder; the inline style alone when
// the document is not shown by a page.
std::u16string BodyBackgroundImage(const Document& document) {
  Element* body = document.body();
  if (!body) return {};
  if (platform::html::PageCore* page = platform::html::PageOf(*body)) {
    // A style sheet in another folder names its picture from there (as the
    // page shows it); the page names it from its own folder.
    const platform::html::ComputedStyle& style = page->styles().Style(*body);
    if (!style.backgroundImageBase.empty() && !style.backgroundImage.empty()) {
      const std::u16string named = PictureOfSheet(style.backgroundImageBase, style.backgroundImage);
      if (named != style.backgroundImage) return u"url(" + named + u")";
    }
  }
  ComPtr<IHTMLElement> object;
  if (SUCCEEDED(platform::html::WrapElement(body, object.AddressOf())) && object) {
    ComPtr<IHTMLElement2> element2 = ComPtr<IHTMLElement2>::QueryFrom(object.Get());
    ComPtr<IHTMLCurrentStyle> current;
    if (element2 && SUCCEEDED(element2->get_currentStyle(current.AddressOf())) && current) {
      ComBSTR name(u"backgroundImage");
      ComVariant value;
      if (SUCCEEDED(current->getAttribute(name, 0, &value)) && value.vt == VT_BSTR && value.bstrVal)
        return std::u16string(value.bstrVal, SysStringLen(value.bstrVal));
    }
  }
  return platform::html::GetInlineStyleProperty(*body, u"background-image").value_or(std::u16string());
}

// How the page names what it shows: the element's id, or the first words of
// its text.
std::u16string ShownName(const Element& element, std::u16string_view text) {
  if (!element.id().empty()) return element.id();
  std::u16string words = TrimWhitespace(text);
  if (words.size() > 30) words = words.substr(0, 30) + u"...";
  return u"\"" + words + u"\"";
}

Element* BackgroundImageElement(const Document& document) {
  Element* element = document.GetElementById(kBackgroundImageId);
  return element && element->Is(u"img") ? element : nullptr;
}

std::vector<std::string> SplitPageFilePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The names of a path with "." and ".." worked out ("/p/sub/../a.png" is
// "/p/a.png"), as a file dialog may give a folder up.
std::vector<std::string> NormalPathParts(const std::string& path) {
  std::vector<std::string> parts;
  for (std::string& part : SplitPageFilePath(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// The folder of the page the document was read from; "" for a page that
// is no file.
std::string SourceFolder(const Document& document) {
  std::string path;
  if (!UrlToPath(document.url(), &path)) return {};
  return platform::ParentFolder(path);
}

std::u16string Rebased(std::u16string_view address, const std::string& from, const std::string& to) {
  const size_t stop = address.find_first_of(u"?#");
  const std::u16string_view path =
      address.substr(0, stop == std::u16string_view::npos ? address.size() : stop);
  const std::u16string_view rest =
      stop == std::u16string_view::npos ? std::u16string_view() : address.substr(stop);
  std::string target = platform::ToUtf8(path);
  std::replace(target.begin(), target.end(), '\\', '/');
  // The address's file as a path of the machine ("." and ".." are worked
  // out by RelativePath).
  std::string relative = RelativePath(to, from + "/" + target);
  if (relative.empty()) relative = ".";
  if (!target.empty() && target.back() == '/') relative += "/";
  return platform::FromUtf8(relative) + std::u16string(rest);
}

// Whether an address names a file relative to the page: no scheme ("http:",
// "file:", "javascript:", a drive), not from the root, not a place in the
// page ("#top").
bool IsPageRelativeAddress(std::u16string_view address) {
  if (address.empty() || address.front() == u'/' || address.front() == u'\\' || address.front() == u'#' ||
      address.front() == u'?')
    return false;
  for (char16_t c : address) {
    if (c == u':') return false;
    if (c == u'/' || c == u'\\' || c == u'?' || c == u'#') break;
  }
  return true;
}

// The addresses inside a style's text ("url(images/a.png)") rebased.
std::u16string RebasedStyleText(std::u16string_view text, const std::string& from, const std::string& to) {
  std::u16string out;
  size_t copied = 0;
  for (size_t at = 0; (at = text.find(u'(', at)) != std::u16string_view::npos; ++at) {
    if (at < 3 || !platform::EqualsNoCase(text.substr(at - 3, 3), u"url")) continue;
    size_t begin = at + 1;
    while (begin < text.size() && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    char16_t quote = 0;
    if (begin < text.size() && (text[begin] == u'"' || text[begin] == u'\'')) quote = text[begin++];
    size_t end = begin;
    while (end < text.size() && (quote ? text[end] != quote : text[end] != u')' && text[end] != u' ')) ++end;
    if (end >= text.size()) break;
    const std::u16string_view address = text.substr(begin, end - begin);
    if (!IsPageRelativeAddress(address)) continue;
    out.append(text.substr(copied, begin - copied));
    out += Rebased(address, from, to);
    copied = end;
    at = end;
  }
  if (copied == 0) return std::u16string(text);
  out.append(text.substr(copied));
  return out;
}

// A page saved into another folder than the one it was read from: every
// address relative to the page names the same file from the new place (its
// style sheets, pictures, scripts, sounds and the pages it links to).
// Scripts are left as they are: the project's script names pages from the
// project's folder.
void RebaseRelativeAddresses(Document& copy, const std::string& from, const std::string& to) {
  if (from.empty() || to.empty() || from == to) return;
  copy.Walk([&](platform::html::Node& node) {
    if (node.IsText() && node.parent() && node.parent()->AsElement() &&
        node.parent()->AsElement()->Is(u"style")) {
      auto& text = static_cast<platform::html::CharacterData&>(node);
      const std::u16string rebased = RebasedStyleSheetText(text.data(), from, to);
      if (rebased != text.data()) text.SetData(rebased);
      return true;
    }
    Element* element = node.AsElement();
    if (!element) return true;
    std::vector<platform::html::Attribute> attributes = element->attributes();
    if (RebaseAttributes(attributes, from, to)) element->SwapAttributesForUndo(attributes);
    return true;
  });
}

// Turns the copy of the page into what the file keeps.
void PrepareCopyForSave(Document& copy, std::u16string background, const std::string& pagePath,
                        const PageSaveSettings& settings) {
  const std::string pageFolder = platform::ParentFolder(pagePath);
  // Saved elsewhere, its addresses are made to name the same files from there.
  const std::string sourceFolder = SourceFolder(copy);
  RebaseRelativeAddresses(copy, sourceFolder, pageFolder);
  Element* body = copy.body();
  // A background picture still in its saved form is taken out first; its
  // picture is the page's background unless the body names another.
  bool rebased = false;
  if (Element* old = BackgroundImageElement(copy)) {
    if (IsNoImage(background)) {
      background = old->GetAttribute(u"src");
      rebased = true;
    }
    if (old->parent()) old->parent()->RemoveChild(old);
  }
  if (body && !IsNoImage(background)) {
    std::u16string value = UrlValue(background);
    std::string path;
    if (UrlToPath(value, &path)) {
      const std::string relative = RelativePath(pageFolder, path);
      if (!relative.empty()) value = platform::FromUtf8(relative);
    } else if (!rebased && !sourceFolder.empty() && sourceFolder != pageFolder &&
               IsPageRelativeAddress(value)) {
      value = Rebased(value, sourceFolder, pageFolder);
    }
    ComPtr<Element> img = copy.CreateElement(u"img");
    img->SetAttribute(u"id", kBackgroundImageId);
    img->SetAttribute(u"src", value);
    img->SetAttribute(u"style", u"position:absolute; left:0; top:0; width:" +
                                    platform::FromUtf8(std::to_string(settings.panelWidth)) + u"; height:" +
                                    platform::FromUtf8(std::to_string(settings.panelHeight)) + u";");
    body->InsertBefore(img.Get(), body->firstChild());
    platform::html::RemoveInlineStyleProperty(*body, u"background-image");
    if (!platform::html::SetInlineStyleProperty(*body, u"background", u"none no-repeat"))
      platform::html::SetInlineStyleProperty(*body, u"background-image", u"none");
  }
  // The security element goes back to the visibility its page gives it: the
  // editor's override must never reach the file.
  if (Element* security = FindSecurityElement(copy)) {
    platform::html::RemoveInlineStyleProperty(*security, u"visibility");
    if (security->HasAttribute(u"style") && TrimWhitespace(security->GetAttribute(u"style")).empty())
      security->RemoveAttribute(u"style");
  }
  MakeImageSourcesRelative(copy, pageFolder);
}

// What the live page's style makes of each element of the copy, in the
// order the copy's text names them: whether it is a block, a part of its
// line or out of the flow, and whether it shows its white space. None when
// the page is not shown (no style to ask).
std::optional<std::vector<HtmlLayoutHint>> LayoutHints(
    const Document& copy, const std::unordered_map<const Element*, const Element*>& originals) {
  std::vector<HtmlLayoutHint> hints;
  bool shown = false;
  const_cast<Document&>(copy).Walk([&](platform::html::Node& node) {
    const Element* element = node.AsElement();
    if (!element) return true;
    HtmlLayoutHint hint;
    hint.name = element->qualifiedName();
    auto found = originals.find(element);
    platform::html::PageCore* page =
        found == originals.end() ? nullptr : platform::html::PageOf(*found->second);
    if (page) {
      shown = true;
      const platform::html::ComputedStyle& style = page->styles().Style(*found->second);
      using platform::html::Display;
      using platform::html::Position;
      // A float stands beside the lines as a positioned element stands
      // over them: the words on both sides of it run on as one line.
      if (style.position == Position::kAbsolute || style.position == Position::kFixed ||
          style.floating != platform::html::Float::kNone) {
        hint.flow = HtmlFlow::kOutOfFlow;
      } else if (style.display == Display::kBlock || style.display == Display::kListItem) {
        hint.flow = HtmlFlow::kBlock;
      } else if (style.display == Display::kInline || style.display == Display::kInlineBlock) {
        hint.flow = HtmlFlow::kInline;
      }
      // An element the style hides is no part of the lines, and the page's
      // script may show it as a block or inline: the white space beside it
      // and in it is written as it stands, as for a part of its line, so
      // that no space appears between the words on both sides of it.
      if (style.display == Display::kNone) hint.flow = HtmlFlow::kInline;
      using platform::html::WhiteSpace;
      hint.keepsWhitespace = style.whiteSpace == WhiteSpace::kPre ||
                             style.whiteSpace == WhiteSpace::kPreWrap ||
                             style.whiteSpace == WhiteSpace::kPreLine;
    }
    hints.push_back(std::move(hint));
    return true;
  });
  if (!shown) return std::nullopt;
  return hints;
}

}  // namespace

std::vector<std::u16string> FlowContentUnderBackground(const Document& document) {
  std::vector<std::u16string> covered;
  Element* body = document.body();
  if (!body || IsNoImage(BodyBackgroundImage(document))) return covered;
  // The saved picture is positioned: it is drawn over everything of the
  // body that is not positioned itself or inside a positioned element.
  std::vector<Element*> pending{body};
  while (!pending.empty()) {
    Element* element = pending.back();
    pending.pop_back();
    std::u16string text;
    for (const ComPtr<platform::html::Node>& child : element->children()) {
      if (child->IsText()) text += static_cast<const platform::html::CharacterData&>(*child).data();
    }
    const bool own = element != body && element->Is(u"img");
    if (own || !TrimWhitespace(text).empty()) covered.push_back(ShownName(*element, text));
    for (auto it = element->children().rbegin(); it != element->children().rend(); ++it) {
      Element* child = (*it)->AsElement();
      if (!child || child->Is(u"script") || child->Is(u"style")) continue;
      if (child->id() == kBackgroundImageId) continue;
      // The cascaded style (nothing for a page that is not shown).
      ComPtr<IHTMLElement> object;
      platform::html::WrapElement(child, object.AddressOf());
      const gang::CurrentStyle style(object.Get());
      const std::u16string position = style.Text(u"position", {});
      if (platform::EqualsNoCase(position, u"absolute") || platform::EqualsNoCase(position, u"fixed") ||
          platform::EqualsNoCase(position, u"relative"))
        continue;
      if (platform::EqualsNoCase(style.Text(u"display", {}), u"none")) continue;
      pending.push_back(child);
    }
  }
  return covered;
}

std::u16string CoveredFlowContentQuestion(const std::vector<std::u16string>& covered) {
  std::u16string names;
  const size_t shown = std::min<size_t>(covered.size(), 5);
  for (size_t i = 0; i < shown; ++i) names += (i ? u", " : u"") + covered[i];
  if (covered.size() > shown)
    names += u" and " + platform::FromUtf8(std::to_string(covered.size() - shown)) + u" more";
  return u"The page's background picture is saved as a picture placed over the page, so on the panel it "
         u"hides what is not positioned on the page: " +
         names +
         u". The editor shows them; the running page will not.\r\n\r\nGive them a place (X and Y) to "
         u"show them over the picture. Save the page all the same?";
}

std::u16string GetPageText(const Document& document) {
  // The engine's serialiser writes the page as it was written: doctype,
  // namespace tags, attribute order, scripts and comments.
  return platform::html::SerializeDocument(document);
}

Element* FindSecurityElement(const Document& document) {
  for (Element* element : document.AllElements()) {
    if (element->className().find(u"security") != std::u16string::npos) return element;
  }
  return nullptr;
}

void ShowBackgroundImage(Document& document) {
  if (Element* img = BackgroundImageElement(document)) {
    ComPtr<Element> keep(img);
    const std::u16string src = img->GetAttribute(u"src");
    if (img->parent()) img->parent()->RemoveChild(img);
    if (Element* body = document.body()) {
      // The save's "background: none no-repeat" gave way to the picture
      // element; with the picture the body's background again, the page's
      // own colour and repeat take over as they did before the save.
      for (const char16_t* name : {u"background", u"background-image", u"background-repeat"}) {
        platform::html::RemoveInlineStyleProperty(*body, name);
      }
      platform::html::SetInlineStyleProperty(*body, u"background-image", u"URL(" + src + u")");
    }
  }
  if (Element* security = FindSecurityElement(document))
    platform::html::SetInlineStyleProperty(*security, u"visibility", u"visible");
}

bool UrlToPath(std::u16string_view url, std::string* path) {
  path->clear();
  const std::u16string text = TrimWhitespace(url);
  if (text.empty()) return false;
  const bool fileUrl = platform::StartsWithNoCase(text, u"file:");
  if (!fileUrl && text.front() != u'/') return false;
  std::string result = platform::ToLinuxPath(text);
  if (result.empty() || result.front() != '/') return false;
  *path = std::move(result);
  return true;
}

std::string RelativePath(const std::string& folder, const std::string& target) {
  const std::vector<std::string> from = NormalPathParts(folder), to = NormalPathParts(target);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string result;
  for (size_t i = common; i < from.size(); ++i) result += result.empty() ? ".." : "/..";
  for (size_t i = common; i < to.size(); ++i) result += (result.empty() ? "" : "/") + to[i];
  return result;
}

bool RebaseAttributes(std::vector<platform::html::Attribute>& attributes, const std::string& from,
                      const std::string& to) {
  if (from.empty() || to.empty() || from == to) return false;
  bool changed = false;
  for (platform::html::Attribute& attribute : attributes) {
    if (platform::EqualsNoCase(attribute.name, u"style")) {
      // url() values, and the pictures and sounds the runtime's own
      // properties name by their paths.
      std::u16string style = RebasedStyleText(attribute.value, from, to);
      for (const char16_t* name : {u"upImage", u"downImage", u"sl-handleImg", u"sound"}) {
        const platform::html::css::DeclarationBlock block =
            platform::html::css::DeclarationBlock::Parse(style);
        const std::optional<std::u16string> value = block.GetPropertyValue(name);
        if (!value || !IsPageRelativeAddress(TrimWhitespace(*value))) continue;
        platform::html::css::DeclarationBlock rebased = block;
        if (!rebased.SetProperty(name, Rebased(TrimWhitespace(*value), from, to))) continue;
        if (!rebased.SameDeclarations(block)) style = rebased.ToText();
      }
      if (style != attribute.value) {
        attribute.value = std::move(style);
        changed = true;
      }
      continue;
    }
    for (const char16_t* name : {u"src", u"href", u"background", u"lowsrc", u"dynsrc", u"data", u"sound"}) {
      if (!platform::EqualsNoCase(attribute.name, name)) continue;
      const std::u16string trimmed = TrimWhitespace(attribute.value);
      if (IsPageRelativeAddress(trimmed)) {
        std::u16string rebased = Rebased(trimmed, from, to);
        if (rebased != attribute.value) {
          attribute.value = std::move(rebased);
          changed = true;
        }
      }
      break;
    }
  }
  return changed;
}

std::u16string RebasedStyleSheetText(std::u16string_view text, const std::string& from,
                                     const std::string& to) {
  if (from.empty() || to.empty() || from == to) return std::u16string(text);
  return RebasedStyleText(text, from, to);
}

int MakeImageSourcesRelative(Document& document, const std::string& pageFolder) {
  int changed = 0;
  for (Element* element : document.AllElements()) {
    if (!element->Is(u"img") || !element->HasAttribute(u"src")) continue;
    std::string path;
    if (!UrlToPath(element->GetAttribute(u"src"), &path)) continue;
    std::string relative = RelativePath(pageFolder, path);
    if (relative.empty()) relative = "dummy.png";  // the page's own folder names no picture
    element->SetAttribute(u"src", platform::FromUtf8(relative));
    ++changed;
  }
  return changed;
}

std::u16string PageTextForSave(const Document& document, const std::string& pagePath,
                               const PageSaveSettings& settings, std::u16string* refusal) {
  // Read from the live page what only its style knows, then work on a copy,
  // so that saving changes nothing the user sees or can undo. The copy
  // leaves out what the runtime built into the page's elements while it
  // was edited.
  std::u16string background = BodyBackgroundImage(document);
  std::unordered_map<const Element*, const Element*> originals;
  ComPtr<Document> copy = CopyWithoutRuntimeParts(document, settings.partsCameWithPage, &originals);
  PrepareCopyForSave(*copy, std::move(background), pagePath, settings);
  // The formatter moves line breaks only where the page does not show
  // them; the live page's style tells it what the text alone does not.
  const std::optional<std::vector<HtmlLayoutHint>> hints = LayoutHints(*copy, originals);
  std::u16string text =
      CHtmlSource().Format(platform::html::SerializeDocument(*copy), hints ? &*hints : nullptr);
  // The file must be a page the engine shows: one past its limits (the
  // background picture's element is one more) would be shown empty.
  const std::u16string why = platform::html::PageRefusal(text);
  if (!why.empty()) text.clear();
  copy->Clear();
  if (refusal) *refusal = why;
  return text;
}

std::error_code SavePageFile(const Document& document, const std::string& pagePath,
                             const PageSaveSettings& settings) {
  if (pagePath.empty()) return std::make_error_code(std::errc::invalid_argument);
  const std::u16string path = platform::FromUtf8(pagePath);
  // A read-only page is refused before anything is written, its backup
  // included.
  if (IsReadOnlyTextFile(path)) return std::make_error_code(std::errc::permission_denied);
  std::u16string refusal;
  const std::u16string text = PageTextForSave(document, pagePath, settings, &refusal);
  if (!refusal.empty()) return std::make_error_code(std::errc::value_too_large);
  // Nothing is read or written through a link that leads out of the
  // folder: a page that is a link to a file elsewhere, or a backup name
  // that is one, would otherwise be written over there.
  const platform::FolderConfinement within = platform::FolderConfinement::Within(
      settings.folder.empty() ? platform::ParentFolder(pagePath) : settings.folder);
  // The backup holds the page as it was before this save.
  if (platform::FileExists(pagePath)) {
    std::string old;
    if (std::error_code error =
            platform::ReadWholeFile(pagePath, &old, platform::kMaxWholeFileBytes, &within))
      return error;
    if (std::error_code error = platform::AtomicWriteFileWithin(pagePath + ".bak", old, within)) return error;
  }
  return TryWriteTextFile(path, text, TextEncoding::kUtf8, within);
}

size_t UnreadablePageFileCharacters(const std::string& pagePath) {
  std::string bytes;
  if (pagePath.empty() || platform::ReadWholeFile(pagePath, &bytes)) return 0;
  return platform::html::UnreadablePageCharacters(bytes);
}

std::u16string LossySaveQuestion(std::u16string_view path, size_t unreadable) {
  return u"The page '" + std::u16string(path) + u"' says it is UTF-8 text, but " +
         platform::FromUtf8(std::to_string(unreadable)) +
         (unreadable == 1 ? u" of its characters is" : u" of its characters are") +
         u" not UTF-8 (text in another code page, such as Latin-1) and cannot be read: the editor shows "
         u"\uFFFD "
         u"in their place. Saving writes \uFFFD for them, and what the file holds there is lost.\r\n\r\n"
         u"Save the page all the same?";
}

std::u16string ChangedOnDiskQuestion(std::u16string_view path) {
  return u"The page '" + std::u16string(path) +
         u"' was changed on disk after the editor opened it (by another program, or in another "
         u"editor). Saving writes the page as it is here over those changes; they are kept only in the "
         u"page's .bak file.\r\n\r\nSave the page all the same?";
}

std::u16string SaveFailedMessage(std::u16string_view path, std::error_code error) {
  std::u16string message = u"Failed to save file '" + std::u16string(path) + u"'.\r\n\r\n";
  // A file that may not be written is the read-only case: the system's
  // reason, and what to check; any other failure says what the system said.
  const std::u16string readOnly = u"Check file is not read-only or already opened by another program.";
  if (!error) return message + readOnly;
  if (error == std::errc::permission_denied || error == std::errc::read_only_file_system ||
      error == std::errc::operation_not_permitted) {
    return message + platform::FromUtf8(error.message()) + u". " + readOnly;
  }
  if (error == std::errc::value_too_large) {
    return message +
           u"The page holds more elements or words of text than the panel can show: saved, it would be shown "
           u"empty. Nothing was written; remove some of the page, then save again.";
  }
  return message + platform::FromUtf8(error.message()) + u".";
}

// ---- new pages

std::string ThemeFilePath(std::u16string_view projectFolder, std::u16string_view themeFile) {
  const std::string theme = platform::ToLinuxPath(themeFile);
  if (theme.empty() || theme.front() == '/') return theme;
  return platform::ToLinuxPath(projectFolder) + "/" + theme;
}

bool PageTemplateExists(std::u16string_view projectFolder, std::u16string_view templateFile) {
  return !templateFile.empty() &&
         platform::FileExists(platform::ResolvePath(ThemeFilePath(projectFolder, templateFile)));
}

NewPageResult CreatePageFromTemplate(std::u16string_view projectFolder, std::u16string_view templateFile,
                                     std::u16string_view themeFile, const std::string& newPagePath) {
  const std::string templatePath = platform::ResolvePath(ThemeFilePath(projectFolder, templateFile));
  if (!PageTemplateExists(projectFolder, templateFile)) return NewPageResult::kNoTemplate;
  std::string bytes;
  if (platform::ReadWholeFile(templatePath, &bytes) || platform::AtomicWriteFile(newPagePath, bytes))
    return NewPageResult::kWriteFailed;
  const std::string theme = platform::ResolvePath(ThemeFilePath(projectFolder, themeFile));
  const std::string href = RelativePath(platform::ParentFolder(newPagePath), theme);
  switch (RewritePageStyleLink(newPagePath, platform::FromUtf8(href))) {
    case StyleLinkResult::kReplaced:
      return NewPageResult::kCreated;
    case StyleLinkResult::kNoStyleLink:
      return NewPageResult::kNoStyleLink;
    case StyleLinkResult::kFileError:
      break;
  }
  return NewPageResult::kWriteFailed;
}

// ---- the save prompt

std::vector<SavePromptOption> DefaultSavePromptOptions() {
  return {{u"&Save", kSavePromptSave | kSavePromptDiscard},
          {u"Save and &Deploy", kSavePromptSave | kSavePromptDeploy | kSavePromptDiscard},
          {u"&Lose Changes", kSavePromptDiscard},
          {u"&Cancel", 0}};
}

int AskSaveChanges(std::u16string_view caption, const SavePromptActions& actions,
                   const std::vector<SavePromptOption>& options) {
  int result = actions.choose ? actions.choose(caption, options) : 0;
  if (result & kSavePromptSave) {
    // A page that was not saved is still modified, and there is nothing
    // new to deploy: the caller keeps the page.
    if (!actions.save || !actions.save()) return 0;
  }
  if ((result & kSavePromptDeploy) && actions.deploy) actions.deploy();
  if ((result & (kSavePromptSave | kSavePromptDiscard)) && actions.markUnmodified) actions.markUnmodified();
  return result;
}

namespace {

constexpr int kFirstOptionId = 1000;

class SavePromptDialog : public platform::ui::Dialog {
 public:
  SavePromptDialog(std::u16string_view caption, const std::vector<SavePromptOption>& options,
                   std::u16string_view question)
      : Dialog(MakeTemplate(caption, options, question)), options_(options) {}
  int chosen() const { return chosen_; }

 protected:
  bool OnCommand(UINT id, UINT code) override {
    if (id >= static_cast<UINT>(kFirstOptionId) && id < static_cast<UINT>(kFirstOptionId + options_.size())) {
      chosen_ = options_[id - kFirstOptionId].value;
      EndDialog(platform::ui::IDOK);
      return true;
    }
    return Dialog::OnCommand(id, code);
  }

 private:
  static platform::ui::DialogTemplate MakeTemplate(std::u16string_view caption,
                                                   const std::vector<SavePromptOption>& options,
                                                   std::u16string_view question) {
    platform::ui::DialogTemplate t;
    t.caption = caption.empty() ? std::u16string(u"Save") : std::u16string(caption);
    t.fontName = u"MS Shell Dlg";
    t.fontPointSize = 8;
    t.cx = static_cast<int>(options.size()) * 70 + 10;
    // The question above the buttons, when there is one.
    const int buttonsTop = question.empty() ? 8 : 28;
    t.cy = buttonsTop + 22;
    if (!question.empty()) {
      t.controls.push_back({platform::ui::DialogControl::Kind::kStatic, kSavePromptQuestionId, 5, 6,
                            t.cx - 10, 16, std::u16string(question), 0});
    }
    for (size_t i = 0; i < options.size(); ++i) {
      t.controls.push_back({i == 0 ? platform::ui::DialogControl::Kind::kDefPushButton
                                   : platform::ui::DialogControl::Kind::kPushButton,
                            kFirstOptionId + static_cast<int>(i), 5 + static_cast<int>(i) * 70, buttonsTop,
                            65, 14, options[i].text, 0});
    }
    return t;
  }

  std::vector<SavePromptOption> options_;
  int chosen_ = 0;
};

}  // namespace

int ChooseSaveOption(platform::HWND owner, std::u16string_view caption,
                     const std::vector<SavePromptOption>& options, std::u16string_view question) {
  SavePromptDialog dialog(caption, options, question);
  dialog.DoModal(owner);
  return dialog.chosen();
}

std::u16string SavePromptQuestion(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return u"The page has unsaved changes. Save them?";
  return u"The page " + std::u16string(name) + u" has unsaved changes. Save them?";
}
