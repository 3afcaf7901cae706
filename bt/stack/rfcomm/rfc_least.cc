/* L2CAP's AMP part as the stack task's start-up and routing need it, while it is not in
 * the build. Its own definitions replace these. */
#include "bt_trace.h"
#include "btu_ext.h"

#define W VMK_WEAK
W void l2c_amp_process_write_fc_mode_complete(UINT8 controller_id, UINT8* p) {
    if (p[0] != 0) LogMsg(0x00080000, "Failed to write flow control mode to local_amp_id=%d", controller_id);
}
W void l2c_amp_process_read_data_block_size_complete(UINT8 controller_id, UINT8* p) {
    if (p[0] != 0) LogMsg(0x00080000, "Failed to read data block size from local_amp_id=%d", controller_id);
}
W void l2c_amp_process_num_compl_data_blocks_evt(UINT8, UINT8*, UINT16) {}
