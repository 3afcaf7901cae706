// The RFCOMM port calls and stack-task timers as OBEX's tests and fuzzers see them: a
// scripted port whose reads, writes and flow control are recorded.
#pragma once

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "amp_api.h"
#include "bt_types.h"
#include "btm_int.h"
#include "l2c_api.h"
#include "port_api.h"

// The AMP manager's channel calls as OBEX over L2CAP makes them: what was asked is recorded,
// and the callbacks OBEX registered are kept for the test to drive. In pipe mode a write on
// one channel arrives as a data indication on the channel paired with it.
struct ObxL2c {
    std::map<UINT16, const tAMP_CLIENT_CBACKS*> reg;  // PSM given, its callbacks
    std::vector<UINT16> deregistered;
    UINT16 reg_psm_rc = 0;  // the PSM AMP_Register answers, 0: the one asked for
    bool reg_fail = false;
    UINT16 next_cid = 0x40;
    std::vector<std::pair<UINT16, UINT16>> connect_reqs;  // PSM, channel given
    std::vector<l2c_ertm_info> ertm;                      // with every connect request and response
    std::vector<std::pair<UINT16, UINT16>> connect_rsps;  // channel, result
    std::map<UINT16, UINT16> psm_of;                      // channel, the PSM it runs on
    std::vector<std::pair<UINT16, l2c_cfg_info>> cfg_reqs, cfg_rsps;
    std::map<UINT16, std::vector<std::vector<UINT8>>> writes;  // channel, one entry per SDU
    std::vector<UINT8> write_rcs;                              // answers of the next writes (then success)
    std::vector<UINT16> disc_reqs, disc_rsps;
    std::vector<std::pair<UINT16, BOOLEAN>> flow;
    int sec_calls = 0;
    UINT8 sec_result = 0;
    bool sec_async = false;  // keep the security callback for the test to run
    tBTM_SEC_CBACK* sec_cb = nullptr;
    void* sec_ref = nullptr;
    BD_ADDR sec_addr;
    bool pipe = false;
    std::map<UINT16, UINT16> peer;  // channel, the channel its writes reach
    int cong_every = 0;             // every n-th write answers congested
    int write_count = 0;
    std::vector<UINT16> congested;  // channels told congested, not yet cleared
};

struct ObxPort {
    std::deque<UINT8> rx;
    std::vector<UINT16> chunks;  // how many bytes each read may give at most (then unbounded)
    size_t reads = 0;
    std::vector<UINT8> tx;
    UINT16 write_limit = 0xFFFF;
    std::vector<BOOLEAN> flow;
    int removed = 0;
    int servers_removed = 0; /* of removed, those that also stopped listening */
    int create_rc = PORT_SUCCESS;
    UINT16 mtu = 0;
    BOOLEAN is_server = FALSE;
    UINT32 mask = 0;
    UINT16 next_handle = 5;
    // pipe mode: what one port writes, the port paired with it reads
    bool pipe = false;
    std::map<UINT16, UINT16> peer;
    std::map<UINT16, std::deque<UINT8>> inbox;
    size_t inbox_cap = 65536;                       // bytes RFCOMM holds for a reader before the writer waits
    std::map<UINT16, bool> stopped;                 // the port told its peer to stop sending
    std::vector<std::pair<UINT16, UINT32>> timers;  // type, seconds
    std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> running;  // timers started and not stopped, their seconds
    int stops = 0;
    int check_rc = PORT_SUCCESS;                          // what PORT_CheckConnection answers
    UINT8 ctrl_id = 0;                                    // the controller AMP names for a peer
    std::vector<std::pair<UINT16, UINT32>> amp_criteria;  // UUID, criteria given to AMP
};

extern ObxPort obx_test_port;
extern ObxL2c obx_test_l2c;
