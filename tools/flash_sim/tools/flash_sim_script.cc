// Test helper: carries out a list of writes through the simulator, the way the agent does,
// so that tests can stop it with FLASH_SIM_CUT_AFTER and look at what is left.
//   qfl PATH OFFSET LEN BYTE    open, query, unlock, page writes of LEN bytes of BYTE, close
//   file PATH OFFSET LEN BYTE   open (creating), pwrite, close
//   unlink PATH
//   exec                        exec this program again with the remaining commands
//   count                       print the counted writes so far
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/devices.h"

static unsigned long num(const char* s) {
    return strtoul(s, nullptr, 0);
}

static int qfl(const char* path, unsigned long off, unsigned long len, int byte) {
    int fd = platform_dev_open(path, O_RDWR | O_SYNC, 0644);
    if (fd < 0) return perror("open device file"), 1;
    platform_dev_qfl_info info;
    if (platform_dev_ioctl(fd, PLATFORM_DEV_QFL_GET_DEV_INFO, &info) != 0)
        return perror("QFL_GET_DEV_INFO"), 1;
    if (platform_dev_ioctl(fd, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr) != 0) return perror("QFL_UNLOCK_ALL"), 1;
    static platform_dev_qfl_page pg;
    unsigned long first = off / info.page_msize, count = (len + info.page_msize - 1) / info.page_msize;
    for (unsigned long i = 0; i < count; ++i) {
        pg.page = (uint32_t)(first + i);
        memset(pg.data, byte, info.page_msize);
        if (platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg) != 0) perror("writing NAND page");
    }
    platform_dev_close(fd);
    return 0;
}

static int file(const char* path, unsigned long off, unsigned long len, int byte) {
    int fd = platform_dev_open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return perror("open"), 1;
    std::vector<unsigned char> b(len, (unsigned char)byte);
    if (platform_dev_pwrite(fd, b.data(), len, (off_t)off) < 0) perror("pwrite");
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc;) {
        std::string c = argv[i];
        if (c == "qfl" && i + 4 < argc) {
            if (qfl(argv[i + 1], num(argv[i + 2]), num(argv[i + 3]), (int)num(argv[i + 4]))) return 1;
            i += 5;
        } else if (c == "file" && i + 4 < argc) {
            if (file(argv[i + 1], num(argv[i + 2]), num(argv[i + 3]), (int)num(argv[i + 4]))) return 1;
            i += 5;
        } else if (c == "unlink" && i + 1 < argc) {
            if (platform_dev_unlink(argv[i + 1]) != 0) perror("unlink");
            i += 2;
        } else if (c == "exec") {
            std::vector<char*> args{argv[0]};
            for (int j = i + 1; j < argc; ++j) args.push_back(argv[j]);
            args.push_back(nullptr);
            execv("/proc/self/exe", args.data());
            perror("exec");
            return 1;
        } else if (c == "count") {
            printf("%lu\n", platform_dev_write_count());
            fflush(stdout);
            ++i;
        } else {
            fprintf(stderr, "flash_sim_script: bad command at %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
