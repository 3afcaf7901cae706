/* Test builds only, linked into the daemon itself: the test entry's printing-client commands.
 * They hand the adaptation the framework's own flat commands (so that its decoders run), log
 * every client event as "vmkd-test: pr ..." and pass it on to the adaptation; a capabilities
 * message is also written to a file under the root for the test to read. "pr-opp-record SCN"
 * publishes an object push record on this device, for a push-only printer behind a relay;
 * "pr-bip-record SCN" an imaging responder's record, for an imaging printer behind one. */
#if defined(VMKD_TEST_ENTRY)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_pr_api.h"
#include "btapp_pr.h"
#include "btapp_pr_ser.h"
#include "btm_int.h"
#include "goep_api.h"
#include "sdp_api.h"
#include "platform/platform.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)

namespace {

char pte_caps_file[256];

void put32(std::vector<UINT8>& b, UINT32 v) {
    for (int i = 0; i < 4; i++) b.push_back((UINT8)(v >> (8 * i)));
}
void put16(std::vector<UINT8>& b, UINT16 v) {
    b.push_back((UINT8)v);
    b.push_back((UINT8)(v >> 8));
}
void put_str(std::vector<UINT8>& b, const char* s) {
    if (s == NULL) {
        put32(b, 0);
        return;
    }
    put32(b, (UINT32)strlen(s) + 1);
    b.insert(b.end(), s, s + strlen(s) + 1);
}

const char* opt(const char* const* arg, const char* name) {
    size_t n = strlen(name);
    for (; *arg; arg++)
        if (!strncmp(*arg, name, n) && (*arg)[n] == '=') return *arg + n + 1;
    return NULL;
}

BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (s == NULL || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

void pte_cback(UINT8 event, tBTA_PR* p) {
    switch (event) {
        case BTA_PR_ENABLE_EVT:
            TLOG("vmkd-test: pr evt 0 enabled");
            break;
        case BTA_PR_OPEN_EVT:
            TLOG("vmkd-test: pr evt 1 open service %d", p->service);
            break;
        case BTA_PR_PROGRESS_EVT:
            TLOG("vmkd-test: pr evt 2 progress %u of %u", (unsigned)p->prog.bytes,
                 (unsigned)p->prog.obj_size);
            break;
        case BTA_PR_CLOSE_EVT:
            TLOG("vmkd-test: pr evt 3 closed status %d", p->status);
            break;
        case BTA_PR_GETCAPS_EVT: {
            std::vector<UINT8> m(BTAPP_PR_MSG_MAX);
            size_t n = AppendCapsStruct(&p->caps, m.data(), m.size());
            char path[300];
            BOOLEAN saved = FALSE;
            if (pte_caps_file[0] && platform_path(pte_caps_file, path, sizeof path)) {
                int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) {
                    saved = write(fd, m.data(), n) == (ssize_t)n;
                    close(fd);
                }
            }
            TLOG("vmkd-test: pr evt 4 caps services 0x%x bpp 0x%x opp 0x%x bytes %u saved %d",
                 (unsigned)p->caps.services, (unsigned)p->caps.bp_doc_fmts, (unsigned)p->caps.op_doc_fmts,
                 (unsigned)n, saved);
            break;
        }
        case BTA_PR_AUTH_EVT:
            TLOG("vmkd-test: pr evt 5 auth userid %d", p->auth.userid_required);
            break;
        case BTA_PR_BP_DOC_CMPL_EVT:
            TLOG("vmkd-test: pr evt 9 doc done status %d", p->status);
            break;
        case BTA_PR_JOB_STATUS_EVT:
            TLOG("vmkd-test: pr evt 10 job state %d printer %d reason %d", p->job.job_state, p->job.pr_state,
                 p->job.state_reason);
            break;
        default:
            TLOG("vmkd-test: pr evt %d", event);
            break;
    }
    btui_pr_cback(event, p);
}

/* pr-print ADDR MASK FORMAT PATH [mime=] [copies=] [numup=] [sides=] [orient=] [quality=]
 * [media=] [mtype=] (any printing option sends the printing parameters) [bi=SIZE] */
int pte_print(const char* const* arg) {
    BD_ADDR a;
    if (!parse_bda(arg[0], a) || !arg[1] || !arg[2] || !arg[3]) return 1;
    std::vector<UINT8> b;
    put32(b, 6);
    b.insert(b.end(), a, a + 6);
    put32(b, (UINT32)strtoul(arg[1], NULL, 0));
    b.push_back((UINT8)atoi(arg[2]));
    put_str(b, opt(arg + 4, "mime"));
    put_str(b, arg[3]);
    put32(b, 0);
    const char* bi = opt(arg + 4, "bi");
    put32(b, bi ? 1 : 0);
    if (bi) {
        put32(b, (UINT32)strtoul(bi, NULL, 0));
        for (int i = 0; i < 4; i++) put16(b, 0);
        char enc[10] = "JPEG";
        b.insert(b.end(), enc, enc + 10);
        b.push_back(0);
        b.push_back(0);
    }
    const char* names[] = {"copies", "numup", "sides", "orient", "quality", "media", "mtype"};
    BOOLEAN any = FALSE;
    for (const char* n : names) any |= opt(arg + 4, n) != NULL;
    put32(b, any ? 1 : 0);
    if (any) {
        auto num = [&](const char* n, UINT32 d) {
            const char* v = opt(arg + 4, n);
            return v ? (UINT32)strtoul(v, NULL, 0) : d;
        };
        put32(b, num("copies", 1));
        put32(b, num("numup", 1));
        char media[32] = {0};
        const char* m = opt(arg + 4, "media");
        if (m) snprintf(media, sizeof media, "%s", m);
        b.insert(b.end(), media, media + 32);
        put16(b, (UINT16)num("mtype", 0));
        put16(b, (UINT16)num("orient", 0));
        put16(b, (UINT16)num("sides", 0));
        put16(b, (UINT16)num("quality", 0));
        b.push_back(0);
        b.push_back(0);
        b.push_back(0);
        b.push_back(0);
    }
    btapp_pr_handle_cmd(VMKIF_PR_PRINT, b.data(), (UINT16)b.size());
    return 0;
}

int pte_exec(const char* cmd, const char* const* arg) {
    if (strncmp(cmd, "pr-", 3)) return -1;
    if (!strcmp(cmd, "pr-enable")) {
        BTA_PrEnable(0, pte_cback, 0);
        return 0;
    }
    if (!strcmp(cmd, "pr-disable")) {
        btapp_pr_handle_cmd(VMKIF_PR_DISABLE, NULL, 0);
        return 0;
    }
    if (!strcmp(cmd, "pr-print")) return pte_print(arg);
    if (!strcmp(cmd, "pr-caps") && arg[0] && arg[1] && arg[2]) {
        BD_ADDR a;
        if (!parse_bda(arg[0], a)) return 1;
        snprintf(pte_caps_file, sizeof pte_caps_file, "%s", arg[2]);
        std::vector<UINT8> b;
        put32(b, 6);
        b.insert(b.end(), a, a + 6);
        put32(b, (UINT32)strtoul(arg[1], NULL, 0));
        btapp_pr_handle_cmd(VMKIF_PR_GET_CAPS, b.data(), (UINT16)b.size());
        return 0;
    }
    if (!strcmp(cmd, "pr-abort")) {
        btapp_pr_handle_cmd(VMKIF_PR_ABORT, NULL, 0);
        return 0;
    }
    if (!strcmp(cmd, "pr-opp-record") && arg[0]) {
        UINT8 scn = (UINT8)atoi(arg[0]);
        UINT16 cls = 0x1105;
        UINT32 h = 0;
        tGOEP_ERRORS st = GOEP_Register("vmkd push printer", &h, scn, 1, &cls, 0x1105, 0x0100);
        TLOG("vmkd-test: pr opp record 0x%08x status %s", (unsigned)h, GOEP_ErrorName(st));
        return st;
    }
    if (!strcmp(cmd, "pr-bip-record") && arg[0]) {
        /* an imaging responder's record (image push, capabilities, PutImage) */
        UINT8 scn = (UINT8)atoi(arg[0]);
        UINT16 cls = 0x111B;
        UINT32 h = 0;
        tGOEP_ERRORS st = GOEP_Register("vmkd imaging printer", &h, scn, 1, &cls, 0x111A, 0x0100);
        if (st == GOEP_SUCCESS) {
            UINT8 caps = 0x01, feat[2] = {0x00, 0x01}, fns[4] = {0x00, 0x00, 0x00, 0x0B};
            UINT8 capacity[8] = {0, 0, 0, 0, 0x01, 0, 0, 0};
            if (!SDP_AddAttribute(h, 0x0310, UINT_DESC_TYPE, 1, &caps) ||
                !SDP_AddAttribute(h, 0x0311, UINT_DESC_TYPE, 2, feat) ||
                !SDP_AddAttribute(h, 0x0312, UINT_DESC_TYPE, 4, fns) ||
                !SDP_AddAttribute(h, 0x0313, UINT_DESC_TYPE, 8, capacity))
                st = GOEP_RESOURCES;
        }
        TLOG("vmkd-test: pr bip record 0x%08x status %s", (unsigned)h, GOEP_ErrorName(st));
        return st;
    }
    return -1;
}

/* the commands are the daemon's own: registered before the stack starts */
struct tPTE_REG {
    tPTE_REG() { btm_test_entry_set_ext(pte_exec); }
} pte_reg;

}  // namespace

#endif
