#pragma once
// Runs a test body in a fresh child process, for code whose state lives once per process (the
// loaded plug-in, the policy channel, the host libraries). The child reports its assertion
// failures on the shared output as usual; the parent fails unless the child passed.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>

namespace zeltest {

constexpr unsigned kChildSeconds = 60;  // a hung child fails instead of stalling the run

inline void RunInChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork failed";
  if (pid == 0) {
    ::alarm(kChildSeconds);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's assertions failed (see above)";
}

}  // namespace zeltest
