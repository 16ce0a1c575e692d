#include "bus/event.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "bus/cpu_link.h"
#include "core/pccore.h"

EventQueue event_queue;

namespace {

// Bumped by event_reset_all so that event_progress notices a reset made from
// inside a callback (a CPU panic resets the machine) and stops walking a list
// that no longer exists.
uint32_t reset_generation;

bool valid(EventId id) { return id < EVENT_SLOTS; }

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Position of `id` in the queue, or -1.
int find_queued(EventId id) {
    for (uint32_t i = 0; i < event_queue.queued; ++i) {
        if (event_queue.queue[i] == id) return static_cast<int>(i);
    }
    return -1;
}

void remove_at(uint32_t pos) {
    EventId *q = event_queue.queue;
    std::memmove(q + pos, q + pos + 1, (event_queue.queued - pos - 1) * sizeof(*q));
    --event_queue.queued;
}

} // namespace

void event_reset_all() {
    event_queue = EventQueue{};
    ++reset_generation;
}

void event_set(EventId id, int32_t clocks, EventCallback callback, EventMode mode) {
    if (!valid(id)) return;
    EventItem &item = event_queue.items[id];
    const int64_t base = (mode == EVENT_FROM_NOW)
                             ? int64_t{cpu_state.slice_clock} - cpu_state.remain_clock // clocks already run
                             : int64_t{item.clocks};
    item.callback = callback;
    item.flags = 0;
    item.clocks = saturate(base + clocks);

    const int old = find_queued(id);
    if (old >= 0) remove_at(static_cast<uint32_t>(old));

    // Behind every item due at the same clock, so equal times fire in booking order.
    uint32_t pos = 0;
    while (pos < event_queue.queued && event_queue.items[event_queue.queue[pos]].clocks <= item.clocks) {
        ++pos;
    }
    EventId *q = event_queue.queue;
    std::memmove(q + pos + 1, q + pos, (event_queue.queued - pos) * sizeof(*q));
    q[pos] = id;
    ++event_queue.queued;

    if (pos == 0) {
        // New earliest event: cut the running slice so that it ends there.
        cpu_state.remain_clock = saturate(int64_t{cpu_state.remain_clock} - cpu_state.slice_clock + item.clocks);
        cpu_state.slice_clock = item.clocks;
    }
}

void event_set_ms(EventId id, int32_t ms, EventCallback callback, EventMode mode) {
    const int64_t bound = pccore.real_clock ^ 0x7FFFFFFFu;
    int64_t clocks = int64_t{pccore.real_clock / 1000} * ms;
    if (ms < 0 || clocks > bound) clocks = bound;
    event_set(id, static_cast<int32_t>(clocks), callback, mode);
}

void event_cancel(EventId id) {
    if (!valid(id)) return;
    const int pos = find_queued(id);
    if (pos >= 0) remove_at(static_cast<uint32_t>(pos));
}

bool event_is_queued(EventId id) { return valid(id) && find_queued(id) >= 0; }

void event_fire_now(EventId id) {
    if (!valid(id)) return;
    EventItem &item = event_queue.items[id];
    if (item.callback) item.callback(&item);
}

int32_t event_remaining(EventId id) {
    if (!event_is_queued(id)) return -1;
    return saturate(int64_t{event_queue.items[id].clocks} - cpu_state.slice_clock + cpu_state.remain_clock);
}

void event_force_exit() {
    if (cpu_state.remain_clock > 0) {
        cpu_state.slice_clock -= cpu_state.remain_clock;
        cpu_state.remain_clock = 0;
    }
}

void event_progress() {
    cpu_state.clock_total += static_cast<uint32_t>(cpu_state.slice_clock);
    const int32_t slice = cpu_state.slice_clock;

    bool screen_booked = false;
    int32_t next = kEventMaxSlice;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < event_queue.queued; ++i) {
        const EventId id = event_queue.queue[i];
        EventItem &item = event_queue.items[id];
        if (id == EVENT_SCREEN) screen_booked = true;
        item.clocks = saturate(int64_t{item.clocks} - slice);
        if (item.clocks > 0) {
            event_queue.queue[kept++] = id;
            next = std::min(next, item.clocks);
        } else {
            // A slot still in the fired list from an earlier keep is not listed twice.
            if (!(item.flags & (kEventFired | kEventKeep))) {
                event_queue.fired_list[event_queue.fired++] = id;
            }
            item.flags = (item.flags & ~3u) | kEventFired;
        }
    }
    event_queue.queued = kept;
    cpu_state.slice_clock = next;
    // An overrun of the finished slice (negative remain_clock) is carried over.
    cpu_state.remain_clock = saturate(int64_t{cpu_state.remain_clock} + next);

    const uint32_t generation = reset_generation;
    uint32_t written = 0;
    for (uint32_t i = 0; i < event_queue.fired; ++i) {
        const EventId id = event_queue.fired_list[i];
        EventItem &item = event_queue.items[id];
        if (item.callback) {
            item.callback(&item);
            if (reset_generation != generation) return; // the machine was reset under us
            if (item.flags & kEventKeep) event_queue.fired_list[written++] = id;
            item.flags &= ~kEventFired;
        } else {
            item.flags &= ~(kEventFired | kEventKeep);
        }
    }
    event_queue.fired = written;

    if (!screen_booked) frame_control.frame_running = 0;
}

uint32_t event_rescaled_clock(uint32_t old_multiplier, uint32_t new_multiplier) {
    const uint32_t now = cpu_state.clock_total + uint32_t(cpu_state.slice_clock) - uint32_t(cpu_state.remain_clock);
    if (old_multiplier == 0 || event_queue.queued == 0 || cpu_state.slice_clock == cpu_state.remain_clock) return now;
    const auto scale = [&](int64_t clocks) { return saturate((clocks * new_multiplier + old_multiplier / 2) / old_multiplier); };
    return cpu_state.clock_total + uint32_t(scale(cpu_state.slice_clock)) - uint32_t(scale(cpu_state.remain_clock));
}

void event_rescale(uint32_t old_multiplier, uint32_t new_multiplier) {
    if (old_multiplier == 0 || event_queue.queued == 0) return;
    const int64_t num = new_multiplier;
    const int64_t den = old_multiplier;
    const auto scale = [&](int64_t clocks) { return (clocks * num + den / 2) / den; };

    for (uint32_t i = 0; i < event_queue.queued; ++i) {
        EventItem &item = event_queue.items[event_queue.queue[i]];
        if (item.clocks <= 0) continue;
        const int64_t sum = int64_t{item.clocks} * num + den / 2;
        // A pending event never collapses to 0 clocks, which would read as expired.
        item.clocks = (sum < den) ? 1 : static_cast<int32_t>(std::min<int64_t>(sum / den, 0x7FFFFFFF));
    }
    if (cpu_state.slice_clock == cpu_state.remain_clock) {
        // Nothing has run in this slice yet: restart it on the rescaled head.
        const int32_t head = event_queue.items[event_queue.queue[0]].clocks;
        cpu_state.slice_clock = head;
        cpu_state.remain_clock = head;
    } else {
        cpu_state.slice_clock = saturate(scale(cpu_state.slice_clock));
        cpu_state.remain_clock = saturate(scale(cpu_state.remain_clock));
    }
}
