// The object push client's pull on arbitrary answers of a peer (any response code, Name,
// Length and body headers, lying lengths), with the call-outs writing into a real folder.
// The card's name given to the application is one plain file name, nothing is written
// outside the folder, and a pull that does not end well (the link may go before the file
// is open) leaves nothing in it.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bta_fs_path.h"
#include "bta_opc_int.h"
#include "bta_sys_int.h"
#include "btu.h"
#include "gki_int.h"

static std::string g_top;
static bool g_received; /* a card was reported received */

static void remove_top(void) {
    std::string cmd = "rm -rf '" + g_top + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_top.c_str());
}

static void cback(UINT8 event, tBTA_OPC* p) {
    if (event != BTA_OPC_OBJECT_EVT) return;
    if (!bta_fs_name_ok(p->object.p_name)) abort();
    if (p->object.status == BTA_OPC_OK) g_received = true;
}

static void drain(void) {
    BT_HDR* p;
    for (int round = 0; round < 64 && (p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL;
         round++)
        if (bta_opc_hdl_event(p)) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

/* one Get answer: the code, the length field (lying when flags ask), then the headers */
static void answer(UINT8 code, const uint8_t* hdrs, size_t n, UINT8 flags) {
    BT_HDR* pkt = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + 3 + n));
    tBTA_OPC_OBX_EVT* m = (tBTA_OPC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPC_OBX_EVT));
    if (pkt == NULL || m == NULL) abort();
    UINT8* q = (UINT8*)(pkt + 1) + 16;
    UINT16 wire = (flags & 0x40) ? (UINT16)(3 + n + (flags & 0x0F)) : (UINT16)(3 + n);
    q[0] = code;
    q[1] = (UINT8)(wire >> 8);
    q[2] = (UINT8)wire;
    if (n) memcpy(q + 3, hdrs, n);
    pkt->event = OBX_GET_RSP_EVT;
    pkt->offset = 16;
    pkt->len = (UINT16)(3 + n);
    pkt->layer_specific = 0;
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_OPC_OBX_GET_RSP_EVT;
    m->handle = bta_opc_cb.obx_handle;
    m->obx_event = OBX_GET_RSP_EVT;
    m->rsp_code = (UINT8)(code & 0x7F);
    m->p_pkt = pkt;
    if (bta_opc_hdl_event(&m->hdr)) GKI_freebuf(m);
}

static bool empty(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == NULL) abort();
    bool none = true;
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) none = false;
    closedir(d);
    return none;
}

/* the top folder holds only the two folders, the one outside stays empty, and the card's
 * folder too unless a card came */
static void check_tree(void) {
    if (!empty(g_top + "/outside")) abort();
    if (!g_received && !empty(g_top + "/in")) abort();
    DIR* d = opendir(g_top.c_str());
    if (d == NULL) abort();
    for (struct dirent* e; (e = readdir(d)) != NULL;)
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && strcmp(e->d_name, "in") &&
            strcmp(e->d_name, "outside"))
            abort();
    closedir(d);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        init = true;
        char tmpl[] = "/tmp/bta_opc_fuzz_XXXXXX";
        if (mkdtemp(tmpl) == NULL) abort();
        g_top = tmpl;
        setenv("PLATFORM_ROOT", tmpl, 1);
        setenv("PLATFORM_LOG", "/dev/null", 1);
        std::string cmd = "mkdir -p '" + g_top + "/in' '" + g_top + "/outside'";
        if (system(cmd.c_str()) != 0) abort();
        atexit(remove_top);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        bta_sys_cb.task_id = BTU_TASK;
        OBX_Init();
    }
    if (size < 2) return 0;
    tBTA_OPC_CB* p_cb = &bta_opc_cb;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->fd = -1;
    p_cb->state = OPC_CONN;
    p_cb->obx_handle = 0x0077; /* no such session: every request is refused by OBEX */
    p_cb->p_cback = cback;
    p_cb->switch_mode = 2;
    /* a pull whose Get went out: the answers follow */
    p_cb->work = OPC_WORK_PULL;
    p_cb->pulling = TRUE;
    p_cb->first_pkt = TRUE;
    p_cb->obj_size = 0xFFFFFFFF;
    snprintf(p_cb->folder, sizeof p_cb->folder, "%s", (data[1] & 0x10) ? "/in/" : "/in");
    snprintf(p_cb->rcv_name, sizeof p_cb->rcv_name, "%s", BTA_OPC_DEFAULT_CARD);
    static const UINT8 codes[] = {0x90, 0xA0, 0xC4, 0xC1, 0x10, 0xD3};
    g_received = false;
    answer(codes[data[0] % 6], data + 2, size - 2, data[1]);
    /* the link may go before the call-outs answer */
    if (!(data[1] & 0x20)) drain();
    /* the link goes: whatever is open is dropped */
    p_cb->cout_active = FALSE;
    tBTA_OPC_OBX_EVT close;
    memset(&close, 0, sizeof close);
    close.hdr.event = BTA_OPC_OBX_CLOSE_EVT;
    bta_opc_hdl_event(&close.hdr);
    drain();
    check_tree();
    std::string clean = "find '" + g_top + "/in' -mindepth 1 -delete";
    if (system(clean.c_str()) != 0) abort();
    return 0;
}
