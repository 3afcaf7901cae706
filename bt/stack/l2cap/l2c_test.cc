// L2CAP driven from below: HCI events through the event layer, received ACL packets
// built byte by byte into the receive path, and what L2CAP hands to the transport read
// back from the HCI task's mailbox.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "btm_sec_int.h"
#include "l2c_hooks.h"
#include "l2c_int.h"
#include "l2cap_test.h"

namespace {

// The callbacks behind this record note what L2CAP reports in calls, such as log, rx, sdus and
// cong. Tests that need a missing callback change a copy, so the shared record stays whole.
const l2c_appl_info& kAppl = bt_edge::kRecordingAppl;

// Fixture for the basic-mode tests. Its helpers play the peer: they read the requests L2CAP put in
// the mailbox and answer them with matching identifiers.
class L2c : public L2capEdge {
  protected:
    // The channels opened in this file all use PSM 0x1001. A test that opens one on another PSM
    // needs that PSM in the list below, or the channel's security check may hold it back.
    void SetUp() override {
        L2capEdge::SetUp();
        // these tests are L2CAP's: their services ask for no security and the device asks
        // for none of its own, so every channel check passes at once
        no_security("l2c-test", {0x0002, 0x0003, 0x0103, 0x1001, 0x1003, 0x1005});
    }
    // the peer's answer to our feature request: no extended features
    void info_rsp(UINT16 handle) {
        // The answer must carry the identifier of the request, so this can only run after
        // conn_complete has made L2CAP send one. A failed ASSERT leaves just this helper; the
        // calling test runs on.
        auto req = sig_out(L2CAP_CMD_INFO_REQ);
        ASSERT_FALSE(req.empty());
        // Type 2, result 0, then a four-byte feature mask of zero, which leaves the link to basic
        // mode. open_fcr sends the same layout with the mask a test asks for.
        sig(handle, L2CAP_CMD_INFO_RSP, req.back().id(), {2, 0, 0, 0, 0, 0, 0, 0});
    }
    // an outgoing channel on PSM 0x1001 to peer n brought to OPEN; returns its CID
    UINT16 open_out(UINT16 handle, UINT8 n, UINT16 rcid = 0x0080, UINT16 mtu = 672) {
        // A helper that returns a value cannot use ASSERT, so failures are noted with EXPECT and
        // the return value 0. Callers check for 0 before they use the CID.
        BD_ADDR a;
        addr(n, a);
        // Registered once per test: a second channel finds the PSM in place and does not replace
        // its registration.
        if (!l2cu_find_rcb_by_psm(0x1001)) {
            EXPECT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
        }
        UINT16 cid = L2CA_ConnectReq(0x1001, a);
        EXPECT_NE(0, cid);
        l2c_lcb* l = l2cu_find_lcb_by_bd_addr(a);
        // Just the first channel to a peer brings the link up. For a further one the link is
        // already LINK_CONNECTED, so its Connection Request is in the mailbox without any event.
        if (l && l->link_state != LINK_CONNECTED) {
            conn_complete(0, handle, n);
            info_rsp(handle);
        }
        auto req = sig_out(L2CAP_CMD_CONN_REQ);
        EXPECT_EQ(1u, req.size());
        if (req.empty()) return 0;
        // Offsets count from the L2CAP header: bytes 0 to 3 are length and CID, 4 to 7 the
        // command's code, identifier and length, so parameters begin at 8. Here they are the PSM
        // and our CID.
        EXPECT_EQ(0x1001, req[0].u16(8));
        EXPECT_EQ(cid, req[0].u16(10));
        // The peer's CID comes first, then ours, then result 0 and status 0. L2CAP must from now
        // on address the peer with rcid.
        sig(handle, L2CAP_CMD_CONN_RSP, req[0].id(), le({rcid, cid, 0, 0}));
        l2c_cfg_info cfg{};
        cfg.mtu_present = TRUE;
        cfg.mtu = mtu;
        EXPECT_TRUE(L2CA_ConfigReq(cid, &cfg));
        auto creq = sig_out(L2CAP_CMD_CONFIG_REQ);
        EXPECT_EQ(1u, creq.size());
        if (creq.empty()) return 0;
        sig(handle, L2CAP_CMD_CONFIG_RSP, creq[0].id(), le({cid, 0, 0}));
        // the peer's own request, accepted
        sig(handle, L2CAP_CMD_CONFIG_REQ, 0x77, le({cid, 0, 0x0201, mtu}));
        // A zeroed answer means result 0, acceptance. The channel opens only when both directions
        // are settled: the peer has accepted our request above, and this accepts the peer's.
        l2c_cfg_info rsp{};
        EXPECT_TRUE(L2CA_ConfigRsp(cid, &rsp));
        auto crsp = sig_out(L2CAP_CMD_CONFIG_RSP);
        EXPECT_EQ(1u, crsp.size());
        EXPECT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(NULL, cid)->chnl_state);
        return cid;
    }
};

// Checks which PSMs can be registered, what number the caller gets back, how many fit and how
// dynamic PSMs are stepped through.
TEST_F(L2c, RegistrationsAndDynamicPsms) {
    l2c_appl_info no_cfm = kAppl;
    // A registration without the configuration confirm callback is refused with 0, even on a valid
    // PSM.
    no_cfm.pL2CA_ConfigCfm_Cb = nullptr;
    EXPECT_EQ(0, L2CA_Register(0x0003, &no_cfm));
    // A PSM needs its lowest bit set and the lowest bit of its high byte clear. 0x0002 breaks the
    // first rule, 0x0103 the second.
    EXPECT_EQ(0, L2CA_Register(0x0002, &kAppl));
    EXPECT_EQ(0, L2CA_Register(0x0103, &kAppl));
    l2c_appl_info client = kAppl;
    // Without a connect indication callback the user is a client only. It gets the next free even
    // number from 0x1002 on, which cannot clash with a real PSM because those are odd.
    client.pL2CA_ConnectInd_Cb = nullptr;
    EXPECT_EQ(0x1002, L2CA_Register(0x1001, &client));
    EXPECT_EQ(0x1004, L2CA_Register(0x1003, &client));
    EXPECT_EQ(0x1005, L2CA_Register(0x1005, &kAppl));
    EXPECT_EQ(0x1005, L2CA_Register(0x1005, &kAppl));  // replaced, not taken twice
    // Three places are taken by now: 0x1002, 0x1004 and 0x1005. The loop adds eight more, 0x2001
    // to 0x200F, which fills all 11. The next PSM, 0x3001, is valid, so it is refused for want of
    // room.
    int n = 3;
    for (UINT16 psm = 0x2001; n < 11; psm = (UINT16)(psm + 2), n++) EXPECT_NE(0, L2CA_Register(psm, &kAppl));
    EXPECT_EQ(0, L2CA_Register(0x3001, &kAppl));  // the 12th

    // Starting again clears the registrations and the allocation counter, so the first dynamic PSM
    // is 0x1001.
    l2c_init();
    EXPECT_EQ(0x1001, L2CA_AllocatePSM());
    EXPECT_EQ(0x1003, L2CA_AllocatePSM());
    // The next odd value, 0x1101, has the low bit of its high byte set, so the whole 0x11xx block
    // is skipped and 0x1201 comes next.
    l2cb.dyn_psm = 0x10FF;
    EXPECT_EQ(0x1201, L2CA_AllocatePSM());
    // 0x5AE1 would follow but is not handed out, and the 0x5Bxx block is invalid as a PSM, so the
    // result is 0x5C01.
    l2cb.dyn_psm = 0x5ADF;
    EXPECT_EQ(0x5C01, L2CA_AllocatePSM());
    // Past 0xFEFF the search wraps round to 0x1001 and does not leave the dynamic range.
    l2cb.dyn_psm = 0xFEFF;
    EXPECT_EQ(0x1001, L2CA_AllocatePSM());

    // The return value is the role now wanted. 0x81 gives role 1, 0xC0 keeps that role and leaves
    // disallow_switch TRUE, and 0 goes back to role 0.
    EXPECT_EQ(1, L2CA_SetDesireRole(0x81));
    EXPECT_FALSE(l2cb.disallow_switch);
    l2cb.disallow_switch = TRUE;
    EXPECT_EQ(1, L2CA_SetDesireRole(0xC0));
    EXPECT_TRUE(l2cb.disallow_switch);
    EXPECT_EQ(0, L2CA_SetDesireRole(0));
}

// Channel blocks are taken here without a link (NULL) and without a wanted CID (0), which shows
// the bare order of the free list.
TEST_F(L2c, ChannelIdsAndSignallingIdentifiers) {
    l2c_ccb* a = l2cu_allocate_ccb(NULL, 0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(0x0040, a->local_cid);
    l2cu_release_ccb(a);
    l2c_ccb* b = l2cu_allocate_ccb(NULL, 0);
    EXPECT_EQ(0x0041, b->local_cid);  // a freed CID is reused last
    // Asking for a particular CID fails while a channel holds it; 0x0041 still belongs to b here.
    EXPECT_EQ(nullptr, l2cu_allocate_ccb(NULL, 0x0041));
    l2cu_release_ccb(b);
    BD_ADDR x;
    addr(9, x);
    l2c_lcb* l = l2cu_allocate_lcb(x, FALSE);
    // Identifiers are one byte and 0 is not a legal one, so 255 is followed by 1.
    l->id = 255;
    EXPECT_EQ(1, l2cu_next_id(l));
}

// One channel's whole life as initiator, ending with the link itself. The peer's CID 0x0090
// differs from ours, so a mix-up of the two would show.
TEST_F(L2c, OutgoingChannelConnectsConfiguresCarriesDataAndDisconnects) {
    UINT16 cid = open_out(0x0042, 1, 0x0090, 1000);
    ASSERT_NE(0, cid);
    // a write leaves with the peer's CID and the link's handle, first-packet flags
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(100)));
    auto out = take_acl();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(0x0042, out[0].handle);
    EXPECT_EQ(0x0090, out[0].cid());
    // 100 bytes of payload behind the four-byte L2CAP header of length and CID.
    EXPECT_EQ(104u, out[0].bytes.size());
    // one byte over the peer's MTU is refused
    EXPECT_EQ(L2CAP_DW_FAILED, L2CA_DataWrite(cid, data(1001)));
    // data from the peer goes up
    rx(0x0042, cid, std::vector<UINT8>(300, 1));
    // calls.rx adds up payload bytes per local CID; the header is not counted.
    EXPECT_EQ(300u, calls.rx[cid]);
    // we close; the peer answers
    EXPECT_TRUE(L2CA_DisconnectReq(cid));
    auto d = sig_out(L2CAP_CMD_DISC_REQ);
    ASSERT_EQ(1u, d.size());
    // The destination CID stands first in a Disconnection Request, so it is the peer's number,
    // followed by ours.
    EXPECT_EQ(0x0090, d[0].u16(8));
    EXPECT_EQ(cid, d[0].u16(10));
    sig(0x0042, L2CAP_CMD_DISC_RSP, d[0].id(), le({0x0090, cid}));
    // The confirmation is logged as the name, our CID in decimal and the result, here 0.
    EXPECT_EQ("disc_cfm " + std::to_string(cid) + " 0", calls.log.back());
    // the last channel gone: the idle time-out (4 s) then disconnects the link
    tick(4);
    auto ops = take_ops();
    // The list is searched because other commands may surround the disconnection; their order does
    // not matter here.
    EXPECT_NE(ops.end(), std::find(ops.begin(), ops.end(), 0x0406));
}

// The responder's side: the link, the channel and its end are all started by the peer, and the
// application answers each step.
TEST_F(L2c, IncomingChannelAndPeerDisconnection) {
    ASSERT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
    BD_ADDR a;
    addr(2, a);
    btm_find_or_alloc_dev(a)->sec_flags |= BTM_SEC_NAME_KNOWN;  // security asks for no name first
    // L2CAP must hear of the incoming link before conn_complete reports it up. The channel request
    // is only sent once the features are answered too.
    EXPECT_TRUE(l2c_link_hci_conn_req(a));
    auto ops = take_ops();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(0x0409, ops.back());
    conn_complete(0, 0x0043, 2);
    info_rsp(0x0043);
    // The parameters are the PSM and the peer's own CID, 0x0055. Identifier 9 has to come back in
    // the response, however late the application answers.
    sig(0x0043, L2CAP_CMD_CONN_REQ, 9, le({0x1001, 0x0055}));
    ASSERT_FALSE(calls.log.empty());
    // Decimal in the log: 64 is 0x0040, the first CID handed out, and 4097 is PSM 0x1001.
    EXPECT_EQ("ind 64 4097", calls.log.back());
    // The refused call must leave the waiting channel untouched, since the right identifier has to
    // work straight afterwards.
    EXPECT_FALSE(L2CA_ConnectRsp(a, 8, 0x0040, 0, 0));  // wrong identifier
    EXPECT_TRUE(L2CA_ConnectRsp(a, calls.ind_id, 0x0040, 0, 0));
    auto rsp = sig_out(L2CAP_CMD_CONN_RSP);
    ASSERT_EQ(1u, rsp.size());
    EXPECT_EQ(9, rsp[0].id());
    // The response carries our CID, the peer's CID, the result and the status, in this order.
    EXPECT_EQ((std::vector<UINT16>{0x0040, 0x0055, 0, 0}),
              (std::vector<UINT16>{rsp[0].u16(8), rsp[0].u16(10), rsp[0].u16(12), rsp[0].u16(14)}));
    sig(0x0043, L2CAP_CMD_DISC_REQ, 10, le({0x0040, 0x0055}));
    // The closing 1 says the peer awaits an answer, so the application must call
    // L2CA_DisconnectRsp. Channels lost by time-out or with their link are reported with 0 and
    // need none.
    EXPECT_EQ("disc_ind 64 1", calls.log.back());
    EXPECT_TRUE(L2CA_DisconnectRsp(0x0040));
    auto d = sig_out(L2CAP_CMD_DISC_RSP);
    ASSERT_EQ(1u, d.size());
    // The identifier of the peer's request is kept until the application answers, and only then is
    // the channel released.
    EXPECT_EQ(10, d[0].id());
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, 0x0040));
}

// Sends raw option bytes and checks who answers: L2CAP itself when it refuses a value, the
// application when the request is acceptable.
TEST_F(L2c, PeerConfigurationIsJudged) {
    UINT16 cid = open_out(0x0044, 3);
    ASSERT_NE(0, cid);
    // Options are a type, a length and a little-endian value: {1, 2, 40, 0} is an MTU of 40 and
    // {1, 2, 0xD0, 0x07} one of 2000. The top bit of the type marks a hint, so 0x30 must be
    // refused when unknown, while 0xB0, the same type as a hint, is skipped and the MTU of 512
    // behind it still counts.
    struct {
        const char* what;
        std::vector<UINT8> options;
        UINT16 result;              // of the response L2CAP sends itself, 0xFFFF: none (goes up)
        std::vector<UINT8> echoed;  // options in that response
        UINT16 mtu_up;
    } cases[] = {
        {"MTU 40 is refused with 48", {1, 2, 40, 0}, 1, {1, 2, 48, 0}, 0},
        {"MTU 2000 in basic mode becomes 1691", {1, 2, 0xD0, 0x07}, 0xFFFF, {}, 1691},
        {"flush time-out 0 is refused with 0xFFFF", {2, 2, 0, 0}, 1, {2, 2, 0xFF, 0xFF}, 0},
        {"an unknown option is refused", {0x30, 1, 7}, 3, {0x30, 1, 7}, 0},
        {"an unknown hint is ignored", {0xB0, 1, 7, 1, 2, 0x00, 0x02}, 0xFFFF, {}, 512},
        {"an option overrunning the command is refused", {1, 2, 0x00}, 3, {}, 0},
        {"a QoS option cut short is refused", {3, 22, 0, 1, 0, 0}, 3, {}, 0},
    };
    // The cases share one channel that is already open, so these requests reconfigure it. Each
    // pass must leave nothing behind in the log or the mailbox.
    for (auto& c : cases) {
        calls.log.clear();
        // The request starts with our CID and the flags, 0 for no continuation; the options follow
        // directly.
        std::vector<UINT8> d = le({cid, 0});
        d.insert(d.end(), c.options.begin(), c.options.end());
        sig(0x0044, L2CAP_CMD_CONFIG_REQ, 0x21, d);
        auto rsp = sig_out(L2CAP_CMD_CONFIG_RSP);
        if (c.result == 0xFFFF) {
            EXPECT_TRUE(rsp.empty()) << c.what;
            ASSERT_FALSE(calls.log.empty()) << c.what;
            // Position 0 means the entry starts with cfg_ind, whatever follows the name.
            EXPECT_EQ(0u, calls.log.back().find("cfg_ind")) << c.what;
            EXPECT_EQ(c.mtu_up, calls.last_cfg.mtu) << c.what;
            l2c_cfg_info ok{};
            // The request went up, so it must be answered before the next case. The response is
            // then taken from the mailbox, or the next case could count it as its own.
            L2CA_ConfigRsp(cid, &ok);
            sig_out(L2CAP_CMD_CONFIG_RSP);
        } else {
            ASSERT_EQ(1u, rsp.size()) << c.what;
            EXPECT_EQ(0x21, rsp[0].id()) << c.what;
            // In a Configuration Response byte 8 holds the CID, 10 the flags, 12 the result, and
            // from 14 on come the options. A cut-short option leaves nothing there.
            EXPECT_EQ(c.result, rsp[0].u16(12)) << c.what;
            EXPECT_EQ(c.echoed, std::vector<UINT8>(rsp[0].bytes.begin() + 14, rsp[0].bytes.end())) << c.what;
        }
    }
}

// Malformed commands and packets are sent on a link with an open channel. They may cost an answer,
// but the link and that channel must live through them all.
TEST_F(L2c, HostileSignallingIsRefusedAndTheLinkStays) {
    UINT16 cid = open_out(0x0045, 4, 0x00A0);
    ASSERT_NE(0, cid);
    // A payload is the code, the identifier, a two-byte length and the data. want_reason counts
    // only for a reject: 0 is a command not understood, 2 an invalid CID.
    struct {
        const char* what;
        std::vector<UINT8> payload;  // of the signalling channel
        UINT8 want_code;             // answer expected, 0: none
        UINT16 want_reason;
    } cases[] = {
        {"unknown code", {0x7F, 5, 0, 0}, L2CAP_CMD_REJECT, 0},
        {"zero-length connection request", {0x02, 6, 0, 0}, L2CAP_CMD_REJECT, 0},
        {"info request without its type", {0x0A, 7, 1, 0, 2}, L2CAP_CMD_REJECT, 0},
        {"configuration request for an unknown CID", {0x04, 8, 4, 0, 0x49, 0, 0, 0}, L2CAP_CMD_REJECT, 2},
        {"command longer than the packet", {0x08, 9, 40, 0, 1, 2}, 0, 0},
        {"three bytes only", {0x08, 9, 0}, 0, 0},
        {"connection request for an unknown PSM",
         {0x02, 10, 4, 0, 0x35, 0x10, 0x70, 0},
         L2CAP_CMD_CONN_RSP,
         0},
        {"disconnection of an unknown CID", {0x06, 11, 4, 0, 0x48, 0, 0x71, 0}, L2CAP_CMD_DISC_RSP, 0},
        {"echo request", {0x08, 12, 3, 0, 1, 2, 3}, L2CAP_CMD_ECHO_RSP, 0},
    };
    for (auto& c : cases) {
        rx(0x0045, 1, c.payload);
        // The whole mailbox is taken, not only one command code, so an extra or unexpected answer
        // fails the case as well.
        auto out = take_acl();
        if (!c.want_code) {
            EXPECT_TRUE(out.empty()) << c.what;
            // Two cases get no answer. One announces 40 bytes with 2 present, the other is too
            // short for the four-byte command header.
            continue;
        }
        ASSERT_EQ(1u, out.size()) << c.what;
        EXPECT_EQ(c.want_code, out[0].code()) << c.what;
        // Byte 1 of the payload is the identifier, which the answer has to repeat.
        EXPECT_EQ(c.payload[1], out[0].id()) << c.what;
        if (c.want_code == L2CAP_CMD_REJECT) {
            EXPECT_EQ(c.want_reason, out[0].u16(8)) << c.what;
        }
        if (c.want_code == L2CAP_CMD_CONN_RSP) {
            // Result 2 in a Connection Response says the PSM, here 0x1035, is not supported.
            EXPECT_EQ(2, out[0].u16(12)) << c.what;
        }
    }
    // two commands, the second cut short: the first is answered
    rx(0x0045, 1, {0x08, 20, 0, 0, 0x0A, 21, 2, 0, 2});
    // The second command announces two bytes and has one. It is dropped alone, and the echo in
    // front of it is still served.
    auto out = take_acl();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(L2CAP_CMD_ECHO_RSP, out[0].code());
    // lengths that disagree, packets for unknown channels: dropped
    l2c_rcv_acl_data(packet(0x0045, 2, {10, 0, 0x40, 0, 1, 2}));
    // Of these direct calls, the first announces 10 bytes and has 2, this one names CID 0x0049,
    // which no channel holds, and the next is shorter than an L2CAP header. The fourth carries the
    // continuation flag 1, which may not arrive here because joining is done beforehand.
    l2c_rcv_acl_data(packet(0x0045, 2, {2, 0, 0x49, 0, 1, 2}));
    l2c_rcv_acl_data(packet(0x0045, 2, {1, 0}));
    l2c_rcv_acl_data(packet(0x0045, 1, l2(cid, {1, 2, 3})));
    rx(0x0045, 2, {1, 0, 9});  // connectionless
    EXPECT_TRUE(take_acl().empty());
    EXPECT_EQ(0u, calls.rx[cid]);
    // the channel still works
    rx(0x0045, cid, {1, 2, 3});
    EXPECT_EQ(3u, calls.rx[cid]);
    EXPECT_EQ(CST_OPEN, l2cu_find_ccb_by_cid(NULL, cid)->chnl_state);
}

// Fixed channels are registered first, since they change what the answers say.
TEST_F(L2c, InformationRequestsAreAnswered) {
    UINT16 cid = open_out(0x0046, 5);
    ASSERT_NE(0, cid);
    l2c_fixed_chnl_reg f{};
    f.pL2CA_FixedConn_Cb = [](BD_ADDR, BOOLEAN, UINT16) {};
    // The callback owns the buffer it is handed and has to free it.
    f.pL2CA_FixedData_Cb = [](BD_ADDR, BT_HDR* p) { GKI_freebuf(p); };
    ASSERT_TRUE(L2CA_RegisterFixedChannel(3, &f));
    ASSERT_TRUE(L2CA_RegisterFixedChannel(4, &f));
    // 3 and 4 are taken as fixed channels; 7 is refused.
    EXPECT_FALSE(L2CA_RegisterFixedChannel(7, &f));
    // Result 0 comes first in the answers that succeed. Mask 0xB8 is 0x08 ERTM, 0x10 streaming,
    // 0x20 the FCS option and 0x80 fixed channels. 0x1A has bits 1, 3 and 4: signalling and the
    // two channels just registered. 0x069B is 1691, the connectionless MTU. Type 7 is unknown, so
    // only result 1 follows.
    struct {
        UINT16 type;
        std::vector<UINT8> want;  // after type
    } cases[] = {
        {2, {0, 0, 0xB8, 0, 0, 0}},
        {3, {0, 0, 0x1A, 0, 0, 0, 0, 0, 0, 0}},
        {1, {0, 0, 0x9B, 0x06}},
        {7, {1, 0}},
    };
    for (auto& c : cases) {
        sig(0x0046, L2CAP_CMD_INFO_REQ, 30, le({c.type}));
        auto r = sig_out(L2CAP_CMD_INFO_RSP);
        ASSERT_EQ(1u, r.size()) << c.type;
        EXPECT_EQ(c.type, r[0].u16(8));
        EXPECT_EQ(c.want, std::vector<UINT8>(r[0].bytes.begin() + 10, r[0].bytes.end())) << c.type;
    }
}

// Works the two reassembly calls as a receiver must: one call when the HCI header is in, the other
// once the payload is. A buffer moves between the caller and the link on the way.
TEST_F(L2c, ReassemblyJoinsFragmentsAndDropsWhatDoesNotFit) {
    UINT16 cid = open_out(0x0047, 6);
    ASSERT_NE(0, cid);
    // as the H4 receiver does: header first, then the payload read in behind it
    auto feed = [&](UINT8 pbf, const std::vector<UINT8>& payload) -> BT_HDR* {
        // Only the four header bytes count at first; the length field in them tells L2CAP how much
        // payload is still to come.
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(3);
        p->offset = 0;
        p->len = 4;
        p->event = 0x1100;
        UINT8* d = (UINT8*)(p + 1);
        d[0] = 0x47;
        // The boundary flag sits above the handle's upper bits: 2, a start, gives 0x20 and 1, a
        // continuation, gives 0x10.
        d[1] = (UINT8)(pbf << 4);
        d[2] = (UINT8)payload.size();
        d[3] = (UINT8)(payload.size() >> 8);
        // The buffer returned is the one to read the payload into. For a continuation that is the
        // buffer of the start, so p must not be used after this call. Null means the fragment is
        // dropped.
        BT_HDR* m = l2cap_link_chk_pkt_start(p);
        if (!m) return nullptr;
        // The payload goes right behind what the buffer already holds, and len has to grow before
        // l2cap_link_chk_pkt_end compares it with the announced length.
        memcpy((UINT8*)(m + 1) + m->offset + m->len, payload.data(), payload.size());
        m->len = (UINT16)(m->len + payload.size());
        // While the packet is incomplete the link keeps the buffer, so nothing may be passed on
        // yet.
        if (l2cap_link_chk_pkt_end()) return m;
        return nullptr;
    };
    // 60 bytes and the header make 64, sent as 27, 27 and 10. Only the last fragment yields a
    // packet.
    std::vector<UINT8> whole = l2(cid, std::vector<UINT8>(60, 0x33));
    EXPECT_EQ(nullptr, feed(1, {1, 2, 3}));  // continuation without a start: dropped
    EXPECT_EQ(nullptr, feed(2, std::vector<UINT8>(whole.begin(), whole.begin() + 27)));
    EXPECT_EQ(nullptr, feed(1, std::vector<UINT8>(whole.begin() + 27, whole.begin() + 54)));
    BT_HDR* m = feed(1, std::vector<UINT8>(whole.begin() + 54, whole.end()));
    ASSERT_NE(nullptr, m);
    l2c_rcv_acl_data(m);
    EXPECT_EQ(60u, calls.rx[cid]);
    // a start while a packet is incomplete drops the incomplete one
    EXPECT_EQ(nullptr, feed(2, std::vector<UINT8>(whole.begin(), whole.begin() + 27)));
    // Six bytes complete in one fragment, so only their payload of 2 is added to the 60; the 27
    // bytes cut off before it leave no trace.
    m = feed(2, l2(cid, {9, 9}));
    ASSERT_NE(nullptr, m);
    l2c_rcv_acl_data(m);
    EXPECT_EQ(62u, calls.rx[cid]);
    // the largest SDU (MTU 1691) is joined; fragments reaching 1696 bytes are dropped
    std::vector<UINT8> max = l2(cid, std::vector<UINT8>(1691, 2));
    EXPECT_EQ(nullptr, feed(2, std::vector<UINT8>(max.begin(), max.begin() + 1000)));
    // 1691 and the header are 1695 bytes, sent as 1000 and 695: one less than the size that is
    // dropped.
    m = feed(1, std::vector<UINT8>(max.begin() + 1000, max.end()));
    ASSERT_NE(nullptr, m);
    l2c_rcv_acl_data(m);
    EXPECT_EQ(62u + 1691u, calls.rx[cid]);
    // Set back so that the last check sees whether any byte of the dropped packets came through.
    calls.rx[cid] = 62;
    std::vector<UINT8> big = l2(cid, std::vector<UINT8>(1692, 1));
    EXPECT_EQ(nullptr, feed(2, std::vector<UINT8>(big.begin(), big.begin() + 1000)));
    // One byte more of payload makes 1696 in all, so the second fragment does not fit, and the
    // start held by the link goes with it.
    EXPECT_EQ(nullptr, feed(1, std::vector<UINT8>(big.begin() + 1000, big.end())));
    // No buffer may stay with the link after a drop, or a later continuation would be added to a
    // dead packet.
    EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(0x47)->p_hcit_rcv_acl);
    // a start announcing more than a buffer holds is dropped at once
    EXPECT_EQ(nullptr, feed(2, std::vector<UINT8>(1800, 0)));
    EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(0x47)->p_hcit_rcv_acl);
    EXPECT_EQ(62u, calls.rx[cid]);
}

// The transport can deliver data before the event that announces its link. Such packets wait in
// rcv_hold_q until the handle is known or they grow too old.
TEST_F(L2c, PacketsBeforeTheLinkAreHeldThenServed) {
    ASSERT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
    BD_ADDR a;
    addr(7, a);
    btm_find_or_alloc_dev(a)->sec_flags |= BTM_SEC_NAME_KNOWN;  // security asks for no name first
    EXPECT_TRUE(l2c_link_hci_conn_req(a));
    // No link has handle 0x0048 yet, so the request cannot be matched to a peer and the
    // application hears nothing.
    sig(0x0048, L2CAP_CMD_CONN_REQ, 3, le({0x1001, 0x0066}));  // before Connection Complete
    EXPECT_TRUE(calls.log.empty());
    conn_complete(0, 0x0048, 7);
    info_rsp(0x0048);
    ASSERT_FALSE(calls.log.empty());
    EXPECT_EQ(0u, calls.log.back().find("ind "));
    // one for a handle that never comes is dropped after two hold periods
    sig(0x0099, L2CAP_CMD_INFO_REQ, 4, le({2}));
    // The first period leaves the packet in place and the second removes it, so a late Connection
    // Complete has at least one full period.
    EXPECT_EQ(1, l2cb.rcv_hold_q.count);
    tick(2);
    EXPECT_EQ(1, l2cb.rcv_hold_q.count);
    tick(2);
    EXPECT_EQ(0, l2cb.rcv_hold_q.count);
}

// Each wait is checked on both sides of its limit, in seconds. Three channels in turn get no
// response, no configuration and only a pending answer.
TEST_F(L2c, TimeoutsEndChannelsThatGetNoAnswer) {
    ASSERT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
    BD_ADDR a;
    addr(8, a);
    UINT16 cid = L2CA_ConnectReq(0x1001, a);
    // The information request is left unanswered on purpose.
    conn_complete(0, 0x0049, 8);
    // no information response: the channel goes on after 3 s
    tick(3);
    ASSERT_EQ(1u, sig_out(L2CAP_CMD_CONN_REQ).size());
    tick(59);
    // 0xFFFF stands for no confirmation so far: at 59 s nothing has been reported, and one more
    // second brings the time-out.
    EXPECT_EQ(0xFFFF, calls.last_cfm);
    tick(1);
    EXPECT_EQ(L2CAP_CONN_TIMEOUT, calls.last_cfm);  // no Connection Response in 60 s
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, cid));
    // a channel whose configuration gets no answer goes after 30 s
    cid = L2CA_ConnectReq(0x1001, a);
    // The link is still up and the peer's features are not waited for a second time, so the
    // request leaves at once.
    auto req = sig_out(L2CAP_CMD_CONN_REQ);
    ASSERT_EQ(1u, req.size());
    sig(0x0049, L2CAP_CMD_CONN_RSP, req[0].id(), le({0x0070, cid, 0, 0}));
    l2c_cfg_info cfg{};
    L2CA_ConfigReq(cid, &cfg);
    calls.log.clear();
    tick(30);
    ASSERT_FALSE(calls.log.empty());
    EXPECT_EQ("disc_ind " + std::to_string(cid) + " 0", calls.log.back());
    // The application gets an indication that asks for no answer, and the peer is told with a
    // Disconnection Request.
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_DISC_REQ).size());
    // a pending peer extends to 120 s
    cid = L2CA_ConnectReq(0x1001, a);
    req = sig_out(L2CAP_CMD_CONN_REQ);
    ASSERT_EQ(1u, req.size());
    // Result 1 means pending. It replaces the 60 s limit by a longer one, so the channel is still
    // there at 119 s and gone at 120 s.
    sig(0x0049, L2CAP_CMD_CONN_RSP, req[0].id(), le({0x0071, cid, 1, 0}));
    tick(119);
    EXPECT_NE(nullptr, l2cu_find_ccb_by_cid(NULL, cid));
    tick(1);
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, cid));
}

// With simple pairing on, a channel's check waits until the peer's support is known;
// it must go on whichever of the host features and the extended features tell it first,
// and also when the features never come.
TEST_F(L2c, ChannelCheckGoesOnOnceThePeerSimplePairingIsKnownInAnyOrder) {
    // Whichever source answers first decides. In FeH page 1 says no, and the later H does not
    // change it; in FHx the host features have said yes before page 1 fails. With no answer at
    // all, as in Fx or f, the peer counts as legacy.
    struct Case {
        const char* events;  // F/f features ok/failed, H/h host features with/without
                             // simple pairing, E/e page 1 with/without it, x page 1 failed
        bool sp;             // both sides do simple pairing in the end
    } cases[] = {
        {"FHE", true}, {"FEH", true}, {"FeH", false}, {"Fhe", false},
        {"Fx", false}, {"FHx", true}, {"f", false},
    };
    ASSERT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
    // Our own half: the controller's feature bit and the security mode must both be set, or the
    // peer's features would not matter.
    btm_cb.devcb.local_features[6] |= 0x08;
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    UINT8 n = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        n++;
        // Every case has its own peer and handle, 0x0065 to 0x006B, so no device record from an
        // earlier case holds the answer already.
        UINT16 h = (UINT16)(0x0050 + n);
        BD_ADDR a;
        addr(n, a);
        btm_find_or_alloc_dev(a)->sec_flags |= BTM_SEC_NAME_KNOWN;
        UINT16 cid = L2CA_ConnectReq(0x1001, a);
        ASSERT_NE(0, cid);
        conn_complete(0, h, n);
        info_rsp(h);
        // Commands of the link's set-up are dropped, so ops collects only what the events below
        // bring about.
        take_ops();
        std::vector<UINT16> ops;
        for (const char* e = c.events; *e; e++) {
            UINT8 st = (*e == 'f' || *e == 'x') ? 0x1A : 0;
            UINT8 sp = (*e == 'H' || *e == 'E') ? 1 : 0;
            if (*e == 'F' || *e == 'f') {
                // the peer's controller does simple pairing: page 1 is asked for
                event({0x0B, 11, st, (UINT8)h, (UINT8)(h >> 8), 0xFF, 0xFE, 0x8F, 0xFE, 0x9B, 0xFF, 0x59,
                       0x83});
                auto o = take_ops();
                // Byte 6 of the features sent is 0x59, which contains 0x08, simple pairing in the
                // controller. Page 1 is therefore asked for, but not when the event reports a
                // failure.
                EXPECT_EQ(st == 0, o.end() != std::find(o.begin(), o.end(), 0x041C));
                ops.insert(ops.end(), o.begin(), o.end());
            } else if (*e == 'H' || *e == 'h') {
                // This event names the peer by address, lowest byte first, while the other two
                // name the link by handle.
                event({0x3D, 14, n, 0, 0, 0xDC, 0x1B, 0x00, sp, 0, 0, 0, 0, 0, 0, 0});
            } else {
                event({0x23, 13, st, (UINT8)h, (UINT8)(h >> 8), 1, 1, sp, 0, 0, 0, 0, 0, 0, 0});
            }
        }
        auto rest = take_ops();
        ops.insert(ops.end(), rest.begin(), rest.end());
        bool conn_req = !sig_out(L2CAP_CMD_CONN_REQ).empty();
        bool auth = std::find(ops.begin(), ops.end(), 0x0411) != ops.end();
        tBTM_SEC_DEV_REC* d = btm_find_dev(a);
        ASSERT_NE(nullptr, d);
        // Both outcomes contain 0x10, so the answer is settled either way; the low bit is added
        // only when both sides do simple pairing.
        EXPECT_EQ(c.sp ? 0x11 : 0x10, d->sm4);
        // the link's set-up went on too: its packet types were written
        EXPECT_NE(ops.end(), std::find(ops.begin(), ops.end(), 0x040F));
        if (c.sp) {
            // both sides pair securely: the link is authenticated before the channel
            EXPECT_TRUE(auth);
            EXPECT_FALSE(conn_req);
        } else {
            // a legacy peer: a dynamic PSM is left to the upper layer's check
            EXPECT_FALSE(auth);
            EXPECT_TRUE(conn_req);
        }
        // The link ends before the next case. Link blocks still in use afterwards are released by
        // hand, so that no case uses up the pool of MAX_L2CAP_LINKS.
        disc_complete(h, 0x13);
        for (int i = 0; i < MAX_L2CAP_LINKS; i++)
            if (l2cb.lcb_pool[i].in_use) l2cu_release_lcb(&l2cb.lcb_pool[i]);
    }
}

// A plain function has no access to the fixture, so it writes to the log through the global
// bt_edge::calls.
void on_encrypt(BD_ADDR, void*, UINT8 result) {
    bt_edge::calls->log.push_back("encrypt " + std::to_string(result));
}

// A device check that read the name while a channel's check waited for the peer's
// features goes on too once they come, and the channel after it.
TEST_F(L2c, DeviceCheckStoppedAfterTheNameGoesOnWithTheFeatures) {
    // The peer's name is not marked as known here, unlike in the tests above, because the
    // encryption request has to stop for it.
    ASSERT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
    btm_cb.devcb.local_features[6] |= 0x08;
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    BD_ADDR a;
    addr(30, a);
    const UINT16 h = 0x0070;
    UINT16 cid = L2CA_ConnectReq(0x1001, a);
    ASSERT_NE(0, cid);
    conn_complete(0, h, 30);
    info_rsp(h);
    // the channel's check is held; encryption asked now waits for the name
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetEncryption(a, on_encrypt, NULL));
    auto ops = take_ops();
    ASSERT_NE(ops.end(), std::find(ops.begin(), ops.end(), 0x0419));
    // Length 11 is the status, six address bytes and the four letters of the name. The address
    // must be that of peer 30 for the event to find its record.
    std::vector<UINT8> name = {0x07, 11, 0, 30, 0, 0, 0xDC, 0x1B, 0x00, 'P', 'E', 'E', 'R'};
    event(name);
    // The name alone does not release the channel: the peer's simple pairing support is still
    // open.
    EXPECT_EQ(0u, sig_out(L2CAP_CMD_CONN_REQ).size());
    event({0x0B, 11, 0, (UINT8)h, (UINT8)(h >> 8), 0xFF, 0xFE, 0x8F, 0xFE, 0x9B, 0xFF, 0x59, 0x83});
    // Page 1 arrives with the simple pairing byte 0, which makes the peer a legacy one and lets
    // both held checks go on.
    event({0x23, 13, 0, (UINT8)h, (UINT8)(h >> 8), 1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    ops = take_ops();
    // encryption goes on with authentication; the legacy peer's channel passes
    EXPECT_NE(ops.end(), std::find(ops.begin(), ops.end(), 0x0411));
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_CONN_REQ).size());
}

// An echo needs a link that is up, so a channel is opened first. It also shows what a missing
// answer does to the link's users.
TEST_F(L2c, PingIsAnsweredOrTimesOut) {
    UINT16 cid = open_out(0x004A, 9);
    ASSERT_NE(0, cid);
    BD_ADDR a;
    addr(9, a);
    EXPECT_TRUE(L2CA_Ping(a, bt_edge::rec_echo_rsp));
    EXPECT_FALSE(L2CA_Ping(a, bt_edge::rec_echo_rsp));  // one at a time
    auto e = sig_out(L2CAP_CMD_ECHO_REQ);
    ASSERT_EQ(1u, e.size());
    // The identifier ties the answer to the ping; it needs no data.
    sig(0x004A, L2CAP_CMD_ECHO_RSP, e[0].id(), {});
    EXPECT_EQ(std::vector<UINT16>{0}, calls.pings);
    EXPECT_TRUE(L2CA_Ping(a, bt_edge::rec_echo_rsp));
    tick(30);
    // 0 is an answer and 2 a time-out. The second ping was accepted, so the first answer had
    // cleared the one outstanding.
    EXPECT_EQ((std::vector<UINT16>{0, 2}), calls.pings);
    EXPECT_EQ(nullptr, l2cu_find_ccb_by_cid(NULL, cid));  // the link's channels are told it is down
}

// Only the arithmetic of sharing the controller's buffers is tested, on link blocks without any
// connection.
TEST_F(L2c, LinkQuotasFollowThePrioritiesOfTheLinks) {
    struct {
        const char* what;
        int hi, lo;
        UINT16 bufs, want_hi, want_rr;
        // With 8 buffers the high link gets 4 and the low ones split the other 4 as 2, 1 and 1.
        // With 5, the two high links take 2 each; the one left cannot serve two low links, so
        // their quota is 0 and round robin gets 1. With no high link, 8 over 3 is 3, 3 and 2.
        std::vector<UINT16> want_lo;
    } cases[] = {
        {"1 high, 3 low, 8 buffers", 1, 3, 8, 4, 0, {2, 1, 1}},
        {"2 high, 2 low, 5 buffers: the low links share one by round robin", 2, 2, 5, 2, 1, {0, 0}},
        {"no high, 3 low, 8 buffers", 0, 3, 8, 0, 0, {3, 3, 2}},
    };
    for (auto& c : cases) {
        // Clears the links of the case before, which would otherwise take a share.
        l2c_init();
        l2c_link_processs_num_bufs(c.bufs);
        std::vector<l2c_lcb*> links;
        for (int i = 0; i < c.hi + c.lo; i++) {
            BD_ADDR a;
            addr((UINT8)(20 + i), a);
            l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
            ASSERT_NE(nullptr, l) << c.what;
            if (i < c.hi) l->acl_priority = 1;
            links.push_back(l);
        }
        // Runs after the priorities are written straight into the blocks, because such a write
        // recomputes nothing.
        l2c_link_adjust_allocation();
        for (int i = 0; i < c.hi; i++) EXPECT_EQ(c.want_hi, links[i]->link_xmit_quota) << c.what;
        for (int i = 0; i < c.lo; i++) EXPECT_EQ(c.want_lo[i], links[c.hi + i]->link_xmit_quota) << c.what;
        EXPECT_EQ(c.want_rr, l2cb.round_robin_quota) << c.what;
    }
}

// Fills three channels while the controller takes nothing, then returns credits singly, so that
// the order of sending depends on the priorities alone.
TEST_F(L2c, ChannelsShareTheLinkByPriorityAndCongestionComesAndGoes) {
    // All three are on one link to one peer. The peer's CIDs differ, which is how the order of
    // departure is read later.
    UINT16 c0 = open_out(0x004B, 10, 0x0100);
    UINT16 c1 = open_out(0x004B, 10, 0x0101);
    UINT16 c2 = open_out(0x004B, 10, 0x0102);
    ASSERT_TRUE(c0 && c1 && c2);
    // 0 is the highest priority and 2 the lowest.
    ASSERT_TRUE(L2CA_SetTxPriority(c0, 0));
    ASSERT_TRUE(L2CA_SetTxPriority(c1, 1));
    ASSERT_TRUE(L2CA_SetTxPriority(c2, 2));
    // the controller takes nothing while the queues fill
    take_acl();
    // With automatic credits off, the window opens only through completed().
    auto_credit_ = false;
    l2cb.controller_xmit_window = 0;
    std::map<UINT16, int> accepted;
    for (UINT16 c : {c0, c1, c2})
        for (int i = 0; i < 40; i++) {
            UINT8 r = L2CA_DataWrite(c, data(20));
            // 40 tries are more than a queue accepts, so the loop ends by refusal and accepted
            // holds the real limit, 17 + 1 = 18.
            if (r == L2CAP_DW_FAILED) break;
            accepted[c]++;
        }
    // three channels on pool 3 share its 100 buffers: quota 100 / 6 + 1 = 17 each
    UINT16 quota = l2cu_find_ccb_by_cid(NULL, c0)->buff_quota;
    EXPECT_EQ(17, quota);
    for (UINT16 c : {c0, c1, c2}) EXPECT_EQ(quota + 1, accepted[c]) << c;  // the one over the quota congests
    // One report per channel, when it becomes congested; the refused write that follows adds none.
    ASSERT_EQ(3u, calls.cong.size());
    for (auto& e : calls.cong) EXPECT_TRUE(e.second);
    // credits come back one at a time: who leaves, in order
    std::vector<UINT16> order;
    l2cb.controller_xmit_window = 0;
    for (int i = 0; i < 45; i++) {
        // One credit lets one packet go, and take_acl notes which channel it came from.
        completed(0x004B, 1);
        for (auto& a : take_acl()) order.push_back(a.cid());
        // the controller finishes each packet at once
        l2cu_find_lcb_by_handle(0x004B)->sent_not_acked = 0;
    }
    // The channels are served in turns of 15, 10 and 5 packets. Each had 18 queued, so the highest
    // still holds 3 when its turn ends: a lower one gets its share without waiting for an empty
    // queue above it.
    std::map<UINT16, int> first15, next10, next5;
    for (size_t i = 0; i < order.size(); i++) {
        if (i < 15)
            first15[order[i]]++;
        else if (i < 25)
            next10[order[i]]++;
        else if (i < 30)
            next5[order[i]]++;
    }
    EXPECT_EQ(15, first15[0x0100]);
    EXPECT_EQ(10, next10[0x0101]);
    EXPECT_EQ(5, next5[0x0102]);
    // queues at half their quota clear the congestion, each reported once
    std::map<UINT16, int> cleared;
    for (auto& e : calls.cong)
        if (!e.second) cleared[e.first]++;
    // Half of the quota of 17 is 8. After the first turns c0 holds 3 and c1 holds 8, so both are
    // clear. c2 still holds 13 then and is not checked.
    EXPECT_EQ(1, cleared[c0]);
    EXPECT_EQ(1, cleared[c1]);
}

TEST_F(L2c, LongPacketsAreSegmentedWithinTheQuota) {
    // Set before the channel opens: 27 bytes of data and four of HCI header make 31.
    btu_cb.hcit_acl_data_size = 27;
    btu_cb.hcit_acl_pkt_size = 31;
    UINT16 cid = open_out(0x004C, 11, 0x0110, 600);
    ASSERT_NE(0, cid);
    take_acl();
    auto_credit_ = false;
    l2c_lcb* l = l2cu_find_lcb_by_handle(0x004C);
    // Noted after the channel is open, so that only the write below changes the window.
    UINT16 before = l2cb.controller_xmit_window;
    // 3 x 27 bytes on a link with quota 2: two segments go, the rest waits
    l->link_xmit_quota = 2;
    l->sent_not_acked = 0;
    // 77 bytes and the header are 81, three segments of 27 against a quota of 2.
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(77)));
    drain();
    // The transport gets a single buffer and cuts the segments itself, so one entry is right
    // although two segments are charged.
    ASSERT_EQ(1u, acl.size());
    acl.clear();
    EXPECT_TRUE(l->partial_segment_being_sent);
    EXPECT_EQ(2, l->sent_not_acked);
    // Credits are counted in segments, not in buffers: the link and the controller's window are
    // both charged 2.
    EXPECT_EQ(before - 2, l2cb.controller_xmit_window);
}

// A link without channels stays up for its idle time, which can be set per peer. The second half
// covers a channel that asks for a link on its way down.
TEST_F(L2c, IdleTimeoutsOfTheLastChannelAndAChannelWaitingForTheLink) {
    struct {
        const char* what;
        UINT16 idle;
        int ticks;
        bool disconnected;
    } cases[] = {
        {"idle 0 disconnects at once", 0, 0, true},
        {"idle 0xFFFF keeps the link, with no timer", 0xFFFF, 0, false},
        {"idle 7 disconnects after 7 s", 7, 7, true},
    };
    UINT16 handle = 0x0050;
    UINT8 n = 30;
    for (auto& c : cases) {
        UINT16 cid = open_out(handle, n);
        ASSERT_NE(0, cid) << c.what;
        BD_ADDR a;
        addr(n, a);
        ASSERT_TRUE(L2CA_SetIdleTimeoutByBdAddr(a, c.idle)) << c.what;
        // Drops the commands of the set-up, so a disconnection found later belongs to this case.
        take_ops();
        ASSERT_TRUE(L2CA_DisconnectReq(cid));
        auto d = sig_out(L2CAP_CMD_DISC_REQ);
        ASSERT_EQ(1u, d.size()) << c.what;
        sig(handle, L2CAP_CMD_DISC_RSP, d[0].id(), le({0x0080, cid}));
        // Only the case of 7 s waits: nothing may be sent after 6 s, and the seventh brings the
        // disconnection.
        if (c.ticks > 1) {
            tick(c.ticks - 1);
            auto early = take_ops();
            EXPECT_EQ(early.end(), std::find(early.begin(), early.end(), 0x0406)) << c.what;
            tick(1);
        }
        auto ops = take_ops();
        EXPECT_EQ(c.disconnected, ops.end() != std::find(ops.begin(), ops.end(), 0x0406)) << c.what;
        if (!c.disconnected) {
            EXPECT_FALSE(l2cu_find_lcb_by_handle(handle)->timer_entry.active) << c.what;
        }
        // Also ends the link that was kept by 0xFFFF, so each case leaves its block free.
        disc_complete(handle, 0x16);
        EXPECT_EQ(nullptr, l2cu_find_lcb_by_handle(handle)) << c.what;
        handle++;
        n++;
    }
    // a channel asked for while the link goes down is connected on a new link afterwards
    UINT16 cid = open_out(0x0060, 40);
    ASSERT_NE(0, cid);
    BD_ADDR a;
    addr(40, a);
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(a);
    // Written directly to hold the link in this state while the next channel is requested.
    l->link_state = LINK_DISCONNECTING;
    UINT16 waiting = L2CA_ConnectReq(0x1001, a);
    ASSERT_NE(0, waiting);
    // The request is accepted but parked on the dying link, not sent on it.
    EXPECT_EQ(l2cu_find_ccb_by_cid(NULL, waiting), l->p_pending_ccb);
    take_ops();
    disc_complete(0x0060, 0x13);
    auto ops = take_ops();
    EXPECT_NE(ops.end(), std::find(ops.begin(), ops.end(), 0x0405));  // paged again
    // The old channel is reported lost with no answer wanted, while the waiting one is not
    // reported at all.
    EXPECT_EQ("disc_ind " + std::to_string(cid) + " 0", calls.log.back());
    conn_complete(0, 0x0061, 40);
    info_rsp(0x0061);
    auto req = sig_out(L2CAP_CMD_CONN_REQ);
    ASSERT_EQ(1u, req.size());
    // The waiting channel keeps its CID across the two links, so the number the application got
    // from L2CA_ConnectReq stays valid.
    EXPECT_EQ(waiting, req[0].u16(10));
}

// ---- enhanced retransmission and streaming modes ----

struct FcrOpts {
    // These defaults let most tests call open_fcr({}). The first group is what we ask for, the
    // peer_ group what the peer asks for.
    UINT8 mode = L2CAP_FCR_ERTM_MODE;
    UINT8 win = 10, max_tx = 3;
    UINT16 mps = 300;
    UINT8 peer_win = 10, peer_max_tx = 3;
    UINT16 peer_mps = 300;
    bool no_fcs = false;
    // Without 0x08 and 0x10 the peer of open_fcr asks for basic mode, whatever mode is set above.
    // Only the low 16 bits are sent.
    UINT32 fea = 0x38;  // ERTM, streaming, no-FCS option
    UINT16 peer_mtu = 1000;
};

// Adds what the frame modes need: opening with negotiated options, building the peer's frames and
// reading ours back with their checks.
class L2cFcr : public L2c {
  protected:
    UINT16 handle_ = 0x0050;
    UINT16 rcid_ = 0x0070;
    // Set by open_fcr and read by frame and frames_out, so both directions agree on whether two
    // FCS bytes are present.
    bool fcs_ = true;
    Acl our_req_{}, our_rsp_{};

    // Completes the link itself, so it serves one channel per test. It keeps our request and our
    // response for the test that inspects them, and returns 0 unless the channel reached OPEN.
    UINT16 open_fcr(const FcrOpts& o) {
        fcs_ = !o.no_fcs;
        BD_ADDR a;
        addr(1, a);
        if (!l2cu_find_rcb_by_psm(0x1001)) {
            EXPECT_EQ(0x1001, L2CA_Register(0x1001, &kAppl));
        }
        // All three modes are allowed, whichever is preferred, so a peer without ERTM leads to
        // basic mode and not to a lost channel.
        l2c_ertm_info e{
            o.mode, (UINT8)(L2CAP_FCR_CHAN_OPT_BASIC | L2CAP_FCR_CHAN_OPT_ERTM | L2CAP_FCR_CHAN_OPT_STREAM),
            3,      3,
            3,      3};
        UINT16 cid = L2CA_ErtmConnectReq(0x1001, a, &e);
        EXPECT_NE(0, cid);
        conn_complete(0, handle_, 1);
        auto info = sig_out(L2CAP_CMD_INFO_REQ);
        EXPECT_FALSE(info.empty());
        if (info.empty()) return 0;
        sig(handle_, L2CAP_CMD_INFO_RSP, info.back().id(),
            {2, 0, 0, 0, (UINT8)o.fea, (UINT8)(o.fea >> 8), 0, 0});
        auto creq = sig_out(L2CAP_CMD_CONN_REQ);
        EXPECT_EQ(1u, creq.size());
        if (creq.empty()) return 0;
        sig(handle_, L2CAP_CMD_CONN_RSP, creq[0].id(), le({rcid_, cid, 0, 0}));
        l2c_cfg_info cfg{};
        cfg.mtu_present = TRUE;
        cfg.mtu = 1000;
        cfg.fcr_present = TRUE;
        // The two zeros are the time-outs; our side gives its real values in the response to the
        // peer.
        cfg.fcr = {o.mode, o.win, o.max_tx, 0, 0, o.mps};
        if (o.no_fcs) {
            cfg.fcs_present = TRUE;
            cfg.fcs = 0;
        }
        EXPECT_TRUE(L2CA_ConfigReq(cid, &cfg));
        auto our = sig_out(L2CAP_CMD_CONFIG_REQ);
        EXPECT_EQ(1u, our.size());
        if (our.empty()) return 0;
        our_req_ = our[0];
        sig(handle_, L2CAP_CMD_CONFIG_RSP, our[0].id(), le({cid, 0, 0}));
        // 0x0201 goes out as the bytes 01 02, option type 1 with length 2, so the MTU behind it
        // reads as the option's value.
        std::vector<UINT8> opt = le({cid, 0, 0x0201, o.peer_mtu});
        UINT8 peer_mode = (o.fea & 0x18) ? o.mode : L2CAP_FCR_BASIC_MODE;
        if (peer_mode != L2CAP_FCR_BASIC_MODE) {
            // Type 4 with 9 bytes: mode, window and maximum transmissions take one each, the two
            // time-outs and the MPS two each.
            std::vector<UINT8> f = {4, 9, peer_mode, o.peer_win, o.peer_max_tx};
            auto t = le({2000, 12000, o.peer_mps});
            f.insert(f.end(), t.begin(), t.end());
            opt.insert(opt.end(), f.begin(), f.end());
        }
        // Type 5 with the value 0 declines the FCS. Our request does the same above; the frames go
        // without one because both sides say so.
        if (o.no_fcs) opt.insert(opt.end(), {5, 1, 0});
        sig(handle_, L2CAP_CMD_CONFIG_REQ, 0x78, opt);
        l2c_cfg_info rsp{};
        EXPECT_TRUE(L2CA_ConfigRsp(cid, &rsp));
        auto r = sig_out(L2CAP_CMD_CONFIG_RSP);
        EXPECT_EQ(1u, r.size());
        if (!r.empty()) our_rsp_ = r[0];
        l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
        EXPECT_TRUE(c && c->chnl_state == CST_OPEN);
        return c && c->chnl_state == CST_OPEN ? cid : 0;
    }
    // An I-frame has bit 0 clear, its own number in bits 1 to 6, F in bit 7, the acknowledged
    // number from bit 8 and SAR on top: 0 whole, 1 start, 2 end, 3 continuation. ctrl_i(4, 0, 1)
    // is 0x4008.
    static UINT16 ctrl_i(UINT8 tx, UINT8 req, UINT8 sar, bool f = false) {
        return (UINT16)((tx << 1) | (req << 8) | (sar << 14) | (f ? 0x80 : 0));
    }
    // Bit 0 marks an S-frame. Type 0 is RR, 1 REJ and 3 SREJ, in bits 2 and 3, with P at 0x10 and
    // F at 0x80. ctrl_s(3, 2, true) is 0x021D.
    static UINT16 ctrl_s(UINT8 type, UINT8 req, bool p = false, bool f = false) {
        return (UINT16)(1 | (type << 2) | (req << 8) | (p ? 0x10 : 0) | (f ? 0x80 : 0));
    }
    // a frame from the peer to our channel, FCS appended unless declined
    std::vector<UINT8> frame(UINT16 cid, UINT16 ctrl, const std::vector<UINT8>& payload = {}) {
        std::vector<UINT8> body = {(UINT8)ctrl, (UINT8)(ctrl >> 8)};
        body.insert(body.end(), payload.begin(), payload.end());
        return fcs_ ? bt_edge::fcr_pdu(cid, body) : bt_edge::l2cap_pdu(cid, body);
    }
    void rx_frame(const std::vector<UINT8>& b) { bt_edge::l2cap_rx(handle_, b); }
    // frames we sent on the channel; each FCS checked
    std::vector<Acl> frames_out() {
        // Empties the whole mailbox and keeps only this channel's frames. Signalling taken along
        // is lost to a later sig_out, so a test that needs both has to use take_acl.
        std::vector<Acl> r;
        for (auto& a : take_acl()) {
            if (a.cid() != rcid_) continue;
            EXPECT_EQ(a.bytes.size() - 4, a.u16(0));
            if (fcs_) {
                // The FCS covers everything before it, the L2CAP header included, and starts from
                // 0.
                EXPECT_EQ(l2c_fcr_updcrc(0, a.bytes.data(), (UINT16)(a.bytes.size() - 2)),
                          a.u16(a.bytes.size() - 2));
            }
            r.push_back(a);
        }
        return r;
    }
    static UINT16 ctrl_of(const Acl& a) { return a.u16(4); }
    static bool is_s(const Acl& a, UINT8 type) { return (ctrl_of(a) & 1) && ((ctrl_of(a) >> 2) & 3) == type; }
    static UINT8 req_of(const Acl& a) { return (UINT8)((ctrl_of(a) >> 8) & 0x3F); }
    static UINT8 tx_of(const Acl& a) { return (UINT8)((ctrl_of(a) >> 1) & 0x3F); }
    void quick(int ticks) {
        // Each round is 10 ms: the 2 s retransmission time-out is reached after 200.
        for (int i = 0; i < ticks; i++) btu_process_timer_list(TRUE);
    }
    static std::vector<UINT8> bytes(size_t n, UINT8 v) { return std::vector<UINT8>(n, v); }
    // index of a configuration option of the given type, or the size when absent
    static size_t find_opt(const std::vector<UINT8>& b, size_t from, UINT8 type) {
        // Steps from option to option by their lengths and ignores one that runs past the end.
        // Options begin at byte 12 of a request and at 14 of a response, which has a result in
        // front.
        for (size_t i = from; i + 1 < b.size(); i += 2 + b[i + 1])
            if (b[i] == type && i + 2 + b[i + 1] <= b.size()) return i;
        return b.size();
    }
};

TEST_F(L2cFcr, ConfigurationCarriesTheModeAndTheTimeouts) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    // our request: FCR option for ERTM, window 10, max 3, MPS 300
    auto& q = our_req_.bytes;
    // From the option's start, the mode is at 2, the window at 3, the retransmission and monitor
    // time-outs at 5 and 7, and the MPS at 9.
    size_t i = find_opt(q, 12, 4);
    ASSERT_LT(i, q.size());
    auto it = q.begin() + (long)i;
    EXPECT_EQ(3, it[2]);
    EXPECT_EQ(10, it[3]);
    EXPECT_EQ(300, it[9] | (it[10] << 8));
    // the answer: the peer's mode, our timeouts for BR/EDR (2000 / 12000 ms)
    auto& r = our_rsp_.bytes;
    size_t j = find_opt(r, 14, 4);
    ASSERT_LT(j, r.size());
    auto jt = r.begin() + (long)j;
    EXPECT_EQ(3, jt[2]);
    EXPECT_EQ(2000, jt[5] | (jt[6] << 8));
    EXPECT_EQ(12000, jt[7] | (jt[8] << 8));
    EXPECT_EQ(L2CAP_FCR_ERTM_MODE, L2CA_GetChnlFcrMode(cid));
}

TEST_F(L2cFcr, AnSduLongerThanTheMpsIsSegmented) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    BT_HDR* p = data(1000);
    // The payload lies 13 bytes into the buffer's data, behind the room for headers. Counting
    // bytes make a lost or swapped segment visible once the pieces are joined.
    for (int i = 0; i < 1000; i++) ((UINT8*)(p + 1))[13 + i] = (UINT8)i;
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, p));
    auto out = frames_out();
    ASSERT_EQ(4u, out.size());
    // The SDU of 1000 goes as 300, 300, 300 and 100. Header, control and FCS add 8 bytes to each,
    // and the first has two more for the SDU length, which is not counted in the MPS: 310, 308,
    // 308 and 108.
    const size_t sizes[4] = {4 + 2 + 2 + 300 + 2, 4 + 2 + 300 + 2, 4 + 2 + 300 + 2, 4 + 2 + 100 + 2};
    const UINT8 sar[4] = {1, 3, 3, 2};
    std::vector<UINT8> joined;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(sizes[i], out[i].bytes.size()) << i;
        EXPECT_EQ(sar[i], ctrl_of(out[i]) >> 14) << i;
        EXPECT_EQ(i, tx_of(out[i]));
        EXPECT_EQ(0, ctrl_of(out[i]) & 1);
        size_t from = i == 0 ? 8 : 6;
        joined.insert(joined.end(), out[i].bytes.begin() + from, out[i].bytes.end() - 2);
    }
    EXPECT_EQ(1000, out[0].u16(6));
    ASSERT_EQ(1000u, joined.size());
    for (int i = 0; i < 1000; i++) ASSERT_EQ((UINT8)i, joined[i]) << i;
    // ERTM keeps all four until the peer acknowledges them.
    EXPECT_EQ(4, l2cu_find_ccb_by_cid(NULL, cid)->fcrb.waiting_for_ack_q.count);
}

TEST_F(L2cFcr, AcknowledgementsFreeFramesAndABadReqSeqEndsTheChannel) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    for (int i = 0; i < 5; i++) EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(10)));
    EXPECT_EQ(5u, frames_out().size());
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    // Number 3 is the next frame the peer expects, so 0, 1 and 2 are acknowledged and 3 and 4 stay
    // queued.
    rx_frame(frame(cid, ctrl_s(0, 3)));
    EXPECT_EQ(2, c->fcrb.waiting_for_ack_q.count);
    // Only five frames were sent, so a peer cannot be waiting for 9. The channel ends, and both
    // the peer and the application are told.
    rx_frame(frame(cid, ctrl_s(0, 9)));
    EXPECT_FALSE(c->in_use);
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_DISC_REQ).size());
    EXPECT_EQ("disc_ind " + std::to_string(cid) + " 0", calls.log.back());
}

// The size of the gap decides: one missing frame is asked for alone and later ones are held, while
// for two missing frames everything from the first is sent again.
TEST_F(L2cFcr, OneLostFrameIsAskedForBySrejTwoByRej) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    rx_frame(frame(cid, ctrl_i(0, 0, 0), bytes(5, 0)));
    // Frame 1 is missing, and the SREJ names exactly that number.
    rx_frame(frame(cid, ctrl_i(2, 0, 0), bytes(5, 2)));
    auto out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(is_s(out[0], 3));
    EXPECT_EQ(1, req_of(out[0]));
    rx_frame(frame(cid, ctrl_i(3, 0, 0), bytes(5, 3)));
    EXPECT_TRUE(frames_out().empty());  // held, no second SREJ
    // The resent frame fills the gap, and frames 2 and 3 follow it out of the hold queue. The
    // payload bytes carry the frame number, so the order is checked too.
    rx_frame(frame(cid, ctrl_i(1, 0, 0), bytes(5, 1)));
    ASSERT_EQ(4u, calls.sdus.size());
    for (int i = 0; i < 4; i++) EXPECT_EQ(bytes(5, (UINT8)i), calls.sdus[i]);
    quick(25);  // the acknowledgement timer
    out = frames_out();
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(is_s(out.back(), 0));
    // 4 acknowledges frames 0 to 3 together.
    EXPECT_EQ(4, req_of(out.back()));
    // 4 and 5 lost: one REJ, later out-of-order frames dropped until the resend
    rx_frame(frame(cid, ctrl_i(6, 0, 0), bytes(5, 6)));
    rx_frame(frame(cid, ctrl_i(7, 0, 0), bytes(5, 7)));
    out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(is_s(out[0], 1));
    EXPECT_EQ(4, req_of(out[0]));
    // 6 and 7 come a second time here; the count of 8 SDUs shows their first copies were not
    // delivered.
    for (UINT8 s = 4; s < 8; s++) rx_frame(frame(cid, ctrl_i(s, 0, 0), bytes(5, s)));
    ASSERT_EQ(8u, calls.sdus.size());
    for (int i = 4; i < 8; i++) EXPECT_EQ(bytes(5, (UINT8)i), calls.sdus[i]);
}

TEST_F(L2cFcr, APeerRejAndSrejAreAnsweredWithResends) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    // Each payload is filled with its frame number, so a resend can be checked for content as well
    // as for its number.
    for (int i = 0; i < 4; i++) EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(10, (UINT8)i)));
    EXPECT_EQ(4u, frames_out().size());
    // An SREJ brings back the one frame it names, so frame 3 is not sent although it is
    // unacknowledged.
    rx_frame(frame(cid, ctrl_s(3, 2, true)));  // SREJ 2 with P: acknowledges 0 and 1
    auto out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(2, tx_of(out[0]));
    EXPECT_TRUE(ctrl_of(out[0]) & 0x80);  // F answers the P
    EXPECT_EQ(std::vector<UINT8>(10, 2),
              std::vector<UINT8>(out[0].bytes.begin() + 6, out[0].bytes.end() - 2));
    rx_frame(frame(cid, ctrl_s(1, 2)));  // REJ 2: resend 2 and 3
    out = frames_out();
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(2, tx_of(out[0]));
    EXPECT_EQ(3, tx_of(out[1]));
}

TEST_F(L2cFcr, CorruptedFramesAreDiscarded) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    auto f = frame(cid, ctrl_i(0, 0, 0), bytes(20, 9));
    // Byte 10 is the fifth payload byte, behind four bytes of header and two of control. One
    // changed bit must fail the FCS.
    f[10] ^= 0x04;
    rx_frame(f);
    rx_frame(frame(cid, 0x0001));  // too short for control and FCS
    EXPECT_TRUE(calls.sdus.empty());
    EXPECT_TRUE(frames_out().empty());
    // The same frame intact is accepted with number 0, so the damaged copy did not move the
    // expected number on.
    rx_frame(frame(cid, ctrl_i(0, 0, 0), bytes(20, 9)));
    ASSERT_EQ(1u, calls.sdus.size());
}

TEST_F(L2cFcr, WithoutFcsOnBothSidesFramesCarryNone) {
    FcrOpts o;
    o.no_fcs = true;
    // The default of 1000 would not allow the SDU of 1691 sent below.
    o.peer_mtu = 1691;
    UINT16 cid = open_fcr(o);
    ASSERT_NE(0, cid);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(1)));
    auto out = frames_out();
    ASSERT_EQ(1u, out.size());
    // Header 4, control 2 and one byte of payload, with nothing behind.
    EXPECT_EQ(7u, out[0].bytes.size());
    rx_frame(frame(cid, ctrl_s(0, 1)));  // a 2-byte RR
    EXPECT_EQ(0, l2cu_find_ccb_by_cid(NULL, cid)->fcrb.waiting_for_ack_q.count);
    // a segmented SDU: every piece goes out, the last one from the SDU's own buffer
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(1691)));
    out = frames_out();
    // 1691 is five times 300 and 191 left over, so six frames, the last one marked as the end.
    ASSERT_EQ(6u, out.size());
    EXPECT_EQ(2, ctrl_of(out[5]) >> 14);
    EXPECT_EQ(4u + 2 + 191, out[5].bytes.size());
    EXPECT_EQ(6, l2cu_find_ccb_by_cid(NULL, cid)->fcrb.waiting_for_ack_q.count);
}

TEST_F(L2cFcr, MaxTransmitReachedEndsTheChannelAndPollsAreAnswered) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(10)));
    EXPECT_EQ(1u, frames_out().size());
    // the retransmission time-out (2 s) polls
    quick(199);
    // 1.99 s bring nothing; the next 10 ms bring an RR with P, which asks the peer for its state
    // before anything is resent.
    EXPECT_TRUE(frames_out().empty());
    quick(1);
    auto out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(is_s(out[0], 0));
    EXPECT_TRUE(ctrl_of(out[0]) & 0x10);
    EXPECT_TRUE(c->fcrb.wait_ack);
    // a poll from the peer while we wait for F: RR with F, and we still wait
    rx_frame(frame(cid, ctrl_s(0, 0, true)));
    out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(is_s(out[0], 0));
    EXPECT_TRUE(ctrl_of(out[0]) & 0x80);
    EXPECT_TRUE(c->fcrb.wait_ack);
    // monitor time-outs: polls until the fourth try ends the channel
    int polls = 1, disc = 0;
    // The bound of 50 s leaves room for three monitor periods of 12 s and stops a channel that
    // never ends. frames_out is not used because it would throw away the Disconnection Request.
    for (int t = 0; t < 5000 && c->in_use; t++) {
        quick(1);
        for (auto& a : take_acl()) {
            if (a.cid() == rcid_ && is_s(a, 0) && (ctrl_of(a) & 0x10)) polls++;
            if (a.cid() == 1 && a.code() == L2CAP_CMD_DISC_REQ) disc++;
        }
    }
    EXPECT_FALSE(c->in_use);
    // One poll was seen before the loop, so two more are sent there. The next time-out exceeds the
    // maximum of 3 and ends the channel.
    EXPECT_EQ(3, polls);
    EXPECT_EQ(1, disc);
}

TEST_F(L2cFcr, StreamingDropsLostSdusAndGoesOn) {
    FcrOpts o;
    o.mode = L2CAP_FCR_STREAM_MODE;
    UINT16 cid = open_fcr(o);
    ASSERT_NE(0, cid);
    // A start segment leads with the SDU's length, here 10, of which only four bytes follow.
    std::vector<UINT8> start = {10, 0};
    start.insert(start.end(), 4, 1);
    rx_frame(frame(cid, ctrl_i(0, 0, 1), start));
    // seq 1 (a continuation) lost
    rx_frame(frame(cid, ctrl_i(2, 0, 2), bytes(3, 1)));
    rx_frame(frame(cid, ctrl_i(3, 0, 0), bytes(4, 3)));
    rx_frame(frame(cid, ctrl_s(0, 0)));  // no S-frames in streaming mode
    // A fresh start with length 6 and three bytes, completed by the three of frame 5. The broken
    // SDU before it must not spoil this one.
    start = {6, 0, 4, 4, 4};
    rx_frame(frame(cid, ctrl_i(4, 0, 1), start));
    rx_frame(frame(cid, ctrl_i(5, 0, 2), bytes(3, 4)));
    ASSERT_EQ(2u, calls.sdus.size());
    EXPECT_EQ(bytes(4, 3), calls.sdus[0]);
    EXPECT_EQ(bytes(6, 4), calls.sdus[1]);
    // sending keeps nothing for retransmission
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(700)));
    auto out = frames_out();
    // 700 bytes go as 300, 300 and 100.
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(0, l2cu_find_ccb_by_cid(NULL, cid)->fcrb.waiting_for_ack_q.count);
    EXPECT_TRUE(frames_out().empty());
}

TEST_F(L2cFcr, APeerWithBasicModeOnlyGetsBasic) {
    FcrOpts o;
    // We still prefer ERTM, but the peer's feature mask does not offer it.
    o.fea = 0;
    UINT16 cid = open_fcr(o);
    ASSERT_NE(0, cid);
    auto& q = our_req_.bytes;
    size_t i = find_opt(q, 12, 4);
    // Either form asks for basic mode: no option at all, or one with mode 0.
    EXPECT_TRUE(i == q.size() || q[i + 2] == 0);
    EXPECT_EQ(L2CAP_FCR_BASIC_MODE, L2CA_GetChnlFcrMode(cid));
}

// the answer to each peer request, by our wishes
TEST_F(L2cFcr, PeerModeRequestsAreJudgedByOurWishes) {
    // A result of 0 refuses and proposes answer_mode, 1 accepts and 2 gives the channel up. In
    // allowed, 0x01 is basic, 0x08 ERTM and 0x10 streaming. A peer that repeats a refused request
    // gets 2, which keeps two sides from refusing each other for ever.
    struct Case {
        const char* what;
        UINT8 preferred, allowed, peer_mode;
        UINT8 result, answer_mode, second;  // second: the same request again
    } cases[] = {
        {"ertm wanted, peer asks stream", 3, 0x19, 4, 0, 3, 2},
        {"stream wanted, peer asks ertm", 4, 0x19, 3, 1, 3, 1},
        {"stream only, peer asks ertm", 4, 0x10, 3, 2, 0, 2},
        {"basic wanted, peer asks ertm", 0, 0x19, 3, 0, 0, 2},
        {"ertm wanted, peer asks basic", 3, 0x09, 0, 1, 0, 1},
        {"basic not allowed, peer asks basic", 3, 0x08, 0, 2, 0, 2},
        {"peer asks an unknown mode", 3, 0x09, 7, 0, 3, 2},
    };
    BD_ADDR a;
    addr(5, a);
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    for (auto& k : cases) {
        l2c_ccb* c = l2cu_allocate_ccb(l, 0);
        c->ertm_info.preferred_mode = k.preferred;
        c->ertm_info.allowed_modes = k.allowed;
        c->our_cfg.fcr.mode = k.preferred;
        c->our_cfg.fcr.tx_win_sz = 10;
        for (int round = 0; round < 2; round++) {
            // Built anew in each round, since the call writes its proposal into the same
            // structure.
            l2c_cfg_info p{};
            p.fcr_present = TRUE;
            p.fcr = {k.peer_mode, 5, 3, 0, 0, 200};
            UINT8 r = l2c_fcr_process_peer_cfg_req(c, &p);
            EXPECT_EQ(round ? k.second : k.result, r) << k.what << " round " << round;
            if (round == 0 && r == 0) {
                EXPECT_EQ(k.answer_mode, p.fcr.mode) << k.what;
            }
        }
        l2cu_release_ccb(c);
    }
}

TEST_F(L2cFcr, MpsAndOwnRequestLimits) {
    BD_ADDR a;
    addr(6, a);
    l2c_lcb* l = l2cu_allocate_lcb(a, FALSE);
    l->peer_ext_fea = 0x38;
    // skip
    struct Case {
        UINT16 mps, mtu, want;
    } cases[] = {{0, 672, 672}, {2000, 1691, 748 - 27}, {500, 400, 400}, {300, 672, 300}};
    for (auto& k : cases) {
        l2c_ccb* c = l2cu_allocate_ccb(l, 0);
        c->ertm_info.preferred_mode = 3;
        c->ertm_info.allowed_modes = 0x09;
        // The pool limits the frames we can send: 748 - 27 = 721 is the most the peer's MPS may
        // come to. 0 gives the MTU of 672, 2000 is cut to 721, 500 to the MTU of 400, and 300 fits
        // as it is.
        c->ertm_info.fcr_tx_pool_id = 5;  // 748-byte buffers
        c->peer_cfg.mtu = k.mtu;
        l2c_cfg_info p{};
        p.fcr_present = TRUE;
        p.fcr = {3, 5, 3, 0, 0, k.mps};
        EXPECT_EQ(1, l2c_fcr_process_peer_cfg_req(c, &p));
        EXPECT_EQ(k.want, c->peer_cfg.fcr.mps) << k.mps << " " << k.mtu;
        EXPECT_TRUE(c->out_cfg_fcr_present);
        l2cu_release_ccb(c);
    }
    l2c_ccb* c = l2cu_allocate_ccb(l, 0);
    c->ertm_info.preferred_mode = 3;
    c->ertm_info.allowed_modes = 0x09;
    c->max_rx_sdu = 1691;
    l2c_cfg_info o{};
    o.fcr_present = TRUE;
    // The final 0 leaves the MPS to L2CAP, which chooses 1480. 1700 is more than the largest SDU
    // of 1691 and is refused, while 1690 is within it and is reduced to 1679.
    o.fcr = {3, 10, 3, 0, 0, 0};
    EXPECT_TRUE(l2c_fcr_adj_our_req_options(c, &o));
    EXPECT_EQ(1480, o.fcr.mps);
    o.fcr.mps = 1700;
    EXPECT_FALSE(l2c_fcr_adj_our_req_options(c, &o));
    o.fcr.mps = 1690;
    EXPECT_TRUE(l2c_fcr_adj_our_req_options(c, &o));
    EXPECT_EQ(1679, o.fcr.mps);
    l2cu_release_ccb(c);
}

// Two recoveries overlap: we wait for the peer's resend while our own frame has no
// acknowledgement. Waiting for the one must not stop the timer of the other.
TEST_F(L2cFcr, AChannelWaitingForAResendStillPollsOnItsTimeout) {
    UINT16 cid = open_fcr({});
    ASSERT_NE(0, cid);
    EXPECT_EQ(L2CAP_DW_SUCCESS, L2CA_DataWrite(cid, data(10)));
    EXPECT_EQ(1u, frames_out().size());
    // the peer's frames 0 and 1 lost: we sent REJ, and our own frame is unacknowledged
    rx_frame(frame(cid, ctrl_i(2, 0, 0), bytes(5, 2)));
    auto out = frames_out();
    ASSERT_EQ(1u, out.size());
    // Two frames missing, so a REJ and not an SREJ.
    ASSERT_TRUE(is_s(out[0], 1));
    quick(200);
    out = frames_out();
    ASSERT_EQ(1u, out.size());
    EXPECT_TRUE(is_s(out[0], 0));
    EXPECT_TRUE(ctrl_of(out[0]) & 0x10);
    // the peer answers with F and resends: everything arrives
    rx_frame(frame(cid, ctrl_s(0, 0, false, true)));
    out = frames_out();
    // The F frame still expects number 0, so it acknowledges nothing and our frame goes out once
    // more with its old number.
    ASSERT_EQ(1u, out.size());  // our frame again
    EXPECT_EQ(0, tx_of(out[0]));
    // These frames carry acknowledgement number 1, which frees our frame 0 while the missing data
    // comes in.
    for (UINT8 s = 0; s < 3; s++) rx_frame(frame(cid, ctrl_i(s, 1, 0), bytes(5, s)));
    ASSERT_EQ(3u, calls.sdus.size());
    EXPECT_EQ(0, l2cu_find_ccb_by_cid(NULL, cid)->fcrb.waiting_for_ack_q.count);
}

}  // namespace
