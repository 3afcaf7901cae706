// The A2MP receive side: one connected link whose A2MP channel is up, so that the peer is
// a known remote host. The first byte chooses: even, the rest goes through the message
// readers alone, in a buffer of exactly its length so that a read past it shows; odd, the
// rest is a stream of messages {length u16, bytes} each handed to the fixed channel's data
// callback as L2CAP would, the answers going to the transport.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "amp_fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
    BD_ADDR a = {0, 0x1B, 0xDC, 0, 0, 1};
    l2c_lcb* l = amp_fuzz_world(a, false);
    if (size >= 1 && size <= 8192) {
        if ((in[0] & 1) == 0) {
            std::vector<UINT8> msg(in + 1, in + size);
            tAMP_MSG_HDR h;
            tAMP_MSG_FIELDS f;
            if (amp_parse_msg_hdr(msg.data(), (UINT16)msg.size(), &h)) amp_parse_msg(&h, &f);
        } else {
            size_t at = 1;
            while (at + 2 <= size) {
                size_t n = (size_t)(in[at] | (in[at + 1] << 8)) % 700;
                at += 2;
                if (n > size - at) n = size - at;
                BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
                if (!p) break;
                p->offset = 0;
                p->len = (UINT16)n;
                memcpy(p + 1, in + at, n);
                at += n;
                amp_sig_data_ind(a, p);
                drain();
            }
        }
    }
    drain();
    for (int i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) amp_remove_rem_host(&amp_cb.rhcb[i]);
    l2cu_release_lcb(l);
    drain();
    return 0;
}
