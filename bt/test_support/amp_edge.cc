// The recorded stand-in for the AMP manager's channel interface (see amp_edge.h).
#include "amp_edge.h"

#include "gki.h"

namespace bt_edge {

// Records the AMP channel calls in one global record and answers them from settings in that same
// record, without passing anything on. No client callback is raised from here: a test fetches the
// client's table with amp_registered and calls it. Settings and recorded calls last until
// amp_reset.
AmpRecord amp;

void amp_reset() {
    amp = AmpRecord();
}

// Takes the PSM that AMP_Register returned, which is reg_psm_rc when that is set.
const tAMP_CLIENT_CBACKS* amp_registered(UINT16 psm) {
    auto it = amp.reg.find(psm);
    return it == amp.reg.end() ? nullptr : it->second;
}

}  // namespace bt_edge

using bt_edge::amp;

UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32) {
    // Recorded before the failure check, so refused attempts can be seen too.
    amp.registers.push_back(psm);
    if (amp.reg_fail) return 0;
    UINT16 given = amp.reg_psm_rc ? amp.reg_psm_rc : psm;
    amp.reg[given] = p_cb_info;
    return given;
}
void AMP_Deregister(UINT16 psm) {
    amp.deregistered.push_back(psm);
    amp.reg.erase(psm);
}
UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR, const l2c_ertm_info* p_ertm_info, const tSDP_UUID*) {
    // A failed connect uses up no channel number but is still recorded, as {psm, 0}.
    UINT16 cid = amp.connect_fail ? 0 : amp.next_cid;
    if (cid) amp.next_cid++;
    amp.connect_reqs.push_back({psm, cid});
    if (p_ertm_info) amp.ertm.push_back(*p_ertm_info);
    if (cid) amp.psm_of[cid] = psm;
    return cid;
}
BOOLEAN AMP_ConnectRsp(BD_ADDR, UINT8, UINT16 lcid, UINT16 result, UINT16, const l2c_ertm_info* p_ertm_info,
                       const tSDP_UUID*) {
    amp.connect_rsps.push_back({lcid, result});
    if (p_ertm_info) amp.ertm.push_back(*p_ertm_info);
    return TRUE;
}
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp.cfg_reqs.push_back({lcid, *p_cfg});
    return TRUE;
}
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp.cfg_rsps.push_back({lcid, *p_cfg});
    return TRUE;
}
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf) {
    const UINT8* d = (const UINT8*)(p_buf + 1) + p_buf->offset;
    // Copied out because the buffer is freed on the next line, whatever the result will be.
    std::vector<UINT8> sdu(d, d + p_buf->len);
    GKI_freebuf(p_buf);
    UINT8 rc = L2CAP_DW_SUCCESS;
    // Prepared results are used up in order, one for each write; once they run out, writes
    // succeed.
    if (!amp.write_rcs.empty()) {
        rc = amp.write_rcs.front();
        amp.write_rcs.erase(amp.write_rcs.begin());
    }
    // A failed write normally leaves no record and doesn't reach on_write; keep_failed changes
    // both.
    if (rc == L2CAP_DW_FAILED && !amp.keep_failed) return rc;
    amp.writes[lcid].push_back(sdu);
    // The hook runs after the write is recorded, and its return value replaces the prepared
    // result.
    if (amp.on_write) rc = amp.on_write(lcid, sdu, rc);
    return rc;
}
BOOLEAN AMP_DisconnectReq(UINT16 lcid) {
    amp.disc_reqs.push_back(lcid);
    return TRUE;
}
BOOLEAN AMP_DisconnectRsp(UINT16 lcid) {
    amp.disc_rsps.push_back(lcid);
    return TRUE;
}
BOOLEAN AMP_ChangeConnCriteria(BD_ADDR, const tSDP_UUID* p_uuid, UINT32 criteria) {
    amp.criteria.push_back({p_uuid->uu.uuid16, criteria});
    return TRUE;
}
UINT8 AMP_GetCtrlrUsedForConn(BD_ADDR, const tSDP_UUID* p_uuid) {
    // ctrl_of is keyed by 16-bit UUIDs, so a longer one can't be looked up and gets the default
    // answer.
    if (p_uuid->len != 2) return amp.ctrl_unknown;
    auto it = amp.ctrl_of.find(p_uuid->uu.uuid16);
    return it == amp.ctrl_of.end() ? amp.ctrl_unknown : it->second;
}
