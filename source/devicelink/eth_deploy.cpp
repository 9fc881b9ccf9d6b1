#include "devicelink/eth_deploy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "devicelink/pairing.h"

namespace devicelink {

namespace {

constexpr LONG kNotOfferedHere = 21;
// The pause before a connection the panel closed unpaired is tried again.
constexpr int kBusyRetryPauseMs = 250;

std::string NarrowDeviceText(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) narrow.push_back(static_cast<char>(unit & 0xFF));
  return narrow;
}

std::u16string WidenDeviceText(const std::string& text) {
  std::u16string wide;
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::u16string SerialValueName(std::uint32_t serial) {
  const std::string digits = std::to_string(serial);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

bool RegistryPairingCodeStore::Load(std::uint32_t serial, std::string* code) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kPairingRegistryKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  char16_t text[128] = {};
  DWORD size = sizeof(text) - sizeof(char16_t);
  DWORD type = 0;
  const LONG result = RegQueryValueEx(key, SerialValueName(serial).c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(text), &size);
  ::RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return false;
  code->clear();
  for (std::size_t i = 0; i < size / sizeof(char16_t) && text[i] != 0; ++i) {
    code->push_back(static_cast<char>(text[i] & 0x7F));
  }
  return !code->empty();
}

void RegistryPairingCodeStore::Save(std::uint32_t serial, const std::string& code) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kPairingRegistryKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                     KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  const std::u16string text(code.begin(), code.end());
  RegSetValueEx(key, SerialValueName(serial).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  ::RegCloseKey(key);
}

void RegistryPairingCodeStore::Forget(std::uint32_t serial) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kPairingRegistryKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  ::RegDeleteValue(key, SerialValueName(serial).c_str());
  ::RegCloseKey(key);
}

CEthDeploy::CEthDeploy(EthDeployOptions options) : options_(std::move(options)) {
  if (!options_.store) options_.store = std::make_shared<RegistryPairingCodeStore>();
}

CEthDeploy::~CEthDeploy() {
  connection_.Close();
  devices_.clear();
  for (BYTE* buffer : outputs_) delete[] buffer;
}

bool CEthDeploy::HasError() {
  const DWORD error = connection_.LastError();
  return error != static_cast<DWORD>(kErrorFileExists) && error != static_cast<DWORD>(kErrorAlreadyExists);
}

LONG CEthDeploy::LastError() { return static_cast<LONG>(connection_.LastError()); }

void CEthDeploy::AddDevice(const DiscoveredDevice& device) {
  // A later answer from the same address is the latest again.
  std::vector<DeviceEntry>& entries = devices_[device.text];
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const DeviceEntry& entry) { return entry.address == device.address; }),
                entries.end());
  entries.push_back(DeviceEntry{device.address, device.serial});
}

void CEthDeploy::SetStopFlag(const std::atomic<bool>* stop) {
  CDeploy::SetStopFlag(stop);
  connection_.SetStopFlag(stop);
}

bool CEthDeploy::EnumDevices(std::vector<std::u16string>& devices) {
  devices_.clear();
  DiscoveryOptions discovery = options_.discovery;
  discovery.stop = StopFlag();
  std::string problem;
  const std::vector<DiscoveredDevice> found = DiscoverDevices(discovery, &problem);
  discoveryProblem_ = WidenDeviceText(problem);  // ASCII text
  for (const DiscoveredDevice& device : found) {
    // A line once, whatever number of addresses answered in its name.
    if (devices_.count(device.text) == 0) devices.push_back(WidenDeviceText(device.text));
    AddDevice(device);
  }
  return true;
}

bool CEthDeploy::Link(const DeviceEntry& entry, const PairingSecret& secret,
                      CEthClientConnection::PairResult* result) {
  for (int attempt = 0;; ++attempt) {
    connection_.SetLastError(1);
    if (!connection_.ConnectTo(entry.address, options_.connectTimeoutMs)) return false;
    *result = connection_.Pair(secret, options_.requestTimeoutMs, options_.pairingTimeoutMs);
    if (*result != CEthClientConnection::PairResult::kClosed) return true;
    // Closed before the pairing was over: the panel made room for other
    // connections. Once more, after a moment; then it is busy.
    if (attempt == 1 || StopRequested()) {
      *result = CEthClientConnection::PairResult::kBusy;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryPauseMs));
  }
}

bool CEthDeploy::LinkAny(const std::vector<DeviceEntry>& candidates, const PairingSecret& secret,
                         CEthClientConnection::PairResult* result, DeviceEntry* paired) {
  using PairResult = CEthClientConnection::PairResult;
  // What the answers came to when none paired, the most telling first.
  const auto rank = [](PairResult outcome) {
    return outcome == PairResult::kRefused ? 3 : outcome == PairResult::kBusy ? 2 : 1;
  };
  // All at once: an address that answers late, or never, holds up none.
  std::vector<SyncAddress> addresses;
  for (const DeviceEntry& candidate : candidates) addresses.push_back(candidate.address);
  CEthClientConnection::LinkWaits waits;
  waits.connectMs = options_.connectTimeoutMs;
  waits.challengeMs = options_.requestTimeoutMs;
  waits.answerMs = options_.pairingTimeoutMs;
  waits.closedPauseMs = kBusyRetryPauseMs;
  std::vector<CEthClientConnection::LinkAttempt> attempts;
  const int winner = connection_.PairFirst(addresses, secret, waits, &attempts);
  if (winner >= 0) {
    *result = PairResult::kPaired;
    *paired = candidates[static_cast<std::size_t>(winner)];
    return true;
  }
  bool reached = false;
  PairResult worst = PairResult::kUnproven;
  // None reached: a connect that had no answer says more than one refused.
  DWORD error = std::any_of(attempts.begin(), attempts.end(),
                            [](const CEthClientConnection::LinkAttempt& attempt) {
                              return attempt.lastError == kErrorConnectTimedOut;
                            })
                    ? kErrorConnectTimedOut
                    : 1;
  for (const CEthClientConnection::LinkAttempt& attempt : attempts) {
    if (!attempt.reached) continue;
    if (!reached || rank(attempt.result) > rank(worst)) {
      worst = attempt.result;
      error = attempt.lastError;
    }
    reached = true;
  }
  connection_.Close();
  connection_.SetLastError(error);
  *result = worst;
  return reached;
}

bool CEthDeploy::Connect(const std::u16string& device) {
  using PairResult = CEthClientConnection::PairResult;
  const std::string text = NarrowDeviceText(device);
  operationId_ = 0;
  resumable_ = false;
  connection_.Close();
  connection_.SetLastError(1);
  unsettled_ = 0;
  unsettledLost_ = false;
  const auto found = devices_.find(text);
  if (found == devices_.end() || found->second.empty()) return false;
  // The addresses that answered in this line's name, the one the panel
  // paired at before first, then the latest first.
  std::vector<DeviceEntry> candidates(found->second.rbegin(), found->second.rend());
  const auto provenAt = proven_.find(candidates.front().serial);
  if (provenAt != proven_.end()) {
    std::stable_partition(candidates.begin(), candidates.end(), [&](const DeviceEntry& candidate) {
      return candidate.address == provenAt->second;
    });
  }
  DeviceEntry entry = candidates.front();

  // 1. The code for the panel, before a word is said to it: without a code
  // the desktop talks to no panel. A code the user typed for it that no
  // answer has refused yet (its connect failed otherwise: the panel busy or
  // out of reach) goes first, so the user is not asked again; else the one
  // kept.
  const std::uint32_t serial = entry.serial;
  std::string kept;
  const bool haveKept = options_.store->Load(serial, &kept);
  const auto typedBefore = typed_.find(serial);
  const bool haveTyped = typedBefore != typed_.end();
  const std::string first = haveTyped ? typedBefore->second : kept;
  // A typed code: kept once the panel takes it, dropped once refused, held
  // for the next connect when nothing could tell.
  const auto settleTyped = [&](const std::string& typed, bool reached, PairResult outcome) {
    if (reached && outcome == PairResult::kPaired) {
      if (typed != kept) options_.store->Save(serial, typed);
      typed_.erase(serial);
    } else if (reached && outcome == PairResult::kRefused) {
      typed_.erase(serial);
    } else {
      typed_[serial] = typed;
    }
  };
  PairingSecret secret;
  PairResult result = PairResult::kRefused;
  bool tried = false;
  if ((haveTyped || haveKept) && PairingSecret::FromCode(first, &secret)) {
    tried = true;
    const bool reached = LinkAny(candidates, secret, &result, &entry);
    if (haveTyped) settleTyped(first, reached, result);
    if (!reached) return false;
  }
  // 2. No code kept, one that no longer reads as a code, or one the panel
  // refused: the user is asked. The kept code stays until the panel takes
  // the new one, so a host that refuses in the panel's name costs nothing.
  if (result == PairResult::kRefused) {
    std::string typed;
    if (!options_.pairingCode) {
      connection_.SetLastError(tried || haveKept ? kErrorAccessDenied : kErrorNoPairingCode);
      return false;
    }
    if (!options_.pairingCode(text, serial, &typed)) {
      connection_.SetLastError(kErrorNoPairingCode);
      return false;
    }
    if (!PairingSecret::FromCode(typed, &secret)) {
      connection_.SetLastError(kErrorAccessDenied);
      return false;
    }
    const bool reached = LinkAny(candidates, secret, &result, &entry);
    settleTyped(typed, reached, result);
    if (!reached) return false;
  }
  // Refused, busy, or not the panel (or not one that knows its code): the
  // last error says which.
  if (result != PairResult::kPaired) return false;

  // 3. The remote-API operation, sealed like everything that follows.
  operationId_ = connection_.OpenOperation(options_.requestTimeoutMs);
  if (operationId_ == 0) return false;
  proven_[entry.serial] = entry.address;
  session_ = entry;
  sessionSecret_ = secret;
  return true;
}

bool CEthDeploy::Resume() {
  CEthClientConnection::PairResult result;
  if (!Link(session_, sessionSecret_, &result)) return false;  // not reachable yet: tried again next time
  if (result != CEthClientConnection::PairResult::kPaired) {
    // A panel that no longer takes the code is not tried again; one that
    // is busy, or still too slow to pair, is (a host that cannot pair
    // learns nothing from a try).
    resumable_ = result != CEthClientConnection::PairResult::kRefused;
    return false;
  }
  const DWORD id = connection_.OpenOperation(options_.requestTimeoutMs);
  if (id == 0) {
    connection_.Close();
    return false;
  }
  operationId_ = id;
  resumable_ = false;
  return true;
}

bool CEthDeploy::Request(std::uint8_t type, std::vector<std::uint8_t> payload, CSyncPacket* ack) {
  return Request(type, std::move(payload), ack, options_.requestTimeoutMs);
}

bool CEthDeploy::ReadyForRequest() {
  refused_ = false;
  if (resumable_ && !connection_.IsOpen() && !StopRequested() && !Resume()) {
    connection_.SetLastError(1);
    return false;
  }
  connection_.SetLastError(1);
  return true;
}

void CEthDeploy::EndUnansweredLink() {
  // No answer in time on a link still open: it is ended (see above), and
  // made again for the next request.
  if (connection_.IsOpen()) {
    connection_.Close();
    resumable_ = operationId_ != 0;
  }
  written_.clear();  // the panel drops the files of the link
  // Whether the files it answered the close of got in place is not known.
  if (unsettled_ > 0) unsettledLost_ = true;
}

bool CEthDeploy::Request(std::uint8_t type, std::vector<std::uint8_t> payload, CSyncPacket* ack,
                         DWORD timeoutMs) {
  if (!ReadyForRequest()) return false;
  CSyncPacket answer;
  if (!connection_.Transact(CSyncPacket(type, operationId_, std::move(payload)), &answer, timeoutMs)) {
    EndUnansweredLink();
    return false;
  }
  if (CEthClientConnection::IsAckFor(answer, type)) {
    connection_.AckValue(answer);
    if (ack) *ack = std::move(answer);
    return true;
  }
  if (answer.type == ptNack) {
    connection_.NackError(answer);
    refused_ = true;
  }
  return false;
}

bool CEthDeploy::GetRemoteFileTime(const std::u16string& path, SYSTEMTIME* lastWrite) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, path);
  CSyncPacket ack;
  if (!Request(ptReadFileTime, std::move(payload), &ack)) return false;
  PayloadReader reader(ack.payload);
  std::uint32_t type = 0;
  SYSTEMTIME time{};
  if (!reader.ReadBE32(&type) || !reader.ReadSyncTime(&time)) {
    connection_.SetLastError(1);
    return false;
  }
  if (lastWrite) *lastWrite = time;
  return true;
}

LONG CEthDeploy::RegCreateKey(HKEY, const std::u16string&, const char16_t*, HKEY*, DWORD*) {
  connection_.SetLastError(1);
  return kNotOfferedHere;
}

LONG CEthDeploy::RegDeleteValue(HKEY, const std::u16string&) {
  connection_.SetLastError(1);
  return kNotOfferedHere;
}

LONG CEthDeploy::RegSetValue(HKEY, const std::u16string&, DWORD, const BYTE*, DWORD) {
  connection_.SetLastError(1);
  return kNotOfferedHere;
}

LONG CEthDeploy::RegCloseKey(HKEY) {
  connection_.SetLastError(1);
  return kNotOfferedHere;
}

bool CEthDeploy::GetVersion(CEOSVERSIONINFO* version) {
  CSyncPacket ack;
  if (!Request(ptGetVersion, {}, &ack)) return false;
  PayloadReader reader(ack.payload);
  std::uint32_t type = 0;
  CEOSVERSIONINFO answer;
  if (!reader.ReadBE32(&type) || !reader.ReadVersionBlock(&answer)) {
    connection_.SetLastError(1);
    return false;
  }
  if (version) *version = answer;
  return true;
}

bool CEthDeploy::CreateDirectory(const std::u16string& path) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, path);
  return Request(ptCreateDirectory, std::move(payload), nullptr);
}

DWORD CEthDeploy::GetFileAttributes(const std::u16string& path) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, path);
  CSyncPacket ack;
  if (!Request(ptGetFileAttributes, std::move(payload), &ack)) return kInvalidFileAttributes;
  return connection_.AckValue(ack);
}

bool CEthDeploy::SetFileAttributes(const std::u16string& path, DWORD attributes) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, path);
  WriteBE32(payload, attributes);
  // The host acknowledges with 0; the ack itself is the success.
  return Request(ptSetFileAttributes, std::move(payload), nullptr);
}

DWORD CEthDeploy::CreateFile(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                             DWORD flags) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, path);
  for (DWORD value : {access, share, disposition, flags}) WriteBE32(payload, value);
  CSyncPacket ack;
  if (!Request(ptCreateFile, std::move(payload), &ack)) return kInvalidRemoteHandle;
  const DWORD handle = connection_.AckValue(ack);
  written_[handle] = 0;
  return handle;
}

bool CEthDeploy::WriteFile(DWORD handle, const void* data, DWORD count, DWORD* written) {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, handle);
  WriteBE32(payload, count);
  WriteSyncBytes(payload, data, count);
  CSyncPacket ack;
  if (!Request(ptWriteFile, std::move(payload), &ack)) {
    if (written) *written = 0;
    return false;
  }
  const DWORD done = connection_.AckValue(ack);
  if (written) *written = done;
  if (const auto found = written_.find(handle); found != written_.end()) found->second += done;
  // Success is every byte written: an empty write included, a short one not.
  if (done != count) {
    connection_.SetLastError(kErrorWriteFault);
    return false;
  }
  return true;
}

bool CEthDeploy::SetFileTime(DWORD handle, const SYSTEMTIME& creation, const SYSTEMTIME& lastAccess,
                             const SYSTEMTIME& lastWrite) {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, handle);
  WriteSyncTime(payload, creation);
  WriteSyncTime(payload, lastAccess);
  WriteSyncTime(payload, lastWrite);
  return Request(ptSetFileTime, std::move(payload), nullptr);
}

bool CEthDeploy::CloseFile(DWORD handle) {
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, handle);
  // The panel answers once the whole file is on its storage: the wait grows
  // with the file.
  std::uint64_t bytes = 0;
  if (const auto found = written_.find(handle); found != written_.end()) {
    bytes = found->second;
    written_.erase(found);
  }
  const std::uint64_t rate = std::max<std::uint32_t>(options_.flushBytesPerSecond, 1);
  const std::uint64_t flushMs = bytes / rate * 1000 + bytes % rate * 1000 / rate;
  const DWORD waitMs = static_cast<DWORD>(
      std::min<std::uint64_t>(std::uint64_t{options_.requestTimeoutMs} + flushMs, 0x7FFFFFFFu));
  if (!Request(ptCloseFile, std::move(payload), nullptr, waitMs)) return false;
  ++unsettled_;
  return true;
}

HRESULT CEthDeploy::SettleCopies() {
  if (unsettledLost_) {
    connection_.SetLastError(1);
    return 1;
  }
  if (unsettled_ == 0) return 0;
  if (!Request(ptGetVersion, {}, nullptr)) return FailureCode();
  unsettled_ = 0;
  return 0;
}

bool CEthDeploy::FinishFile(DWORD handle, const SYSTEMTIME& stamp) {
  if (!ReadyForRequest()) return false;
  std::vector<std::uint8_t> payload;
  WriteBE32(payload, handle);
  for (int i = 0; i < 3; ++i) WriteSyncTime(payload, stamp);
  // Its answer comes before the close's and is passed over as an earlier
  // request's.
  if (!connection_.SendRequest(ptSetFileTime, operationId_, payload.data(), payload.size(), nullptr, 0,
                               options_.requestTimeoutMs)) {
    EndUnansweredLink();
    return false;
  }
  return CloseFile(handle);
}

void CEthDeploy::AbandonFile(DWORD handle) { written_.erase(handle); }

HRESULT CEthDeploy::WriteContents(int fd, DWORD handle, bool* refused) {
  *refused = false;
  if (!ReadyForRequest()) return FailureCode();
  // The chunks go out `window` at a time: each answer, in the order the
  // writes were sent, lets the next go. One buffer for the chunk read and
  // the connection's own for the frame: nothing is made per chunk.
  const std::size_t window = std::max<std::size_t>(options_.copyWindowChunks, 1);
  chunk_.resize(kCopyChunkBytes);
  std::deque<DWORD> inFlight;  // the sizes of the writes not answered yet
  std::uint64_t& total = written_[handle];
  bool last = false;  // the chunk shorter than a whole one has gone
  std::uint8_t head[8];
  for (;;) {
    while (!last && inFlight.size() < window) {
      // Given up here, the copy is not complete: the writes in flight are
      // answered later and dropped as late answers.
      if (StopRequested()) return E_ABORT;
      const long n = ReadFileChunk(fd, chunk_.data(), chunk_.size());
      if (n < 0) return kFileNotFound;
      const std::uint32_t words[2] = {handle, static_cast<std::uint32_t>(n)};
      for (int i = 0; i < 2; ++i) {
        for (int b = 0; b < 4; ++b) head[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
      }
      if (!connection_.SendRequest(ptWriteFile, operationId_, head, sizeof head, chunk_.data(),
                                   static_cast<std::size_t>(n), options_.requestTimeoutMs)) {
        EndUnansweredLink();
        return FailureCode();
      }
      inFlight.push_back(static_cast<DWORD>(n));
      last = static_cast<std::size_t>(n) < chunk_.size();
    }
    if (inFlight.empty()) return 0;
    CSyncPacket answer;
    if (!connection_.WaitAnswer(ptWriteFile, &answer, options_.requestTimeoutMs)) {
      EndUnansweredLink();
      return FailureCode();
    }
    if (CEthClientConnection::IsAckFor(answer, ptWriteFile)) {
      const DWORD done = connection_.AckValue(answer);
      if (done != inFlight.front()) {
        connection_.SetLastError(kErrorWriteFault);
        return kErrorWriteFault;
      }
      total += done;
      inFlight.pop_front();
      continue;
    }
    // A refusal (the disk full): the panel knows the copy failed.
    if (answer.type == ptNack) {
      connection_.NackError(answer);
      refused_ = true;
      *refused = true;
    }
    return FailureCode();
  }
}

void CEthDeploy::DeleteFile(const std::u16string&) { connection_.SetLastError(1); }

bool CEthDeploy::ReservedOperation(DWORD) {
  connection_.SetLastError(1);
  return false;
}

HRESULT CEthDeploy::Invoke(const char16_t* library, const char16_t* exportName, DWORD inputSize,
                           const BYTE* input, DWORD* outputSize, BYTE** output, void*) {
  if (outputSize) *outputSize = 0;
  if (output) *output = nullptr;
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, library);
  WriteSyncString(payload, exportName);
  WriteBE32(payload, inputSize);
  WriteSyncBytes(payload, input, input ? inputSize : 0);
  CSyncPacket ack;
  const bool installer = exportName && std::u16string(exportName) == u"CeLaunchInstaller";
  if (!Request(ptInvoke, std::move(payload), &ack,
               installer ? std::max(options_.installerTimeoutMs, options_.requestTimeoutMs)
                         : options_.requestTimeoutMs)) {
    return E_FAIL;
  }
  PayloadReader reader(ack.payload);
  std::uint32_t type = 0;
  std::uint32_t result = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> bytes;
  if (!reader.ReadBE32(&type) || !reader.ReadBE32(&result) || !reader.ReadBE32(&size) ||
      !reader.ReadSyncBytes(size, &bytes)) {
    connection_.SetLastError(1);
    return E_FAIL;
  }
  if (outputSize) *outputSize = size;
  if (output && size > 0) {
    // Kept until FreeBuffer, or until the target goes.
    BYTE* buffer = new BYTE[size];
    std::memcpy(buffer, bytes.data(), size);
    outputs_.insert(buffer);
    *output = buffer;
  }
  return static_cast<HRESULT>(result);
}

LONG CEthDeploy::StartProgram(const char16_t* program, const char16_t* commandLine) {
  std::vector<std::uint8_t> payload;
  WriteSyncString(payload, program);
  WriteSyncString(payload, commandLine);
  return Request(ptStartExe, std::move(payload), nullptr) ? 1 : 0;
}

HRESULT CEthDeploy::FreeBuffer(BYTE* buffer) {
  if (!buffer) return S_OK;
  const auto found = outputs_.find(buffer);
  if (found == outputs_.end()) return E_INVALIDARG;
  delete[] * found;
  outputs_.erase(found);
  return S_OK;
}

}  // namespace devicelink
