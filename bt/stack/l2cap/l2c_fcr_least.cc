/* L2CAP's AMP records as far as the core needs them while AMP controllers are not in the
 * build: no channel runs on an AMP controller. Their own definitions replace these. */
#include "btm_int.h"
#include "l2c_int.h"

#define W VMK_WEAK
W void l2c_amp_check_send_pkts(l2c_amp_llcb*, l2c_ccb*, BT_HDR* p_buf) {
    if (p_buf) GKI_freebuf(p_buf);
}
W void l2c_amp_release_llcb(l2c_amp_llcb*) {}
W UINT16 AMP_GetMaxPacketSize(BD_ADDR bd_addr, UINT16) {
    return btm_get_max_packet_size(bd_addr);
}
