#pragma once
// A process killed at the n-th system call by which it changes a file (a
// write, a new size, a reserve, a sync, a rename or a removal), as a host
// killed at that moment would be: the child runs `prepare`, then `body`
// under the parent's trace, which sends SIGKILL when the n-th such call is
// about to run. Nothing in the library knows of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

// The outcome of a run: killed at the n-th change, or ended on its own
// (exit status 0 when the child's checks held).
struct KillOutcome {
    bool killed = false;
    bool exited_cleanly = false;
};

inline bool changes_a_file(long nr) {
    switch (nr) {
    case SYS_write: case SYS_pwrite64: case SYS_writev: case SYS_pwritev: case SYS_pwritev2:
    case SYS_ftruncate: case SYS_fallocate: case SYS_fsync: case SYS_fdatasync:
    case SYS_renameat: case SYS_renameat2: case SYS_unlinkat: case SYS_linkat:
#ifdef SYS_rename
    case SYS_rename: case SYS_unlink: case SYS_link:
#endif
        return true;
    default:
        return false;
    }
}

inline KillOutcome run_killed_at_change(int n, const std::function<void()> &prepare, const std::function<void()> &body) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return {};
    if (child == 0) {
        close(ready[0]);
        close(go[1]);
        prepare();
        char byte = 0;
        if (write(ready[1], "r", 1) != 1 || read(go[0], &byte, 1) != 1) _exit(3);
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    close(ready[1]);
    close(go[0]);
    KillOutcome outcome;
    char byte = 0;
    const bool prepared = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    int status = 0;
    if (!prepared || ptrace(PTRACE_SEIZE, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the child could not be traced";
        return outcome;
    }
    ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr);
    waitpid(child, &status, 0);
    ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    if (write(go[1], "g", 1) != 1) ADD_FAILURE() << "no go";
    close(go[1]);
    int changes = 0;
    bool entering = true; // syscall stops alternate: entry, exit
    for (;;) {
        if (waitpid(child, &status, 0) != child) break;
        if (WIFEXITED(status)) {
            outcome.exited_cleanly = WEXITSTATUS(status) == 0;
            break;
        }
        if (WIFSIGNALED(status)) break;
        int deliver = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0)
                entering = info.op == PTRACE_SYSCALL_INFO_ENTRY;
            if (entering && changes_a_file(long(info.entry.nr)) && ++changes == n) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                outcome.killed = true;
                break;
            }
        } else if (status >> 16 == 0) {
            deliver = WSTOPSIG(status); // a signal of the child's own
        }
        ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    }
    return outcome;
}

// Runs the child once killed at each of its changes in turn, `reset` before
// each run and `check` after each kill, until a run ends on its own (which
// must end cleanly). The number of kills.
inline int kill_at_each_change(const std::function<void()> &reset, const std::function<void()> &prepare,
                               const std::function<void()> &body, const std::function<void()> &check) {
    int kills = 0;
    for (int n = 1; n < 1000; ++n) {
        reset();
        const KillOutcome run = run_killed_at_change(n, prepare, body);
        if (!run.killed) {
            EXPECT_TRUE(run.exited_cleanly);
            break;
        }
        ++kills;
        SCOPED_TRACE("killed at its change " + std::to_string(n));
        check();
    }
    return kills;
}
