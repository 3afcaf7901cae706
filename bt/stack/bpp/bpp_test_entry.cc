/* Test builds only, linked into the daemon itself: the test entry's printing commands. They drive the sender
 * API and the printer role with file call-outs on a folder under the root; only base names of that folder are
 * ever opened. The printer answers every request itself. Lines are "vmkd-test: bpp ..."; everything runs in
 * the stack task. */
#if defined(VMKD_TEST_ENTRY)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bpp_int.h"
#include "btu.h"
#include "btm_int.h"
#include "goep_api.h"
#include "port_api.h"

#define TLOG(...) LogMsg(0x000C0002, __VA_ARGS__)
#define BTE_SEC_ID 45

namespace {

struct tBTE_SIDE {
    char root[256];
    UINT32 fail_read_after; /* reads that succeed before one fails; 0 never */
    UINT32 reads;
    BOOLEAN fail_write;
};

tBTE_SIDE bte_snd, bte_pr;
UINT32 bte_next_job = 1000;
UINT32 bte_media_sizes = 4; /* the length of the printer's media size list */
UINT8 bte_doc_rsp = OBX_RSP_OK;
char bte_last_doc[256];
char bte_pr_password[17], bte_snd_password[17]; /* never logged */

tBTE_SIDE* side_of(UINT8 app_id) {
    return app_id == 2 ? &bte_pr : &bte_snd;
}

/* a plain base name of the folder: nothing that could leave it */
BOOLEAN base_path(const tBTE_SIDE* s, const char* name, char* path, size_t n) {
    if (name == NULL || !*name || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") ||
        !strcmp(name, ".."))
        return FALSE;
    return snprintf(path, n, "%s/%s", s->root, name) < (int)n;
}

void co_open(const char* name, UINT16 flags, UINT32, UINT16 evt, UINT8 app_id) {
    tBTE_SIDE* s = side_of(app_id);
    char path[600];
    INT32 fd = -1;
    UINT32 size = 0;
    UINT16 st = 1;
    if (base_path(s, name, path, sizeof(path))) {
        fd = flags == BPP_OPEN_WRITE ? open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600) : open(path, O_RDONLY);
        struct stat sb;
        if (fd >= 0 && fstat(fd, &sb) == 0) size = (UINT32)sb.st_size;
        st = fd >= 0 ? 0 : 1;
    }
    s->reads = 0;
    TLOG("vmkd-test: bpp open %s flags 0x%x fd %d size %u", name ? name : "(null)", flags, fd,
         (unsigned)size);
    GOEP_OpenRsp(fd, st, size, evt);
}

void co_close(INT32 fd, UINT8) {
    if (fd >= 0) close(fd);
}

void co_write(INT32 fd, const UINT8* p, UINT16 n, UINT16 evt, UINT8 app_id) {
    tBTE_SIDE* s = side_of(app_id);
    UINT16 st = (!s->fail_write && write(fd, p, n) == (ssize_t)n) ? 0 : 1;
    GOEP_WriteRsp(fd, st, evt);
}

void co_read(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8 app_id) {
    tBTE_SIDE* s = side_of(app_id);
    s->reads++;
    if (s->fail_read_after && s->reads > s->fail_read_after) {
        GOEP_ReadRsp(fd, 1, 0, evt);
        return;
    }
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, p + got, n - got);
        if (r <= 0) break;
        got += (size_t)r;
    }
    GOEP_ReadRsp(fd, got < n ? 4 : 0, (UINT16)got, evt);
}

void co_seek(INT32 fd, UINT32 off, UINT8, UINT8) {
    lseek(fd, (off_t)off, SEEK_SET);
}

BOOLEAN file_sha(const char* path, char out[65], UINT32* p_size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return FALSE;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), NULL);
    unsigned char b[4096];
    size_t n;
    *p_size = 0;
    while ((n = fread(b, 1, sizeof(b), f)) > 0) {
        EVP_DigestUpdate(md, b, n);
        *p_size += (UINT32)n;
    }
    fclose(f);
    unsigned char d[32];
    unsigned int dl = 0;
    EVP_DigestFinal_ex(md, d, &dl);
    EVP_MD_CTX_free(md);
    for (unsigned i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return TRUE;
}

void log_snd_result(UINT8 event, const tBPP_SND_RESULT* r) {
    std::string fm, ms;
    for (const std::string& s : r->doc_formats) fm += (fm.empty() ? "" : ",") + s;
    TLOG(
        "vmkd-test: bpp snd soap %d op_status 0x%x job %u job_state %u printer_state %u name '%s' location "
        "'%s' "
        "color %u max_copies %u media_sizes %u formats %s loaded %u margins '%s' queued %u",
        event, r->op_status, (unsigned)r->job_id, r->job_state, r->printer_state, r->printer_name,
        r->location, r->color, (unsigned)r->max_copies, (unsigned)r->media_sizes.size(), fm.c_str(),
        (unsigned)r->num_loaded, r->margins, (unsigned)r->queued_jobs);
    if (!r->media_sizes.empty())
        TLOG("vmkd-test: bpp snd media first %s last %s", r->media_sizes.front().c_str(),
             r->media_sizes.back().c_str());
}

void snd_cback(UINT8 handle, UINT8 chnl, UINT8 event, void* p) {
    switch (event) {
        case BPP_SND_START_EVT:
        case BPP_SND_DOC_CMPL_EVT:
        case BPP_SND_ERROR_EVT:
            TLOG("vmkd-test: bpp snd evt %d chnl %d status %d", event, chnl, *(UINT8*)p);
            break;
        case BPP_SND_CON_EVT:
            TLOG("vmkd-test: bpp snd evt %d chnl %d connected mtu %d", event, chnl,
                 ((tBPP_CONN_DATA*)p)->mtu);
            break;
        case BPP_SND_PROGRESS_EVT: {
            tBPP_PROGRESS* pr = (tBPP_PROGRESS*)p;
            static UINT32 sum;
            /* the job channel reports each packet: the line carries the running sum */
            if (chnl == BPP_JOB_CHNL) {
                sum += pr->bytes;
                TLOG("vmkd-test: bpp snd progress chnl %d bytes %u total %u", chnl, (unsigned)sum,
                     (unsigned)pr->total);
                if (sum >= pr->total) sum = 0;
            } else {
                TLOG("vmkd-test: bpp snd progress chnl %d bytes %u total %u", chnl, (unsigned)pr->bytes,
                     (unsigned)pr->total);
            }
            break;
        }
        case BPP_SND_AUTH_EVT: {
            tBPP_AUTH_DATA* d = (tBPP_AUTH_DATA*)p;
            TLOG("vmkd-test: bpp snd evt %d chnl %d challenged userid %d", event, chnl, d->userid_required);
            tBPP_AUTH_RSP r = {bte_snd_password, "vmkd", (UINT8)strlen(bte_snd_password), 4};
            BPP_AuthRsp(&r);
            break;
        }
        case BPP_SND_ABORT_EVT:
            TLOG("vmkd-test: bpp snd evt %d chnl %d aborted %s", event, chnl, p ? (const char*)p : "(none)");
            break;
        case BPP_SND_GET_REF_OBJ_EVT: {
            const char* name = (const char*)p;
            char path[600];
            struct stat sb;
            BOOLEAN ok = base_path(&bte_snd, name, path, sizeof(path)) && stat(path, &sb) == 0;
            TLOG("vmkd-test: bpp snd ref obj %s %s", name, ok ? "served" : "not found");
            BPP_GetRefObjRsp(ok ? name : NULL);
            break;
        }
        default:
            if (event >= BPP_SND_GET_PR_ATTR_EVT && event <= BPP_SND_GET_MARGIN_EVT)
                log_snd_result(event, (const tBPP_SND_RESULT*)p);
            else
                TLOG("vmkd-test: bpp snd evt %d chnl %d", event, chnl);
            break;
    }
    (void)handle;
}

tBPP_ATTR_ITEM item(UINT8 attr, UINT8 type, UINT32 num, const char* text = NULL) {
    tBPP_ATTR_ITEM it{};
    it.attr = attr;
    it.type = type;
    it.num = num;
    if (text) it.text = text;
    return it;
}

/* what this printer says about itself, for every attribute asked; lists are one item with
 * their entries joined by commas */
tBPP_ATTR_LIST printer_attrs(const tBPP_PR_REQUEST* r) {
    tBPP_ATTR_LIST l;
    for (UINT8 i = 0; i < r->num_pr_attrs; i++) {
        UINT8 a = r->pr_attrs[i];
        bool all = a == 35;
        if (all || a == 1) l.push_back(item(1, BPP_IT_TEXT, 0, "vmkd test printer"));
        if (all || a == 2) l.push_back(item(2, BPP_IT_TEXT, 0, "lab <2>"));
        if (all || a == 3) l.push_back(item(3, BPP_IT_PR_STATE, 1));
        if (all || a == 4) l.push_back(item(4, BPP_IT_PR_STATE_RSN, 1));
        if (all || a == 5) l.push_back(item(5, BPP_IT_TEXT, 0, "text/plain,image/jpeg"));
        if (all || a == 6) l.push_back(item(6, BPP_IT_BOOL, 1));
        if (all || a == 7) l.push_back(item(7, BPP_IT_INT, 300));
        if (all || a == 8) l.push_back(item(8, BPP_IT_SIDES_BITS, 0x30));
        if (all || a == 9) l.push_back(item(9, BPP_IT_INT, 4));
        if (all || a == 10) l.push_back(item(10, BPP_IT_ORIEN_BITS, 0x30));
        if (all || a == 11) {
            tBPP_ATTR_ITEM it = item(11, BPP_IT_TEXT, 0);
            for (UINT32 k = 0; k < bte_media_sizes; k++) {
                char sz[48];
                snprintf(sz, sizeof(sz), "%scustom_m%u_%ux%umm", k ? "," : "", (unsigned)k,
                         (unsigned)(100 + k % 900), (unsigned)(150 + k % 700));
                it.text += sz;
            }
            l.push_back(it);
        }
        if (all || a == 12) l.push_back(item(12, BPP_IT_TEXT, 0, "stationery,photographic"));
        if (all || a == 13) {
            tBPP_ATTR_ITEM it = item(13, BPP_IT_LOADED_MEDIA, 0);
            tBPP_LD_MEDIUM m{};
            snprintf(m.size, sizeof(m.size), "iso_a4_210x297mm");
            m.type = 1;
            it.media.push_back(m);
            l.push_back(it);
        }
        if (all || a == 14) l.push_back(item(14, BPP_IT_QUAL_BITS, 0x30));
        if (all || a == 15) l.push_back(item(15, BPP_IT_INT, 2));
        if (all || a == 16) l.push_back(item(16, BPP_IT_TEXT, 0, "image/jpeg"));
        if (all || a == 17) l.push_back(item(17, BPP_IT_INT, 80));
        if (all || a == 18) l.push_back(item(18, BPP_IT_INT, 60));
        if (all || a == 19) l.push_back(item(19, BPP_IT_TEXT, 0, "vmkd"));
    }
    return l;
}

void pr_cback(UINT8 handle, UINT8 chnl, UINT8 event, void* p) {
    switch (event) {
        case BPP_PR_START_EVT: {
            UINT8 n = 0;
            while (((UINT8*)p)[n]) n++;
            TLOG("vmkd-test: bpp pr started instances %d", n);
            break;
        }
        case BPP_PR_DOC_EVT:
        case BPP_PR_DOC_JOB_EVT: {
            tBPP_PR_DOC* d = (tBPP_PR_DOC*)p;
            /* the document is kept by the base name of what the sender called it */
            const char* base = strrchr(d->p_name, '/');
            base = base ? base + 1 : d->p_name;
            snprintf(bte_last_doc, sizeof(bte_last_doc), "%s", *base ? base : "document");
            TLOG("vmkd-test: bpp pr doc h %d type %s name %s job %u", handle, d->p_type, d->p_name,
                 (unsigned)d->job_id);
            BPP_NameRsp(handle, bte_last_doc, bte_doc_rsp);
            break;
        }
        case BPP_PR_DOC_CMPL_EVT: {
            char path[600], sha[65] = "";
            UINT32 size = 0;
            snprintf(path, sizeof(path), "%s/%s", bte_pr.root, bte_last_doc);
            file_sha(path, sha, &size);
            TLOG("vmkd-test: bpp pr received %s bytes %u sha256 %s", bte_last_doc, (unsigned)size, sha);
            break;
        }
        case BPP_OP_GET_PR_ATTRS:
        case BPP_OP_CREATE_JOB:
        case BPP_OP_CREATE_PRECISE_JOB:
        case BPP_OP_GET_JOB_ATTRS:
        case BPP_OP_CANCEL_JOB:
        case BPP_OP_GET_EVENT:
        case BPP_OP_GET_MARGINS: {
            const tBPP_PR_SOAP_REQ* r = (const tBPP_PR_SOAP_REQ*)p;
            std::string asked;
            for (UINT8 i = 0; i < r->p_req->num_pr_attrs; i++)
                asked += " " + std::to_string(r->p_req->pr_attrs[i]);
            TLOG("vmkd-test: bpp pr soap %d h %d chnl %d job %u items %d attrs%s", event, handle, chnl,
                 (unsigned)r->p_req->job_id, r->p_req->num_items, asked.c_str());
            for (UINT8 i = 0; i < r->p_req->num_items; i++) {
                const tBPP_ATTR_ITEM& it = r->p_req->items[i];
                TLOG("vmkd-test: bpp pr item %d attr %d num %u text '%s'", i, it.attr, (unsigned)it.num,
                     it.text.c_str());
            }
            if (event == BPP_OP_GET_PR_ATTRS) {
                tBPP_ATTR_LIST l = printer_attrs(r->p_req);
                BPP_GetPrAttrsRsp(handle, chnl, &l, 0);
            } else if (event == BPP_OP_CREATE_JOB) {
                BPP_CreateJobRsp(handle, ++bte_next_job, 0);
            } else if (event == BPP_OP_CREATE_PRECISE_JOB) {
                BPP_CreatePreciseJobRsp(handle, ++bte_next_job, 0);
            } else if (event == BPP_OP_CANCEL_JOB) {
                BPP_CancelJobRsp(handle, chnl, r->p_req->job_id, 0);
            } else if (event == BPP_OP_GET_EVENT) {
                tBPP_ATTR_LIST l;
                l.push_back(item(20, BPP_IT_INT, r->p_req->job_id));
                l.push_back(item(21, BPP_IT_JOB_STATE, 1));
                l.push_back(item(3, BPP_IT_PR_STATE, 2));
                l.push_back(item(4, BPP_IT_PR_STATE_RSN, 1));
                BPP_GetEventRsp(handle, &l, 0);
            } else if (event == BPP_OP_GET_JOB_ATTRS) {
                tBPP_ATTR_LIST l;
                l.push_back(item(21, BPP_IT_JOB_STATE, 1));
                l.push_back(item(24, BPP_IT_TEXT, 0, "job"));
                BPP_GetJobAttrsRsp(handle, chnl, r->p_req->job_id, &l, 0);
            } else {
                BPP_GetMarginsRsp(handle, "5.0mm 5.0mm 5.0mm 5.0mm", 0);
            }
            break;
        }
        case BPP_PR_REF_OBJ_CMPL_EVT: {
            TLOG("vmkd-test: bpp pr ref obj done h %d rsp 0x%02x", handle, *(UINT8*)p);
            break;
        }
        case BPP_PR_REF_OBJ_NO_SRV_EVT:
            TLOG("vmkd-test: bpp pr ref obj no service h %d", handle);
            break;
        case BPP_PR_CON_EVT:
            TLOG("vmkd-test: bpp pr evt %d h %d chnl %d connected", event, handle, chnl);
            break;
        case BPP_PR_AUTH_EVT:
            TLOG("vmkd-test: bpp pr evt %d h %d chnl %d password asked", event, handle, chnl);
            BPP_Password(handle, bte_pr_password, "printer");
            break;
        default:
            TLOG("vmkd-test: bpp pr evt %d h %d chnl %d", event, handle, chnl);
            break;
    }
}

const char* opt(const char* const* arg, const char* key) {
    size_t n = strlen(key);
    for (int i = 0; arg[i]; i++)
        if (!strncmp(arg[i], key, n) && arg[i][n] == '=') return arg[i] + n + 1;
    return NULL;
}

BOOLEAN parse_bda(const char* s, BD_ADDR a) {
    unsigned v[6];
    if (s == NULL || sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return FALSE;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)v[i];
    return TRUE;
}

/* one service record per channel: a record is found by its id */
void allow(UINT8 scn, UINT8 id) {
    BTM_SetSecurityLevel(FALSE, "vmkd-test bpp", id, 0, RFCOMM_PSM, 3, scn);
    BTM_SetSecurityLevel(TRUE, "vmkd-test bpp", id, 0, RFCOMM_PSM, 3, scn);
}

void set_side(tBTE_SIDE* s, const char* const* arg) {
    const char* root = opt(arg, "root");
    const char* fr = opt(arg, "fail-read-after");
    const char* fw = opt(arg, "fail-write");
    snprintf(s->root, sizeof(s->root), "%s", root ? root : ".");
    s->fail_read_after = fr ? (UINT32)strtoul(fr, NULL, 0) : 0;
    s->fail_write = fw && atoi(fw);
}

/* An RFCOMM server channel joined to a TCP server on the loopback: a peer that speaks OBEX
 * over TCP stands on the air behind this device's channel. Bytes from the socket reach the
 * stack task as messages; the port takes them as its flow control allows. */
#define BTE_RELAY_EVT 0x7B00 /* a range of its own */
#define BTE_RELAYS 2

struct tBTE_RELAY {
    UINT8 scn;
    UINT16 port;
    UINT16 tcp;
    int fd;
    std::string to_port; /* from the socket, not yet taken by the port */
};
tBTE_RELAY bte_relay[BTE_RELAYS];

/* RFCOMM may report an event from inside a write: the pump never runs inside itself */
void relay_pump(tBTE_RELAY* r) {
    static BOOLEAN pumping;
    if (pumping) return;
    pumping = TRUE;
    while (r->port && !r->to_port.empty()) {
        UINT16 w = 0;
        UINT16 n = r->to_port.size() > 0xFFFF ? 0xFFFF : (UINT16)r->to_port.size();
        if (PORT_WriteData(r->port, r->to_port.data(), n, &w) != PORT_SUCCESS || w == 0) break;
        r->to_port.erase(0, w);
    }
    pumping = FALSE;
}

tBTE_RELAY* relay_of(UINT16 h) {
    for (tBTE_RELAY& r : bte_relay)
        if (r.scn && r.port == h) return &r;
    return NULL;
}

void relay_port_cb(UINT32 code, UINT16 h) {
    tBTE_RELAY* r = relay_of(h);
    if (r == NULL) return;
    if (code & PORT_EV_RXCHAR) {
        char buf[1024];
        UINT16 n = 0;
        while (PORT_ReadData(h, buf, sizeof(buf), &n) == PORT_SUCCESS && n) {
            size_t off = 0;
            while (r->fd >= 0 && off < n) {
                ssize_t w = send(r->fd, buf + off, n - off, MSG_NOSIGNAL);
                if (w <= 0) break;
                off += (size_t)w;
            }
        }
    }
    if (code & (PORT_EV_TXEMPTY | PORT_EV_FC)) relay_pump(r);
}

void* relay_reader(void* arg) {
    int idx = (int)(intptr_t)arg;
    int fd = bte_relay[idx].fd;
    char buf[4000];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        BT_HDR* m = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + (n > 0 ? n : 0)));
        if (m == NULL) break;
        m->event = (UINT16)(BTE_RELAY_EVT | idx | (n <= 0 ? 0x80 : 0));
        m->len = (UINT16)(n > 0 ? n : 0);
        m->offset = 0;
        if (n > 0) memcpy(m + 1, buf, (size_t)n);
        GKI_send_msg(BTU_TASK, TASK_MBOX_0, m);
        if (n <= 0) break;
    }
    return NULL;
}

void relay_evt(BT_HDR* m) {
    tBTE_RELAY* r = &bte_relay[m->event & 1];
    if (m->event & 0x80) {
        TLOG("vmkd-test: bpp relay %d tcp closed", r->scn);
        if (r->port) RFCOMM_RemoveConnection(r->port);
    } else {
        r->to_port.append((const char*)(m + 1), m->len);
        relay_pump(r);
    }
    GKI_freebuf(m);
}

void relay_mgmt_cb(UINT32 code, UINT16 h) {
    tBTE_RELAY* r = relay_of(h);
    if (r == NULL) return;
    if (code != PORT_SUCCESS) {
        TLOG("vmkd-test: bpp relay %d closed", r->scn);
        if (r->fd >= 0) shutdown(r->fd, SHUT_RDWR);
        return;
    }
    /* the peer came: the TCP side is joined now */
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(r->tcp);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof(a)) != 0) {
        if (s >= 0) close(s);
        TLOG("vmkd-test: bpp relay %d cannot reach tcp %d", r->scn, r->tcp);
        RFCOMM_RemoveConnection(h);
        return;
    }
    r->fd = s;
    pthread_t th;
    if (pthread_create(&th, NULL, relay_reader, (void*)(intptr_t)(r - bte_relay)) == 0) pthread_detach(th);
    TLOG("vmkd-test: bpp relay %d open", r->scn);
    relay_pump(r);
}

int relay_start(UINT8 scn, UINT16 tcp) {
    tBTE_RELAY* r = NULL;
    for (tBTE_RELAY& x : bte_relay)
        if (x.scn == 0) {
            r = &x;
            break;
        }
    if (r == NULL || scn == 0) return 1;
    static bool reg = [] {
        btu_register_event_range(BTE_RELAY_EVT, relay_evt);
        return true;
    }();
    (void)reg;
    r->scn = scn;
    r->tcp = tcp;
    r->fd = -1;
    BD_ADDR any = {0};
    UINT16 h = 0;
    int rc = RFCOMM_CreateConnection(0x0008, scn, TRUE, 0x0FFF, any, &h, relay_mgmt_cb);
    if (rc != PORT_SUCCESS) {
        r->scn = 0;
        return rc;
    }
    r->port = h;
    PORT_SetEventMask(h, PORT_EV_RXCHAR | PORT_EV_TXEMPTY | PORT_EV_FC | PORT_EV_FCS);
    PORT_SetEventCallback(h, relay_port_cb);
    TLOG("vmkd-test: bpp relay %d listening port %d", scn, h);
    return 0;
}

/* the printer's record: both classes, the job channel, the status channel beside it */
tGOEP_ERRORS printer_record(UINT8 job_scn, UINT8 sts_scn) {
    UINT16 cls[2] = {0x1118, 0x1123};
    UINT32 h = 0;
    tGOEP_ERRORS st = GOEP_Register("vmkd printer", &h, job_scn, 2, cls, 0x1122, 0x0100);
    if (st == GOEP_SUCCESS) st = GOEP_AddProtoLists(h, sts_scn);
    TLOG("vmkd-test: bpp printer record 0x%08x status %s", (unsigned)h, GOEP_ErrorName(st));
    return st;
}

const tBPP_FS_CO bte_snd_co = {co_open, co_close, NULL, co_read, co_seek, snd_cback};
const tBPP_FS_CO bte_pr_co = {co_open, co_close, co_write, co_read, co_seek, pr_cback};

int bte_exec(const char* cmd, const char* const* arg) {
    if (strncmp(cmd, "bpp-", 4)) return -1;
    BD_ADDR a;
    if (!strcmp(cmd, "bpp-printer") && arg[0] && arg[1]) {
        tBPP_PRINTER_START s;
        memset(&s, 0, sizeof(s));
        set_side(&bte_pr, arg + 2);
        const char* ms = opt(arg + 2, "media-sizes");
        const char* rsp = opt(arg + 2, "doc-rsp");
        if (ms) bte_media_sizes = (UINT32)strtoul(ms, NULL, 0);
        bte_doc_rsp = rsp ? (UINT8)strtoul(rsp, NULL, 0) : OBX_RSP_OK;
        const char* auth = opt(arg + 2, "auth");
        snprintf(bte_pr_password, sizeof(bte_pr_password), "%s", auth ? auth : "");
        s.authenticate = auth != NULL;
        s.co = bte_pr_co;
        s.job_scn = (UINT8)atoi(arg[0]);
        s.sts_scn = (UINT8)atoi(arg[1]);
        s.num_inst = 1;
        s.app_id = 2;
        allow(s.job_scn, BTE_SEC_ID);
        allow(s.sts_scn, BTE_SEC_ID + 1);
        BPP_StartPrinter(&s);
        return printer_record(s.job_scn, s.sts_scn);
    }
    /* a printer of TCP behind this device: JOB STS TCPPORT */
    if (!strcmp(cmd, "bpp-relay-printer") && arg[0] && arg[1] && arg[2]) {
        UINT8 job = (UINT8)atoi(arg[0]), sts = (UINT8)atoi(arg[1]);
        UINT16 tcp = (UINT16)atoi(arg[2]);
        allow(job, BTE_SEC_ID);
        allow(sts, BTE_SEC_ID + 1);
        if (relay_start(job, tcp) || relay_start(sts, tcp)) return 1;
        return printer_record(job, sts);
    }
    if (!strcmp(cmd, "bpp-doc-rsp") && arg[0]) {
        bte_doc_rsp = (UINT8)strtoul(arg[0], NULL, 0);
        return 0;
    }
    if (!strcmp(cmd, "bpp-printer-stop")) {
        BPP_StopPrinter();
        return 0;
    }
    if (!strcmp(cmd, "bpp-sender") && parse_bda(arg[0], a)) {
        tBPP_SENDER_START s;
        memset(&s, 0, sizeof(s));
        set_side(&bte_snd, arg + 1);
        const char* scn = opt(arg + 1, "scn");
        const char* auth = opt(arg + 1, "auth");
        snprintf(bte_snd_password, sizeof(bte_snd_password), "%s", auth ? auth : "");
        s.co = bte_snd_co;
        memcpy(s.peer, a, BD_ADDR_LEN);
        s.scn = scn ? (UINT8)atoi(scn) : 0;
        s.app_id = 1;
        BPP_StartSender(&s);
        return 0;
    }
    if (!strcmp(cmd, "bpp-sender-stop")) {
        BPP_StopSender();
        return 0;
    }
    if (!strcmp(cmd, "bpp-status")) {
        BPP_ConnStatusService();
        return 0;
    }
    if (!strcmp(cmd, "bpp-status-stop")) {
        BPP_DisconnStatusService();
        return 0;
    }
    if (!strcmp(cmd, "bpp-attrs") && arg[0])
        return BPP_GetPrAttrs((UINT32)strtoul(arg[0], NULL, 0), arg[1] ? (UINT8)atoi(arg[1]) : BPP_JOB_CHNL);
    if (!strcmp(cmd, "bpp-create-job")) {
        tBPP_JOB_ATTR j;
        memset(&j, 0, sizeof(j));
        j.cancel_on_lost_link = 2;
        const char* name = opt(arg, "name");
        const char* copies = opt(arg, "copies");
        j.job_name = name;
        j.user_name = "vmkd";
        j.doc_format = "text/plain";
        j.copies = copies ? (UINT32)strtoul(copies, NULL, 0) : 0;
        return BPP_CreateJob(&j, opt(arg, "precise") != NULL);
    }
    if (!strcmp(cmd, "bpp-send") && arg[0] && arg[1]) {
        const char* job = opt(arg + 2, "job");
        const char* ref = opt(arg + 2, "ref");
        return BPP_SendDoc(job ? (UINT32)strtoul(job, NULL, 0) : 0, arg[0], arg[1], ref && atoi(ref));
    }
    if (!strcmp(cmd, "bpp-event") && arg[0]) return BPP_GetEvent((UINT32)strtoul(arg[0], NULL, 0));
    if (!strcmp(cmd, "bpp-job-attrs") && arg[0])
        return BPP_GetJobAttrs(0xFFFFFFFF, (UINT32)strtoul(arg[0], NULL, 0), BPP_JOB_CHNL);
    if (!strcmp(cmd, "bpp-margins")) return BPP_GetMargin(arg[0] ? arg[0] : "iso_a4_210x297mm", 1);
    if (!strcmp(cmd, "bpp-cancel") && arg[0])
        return BPP_AbortDoc((UINT32)strtoul(arg[0], NULL, 0), arg[1] ? (UINT8)atoi(arg[1]) : BPP_JOB_CHNL);
    if (!strcmp(cmd, "bpp-abort")) return BPP_AbortDoc(0, BPP_JOB_CHNL);
    if (!strcmp(cmd, "bpp-trace") && arg[0]) return BPP_SetTraceLevel((UINT8)atoi(arg[0]));
    /* the printer's referenced-object client of instance 1 */
    if (!strcmp(cmd, "bpp-ref-connect")) {
        BPP_ConRefObjService(1);
        return 0;
    }
    if (!strcmp(cmd, "bpp-ref-disconnect")) {
        BPP_DisconRefObjService(1);
        return 0;
    }
    if (!strcmp(cmd, "bpp-ref-get") && arg[0] && arg[1] && arg[2] && arg[3]) {
        BPP_GetRefObj(1, arg[0], arg[1], (UINT32)strtoul(arg[2], NULL, 0), (UINT32)strtoul(arg[3], NULL, 0),
                      arg[4] ? (UINT8)atoi(arg[4]) : 1);
        return 0;
    }
    return -1;
}

}  // namespace

/* the commands are the daemon's own: registered before the stack starts */
namespace {
struct tBTE_REG {
    tBTE_REG() { btm_test_entry_set_ext(bte_exec); }
} bte_reg;
}  // namespace

#endif
