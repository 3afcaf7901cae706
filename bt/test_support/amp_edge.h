// The AMP manager's channel interface as its clients (GAP, OBEX over L2CAP) call it, for
// their unit tests and fuzz targets when they link the client without the AMP manager
// below: every call is recorded in `bt_edge::amp`, and the test plays the manager's side
// through the callbacks the client registered. For tests and fuzz targets alike (no test
// framework here).
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "amp_api.h"

namespace bt_edge {

struct AmpRecord {
    std::map<UINT16, const tAMP_CLIENT_CBACKS*> reg;  // by the PSM given
    std::vector<UINT16> registers;                    // every PSM asked for, granted or not
    std::vector<UINT16> deregistered;
    bool reg_fail = false;      // registrations fail (0)
    UINT16 reg_psm_rc = 0;      // the PSM registrations are given, 0: the one asked for
    UINT16 next_cid = 0x40;     // what the next connect request gets (0: it fails)
    bool connect_fail = false;  // connect requests fail (0)
    std::vector<std::pair<UINT16, UINT16>> connect_reqs;  // PSM, channel given
    std::map<UINT16, UINT16> psm_of;                      // channel, the PSM it was asked on
    std::vector<l2c_ertm_info> ertm;                      // with every connect request and response
    std::vector<std::pair<UINT16, UINT16>> connect_rsps;  // channel, result
    std::vector<std::pair<UINT16, l2c_cfg_info>> cfg_reqs, cfg_rsps;
    std::map<UINT16, std::vector<std::vector<UINT8>>> writes;  // channel, one entry per SDU taken
    std::vector<UINT8> write_rcs;                              // answers of the next writes (then success)
    bool keep_failed = true;  // a write answered failed is still kept in `writes`
    // sees each SDU once it is kept, with the answer chosen, and may change the answer
    UINT8 (*on_write)(UINT16 lcid, const std::vector<UINT8>& sdu, UINT8 rc) = nullptr;
    std::vector<UINT16> disc_reqs, disc_rsps;
    std::vector<std::pair<UINT16, UINT32>> criteria;  // UUID (16 bits), connection criteria given
    std::map<UINT16, UINT8> ctrl_of;                  // UUID (16 bits), the controller its connections use
    UINT8 ctrl_unknown = 0xEE;                        // the controller named for any other UUID
};
extern AmpRecord amp;

// A fresh record.
void amp_reset();

// The callbacks registered for `psm` (null when none).
const tAMP_CLIENT_CBACKS* amp_registered(UINT16 psm);

}  // namespace bt_edge
