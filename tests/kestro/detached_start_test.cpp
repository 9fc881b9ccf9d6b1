// A program started to live on by itself takes stop signals as any program
// does, whatever the starter holds back: the panel program holds SIGTERM,
// SIGINT and SIGHUP while it starts, when it may start the watchdog
// program, which would otherwise have begun with them blocked (a mask
// outlives exec) and never heard a hang-up.
#include "kestro/detached_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "kestro_test_env.h"
#include "panel_process.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace {

TEST(DetachedStartTest, TheProgramStartsWithNoSignalBlocked) {
  test_support::TempFolder folder("lv-detached");
  const std::string said = folder.path() + "/mask";
  const std::string script = folder.path() + "/tell-mask";
  std::ofstream(script) << "#!/bin/sh\ngrep '^SigBlk:' /proc/$$/status > '" << said << ".part'\nmv '" << said
                        << ".part' '" << said << "'\n";
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  sigset_t held;
  sigemptyset(&held);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, signal);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
  std::string error;
  const bool started = StartDetachedProgram(script, &error);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(started) << error;
  ASSERT_TRUE(test_support::WaitUntil([&] { return !kestro_test::ReadWholeFile(said).empty(); },
                                      kestro_test::kProcessLimit));
  const std::string line = kestro_test::ReadWholeFile(said);
  // "SigBlk:\t0000000000000000": the mask in hexadecimal, signal n at bit n-1.
  const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    EXPECT_EQ(mask & (1ULL << (signal - 1)), 0u) << "signal " << signal << " blocked: " << line;
}

}  // namespace
