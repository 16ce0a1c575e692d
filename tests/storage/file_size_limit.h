#pragma once
// A full host disk without filling one, for the storage tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

// The process's file-size limit lowered to `bytes` for the scope, with the
// signal a write past it raises ignored (the write then fails with EFBIG):
// a host disk that has no room, without filling one.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &before_);
        signal_before_ = signal(SIGXFSZ, SIG_IGN);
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
