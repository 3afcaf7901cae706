// getprop [NAME [DEFAULT]]: prints a property, or every property as "[name]: [value]".
#include <stdio.h>

#include "platform/platform.h"

static void show(const char* k, const char* v, void*) {
    printf("[%s]: [%s]\n", k, v);
}

int main(int argc, char** argv) {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "getprop: %s\n", err);
        return 1;
    }
    if (argc < 2) {
        property_list(show, nullptr);
        return 0;
    }
    char value[PROPERTY_VALUE_MAX];
    property_get(argv[1], value, argc > 2 ? argv[2] : "");
    printf("%s\n", value);
    return 0;
}
