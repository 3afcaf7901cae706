// The world the OBEX profiles' fuzz targets run their module in (the file transfer server,
// the object push client and server): a platform root of the process's own under /tmp with
// the folders a target asks for, removed when the process ends; this thread as the stack
// task with the BTA system and OBEX on it; OBEX's packets as OBEX hands them to a profile,
// and the module's mail delivered to it. No test framework here.
#pragma once

#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

#include "bta_sys_int.h"
#include "btu.h"
#include "gki_int.h"
#include "obx_api.h"

namespace bt_edge {

// the process's platform root (empty until obx_profile_world made it)
inline std::string& obx_profile_root() {
    static std::string root;
    return root;
}

// Once per process: a root under /tmp named after `name` holding the folders `dirs`
// (relative to it), PLATFORM_ROOT pointing at it and the log thrown away, the root removed
// at exit; GKI with this thread as the stack task, the BTA system on it, and OBEX. Returns
// the root.
inline const std::string& obx_profile_world(const char* name, std::initializer_list<const char*> dirs) {
    std::string& root = obx_profile_root();
    if (!root.empty()) return root;
    std::string tmpl = std::string("/tmp/") + name + "_XXXXXX";
    if (mkdtemp(tmpl.data()) == NULL) abort();
    root = tmpl;
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    setenv("PLATFORM_LOG", "/dev/null", 1);
    for (const char* d : dirs) {
        std::error_code ec;
        std::filesystem::create_directories(root + "/" + d, ec);
        if (ec) abort();
    }
    atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(obx_profile_root(), ec);
    });
    GKI_init();
    gki_adopt_thread(BTU_TASK, "BTU");
    bta_sys_cb.task_id = BTU_TASK;
    OBX_Init();
    return root;
}

// How many entries a folder holds (aborts when it cannot be read).
inline int folder_entries(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == NULL) abort();
    int n = 0;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) n++;
    closedir(d);
    return n;
}

// Everything inside a folder removed, the folder kept.
inline void empty_folder(const std::string& dir) {
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
    if (ec) abort();
}

// The stack task's mail for the module delivered to `handler` (which answers TRUE when the
// message may be freed), at most 64 messages; whatever is left then is dropped.
inline void deliver_module_mail(BOOLEAN (*handler)(BT_HDR*)) {
    BT_HDR* p;
    for (int round = 0; round < 64 && (p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL;
         round++)
        if (handler(p)) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

// An OBEX packet as OBEX hands it to a profile, for OBEX event `event`: the opcode or
// response code, the packet's length on the wire (`lie` bytes more than it holds: the
// profile's readers must cut it to what arrived), the request's own fields (SETPATH's
// flags and constants), then the headers; 16 bytes of room before it.
inline BT_HDR* obx_packet(UINT16 event, UINT8 code, const UINT8* fields, size_t n_fields, const uint8_t* hdrs,
                          size_t n, UINT16 lie) {
    size_t len = 3 + n_fields + n;
    BT_HDR* pkt = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + len));
    if (pkt == NULL) abort();
    UINT8* q = (UINT8*)(pkt + 1) + 16;
    UINT16 wire = (UINT16)(len + lie);
    q[0] = code;
    q[1] = (UINT8)(wire >> 8);
    q[2] = (UINT8)wire;
    if (n_fields) memcpy(q + 3, fields, n_fields);
    if (n) memcpy(q + 3 + n_fields, hdrs, n);
    pkt->event = event;
    pkt->offset = 16;
    pkt->len = (UINT16)len;
    pkt->layer_specific = 0;
    return pkt;
}

}  // namespace bt_edge
