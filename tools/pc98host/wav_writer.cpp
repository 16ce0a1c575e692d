#include "wav_writer.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

// The frames go to the file as they lie in memory: WAV samples are
// little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

// What the RIFF size fields can describe: the data and the 36 bytes of
// header before them in 32 bits.
constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;
// The data size of a stream whose length is not known when its header goes.
constexpr uint32_t STREAM_DATA_BYTES = 0xFFFFFFFFu - 36;

void put_le(uint8_t *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The canonical 44-byte header of 16-bit stereo PCM with `data_bytes` of data.
void make_header(uint8_t (&out)[44], uint32_t rate, uint32_t data_bytes) {
    std::memcpy(out, "RIFF", 4);
    put_le(out + 4, 36 + data_bytes, 4);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_le(out + 16, 16, 4);       // format chunk size
    put_le(out + 20, 1, 2);        // PCM
    put_le(out + 22, 2, 2);        // channels
    put_le(out + 24, rate, 4);     // frames per second
    put_le(out + 28, rate * 4, 4); // bytes per second
    put_le(out + 32, 4, 2);        // bytes per frame
    put_le(out + 34, 16, 2);       // bits per sample
    std::memcpy(out + 36, "data", 4);
    put_le(out + 40, data_bytes, 4);
}

} // namespace

bool WavWriter::open(const std::string &path, uint32_t rate, const char *command) {
    command_ = command;
    rate_ = rate;
    data_bytes_ = 0;
    error_ = 0;
    full_ = false;
    if (!out_.open(path, command)) return false;
    uint8_t header[44];
    make_header(header, rate, out_.seekable() ? 0 : STREAM_DATA_BYTES);
    if (std::fwrite(header, 1, sizeof header, out_.stream()) != sizeof header) error_ = errno ? errno : EIO;
    return error_ == 0;
}

bool WavWriter::append(const int16_t *frames, size_t count) {
    if (!is_open() || error_ || full_) return false;
    const uint64_t bytes = uint64_t{count} * 4;
    if (data_bytes_ + bytes > MAX_DATA_BYTES) {
        full_ = true;
        return false;
    }
    const size_t written = std::fwrite(frames, 4, count, out_.stream());
    data_bytes_ += uint64_t{written} * 4;
    if (written != count) error_ = errno ? errno : EIO;
    return error_ == 0;
}

bool WavWriter::finish() {
    if (!is_open()) return false;
    if (out_.seekable() && error_ == 0) {
        uint8_t header[44];
        make_header(header, rate_, static_cast<uint32_t>(data_bytes_));
        if (std::fseek(out_.stream(), 0, SEEK_SET) != 0 ||
            std::fwrite(header, 1, sizeof header, out_.stream()) != sizeof header)
            error_ = errno ? errno : EIO;
    }
    if (!out_.commit(error_)) return false;
    if (full_) {
        std::fprintf(stderr, "pc98host: %s: %s holds the first 4 GB of the audio, all a WAV file can hold\n",
                     command_, out_.path().c_str());
        return false;
    }
    return true;
}

bool WavWriter::discard() {
    if (!is_open()) return true;
    if (error_) {
        out_.commit(error_); // refuses, removes the temporary file and says why
        return false;
    }
    out_.discard();
    if (full_)
        std::fprintf(stderr, "pc98host: %s: the audio outgrew the 4 GB a WAV file can hold; %s not written\n",
                     command_, out_.path().c_str());
    return !full_;
}
