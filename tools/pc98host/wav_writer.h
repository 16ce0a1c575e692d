#pragma once
// 16-bit stereo PCM WAV files for the host's commands, written as the audio
// arrives: the header goes first with empty sizes and is completed when the
// file is finished, so a render of any length needs only its current block
// in memory, and a run stopped by a signal still leaves a playable file.
// The file is an OutputFile: what the path named stays until finish()
// succeeds (a file reached through a descriptor is written in place). A
// device or FIFO cannot be rewound, so its header gives the
// largest sizes from the start: as long as the stream lasts.
#include <cstdint>
#include <string>

#include "output_file.h"

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Opens the output; `command` names the sub-command in messages. False,
    // with a message, when it cannot be written.
    bool open(const std::string &path, uint32_t rate, const char *command);
    // Appends `count` interleaved stereo frames. False once anything failed
    // (the failure is reported by finish).
    bool append(const int16_t *frames, size_t count);
    // Completes the header and puts the file in place. False, with a message,
    // when a write failed (what the path named is then untouched) or the
    // audio outgrew what a WAV file can hold (the file keeps what fitted).
    bool finish();
    // Drops the file: what the path named stays as it was. False, with a
    // message, when a write had failed or the audio outgrew the format.
    bool discard();

    bool is_open() const { return out_.stream() != nullptr; }
    // True once a write failed (a full disk, a file-size limit, a closed pipe).
    bool failed() const { return error_ != 0; }
    uint64_t frames() const { return data_bytes_ / 4; }

  private:
    OutputFile out_;
    const char *command_ = "";
    uint32_t rate_ = 0;
    uint64_t data_bytes_ = 0;
    int error_ = 0;     // errno of the first failed write
    bool full_ = false; // the 4 GB limit cut the audio short
};
