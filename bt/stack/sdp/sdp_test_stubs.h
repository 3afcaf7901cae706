/* What SDP sends and asks for, as the tests see it in place of L2CAP and the timers. */
#ifndef SDP_TEST_STUBS_H
#define SDP_TEST_STUBS_H

#include <vector>

#include "sdp_int.h"

struct SdpSent {
    UINT16 cid;
    std::vector<UINT8> pdu;
};
extern std::vector<SdpSent> sdp_test_sent;
extern int sdp_test_timer_starts;
extern std::vector<UINT16> sdp_test_disconnects;

/* What went to the protocol-trace gates: each PDU with its direction and fragment flag,
 * and each full attribute list. */
struct SdpTraced {
    std::vector<UINT8> pdu;
    BOOLEAN rcvd;
    BOOLEAN fragment;
};
extern bool sdp_test_trace_record; /* off by default: the fuzzers link these too */
extern std::vector<SdpTraced> sdp_test_traced;
extern std::vector<std::vector<UINT8>> sdp_test_full_lists;

/* A server connection in the connected state with the given peer MTU. */
tCONN_CB* sdp_test_server_conn(UINT16 cid, UINT16 mtu);
/* Delivers one request PDU to the connection's server side. */
void sdp_test_request(tCONN_CB* p_ccb, const std::vector<UINT8>& pdu);
/* Plays a peer's answers to the search of p_db just asked for: PDUs, each after a length
 * byte, until the search ends (or the bytes do); then the channel closes, which reports the
 * result to the search's caller. What was sent and the disconnects are cleared after. */
void sdp_test_answer_search(tSDP_DISCOVERY_DB* p_db, const UINT8* data, size_t size);

#endif
