// Stand-ins for the IDE controller's hooks until it is built.
#include "storage/sxsi.h"

void ide_set_cd_media(uint32_t, int) {}
void ide_cd_drive_changed(uint32_t) {}
