/*
 * Passes the command line to ua_main and exits with its result.
 */
#include "ua.h"

int main(int argc, char** argv) {
    return ua_main(argc, argv);
}
