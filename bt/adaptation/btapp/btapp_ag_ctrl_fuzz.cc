// Both framework control handlers (SUB_AG and SUB_SCO) on arbitrary frames, interleaved with
// the gateway's events: every input byte string is a sequence of {kind, id, length,
// payload}. Nothing may read past a frame or leave the record inconsistent.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "btapp_ag_test_stubs.h"
#include "gki.h"
#include "vmk_if_server.h"

// Drives the control handlers, the event handler and the data path from one byte string, keeping a
// single registered gateway with handle 1 throughout. Each input starts from a reset, enable and
// register sequence, then its records are decoded one by one, and the record's first byte picks
// the entry point. State carries over from record to record within an input, so orders such as
// text before open or close before open are reached. The last id in this table is one that matches
// no named request.
static const UINT16 kIds[] = {VMKIF_CONNECT_REQ,
                              VMKIF_DISCONNECT_REQ,
                              VMKIF_LISTEN_REQ,
                              VMKIF_CONNECT_IND_ACK,
                              VMKIF_NOTIFY_SLC_ESTABLISHED,
                              VMKIF_DATA_CHAN_IND,
                              0x1234};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The buffer pools are set up once per process; the state reset below runs for each input.
    static bool init = [] {
        GKI_init();
        return true;
    }();
    (void)init;
    ag_adapt.reset();
    btapp_ag_enable();
    tBTA_AG reg;
    reg.reg.handle = 1;
    reg.reg.app_id = 0;
    btui_ag_cback(BTA_AG_REGISTER_EVT, &reg);
    // A record needs its three header bytes, so one or two left-over bytes end the loop. Bytes {2,
    // 0, 8} followed by only five more give kind 2 with len cut from 8 to 5.
    while (size >= 3) {
        UINT8 kind = data[0] % 6;
        UINT16 id = kIds[data[1] % (sizeof(kIds) / sizeof(kIds[0]))];
        size_t len = data[2] % 24;
        data += 3;
        size -= 3;
        if (len > size) len = size;
        std::vector<UINT8> payload(data, data + len);
        data += len;
        size -= len;
        if (kind <= 1) {
            if (id == VMKIF_DATA_CHAN_IND) {  // a local notice: always the server's record
                // The handler takes this notice as a struct, not as frame bytes, so a real one is
                // built: sub port 30 and a descriptor taken from the first payload byte, or 5 when
                // there is none.
                tVMKIF_DATA_CHAN_IND ind = {30, len ? (INT32)payload[0] : 5};
                if (kind == 0)
                    btapp_ag_on_rx_ctrl(SUB_AG, id, (UINT8*)&ind);
                else
                    btapp_ag_on_rx_sco_ctrl(SUB_SCO, id, (UINT8*)&ind);
                continue;
            }
            Frame f(id, payload);
            if (kind == 0)
                btapp_ag_on_rx_ctrl(SUB_AG, id, f.payload());
            else
                btapp_ag_on_rx_sco_ctrl(SUB_SCO, id, f.payload());
        } else if (kind == 2) {
            tBTAPP_AG_OPEN_MSG* m = (tBTAPP_AG_OPEN_MSG*)GKI_getbuf(sizeof(*m));
            if (m == NULL) continue;
            memset(m, 0, sizeof(*m));
            m->hdr.event = 0x0205;
            m->hdr.layer_specific = BTA_AG_OPEN_EVT;
            m->handle = 1;
            // Shorter payloads leave the address all zero from the memset. Byte 6 picks the
            // service by its low bit and byte 7 gives a status of 0 to 2.
            if (len >= 6) memcpy(m->bd_addr, payload.data(), 6);
            m->service_id = len > 6 && (payload[6] & 1) ? BTA_HSP_SERVICE_ID : BTA_HFP_SERVICE_ID;
            m->status = len > 7 ? payload[7] % 3 : 0;
            // A nonzero return hands the buffer back to the caller to free; on zero the handler
            // has kept it, and freeing it here would be a double free.
            if (BTAPP_AgHandleEvents(&m->hdr)) GKI_freebuf(m);
        } else if (kind == 3) {
            tBTAPP_AG_HDR_MSG* m = (tBTAPP_AG_HDR_MSG*)GKI_getbuf(sizeof(*m));
            if (m == NULL) continue;
            memset(m, 0, sizeof(*m));
            m->hdr.event = 0x0205;
            static const UINT16 evs[] = {BTA_AG_CLOSE_EVT, BTA_AG_AUDIO_OPEN_EVT, BTA_AG_AUDIO_CLOSE_EVT, 99};
            m->hdr.layer_specific = evs[len % 4];
            // Handles 0 and 2 were never registered, so events for an unknown gateway are covered
            // too.
            m->handle = len > 0 ? payload[0] % 3 : 1;
            if (BTAPP_AgHandleEvents(&m->hdr)) GKI_freebuf(m);
        } else if (kind == 4) {
            tBTA_AG_CO_TX_MSG* m = (tBTA_AG_CO_TX_MSG*)GKI_getbuf((UINT16)(sizeof(*m) + len));
            if (m == NULL) continue;
            m->hdr.event = 0x0205;
            m->hdr.layer_specific = BTA_AG_CO_TX_WRITE_EVT;
            m->handle = 1;
            m->len = (UINT16)len;
            // An empty vector may return a null data pointer, so the copy is skipped for length 0.
            if (len) memcpy(m->data, payload.data(), len);
            if (BTAPP_AgHandleEvents(&m->hdr)) GKI_freebuf(m);
        } else {
            if (len) btapp_ag_on_rx_data(payload[0], payload.data(), (int)len);
        }
        tBTAPP_AG_CONN_INFO* c = btapp_ag_get_conn_info();
        // A bound connection, one whose rf_chan is not -1, must belong to handle 1, the only one
        // registered. The abort makes the fuzzer keep the input.
        if (c->rf_chan != -1 && c->ag_handle != 1) abort();
    }
    btapp_ag_reset();
    return 0;
}
