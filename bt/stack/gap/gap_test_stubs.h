// The AMP manager's channel calls and the device manager as GAP's tests see them: every
// call is recorded, the callbacks GAP registered are kept for the test to drive, and the
// inquiry database and remote names are the test's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "amp_api.h"
#include "btm_int.h"

struct GapFake {
    // AMP manager
    std::map<UINT16, tAMP_CLIENT_CBACKS> reg;  // registered PSMs and their callbacks
    std::vector<UINT16> registers, deregistered;
    bool reg_fail = false;
    UINT16 next_cid = 0x40;
    bool connect_fail = false;
    std::vector<UINT16> connect_reqs;                     // PSMs asked
    std::vector<l2c_ertm_info> ertm;                      // with every connect request and response
    std::vector<std::pair<UINT16, UINT16>> connect_rsps;  // channel, result
    std::vector<std::pair<UINT16, l2c_cfg_info>> cfg_reqs, cfg_rsps;
    std::map<UINT16, std::vector<std::vector<UINT8>>> writes;  // channel, one entry per SDU
    std::vector<UINT8> write_rcs;                              // answers of the next writes (then success)
    std::vector<UINT16> disc_reqs, disc_rsps;
    // device manager: security
    bool sec_level_ok = true;
    std::vector<UINT8> sec_services, sec_cleared;
    int mx_calls = 0;
    bool sec_async = true;  // keep the security callback for the test to run
    UINT8 sec_result = 0;
    tBTM_SEC_CBACK* sec_cb = nullptr;
    void* sec_ref = nullptr;
    // device manager: inquiry, names, modes, class
    UINT8 inq_rc = BTM_CMD_STARTED;
    int inquiries = 0, periodic = 0, cancels = 0;
    tBTM_CMPL_CB* inq_cmpl = nullptr;
    tBTM_INQ_RESULTS_CB* inq_results = nullptr;
    std::vector<tBTM_INQ_INFO> db;  // the inquiry database, in order
    UINT8 name_rc = BTM_CMD_STARTED;
    tBTM_CMPL_CB* name_cb = nullptr;
    std::vector<std::string> name_asked;       // addresses asked, as hex
    std::map<std::string, std::string> names;  // address as hex, its name
    UINT8 dev_class[3] = {0, 0, 0};
    int set_class_calls = 0;
    UINT8 set_class_rc = BTM_SUCCESS;
    std::vector<std::string> calls;  // the mode calls, in order
    UINT8 conn_rc = BTM_SUCCESS;
};

extern GapFake gap_fake;
void gap_fake_reset();
std::string gap_hex(const UINT8* a);
