// The files a page names, read within the folders its host keeps it to
// (PageHost::Confinement), and how a refusal is said in the log.
//
// Threads: any; no state.
#pragma once

#include <optional>
#include <string>
#include <system_error>

namespace platform {
class FolderConfinement;
}

namespace platform::html {

// As ReadPageFile (parser/page_text.h), refusing a file that lies outside
// `within`'s folders, judged by the opened file (may be null: anywhere).
std::optional<std::u16string> ReadPageFileWithin(const std::string& linuxPath,
                                                 const FolderConfinement* within, std::error_code* why);

// As ReadStyleSheetFile (parser/page_text.h), within `within` the same way.
std::optional<std::u16string> ReadStyleSheetFileWithin(const std::string& linuxPath,
                                                       const FolderConfinement* within, std::error_code* why);

// Whether a refusal is one to say in the log: anything but a file that is
// not there (which pages may name, as browsers allow).
bool IsRefusalToSay(const std::error_code& why);

// Why a file was refused, for a log line: the system's reason ("not a
// regular file"), and for a file outside the confinement where files may
// be ("it lies outside the folders pages may be read from (/srv/p)").
std::string RefusalText(const std::error_code& why, const FolderConfinement* within);

}  // namespace platform::html
