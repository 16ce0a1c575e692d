// The high-accuracy engine's file object over C stdio.
#include "sound/hifi_file.h"

#include <cstring>

HifiFile::~HifiFile() {
    close();
}

bool HifiFile::open(const char *path, uint32_t flags) {
    close();
    std::strncpy(path_, path, sizeof path_ - 1);
    path_[sizeof path_ - 1] = '\0';
    if (!(flags & kReadOnly)) {
        error_ = 1;
        return false;
    }
    stream_ = std::fopen(path_, "rb");
    if (!stream_) {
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
    const size_t got = std::fread(buffer, 1, size_t(length), stream_);
    position_ += int64_t(got);
    return int32_t(got);
}

bool HifiFile::seek(int64_t offset, Origin origin) {
    if (!is_open()) return false;
    int whence;
    switch (origin) {
    case kBegin: whence = SEEK_SET; break;
    case kCurrent: whence = SEEK_CUR; break;
    case kEnd: whence = SEEK_END; break;
    default: return false;
    }
    if (fseeko(stream_, off_t(offset), whence) != 0) return false;
    position_ = int64_t(ftello(stream_));
    return true;
}

void HifiFile::close() {
    if (is_open()) std::fclose(stream_);
    stream_ = nullptr;
    flags_ = 0;
}
