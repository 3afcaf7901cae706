// Any bytes as a run of request packets into a connected responder: Gets, Puts (final or
// not), Aborts and a close, each packet's headers from the input, with an application that
// answers every request and file call-outs that answer from memory, at once or after the
// next packet. The responder never reads or writes outside its packets and records, leaks
// nothing, and keeps one operation at a time.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <vector>

#include "bip_int.h"
#include "btu_timer_edge.h"
#include "goep_edge.h"
#include "sdp_api_edge.h"
#include "gap_api.h"
#include "gki.h"
#include "goep_api.h"

namespace {

struct Step {
    std::vector<UINT8> bytes;  // a message and its parameters, as the stack task gets them
};
std::deque<Step> later;   // messages for after the current one, as the mailbox holds them
std::vector<UINT8> file;  // the one file the call-outs know
size_t file_at;
bool file_open;
int open_fd_count;

void post(UINT8 cmd, UINT8 op, const void* p, size_t n) {
    Step s;
    s.bytes.resize(sizeof(tBIP_MSG) + n);
    tBIP_MSG* m = (tBIP_MSG*)s.bytes.data();
    memset(m, 0, sizeof *m);
    m->hdr.event = BIP_MSG_EVT(BIP_IND_RESPONDER, cmd);
    m->hdr.layer_specific = op;
    if (n) memcpy(s.bytes.data() + sizeof(tBIP_MSG), p, n);
    later.push_back(s);
}

void post_fs(UINT16 evt, INT32 fd, UINT16 status, UINT16 n, UINT32 size) {
    Step s;
    s.bytes.resize(sizeof(tBIP_FS_MSG));
    tBIP_FS_MSG* f = (tBIP_FS_MSG*)s.bytes.data();
    memset(f, 0, sizeof *f);
    f->hdr.event = evt;
    f->fd = fd;
    f->status = status;
    f->num_read = n;
    f->file_size = size;
    later.push_back(s);
}

void fs_open(const char*, UINT16 flags, UINT32, UINT16 evt, UINT8) {
    bool ok = !file.empty() && file[0] != 0xFF;
    if (ok) {
        file_open = true;
        open_fd_count++;
        file_at = 0;
    }
    post_fs(evt, ok ? 3 : -1, ok ? 0 : 1, 0, flags ? 0 : (UINT32)file.size());
}
void fs_close(INT32 fd, UINT8) {
    if (fd != 3 || !file_open) __builtin_trap(); /* closed only what was opened, once */
    file_open = false;
    open_fd_count--;
}
void fs_read(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    if (fd != 3) __builtin_trap();
    size_t k = file.size() - file_at < n ? file.size() - file_at : n;
    memcpy(p, file.data() + file_at, k); /* into the packet's body room */
    file_at += k;
    post_fs(evt, fd, k < n ? BIP_FS_EOF : BIP_FS_OK, (UINT16)k, 0);
}
void fs_write(INT32 fd, UINT8* p, UINT16 n, UINT16 evt, UINT8) {
    volatile UINT8 sum = 0;
    for (UINT16 i = 0; i < n; i++) sum = (UINT8)(sum + p[i]); /* the body is readable */
    (void)sum;
    post_fs(evt, fd, (file.size() > 1 && file[1] == 0xEE) ? 1 : 0, 0, 0);
}
void fs_seek(INT32 fd, INT32 off, UINT8, UINT8) {
    if (fd != 3) __builtin_trap();
    file_at = (size_t)off < file.size() ? (size_t)off : file.size();
}

/* the application answers each request as a simple responder would */
void app(UINT8 evt, void* data, UINT8) {
    static const char name[] = "f.jpg";
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_RESPONDER];
    switch (evt) {
        case 8: {
            tBIP_CAPABILITIES c;
            memset(&c, 0, sizeof c);
            c.elems = BIP_CAPS_PREFERRED;
            strcpy(c.preferred.encoding, "JPEG");
            c.preferred.pixel = {640, 480, 0, 0};
            post(BIP_API_GET, BIP_OP_GET_CAPS, &c, sizeof c);
            break;
        }
        case 9: {
            static tBIP_LIST_ENTRY e[40];
            for (int i = 0; i < 40; i++) snprintf(e[i].handle, sizeof e[i].handle, "%07d", i);
            tBIP_LIST_RSP l;
            memset(&l, 0, sizeof l);
            l.nb_handles = 40;
            l.p_entries = e; /* the API copies them; here they stay */
            post(BIP_API_GET, BIP_OP_GET_LIST, &l, sizeof l);
            break;
        }
        case 10: {
            tBIP_PROPS_RSP r;
            memset(&r, 0, sizeof r);
            strcpy(r.props.handle, "0000001");
            strcpy(r.props.native.encoding, "JPEG");
            r.props.native.pixel = {640, 480, 0, 0};
            r.rsp_code = OBX_RSP_OK;
            post(BIP_API_GET, BIP_OP_GET_PROPS, &r, sizeof r);
            break;
        }
        case 11:
        case 12:
        case 13: {
            tBIP_FILE_RSP f;
            memset(&f, 0, sizeof f);
            strcpy(f.file, name);
            f.rsp_code = OBX_RSP_OK;
            post(BIP_API_GET, p->op, &f, sizeof f);
            break;
        }
        case 15: {
            UINT8 code = OBX_RSP_OK;
            post(BIP_API_PUT, BIP_OP_DELETE, &code, 1);
            break;
        }
        case 17: {
            UINT8 code = 0;
            post(BIP_API_GET, BIP_OP_GET_STATUS, &code, 1);
            break;
        }
        case 18:
        case 19:
        case 20:
        case 22:
            post(BIP_API_PUT, BIP_OP_STORE_NAME, name, sizeof name);
            break;
        case 21: {
            tBIP_HANDLE_RSP h;
            memset(&h, 0, sizeof h);
            strcpy(h.handle, "0000002");
            h.rsp_code = OBX_RSP_OK;
            post(BIP_API_PUT, BIP_OP_REMOTE_DISPLAY, &h, sizeof h);
            break;
        }
        case 14: /* the body is stored: the operation's own answer */
            if (data == NULL && p->op >= BIP_OP_PUT_IMAGE && p->op <= BIP_OP_START_ARCHIVE) {
                tBIP_HANDLE_RSP h;
                memset(&h, 0, sizeof h);
                strcpy(h.handle, "0000003");
                h.rsp_code = OBX_RSP_OK;
                post(BIP_API_PUT, p->op, &h, sizeof h);
            }
            break;
    }
}

void run(Step& s) {
    tBIP_MSG* m = (tBIP_MSG*)s.bytes.data();
    if (s.bytes.size() > sizeof(tBIP_MSG) && (m->hdr.event & 0x1F) >= BIP_API_START)
        m->p_param = s.bytes.data() + sizeof(tBIP_MSG);
    bip_proc_btu_event(&m->hdr);
}

void drain() {
    for (int guard = 0; guard < 100000 && !later.empty(); guard++) {
        Step s = later.front();
        later.pop_front();
        run(s);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        OBX_Init();
        return true;
    }();
    (void)init;
    if (size < 2 || size > 6000) return 0;
    bt_edge::btu_timers_reset();  // what the last input left in the edges is not kept
    bt_edge::goep_reset();
    bt_edge::sdp_api_reset();
    BIP_Init();
    BIP_SetFsCbacks(fs_open, fs_close, fs_read, fs_write, fs_seek);
    later.clear();
    file.assign(data, data + (data[0] % 200 < size ? data[0] % 200 : size));
    file_open = false;
    open_fd_count = 0;
    /* a responder of every service, connected for one chosen by the input */
    tBIP_ROLE* p = &bip_cb.role[BIP_IND_RESPONDER];
    p->p_cback = app;
    p->role_handle = BIP_RESPONDER_HANDLE;
    p->state = 3; /* SS_CONN */
    p->service = (UINT8)(1 + data[1] % 6);
    p->fns = 0x1FFFF & bip_rr_max_funcs[p->service - 1];
    size_t at = 2;
    while (at + 2 <= size) {
        UINT8 kind = data[at], n = data[at + 1];
        at += 2;
        if (n > size - at) n = (UINT8)(size - at);
        UINT8 cmd = BIP_OBX_EVT;
        UINT8 evt = OBX_GET_REQ_EVT;
        switch (kind & 7) {
            case 1:
            case 2:
                evt = OBX_PUT_REQ_EVT;
                break;
            case 3:
                evt = OBX_ABORT_REQ_EVT;
                break;
            case 4:
                cmd = BIP_OBX_CLOSE;
                evt = OBX_CLOSE_IND_EVT;
                break;
            case 5:
                evt = OBX_DISCONNECT_REQ_EVT;
                break;
        }
        UINT16 len = (UINT16)(n + 3);
        BT_HDR* pkt = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + 8 + len));
        if (pkt == NULL) break;
        pkt->event = evt;
        pkt->offset = 8;
        pkt->len = len;
        pkt->layer_specific = 0;
        UINT8* d = (UINT8*)(pkt + 1) + 8;
        d[0] = (UINT8)(evt == OBX_PUT_REQ_EVT ? 0x02 : 0x83);
        d[1] = (UINT8)(len >> 8);
        d[2] = (UINT8)len;
        memcpy(d + 3, data + at, n);
        at += n;
        tBIP_MSG m;
        memset(&m, 0, sizeof m);
        m.hdr.event = BIP_MSG_EVT(BIP_IND_RESPONDER, cmd);
        m.obx_handle = 0; /* no OBEX session: every answer is dropped there */
        m.obx_evt = evt;
        m.data.put.final = (kind & 7) == 2 || (kind & 0x80);
        m.data.put.type = (kind & 0x40) ? 1 : 0;
        m.p_pkt = pkt;
        bip_proc_btu_event(&m.hdr);
        /* the call-outs' and the application's answers now, or after the next packet */
        if (!(kind & 0x20)) drain();
        if (p->state == 0 || p->state == 1) p->state = 3; /* connected again after a close */
    }
    drain();
    /* what is left of an operation goes with the connection */
    tBIP_MSG m;
    memset(&m, 0, sizeof m);
    m.hdr.event = BIP_MSG_EVT(BIP_IND_RESPONDER, BIP_OBX_CLOSE);
    bip_proc_btu_event(&m.hdr);
    drain();
    if (p->state == 1) p->state = 3;
    bip_run(BIP_IND_RESPONDER, BIP_API_STOP, NULL);
    drain();
    p->state = 1;
    bip_run(BIP_IND_RESPONDER, BIP_API_STOP, NULL);
    drain();
    later.clear();
    if (open_fd_count != 0 || file_open) __builtin_trap(); /* every file opened was closed */
    return 0;
}
