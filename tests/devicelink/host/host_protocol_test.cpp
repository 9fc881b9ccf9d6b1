// The real zirovod-host driven packet by packet over loopback: the pairing
// challenge, the remote-API requests the deploy target does not cover
// (registry, reads, deletes, caps), the list and put operations, and a
// malformed frame.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "devicelink/host/eth_host.h"
#include "devicelink/host/host_fixture.h"
#include "platform/base/strings.h"
#include "platform/registry/registry.h"

namespace devicelink::host_test {
namespace {

// Fixture that starts one host over loopback per test and keeps the single client connection and
// the remote-API operation id that the helpers below share.
class HostProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host's error output is printed if it did not come up, so a failed start shows why.
    ASSERT_TRUE(host_.Serving()) << host_.process().Errors();
    // The pairing code is read back from the panel folders the host was started on; every pairing
    // in these tests uses it.
    code_ = PairingCodeOf(folders_);
    ASSERT_FALSE(code_.empty());
  }

  // A paired client with one remote-API operation open.
  void OpenRapi() {
    ASSERT_EQ(ConnectAndPair(client_, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
    // Ask sends every request under this operation id, so OpenRapi must run before any call to
    // Ask.
    operation_ = client_.OpenOperation(kAnswerMs);
    ASSERT_NE(operation_, 0u);
  }

  // Sends one request under the open operation and returns the first packet back; on a timeout it
  // records a failure and returns a default packet, so later checks fail instead of hanging.
  CSyncPacket Ask(std::uint8_t type, const Payload& payload) {
    CSyncPacket answer;
    EXPECT_TRUE(client_.Transact(CSyncPacket(type, operation_, payload.bytes), &answer, kAnswerMs))
        << "no answer to type " << int(type);
    return answer;
  }

  // The next packet; asserts that one comes.
  CSyncPacket Next() {
    CSyncPacket packet;
    EXPECT_TRUE(client_.WaitPacket(&packet, kAnswerMs));
    return packet;
  }

  // Declared before host_ because host_ is constructed from it, and members are built in
  // declaration order.
  PanelFolders folders_;
  HostProcess host_{folders_};
  std::string code_;
  CEthClientConnection client_;
  // Stays 0 until OpenRapi runs.
  DWORD operation_ = 0;
};

TEST_F(HostProtocolTest, ServesOnlyPingUntilTheChallengeIsAnswered) {
  // A bare connect without pairing, so the challenge can be handled by hand.
  ASSERT_TRUE(client_.ConnectTo(SyncAddress::Loopback(host_.SyncPort()), kAnswerMs));
  CSyncPacket challenge = Next();
  ASSERT_EQ(challenge.type, ptChallenge);
  // The payload is exactly one nonce long, which is why the copy into panelNonce below cannot
  // overrun.
  ASSERT_EQ(challenge.payload.size(), kNonceSize);
  // Requests before the answer get nothing: the pong answering the ping
  // sent after them is the first packet back.
  client_.Send(CSyncPacket(ptRapi, 0));
  client_.Send(CSyncPacket(ptListFiles, 0, Payload().Text(u"\\*").bytes));
  client_.Send(CSyncPacket(ptPing, 0));
  EXPECT_EQ(Next().type, ptPong);

  // A wrong answer (the proof under another panel's secret) is refused and
  // the connection closed.
  PairingSecret other;
  std::string error;
  ASSERT_TRUE(PairingSecret::Generate(&other, &error));
  NonceBytes panelNonce{}, desktopNonce{};
  std::copy(challenge.payload.begin(), challenge.payload.end(), panelNonce.begin());
  const HmacBytes wrong = DesktopProof(other, panelNonce, desktopNonce);
  // The answer payload is the desktop nonce followed by the proof bytes.
  CSyncPacket answer(ptChallengeAnswer, 0,
                     std::vector<std::uint8_t>(desktopNonce.begin(), desktopNonce.end()));
  answer.payload.insert(answer.payload.end(), wrong.begin(), wrong.end());
  CSyncPacket refused;
  ASSERT_TRUE(client_.Transact(answer, &refused, kAnswerMs));
  EXPECT_EQ(refused.type, ptNack);
  // Words gives the refused request's type and the error code carried by the nack.
  EXPECT_EQ(Words(refused), std::make_pair(std::uint32_t(ptChallengeAnswer), kErrorAccessDenied));
  // The close happens on the host's side after the nack, so the test polls for it instead of
  // checking once.
  EXPECT_TRUE(test_support::WaitUntil([&] { return !client_.IsOpen(); }));

  // The right answer opens the panel, which proves the code in turn;
  // operation ids start at 1.
  ASSERT_EQ(ConnectAndPair(client_, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  // ConnectAndPair makes a new connection, and its first operation gets id 1.
  EXPECT_EQ(client_.OpenOperation(kAnswerMs), 1u);
}

TEST_F(HostProtocolTest, FilesReadWriteDeleteAndCaps) {
  OpenRapi();
  CSyncPacket created = Ask(ptCreateFile, Payload()
                                              .Text(u"\\NANDFLASH\\ten.bin")
                                              .U32(0xC0000000u)  // read and write
                                              .U32(0)
                                              .U32(2)  // CREATE_ALWAYS
                                              .U32(0x80));
  ASSERT_EQ(created.type, ptAck);
  // The second word of the create ack is the handle that later writes, reads and closes name.
  const std::uint32_t handle = Words(created).second;
  const std::vector<std::uint8_t> ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The write ack carries the count written, 10 here.
  EXPECT_EQ(Words(Ask(ptWriteFile, Payload().U32(handle).U32(10).Raw(ten))), std::make_pair(26u, 10u));

  // One refused request: the packet type, its payload, and the error the nack must carry.
  struct Refusal {
    const char* what;
    std::uint8_t type;
    Payload payload;
    std::uint32_t error;
  };
  const std::vector<Refusal> refusals = {
      {"write with an id never given out", ptWriteFile, Payload().U32(0x7777).U32(1).Raw({1}),
       kErrorUnknownId},
      {"write beyond 64 KiB", ptWriteFile,
       Payload().U32(handle).U32(kMaxTransferBytes + 1).Raw(std::vector<std::uint8_t>(kMaxTransferBytes + 1)),
       kErrorInvalidParameter},
      {"read beyond 64 KiB", ptReadFile, Payload().U32(handle).U32(kMaxTransferBytes + 1),
       kErrorInvalidParameter},
      {"write whose count runs past the payload", ptWriteFile, Payload().U32(handle).U32(50).Raw({1, 2}),
       kErrorInvalidParameter},
      {"delete of a missing file", ptDeleteFile, Payload().Text(u"\\NANDFLASH\\missing"), 2},
      {"delete climbing out", ptDeleteFile, Payload().Text(u"\\NANDFLASH\\..\\outside\\x"),
       kErrorInvalidParameter},
  };
  for (const Refusal& r : refusals) {
    const CSyncPacket answer = Ask(r.type, r.payload);
    EXPECT_EQ(answer.type, ptNack) << r.what;
    EXPECT_EQ(Words(answer), std::make_pair(std::uint32_t(r.type), r.error)) << r.what;
  }

  // The file is there, whole, once it is closed.
  EXPECT_NE(::access((folders_.root + "/ten.bin").c_str(), F_OK), 0);
  EXPECT_EQ(Words(Ask(ptCloseFile, Payload().U32(handle))), std::make_pair(28u, 0u));
  // A look at its name puts it in place before the answer.
  EXPECT_EQ(Words(Ask(ptGetFileAttributes, Payload().Text(u"\\NANDFLASH\\ten.bin"))).first, 23u);
  // The bytes match the write exactly.
  EXPECT_EQ(folders_.Read(folders_.root + "/ten.bin"), "0123456789");

  // A read of 100 bytes from a 10-byte file answers the 10.
  CSyncPacket reopened =
      Ask(ptCreateFile, Payload().Text(u"\\ten.bin").U32(0x80000000u).U32(0).U32(3).U32(0));
  const std::uint32_t reader = Words(reopened).second;
  // 100 bytes are asked for, but the answer's count word holds what the file really has.
  CSyncPacket read = Ask(ptReadFile, Payload().U32(reader).U32(100));
  ASSERT_EQ(read.type, ptAck);
  PayloadReader fields(read.payload);
  std::uint32_t type = 0, count = 0;
  std::vector<std::uint8_t> bytes;
  // The checks short-circuit: the count is read first, then exactly that many bytes.
  ASSERT_TRUE(fields.ReadBE32(&type) && fields.ReadBE32(&count) && fields.ReadSyncBytes(count, &bytes));
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(bytes, ten);

  EXPECT_EQ(Words(Ask(ptCloseFile, Payload().U32(reader))), std::make_pair(28u, 0u));
  // A handle closed once is unknown after that, so a second close reports kErrorUnknownId.
  EXPECT_EQ(Words(Ask(ptCloseFile, Payload().U32(reader))), std::make_pair(28u, kErrorUnknownId));
  EXPECT_EQ(Words(Ask(ptDeleteFile, Payload().Text(u"\\NANDFLASH\\ten.bin"))), std::make_pair(35u, 0u));
  // The delete removes the file from disk, not only from the host's view.
  EXPECT_NE(::access((folders_.root + "/ten.bin").c_str(), F_OK), 0);
}

TEST_F(HostProtocolTest, RegistryRequestsUseThePanelsStore) {
  OpenRapi();
  // The key is created under the current-user root; the returned word is a key handle used in
  // place of a root below.
  CSyncPacket created =
      Ask(ptRegCreateKey, Payload().U32(kRootCurrentUser).Text(u"Software\\Deploy").Text(u""));
  ASSERT_EQ(created.type, ptAck);
  const std::uint32_t key = Words(created).second;
  // A value of 3000 bytes comes back whole (past the first 1024-byte query).
  std::vector<std::uint8_t> big(3000);
  // The pattern wraps modulo 256 (i = 40 gives 280, stored as 24), so bytes returned at the wrong
  // offset would not compare equal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Words(Ask(ptRegSetValueEx, Payload().U32(key).Text(u"Big").U32(REG_BINARY).U32(3000).Raw(big))),
            std::make_pair(31u, 0u));
  CSyncPacket got = Ask(ptRegGetKeyValue, Payload().U32(key).Text(u"Big"));
  ASSERT_EQ(got.type, ptAck);
  PayloadReader fields(got.payload);
  std::uint32_t type = 0, valueType = 0, count = 0;
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(fields.ReadBE32(&type) && fields.ReadBE32(&valueType) && fields.ReadBE32(&count) &&
              fields.ReadSyncBytes(count, &bytes));
  EXPECT_EQ(valueType, REG_BINARY);
  EXPECT_EQ(bytes, big);

  // Set through a root and a subkey, and seen in the store by this process.
  const std::vector<std::uint8_t> four = {4, 0, 0, 0};
  EXPECT_EQ(Words(Ask(ptRegSetKeyValue, Payload()
                                            .U32(kRootCurrentUser)
                                            .Text(u"Software\\Deploy\\Sub")
                                            .Text(u"Count")
                                            .U32(REG_DWORD)
                                            .U32(4)
                                            .Raw(four))),
            std::make_pair(33u, 0u));
  HKEY sub = nullptr;
  // The key is opened through this process's own registry calls, not through the host, so the
  // value must have reached the shared store.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Deploy\\Sub", 0, KEY_READ, &sub), ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value;
  EXPECT_EQ(RegQueryValueEx(sub, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 4u);
  RegCloseKey(sub);

  EXPECT_EQ(Words(Ask(ptRegDeleteValue, Payload().U32(key).Text(u"Big"))), std::make_pair(30u, 0u));
  // Once the value is deleted, reading it is refused.
  EXPECT_EQ(Ask(ptRegGetKeyValue, Payload().U32(key).Text(u"Big")).type, ptNack);
  EXPECT_EQ(Ask(ptRegCloseKey, Payload().U32(kRootLocalMachine)).type, ptNack);  // a root is never closed
  EXPECT_EQ(Words(Ask(ptRegCloseKey, Payload().U32(key))), std::make_pair(32u, 0u));
  // As with files, a second close of the same key reports kErrorUnknownId.
  EXPECT_EQ(Words(Ask(ptRegCloseKey, Payload().U32(key))), std::make_pair(32u, kErrorUnknownId));
  // Here the key word is a root, not an opened key, and a value one byte over the transfer limit
  // is refused.
  EXPECT_EQ(Words(Ask(ptRegSetValueEx, Payload()
                                           .U32(kRootCurrentUser)
                                           .Text(u"Huge")
                                           .U32(REG_BINARY)
                                           .U32(kMaxTransferBytes + 1)
                                           .Raw(std::vector<std::uint8_t>(kMaxTransferBytes + 1)))),
            std::make_pair(31u, kErrorInvalidParameter));
}

TEST_F(HostProtocolTest, ListAndPutOperations) {
  // No remote-API operation is opened: the put and list requests are sent with operation id 0, and
  // each becomes an operation of its own.
  ASSERT_EQ(ConnectAndPair(client_, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  // An upload: ack, data in pieces (an empty one among them), completed.
  client_.Send(CSyncPacket(ptPutFile, 0, Payload().Text(u"\\NANDFLASH\\b.txt").bytes));
  CSyncPacket opened = Next();
  ASSERT_EQ(opened.type, ptAck);
  // The data and completed packets must carry the id the host gave in its ack.
  const std::uint32_t put = opened.operationId;
  // The empty piece goes out as a zero-length data packet; the file reading "hello world" shows it
  // adds nothing.
  for (const char* piece : {"hello ", "", "world"})
    client_.Send(CSyncPacket(ptData, put, std::vector<std::uint8_t>(piece, piece + std::strlen(piece))));
  client_.Send(CSyncPacket(ptCompleted, put));
  client_.Send(CSyncPacket(ptPing, 0));
  ASSERT_EQ(Next().type, ptPong);  // the upload was served before it
  EXPECT_EQ(folders_.Read(folders_.root + "/b.txt"), "hello world");
  folders_.Write(folders_.root + "/a.txt", "a");
  folders_.Write(folders_.root + "/c.TXT", "ccc");
  // Written straight to disk beside the upload; skip.htm must not match the *.txt pattern.
  folders_.Write(folders_.root + "/skip.htm", "");

  // Three matches: the ack and the first header at once, one header per
  // client ack, then completed.
  client_.Send(CSyncPacket(ptListFiles, 0, Payload().Text(u"\\NANDFLASH\\*.txt").bytes));
  CSyncPacket listAck = Next();
  ASSERT_EQ(Words(listAck), std::make_pair(6u, 0u));
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    CSyncPacket header = Next();
    ASSERT_EQ(header.type, ptFileHeader);
    PayloadReader fields(header.payload);
    // The size comes in two words; low alone is checked, since each file here is tiny.
    std::uint32_t attributes = 0, high = 0, low = 0;
    SYSTEMTIME times[3];
    std::u16string name;
    ASSERT_TRUE(fields.ReadBE32(&attributes) && fields.ReadSyncTime(&times[0]) &&
                fields.ReadSyncTime(&times[1]) && fields.ReadSyncTime(&times[2]) && fields.ReadBE32(&high) &&
                fields.ReadBE32(&low) && fields.ReadSyncString(&name));
    // Each entry is recorded as name:size, e.g. b.txt:11 for the eleven bytes of "hello world".
    names.push_back(platform::ToUtf8(name) + ":" + std::to_string(low));
    // The host sends the next header only after this ack, so leaving it out would stall the
    // listing.
    client_.Send(MakeAck(listAck.operationId, ptFileHeader, 0));
  }
  // c.TXT is listed, so the pattern matches regardless of case.
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt:1", "b.txt:11", "c.TXT:3"}));
  CSyncPacket completed = Next();
  EXPECT_EQ(completed.type, ptCompleted);
  EXPECT_EQ(completed.operationId, listAck.operationId);

  // No match: nack(6, 0).
  client_.Send(CSyncPacket(ptListFiles, 0, Payload().Text(u"\\NANDFLASH\\*.none").bytes));
  CSyncPacket none = Next();
  EXPECT_EQ(none.type, ptNack);
  EXPECT_EQ(Words(none), std::make_pair(6u, 0u));
}

TEST_F(HostProtocolTest, ASessionHoldsABoundedNumberOfOperationsFilesAndKeys) {
  OpenRapi();
  // The limits come from the host's own settings, so the test follows any change to them.
  const std::size_t maxHandles = host::HostLimits().maxHandlesPerSession;
  const std::size_t maxOperations = host::HostLimits().maxOperationsPerSession;
  // The nack a create gets once the session holds its share of handles.
  const std::pair<std::uint32_t, std::uint32_t> tooMany{ptCreateFile, 4};

  // Files opened one after another: the session's share, then refusals.
  std::vector<std::uint32_t> handles;
  for (std::size_t i = 0; i < maxHandles + 20; ++i) {
    // Each attempt uses a new name, f0, f1 and so on, so no open reuses an existing file.
    const std::u16string path = u"\\NANDFLASH\\f" + platform::FromUtf8(std::to_string(i));
    CSyncPacket answer = Ask(ptCreateFile, Payload().Text(path).U32(0xC0000000u).U32(0).U32(4).U32(0x80));
    if (answer.type == ptAck) {
      handles.push_back(Words(answer).second);
    } else {
      EXPECT_EQ(Words(answer), tooMany) << i;
    }
  }
  EXPECT_EQ(handles.size(), maxHandles);
  // A registry key is a handle too.
  CSyncPacket key = Ask(ptRegCreateKey, Payload().U32(0x80000001u).Text(u"Software\\Lumivane").Text(u""));
  // A key create is refused with the same code, since keys and files count against one share.
  EXPECT_EQ(Words(key), std::make_pair(std::uint32_t{ptRegCreateKey}, 4u));
  // A file closed makes room for one more.
  EXPECT_EQ(Ask(ptCloseFile, Payload().U32(handles.back())).type, ptAck);
  EXPECT_EQ(
      Ask(ptCreateFile, Payload().Text(u"\\NANDFLASH\\again").U32(0xC0000000u).U32(0).U32(4).U32(0x80)).type,
      ptAck);
  // The host holds no more descriptors than its share.
  EXPECT_LE(std::distance(
                std::filesystem::directory_iterator("/proc/" + std::to_string(host_.process().Pid()) + "/fd"),
                std::filesystem::directory_iterator()),
            static_cast<std::ptrdiff_t>(maxHandles + 40));

  // Operations: the session's share, then refusals; one ended makes room.
  std::vector<std::uint32_t> operations{operation_};
  for (std::size_t i = 0; i < maxOperations + 10; ++i) {
    CSyncPacket answer;
    ASSERT_TRUE(client_.Transact(CSyncPacket(ptRapi, 0), &answer, kAnswerMs));
    if (answer.type == ptAck) {
      operations.push_back(Words(answer).second);
    } else {
      EXPECT_EQ(Words(answer), std::make_pair(std::uint32_t{ptRapi}, 4u)) << i;
    }
  }
  EXPECT_EQ(operations.size(), maxOperations);
  client_.Send(CSyncPacket(ptKillOperation, operations.back()));
  CSyncPacket reopened;
  ASSERT_TRUE(client_.Transact(CSyncPacket(ptRapi, 0), &reopened, kAnswerMs));
  EXPECT_EQ(reopened.type, ptAck);

  // Another desktop is served all the while.
  CEthClientConnection other;
  // A second desktop still pairs and opens an operation while the first session is at its limits,
  // so the limits are per session.
  ASSERT_EQ(ConnectAndPair(other, host_.SyncPort(), code_), CEthClientConnection::PairResult::kPaired);
  EXPECT_NE(other.OpenOperation(kAnswerMs), 0u);
}

TEST_F(HostProtocolTest, MalformedFrameLengthClosesTheConnection) {
  // A raw socket, so the bad frame goes out exactly as written without the client's framing.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = SyncAddress::Loopback(host_.SyncPort()).ToSockaddr();
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::uint8_t bad[] = {0, 0, 0, 5, 0, 0, 0, 0, 4};  // length 5: below a frame's 13
  ASSERT_EQ(::send(socket, bad, sizeof bad, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof bad));
  // The challenge comes, then the end of the stream.
  std::vector<std::uint8_t> received;
  bool ended = test_support::WaitUntil([&] {
    std::uint8_t chunk[256];
    // Non-blocking: n > 0 collects bytes, n == 0 is the host closing the stream, and n < 0 with no
    // data yet keeps the wait going.
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) received.insert(received.end(), chunk, chunk + n);
    return n == 0;
  });
  EXPECT_TRUE(ended);
  // Only the challenge frame arrives; the malformed frame gets no answer before the close.
  EXPECT_EQ(received.size(), kFrameOverhead + kNonceSize);
  ::close(socket);
}

}  // namespace
}  // namespace devicelink::host_test
