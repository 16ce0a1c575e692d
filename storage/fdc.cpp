// The controller's register record; its ports and commands come with the
// controller itself.
#include "storage/fdc.h"

FdcState fdc;
