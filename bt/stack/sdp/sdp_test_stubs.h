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

/* A server connection in the connected state with the given peer MTU. */
tCONN_CB* sdp_test_server_conn(UINT16 cid, UINT16 mtu);
/* Delivers one request PDU to the connection's server side. */
void sdp_test_request(tCONN_CB* p_ccb, const std::vector<UINT8>& pdu);

#endif
