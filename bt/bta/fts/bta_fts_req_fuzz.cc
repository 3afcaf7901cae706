// The file transfer server's request handling on arbitrary requests from a peer: PUT, GET,
// listing, SETPATH, delete and ACTION with any Name, Type, Length, DestName, Permissions and
// Action Id, lying header lengths, then the application's answer (granted, refused, or
// another path) and the call-outs' answers, over a real folder. Every path offered to the
// application and every file touched must stay inside the served root.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bta_fs_co_root.h"
#include "bta_fts_int.h"
#include "obx_profile_world.h"

static std::string g_top;  // the platform root on the host
static const char* const kRoot = "/sdcard/fz";
static UINT8 g_oper = 0xFF;
static char g_path[BTA_FTS_MAX_PATH + 1];

static bool in_root(const char* p) {
    return p != NULL && (strcmp(p, kRoot) == 0 || bta_fts_path_in_root(kRoot, p));
}

static void cback(UINT8 event, tBTA_FTS* p) {
    if (event == BTA_FTS_ACCESS_EVT) {
        if (!in_root(p->access.p_name)) abort();
        if (p->access.p_dest_name && !in_root(p->access.p_dest_name)) abort();
        g_oper = p->access.oper;
        snprintf(g_path, sizeof g_path, "%s", p->access.p_name);
    }
    if ((event == BTA_FTS_PUT_CMPL_EVT || event == BTA_FTS_DEL_CMPL_EVT) && p->obj.p_name[0] &&
        !in_root(p->obj.p_name))
        abort();
}

static void drain(void) {
    bt_edge::deliver_module_mail(bta_fts_hdl_event);
}

static void request(UINT8 obx_event, UINT8 opcode, const uint8_t* hdrs, size_t n, UINT8 flags) {
    static const UINT16 events[] = {0,
                                    0,
                                    0,
                                    0,
                                    BTA_FTS_OBX_PUT_EVT,
                                    BTA_FTS_OBX_GET_EVT,
                                    BTA_FTS_OBX_SETPATH_EVT,
                                    BTA_FTS_OBX_ABORT_EVT,
                                    BTA_FTS_OBX_ACTION_EVT};
    /* SETPATH's flags and constants, a lying length now and then */
    const UINT8 setpath[2] = {(UINT8)(flags & 0x03), 0};
    BT_HDR* pkt = bt_edge::obx_packet(obx_event, opcode, setpath, obx_event == OBX_SETPATH_REQ_EVT ? 2 : 0,
                                      hdrs, n, (flags & 0x40) ? (UINT16)(flags & 0x0F) : 0);
    tBTA_FTS_OBX_EVT* m = (tBTA_FTS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_FTS_OBX_EVT));
    if (m == NULL) abort();
    memset(m, 0, sizeof *m);
    m->hdr.event = events[obx_event];
    m->handle = bta_fts_cb.obx_handle;
    m->obx_event = obx_event;
    m->param.put.final = (flags & 0x80) ? 1 : 0;
    m->param.put.type = (flags >> 4) & 0x03;
    if (obx_event == OBX_SETPATH_REQ_EVT) m->param.setpath.flag = flags & 0x03;
    m->p_pkt = pkt;
    if (bta_fts_hdl_event(&m->hdr)) GKI_freebuf(m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        init = true;
        g_top =
            bt_edge::obx_profile_world("bta_fts_fuzz", {"sdcard/fz/d/e", "outside", "data/misc/bluetoothd"});
        std::string cmd = "echo x > '" + g_top + "/outside/keep' && echo f > '" + g_top +
                          "/sdcard/fz/f' && ln -s ../../outside '" + g_top +
                          "/sdcard/fz/ln' && printf 'f\\nln\\n' > '" + g_top +
                          "/data/misc/bluetoothd/browselist.txt' && chmod -R 0777 '" + g_top + "/sdcard'";
        if (system(cmd.c_str()) != 0) abort();
        bta_fs_co_set_root(kRoot);
    }
    if (size < 4) return 0;
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->p_rootpath = (char*)GKI_getbuf(2 * (BTA_FTS_MAX_PATH + 1));
    p_cb->p_workdir = p_cb->p_rootpath + BTA_FTS_MAX_PATH + 1;
    strcpy(p_cb->p_rootpath, kRoot);
    snprintf(p_cb->p_workdir, BTA_FTS_MAX_PATH + 1, "%s%s", kRoot, (data[3] & 1) ? "/d" : "");
    p_cb->fd = -1;
    p_cb->file_length = 0xFFFFFFFF;
    p_cb->state = BTA_FTS_CONN_ST;
    p_cb->app_id = 4;
    p_cb->obx_handle = 0x0077; /* no such session: every answer is dropped by OBEX */
    p_cb->p_cback = cback;
    static const UINT8 kinds[][2] = {{OBX_PUT_REQ_EVT, 0x82},     {OBX_GET_REQ_EVT, 0x83},
                                     {OBX_SETPATH_REQ_EVT, 0x85}, {OBX_ACTION_REQ_EVT, 0x86},
                                     {OBX_PUT_REQ_EVT, 0x02},     {OBX_GET_REQ_EVT, 0x03}};
    const UINT8* k = kinds[data[0] % 6];
    g_oper = 0xFF;
    request(k[0], k[1], data + 4, size - 4, data[1]);
    for (int step = 0; step < 6; step++) {
        drain();
        if (g_oper != 0xFF) {
            UINT8 op = g_oper;
            g_oper = 0xFF;
            UINT8 answer = data[2] >> (step % 4) * 2;
            if (op == BTA_FT_OPER_GET_LIST) {
                bta_fs_ci_direntry((answer & 1) ? BTA_FS_CO_OK : BTA_FS_CO_EODIR, 0xFFFF);
            } else {
                /* the framework may answer another path: the server keeps it inside the root */
                const char* path = (answer & 2) ? "/sdcard/fz/../../outside/x" : g_path;
                BTA_FtsAccessRsp(op, (answer & 1) ? BTA_FT_ACCESS_ALLOW : BTA_FT_ACCESS_FORBID, path);
            }
            continue;
        }
        if (p_cb->obx_oper == FTS_OP_NONE) break;
        /* the peer goes on with the operation: an empty final Put, the next Get, or an Abort */
        static const uint8_t end_body[] = {0x49, 0x00, 0x03};
        if (data[1] & 0x20)
            request(OBX_ABORT_REQ_EVT, 0xFF, NULL, 0, 0);
        else if (p_cb->obx_oper == FTS_OP_PUT_FILE)
            request(OBX_PUT_REQ_EVT, 0x82, end_body, sizeof end_body, 0x80);
        else
            request(OBX_GET_REQ_EVT, 0x83, NULL, 0, 0x80);
    }
    drain();
    /* what the peer left open goes as a closed connection does */
    p_cb->cout_active = FALSE;
    bta_fts_clean_getput(p_cb, TRUE);
    bta_fts_clean_list(p_cb);
    utl_freebuf((void**)&p_cb->p_dest_name);
    utl_freebuf((void**)&p_cb->p_pkt);
    utl_freebuf((void**)&p_cb->p_rootpath);
    drain();
    /* nothing outside the root was touched */
    if (bt_edge::folder_entries(g_top + "/outside") != 1) abort();
    return 0;
}
