/*
 * Reads a page or a style sheet through ReadDecodedFile with the matching decoder. A confinement
 * is passed only when it actually confines. Refusals are sorted into those worth logging and
 * phrased for a log line.
 */
#include "platform/html/bindings/confined_read.h"

#include "platform/files/files.h"
#include "platform/html/parser/page_text.h"

namespace platform::html {

std::optional<std::u16string> ReadPageFileWithin(const std::string& linuxPath,
                                                 const FolderConfinement* within, std::error_code* why) {
  // A confinement whose confining() is false is passed as null, the same as having none.
  return ReadDecodedFile(linuxPath, why, DecodePageBytes, within && within->confining() ? within : nullptr);
}

std::optional<std::u16string> ReadStyleSheetFileWithin(const std::string& linuxPath,
                                                       const FolderConfinement* within,
                                                       std::error_code* why) {
  return ReadDecodedFile(linuxPath, why, DecodeStyleSheetBytes,
                         within && within->confining() ? within : nullptr);
}

bool IsRefusalToSay(const std::error_code& why) {
  // No error at all gives false. Missing files and path parts that are not folders are left out of
  // the log; every other error is said.
  return why && why != std::errc::no_such_file_or_directory && why != std::errc::not_a_directory;
}

std::string RefusalText(const std::error_code& why, const FolderConfinement* within) {
  // The outside-folder refusal names the allowed folders through Describe, or "no folder" when
  // within is null. Every other error uses the system message.
  if (why == make_error_code(FileRefusal::kOutsideFolder))
    return "it lies outside the folders pages may be read from (" +
           (within ? within->Describe() : std::string("no folder")) + ")";
  return why.message();
}

}  // namespace platform::html
