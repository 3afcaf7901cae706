/* The major device number of the kernel's virtual serial-port driver, from "/proc/devices". */
#ifndef BTPORT_MAJOR_H
#define BTPORT_MAJOR_H

#include <stdio.h>

#define BTPORT_DRIVER_NAME "BtPort"
#define BTPORT_PROC_DEVICES "/proc/devices"

/* The major that the character-device section lists for the driver, or -1. */
int btport_parse_major(FILE* f);
/* The same from "/proc/devices" under the root; -1 when it cannot be read. */
int btport_find_major(void);

#endif
