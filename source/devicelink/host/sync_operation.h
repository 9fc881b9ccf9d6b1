// The host's operations: the state of one conversation inside a sync
// connection. An opening packet creates one; every later packet carrying
// its id goes to it; it ends when it says so (Open or OnPacket answering
// false), when the client ends it, or with its connection.
//
//   - the remote-API operation serves the deploy's requests with the
//     panel's files (beneath the root folder), registry, clock, programs and
//     helper library;
//   - the list and put operations give a file listing and a file upload;
//   - four kinds open and end without doing anything.
//
// Threads: all of one connection's operations run on that connection's
// thread; HostServices is shared by every connection and safe for that.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicelink/host/panel_paths.h"
#include "devicelink/host/program_starter.h"
#include "devicelink/packet.h"
#include "platform/registry/registry.h"

namespace platform::device {
class ClockService;
}

namespace devicelink::host {

class ApplicationKeeper;
class HelperLibrary;

// Error codes carried in nacks: the panel's platform numbers, which the
// desktop reads (80 and 183 "exists" are not failures to it).
namespace error {
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kPathNotFound = 3;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kTooManyOpenFiles = 4;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kNotEnoughMemory = 8;
constexpr std::uint32_t kWriteFault = 29;
constexpr std::uint32_t kReadFault = 30;
constexpr std::uint32_t kFileExists = 80;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kDiskFull = 112;
constexpr std::uint32_t kInsufficientBuffer = 122;
constexpr std::uint32_t kProcNotFound = 127;
constexpr std::uint32_t kDirNotEmpty = 145;
constexpr std::uint32_t kAlreadyExists = 183;
constexpr std::uint32_t kUnknownId = 1006;
}  // namespace error

// The platform error for an errno value.
std::uint32_t ErrorFromErrno(int errnoValue);

// Caps on what one request may carry or ask for; beyond them the answer is
// nack(type, kInvalidParameter).
constexpr std::uint32_t kMaxReadWriteBytes = 64 * 1024;
constexpr std::uint32_t kMaxRegistryBytes = 64 * 1024;
constexpr std::uint32_t kMaxInvokeBytes = 64 * 1024;

// The helper library's exports, the only names an invoke may call.
extern const char* const kHelperExports[6];
// The helper library's entry, beside them, through which the host tells
// it the panel application's unit (void entry(const char* unit), "" for
// none); never callable by an invoke.
inline constexpr char kHelperPanelUnitEntry[] = "ReapexUsePanelUnit";
// And the entry through which it tells it the panel's program folder, where
// the installer unpacks (void entry(const char* folder)): the helper lies
// in a folder of its own, which only root may write.
inline constexpr char kHelperProgramFolderEntry[] = "ReapexUseProgramFolder";

// What every operation of every connection uses.
struct HostServices {
  const PanelRoot* root = nullptr;
  ProgramStarter* programs = nullptr;
  // The installed helper library, the only library an invoke loads (null:
  // none).
  HelperLibrary* helper = nullptr;
  // The panel application's unit, told to the helper library (see
  // HostOptions::panelUnit); empty: none.
  std::string panelUnit;
  // The panel's program folder, told to the helper library.
  std::string programFolder;
  platform::device::ClockService* clock = nullptr;
  // Told of the application's stops and starts (null: nobody).
  ApplicationKeeper* keeper = nullptr;
};

// What one connection's operations may hold open together: files, registry
// keys and uploads. Each takes a handle from it before it opens one (a
// request beyond it is answered nack(type, kTooManyOpenFiles)) and gives
// it back as it closes it, or as the operation ends.
//
// Threads: the connection's.
class HandleBudget {
 public:
  explicit HandleBudget(std::size_t limit) : limit_(limit) {}
  bool Take() {
    if (used_ >= limit_) return false;
    ++used_;
    return true;
  }
  void Give(std::size_t count = 1) { used_ -= count < used_ ? count : used_; }
  std::size_t used() const { return used_; }

 private:
  const std::size_t limit_;
  std::size_t used_ = 0;
};

// Sends one packet on the operation's connection, and tells about it.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  virtual void SendPacket(const CSyncPacket& packet) = 0;
  // Whether the desktop has ended the connection: it no longer waits for
  // the answers of what it sent before (it gave them up, and reported them
  // as failed), so none of it is carried out.
  virtual bool PeerGone() const { return false; }
  // The connection's number among the host's (0: none).
  virtual std::uint64_t SessionId() const { return 0; }
};

class CSyncOperation {
 public:
  CSyncOperation(PacketSink* sink, std::uint32_t id) : sink_(sink), id_(id) {}
  virtual ~CSyncOperation() = default;
  std::uint32_t id() const { return id_; }

  virtual bool Open(const CSyncPacket& packet) = 0;
  virtual bool OnPacket(const CSyncPacket& packet) = 0;
  virtual void Close() {}

 protected:
  bool PeerGone() const { return sink_->PeerGone(); }
  std::uint64_t SessionId() const { return sink_->SessionId(); }
  void Send(std::uint8_t type, std::vector<std::uint8_t> payload);
  void SendAck(std::uint32_t type, std::uint32_t value);
  void SendNack(std::uint32_t type, std::uint32_t code);

 private:
  PacketSink* sink_;
  std::uint32_t id_;
};

// Whether a packet of the type (with operation id 0) opens an operation.
bool OpensOperation(std::uint8_t type);
// The operation an opening packet type creates; none for other types. Its
// open files and keys count against `budget` (null: no bound).
std::unique_ptr<CSyncOperation> MakeOperation(std::uint8_t type, PacketSink* sink, std::uint32_t id,
                                              const HostServices& services, HandleBudget* budget = nullptr);

// The panel's version answer: a major version 6 panel, so the desktop lays
// the project out under "\NANDFLASH\".
std::vector<std::uint8_t> VersionBlock();

}  // namespace devicelink::host
