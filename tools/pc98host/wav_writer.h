#pragma once
// 16-bit stereo PCM WAV files for the host's commands, written as the audio
// arrives: the header goes first with empty sizes and is completed when the
// file is finished, so a render of any length needs only its current block
// in memory, and a run stopped by a signal still leaves a playable file.
#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter(); // finishes a file still open

    // Creates (or replaces) the file; `command` names the sub-command in
    // messages. False, with a message, when the file cannot be created.
    bool open(const std::string &path, uint32_t rate, const char *command);
    // Appends `count` interleaved stereo frames. False once anything failed
    // (the failure is reported by finish).
    bool append(const int16_t *frames, size_t count);
    // Completes the header and closes the file. False, with a message, when
    // a write failed (the file is removed then) or the audio outgrew what a
    // WAV file can hold (the file keeps what fitted).
    bool finish();

    bool is_open() const { return file_ != nullptr; }
    uint64_t frames() const { return data_bytes_ / 4; }

  private:
    std::FILE *file_ = nullptr;
    std::string path_;
    const char *command_ = "";
    uint32_t rate_ = 0;
    uint64_t data_bytes_ = 0;
    int error_ = 0;    // errno of the first failed write
    bool full_ = false; // the 4 GB limit cut the audio short
};
