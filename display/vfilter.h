#pragma once
// Video post-filter context.
//
// A colour-filter stage could sit between the layers and the host surface,
// but nothing in this machine's configuration can switch it on, so only its
// context is kept: the machine creates and configures it at start-up from
// the configuration bytes and reads them back at shutdown. It never runs, and
// vfilter_is_enabled always answers 0.
#include <cstdint>

struct VideoFilter;

// Null when the width is below 640, the height or the sample limit is 0, or
// the radius limit is 4 or less.
VideoFilter *vfilter_create(uint32_t width, uint32_t height, uint32_t radius_limit, uint32_t sample_limit);
void vfilter_destroy(VideoFilter *filter);
// Stores the three bytes; 0 (and nothing stored) when the current profile is
// not below the profile count, else 1.
int vfilter_configure(VideoFilter *filter, uint8_t enable, uint8_t profile_count, uint8_t current_profile);
void vfilter_get_config(const VideoFilter *filter, uint8_t *enable, uint8_t *profile_count,
                        uint8_t *current_profile);
// A profile's two bytes and its 32-byte filter slots, kept as given;
// profiles and slots beyond the configuration record's are ignored.
void vfilter_set_profile(VideoFilter *filter, uint32_t profile, const uint8_t bytes[2]);
void vfilter_get_profile(const VideoFilter *filter, uint32_t profile, uint8_t bytes[2]);
void vfilter_set_filter(VideoFilter *filter, uint32_t profile, uint32_t slot, const uint8_t data[32]);
void vfilter_get_filter(const VideoFilter *filter, uint32_t profile, uint32_t slot, uint8_t data[32]);
// Always 0: the stage is not built.
int vfilter_is_enabled(const VideoFilter *filter);
// The context vfilter_create made last (null when none, or destroyed).
VideoFilter *vfilter_current();
