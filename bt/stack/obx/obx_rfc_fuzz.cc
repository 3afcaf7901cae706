/* A hostile byte stream on an RFCOMM port, read in chunks the input chooses: every packet
 * handed over is whole (its declared length, within the receive MTU, a verified first
 * byte), and a broken one closes the port. */
#include <stdlib.h>
#include <string.h>

#include "obx_int.h"
#include "port_edge.h"
#include "btu_timer_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        init = true;
    }
    if (size < 4 || size > 20000) return 0;
    OBX_Init();
    obx_cb.trace_level = 0;
    bt_edge::port_reset();
    bt_edge::btu_timers_reset();
    tOBX_CL_CB* cl = obx_cl_alloc_cb();
    cl->ll_cb.rx_mtu = (UINT16)(255 + (data[0] << 4));
    if (obx_open_port(&cl->ll_cb, NULL, 3) != OBX_SUCCESS) abort();
    tOBX_VERIFY_OPCODE* verify = (data[1] & 1) ? obx_verify_request : obx_verify_response;
    size_t nchunks = data[2] & 0x0F;
    size_t pos = 3;
    for (size_t i = 0; i < nchunks && pos < size; i++)
        bt_edge::port.chunks.push_back((UINT16)(data[pos++] % 64 + 1));
    bt_edge::port.rx.assign(data + pos, data + size);
    for (int ev = 0; ev < 64 && !bt_edge::port.rx.empty() && bt_edge::port.removed == 0; ev++) {
        BT_HDR* p;
        while ((p = obx_read_data(&cl->ll_cb, verify)) != NULL) {
            const UINT8* d = (const UINT8*)(p + 1) + p->offset;
            UINT16 declared = (UINT16)((d[1] << 8) | d[2]);
            if (p->len != declared || declared < 3 || declared == 4 || declared > cl->ll_cb.rx_mtu) abort();
            if (((UINT8*)(p + 1))[OBX_PREFIX_SM_EVT] == OBX_BAD_SM_EVT) abort();
            if ((UINT32)sizeof(BT_HDR) + p->offset + p->len > GKI_get_buf_size(p)) abort();
            GKI_freebuf(p);
        }
        bt_edge::port.reads = 0;
    }
    obx_free_buf(&cl->ll_cb);
    return 0;
}
