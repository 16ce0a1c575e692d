// Host screen manager: the surface the display draws into and the finished
// RGBA frame the host reads.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/host_platform.h"
#include "wab/wab.h"

namespace {

constexpr size_t SCREEN_PIXELS = size_t{HOST_SCREEN_MAX_WIDTH} * HOST_SCREEN_MAX_HEIGHT;

struct HostScreenState {
    uint8_t ready = 0; // open: frames may be drawn and converted
    // Written by the machine thread, read by the host's video calls.
    std::atomic<int32_t> width{0};  // 0 = unset, reads as 640
    std::atomic<int32_t> height{0}; // 0 = unset, reads as 400
    int32_t bits_per_pixel = 32;
    ScreenSurface surface{};
    std::atomic<uint64_t> frame_counter{0}; // finished frames in the output buffer
    // Allocated together on first use and kept until the library is unloaded,
    // so mode changes never reallocate and a frame lent to the host stays valid.
    std::unique_ptr<uint32_t[]> draw;
    std::unique_ptr<uint32_t[]> output;
    std::atomic<const uint8_t *> output_view{nullptr}; // `output` for the host's threads
    // Held while a finished frame is written into `output` (once per frame)
    // and while a host thread copies it out, so a copy never mixes two frames.
    std::mutex output_mutex;
};

HostScreenState screen;

bool buffers_allocated() {
    return screen.draw && screen.output;
}

void allocate_buffers() {
    if (buffers_allocated()) return;
    screen.draw.reset(new (std::nothrow) uint32_t[SCREEN_PIXELS]());
    screen.output.reset(new (std::nothrow) uint32_t[SCREEN_PIXELS]());
    if (!buffers_allocated()) {
        screen.draw.reset();
        screen.output.reset();
        return;
    }
    screen.output_view.store(reinterpret_cast<const uint8_t *>(screen.output.get()),
                             std::memory_order_release);
}

int32_t current_width() {
    const int32_t width = screen.width;
    return width ? width : HOST_SCREEN_DEFAULT_WIDTH;
}

int32_t current_height() {
    const int32_t height = screen.height;
    return height ? height : HOST_SCREEN_DEFAULT_HEIGHT;
}

void set_surface(int32_t width, int32_t height) {
    screen.surface = {.pixels = screen.draw.get(),
                      .bytes_per_pixel = 4,
                      .bytes_per_line = width * 4,
                      .width = width,
                      .height = height,
                      .bits_per_pixel = 32,
                      .extension = 0};
}

void convert_draw_buffer() {
    const int32_t width = screen.width;
    const int32_t height = screen.height;
    if (!screen.ready || !buffers_allocated() || width <= 0 || height <= 0) return;
    const size_t count = size_t(width) * size_t(height);
    const uint32_t *src = screen.draw.get();
    std::lock_guard lock(screen.output_mutex);
    uint32_t *dst = screen.output.get();
    for (size_t i = 0; i < count; ++i)
        dst[i] = host_screen_rgba(src[i]);
    screen.frame_counter.fetch_add(1, std::memory_order_release);
}


} // namespace

void host_screen_init() {
    screen.ready = 0;
    screen.width = screen.height = 0;
    screen.surface = {};
    screen.frame_counter.store(0, std::memory_order_relaxed);
    allocate_buffers();
    screen.width = HOST_SCREEN_DEFAULT_WIDTH;
    screen.height = HOST_SCREEN_DEFAULT_HEIGHT;
    set_surface(screen.width, screen.height);
}

int host_screen_open(int) {
    host_screen_resize(current_width(), current_height());
    screen.ready = 1;
    return 0;
}

void host_screen_close() {
    screen.ready = 0;
}

void host_screen_resize(int32_t width, int32_t height) {
    width = width < HOST_SCREEN_MIN_SIZE ? HOST_SCREEN_DEFAULT_WIDTH : std::min(width, HOST_SCREEN_MAX_WIDTH);
    height =
        height < HOST_SCREEN_MIN_SIZE ? HOST_SCREEN_DEFAULT_HEIGHT : std::min(height, HOST_SCREEN_MAX_HEIGHT);
    allocate_buffers();
    screen.width = width;
    screen.height = height;
    set_surface(width, height);
}

void host_screen_get_size(int32_t *width, int32_t *height) {
    if (width) *width = current_width();
    if (height) *height = current_height();
}

void host_screen_set_width(int, int32_t width) {
    if (width < HOST_SCREEN_MIN_SIZE || width > HOST_SCREEN_MAX_WIDTH || width == screen.width) return;
    host_screen_resize(width, current_height());
}

void host_screen_set_height(int, int32_t height) {
    if (height < HOST_SCREEN_MIN_SIZE || height > HOST_SCREEN_MAX_HEIGHT || height == screen.height) return;
    host_screen_resize(current_width(), height);
}

ScreenSurface *host_screen_lock() {
    if (!screen.ready || !screen.draw) return nullptr;
    set_surface(current_width(), current_height());
    return &screen.surface;
}

void host_screen_unlock(ScreenSurface *) {
    // While the accelerator owns the screen its own frame fills the output.
    if (wab_relay_active()) return;
    convert_draw_buffer();
}

void host_screen_refresh() {
    convert_draw_buffer();
}

void host_screen_copy_wab() {
    if (!screen.ready || !wab_relay_active()) return;
    int32_t width = 0;
    int32_t height = 0;
    const uint32_t *frame = wab_output_frame(&width, &height);
    if (frame) host_screen_show_accelerator(frame, width, height);
}

void host_screen_show_accelerator(const uint32_t *frame, int32_t width, int32_t height) {
    if (!frame) return;
    if (width < HOST_SCREEN_MIN_SIZE || height < HOST_SCREEN_MIN_SIZE) {
        width = 640;
        height = 480;
    }
    // A frame beyond the host's largest screen shows its top-left part at
    // that size, so a picture drawn into a tall or wide frame stays whole.
    width = std::min({width, HOST_SCREEN_MAX_WIDTH, WAB_FRAME_PITCH});
    height = std::min(height, HOST_SCREEN_MAX_HEIGHT);
    if (width != screen.width || height != screen.height) host_screen_resize(width, height);
    if (!screen.output) return;
    std::lock_guard lock(screen.output_mutex);
    uint32_t *dst = screen.output.get();
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t *row = frame + size_t(y) * WAB_FRAME_PITCH;
        for (int32_t x = 0; x < width; ++x)
            *dst++ = host_screen_rgba(row[x]);
    }
    screen.frame_counter.fetch_add(1, std::memory_order_release);
}

void host_screen_size_notify() {}

void host_screen_wab_notify() {}

const uint8_t *host_screen_get_frame(int32_t *width, int32_t *height, uint64_t *counter) {
    if (counter) *counter = screen.frame_counter.load(std::memory_order_acquire);
    if (width) *width = current_width();
    if (height) *height = current_height();
    return screen.output_view.load(std::memory_order_acquire);
}

uint32_t host_screen_copy_frame(uint8_t *buffer, uint32_t size, int32_t *width, int32_t *height) {
    std::lock_guard lock(screen.output_mutex);
    const int32_t w = current_width();
    const int32_t h = current_height();
    if (width) *width = w;
    if (height) *height = h;
    const uint32_t bytes = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 4;
    const uint8_t *pixels = screen.output_view.load(std::memory_order_acquire);
    if (buffer && pixels && size >= bytes) std::memcpy(buffer, pixels, bytes);
    return bytes;
}
