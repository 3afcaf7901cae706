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
#include "bta_sys_int.h"
#include "btu.h"
#include "gki_int.h"

static std::string g_top;
static UINT8 g_oper;
static char g_name[300];

static void remove_top(void) {
    std::string cmd = "rm -rf '" + g_top + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_top.c_str());
}

static void cback(UINT8 event, tBTA_OPS* p) {
    if (event == BTA_OPS_ACCESS_EVT) {
        g_oper = p->access.oper;
        if (g_oper == BTA_OP_OPER_PUSH && !bta_fs_name_ok(p->access.p_name)) abort();
        snprintf(g_name, sizeof g_name, "%s", p->access.p_name ? p->access.p_name : "");
    }
}

static void drain(void) {
    BT_HDR* p;
    for (int round = 0; round < 64 && (p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL;
         round++)
        if (bta_ops_hdl_event(p)) GKI_freebuf(p);
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != NULL) GKI_freebuf(p);
}

static void request(UINT16 event, UINT8 obx_event, UINT8 opcode, const uint8_t* hdrs, size_t n, UINT8 flags) {
    BT_HDR* pkt = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 16 + 3 + n));
    tBTA_OPS_OBX_EVT* m = (tBTA_OPS_OBX_EVT*)GKI_getbuf(sizeof(tBTA_OPS_OBX_EVT));
    if (pkt == NULL || m == NULL) abort();
    UINT8* q = (UINT8*)(pkt + 1) + 16;
    UINT16 wire = (flags & 0x40) ? (UINT16)(3 + n + (flags & 0x0F)) : (UINT16)(3 + n);
    q[0] = opcode;
    q[1] = (UINT8)(wire >> 8);
    q[2] = (UINT8)wire;
    if (n) memcpy(q + 3, hdrs, n);
    pkt->event = obx_event;
    pkt->offset = 16;
    pkt->len = (UINT16)(3 + n);
    pkt->layer_specific = 0;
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
        char tmpl[] = "/tmp/bta_ops_fuzz_XXXXXX";
        if (mkdtemp(tmpl) == NULL) abort();
        g_top = tmpl;
        setenv("PLATFORM_ROOT", tmpl, 1);
        setenv("PLATFORM_LOG", "/dev/null", 1);
        std::string cmd =
            "mkdir -p '" + g_top + "/opp' '" + g_top + "/outside' && echo c > '" + g_top + "/opp/me.vcf'";
        if (system(cmd.c_str()) != 0) abort();
        atexit(remove_top);
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        bta_sys_cb.task_id = BTU_TASK;
        OBX_Init();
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
    DIR* d = opendir((g_top + "/outside").c_str());
    if (d == NULL) abort();
    int n = 0;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    if (n != 0) abort();
    return 0;
}
