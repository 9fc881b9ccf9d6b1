// The standard file dialogs of the utility (the setup dialogs' browse
// buttons, the log file's save dialog), behind a replaceable chooser so
// that a test answers in place of a person.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace fabrio {

struct FileChoiceRequest {
  enum class Kind { kOpen, kSave };
  Kind kind = Kind::kOpen;
  std::u16string start;             // the proposed file name or path
  std::u16string defaultExtension;  // ".xml": added to a name chosen without one
  std::u16string filter;            // "XML Files (*.xml)|*.xml||"
};

// The chosen path; nothing when the person cancelled.
using FileChooser = std::function<std::optional<std::u16string>(const FileChoiceRequest& request)>;

// The Qt file dialog (a save dialog asks before it overwrites). Where no
// person can answer (headless) it answers nothing at once, so that nothing
// is ever chosen on anyone's behalf.
std::optional<std::u16string> ChooseFileWithDialog(const FileChoiceRequest& request);

}  // namespace fabrio
