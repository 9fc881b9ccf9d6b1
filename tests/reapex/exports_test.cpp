// The exports that set the clock, read a version, set the screen mode and
// register a library, called by name through dlopen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "reapex_test_env.h"
#include "support/scoped_env.h"
#include "support/wait_until.h"

namespace reapex_test {
namespace {

using platform::device::LocalTime;

class FakeClock : public platform::device::ClockService {
 public:
  bool SetLocalTime(const LocalTime& time, std::string* error) override {
    times.push_back(time);
    if (!succeed && error) *error = "not allowed";
    return succeed;
  }
  bool SetTime(const timespec& moment, std::string* error) override {
    moments.push_back(moment);
    if (!succeed && error) *error = "not allowed";
    return succeed;
  }
  std::vector<LocalTime> times;   // set as a local time
  std::vector<timespec> moments;  // set as a moment
  bool succeed = true;
};

class FakeDisplay : public reapex::DisplayService {
 public:
  bool SetTiming(const reapex::DisplayTiming& timing, std::string*) override {
    timings.push_back(timing);
    return true;
  }
  std::vector<reapex::DisplayTiming> timings;
};

// 2015-12-31 (a Thursday) 23:59:58.500 as a SYSTEMTIME.
std::vector<std::uint8_t> SystemTime() {
  const std::uint16_t words[8] = {2015, 12, 4, 31, 23, 59, 58, 500};
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  return bytes;
}

class ExportsTest : public ReapexTest {
 protected:
  void UseFakes() {
    reapex::Services services;
    services.clock = &clock_;
    services.display = &display_;
    services.programFolder = Program();
    library_.Override(services);
  }
  FakeClock clock_;
  FakeDisplay display_;
};

// The 20-byte form: a SYSTEMTIME in UTC and the desktop's offset from UTC
// in minutes (i32), little-endian.
std::vector<std::uint8_t> UtcTime(const std::vector<std::uint16_t>& words, std::int32_t offset) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
  }
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(offset) >> (8 * i)));
  return bytes;
}

TEST_F(ExportsTest, SetLocalTimeSetsTheDesktopsMomentGivenInUtc) {
  UseFakes();
  // 2015-12-31 23:59:58.500 UTC is 1451606398.5 s, whatever the offset that
  // comes with it or the zone the panel is in.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    bool set;
    long long seconds;  // when set
  };
  const std::vector<std::uint16_t> newYearsEve = {2015, 12, 4, 31, 23, 59, 58, 500};
  const std::vector<Case> cases = {
      {"a desktop in UTC", UtcTime(newYearsEve, 0), true, 1451606398},
      {"a desktop in Japan", UtcTime(newYearsEve, 540), true, 1451606398},
      {"a desktop in New York", UtcTime(newYearsEve, -300), true, 1451606398},
      {"a desktop in India", UtcTime(newYearsEve, 330), true, 1451606398},
      {"the day of the week is not read", UtcTime({2015, 12, 0, 31, 23, 59, 58, 500}, 60), true, 1451606398},
      {"a leap second", UtcTime({2016, 12, 6, 31, 23, 59, 60, 0}, 0), true, 1483228800},
      {"an offset no zone has", UtcTime(newYearsEve, 14 * 60 + 1), false, 0},
      {"month 13", UtcTime({2015, 13, 4, 31, 23, 59, 58, 500}, 0), false, 0},
      {"the 30th of February", UtcTime({2016, 2, 2, 30, 12, 0, 0, 0}, 0), false, 0},
      {"hour 24", UtcTime({2015, 12, 4, 31, 24, 0, 0, 0}, 0), false, 0},
      // A panel's clock is set to no moment before 2000 or after 2099, in
      // either form.
      {"the last moment of 2099", UtcTime({2099, 12, 4, 31, 23, 59, 59, 0}, 0), true, 4102444799},
      {"the year 2201", UtcTime({2201, 1, 0, 1, 0, 0, 0, 0}, 0), false, 0},
      {"the year 1999", UtcTime({1999, 12, 5, 31, 23, 59, 59, 0}, 0), false, 0},
      {"the year 9999", UtcTime({9999, 12, 5, 31, 23, 59, 59, 0}, 0), false, 0},
      {"the year 10000", UtcTime({10000, 1, 6, 1, 0, 0, 0, 0}, 0), false, 0},
      {"the year 65535", UtcTime({65535, 12, 0, 31, 23, 59, 59, 0}, 0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock_.times.clear();
    clock_.moments.clear();
    const Call call = library_.Invoke("CeSetLocalTime", c.input);
    EXPECT_EQ(call.result != 0, c.set);
    EXPECT_EQ(call.outputSize, 0u);
    EXPECT_TRUE(clock_.times.empty()) << "a UTC time is never taken for the panel's local time";
    if (c.set) {
      ASSERT_EQ(clock_.moments.size(), 1u);
      EXPECT_EQ(clock_.moments[0].tv_sec, c.seconds);
      EXPECT_EQ(clock_.moments[0].tv_nsec, c.seconds == 1451606398 ? 500000000 : 0);
    } else {
      EXPECT_TRUE(clock_.moments.empty());
    }
  }
  // The 16-byte form, the panel's local time, is held to the same years.
  std::vector<std::uint8_t> local = SystemTime();
  local[0] = 2201 & 0xFF;
  local[1] = 2201 >> 8;
  clock_.times.clear();
  EXPECT_EQ(library_.Invoke("CeSetLocalTime", local).result, 0);
  EXPECT_TRUE(clock_.times.empty());
}

TEST_F(ExportsTest, SetLocalTimeTakesOnlyItsTwoSizes) {
  UseFakes();
  for (std::uint32_t size : {15u, 16u, 17u, 19u, 21u, 0u}) {
    SCOPED_TRACE(size);
    clock_.times.clear();
    std::vector<std::uint8_t> input = SystemTime();
    input.resize(21, 0);
    const Call call = library_.Invoke("CeSetLocalTime", size, input.data());
    EXPECT_EQ(call.outputSize, 0u);
    EXPECT_FALSE(call.outputGiven);
    const std::string trace = ReadWholeFile(Data() + "/SetTime.out");
    if (size == 16) {
      // The 16-byte form: a local time, set in the panel's own zone.
      EXPECT_NE(call.result, 0);
      ASSERT_EQ(clock_.times.size(), 1u);
      EXPECT_EQ(clock_.times[0], (LocalTime{2015, 12, 31, 23, 59, 58, 500}));
      EXPECT_EQ(trace, "Testing CeSetLocalTime\r\n");
    } else {
      EXPECT_EQ(call.result, 0);
      EXPECT_TRUE(clock_.times.empty());
      EXPECT_EQ(trace, "Testing CeSetLocalTime\r\nTesting SYSTEMTIME is wrong size\r\n");
    }
  }
  // A clock that cannot be set answers 0.
  clock_.succeed = false;
  EXPECT_EQ(library_.Invoke("CeSetLocalTime", SystemTime()).result, 0);
}

TEST_F(ExportsTest, GetFileVersionAnswersTheNoteAsSixteenBytes) {
  const Call call = library_.Invoke("CeGetFileVersion", PathInput(LV_REAPEX_FIXTURE));
  EXPECT_EQ(call.result, 0);
  ASSERT_EQ(call.outputSize, 16u);
  const std::vector<std::uint8_t> expected = {0x04, 0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
  EXPECT_EQ(call.output, expected);

  // No version to give: no output at all.
  std::ofstream(temp_.File("plain.txt")) << "not a program";
  for (const std::string& path : {temp_.File("plain.txt"), temp_.File("missing")}) {
    SCOPED_TRACE(path);
    const Call none = library_.Invoke("CeGetFileVersion", PathInput(path));
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.outputSize, 0u);
    EXPECT_FALSE(none.outputGiven);
  }
}

// Only a regular file is read for its version. A FIFO once held the call
// until a writer came (and the desktop's deploy with it), and opening a
// device node may act (a watchdog device arms, a serial port raises its
// modem lines): both are refused at once, the node without being opened
// (a pseudo-terminal stands for one; its opens are watched).
TEST_F(ExportsTest, GetFileVersionReadsOnlyRegularFiles) {
  const std::string fifo = temp_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  Call call;
  std::thread caller([&] {
    call = library_.Invoke("CeGetFileVersion", PathInput(fifo));
    done = true;
  });
  const bool answered = test_support::WaitUntil([&] { return done.load(); });
  if (!answered) {
    // Lets the held call go, so that the test ends.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  caller.join();
  EXPECT_TRUE(answered) << "the call waited for a writer of the FIFO";
  EXPECT_EQ(call.result, 0);
  EXPECT_FALSE(call.outputGiven);
  EXPECT_NE(ReadWholeFile(Data() + "/Test.out").find("\"" + fifo + "\" is not a regular file"),
            std::string::npos)
      << ReadWholeFile(Data() + "/Test.out");

  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string node = ::ttyname(slave);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, node.c_str(), IN_OPEN), 0);
  for (const std::string& path : {node, temp_.path()}) {
    SCOPED_TRACE(path);
    const Call none = library_.Invoke("CeGetFileVersion", PathInput(path));
    EXPECT_EQ(none.result, 0);
    EXPECT_FALSE(none.outputGiven);
    EXPECT_NE(ReadWholeFile(Data() + "/Test.out").find("is not a regular file"), std::string::npos);
  }
  char events[256];
  EXPECT_LT(::read(opens, events, sizeof events), 0) << node << " was opened";
  ::close(opens);
  ::close(slave);
  ::close(master);
}

// The 16-byte form is a local time of the panel's zone: one the zone shows
// twice (the clocks go back) is set to its first moment, one it skips (they
// go forward) is read with the offset before the change; the trace says
// so, where it said nothing before.
TEST_F(ExportsTest, SetLocalTimeSaysWhichMomentATimeTheZoneShowsTwiceOrSkipsGot) {
  UseFakes();
  test_support::ScopedVariable zone("TZ", "Europe/Berlin");
  ::tzset();
  const auto localTime = [](std::uint16_t month, std::uint16_t day) {
    const std::uint16_t words[8] = {2026, month, 0, day, 2, 30, 0, 0};
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t word : words) {
      bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
  };
  struct Case {
    std::vector<std::uint8_t> input;
    const char* note;
  } cases[] = {
      {localTime(10, 25),
       "The time 2026-10-25 02:30:00.000 comes twice in the panel's time zone (the clocks go back then): the "
       "clock was set to the first, at UTC+02:00 (summer time)\r\n"},
      {localTime(3, 29),
       "The time 2026-03-29 02:30:00.000 does not exist in the panel's time zone (the clocks go forward "
       "then): "
       "the clock was set to 2026-03-29 03:30:00.000\r\n"},
      {localTime(6, 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_NE(library_.Invoke("CeSetLocalTime", c.input).result, 0);
    EXPECT_EQ(ReadWholeFile(Data() + "/SetTime.out"), std::string("Testing CeSetLocalTime\r\n") + c.note);
  }
  ::unsetenv("TZ");
  ::tzset();
}

// A path is read only from an even-sized input with its zero unit inside
// the given size; the bytes after the given size are never looked at.
TEST_F(ExportsTest, TextExportsRefuseAPathWithoutItsTerminatorInside) {
  UseFakes();
  std::filesystem::copy_file(LV_REAPEX_FIXTURE, Program() + "/libfixture.so");
  // Each path is good when given whole: the same bytes cut short are not.
  struct Case {
    const char* name;
    std::string path;
    std::int32_t wholeResult;
  };
  const Case cases[] = {
      {"CeGetFileVersion", LV_REAPEX_FIXTURE, 0},
      {"CeRegisterDLL", Program() + "/libfixture.so", 0x1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> whole = PathInput(c.path);
    const Call good = library_.Invoke(c.name, whole);
    EXPECT_EQ(good.result, c.wholeResult);
    const auto size = static_cast<std::uint32_t>(whole.size());
    for (std::uint32_t cut : {size - 2, size - 1, size - 3}) {
      SCOPED_TRACE(cut);
      const Call refused = library_.Invoke(c.name, cut, whole.data());
      EXPECT_EQ(refused.result, 0);
      EXPECT_FALSE(refused.outputGiven);
    }
    EXPECT_EQ(library_.Invoke(c.name, 4, nullptr).result, 0);
  }
  // Exactly as many bytes as the input has, none beyond (the sanitizer's
  // build sees any read past them).
  const std::string path = LV_REAPEX_FIXTURE;
  std::vector<std::uint8_t> unterminated(PathInput(path));
  unterminated.resize(unterminated.size() - 2);
  EXPECT_FALSE(library_.Invoke("CeGetFileVersion", unterminated).outputGiven);
}

TEST_F(ExportsTest, SetScreenModePassesExactlyTwentyBytesToTheDisplay) {
  UseFakes();
  std::vector<std::uint8_t> input;
  for (std::uint32_t word : {0x003008F9u, 0x0B0B0EEFu, 0x0A0704EFu, 0x04700007u, 0u}) {
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
  const reapex::ExportFunction setScreenMode = library_.Export("CeSetScreenMode");
  ASSERT_NE(setScreenMode, nullptr);
  for (std::uint32_t size : {20u, 16u}) {
    SCOPED_TRACE(size);
    std::uint8_t dummy = 0;
    std::uint8_t* output = &dummy;
    std::uint32_t outputSize = 7;
    EXPECT_EQ(setScreenMode(size, input.data(), &outputSize, &output, nullptr), 0);
    EXPECT_EQ(outputSize, 0u);
    EXPECT_EQ(output, nullptr);
  }
  ASSERT_EQ(display_.timings.size(), 1u);
  EXPECT_EQ(display_.timings[0],
            (reapex::DisplayTiming{0x003008F9u, 0x0B0B0EEFu, 0x0A0704EFu, 0x04700007u, 0u}));

  // Without a display service of the board's, the settings are recorded.
  library_.Override(reapex::Services());
  library_.Invoke("CeSetScreenMode", input);
  EXPECT_EQ(ReadWholeFile(Data() + "/" + reapex::kScreenModeFile),
            "LCCR0=0x003008F9 LCCR1=0x0B0B0EEF LCCR2=0x0A0704EF LCCR3=0x04700007 LCCR4=0x00000000\n");
}

TEST_F(ExportsTest, RegisterDllLoadsOnlyLibrariesOfTheProgramFolder) {
  UseFakes();
  std::filesystem::copy_file(LV_REAPEX_FIXTURE, Program() + "/libfixture.so");
  std::filesystem::create_directories(temp_.File("upload"));
  std::filesystem::copy_file(LV_REAPEX_FIXTURE, temp_.File("upload/libfixture.so"));
  struct Case {
    std::string path;
    std::int32_t result;
  };
  const Case cases[] = {
      {Program() + "/libfixture.so", 0x1234},
      {temp_.File("upload/libfixture.so"), 0},                  // sent elsewhere
      {temp_.File("upload/../program/libfixture.so"), 0x1234},  // resolves into the folder
      {Program() + "/../upload/libfixture.so", 0},              // resolves out of it
      {Program() + "/missing.so", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(library_.Invoke("CeRegisterDLL", PathInput(c.path)).result, c.result);
  }
}

}  // namespace
}  // namespace reapex_test
