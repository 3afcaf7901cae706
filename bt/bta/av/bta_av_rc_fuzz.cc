// The AV module's remote-control side on arbitrary AVRCP traffic: every input is a
// sequence of {kind, handle, label, opcode/ctype, op id, state, length, data} records fed
// as channel opens and closes and as messages, between which the module's mail is
// delivered. Nothing may read past a message or answer what it must not.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_av_test_stubs.h"
#include "gki.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        GKI_init();
        return true;
    }();
    (void)init;
    av_fake.reset();
    BTA_AvEnable(0x13, (tBTA_AV_FEAT)(BTA_AV_FEAT_RCTG | ((size && (data[0] & 1)) ? BTA_AV_FEAT_VENDOR : 0)),
                 av_cback);
    BTA_AvRegister(BTA_AV_CHNL_AUDIO, "fuzz", 0);
    av_pump();
    BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x01, 0x02, 0x03};
    while (size >= 7 && av_fake.rc_ctrl && av_fake.rc_msg) {
        const UINT8 kind = data[0] % 5, handle = data[1] % 5, label = data[2] & 0x0F;
        const UINT8 ctype = data[3] & 0x0F, op_id = data[4], state = data[5] & 1;
        size_t len = data[6];
        data += 7;
        size -= 7;
        if (len > size) len = size;
        std::vector<UINT8> payload(data, data + len);
        data += len;
        size -= len;
        tAVRC_MSG msg;
        memset(&msg, 0, sizeof(msg));
        switch (kind) {
            case 0:
                av_fake.rc_ctrl(handle, AVRC_OPEN_IND_EVT, 0, peer);
                break;
            case 1:
                av_fake.rc_ctrl(handle, AVRC_CLOSE_IND_EVT, 0, peer);
                break;
            case 2:
                msg.pass.hdr.ctype = ctype;
                msg.pass.hdr.opcode = AVRC_OP_PASS_THRU;
                msg.pass.op_id = op_id & 0x7F;
                msg.pass.state = state;
                msg.pass.pass_len = (UINT8)len;
                msg.pass.p_pass_data = len ? payload.data() : NULL;
                av_fake.rc_msg(handle, label, AVRC_OP_PASS_THRU, &msg);
                break;
            case 3:
                msg.vendor.hdr.ctype = ctype;
                msg.vendor.hdr.opcode = AVRC_OP_VENDOR;
                msg.vendor.company_id = op_id;
                msg.vendor.vendor_len = (UINT16)len;
                msg.vendor.p_vendor_data = len ? payload.data() : NULL;
                av_fake.rc_msg(handle, label, AVRC_OP_VENDOR, &msg);
                break;
            default:
                msg.hdr.ctype = ctype;
                msg.hdr.opcode = op_id;
                av_fake.rc_msg(handle, label, op_id, &msg);
                break;
        }
        av_pump();
    }
    BTA_AvDisable();
    av_pump();
    for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        if (bta_av_cb.p_scb[i]) {
            GKI_freebuf(bta_av_cb.p_scb[i]);
            bta_av_cb.p_scb[i] = NULL;
        }
    }
    return 0;
}
