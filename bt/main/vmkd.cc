#include "zqe_main.h"

int main(int argc, char** argv) {
    return vmkd_main(argc, argv);
}
