// setprop NAME VALUE
#include <stdio.h>

#include "platform/platform.h"

// Checks the platform settings, then sets one property from exactly two arguments. The exit status
// is 2 for a wrong argument count and 1 for bad settings or a refused property.
int main(int argc, char** argv) {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "setprop: %s\n", err);
        return 1;
    }
    if (argc != 3) {
        fprintf(stderr, "usage: setprop NAME VALUE\n");
        return 2;
    }
    if (property_set(argv[1], argv[2]) != 0) {
        fprintf(
            stderr,
            "setprop: could not set \"%s\" (names up to %d characters of [A-Za-z0-9._-], values up to %d)\n",
            argv[1], PROP_NAME_MAX - 1, PROP_VALUE_MAX - 1);
        return 1;
    }
    return 0;
}
