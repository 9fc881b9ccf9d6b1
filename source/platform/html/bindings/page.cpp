/*
 * Builds a Page from a file or from text, then forwards every later call to the PageCore it owns.
 * Open reads the file within the host's folder confinement, and FromText parses the text it is
 * given. Both hand the parsed Document, the page's folder and the text to a new PageCore. The
 * document, window and layout getters answer null once the core is no longer live.
 */
#include "platform/html/bindings/page.h"

#include "platform/base/strings.h"
#include "platform/files/paths.h"
#include "platform/html/bindings/confined_read.h"
#include "platform/html/bindings/document_object.h"
#include "platform/html/bindings/page_core.h"
#include "platform/html/parser/page_text.h"
#include "platform/html/parser/parser.h"

namespace platform::html {

namespace {

// An empty address counts as about:blank, so Open with an empty url gives a blank page rather than
// a read error; case is ignored.
bool IsBlank(std::u16string_view url) { return url.empty() || EqualsAsciiNoCase(url, u"about:blank"); }

}  // namespace

Page::Page(std::unique_ptr<PageCore> core) : core_(std::move(core)) {}

Page::~Page() = default;

std::unique_ptr<Page> Page::Open(PageHost& host, std::u16string_view url, std::u16string* error) {
  if (IsBlank(url)) return FromText(host, u"", u"about:blank");
  std::string path = ResolvePath(url);
  // This is the reason reported when the address resolves to no path, because then no read happens
  // to fill it in.
  std::error_code why = std::make_error_code(std::errc::no_such_file_or_directory);
  const FolderConfinement* within = host.Confinement();
  // A missing file, or a read the host's confinement refuses, leaves text empty with the reason in
  // why.
  std::optional<std::u16string> text = path.empty() ? std::nullopt : ReadPageFileWithin(path, within, &why);
  if (!text) {
    if (error)
      *error = u"The page could not be read: " + std::u16string(url) + u" (" +
               FromUtf8(RefusalText(why, within)) + u")";
    return nullptr;
  }
  ComPtr<Document> document = ParseDocument(*text, FromUtf8(path));
  return std::unique_ptr<Page>(
      new Page(std::make_unique<PageCore>(host, std::move(document), ParentFolder(path), std::move(*text))));
}

std::unique_ptr<Page> Page::FromText(PageHost& host, std::u16string_view text, std::u16string_view url) {
  // A blank url leaves the path empty, so the document is named about:blank and the core gets the
  // parent folder of an empty path.
  std::string path = IsBlank(url) ? std::string() : ToLinuxPath(url);
  ComPtr<Document> document =
      ParseDocument(text, IsBlank(url) ? std::u16string(u"about:blank") : FromUtf8(path));
  return std::unique_ptr<Page>(new Page(
      std::make_unique<PageCore>(host, std::move(document), ParentFolder(path), std::u16string(text))));
}

void Page::Start() { core_->Start(); }
void Page::MoveTo(const std::u16string& path) { core_->MoveTo(path); }
void Page::Unload() { core_->Unload(); }

Document& Page::document() { return core_->document(); }

ComPtr<IHTMLDocument2> Page::DocumentObject() {
  // Once the core is not live, its script objects are no longer handed out and callers get null.
  if (!core_->Live()) return nullptr;
  return ComPtr<IHTMLDocument2>(&core_->documentObject());
}

ComPtr<IHTMLWindow2> Page::Window() {
  if (!core_->Live()) return nullptr;
  return ComPtr<IHTMLWindow2>(&core_->windowObject());
}

std::u16string Page::readyState() const { return core_->readyState(); }

int Page::LayoutPasses() const { return core_->layoutPasses(); }

void Page::SetViewportSize(int width, int height) { core_->SetViewportSize(width, height); }
void Page::Paint(Painter& painter, const Rect& area) { core_->Paint(painter, area); }

PageLayout* Page::Layout() {
  if (!core_->Live()) return nullptr;
  return &core_->Layout();
}

void Page::MouseDown(Point point, MouseButton button) { core_->MouseDown(point, button); }
void Page::MouseUp(Point point, MouseButton button) { core_->MouseUp(point, button); }
void Page::MouseMove(Point point) { core_->MouseMove(point); }
bool Page::Key(std::u16string_view type, int keyCode, bool shift, bool ctrl) {
  return core_->KeyInput(type, keyCode, shift, ctrl);
}
void Page::ImagesArrived() { core_->ImagesArrived(); }

void Page::InterruptScript() { core_->InterruptScript(); }

}  // namespace platform::html
