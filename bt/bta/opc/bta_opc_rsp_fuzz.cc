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
#include "obx_profile_world.h"

static std::string g_top;
static bool g_received; /* a card was reported received */

static void cback(UINT8 event, tBTA_OPC* p) {
    if (event != BTA_OPC_OBJECT_EVT) return;
    if (!bta_fs_name_ok(p->object.p_name)) abort();
    if (p->object.status == BTA_OPC_OK) g_received = true;
}

static void drain(void) {
    bt_edge::deliver_module_mail(bta_opc_hdl_event);
}

/* one Get answer: the code, the length field (lying when flags ask), then the headers */
static void answer(UINT8 code, const uint8_t* hdrs, size_t n, UINT8 flags) {
    BT_HDR* pkt = bt_edge::obx_packet(OBX_GET_RSP_EVT, code, NULL, 0, hdrs, n,
                                      (flags & 0x40) ? (UINT16)(flags & 0x0F) : 0);
    tBTA_OPC_OBX_EVT* m = (tBTA_OPC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPC_OBX_EVT));
    if (m == NULL) abort();
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_OPC_OBX_GET_RSP_EVT;
    m->handle = bta_opc_cb.obx_handle;
    m->obx_event = OBX_GET_RSP_EVT;
    m->rsp_code = (UINT8)(code & 0x7F);
    m->p_pkt = pkt;
    if (bta_opc_hdl_event(&m->hdr)) GKI_freebuf(m);
}

static bool empty(const std::string& dir) {
    return bt_edge::folder_entries(dir) == 0;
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
    g_top = bt_edge::obx_profile_world("bta_opc_fuzz", {"in", "outside"});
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
    bt_edge::empty_folder(g_top + "/in");
    return 0;
}
