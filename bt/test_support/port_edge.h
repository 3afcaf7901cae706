// RFCOMM's port interface as the layers over it call it (OBEX, the SIM Access server), for
// their unit tests and fuzz targets when they link the layer without RFCOMM below: the
// port's bytes come as the test queues them, every write, flow control change and removal
// is recorded in `bt_edge::port`, and the event callback the layer set is kept for the test
// to call. In pipe mode what one port writes, the port paired with it reads. The buffer
// paths (PORT_Read, PORT_Write), the line (PORT_Control, the modem status, errors, the
// queue's status) and the port's settings answer as the test sets and are recorded too.
// For tests and fuzz targets alike (no test framework here).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "port_api.h"

namespace bt_edge {

struct PortRecord {
    // what reads find: the queued pieces first, each read taking from one piece alone; then
    // the byte stream, each read bounded by the next of `chunks` (then unbounded)
    std::deque<std::vector<UINT8>> pieces;
    std::deque<UINT8> rx;
    std::vector<UINT16> chunks;
    size_t reads = 0;  // reads of the byte stream
    // writes
    std::vector<UINT8> tx;                   // every byte taken, in order
    std::vector<std::vector<UINT8>> writes;  // what each write took
    UINT16 write_limit = 0xFFFF;             // the most one write takes
    std::vector<BOOLEAN> flow;               // flow control calls, data enabled or not
    std::map<UINT16, bool> stopped;          // the port told its peer to stop sending
    // connections
    int create_rc = PORT_SUCCESS;  // what RFCOMM_CreateConnection answers
    UINT8 create_scn = 0;
    UINT16 mtu = 0;
    BOOLEAN is_server = FALSE;
    std::vector<UINT8> create_addr;
    UINT16 next_handle = 5;        // the handle the next connection gets
    bool handle_advances = true;   // each connection gets the next handle, or all the same
    int remove_rc = PORT_SUCCESS;  // what the removals answer
    int removed = 0;               // connections and servers removed
    int servers_removed = 0;       // of those, the servers (they also stop listening)
    std::vector<UINT16> removed_conn, removed_server;
    // each connection made, by handle, until it is removed as a server (a removed client's
    // stays, for the management callback that reports its end)
    struct Conn {
        BOOLEAN is_server;
        UINT8 scn;
        tPORT_CALLBACK* mgmt;
        UINT16 uuid;
    };
    std::map<UINT16, Conn> conns;
    tPORT_CALLBACK* event_cb = nullptr;                   // the last event callback set
    UINT32 mask = 0;                                      // and the last event mask
    std::map<UINT16, tPORT_CALLBACK*> event_cbs;          // the same by port
    std::map<UINT16, UINT32> masks;                       //
    std::map<UINT16, tPORT_DATA_CALLBACK*> data_cbs;      // data callbacks set, by port
    int check_rc = PORT_SUCCESS;                          // what PORT_CheckConnection answers
    BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};  // the peer it names
    // the buffer paths: what each PORT_Read answers in turn (a success with a fresh empty
    // buffer), then success without a buffer; the port of each PORT_Write (its buffer freed)
    std::deque<int> buf_reads;
    std::vector<UINT16> buf_writes;
    // the line
    std::vector<UINT8> controls;  // PORT_Control signals, in order
    UINT8 modem = 0;              // what PORT_GetModemStatus gives (PORT_DTRDSR_ON, ...)
    int clear_errors = 0;         // PORT_ClearError calls (no error is ever held)
    UINT16 queue_mtu = 0;         // the MTU PORT_GetQueueStatus gives
    // the port's settings, by port (PORT_SetState's; all zero until set), and what
    // PORT_GetRxQueueCnt gives
    std::map<UINT16, tPORT_STATE> states;
    UINT16 rx_queue = 0;
    // by port, instead of the one stream and record above, when `by_port` is set: what each
    // port reads, what each wrote, and the peer each names (the one above when not given)
    bool by_port = false;
    std::map<UINT16, std::string> rx_of, tx_of;
    std::map<UINT16, std::vector<UINT8>> peer_of;
    // pipe mode
    bool pipe = false;
    std::map<UINT16, UINT16> pipe_peer;         // port, the port its writes reach
    std::map<UINT16, std::deque<UINT8>> inbox;  // port, what it has to read
    size_t inbox_cap = 65536;                   // bytes RFCOMM holds for a reader before the writer waits
};
extern PortRecord port;

// A fresh record.
void port_reset();

}  // namespace bt_edge
