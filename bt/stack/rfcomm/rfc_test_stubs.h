/* The AMP manager's channel calls, L2CAP, security and the stack task's timers as
 * RFCOMM's tests and fuzzers see them:
 * what RFCOMM sends and asks for is recorded; a test plays the peer. */
#ifndef RFC_TEST_STUBS_H
#define RFC_TEST_STUBS_H

#include <map>
#include <vector>

#include "rfc_int.h"

struct RfcSent {
    UINT16 lcid;
    std::vector<UINT8> frame;
};
struct RfcL2cCall {
    char what; /* 'C' connect req, 'R' connect rsp, 'q' config req, 'r' config rsp, 'D' disconnect */
    UINT16 lcid;
    UINT16 value; /* result, or the MTU of a configuration request */
};

extern std::vector<RfcSent> rfc_test_sent;
extern std::vector<RfcL2cCall> rfc_test_l2c;
extern std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> rfc_test_timers; /* running timers, seconds */
extern UINT16 rfc_test_next_lcid;
extern UINT8 rfc_test_dw_result;    /* what L2CA_DataWrite answers */
extern int rfc_test_sec_mode;       /* 0 answer at once, 1 hold the request */
extern UINT8 rfc_test_sec_result;   /* the answer */
extern UINT16 rfc_test_packet_size; /* the baseband packet size toward the peer */
extern int rfc_test_sec_requests;

void rfc_test_reset(void);
/* Runs a timer's expiry as the stack task would. */
void rfc_test_fire(tGKI_TIMER_LIST_ENTRY* p_tle);
/* Delivers received bytes on a channel. */
void rfc_test_rx(UINT16 lcid, const std::vector<UINT8>& bytes);

#endif
