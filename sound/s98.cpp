// S98 register log body: command bytes through a 32 KB buffer.
#include "sound/s98.h"

#include "bus/event.h"

// Records register writes as S98 bytes in one global logger. Ticks only raise a count, which is
// written out before the next register write or the end mark, so waits keep their place. put needs
// an open file, which its callers check.
S98Logger s98_logger;

namespace {

void put(uint8_t byte) {
    S98Logger &log = s98_logger;
    log.buffer[log.position++] = byte;
    if (log.position == kS98BufferSize) {
        std::fwrite(log.buffer, 1, kS98BufferSize, log.file);
        log.position = 0;
    }
}

} // namespace

void s98_init() {
    s98_logger.file = nullptr;
    s98_logger.pending_waits = 0;
    s98_logger.position = 0;
}

void s98_flush_wait() {
    S98Logger &log = s98_logger;
    const uint32_t n = log.pending_waits;
    // Cleared before the check, so ticks are dropped when no log is open.
    log.pending_waits = 0;
    if (!log.file || n == 0) return;
    if (n <= 2) {
        for (uint32_t i = 0; i < n; ++i)
            put(kS98Sync);
        return;
    }
    put(kS98SyncLong);
    // For 300 ticks rest is 298, and the bytes are FEh, AAh (80h + low bits 2Ah) and 02h.
    uint32_t rest = n - 2;
    while (rest >= 0x80) {
        put(uint8_t(0x80 | (rest & 0x7F)));
        rest >>= 7;
    }
    put(uint8_t(rest));
}

void s98_write_reg(uint8_t device, uint8_t reg, uint8_t value) {
    if (!s98_logger.file) return;
    s98_flush_wait();
    put(device);
    put(reg);
    put(value);
}

void s98_close() {
    S98Logger &log = s98_logger;
    if (!log.file) return;
    s98_flush_wait();
    put(kS98End);
    if (log.position) std::fwrite(log.buffer, 1, log.position, log.file);
    log.position = 0;
    event_cancel(EVENT_S98);
    std::fclose(log.file);
    log.file = nullptr;
}

bool s98_open_for_test(const char *path) {
    // Has to precede s98_init, which nulls the file pointer without closing the file.
    s98_close();
    s98_init();
    s98_logger.file = std::fopen(path, "wb");
    return s98_logger.file != nullptr;
}

void s98_count_ticks_for_test(uint32_t ticks) {
    if (s98_logger.file) s98_logger.pending_waits += ticks;
}
