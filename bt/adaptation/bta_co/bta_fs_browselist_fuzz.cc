// The browse-list reader on arbitrary list files: a folder listing names a plain file only
// when the list holds its name as a whole line, never a link, and always its folders.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_sys_int.h"
#include "btu.h"
#include "gki_int.h"

static std::string g_top;

static void remove_top(void) {
    std::string cmd = "rm -rf '" + g_top + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_top.c_str());
}

/* the list holds name as a whole line (the reader counts up to its first 8 KiB) */
static bool holds(const std::string& list, const std::string& name) {
    std::string l = "\n" + list.substr(0, 8190) + "\n";
    return l.find("\n" + name + "\n") != std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        init = true;
        char tmpl[] = "/tmp/bta_fs_bl_fuzz_XXXXXX";
        if (mkdtemp(tmpl) == NULL) abort();
        g_top = tmpl;
        setenv("PLATFORM_ROOT", tmpl, 1);
        setenv("PLATFORM_LOG", "/dev/null", 1);
        std::string d = g_top + "/dir";
        std::string cmd = "mkdir -p '" + d + "/sub' '" + g_top + "/data/misc/bluetoothd' && cd '" + d +
                          "' && touch a b.txt 'a b' ab c\xc3\xa9 && ln -s a lnk";
        if (system(cmd.c_str()) != 0) abort();
        atexit(remove_top);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        bta_sys_cb.task_id = BTU_TASK;
    }
    std::string list((const char*)data, size);
    int fd =
        open((g_top + "/data/misc/bluetoothd/browselist.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || (size && write(fd, data, size) != (ssize_t)size)) abort();
    close(fd);
    char name[260];
    tBTA_FS_DIRENTRY e;
    memset(&e, 0, sizeof e);
    e.p_name = name;
    std::string dir = g_top + "/dir";
    bta_fs_co_getdirentry(dir.c_str(), TRUE, &e, 0x0807, 4);
    bool sub = false;
    for (int i = 0; i < 20; i++) {
        bta_fs_co_getdirentry(dir.c_str(), FALSE, &e, 0x0807, 4);
        BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
        if (p == NULL) abort();
        UINT16 st = ((tBTA_FS_CI_STATUS_MSG*)p)->status;
        GKI_freebuf(p);
        if (st == BTA_FS_CO_EODIR) break;
        if (st != BTA_FS_CO_OK) abort();
        std::string n = name;
        if (e.mode & BTA_FS_A_DIR) {
            sub |= n == "sub";
            continue;
        }
        if (n == "lnk" || !holds(list, n)) abort();
    }
    if (!sub) abort();
    bta_fs_co_dir_release(&e);
    return 0;
}
