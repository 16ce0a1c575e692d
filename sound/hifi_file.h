#pragma once
// The small file object the high-accuracy engine reads its rhythm WAV
// files with: open read-only, read, seek, close. It opens through the file
// layer as the other firmware files are opened: regular files only, never
// waiting on the open (a FIFO or a device is refused with a log line), and
// nothing larger than a sample file can be. Reads report the bytes they
// actually got, so that a cut file shows as a short read.
#include <cstdint>

struct FileHandle;

class HifiFile {
  public:
    enum Flags : uint32_t {
        kOpen = 1,     // the stream is open
        kReadOnly = 2, // opened for binary reading (the only mode)
    };
    enum Origin { kBegin, kCurrent, kEnd };

    HifiFile() = default;
    virtual ~HifiFile();
    HifiFile(const HifiFile &) = delete;
    HifiFile &operator=(const HifiFile &) = delete;

    // The largest file opened (the samples are a few KB, their data chunk
    // at most 2 MB).
    static constexpr uint64_t kMaxSize = 4u << 20;

    // Closes an open file first; `flags` must ask for kReadOnly.
    bool open(const char *path, uint32_t flags);
    // Bytes read (0 at the end), or -1 when no file is open.
    int32_t read(void *buffer, int32_t length);
    // Relative to the origin; false when not open or the seek failed.
    bool seek(int64_t offset, Origin origin);
    void close();

    bool is_open() const { return flags_ & kOpen; }
    bool open_failed() const { return error_ != 0; }
    int64_t position() const { return position_; }

  private:
    FileHandle *file_ = nullptr;
    uint32_t flags_ = 0;
    int64_t position_ = 0; // 0 after open, moved by reads and seeks
    uint32_t error_ = 0;   // 1 after a failed open
    char path_[4096] = {};
};
