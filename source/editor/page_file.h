// Page files of the editor: what a page looks like while it is edited, what
// saving writes, a new page made from the template, and the prompt that
// offers to save a modified page.
//
// While a page is edited (ShowBackgroundImage after every completed load):
// the page's background picture, which a saved page keeps as an <img
// id="BKGND_IMG"> first in the body, is the body's background again, and
// the security element (the first element whose class contains "security")
// is made visible so that it can be edited.
//
// Saving (SavePageFile) never touches the live document: it copies the page
// without the parts the page runtime built into its elements while it was
// edited (editor/runtime_parts.h), and on the copy
//   - turns the body's background image into the BKGND_IMG element, sized
//     to the panel, and sets the body's background to "none no-repeat";
//   - strips the editor's visibility override from the security element;
//   - makes image sources that name a file by absolute path or file URL
//     relative to the page's folder (their letter case kept: Linux names
//     are case-sensitive);
//   - saved into another folder than the one it was read from (Save As),
//     makes every address relative to the page (style sheet, pictures,
//     scripts, sounds, linked pages, url() in its styles) name the same
//     file from the new folder;
// then formats the text (CHtmlSource, told by the live page's style which
// elements are blocks, out of the flow or show their white space, so that
// the page shows the same) and writes it as UTF-8 with a byte-order mark,
// after copying the old file to "<page>.bak". The write
// goes to a temporary file that is renamed over the page, so a failed save
// leaves the old page whole and says so.
//
// Threads: the UI thread that owns the document.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/html/dom/dom.h"
#include "platform/kernel/message_queue.h"

// The id of the saved background picture.
inline constexpr char16_t kBackgroundImageId[] = u"BKGND_IMG";

// The page text of the document as the editor keeps and compares it (the
// snapshot of the modified test) and saves it before formatting.
std::u16string GetPageText(const platform::html::Document& document);

// The first element in document order whose class attribute contains
// "security" (letter case as written); null when there is none.
platform::html::Element* FindSecurityElement(const platform::html::Document& document);

// After a completed load: the BKGND_IMG element (when it is an image) goes
// and its picture becomes the body's background image; the security element
// gets "visibility: visible" in its inline style.
void ShowBackgroundImage(platform::html::Document& document);

// A file URL ("file:///srv/p/a.png", "file:\\/srv/p/a.png") or absolute path
// as a Linux path; false (and `path` empty) for anything else, such as a
// relative address.
bool UrlToPath(std::u16string_view url, std::string* path);

// The path of `target` relative to `folder` (both absolute Linux paths, in
// which "." and ".." are worked out: "/p/sub/.." is "/p"), with "/" between
// names and ".." where the target lies outside the folder; letter case
// kept. "" when target is the folder itself.
std::string RelativePath(const std::string& folder, const std::string& target);

// Makes every <img> source that names a file by absolute path or file URL
// relative to `pageFolder`; a source that names the folder itself becomes
// "dummy.png". Answers how many sources changed.
int MakeImageSourcesRelative(platform::html::Document& document, const std::string& pageFolder);

// A page that moves from the folder `from` to the folder `to` (Linux
// paths): what a save into `to` makes of each address relative to the page,
// so that it names the same file from there. RebaseAttributes rewrites an
// element's attributes (the addresses of src, href, background, lowsrc,
// dynsrc, data and sound; the url() values of its style and the pictures
// and sounds the runtime's properties name there) and answers whether any
// changed; RebasedStyleSheetText is the text of a <style> element with its
// url() values rebased. Nothing changes when the folders are the same.
bool RebaseAttributes(std::vector<platform::html::Attribute>& attributes, const std::string& from,
                      const std::string& to);
std::u16string RebasedStyleSheetText(std::u16string_view text, const std::string& from,
                                     const std::string& to);

struct PageSaveSettings {
  // The panel's page size: the size of the background picture's element.
  int panelWidth = 640;
  int panelHeight = 480;
  // Whether the parts the page runtime built into a laid-out element came
  // with the page when it was loaded (they are written as they are); the
  // parts built while the page was edited are not written
  // (editor/runtime_parts.h). Null: none came with the page.
  std::function<bool(const platform::html::Element&)> partsCameWithPage;
  // The folder the save writes in (a Linux path): the project's, for a page
  // of the project. The page and its backup are read and written there
  // alone, so that a page or a backup name that a link leads out of it is
  // refused rather than written through. Empty: the page's own folder.
  std::string folder;
};

// What a save's background picture will cover on the running page: the
// picture is positioned, first in the body, so everything of the body that
// is not positioned (absolutely, fixed or relatively) nor inside a
// positioned element is drawn under it, hidden. Answers the id (or the
// first words) of each element that shows text or a picture there, in
// document order; nothing when the body has no background picture.
std::vector<std::u16string> FlowContentUnderBackground(const platform::html::Document& document);
// The question the editor asks before it saves such a page.
std::u16string CoveredFlowContentQuestion(const std::vector<std::u16string>& covered);

// The text SavePageFile writes (without the mark), for the live document of
// the page at `pagePath` (a Linux path). Empty, and `refusal` (may be null)
// says why, when the engine would refuse the page it writes (more elements
// or words of text than it takes): the file would be shown empty.
std::u16string PageTextForSave(const platform::html::Document& document, const std::string& pagePath,
                               const PageSaveSettings& settings, std::u16string* refusal = nullptr);

// Saves the document to `pagePath` (a Linux path): "<pagePath>.bak" receives
// the old file first (when there is one), then the new text replaces the
// page atomically. An error (the page untouched) when either write fails;
// a read-only page is refused (std::errc::permission_denied) before
// anything is written, and so is a page the engine would refuse to show
// (std::errc::value_too_large), which would be written empty.
std::error_code SavePageFile(const platform::html::Document& document, const std::string& pagePath,
                             const PageSaveSettings& settings);

// How many characters of the page file at `pagePath` (a Linux path) could
// not be read (platform::html::UnreadablePageCharacters): characters that a
// save would write as U+FFFD, losing the file's bytes for them. 0 when the
// file cannot be read.
size_t UnreadablePageFileCharacters(const std::string& pagePath);
// The question the editor asks before such a save.
std::u16string LossySaveQuestion(std::u16string_view path, size_t unreadable);

// The question the editor asks before it saves over a page file that was
// changed on disk since the editor read it.
std::u16string ChangedOnDiskQuestion(std::u16string_view path);

// The message the editor shows when a save fails: the system's reason, and
// for a page that may not be written (read-only) the advice to check that.
std::u16string SaveFailedMessage(std::u16string_view path, std::error_code error = {});

// ---- new pages

enum class NewPageResult {
  kCreated,      // the copy of the template, its style link pointing at the theme
  kNoTemplate,   // the template file does not exist: nothing was written
  kNoStyleLink,  // created, but the template has no style link to rewrite
  kWriteFailed,  // the new page could not be written
};

// The project's theme style sheet: the ThemeFile option resolved against the
// project folder (an absolute option stays as it is).
std::string ThemeFilePath(std::u16string_view projectFolder, std::u16string_view themeFile);

// Whether the page template (the TemplateFile option, resolved against the
// project folder) exists.
bool PageTemplateExists(std::u16string_view projectFolder, std::u16string_view templateFile);
// New Page: copies the template (the TemplateFile option, resolved against
// the project folder) to `newPagePath` and points its "PageStyle" link at the
// theme style sheet, relative to the new page.
NewPageResult CreatePageFromTemplate(std::u16string_view projectFolder, std::u16string_view templateFile,
                                     std::u16string_view themeFile, const std::string& newPagePath);

// ---- the save prompt

// Flags of the prompt's answers.
enum SavePromptFlag : int {
  kSavePromptSave = 1,
  kSavePromptDeploy = 2,
  kSavePromptDiscard = 4,
};

struct SavePromptOption {
  std::u16string text;
  int value = 0;
};

// "&Save" 5, "Save and &Deploy" 7, "&Lose Changes" 4, "&Cancel" 0.
std::vector<SavePromptOption> DefaultSavePromptOptions();

struct SavePromptActions {
  // Shows the options under the caption; the chosen value, 0 when the box
  // was closed.
  std::function<int(std::u16string_view caption, const std::vector<SavePromptOption>& options)> choose;
  // Saves the page; false when it was not saved.
  std::function<bool()> save;
  // Deploys the saved page.
  std::function<void()> deploy;
  // The page counts as unmodified from now on.
  std::function<void()> markUnmodified;
};

// The prompt for a modified page: answers the chosen flags, 0 when the caller
// must abandon its action (Cancel, the box closed, or a save that failed).
// A failed save deploys nothing and keeps the page modified.
int AskSaveChanges(std::u16string_view caption, const SavePromptActions& actions,
                   const std::vector<SavePromptOption>& options = DefaultSavePromptOptions());

// A chooser for AskSaveChanges: a modal dialog with one button per option
// under `question` (none when empty), owned by `owner`. Where no person can
// answer (offscreen, no dialog hook) it answers 0.
int ChooseSaveOption(platform::HWND owner, std::u16string_view caption,
                     const std::vector<SavePromptOption>& options, std::u16string_view question = {});

// The save prompt's question for the page at `path`: what is asked and of
// which page. The prompt shows it in its item kSavePromptQuestionId.
inline constexpr int kSavePromptQuestionId = 999;
std::u16string SavePromptQuestion(std::u16string_view path);
