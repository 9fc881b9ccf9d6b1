/*
 * Checks the builders of the XML status entries, the memory watch's per-tick behaviour, the
 * parsers of /proc memory figures, and the memory threshold read from the registry. FakePort
 * returns fixed counters so that NetworkStatsEntry can be compared with kStats text for text.
 * WatchHarness builds a CMemoryWatch from six callbacks: a memory reader, the port, the page
 * count, the entry sink, going to the safe page and closing. Each callback records into events, so
 * one tick yields an ordered list. The low-memory state carries over between ticks: a first short
 * tick retreats to the safe page, a second short tick closes, and a good tick between them resets
 * it.
 */
#include "frame/memory_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/app_settings.h"
#include "frame/startup_test_folder.h"
#include "platform/com/object.h"
#include "support/dispatch_stub.h"

namespace {

// One MiB in bytes; thresholds and memory figures here are all in bytes.
constexpr std::uint64_t kMB = 1048576;

// A port with fixed counters.
class FakePort : public test_support::DispatchStub<platform::ComObject<IPort>> {
 public:
  // The values 1 to 10 are all different, so each counter's place in the entry can be told apart.
  ULONG received = 1, sent = 2, cancelled = 3, checksumErrors = 4, queued = 5, timedOut = 6, bytesSent = 7,
        bytesReceived = 8;
  LONG allocated = 9, freed = 10;

  STDMETHODIMP get_PortNumber(ULONG* number) override {
    *number = 3;
    return S_OK;
  }
  STDMETHODIMP put_PortNumber(ULONG) override { return S_OK; }
  STDMETHODIMP Open() override { return S_OK; }
  STDMETHODIMP Close() override { return S_OK; }
  STDMETHODIMP get_PacketsRecieved(ULONG* c) override { return Give(c, received); }
  STDMETHODIMP get_PacketsSent(ULONG* c) override { return Give(c, sent); }
  STDMETHODIMP get_PacketsCancelled(ULONG* c) override { return Give(c, cancelled); }
  STDMETHODIMP get_BytesSent(ULONG* c) override { return Give(c, bytesSent); }
  STDMETHODIMP get_BytesRecieved(ULONG* c) override { return Give(c, bytesReceived); }
  STDMETHODIMP get_PacketsChecksumError(ULONG* c) override { return Give(c, checksumErrors); }
  STDMETHODIMP get_PacketsQueued(ULONG* c) override { return Give(c, queued); }
  STDMETHODIMP get_PacketsTimedout(ULONG* c) override { return Give(c, timedOut); }
  STDMETHODIMP get_PacketsAllocated(LONG* c) override { return Give(c, allocated); }
  STDMETHODIMP get_PacketsFreed(LONG* c) override { return Give(c, freed); }
  STDMETHODIMP get_isOpen(VARIANT_BOOL* open) override {
    *open = VARIANT_TRUE;
    return S_OK;
  }

 private:
  // One template serves both the ULONG and the LONG getters: it stores the value and reports S_OK.
  template <typename T>
  static HRESULT Give(T* out, T value) {
    *out = value;
    return S_OK;
  }
};

// The elements follow the entry's order, not the order of the getters above, and keep the getters'
// spellings.
const char kStats[] =
    "<NetworkStats><PacketsRecieved>1</PacketsRecieved><PacketsSent>2</PacketsSent>"
    "<PacketsCancelled>3</PacketsCancelled><PacketsChecksumError>4</PacketsChecksumError>"
    "<PacketsQueued>5</PacketsQueued><PacketsTimedout>6</PacketsTimedout><BytesSent>7</BytesSent>"
    "<BytesRecieved>8</BytesRecieved><PacketsAllocated>9</PacketsAllocated><PacketsFreed>10</PacketsFreed>"
    "</NetworkStats>";

TEST(StatusEntries, ExactTexts) {
  MemoryStatus status;
  status.memoryLoad = 37;
  status.totalPhysical = 512 * kMB;
  // Figures are printed in KiB and round down: 3 MiB + 1023 bytes gives 3072. 512 MiB gives
  // 524288, 2^47 bytes gives 2^37 = 137438953472, and 2048 bytes less gives 137438953470.
  status.availablePhysical = 3 * kMB + 1023;  // kilobytes round down
  status.totalVirtual = std::uint64_t{1} << 47;
  status.availableVirtual = (std::uint64_t{1} << 47) - 2048;
  EXPECT_EQ(MemoryEntry(status),
            "<MemoryEntry inUse=\"37\" totalPhysical=\"524288\" freePhysical=\"3072\" "
            "totalVirtual=\"137438953472\" freeVirtual=\"137438953470\"></MemoryEntry>");
  EXPECT_EQ(PageChangeCountEntry(12), "<PageChangeCount val=\"12\"/>");
  EXPECT_EQ(LowMemoryEntry(), "<AppMessage>Running Low on Memory .  Going to safe Page</AppMessage>");
  EXPECT_EQ(ClosingEntry(), "<AppClosing>Application closed due to insufficient memory</AppClosing>");
  EXPECT_EQ(AppStartingEntry(), "<AppStarting>Starting Application</AppStarting>");
  EXPECT_EQ(AppRestartingEntry(), "<AppRestarting>Restarting Application - Restart Called</AppRestarting>");
  EXPECT_EQ(AppCleanupEntry(), "<AppCleanup/>");
  EXPECT_EQ(ProjectLoadedEntry(u"Lobby"), "<ProjectLoaded name = \"Lobby\"/>");
  EXPECT_EQ(ProjectNotFoundEntry(u"Default Project Name"),
            "<ProjectNotFound name = \"Default Project Name\"/>");
  EXPECT_EQ(CurrentPageEntry(u"file:///srv/p/index.html"), "<CurrentPage src='file:///srv/p/index.html'/>");

  ComPtr<FakePort> port = platform::MakeComObject<FakePort>();
  EXPECT_EQ(NetworkStatsEntry(port.Get()), kStats);
}

TEST(StatusEntries, NamesAreEscapedAndLocationsBounded) {
  EXPECT_EQ(ProjectLoadedEntry(u"Tom & \"Jerry\" <caf\u00e9>"),
            "<ProjectLoaded name = \"Tom &amp; &quot;Jerry&quot; &lt;caf\xC3\xA9&gt;\"/>");
  // The src value sits in single quotes, so an apostrophe is escaped as &apos;.
  EXPECT_EQ(CurrentPageEntry(u"a'b"), "<CurrentPage src='a&apos;b'/>");
  const std::u16string longLocation(600, u'x');
  // A 600-unit location is cut to 512 bytes.
  EXPECT_EQ(CurrentPageEntry(longLocation), "<CurrentPage src='" + std::string(512, 'x') + "'/>");
}

TEST(StatusEntries, CountersPrintAsSignedNumbers) {
  ComPtr<FakePort> port = platform::MakeComObject<FakePort>();
  // 2^31 stored as a ULONG is printed as a signed 32-bit number, -2147483648; a LONG of -1 stays
  // -1.
  port->received = 2147483648u;
  port->freed = -1;
  const std::string entry = NetworkStatsEntry(port.Get());
  EXPECT_NE(entry.find("<PacketsRecieved>-2147483648</PacketsRecieved>"), std::string::npos);
  EXPECT_NE(entry.find("<PacketsFreed>-1</PacketsFreed>"), std::string::npos);
}

// A frame without a window: what the watch did, in order.
class WatchHarness {
 public:
  explicit WatchHarness(std::uint64_t threshold)
      : watch_({
                   [this](MemoryStatus* status) {
                     // This reader fills only totalPhysical and availablePhysical; setting
                     // readable to false makes the read fail.
                     if (!readable) return false;
                     status->totalPhysical = 256 * kMB;
                     status->availablePhysical = free;
                     return true;
                   },
                   [this]() { return port; },
                   [this]() { return pages; },
                   [this](const std::string& entry) { events.push_back(entry); },
                   [this]() { events.push_back("go to safe page"); },
                   [this]() { events.push_back("close"); },
               },
               threshold) {}

  std::vector<std::string> Tick() {
    // Cleared first, so the return holds only this tick's events.
    events.clear();
    watch_.OnMemoryTimer();
    return events;
  }
  CMemoryWatch& watch() { return watch_; }

  bool readable = true;
  std::uint64_t free = 100 * kMB;
  ComPtr<IPort> port;
  int pages = 0;
  std::vector<std::string> events;

 private:
  CMemoryWatch watch_;
};

// Builds the expected entry with the same two fields the harness reader fills, the rest left at
// their defaults.
std::string MemoryText(std::uint64_t free) {
  MemoryStatus status;
  status.totalPhysical = 256 * kMB;
  status.availablePhysical = free;
  return MemoryEntry(status);
}

TEST(MemoryWatchTest, EveryTickReportsMemoryPagesAndTheLine) {
  WatchHarness frame(4 * kMB);
  frame.port = ComPtr<IPort>(platform::MakeComObject<FakePort>());
  frame.pages = 7;
  EXPECT_EQ(frame.Tick(),
            (std::vector<std::string>{MemoryText(100 * kMB), "<PageChangeCount val=\"7\"/>", kStats}));
  frame.port = nullptr;  // no Global, handler or port: no line entry
  EXPECT_EQ(frame.Tick(), (std::vector<std::string>{MemoryText(100 * kMB), "<PageChangeCount val=\"7\"/>"}));
}

TEST(MemoryWatchTest, ShortOfMemoryRetreatsThenCloses) {
  WatchHarness frame(4 * kMB);
  // 3 MiB is below the 4 MiB threshold.
  frame.free = 3 * kMB;
  EXPECT_EQ(frame.Tick(), (std::vector<std::string>{MemoryText(3 * kMB), "<PageChangeCount val=\"0\"/>",
                                                    LowMemoryEntry(), "go to safe page"}));
  // The flag stays set after the retreat, so the next short tick closes instead of retreating
  // again.
  EXPECT_TRUE(frame.watch().LowMemory());
  EXPECT_EQ(frame.Tick(), (std::vector<std::string>{MemoryText(3 * kMB), "<PageChangeCount val=\"0\"/>",
                                                    ClosingEntry(), "close"}));
}

TEST(MemoryWatchTest, SequencesOfTicks) {
  // One byte under the threshold; the case "equal to the threshold" shows that 4 MiB itself is
  // enough.
  constexpr std::uint64_t kLow = 4 * kMB - 1;
  constexpr std::uint64_t kEnough = 4 * kMB;  // exactly the threshold is enough
  const struct {
    const char* what;
    std::uint64_t threshold;
    std::vector<std::uint64_t> free;
    std::vector<std::string> actions;  // safe page / close per tick, "" for neither
  } cases[] = {
      {"equal to the threshold is enough", 4 * kMB, {kEnough, kEnough}, {"", ""}},
      {"a good tick between forgives", 4 * kMB, {kLow, kEnough, kLow}, {"safe", "", "safe"}},
      {"short three times", 4 * kMB, {kLow, kLow, kLow}, {"safe", "close", "close"}},
      {"threshold 0 never acts", 0, {0, 0}, {"", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchHarness frame(c.threshold);
    for (size_t i = 0; i < c.free.size(); ++i) {
      frame.free = c.free[i];
      const std::vector<std::string> events = frame.Tick();
      // A tick always emits at least the page-change entry, so back() is valid; only the last
      // event tells which action was taken.
      const std::string& last = events.back();
      const std::string action = last == "go to safe page" ? "safe" : last == "close" ? "close" : "";
      EXPECT_EQ(action, c.actions[i]) << "tick " << i;
    }
  }
}

TEST(MemoryWatchTest, UnreadableMemoryDecidesNothing) {
  WatchHarness frame(4 * kMB);
  frame.free = 1 * kMB;
  frame.Tick();  // retreated
  frame.readable = false;
  // A failed read emits no memory entry and takes no action, and the low state from the tick
  // before is kept rather than cleared.
  EXPECT_EQ(frame.Tick(), (std::vector<std::string>{"<PageChangeCount val=\"0\"/>"}));
  EXPECT_TRUE(frame.watch().LowMemory());
}

TEST(MemoryWatchTest, ThresholdChangeTakesEffectAtTheNextTick) {
  WatchHarness frame(4 * kMB);
  frame.free = 10 * kMB;
  frame.Tick();
  EXPECT_FALSE(frame.watch().LowMemory());
  // 16 MiB is above the 10 MiB free, so the next tick finds memory low without any change in what
  // is free.
  frame.watch().SetThreshold(16 * kMB);
  frame.Tick();
  EXPECT_TRUE(frame.watch().LowMemory());
}

TEST(MemoryFigures, ParsedFromProc) {
  const char meminfo[] =
      "MemTotal:        8000000 kB\n"
      "MemFree:          500000 kB\n"
      "MemAvailable:    2000000 kB\n"
      "Buffers:          100000 kB\n"
      "Cached:          1000000 kB\n";
  MemoryStatus status;
  ASSERT_TRUE(ParseMemInfo(meminfo, &status));
  // /proc figures are in kB and are multiplied by 1024.
  EXPECT_EQ(status.totalPhysical, 8000000ull * 1024);
  EXPECT_EQ(status.availablePhysical, 2000000ull * 1024);
  // The load is the share not available: (8000000 - 2000000) / 8000000 = 75%.
  EXPECT_EQ(status.memoryLoad, 75u);

  // Kernels without MemAvailable: free memory and the caches.
  ASSERT_TRUE(ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n", &status));
  // With no MemAvailable line, available is MemFree + Buffers + Cached = 100 + 50 + 250 = 400 kB,
  // so the load is 60%.
  EXPECT_EQ(status.availablePhysical, 400ull * 1024);
  EXPECT_EQ(status.memoryLoad, 60u);

  // Empty text, a zero total, and a key that only begins with MemTotal all fail.
  EXPECT_FALSE(ParseMemInfo("", &status));
  EXPECT_FALSE(ParseMemInfo("MemTotal: 0 kB\nMemFree: 0 kB\n", &status));
  EXPECT_FALSE(ParseMemInfo("MemTotalish: 5 kB\n", &status));

  std::uint64_t mapped = 0;
  // VmSize is taken, not VmPeak.
  ASSERT_TRUE(ParseVmSize("Name:\tx\nVmPeak:\t  9999 kB\nVmSize:\t  1234 kB\n", &mapped));
  EXPECT_EQ(mapped, 1234ull * 1024);
  EXPECT_FALSE(ParseVmSize("Name:\tx\n", &mapped));
}

TEST(MemoryFigures, ThisMachine) {
  MemoryStatus status;
  ASSERT_TRUE(ReadMemoryStatus(&status));
  EXPECT_GT(status.totalPhysical, 0u);
  EXPECT_LE(status.availablePhysical, status.totalPhysical);
  EXPECT_LE(status.memoryLoad, 100u);
  EXPECT_GT(status.totalVirtual, 0u);
  EXPECT_LT(status.availableVirtual, status.totalVirtual);  // this process maps something
}

class MemoryThresholdTest : public startup_test::TempFolderTest {};

TEST_F(MemoryThresholdTest, MegabytesFromTheRegistry) {
  // With no value, the default is 4 MiB; a text value is ignored, and 0 is kept as 0.
  EXPECT_EQ(ReadMemoryThreshold(), 4 * kMB);
  SetText(HKEY_CURRENT_USER, kAppSettingsKey, u"MemThreshold", u"16");  // not a DWORD
  EXPECT_EQ(ReadMemoryThreshold(), 4 * kMB);
  SetDword(HKEY_CURRENT_USER, kAppSettingsKey, u"MemThreshold", 0);
  EXPECT_EQ(ReadMemoryThreshold(), 0u);
  // Beyond 4 GiB the threshold must not wrap round to a small number.
  SetDword(HKEY_CURRENT_USER, kAppSettingsKey, u"MemThreshold", 5000);
  // 5000 * 1048576 = 5242880000 bytes, above 2^32.
  EXPECT_EQ(ReadMemoryThreshold(), 5000 * kMB);
}

// A null Global yields a null port rather than a failure.
TEST(NetworkPort, NoneWithoutGlobal) { EXPECT_FALSE(NetworkPortOf(nullptr)); }

}  // namespace
