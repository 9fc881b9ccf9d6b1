// The deploy target that reaches a panel over the Ethernet link: discovery
// fills its device table, Connect opens a TCP connection to the chosen
// panel's host, answers the host's pairing challenge and opens one
// remote-API operation; each CDeploy operation is then one request and its
// answer.
//
// A panel is known by its line in the device list; anyone can answer a
// discovery with a panel's name and serial number, so every address that
// answered under that line is kept and Connect tries them, the one that
// answered last first, until one pairs: no host answering in a panel's
// name can hide the panel behind it.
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
// host that says anything but its challenge, or cannot prove the code, is
// no panel of ours: it is told nothing more. A host that closes the
// connection before the pairing is over, or sends no challenge within the
// wait, is crowded: the target tries once more, then reports the panel
// busy (kErrorBusy).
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
  // Sends nothing: the host drops the file, unfinished, when the remote-API
  // operation ends with the connection, and the panel keeps its old one.
  void AbandonFile(DWORD handle) override;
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
  // Link with each of `candidates` in turn until one pairs (`*paired` is
  // then that one). False when none could be reached; otherwise `result`
  // tells the pairing, or, when none paired, what the answers came to: a
  // refusal, else a busy panel, else no proof; the last error says it.
  bool LinkAny(const std::vector<DeviceEntry>& candidates, const PairingSecret& secret,
               CEthClientConnection::PairResult* result, DeviceEntry* paired);
  // Makes the link of the last Connect again, after a time-out ended it.
  bool Resume();

  EthDeployOptions options_;
  CEthClientConnection connection_;
  // Every address that answered in a device text, the latest last.
  std::map<std::string, std::vector<DeviceEntry>> devices_;
  DWORD operationId_ = 0;
  std::set<BYTE*> outputs_;  // Invoke's output buffers not freed yet
  // The panel of the last successful Connect and the code it took, for
  // Resume; `resumable_` while a time-out has ended that link.
  DeviceEntry session_;
  PairingSecret sessionSecret_;
  bool resumable_ = false;
  bool refused_ = false;  // the last request was answered with a nack
};

}  // namespace devicelink
