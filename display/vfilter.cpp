// Video post-filter context: the configuration bytes only.
#include "display/vfilter.h"

#include <cstring>
#include <new>

#include "core/machine_config.h"

// Keeps filter settings as plain bytes that setters copy in and getters copy out; no code here
// processes a picture. Create hands the caller a context and also records it in a file-wide
// pointer, which destroy clears if it still names that context. Profile and slot indexes are
// checked before they reach the settings arrays.
struct VideoFilter {
    VfilterSettings settings;
};

namespace {

VideoFilter *current_filter;

bool profile_ok(uint32_t profile) {
    return profile < kVfilterMaxProfiles;
}
bool slot_ok(uint32_t profile, uint32_t slot) {
    return profile_ok(profile) && slot < kVfilterSlotsPerProfile;
}

} // namespace

// The four arguments are only tested, not stored. A rejected call leaves the current context as it
// was, whereas a failed allocation sets it to null.
VideoFilter *vfilter_create(uint32_t width, uint32_t height, uint32_t radius_limit, uint32_t sample_limit) {
    if (width < 640 || height == 0 || sample_limit == 0 || radius_limit <= 4) return nullptr;
    current_filter = new (std::nothrow) VideoFilter{};
    return current_filter;
}

void vfilter_destroy(VideoFilter *filter) {
    // Destroying an older context must not unset a newer one. A null filter is harmless, as
    // deleting null does nothing.
    if (filter == current_filter) current_filter = nullptr;
    delete filter;
}

int vfilter_configure(VideoFilter *filter, uint8_t enable, uint8_t profile_count, uint8_t current_profile) {
    // A profile count of 0 is always refused; a count of 3 accepts current profiles 0 to 2.
    if (!filter || current_profile >= profile_count) return 0;
    filter->settings.enable = enable;
    filter->settings.profile_count = profile_count;
    filter->settings.current_profile = current_profile;
    return 1;
}

void vfilter_get_config(const VideoFilter *filter, uint8_t *enable, uint8_t *profile_count,
                        uint8_t *current_profile) {
    if (!filter) return;
    if (enable) *enable = filter->settings.enable;
    if (profile_count) *profile_count = filter->settings.profile_count;
    if (current_profile) *current_profile = filter->settings.current_profile;
}

void vfilter_set_profile(VideoFilter *filter, uint32_t profile, const uint8_t bytes[2]) {
    if (filter && profile_ok(profile)) std::memcpy(filter->settings.profile[profile], bytes, 2);
}

void vfilter_get_profile(const VideoFilter *filter, uint32_t profile, uint8_t bytes[2]) {
    // On a null filter or a bad index the caller's bytes stay untouched, and nothing reports it.
    if (filter && profile_ok(profile)) std::memcpy(bytes, filter->settings.profile[profile], 2);
}

void vfilter_set_filter(VideoFilter *filter, uint32_t profile, uint32_t slot, const uint8_t data[32]) {
    if (filter && slot_ok(profile, slot))
        std::memcpy(filter->settings.slots[profile][slot], data, kVfilterSlotSize);
}

void vfilter_get_filter(const VideoFilter *filter, uint32_t profile, uint32_t slot, uint8_t data[32]) {
    if (filter && slot_ok(profile, slot))
        std::memcpy(data, filter->settings.slots[profile][slot], kVfilterSlotSize);
}

int vfilter_is_enabled(const VideoFilter *) {
    return 0;
}

VideoFilter *vfilter_current() {
    return current_filter;
}
