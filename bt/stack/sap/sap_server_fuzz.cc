// The SIM Access server fed by a client's bytes in reads of any size, with the user
// answering each request at once in turn; the first byte picks the size the user grants.
#include <string.h>

#include "gki_int.h"
#include "sap_test_stubs.h"

// The server calls this for each request, and the response is made before the callback returns, so
// the server is re-entered while it is still handing out the request.
static void answer(UINT8 event, void* p_data) {
    switch (event) {
        case SAP_CONNECT_REQ_EVT: {
            UINT16 size = *(UINT16*)p_data;
            // Sizes of 32 to 300 are accepted: 31 is refused with 32 offered, 301 with 300
            // offered, and an odd size such as 33 picks the ongoing-call status.
            if (size < 32)
                SAP_ConnectRsp(SAP_CONN_MSG_SIZE_TOO_SMALL, 32, 1);
            else if (size > 300)
                SAP_ConnectRsp(SAP_CONN_MSG_SIZE_NOT_SUPPORTED, 300, 1);
            else
                SAP_ConnectRsp((UINT8)(size & 1 ? SAP_CONN_OK_ONGOING_CALL : SAP_CONN_OK), size, 1);
            break;
        }
        case SAP_DISCONNECT_REQ_EVT:
            SAP_DisconnectRsp();
            break;
        case SAP_TRANSFER_APDU_REQ_EVT: {
            BT_HDR* req = (BT_HDR*)p_data;
            // The request's buffer is owned here and freed once echoed; b may be NULL and is
            // passed on as it is.
            BT_HDR* b = SAP_GetMsgBuf(req->len);
            if (b && req->len) memcpy(BT_HDR_DATA(b) + b->offset, BT_HDR_DATA(req) + req->offset, req->len);
            GKI_freebuf(req);
            SAP_TransferApduRsp(0, b);
            break;
        }
        case SAP_TRANSFER_ATR_REQ_EVT: {
            BT_HDR* b = SAP_GetMsgBuf(5);
            SAP_TransferAtrRsp(0, b);
            break;
        }
        case SAP_POWER_SIM_ON_REQ_EVT:
            SAP_PowerSimOnRsp(0);
            break;
        case SAP_POWER_SIM_OFF_REQ_EVT:
            SAP_PowerSimOffRsp(0);
            break;
        case SAP_RESET_SIM_REQ_EVT:
            SAP_ResetSimRsp(0);
            break;
        case SAP_CARD_READER_STATUS_REQ_EVT:
            SAP_CardReaderStatusRsp(0, 0xC3);
            break;
        default:
            break;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool gki = false;
    if (!gki) {
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
    }
    gki = true;
    if (size < 1) return 0;
    sap_fake_reset();
    SAP_Init();
    tSAP_REG reg = {answer, 127, 3, 0x37, "SIM Access", (UINT16)(data[0] * 2)};
    SAP_StartServer(&reg);
    sap_fake_port_event(SAP_PORT_EV_CONNECTED);
    size_t off = 1;
    while (off < size) {
        // Each piece starts with its length byte, taken as 1 to 79; a remainder of 0, as from 80,
        // counts as 1.
        size_t n = data[off] % 80 ? data[off] % 80 : 1;
        off++;
        if (n > size - off) n = size - off;
        sap_fake_receive({std::vector<UINT8>(data + off, data + off + n)});
        off += n;
        // When a piece ends in 0xEE and more input follows, the timer and a status indication come
        // between two reads.
        if (off < size && data[off - 1] == 0xEE) {
            sap_fake_fire_timer();
            SAP_StatusInd(3);
        }
    }
    // The link drops first, then the server stops, posted events run, and last the parser lets go
    // of a half-read message.
    sap_fake_port_event(SAP_PORT_EV_CONNECT_ERR);
    SAP_StopServer();
    sap_fake_run_posted();
    sap_util_parser_reset(&sap_cb.rx);
    return 0;
}
