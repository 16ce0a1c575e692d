// The high-accuracy engine's file object over the file layer.
#include "sound/hifi_file.h"

#include <cstring>

#include "util/file.h"

// Wraps one read-only FileHandle: open replaces whatever was open, read and seek keep position_ in
// step with the file layer, and close, which the destructor also runs, does nothing further when
// repeated.
HifiFile::~HifiFile() {
    close();
}

bool HifiFile::open(const char *path, uint32_t flags) {
    close();
    std::strncpy(path_, path, sizeof path_ - 1);
    path_[sizeof path_ - 1] = '\0';
    // The old file is already closed by now, so a refused open leaves the object closed and
    // open_failed() true.
    if (!(flags & kReadOnly)) {
        error_ = 1;
        return false;
    }
    file_ = file_open_read_capped(path_, kMaxSize);
    if (!file_) {
        error_ = 1;
        return false;
    }
    flags_ = kOpen | kReadOnly;
    position_ = 0;
    error_ = 0;
    return true;
}

int32_t HifiFile::read(void *buffer, int32_t length) {
    if (!is_open() || length < 0) return -1;
    const size_t got = file_read(file_, buffer, size_t(length));
    position_ += int64_t(got);
    return int32_t(got);
}

bool HifiFile::seek(int64_t offset, Origin origin) {
    if (!is_open()) return false;
    int whence;
    switch (origin) {
    case kBegin: whence = FILE_SEEK_SET; break;
    case kCurrent: whence = FILE_SEEK_CUR; break;
    case kEnd: whence = FILE_SEEK_END; break;
    default: return false;
    }
    const int64_t at = file_seek(file_, offset, whence);
    if (at < 0) return false;
    position_ = at;
    return true;
}

// Leaves position_ and error_ as they were; a successful open resets both.
void HifiFile::close() {
    if (is_open()) file_close(file_);
    file_ = nullptr;
    flags_ = 0;
}
