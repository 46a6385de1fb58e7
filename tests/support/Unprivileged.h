// Part of a test run as a user whom the rights on files bind: root reads and
// writes past them, so when the tests run as root such a part runs in a
// child process that has become the user nobody.
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ny::test {

// The threads of this process.
inline int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The failed expectations the running test has met so far.
inline int FailedParts() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return 0;
  int failed = 0;
  for (int i = 0; i < test->result()->total_part_count(); ++i)
    if (test->result()->GetTestPartResult(i).failed()) ++failed;
  return failed;
}

// Runs Case as a user without privileges. Anyone but root runs it right
// here. Root first gives each folder of Give, with all it holds, to the user
// nobody, then runs Case in a forked child that has dropped to that user (no
// groups, nobody's group); the child prints its own failed expectations and
// hands the verdict to this test through its exit status. The process must
// have one thread then: the child of a process with more may find a lock
// (the allocator's) held by a thread it does not have, and wait for ever.
inline void AsUnprivilegedUser(const std::vector<std::string>& Give, const std::function<void()>& Case) {
  if (::geteuid() != 0) {
    Case();
    return;
  }
  ASSERT_EQ(ThreadCount(), 1) << "a process with more threads than one is not forked";
  const passwd* user = ::getpwnam("nobody");
  ASSERT_NE(user, nullptr) << "the system has no user nobody to run the case as";
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  for (const std::string& folder : Give) {
    ASSERT_EQ(::lchown(folder.c_str(), uid, gid), 0) << folder;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      ASSERT_EQ(::lchown(e.path().c_str(), uid, gid), 0) << e.path();
  }
  enum : int { kPassed = 0, kFailed = 1, kThrew = 2, kNoUser = 3, kUnreachable = 4 };
  std::fflush(nullptr);  // nothing buffered is printed twice
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0) << "fork: " << std::strerror(errno);
  if (pid == 0) {
    int code = kPassed;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      std::printf("cannot become the user nobody: %s\n", std::strerror(errno));
      code = kNoUser;
    } else {
      // Its own /proc entries stay readable to it (a change of user hides
      // them otherwise).
      ::prctl(PR_SET_DUMPABLE, 1);
      for (const std::string& folder : Give)
        if (::access(folder.c_str(), R_OK | W_OK | X_OK) != 0) {
          std::printf("the user nobody cannot reach %s: %s\n", folder.c_str(), std::strerror(errno));
          code = kUnreachable;
        }
      if (code == kPassed) {
        try {
          // Only what fails in Case counts (this test may have failed before).
          const int before = FailedParts();
          Case();
          if (FailedParts() > before) code = kFailed;
        } catch (const std::exception& e) {
          std::printf("the case threw: %s\n", e.what());
          code = kThrew;
        } catch (...) {
          std::printf("the case threw\n");
          code = kThrew;
        }
      }
    }
    std::fflush(nullptr);
    // Neither this test's remaining work nor the exit handlers run twice.
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the case, run as the user nobody, ended by signal " << WTERMSIG(status);
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != kPassed) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ADD_FAILURE() << "the case, run as the user nobody, failed (exit status " << code
                  << "; what failed is printed above)";
  }
}

}  // namespace ny::test
