// The object push server's request handling on arbitrary pushes and pulls from a peer (any
// Name, Type, Length and body headers, lying lengths, a second packet or an Abort), with
// the application's answer and the call-outs' answers over a real folder. A name that is
// not one plain file name never reaches the application, and nothing is written outside
// the exchange folder.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bta_fs_path.h"
#include "bta_ops_int.h"
#include "obx_profile_world.h"

static std::string g_top;
static UINT8 g_oper;
static char g_name[300];

static void cback(UINT8 event, tBTA_OPS* p) {
    if (event == BTA_OPS_ACCESS_EVT) {
        g_oper = p->access.oper;
        if (g_oper == BTA_OP_OPER_PUSH && !bta_fs_name_ok(p->access.p_name)) abort();
        snprintf(g_name, sizeof g_name, "%s", p->access.p_name ? p->access.p_name : "");
    }
}

static void drain(void) {
    bt_edge::deliver_module_mail(bta_ops_hdl_event);
}

static void request(UINT16 event, UINT8 obx_event, UINT8 opcode, const uint8_t* hdrs, size_t n, UINT8 flags) {
    BT_HDR* pkt =
        bt_edge::obx_packet(obx_event, opcode, NULL, 0, hdrs, n, (flags & 0x40) ? (UINT16)(flags & 0x0F) : 0);
    tBTA_OPS_OBX_EVT* m = (tBTA_OPS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPS_OBX_EVT));
    if (m == NULL) abort();
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->handle = bta_ops_cb.obx_handle;
    m->obx_event = obx_event;
    m->param.put.final = (flags & 0x80) ? 1 : 0;
    m->p_pkt = pkt;
    if (bta_ops_hdl_event(&m->hdr)) GKI_freebuf(m);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        init = true;
        g_top = bt_edge::obx_profile_world("bta_ops_fuzz", {"opp", "outside"});
        std::string cmd = "echo c > '" + g_top + "/opp/me.vcf'";
        if (system(cmd.c_str()) != 0) abort();
    }
    if (size < 3) return 0;
    tBTA_OPS_CB* p_cb = &bta_ops_cb;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->fd = -1;
    p_cb->obj_size = 0xFFFFFFFF;
    p_cb->state = BTA_OPS_CONN_ST;
    p_cb->formats = (UINT8)(data[0] | 0x01);
    p_cb->obx_handle = 0x0077; /* no such session: every answer is dropped by OBEX */
    p_cb->p_cback = cback;
    g_oper = 0;
    BOOLEAN pull = data[1] & 1;
    request(pull ? BTA_OPS_OBX_GET_EVT : BTA_OPS_OBX_PUT_EVT, pull ? OBX_GET_REQ_EVT : OBX_PUT_REQ_EVT,
            pull ? 0x83 : 0x82, data + 3, size - 3, data[1]);
    for (int step = 0; step < 6; step++) {
        drain();
        if (g_oper) {
            UINT8 op = g_oper;
            g_oper = 0;
            std::string path = op == BTA_OP_OPER_PULL ? "/opp/me.vcf" : "/opp/" + std::string(g_name);
            BTA_OpsAccessRsp(op, (UINT8)((data[2] >> (2 * (step % 4))) % 3), path.c_str());
            continue;
        }
        if (p_cb->transfer == OPS_OP_NONE) break;
        static const uint8_t end_body[] = {0x49, 0x00, 0x04, 0x5A};
        if (data[1] & 0x20)
            request(BTA_OPS_OBX_ABORT_EVT, OBX_ABORT_REQ_EVT, 0xFF, NULL, 0, 0);
        else if (p_cb->transfer == OPS_OP_PUSH_OBJ)
            request(BTA_OPS_OBX_PUT_EVT, OBX_PUT_REQ_EVT, 0x82, end_body, sizeof end_body, 0x80);
        else
            request(BTA_OPS_OBX_GET_EVT, OBX_GET_REQ_EVT, 0x83, NULL, 0, 0x80);
    }
    drain();
    /* the connection goes: whatever is open is dropped */
    p_cb->cout_active = 0;
    tBTA_OPS_OBX_EVT close;
    memset(&close, 0, sizeof close);
    close.hdr.event = BTA_OPS_OBX_CLOSE_EVT;
    close.obx_event = OBX_CLOSE_IND_EVT;
    bta_ops_hdl_event(&close.hdr);
    drain();
    if (bt_edge::folder_entries(g_top + "/outside") != 0) abort();
    return 0;
}
