// The panel application's program: its entry and the pieces the entry
// puts together.
//
//   int main(int argc, char** argv) { return KestroMain(argc, argv); }
//
// The entry's order: the crash guard; the registry's folder; the command
// line (an argument that is none of its words ends the program with exit
// code 2; "--help" and the registration words end it before any window);
// the UI thread's apartment; the display (one that cannot be opened ends
// the program with a line saying which, exit code 1, before anything
// starts); the watchdog link (a second instance ends here with a log line
// and exit code 1); the application's classes with the objects library,
// the device build the settings name joined to it (in panic mode one that
// cannot be used is said in the log and the linked library runs), and the
// panel's form for the object XML files; the main frame in the
// runtime layout, full screen, on the project folder
// "<data folder>/Razuroduzi Files", with the link's refresh timer, the
// answer to the watchdog's question and the memory pressure watch
// (hibernation.h) while its loop runs; then the frame,
// the objects library's module, the link and the apartment are torn down
// in that order.
//
// Threads: the UI thread (the process's main thread) runs all of it.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/com/hresult.h"
#include "platform/ui/message_loop.h"

// The folder of the running program ("/proc/self/exe" up to its last
// slash, without it); empty when it cannot be read.
std::string OwnProgramFolder();

// The objects library's file beside the program: the desktop build, which
// the panel uses when its settings name no other. It is the library this
// program links, so the panel loads the file only to register its classes.
inline constexpr char kObjectsLibraryFile[] = "libtelmor.so";

// The build of the objects library the panel loads is the text value
// "ObjectsLibrary" under HKEY_LOCAL_MACHINE\Software\Lumivane\RazurOduzi:
//
//   "A"         libobrix-a.so   device build A (two serial ports, the device
//                               time zone)
//   "B"         libobrix-b.so   device build B (the board driver's members,
//                               the mixer, one serial port)
//   "desktop"   libtelmor.so    the desktop build (also when the value is
//                               missing or empty)
//
// The names match without regard to case; any other value is an error and
// the panel does not start.
inline constexpr char16_t kObjectsLibraryValue[] = u"ObjectsLibrary";
inline constexpr char kObjectsLibraryFileA[] = "libobrix-a.so";
inline constexpr char kObjectsLibraryFileB[] = "libobrix-b.so";

// The file a value of the setting names; empty for an unknown value.
std::string ObjectsLibraryFileFor(const std::u16string& value);

// The file the panel's settings name, or false with the reason in `problem`.
bool ChosenObjectsLibraryFile(std::string* file, std::string* problem);

// The full path of the chosen library beside the program; false with the
// reason when the setting names no build.
bool ChosenObjectsLibraryPath(std::string* path, std::string* problem);

// Whether the library file at `path` is there to be read; false with the
// reason otherwise.
bool ObjectsLibraryPresent(const std::string& path, std::string* problem);

// Loads the objects library from `path` (a full path, never a search) and
// calls its DllRegisterServer when it has one; the library stays loaded.
// False, with the reason in `problem`, when the library or its entry is
// missing; else the call's result in `result`.
bool RegisterObjectsLibrary(const std::string& path, HRESULT* result, std::string* problem);

// Makes the objects library's classes those of the build at `path` (the
// chosen library's path): a device build is loaded (by its full path, and
// kept to the end of the process), and as it loads it puts its classes in
// place of the library's that this program links, which it builds on. The
// desktop build is that library itself, so its file is not loaded. Call it
// after RegisterApplicationClasses, which attaches the library. False, with
// the reason in `problem`, when the build cannot be loaded or, loaded, has
// not put its Global class in place of the library's.
bool JoinObjectsLibraryBuild(const std::string& path, std::string* problem);

// The project folder of the panel: "<data folder>/Razuroduzi Files".
std::string PanelProjectFolder();

// Answers the watchdog's "AreYouAlive" (a thread message from the bus)
// with "ImAlive" on the bus. Added to the UI thread's loop while it runs,
// so the answer only comes while that thread serves its loop.
class CAliveAnswer : public platform::ui::MessageFilter {
 public:
  CAliveAnswer();
  bool PreTranslateMessage(platform::MSG& msg) override;
  int Answers() const { return answers_; }

 private:
  const UINT areYouAlive_;
  int answers_ = 0;
};

int KestroMain(int argc, char** argv);
