// The recorded stand-in for RFCOMM's port interface (see port_edge.h).
#include "port_edge.h"

#include <string.h>

#include "edge_calls.h"

#include <algorithm>

namespace bt_edge {

// Simulates RFCOMM ports on one global record that the test fills and inspects. Reads and writes
// pick their storage by mode: by_port is tested first, then pipe, then the shared streams.
// Connection calls hand out handles and keep the callbacks for the test to call, since nothing
// here invokes them.
PortRecord port;

void port_reset() {
    port = PortRecord();
}

}  // namespace bt_edge

using bt_edge::port;

int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    UINT16 n = 0;
    if (port.by_port) {
        std::string& q = port.rx_of[handle];
        n = (UINT16)std::min<size_t>(max_len, q.size());
        if (n) memcpy(p_data, q.data(), n);
        q.erase(0, n);
    } else if (port.pipe) {
        auto& q = port.inbox[handle];
        while (n < max_len && !q.empty()) {
            p_data[n++] = (char)q.front();
            q.pop_front();
        }
    } else if (!port.pieces.empty()) {
        // A read never crosses into the next piece: pieces of 5 and 3 bytes read with max_len 8
        // give 5, then 3. An empty piece yields one read of 0 bytes.
        auto& f = port.pieces.front();
        n = (UINT16)std::min<size_t>(max_len, f.size());
        if (n) memcpy(p_data, f.data(), n);
        f.erase(f.begin(), f.begin() + n);
        if (f.empty()) port.pieces.pop_front();
    } else {
        UINT16 lim = max_len;
        // The read counter indexes chunks and advances even when no bytes are waiting. With chunks
        // {2, 4}, 10 bytes queued and max_len 8, reads return 2, 4 and 4.
        if (port.reads < port.chunks.size() && port.chunks[port.reads] < lim) lim = port.chunks[port.reads];
        port.reads++;
        while (n < lim && !port.rx.empty()) {
            p_data[n++] = (char)port.rx.front();
            port.rx.pop_front();
        }
    }
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    // A short write still returns PORT_SUCCESS, so the caller learns from *p_len how much was
    // taken and must keep the rest.
    UINT16 n = max_len < port.write_limit ? max_len : port.write_limit;
    if (port.by_port) {
        port.tx_of[handle].append(p_data, n);
        *p_len = n;
        return PORT_SUCCESS;
    }
    if (port.pipe) {
        UINT16 to = port.pipe_peer[handle];
        auto& q = port.inbox[to];
        // With inbox_cap 10 and 7 bytes waiting, a write of 5 takes 3. The comparison comes first
        // because the unsigned subtraction would wrap if the inbox were already over the cap.
        size_t room = q.size() < port.inbox_cap ? port.inbox_cap - q.size() : 0;
        if (n > room) n = (UINT16)room;
        // The stop flag belongs to the reading port, set by its own PORT_FlowControl call, so the
        // writer looks up its peer's entry and not its own.
        if (port.stopped[to]) n = 0;
        q.insert(q.end(), p_data, p_data + n);
        *p_len = n;
        return PORT_SUCCESS;
    }
    port.tx.insert(port.tx.end(), p_data, p_data + n);
    port.writes.emplace_back((UINT8*)p_data, (UINT8*)p_data + n);
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
    port.stopped[handle] = !enable;
    port.flow.push_back(enable);
    return PORT_SUCCESS;
}
int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb) {
    bt_edge::log_call("rfc_create %04x scn %d %s", uuid, scn, is_server ? "server" : "client");
    port.create_scn = scn;
    port.mtu = mtu;
    port.is_server = is_server;
    port.create_addr.assign(bd_addr, bd_addr + BD_ADDR_LEN);
    *p_handle = port.next_handle;
    if (port.handle_advances) port.next_handle++;
    // A failed creation still yields a handle and uses up a number when handles advance, but
    // leaves no entry in conns.
    if (port.create_rc == PORT_SUCCESS) port.conns[*p_handle] = {is_server, scn, p_mgmt_cb, uuid};
    return port.create_rc;
}
int RFCOMM_RemoveConnection(UINT16 handle) {
    bt_edge::log_call("rfc_remove %d", handle);
    port.removed++;
    port.removed_conn.push_back(handle);
    return port.remove_rc;
}
int RFCOMM_RemoveServer(UINT16 handle) {
    bt_edge::log_call("rfc_remove_server %d", handle);
    port.removed++;
    port.servers_removed++;
    port.removed_server.push_back(handle);
    // Unlike RFCOMM_RemoveConnection, this drops the entry, so its management callback can no
    // longer be looked up.
    port.conns.erase(handle);
    return port.remove_rc;
}
int PORT_SetEventCallback(UINT16 handle, tPORT_CALLBACK* p_cb) {
    port.event_cb = p_cb;
    port.event_cbs[handle] = p_cb;
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16 handle, UINT32 mask) {
    port.mask = mask;
    port.masks[handle] = mask;
    return PORT_SUCCESS;
}
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid) {
    if (port.check_rc != PORT_SUCCESS) return port.check_rc;
    auto it = port.peer_of.find(handle);
    // A per-port address counts only when it is exactly BD_ADDR_LEN bytes long; otherwise the
    // common peer is reported.
    if (it != port.peer_of.end() && it->second.size() == BD_ADDR_LEN)
        memcpy(bd_addr, it->second.data(), BD_ADDR_LEN);
    else
        memcpy(bd_addr, port.peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}
