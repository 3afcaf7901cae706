/* Test builds only, linked into the daemon itself: the test entry's file-transfer client
 * commands. "ftc-open ADDR SCN [pb]" ("ftc-open ADDR 1 bip": image pushes to the peer's
 * imaging responder through the imaging client), "ftc-list NAME|- FILE [order= value= attr= max= off=]"
 * (the listing's bytes go to FILE, a device path), "ftc-put PATH", "ftc-get NAME PATH",
 * "ftc-abort", "ftc-close"; the client's events are logged as "vmkd-test: ftc ..." lines. */
#if defined(VMKD_TEST_ENTRY)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "bt_trace.h"
#include "bta_bic_api.h"
#include "bta_ftc_api.h"
#include "btm_int.h"
#include "platform/platform.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)

namespace {

std::string fte_list_file;
std::string fte_list;
unsigned fte_progress;

const char* opt(const char* const* arg, const char* name) {
    size_t n = strlen(name);
    for (; *arg; arg++)
        if (!strncmp(*arg, name, n) && (*arg)[n] == '=') return *arg + n + 1;
    return NULL;
}

void fte_cback(UINT8 event, tBTA_FTC* p) {
    switch (event) {
        case BTA_FTC_OPEN_EVT:
            TLOG("vmkd-test: ftc open service %d", p->service);
            break;
        case BTA_FTC_BI_CAPS_EVT: {
            const tBTA_BIC_CAPS* c = (const tBTA_BIC_CAPS*)p->p_bi_caps;
            TLOG("vmkd-test: ftc imaging caps formats %d first %s", c ? c->caps.num_img_fmt : -1,
                 c && c->caps.num_img_fmt ? c->caps.p_img_fmt[0].encoding : "-");
            break;
        }
        case BTA_FTC_THUMBNAIL_EVT:
            TLOG("vmkd-test: ftc thumbnail asked for %s handle %s", p->thumb.p_path ? p->thumb.p_path : "",
                 p->thumb.img_handle);
            break;
        case BTA_FTC_CLOSE_EVT:
            TLOG("vmkd-test: ftc close status %d", p->status);
            break;
        case BTA_FTC_LIST_EVT: {
            if (p->list.data && p->list.len) fte_list.append((const char*)p->list.data, p->list.len);
            if (p->list.p_param)
                TLOG("vmkd-test: ftc list params size %d/%d missed %d/%d", p->list.p_param->pb_size,
                     p->list.p_param->pb_size_present, p->list.p_param->new_missed,
                     p->list.p_param->new_missed_present);
            if (!p->list.final) break;
            char path[300];
            if (!fte_list_file.empty() && platform_path(fte_list_file.c_str(), path, sizeof path)) {
                int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd >= 0) {
                    if (write(fd, fte_list.data(), fte_list.size()) < 0)
                        TLOG("vmkd-test: ftc list not saved");
                    close(fd);
                }
            }
            TLOG("vmkd-test: ftc list done status %d bytes %u", p->list.status, (unsigned)fte_list.size());
            fte_list.clear();
            break;
        }
        case BTA_FTC_PROGRESS_EVT:
            fte_progress += p->prog.bytes;
            TLOG("vmkd-test: ftc progress %u of %u", fte_progress, (unsigned)p->prog.file_size);
            break;
        case BTA_FTC_PUT_CMPL_EVT:
            TLOG("vmkd-test: ftc put done status %d", p->status);
            break;
        case BTA_FTC_GET_CMPL_EVT:
            TLOG("vmkd-test: ftc get done status %d", p->status);
            break;
        default:
            TLOG("vmkd-test: ftc evt %d", event);
            break;
    }
}

BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (s == NULL || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

int fte_exec(const char* cmd, const char* const* arg) {
    if (strncmp(cmd, "ftc-", 4)) return -1;
    if (!strcmp(cmd, "ftc-open") && arg[0] && arg[1]) {
        BD_ADDR a;
        if (!parse_bda(arg[0], a)) return 1;
        UINT8 scn = (UINT8)atoi(arg[1]);
        BTM_SetSecurityLevel(TRUE, "vmkd-test ftc", 10, 0, 3, 3, scn);
        UINT16 svc = 0x1106;
        if (arg[2] && !strcmp(arg[2], "pb")) svc = 0x112F;
        if (arg[2] && !strcmp(arg[2], "bip")) svc = 0x111B; /* SCN is then the imaging service */
        bta_ftc_api_open(a, scn, svc, fte_cback);
        return 0;
    }
    if (!strcmp(cmd, "ftc-list") && arg[0] && arg[1]) {
        fte_list_file = arg[1];
        fte_list.clear();
        tBTA_FTC_LST_PARAM p;
        memset(&p, 0, sizeof p);
        p.order = 3;
        p.attribute = 3;
        p.max_count = 0xFFFF;
        const char* v;
        BOOLEAN any = FALSE;
        if ((v = opt(arg + 2, "order"))) p.order = (UINT8)atoi(v), any = TRUE;
        if ((v = opt(arg + 2, "value"))) snprintf(p.value, sizeof p.value, "%s", v), any = TRUE;
        if ((v = opt(arg + 2, "attr"))) p.attribute = (UINT8)atoi(v), any = TRUE;
        if ((v = opt(arg + 2, "max"))) p.max_count = (UINT16)atoi(v), any = TRUE;
        if ((v = opt(arg + 2, "off"))) p.start_off = (UINT16)atoi(v), any = TRUE;
        bta_ftc_api_list(strcmp(arg[0], "-") ? arg[0] : "", any ? &p : NULL);
        return 0;
    }
    if (!strcmp(cmd, "ftc-put") && arg[0]) {
        fte_progress = 0;
        bta_ftc_api_put(arg[0]);
        return 0;
    }
    if (!strcmp(cmd, "ftc-get") && arg[0] && arg[1]) {
        fte_progress = 0;
        bta_ftc_api_get(arg[0], arg[1]);
        return 0;
    }
    if (!strcmp(cmd, "ftc-abort")) {
        TLOG("vmkd-test: ftc abort asked");
        bta_ftc_api_abort();
        return 0;
    }
    if (!strcmp(cmd, "ftc-close")) {
        bta_ftc_api_close();
        return 0;
    }
    return -1;
}

struct tFTE_REG {
    tFTE_REG() { btm_test_entry_set_ext(fte_exec); }
} fte_reg;

}  // namespace

#endif
