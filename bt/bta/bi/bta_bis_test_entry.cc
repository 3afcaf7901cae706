/* Test builds only, linked into the daemon itself: the test entry's imaging-server commands.
 * "bis-enable folder=DEVPATH [functions=] [features=] [caps=] [scn=]" enables the imaging
 * server and answers its requests as an application would: a PutImage is stored by the base
 * name of its Name in the folder and gets the next handle, a thumbnail goes beside it,
 * GetCapabilities offers JPEG and PNG. "bis-close", "bis-disable" and
 * "bis-ref [archive]" drive the rest. Lines are "vmkd-test: bis ...". */
#if defined(VMKD_TEST_ENTRY)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bip_int.h"
#include "bta_bis_api.h"
#include "btm_int.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)

namespace {

struct {
    char folder[128];
    UINT32 next_handle;
    char handle[8];
    UINT8 put_op;
} bse;

const char* opt(const char* const* arg, const char* name) {
    size_t n = strlen(name);
    for (; *arg; arg++)
        if (!strncmp(*arg, name, n) && (*arg)[n] == '=') return *arg + n + 1;
    return NULL;
}

UINT32 num(const char* const* arg, const char* name, UINT32 d) {
    const char* v = opt(arg, name);
    return v ? (UINT32)strtoul(v, NULL, 0) : d;
}

/* the device path a peer's name stands for: its base name in the folder, NULL for none */
BOOLEAN bse_path(const char* name, char* out, size_t n) {
    const char* base = strrchr(name, '/');
    base = base ? base + 1 : name;
    if (strchr(base, '\\') || !*base || !strcmp(base, ".") || !strcmp(base, "..")) return FALSE;
    return snprintf(out, n, "%s/%s", bse.folder, base) < (int)n;
}

void bse_request(UINT8 role, const tBTA_BIS_REQ* r) {
    switch (r->bip_evt) {
        case 8: { /* GetCapabilities */
            tBIP_IMAGE_DESC f[2];
            memset(f, 0, sizeof f);
            snprintf(f[0].encoding, sizeof f[0].encoding, "JPEG");
            f[0].pixel = {160, 120, 4096, 4096};
            snprintf(f[1].encoding, sizeof f[1].encoding, "PNG");
            f[1].pixel = {16, 16, 2048, 2048};
            tBIP_CAPABILITIES c;
            memset(&c, 0, sizeof c);
            c.elems = BIP_CAPS_PREFERRED;
            c.preferred = f[0];
            c.num_img_fmt = 2;
            c.p_img_fmt = f;
            TLOG("vmkd-test: bis caps rsp %d", BTA_BisGetRsp(role, BIP_OP_GET_CAPS, &c));
            return;
        }
        case 18: { /* PutImage */
            const tBIP_PUT_IMAGE_REC* p = (const tBIP_PUT_IMAGE_REC*)r->p_rec;
            char path[300];
            TLOG("vmkd-test: bis put image name %s encoding %s pixel %dx%d size %u", p ? p->name : "",
                 p ? p->desc.encoding : "", p ? p->desc.pixel.w1 : 0, p ? p->desc.pixel.h1 : 0,
                 p ? (unsigned)p->desc.size : 0);
            if (p == NULL || !bse_path(p->name, path, sizeof path)) {
                tBIP_HANDLE_RSP h = {{0}, OBX_RSP_FORBIDDEN};
                BTA_BisPutRsp(role, BIP_OP_PUT_IMAGE, &h);
                return;
            }
            bse.put_op = BIP_OP_PUT_IMAGE;
            snprintf(bse.handle, sizeof bse.handle, "%07u", (unsigned)++bse.next_handle);
            BTA_BisPutRsp(role, BIP_OP_STORE_NAME, path);
            return;
        }
        case 19: { /* PutLinkedThumbnail */
            const tBIP_HANDLE_REC* h = (const tBIP_HANDLE_REC*)r->p_rec;
            char path[300];
            snprintf(path, sizeof path, "%s/thm_%.7s.jpg", bse.folder, h ? h->handle : "");
            bse.put_op = BIP_OP_PUT_THM;
            TLOG("vmkd-test: bis put thm %s", h ? h->handle : "");
            BTA_BisPutRsp(role, BIP_OP_STORE_NAME, path);
            return;
        }
    }
    TLOG("vmkd-test: bis request %d refused", r->bip_evt);
}

void bse_cback(UINT8 event, UINT8 role, void* p_data, UINT8 status) {
    switch (event) {
        case BTA_BIS_ENABLE_EVT:
            TLOG("vmkd-test: bis enabled status %d scn %d", status, p_data ? *(UINT8*)p_data : 0);
            break;
        case BTA_BIS_OPEN_EVT:
            TLOG("vmkd-test: bis open service %d", p_data ? *(UINT8*)p_data : 0);
            break;
        case BTA_BIS_CLOSE_EVT:
            TLOG("vmkd-test: bis closed");
            break;
        case BTA_BIS_REQ_EVT:
            bse_request(role, (const tBTA_BIS_REQ*)p_data);
            break;
        case BTA_BIS_STORED_EVT:
            if (bse.put_op == BIP_OP_PUT_IMAGE) {
                tBIP_HANDLE_RSP h;
                memset(&h, 0, sizeof h);
                memcpy(h.handle, bse.handle, 8);
                h.rsp_code = OBX_RSP_OK;
                TLOG("vmkd-test: bis stored image handle %s", bse.handle);
                BTA_BisPutRsp(role, BIP_OP_PUT_IMAGE, &h);
            } else {
                UINT8 code = OBX_RSP_OK;
                TLOG("vmkd-test: bis stored thm");
                BTA_BisPutRsp(role, bse.put_op, &code);
            }
            break;
        case BTA_BIS_ERROR_EVT:
            TLOG("vmkd-test: bis error %s", p_data ? (const char*)p_data : "");
            break;
        case BTA_BIS_REF_EVT:
            TLOG("vmkd-test: bis ref status %d scn %d", status, p_data ? *(UINT8*)p_data : 0);
            break;
        case BTA_BIS_DISABLE_EVT:
            TLOG("vmkd-test: bis disabled");
            break;
        default:
            TLOG("vmkd-test: bis event %d status %d", event, status);
            break;
    }
}

int bse_exec(const char* cmd, const char* const* arg) {
    if (strncmp(cmd, "bis-", 4)) return -1;
    if (!strcmp(cmd, "bis-enable")) {
        const char* f = opt(arg, "folder");
        if (f == NULL) return 1;
        snprintf(bse.folder, sizeof bse.folder, "%s", f);
        tBTA_BIS_START s;
        memset(&s, 0, sizeof s);
        s.functions = num(arg, "functions", 0x0B);
        s.capabilities = (UINT8)num(arg, "caps", 0x01);
        s.features = (UINT16)num(arg, "features", 0x0001);
        s.capacity[4] = 0x01;
        snprintf(s.name, sizeof s.name, "Phone imaging");
        s.scn = (UINT8)num(arg, "scn", 0);
        s.major = 0x02;
        s.minor = 0x03;
        BTA_BisEnable(bse_cback, &s);
        return 0;
    }
    if (!strcmp(cmd, "bis-close")) {
        BTA_BisClose();
        return 0;
    }
    if (!strcmp(cmd, "bis-disable")) {
        BTA_BisDisable();
        return 0;
    }
    if (!strcmp(cmd, "bis-ref")) {
        BTA_BisStartRefService(arg[0] && !strcmp(arg[0], "archive"));
        return 0;
    }
    return -1;
}

struct tBSE_REG {
    tBSE_REG() { btm_test_entry_set_ext(bse_exec); }
} bse_reg;

}  // namespace

#endif
