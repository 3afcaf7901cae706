/* L2CAP's hooks on the H4 receive path, run in the HCI task. */
#ifndef L2C_HOOKS_H
#define L2C_HOOKS_H

#include "bt_types.h"

/* The buffer to continue a received ACL packet in, or null when L2CAP takes it over. */
BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_cur_msg);
/* TRUE when the packet just completed is to be delivered now. */
BOOLEAN l2cap_link_chk_pkt_end(void);

#endif
