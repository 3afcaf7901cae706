// L2CAP's service interface as a layer over it calls it, for that layer's unit tests and
// fuzz targets when they link the layer without L2CAP below: every call is recorded in
// `bt_edge::l2ca`, and the test plays L2CAP's side through the callbacks the layer
// registered (its connect and configuration indications, received SDUs, ...). For tests
// and fuzz targets alike (no test framework here).
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "l2c_api.h"

namespace bt_edge {

// an SDU the layer wrote, with its channel
struct L2caSdu {
    UINT16 lcid;
    std::vector<UINT8> b;
};

struct L2caRecord {
    std::map<UINT16, const l2c_appl_info*> registered;  // by PSM
    bool reg_fail = false;                              // registrations fail (0)
    std::vector<UINT16> deregistered;
    int connects = 0;                             // connect requests, basic or ERTM
    std::vector<UINT16> connect_lcids;            // the CID each connect request got
    std::vector<UINT16> connect_psms;             // the PSM each connect request named
    bool connect_fail = false;                    // connect requests fail (0)
    std::vector<UINT8> ertm_modes;                // the preferred mode of each ERTM connect request
    UINT16 next_lcid = 0x40;                      // what the next connect request gets
    UINT16 lcid_limit = 0xFFFF;                   // connect requests fail (0) from this CID on
    bool lcid_advances = true;                    // each connect request gets the next CID, or all the same
    std::vector<std::pair<UINT16, UINT16>> rsps;  // connect responses: lcid, result
    std::vector<UINT16> cfg_req_cids;             // each configuration request's channel
    std::vector<UINT16> cfg_req_mtu;              // and its MTU
    std::vector<l2c_cfg_info> cfg_rsps;           // each configuration response
    std::vector<UINT16> cfg_rsp_mtu;              // each configuration response's MTU (0: none)
    std::vector<UINT16> cfg_rsp_result;
    std::vector<UINT16> discs;                                 // disconnect requests
    std::vector<UINT16> disc_rsps;                             // disconnect responses
    std::vector<L2caSdu> out;                                  // the SDUs written, when kept, in order
    std::map<UINT16, std::vector<std::vector<UINT8>>> writes;  // the same by channel
    bool keep_out = true;
    UINT8 write_rc = L2CAP_DW_SUCCESS;  // what writes answer
    int next_write_result = -1;         // what the next write alone answers, when set
    int flushes = 0;
    std::vector<std::pair<UINT16, BOOLEAN>> flow;  // flow control calls: channel, data enabled
    std::vector<UINT16> idle_timeouts;             // channels whose idle time-out was set
    UINT16 next_psm = 0x1001;  // the PSM L2CA_AllocatePSM gives next (then the next odd one)
    // sees each SDU written before it is freed (a fuzz target's checks)
    void (*on_write)(UINT16 lcid, const BT_HDR* p) = nullptr;
};
extern L2caRecord l2ca;

// A fresh record.
void l2ca_reset();

// The callbacks registered for `psm` (null when none).
const l2c_appl_info* l2ca_registered(UINT16 psm);

}  // namespace bt_edge
