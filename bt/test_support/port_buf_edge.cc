// The recorded stand-in for RFCOMM's buffer paths, line calls and port settings (see
// port_edge.h); in a file of its own, so that a test that plays these calls itself links the
// rest alone.
#include <string.h>

#include "gki.h"
#include "port_edge.h"

using bt_edge::port;

// Plays RFCOMM's buffer, line and settings calls on the shared port record, with each call here
// returning PORT_SUCCESS except PORT_Read, whose results the test can queue. Setters store what
// they are given, and getters give back what the test or an earlier PORT_SetState left there.
int PORT_SetDataCallback(UINT16 handle, tPORT_DATA_CALLBACK* p_cb) {
    port.data_cbs[handle] = p_cb;
    return PORT_SUCCESS;
}
int PORT_Read(UINT16, BT_HDR** pp_buf) {
    *pp_buf = nullptr;
    // With nothing queued, a read succeeds with a null buffer, so callers must check the pointer
    // as well as the result.
    if (port.buf_reads.empty()) return PORT_SUCCESS;
    int rc = port.buf_reads.front();
    port.buf_reads.pop_front();
    // Only a queued success carries a buffer, which the caller then owns; its zeroed header makes
    // len 0. Other codes leave the pointer null.
    if (rc == PORT_SUCCESS) {
        *pp_buf = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 8);
        memset(*pp_buf, 0, sizeof(BT_HDR));
    }
    return rc;
}
int PORT_Write(UINT16 handle, BT_HDR* p_buf) {
    port.buf_writes.push_back(handle);
    GKI_freebuf(p_buf);
    return PORT_SUCCESS;
}
int PORT_Control(UINT16, UINT8 signal) {
    port.controls.push_back(signal);
    return PORT_SUCCESS;
}
int PORT_GetModemStatus(UINT16, UINT8* p_signal) {
    *p_signal = port.modem;
    return PORT_SUCCESS;
}
int PORT_ClearError(UINT16, UINT16* p_errors, tPORT_STATUS* p_status) {
    port.clear_errors++;
    *p_errors = 0;
    // The status is optional here, while p_errors must be valid.
    if (p_status) {
        memset(p_status, 0, sizeof(*p_status));
        p_status->mtu_size = port.queue_mtu;
    }
    return PORT_SUCCESS;
}
int PORT_GetQueueStatus(UINT16, tPORT_STATUS* p_status) {
    memset(p_status, 0, sizeof(*p_status));
    p_status->mtu_size = port.queue_mtu;
    return PORT_SUCCESS;
}
int PORT_GetState(UINT16 handle, tPORT_STATE* p_settings) {
    auto it = port.states.find(handle);
    if (it == port.states.end())
        memset(p_settings, 0, sizeof(*p_settings));
    else
        *p_settings = it->second;
    return PORT_SUCCESS;
}
int PORT_SetState(UINT16 handle, tPORT_STATE* p_settings) {
    port.states[handle] = *p_settings;
    return PORT_SUCCESS;
}
int PORT_GetRxQueueCnt(UINT16, UINT16* p_rx_queue_count) {
    *p_rx_queue_count = port.rx_queue;
    return PORT_SUCCESS;
}
