/* The dial-up port's modem emulator. */
#include "btapp_dg_modem.h"

#include <ctype.h>
#include <string.h>

#include "bt_trace.h"

static const char k_ok[] = "\r\nOK\r\n";
static const char k_connect[] = "\r\nCONNECT\r\n";
static const char k_busy[] = "\r\nBUSY\r\n";
static const char k_client_server[] = "CLIENTSERVER\r";

/* the bytes read from the flag on: the LCP code sits at byte 7 after it */
#define BTAPP_PPP_MIN_FROM_FLAG 8

static BOOLEAN begins_with(const UINT8* p, int len, const char* word) {
    int n = (int)strlen(word);
    if (len < n) return FALSE;
    for (int i = 0; i < n; i++)
        if (toupper(p[i]) != word[i]) return FALSE;
    return TRUE;
}

static void answer(int port, const tBTAPP_DG_MODEM_IO* p_io, const char* s, size_t n) {
    if (p_io->answer != NULL) p_io->answer(port, (const UINT8*)s, (UINT16)n);
}

static int ppp_frame(const UINT8* p) {
    UINT16 prot;
    if (p[2] == BTAPP_PPP_ESC) {
        APPL_TRACE_DEBUG("Found ctrl esc");
        prot = (UINT16)((p[4] << 8) | p[5]);
    } else {
        prot = (UINT16)((p[3] << 8) | p[4]);
    }
    APPL_TRACE_DEBUG("prot : %x", prot);
    APPL_TRACE_DEBUG("ppp packet : ");
    if (prot != BTAPP_PPP_LCP) {
        APPL_TRACE_DEBUG("Unknown PPP prot type [%d]", prot);
        return 0;
    }
    UINT8 code = p[7] ^ 0x20;
    if (code == 1) {
        APPL_TRACE_DEBUG("Found PPP Connect, start pppd");
        return 1;
    }
    if (code == 5) {
        APPL_TRACE_DEBUG("Found PPP Terminate, restart modem emulator");
        return 0;
    }
    APPL_TRACE_DEBUG("Unknown PPP LCP type [%d]", code);
    return 1;
}

int fake_modem(int port, const UINT8* p_data, int len, const tBTAPP_DG_MODEM_IO* p_io) {
    if (p_data == NULL || len <= 0) return 0;
    for (int i = 0; len - i >= BTAPP_PPP_MIN_FROM_FLAG; i++)
        if (p_data[i] == BTAPP_PPP_FLAG) return ppp_frame(p_data + i);
    if (begins_with(p_data, len, "ATD")) {
        APPL_TRACE_DEBUG("Got ATD");
        if (p_io->call_active != NULL && p_io->call_active()) {
            APPL_TRACE_DEBUG("Call currently active - do not allow DUN connection");
            answer(port, p_io, k_busy, sizeof(k_busy) - 1);
            return 0;
        }
        if (p_io->set_dcd != NULL) p_io->set_dcd(port);
        answer(port, p_io, k_connect, sizeof(k_connect) - 1);
        APPL_TRACE_DEBUG("Modem connected!");
        return 1;
    }
    if (begins_with(p_data, len, "CLIENT")) {
        APPL_TRACE_DEBUG("Got CLIENT");
        answer(port, p_io, k_client_server, sizeof(k_client_server) - 1);
        APPL_TRACE_DEBUG("Nullmodem connected!");
        return 1;
    }
    APPL_TRACE_DEBUG("Modem emulator replies OK");
    answer(port, p_io, k_ok, sizeof(k_ok) - 1);
    return 0;
}
