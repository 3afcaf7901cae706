// The decoders' entry points for the daemon core's trace gates: the packet is the
// buffer's payload (len bytes at offset after the header); the low byte of event is the
// controller number of a command or event.
#include "disp.h"

namespace {
const uint8_t* payload(const BT_HDR* p) {
    return (const uint8_t*)(p + 1) + p->offset;
}
}  // namespace

void RPC_DispHciCmd(BT_HDR* p_buf) {
    if (p_buf != nullptr) disp_hci_cmd(payload(p_buf), p_buf->len, (uint8_t)(p_buf->event & 0xFF));
}

void RPC_DispHciEvt(BT_HDR* p_buf) {
    if (p_buf != nullptr) disp_hci_evt(payload(p_buf), p_buf->len, (uint8_t)(p_buf->event & 0xFF));
}

void RPC_DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr) disp_hci_acl(payload(p_buf), p_buf->len, is_rcvd ? 1 : 0);
}

void RPC_DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr) disp_hci_sco(payload(p_buf), p_buf->len, is_rcvd ? 1 : 0);
}
