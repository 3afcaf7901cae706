// The RFCOMM port calls and stack-task timers as OBEX's tests and fuzzers see them: a
// scripted port whose reads, writes and flow control are recorded. The AMP manager, L2CAP
// and the device manager below OBEX over L2CAP are the shared recorded edges.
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
    int check_rc = PORT_SUCCESS;  // what PORT_CheckConnection answers
};

extern ObxPort obx_test_port;
