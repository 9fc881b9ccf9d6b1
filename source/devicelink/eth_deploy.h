// The deploy target that reaches a panel over the Ethernet link: discovery
// fills its device table, Connect opens a TCP connection to the chosen
// panel's host, answers the host's pairing challenge and opens one
// remote-API operation; each CDeploy operation is then one request and its
// answer, except a copy's chunks, which go out several at a time (the host
// serves a connection's requests in order and answers each in turn), so
// that the link is not idle while each answer comes back. The close of a
// file is waited for the longer the more the file holds: the panel answers
// it once the whole file is on its storage.
//
// A panel is known by its line in the device list, listed once; anyone can
// answer a discovery with a panel's name and serial number, so every
// address that answered under that line is kept and Connect tries them all
// at once, the one the panel paired at before first, the rest the latest
// first; the first that pairs is kept: no host answering in a panel's name
// can hide the panel behind it, or keep the desktop waiting longer than
// one address's waits.
//
// Pairing: the target never talks to a panel without its pairing code. It
// takes the code from its store, kept per serial number, or, when there is
// none, asks the code provider (the desktop asks the user the first time it
// deploys to a panel), before it connects; on the connection both sides
// prove that they know the code (pairing.h) and every frame after that is
// sealed. A code the panel accepts is kept. When the panel refuses the code
// kept for it (it has a new secret, or a host answering in its name refuses
// it), the provider is asked at once, and the kept code stays until a new
// one is accepted: no host can make the desktop forget a panel's code. A
// code typed for a connect that failed for another reason (the panel busy
// or out of reach) is tried at the next connect before the provider is
// asked again. A host that says anything but its challenge, or cannot
// prove the code, is no panel of ours: it is told nothing more. A host
// that closes the connection before the pairing is over, or sends no
// challenge within the wait, is crowded: the target tries once more, then
// reports the panel busy (kErrorBusy).
//
// A request whose answer does not come in time leaves the link in a state
// nobody knows (the panel may still be at the request, and its late answer
// could be taken for a later request's): the connection is closed, which
// makes the panel drop any file this link left unfinished, and the next
// request connects and pairs again (with the code that paired) before it is
// sent. A link the panel closed, or whose frames were tampered with, is not
// made again.
//
// Not offered over this link: the registry operations (they answer 21),
// DeleteFile and ReservedOperation; each sets the last error to 1.
//
// Threads: the owner's thread (the deploy thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devicelink/deploy.h"
#include "devicelink/discovery.h"
#include "devicelink/eth_client.h"

namespace devicelink {

// Where the desktop keeps the pairing codes of the panels it has deployed to.
class PairingCodeStore {
 public:
  virtual ~PairingCodeStore() = default;
  virtual bool Load(std::uint32_t serial, std::string* code) = 0;
  virtual void Save(std::uint32_t serial, const std::string& code) = 0;
  virtual void Forget(std::uint32_t serial) = 0;
};

// The registry keeping: HKEY_CURRENT_USER kPairingRegistryKey, one string
// value per panel, named by its serial number in decimal.
constexpr const char16_t* kPairingRegistryKey = u"Software\\Lumivane\\RazurOduzi\\Device\\Pairing";
class RegistryPairingCodeStore : public PairingCodeStore {
 public:
  bool Load(std::uint32_t serial, std::string* code) override;
  void Save(std::uint32_t serial, const std::string& code) override;
  void Forget(std::uint32_t serial) override;
};

// Asks for the pairing code of the panel listed as `deviceText`; false when
// none was given (the user cancelled).
using PairingCodeProvider =
    std::function<bool(const std::string& deviceText, std::uint32_t serial, std::string* code)>;

struct EthDeployOptions {
  DiscoveryOptions discovery;
  DWORD requestTimeoutMs = 5000;  // every request's wait for its answer
  // The wait for the answer of the installer's export (CeLaunchInstaller),
  // which unpacks the whole installer package on the panel before it
  // answers: a link down meanwhile for a while loses nothing.
  DWORD installerTimeoutMs = 10 * 60 * 1000;
  // The close of a file the panel puts in place flushes the whole file to
  // its storage before it answers: its wait is the request's and then as
  // long as the file's bytes take at this rate, the slowest a panel's
  // storage is taken to write.
  std::uint32_t flushBytesPerSecond = 1024 * 1024;
  // A copy's chunks in flight at once: the panel answers them in order, and
  // the next goes out as each answer comes, so the link is never idle
  // waiting for one (16 chunks: a megabyte, the largest frame the panel
  // takes).
  std::size_t copyWindowChunks = 16;
  DWORD connectTimeoutMs = 5000;  // the TCP connect
  // The wait for the panel's answer to the pairing (its challenge comes
  // within requestTimeoutMs): longer than the delay a panel puts before
  // refusing a wrong answer (30 s at most).
  DWORD pairingTimeoutMs = 35000;
  PairingCodeProvider pairingCode;          // null: no code can be asked for
  std::shared_ptr<PairingCodeStore> store;  // null: RegistryPairingCodeStore
};

class CEthDeploy : public CDeploy {
 public:
  explicit CEthDeploy(EthDeployOptions options = {});
  ~CEthDeploy() override;

  bool HasError() override;
  LONG LastError() override;
  bool GetRemoteFileTime(const std::u16string& path, SYSTEMTIME* lastWrite) override;
  bool EnumDevices(std::vector<std::u16string>& devices) override;
  std::u16string DiscoveryProblem() const override { return discoveryProblem_; }
  bool Connect(const std::u16string& device) override;
  LONG RegCreateKey(HKEY root, const std::u16string& subKey, const char16_t* keyClass, HKEY* key,
                    DWORD* disposition) override;
  LONG RegDeleteValue(HKEY key, const std::u16string& name) override;
  LONG RegSetValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size) override;
  LONG RegCloseKey(HKEY key) override;
  bool GetVersion(CEOSVERSIONINFO* version) override;
  bool CreateDirectory(const std::u16string& path) override;
  DWORD GetFileAttributes(const std::u16string& path) override;
  bool SetFileAttributes(const std::u16string& path, DWORD attributes) override;
  DWORD CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags) override;
  bool WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) override;
  bool SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                   const SYSTEMTIME& lastWrite) override;
  bool CloseFile(DWORD handle) override;
  // The times and the close go out together: the panel answers them in
  // order, and the close's answer is the one waited for.
  bool FinishFile(DWORD handle, const SYSTEMTIME& stamp) override;
  // Sends nothing: the host drops the file, unfinished, when the remote-API
  // operation ends with the connection, and the panel keeps its old one.
  void AbandonFile(DWORD handle) override;
  // The panel answers a file's close once the file is finished and kept to
  // be put in place with others; it puts them in place before it answers
  // any request that could see them. The version request is one of those:
  // its answer says all the files closed before it are in place, and a
  // failure to put one there makes the panel refuse it. A link that ended
  // meanwhile leaves them unknown: a failure (last error 1).
  HRESULT SettleCopies() override;
  bool LastFailureRefused() const override { return refused_; }
  void DeleteFile(const std::u16string& path) override;
  bool ReservedOperation(DWORD value) override;
  HRESULT Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize, const BYTE* input,
                 DWORD* outputSize, BYTE** output, void* stream) override;
  LONG StartProgram(const char16_t* program, const char16_t* commandLine) override;
  HRESULT FreeBuffer(BYTE* buffer) override;
  // The connection's waits and the discovery look at the flag too.
  void SetStopFlag(const std::atomic<bool>* stop) override;

  // Puts a device in the table as a discovery answer does (the text is the
  // key; a later entry with the same text replaces the address).
  void AddDevice(const DiscoveredDevice& device);
  // The remote-API operation of the last Connect; 0 when none.
  DWORD OperationId() const { return operationId_; }
  CEthClientConnection& connection() { return connection_; }

 private:
  struct DeviceEntry {
    SyncAddress address;
    std::uint32_t serial = 0;
  };

  // One request: last error 1, the transaction, and the answer when it is
  // the ack for the request; a nack's error is recorded.
  bool Request(std::uint8_t type, std::vector<std::uint8_t> payload, CSyncPacket* ack);
  bool Request(std::uint8_t type, std::vector<std::uint8_t> payload, CSyncPacket* ack, DWORD timeoutMs);
  // Connects to the panel and pairs with `secret`, once more when the panel
  // closed the connection before the pairing was over. False when no
  // connection could be made; otherwise `result` says how the pairing went.
  bool Link(const DeviceEntry& entry, const PairingSecret& secret, CEthClientConnection::PairResult* result);
  // Link with all of `candidates` at once; the first that pairs is kept
  // (`*paired` is then that one). False when none could be reached; otherwise `result`
  // tells the pairing, or, when none paired, what the answers came to: a
  // refusal, else a busy panel, else no proof; the last error says it.
  bool LinkAny(const std::vector<DeviceEntry>& candidates, const PairingSecret& secret,
               CEthClientConnection::PairResult* result, DeviceEntry* paired);
  // Makes the link of the last Connect again, after a time-out ended it.
  bool Resume();
  // Before a request: the link made again when a time-out ended it; false
  // (the last error 1) when it cannot be.
  bool ReadyForRequest();
  // A request that went unanswered in time on a link still open: the link
  // is ended, and made again for the next request.
  void EndUnansweredLink();

 protected:
  // The chunks of a copy kept in flight (EthDeployOptions::copyWindowChunks).
  HRESULT WriteContents(int fd, DWORD handle, bool* refused) override;

 private:
  EthDeployOptions options_;
  CEthClientConnection connection_;
  // Every address that answered in a device text, the latest last.
  std::map<std::string, std::vector<DeviceEntry>> devices_;
  std::u16string discoveryProblem_;  // of the last EnumDevices
  DWORD operationId_ = 0;
  std::set<BYTE*> outputs_;  // Invoke's output buffers not freed yet
  // The bytes written to each file open on the panel, for its close's wait.
  std::map<DWORD, std::uint64_t> written_;
  std::vector<std::uint8_t> chunk_;  // a copy's chunk, kept between copies
  // The panel of the last successful Connect and the code it took, for
  // Resume; `resumable_` while a time-out has ended that link.
  DeviceEntry session_;
  PairingSecret sessionSecret_;
  // By serial number: the address each panel last paired at, and a code
  // the user typed whose connect failed for another reason than a refusal.
  std::map<std::uint32_t, SyncAddress> proven_;
  std::map<std::uint32_t, std::string> typed_;
  bool resumable_ = false;
  bool refused_ = false;  // the last request was answered with a nack
  // Files whose close the panel answered since SettleCopies last found
  // them in place; `unsettledLost_` once a link holding some ended.
  std::size_t unsettled_ = 0;
  bool unsettledLost_ = false;
};

}  // namespace devicelink
