/* The major device number of the kernel's virtual serial-port driver. */
#include "btport_major.h"

#include <limits.h>
#include <string.h>

#include "platform/platform.h"

int btport_parse_major(FILE* f) {
    char line[80]; /* 79 characters at most */
    int in_section = 0;
    while (!in_section && fgets(line, sizeof(line), f) != NULL)
        in_section = strncmp(line, "Character", 9) == 0;
    if (!in_section) return -1;
    while (fgets(line, sizeof(line), f) != NULL) {
        int major;
        char name[32];
        /* the section ends at the first line that is not "<major> <name>" */
        if (sscanf(line, "%d %31s", &major, name) != 2) return -1;
        if (strcmp(name, BTPORT_DRIVER_NAME) == 0) return major >= 0 ? major : -1;
    }
    return -1;
}

int btport_find_major(void) {
    char path[PATH_MAX];
    if (platform_path(BTPORT_PROC_DEVICES, path, sizeof(path)) == NULL) return -1;
    FILE* f = fopen(path, "r");
    if (f == NULL) return -1;
    int major = btport_parse_major(f);
    fclose(f);
    return major;
}
