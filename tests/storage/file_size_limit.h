#pragma once
// A full host disk without filling one, for the storage tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

// The process's file-size limit lowered to `bytes` for the scope: a host
// disk that has no room, without filling one. SIGXFSZ keeps its default
// action, as in a host that never heard of it (a desktop or phone app):
// a call of the library that wrote, grew or reserved a file across the
// limit would end the test program there.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal_before_ = signal(SIGXFSZ, SIG_DFL);
        rlimit lowered = before_;
        lowered.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &before_);
        signal(SIGXFSZ, signal_before_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    rlimit before_{};
    sighandler_t signal_before_ = SIG_DFL;
};
