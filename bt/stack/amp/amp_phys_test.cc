// The AMP manager's physical side against recorded A2MP frames and HCI events: the peer's
// physical-link requests and responses, the creation race, the controller's physical-link
// events, and the channels that wait for a physical link or move between the controllers.
#include <algorithm>

#include "amp_test_env.h"

using namespace amp_env;

namespace {

// The tests feed A2MP frames, HCI events, L2CAP signalling and direct state-machine events into
// the AMP manager, then compare the bytes it sends and the state it leaves in its control blocks.
// Three fixtures build on one another: the base one supplies a local controller, a remote host
// with one controller and a bond, the next adds command credits and a link that is already up, and
// the last adds an open BR/EDR channel and the AMP's block sizes. The tests share the global
// amp_cb, l2cb and btm_cb. Sent frames collect until a helper takes them, so a test has to drain
// what its preparation sent before it counts answers. Loops over cases put the shared link block
// back by hand before the next case.
constexpr UINT16 kHandle = 0x0041;
constexpr UINT8 kPeer = 2;
// Differs from our own controller id 1, so an answer that swaps the two ids fails the byte checks.
constexpr UINT8 kRcId = 5;
// Becomes the local controller's limit: an assoc of 100 bytes is accepted and one of 101 is
// refused with status 2.
constexpr UINT16 kMaxAssoc = 100;

class PhysChan : public AmpEnv {
  protected:
    tAMP_RHCB* rh = nullptr;
    tAMP_LCCB* lc = nullptr;
    BD_ADDR peer{};
    // The local controller must be in place before the ACL link comes up, and the remote host is
    // filled in after that, because bringing the link up already makes the manager talk to the
    // peer.
    void SetUp() override {
        AmpEnv::SetUp();
        addr(kPeer, peer);
        lc = &amp_cb.lccb[0];
        lc->in_use = 1;
        // This is the id the peer has to name as receiver. It is separate from the index 0 in
        // lccb, which the tests pass as i_lc.
        lc->lc_id = 1;
        lc->amp_idx = 1;
        lc->info.ctrl_type = 1;
        lc->info.amp_status = 1;
        lc->info.max_assoc_len = kMaxAssoc;
        amp_cb.lcs_num = 1;
        link_up(kHandle, kPeer);
        // Left in the queue, this message would make the first answer() see two messages and fail
        // its count.
        a2mp_out(kHandle);  // our Discover Request
        rh = amp_find_p_rh_by_bd_addr(peer);
        // The host record may or may not exist after link_up, so both ways end with a usable rh.
        if (!rh) rh = amp_add_rem_host(peer, 1);
        // A fatal failure here keeps the test body from running, so the bodies can use rh without
        // a check of their own.
        ASSERT_NE(nullptr, rh);
        rh->disc_rsp_rcvd = 1;
        // The peer has one controller, at index 0. Tests that pass index 1 or 2 therefore name an
        // entry that is not in use.
        rh->num_rc = 1;
        // The entry is wiped before it is filled, so nothing survives from a record the manager
        // may have made while the link came up.
        rh->rc[0] = tAMP_RC{};
        rh->rc[0].in_use = 1;
        rh->rc[0].id = kRcId;
        rh->rc[0].ctrl_type = 1;
        rh->rc[0].amp_status = 1;
        bond(kPeer);
    }
    UINT16 i_rh() const { return amp_get_rh_ind(rh); }
    // a block put back for the next case: its timers leave the timer list first
    void clear(tAMP_PLCB* pl) {
        btu_stop_timer(&pl->timer);
        btu_stop_timer(&pl->create_timer);
        btu_stop_timer(&pl->inact_timer);
        // The assoc buffer is freed before the block is overwritten, since the assignment would
        // lose the pointer to it.
        if (pl->p_assoc) GKI_freebuf(pl->p_assoc);
        *pl = tAMP_PLCB{};
        // The block is wiped here and not released through the manager, so the controller's count
        // of links has to be reset by hand.
        lc->cur_num_phs_lnks = 0;
    }
    // Puts the A2MP header in front of the data: code, identifier, then the data length with its
    // low byte first. Twelve bytes of data give a length field of 0x0C 0x00.
    static std::vector<UINT8> msg(UINT8 code, UINT8 id, std::vector<UINT8> data) {
        std::vector<UINT8> m = {code, id, (UINT8)data.size(), (UINT8)(data.size() >> 8)};
        m.insert(m.end(), data.begin(), data.end());
        return m;
    }
    // Builds the two controller ids followed by a recognisable assoc: its first byte is 0xA0 and
    // the values count up, wrapping to 0x00 at offset 96. The message length is therefore
    // assoc_len + 2.
    static std::vector<UINT8> create_req(UINT8 id, UINT8 sender, UINT8 receiver, UINT16 assoc_len) {
        std::vector<UINT8> d = {sender, receiver};
        for (UINT16 i = 0; i < assoc_len; i++) d.push_back((UINT8)(0xA0 + i));
        return msg(AMP_CREATE_PHYS_LINK_REQ, id, d);
    }
    // the one A2MP message we answered with
    std::vector<UINT8> answer() {
        auto out = a2mp_out(kHandle);
        // A function that returns a value cannot use ASSERT, so a wrong count is recorded here and
        // an empty vector goes back. The callers assert the size before they index into it.
        EXPECT_EQ(1u, out.size());
        return out.empty() ? std::vector<UINT8>{} : out[0];
    }
    // Takes the controller's link block and writes the state straight into it, so no HCI command
    // goes out and no event is needed to get there. The tests also reach the same block as
    // lc->plcb.
    tAMP_PLCB* plcb(UINT8 state, UINT8 subst) {
        tAMP_PLCB* pl = amp_allocate_plcb(lc);
        pl->state = state;
        pl->subst = subst;
        pl->i_rh = i_rh();
        pl->i_rc = 0;
        pl->rc_id = kRcId;
        // The HCI event cases carry this handle in their parameters: 7 finds the block, 8 and 9 do
        // not.
        pl->handle = 7;
        memcpy(pl->bd_addr, peer, BD_ADDR_LEN);
        return pl;
    }
    // a registered client-only PSM for the channels of the tests
    UINT16 psm() {
        // The registration happens on the first call and later calls reuse the PSM, so several
        // waiting channels can share one client.
        if (!psm_) psm_ = AMP_Register(0x1001, &kClient, 5);
        return psm_;
    }
    UINT16 psm_ = 0;
    // a channel reserved in L2CAP and parked as waiting for this host and remote controller
    amp_llcb* waiting(UINT8 subst, UINT32 criteria = AMP_USE_AMP_ONLY) {
        // The CID comes from L2CAP itself because a waiting channel may later fall back to BR/EDR,
        // and L2CAP then has to open that very channel.
        UINT16 cid = L2CA_ReserveCID(nullptr);
        EXPECT_NE(0, cid);
        amp_llcb* p = amp_allocate_llcb(cid, psm());
        tAMP_LL_EVT_DATA d{};
        memcpy(d.bd_addr, peer, BD_ADDR_LEN);
        d.psm = psm();
        d.criteria = criteria;
        d.subst = subst;
        // The three indices are what the manager's searches compare, so they must match those
        // plcb() writes for the channel to be found with the link.
        d.i_lc = 0;
        d.i_rh = i_rh();
        d.i_rc = 0;
        // Going through the state machine, and not setting the fields, makes the channel enter its
        // wait as it would in use. The substate it lands in is the one given in d.subst.
        amp_ll_sm_exec(p, AMP_EVT_UL_GO_TO_WAIT, &d);
        EXPECT_EQ(AMP_LOG_LINK_WAITING, p->state);
        return p;
    }
    // an open channel on BR/EDR to the peer
    amp_llcb* br_edr(UINT32 criteria) {
        // The channel may be missing if the open failed, so the result can be null and callers
        // assert it before use.
        UINT16 cid = open_out(kHandle, kPeer);
        amp_llcb* p = amp_find_llcb_by_cid(cid);
        if (p) p->criteria = criteria;
        // From here on psm() returns 0x1002 and no longer registers 0x1001. A waiting() made
        // before the first br_edr() uses 0x1001, one made after it 0x1002.
        psm_ = 0x1002;
        return p;
    }
};

// ---- Create Physical Link Request ----

struct CreateCase {
    // The defaults describe a request that is accepted, so a row names just the condition it
    // breaks. The expected value is the status byte of the response.
    const char* name;
    UINT8 receiver = 1, sender = kRcId;
    UINT16 assoc_len = 10;
    UINT8 rc_type = 1, lc_status = 1;
    bool sec_record = true;
    int existing = -1;  // state of a block already there
    UINT8 want;
};

// A refusal must still be answered, and must neither take a link block nor disturb one that is
// there. The statuses in the table are 0 accepted, 1 a controller id or type that does not fit, 2
// unable to start, 5 a link already present and 6 a security failure.
TEST_F(PhysChan, CreateRequestIsAnsweredByTheChecksInOrder) {
    const CreateCase cases[] = {
        {.name = "accepted", .want = 0},
        {.name = "assoc of the largest length", .assoc_len = kMaxAssoc, .want = 0},
        {.name = "our controller id is 1, not 2", .receiver = 2, .want = 1},
        {.name = "sender is no controller of the host", .sender = 9, .want = 1},
        {.name = "controller types differ", .rc_type = 2, .want = 1},
        {.name = "assoc one byte longer than we take", .assoc_len = kMaxAssoc + 1, .want = 2},
        {.name = "a link already operating", .existing = AMP_PL_OPERATIONAL, .want = 5},
        {.name = "a link already disconnecting", .existing = AMP_PL_DISCONNECTING, .want = 5},
        {.name = "already accepting", .existing = AMP_PL_CONNECTING, .want = 2},
        {.name = "no security record of the peer", .sec_record = false, .want = 6},
        {.name = "controller powered down", .lc_status = 0, .want = 2},
    };
    // The identifier is raised before each request, so a response that carries an earlier one
    // cannot pass.
    UINT8 id = 0x30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both values are written on each pass, which also undoes what the previous row changed.
        rh->rc[0].ctrl_type = c.rc_type;
        lc->info.amp_status = c.lc_status;
        if (!c.sec_record) {
            tBTM_SEC_DEV_REC* r = btm_find_dev(peer);
            // Clearing the in-use flag is how this case takes the peer's record away. The bond()
            // at the end of the loop brings it back for the row that follows.
            if (r) r->sec_flags &= (UINT8)~BTM_SEC_IN_USE;
        }
        // The block has to exist before the request arrives, because the answer depends on the
        // state found in it.
        if (c.existing >= 0) plcb((UINT8)c.existing, 0);
        a2mp_in(kHandle, create_req(++id, c.sender, c.receiver, c.assoc_len));
        auto a = answer();
        ASSERT_EQ(7u, a.size());
        EXPECT_EQ(AMP_CREATE_PHYS_LINK_RSP, a[0]);
        EXPECT_EQ(id, a[1]);
        EXPECT_EQ(3, a[2] | (a[3] << 8));
        // The ids change places between request and response. Ours stays 1 even in the row whose
        // request named receiver 2.
        EXPECT_EQ(1, a[4]);         // our controller
        EXPECT_EQ(c.sender, a[5]);  // theirs
        EXPECT_EQ(c.want, a[6]);
        tAMP_PLCB* pl = &lc->plcb;
        // An accepted request leaves the block in use and keeps the peer's assoc for accepting the
        // link.
        if (c.want == 0 && c.existing < 0) {
            EXPECT_TRUE(pl->in_use);
            ASSERT_NE(nullptr, pl->p_assoc);
            EXPECT_EQ(c.assoc_len, pl->assoc_len);
            // The assoc bytes start right after the BT_HDR, hence p_assoc + 1. The first byte 0xA0
            // shows that the two controller ids in front of it were not stored with it.
            EXPECT_EQ(0xA0, ((UINT8*)(pl->p_assoc + 1))[0]);
        } else if (c.existing < 0) {
            EXPECT_FALSE(pl->in_use);
        } else {
            EXPECT_EQ(c.existing, pl->state);  // the link already there is left alone
        }
        // put things back for the next case
        clear(pl);
        bond(kPeer);
    }
}

TEST_F(PhysChan, CreationRaceIsSettledByAddress) {
    struct RaceCase {
        const char* name;
        UINT8 our_first_byte;  // the peer's address starts 0x00
        UINT8 subst;           // our creation's substate
        UINT8 want;
        bool peer_wins;
    };
    // Status 3 tells the peer that its request collided with ours and ours goes on, and status 0
    // means we drop our creation and accept the peer's link.
    const RaceCase cases[] = {
        {"our address greater: we keep creating", 0x01, AMP_PL_SUBST_WAIT_CREATE_COMPL, 3, false},
        {"our address smaller: the peer wins", 0x00, AMP_PL_SUBST_WAIT_CREATE_COMPL, 0, true},
        {"our request not sent yet: the peer wins whatever the address", 0x01, 2, 0, true},
    };
    UINT8 id = 0x50;
    // a channel whose move waits for our own physical link
    amp_llcb* m = br_edr(AMP_USE_AMP_CREATE_PHYS_LINK);
    ASSERT_NE(nullptr, m);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The address is zeroed and then its first byte set, so the comparison with the peer is
        // known: 0x01 against 0x00 makes ours greater, while an all-zero address is smaller.
        memset(btm_cb.devcb.local_addr, 0, BD_ADDR_LEN);
        btm_cb.devcb.local_addr[0] = c.our_first_byte;
        tAMP_PLCB* pl = plcb(AMP_PL_STARTING, c.subst);
        // The one channel serves all three cases, so its move is put together again on each pass,
        // including the pointer to the link it waits for.
        m->state = AMP_LOG_LINK_MOVING;
        m->subst = AMP_MOVE_STATE_CREATE_PHY;
        m->i_lc = 0;
        m->i_rh = i_rh();
        m->i_rc = 0;
        m->p_move_pl = pl;
        a2mp_in(kHandle, create_req(++id, kRcId, 1, 4));
        auto a = answer();
        ASSERT_EQ(7u, a.size());
        EXPECT_EQ(c.want, a[6]);
        // The block stays in use whoever wins, because the peer's link takes over the same block.
        // What tells the outcomes apart is the stored assoc, which is there when the peer has won.
        EXPECT_TRUE(pl->in_use);
        EXPECT_EQ(c.peer_wins, pl->p_assoc != nullptr);
        // Losing the race ends the channel's move if our request was already out. In the third
        // case the peer wins as well, but the move stays pending on the block.
        if (c.peer_wins && c.subst == AMP_PL_SUBST_WAIT_CREATE_COMPL) {
            EXPECT_EQ(AMP_BR_EDR, m->state);  // its move is given up, the channel stays
            EXPECT_EQ(0, m->subst);
        } else {
            EXPECT_EQ(AMP_LOG_LINK_MOVING, m->state);
        }
        clear(pl);
    }
}

// ---- Create Physical Link Response ----

TEST_F(PhysChan, CreateResponseRefusalSendsWaitingChannelsToBrEdrExceptACollision) {
    struct RspCase {
        const char* name;
        UINT8 id;  // the awaited one is 9
        UINT8 status;
        bool to_br_edr;
    };
    const RspCase cases[] = {
        {"success: the controller completes it", 9, 0, false},
        {"unable to start: back to BR/EDR", 9, 2, true},
        {"collision: the peer's own request decides", 9, 3, false},
        {"an identifier nobody awaits", 8, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tAMP_PLCB* pl = plcb(AMP_PL_STARTING, AMP_PL_SUBST_WAIT_CREATE_COMPL);
        // A response is matched by this identifier. The last row answers with 8, so the wait for 9
        // must go on untouched.
        pl->create_msg_id = 9;
        // The criteria must allow BR/EDR here: a channel limited to AMP would be refused and freed
        // instead of falling back, and w could not be read afterwards.
        amp_llcb* w = waiting(AMP_WAIT_PHYSICAL_LINK_CREATION, AMP_USE_AMP_PREFERRED);
        a2mp_in(kHandle, msg(AMP_CREATE_PHYS_LINK_RSP, c.id, {kRcId, 1, c.status}));
        // A matching identifier is used up whatever the status says, so even success and collision
        // leave 0.
        EXPECT_EQ(c.id == 9 ? 0 : 9, pl->create_msg_id);
        EXPECT_EQ(c.to_br_edr ? AMP_BR_EDR_CONFIG : AMP_LOG_LINK_WAITING, w->state);
        if (c.to_br_edr) {
            // Falling back means that L2CAP opens the channel in the ordinary way, with a
            // Connection Request to the peer.
            EXPECT_EQ(1u, sig_out(L2CAP_CMD_CONN_REQ).size());
        }
        a2mp_out(kHandle);
        amp_deallocate_llcb(w->cid);
        clear(pl);
        // Releases the channels this case reserved or opened, so the next one starts with an empty
        // pool. Dynamic CIDs begin at 0x40, and the fixed channels below that stay.
        for (int i = 0; i < MAX_L2CAP_CHANNELS; i++)
            if (l2cb.ccb_pool[i].in_use && l2cb.ccb_pool[i].local_cid >= 0x40)
                l2cu_release_ccb(&l2cb.ccb_pool[i]);
        take_acl();
    }
}

// ---- Disconnect Physical Link Request and Response ----

TEST_F(PhysChan, DisconnectRequestAnswers) {
    struct DiscCase {
        const char* name;
        // The payload names the peer's controller first and ours second.
        std::vector<UINT8> data;
        int existing;  // state of our block, -1 none
        UINT8 want_code, want_status;
    };
    // Status 1 means that the id is not our controller, 2 that no link to the named remote
    // controller exists. A payload that is not exactly two bytes long gets a Command Reject in
    // place of a response.
    const DiscCase cases[] = {
        {"operating link", {kRcId, 1}, AMP_PL_OPERATIONAL, AMP_DISCONN_PHYS_LINK_RSP, 0},
        {"creating link", {kRcId, 1}, AMP_PL_STARTING, AMP_DISCONN_PHYS_LINK_RSP, 0},
        {"already disconnecting", {kRcId, 1}, AMP_PL_DISCONNECTING, AMP_DISCONN_PHYS_LINK_RSP, 0},
        {"no link", {kRcId, 1}, -1, AMP_DISCONN_PHYS_LINK_RSP, 2},
        {"unknown remote controller", {9, 1}, AMP_PL_OPERATIONAL, AMP_DISCONN_PHYS_LINK_RSP, 2},
        {"not our controller id", {kRcId, 2}, AMP_PL_OPERATIONAL, AMP_DISCONN_PHYS_LINK_RSP, 1},
        {"three bytes: rejected", {kRcId, 1, 0}, AMP_PL_OPERATIONAL, AMP_CMD_REJECT, 0},
    };
    UINT8 id = 0x60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tAMP_PLCB* pl = c.existing >= 0 ? plcb((UINT8)c.existing, 0) : nullptr;
        a2mp_in(kHandle, msg(AMP_DISCONN_PHYS_LINK_REQ, ++id, c.data));
        auto a = answer();
        // Six bytes is the length of the reject: a four-byte header and a two-byte reason. A
        // response has seven, which is asserted separately below.
        ASSERT_GE(a.size(), 6u);
        EXPECT_EQ(c.want_code, a[0]);
        EXPECT_EQ(id, a[1]);
        if (c.want_code == AMP_CMD_REJECT) {
            EXPECT_EQ(0, a[4] | (a[5] << 8));
        } else {
            ASSERT_EQ(7u, a.size());
            // The response returns the peer's controller id as it was received, even the unknown
            // id 9.
            EXPECT_EQ(c.data[0], a[5]);
            EXPECT_EQ(c.want_status, a[6]);
        }
        if (pl) {
            // The block notes that the peer knows of the disconnection exactly when the request
            // was granted. A refused or rejected request must leave the mark unset.
            EXPECT_EQ(c.want_code == AMP_DISCONN_PHYS_LINK_RSP && c.want_status == 0, pl->peer_knows == 1);
            clear(pl);
        }
    }
}

TEST_F(PhysChan, DisconnectResponseSendsTheWaitingChannelsToBrEdr) {
    tAMP_PLCB* pl = plcb(AMP_PL_DISCONNECTING, 23);
    // The first response below carries 3 and must change nothing, the second carries 4 and ends
    // the wait.
    pl->disc_msg_id = 4;
    // The channel waits for the old link to go away. As it prefers AMP but does not insist on it,
    // it can continue on BR/EDR.
    amp_llcb* w = waiting(AMP_WAIT_OLD_PHYS_LINK_DISC, AMP_USE_AMP_PREFERRED);
    a2mp_in(kHandle, msg(AMP_DISCONN_PHYS_LINK_RSP, 3, {kRcId, 1, 0}));
    EXPECT_EQ(4, pl->disc_msg_id);  // not ours
    EXPECT_EQ(AMP_LOG_LINK_WAITING, w->state);
    a2mp_in(kHandle, msg(AMP_DISCONN_PHYS_LINK_RSP, 4, {kRcId, 1, 0}));
    EXPECT_EQ(0, pl->disc_msg_id);
    EXPECT_EQ(AMP_BR_EDR_CONFIG, w->state);
}

// ---- the controller's physical-link events ----

TEST_F(PhysChan, HciEventsReachTheBlockInTheStateTheyBelongTo) {
    struct EvtCase {
        const char* name;
        UINT8 state, subst;
        // Each case sets one of the two function pointers. Status handlers get the status byte
        // alone and find the block by controller index and state, while event handlers parse the
        // raw parameters, which carry the link handle.
        BOOLEAN (*status_fn)(UINT8, UINT8);
        BOOLEAN (*event_fn)(UINT8*, UINT8);
        // Most events put the status first and the handle second, as in {0, 7}. The
        // channel-selected event has no status, so the handle is its first byte.
        std::vector<UINT8> params;
        UINT8 amp_idx;
        bool taken;
    };
    const EvtCase cases[] = {
        {"create status while waiting for it",
         AMP_PL_STARTING,
         1,
         amp_hcic_create_phys_link_status,
         nullptr,
         {0},
         1,
         true},
        {"create status in another substate",
         AMP_PL_STARTING,
         2,
         amp_hcic_create_phys_link_status,
         nullptr,
         {0},
         1,
         false},
        {"accept status while waiting for it",
         AMP_PL_CONNECTING,
         11,
         amp_hcic_accept_phys_link_status,
         nullptr,
         {0},
         1,
         true},
        {"accept status while creating",
         AMP_PL_STARTING,
         11,
         amp_hcic_accept_phys_link_status,
         nullptr,
         {0},
         1,
         false},
        {"disconnect status in any substate",
         AMP_PL_DISCONNECTING,
         22,
         amp_hcic_disconnect_physical_link_status,
         nullptr,
         {0},
         1,
         true},
        {"disconnect status on another controller",
         AMP_PL_DISCONNECTING,
         22,
         amp_hcic_disconnect_physical_link_status,
         nullptr,
         {0},
         2,
         false},
        {"assoc written, our handle",
         AMP_PL_STARTING,
         2,
         nullptr,
         amp_hcic_write_rem_assoc_com_compl,
         {0, 7},
         1,
         true},
        {"assoc written, unknown handle",
         AMP_PL_STARTING,
         2,
         nullptr,
         amp_hcic_write_rem_assoc_com_compl,
         {0, 8},
         1,
         false},
        {"channel selected, handle first",
         AMP_PL_STARTING,
         3,
         nullptr,
         amp_hcic_channel_select_event,
         {7},
         1,
         true},
        {"physical link complete",
         AMP_PL_STARTING,
         5,
         nullptr,
         amp_hcic_physical_link_complete,
         {0, 7},
         1,
         true},
        {"physical link complete, unknown handle",
         AMP_PL_STARTING,
         5,
         nullptr,
         amp_hcic_physical_link_complete,
         {0, 9},
         1,
         false},
        {"disconnection complete",
         AMP_PL_DISCONNECTING,
         21,
         nullptr,
         amp_hcic_disconnect_physical_link_complete,
         {0, 7, 0x16},
         1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tAMP_PLCB* pl = plcb(c.state, c.subst);
        std::vector<UINT8> p = c.params;
        // The handlers take a pointer to writable bytes, which is why the parameters are copied
        // out of the constant case. A status case passes its first byte by value.
        BOOLEAN r = c.status_fn ? c.status_fn(p[0], c.amp_idx) : c.event_fn(p.data(), c.amp_idx);
        EXPECT_EQ(c.taken, r == TRUE);
        clear(pl);
    }
    // no block at all
    UINT8 ev[3] = {0, 7, 0};
    // The loop has cleared the block, so handle 7 matches nothing now and both kinds of handler
    // must report the event as not taken.
    EXPECT_FALSE(amp_hcic_physical_link_complete(ev, 1));
    EXPECT_FALSE(amp_hcic_create_phys_link_status(0, 1));
}

// ---- starting the physical link once the peer's assoc is known ----

TEST_F(PhysChan, AssocKnownStartsOneLinkForTheMovesAndTheSecurityCheckForTheWaiting) {
    // A host index or a controller index without an entry in use must start nothing and return 0.
    EXPECT_EQ(0, amp_start_phys_link_creation(4, 0));
    EXPECT_EQ(0, amp_start_phys_link_creation(0, 2));
    // nothing waits for it: the stored assoc goes
    rh->rc[0].p_assoc = (BT_HDR*)GKI_getbuf(64);
    EXPECT_EQ(0, amp_start_phys_link_creation(i_rh(), 0));
    EXPECT_EQ(nullptr, rh->rc[0].p_assoc);

    amp_llcb* a = br_edr(AMP_USE_AMP_CREATE_PHYS_LINK);
    ASSERT_NE(nullptr, a);
    amp_llcb* never = amp_find_llcb_by_cid(open_out(kHandle, kPeer));  // second channel on the link
    ASSERT_NE(nullptr, never);
    never->criteria = AMP_USE_AMP_IF_PHYS_LINK_UP;  // takes an AMP only when one is up
    // Both channels are put in the same step of a move, so the criteria alone decide which of them
    // may create the link.
    for (amp_llcb* p : {a, never}) {
        p->state = AMP_LOG_LINK_MOVING;
        p->subst = AMP_MOVE_STATE_GET_ASSOC;
        p->i_lc = 0;
        p->i_rh = i_rh();
        p->i_rc = 0;
    }
    // One channel is acted on. The other accepts just a link that is already up, so it neither
    // creates one nor gets a pointer to the new block.
    EXPECT_EQ(1, amp_start_phys_link_creation(i_rh(), 0));
    EXPECT_EQ(AMP_MOVE_STATE_CREATE_PHY, a->subst);
    EXPECT_EQ(&lc->plcb, a->p_move_pl);
    EXPECT_TRUE(lc->plcb.in_use);
    EXPECT_EQ(AMP_MOVE_STATE_GET_ASSOC, never->subst);
    EXPECT_EQ(nullptr, never->p_move_pl);
    // a second pass finds the link there and gives the move up
    never->criteria = AMP_USE_AMP_PREFERRED;
    // The first channel has left the get-assoc step and is passed over this time. The second may
    // use a new link now, but the block is already taken by a link not yet operational, so it goes
    // back to BR/EDR.
    EXPECT_EQ(1, amp_start_phys_link_creation(i_rh(), 0));
    EXPECT_EQ(AMP_BR_EDR, never->state);
    EXPECT_EQ(0, never->subst);
}

TEST_F(PhysChan, AssocKnownStartsTheSecurityCheckOfAWaitingChannel) {
    amp_llcb* w = waiting(AMP_WAIT_REMOTE_CONTROLLER_ASSOC);
    // No block was prepared by the test, so the one found in use below was taken by this call: the
    // assoc led to the security check, and its success to the creation of the link.
    EXPECT_EQ(1, amp_start_phys_link_creation(i_rh(), 0));
    // security mode none passes at once; the channel then asks for the physical link
    EXPECT_EQ(AMP_LOG_LINK_WAITING, w->state);
    EXPECT_EQ(AMP_WAIT_PHYSICAL_LINK_CREATION, w->subst);
    EXPECT_TRUE(lc->plcb.in_use);
}

TEST_F(PhysChan, SecurityResultReachesTheWaitingChannel) {
    amp_llcb* w = waiting(AMP_WAIT_SECURITY_VERIFICATION);
    amp_sec_comp(peer, nullptr, 0);  // traced, nothing else
    EXPECT_EQ(AMP_WAIT_SECURITY_VERIFICATION, w->subst);
    amp_sec_comp(peer, w, 17);  // success without security counts as success
    EXPECT_EQ(AMP_WAIT_PHYSICAL_LINK_CREATION, w->subst);
    EXPECT_TRUE(lc->plcb.in_use);
    amp_llcb* f = waiting(AMP_WAIT_SECURITY_VERIFICATION);
    // The failed check frees the channel's block, so its CID is saved first for the lookup and the
    // expected log entry.
    UINT16 cid = f->cid;
    // Any status that does not count as success ends the channel, and the client gets that same
    // status in its confirm callback.
    amp_sec_comp(peer, f, 5);
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    ASSERT_FALSE(calls.log.empty());
    EXPECT_EQ("cfm " + std::to_string(cid) + " 5", calls.log.back());
}

TEST_F(PhysChan, FindersOfThePhysicalLink) {
    tAMP_PLCB* pl = plcb(AMP_PL_STARTING, 1);
    EXPECT_EQ(pl, amp_find_phys_link_to_rc(lc, &rh->rc[0]));
    // Entry 1 of the host's table is not in use and differs in index from the link's i_rc, so it
    // must not match.
    EXPECT_EQ(nullptr, amp_find_phys_link_to_rc(lc, &rh->rc[1]));
    // The search by address takes an operational link only, and the block is still starting.
    EXPECT_EQ(nullptr, amp_find_operational_phys_link_to_bd_addr(lc, peer));
    pl->state = AMP_PL_OPERATIONAL;
    EXPECT_EQ(pl, amp_find_operational_phys_link_to_bd_addr(lc, peer));
    BD_ADDR other;
    addr(3, other);
    EXPECT_EQ(nullptr, amp_find_operational_phys_link_to_bd_addr(lc, other));
    // The link is matched by the controller's index in the host record. Its rc_id and address
    // still fit here, and the lookup fails all the same.
    pl->i_rc = 7;
    EXPECT_EQ(nullptr, amp_find_phys_link_to_rc(lc, &rh->rc[0]));
    // a second assoc replaces the first one kept
    const UINT8 a1[3] = {1, 2, 3}, a2[2] = {9, 8};
    EXPECT_TRUE(amp_save_amp_assoc_to_accept(pl, 3, a1));
    EXPECT_TRUE(amp_save_amp_assoc_to_accept(pl, 2, a2));
    EXPECT_EQ(2, pl->assoc_len);
    EXPECT_EQ(9, ((UINT8*)(pl->p_assoc + 1))[0]);
    clear(pl);
}

TEST_F(PhysChan, FindersOfTheLogicalLinks) {
    // The block's own i_rc is 0 while rows 3 and 4 carry i_rc 1, which shows whose indices the
    // search for operating links compares.
    tAMP_PLCB* pl = plcb(AMP_PL_OPERATIONAL, 1);
    struct {
        UINT8 state, subst;
        UINT16 i_lc, i_rh, i_rc;
        tAMP_PLCB* p_pl;
    } rows[] = {
        {AMP_LOG_LINK_WAITING, 2, 0, 0, 1, nullptr},                         // 0
        {AMP_LOG_LINK_MOVING, AMP_MOVE_STATE_CREATE_PHY, 0, 0, 1, nullptr},  // 1
        {AMP_LOG_LINK_MOVING, 4, 0, 0, 0, nullptr},                          // 2
        {AMP_LOG_LINK_OPERATIONAL, 0, 0, 0, 1, nullptr},                     // 3: no physical link
        {AMP_LOG_LINK_OPERATIONAL, 0, 0, 0, 1, pl},                          // 4
        {AMP_LOG_LINK_WAITING, 2, 255, 0, 1, nullptr},                       // 5: not local controller 0
    };
    // The rows are written over the first six channel blocks without allocating them, so the old
    // contents are kept and put back at the end.
    amp_llcb saved[6];
    for (int i = 0; i < 6; i++) {
        saved[i] = amp_cb.llcb[i];
        amp_llcb* p = &amp_cb.llcb[i];
        p->in_use = 1;
        p->state = rows[i].state;
        p->subst = rows[i].subst;
        p->i_lc = rows[i].i_lc;
        p->i_rh = rows[i].i_rh;
        p->i_rc = rows[i].i_rc;
        p->p_pl = rows[i].p_pl;
        p->cid = (UINT16)(0x40 + i);
    }
    // A channel in use beyond the table could be found in place of a row and change the expected
    // indices.
    for (int i = 6; i < AMP_MAX_LLCB; i++) ASSERT_FALSE(amp_cb.llcb[i].in_use);
    // The arguments after the substate are remote host, remote controller and local controller.
    // Row 0 matches, while row 5 differs in its local controller index alone.
    EXPECT_EQ(0, amp_find_llcb_by_state_subst_rh_rc_lc(AMP_LOG_LINK_WAITING, AMP_ANY_SUBST, 0, 1, 0));
    EXPECT_EQ(AMP_NOT_FOUND,
              amp_find_llcb_by_state_subst_rh_rc_lc(AMP_LOG_LINK_WAITING, AMP_ANY_SUBST, 0, 1, 1));
    EXPECT_EQ(AMP_NOT_FOUND, amp_find_llcb_by_state_subst_rh_rc_lc(AMP_LOG_LINK_WAITING, 3, 0, 1, 0));
    EXPECT_EQ(1, amp_find_move_llcb_by_rh_rc_starting(AMP_MOVE_STATE_CREATE_PHY, 0, 1, 0));
    EXPECT_EQ(1, amp_find_move_llcb_by_rh_rc_starting(AMP_ANY_SUBST, 0, 1, 0));
    // The last argument is the index where the search begins. Row 1 would match but lies before 2,
    // and row 2 belongs to controller 0, so nothing is found.
    EXPECT_EQ(AMP_NOT_FOUND, amp_find_move_llcb_by_rh_rc_starting(AMP_ANY_SUBST, 0, 1, 2));
    EXPECT_EQ(2, amp_find_move_llcb_by_rh_rc_starting(AMP_ANY_SUBST, 0, 0, 0));
    EXPECT_EQ(1, amp_find_move_llcb_by_lc_starting(AMP_ANY_SUBST, 0));
    EXPECT_EQ(2, amp_find_move_llcb_by_lc_starting(4, 0));
    EXPECT_EQ(AMP_NOT_FOUND, amp_find_move_llcb_by_lc_starting(AMP_ANY_SUBST, 3));
    // the link without a physical link is passed over (and traced)
    EXPECT_EQ(4, amp_find_operating_llcb_by_rh_rc_starting(pl->i_rh, pl->i_rc, 0));
    // Row 4 was found through the indices in its physical link, not through its own. A search from
    // 5 has already passed it.
    EXPECT_EQ(AMP_NOT_FOUND, amp_find_operating_llcb_by_rh_rc_starting(pl->i_rh, pl->i_rc, 5));
    EXPECT_EQ(AMP_NOT_FOUND, amp_find_operating_llcb_by_rh_rc_starting((UINT16)(pl->i_rh + 1), pl->i_rc, 0));
    // The rows go before the link is cleared, because row 4 points at that block.
    for (int i = 0; i < 6; i++) amp_cb.llcb[i] = saved[i];
    clear(pl);
}

// ---- channels waiting for a physical link ----

class Waiting : public PhysChan {
  protected:
    void SetUp() override {
        PhysChan::SetUp();
        // Index 1 is the AMP controller, matching lc->amp_idx. With this many command credits,
        // commands to it need not wait for completions that the tests do not deliver.
        btu_cb.cmd_ctrl[1].credits = 100;
    }
    // The link is operational at once, but no event announces it. A test must itself call the
    // function that starts or releases the channels waiting for it.
    tAMP_PLCB* up() {
        tAMP_PLCB* pl = plcb(AMP_PL_OPERATIONAL, 0);
        return pl;
    }
    // the move request to the peer's controller, if one went out
    std::vector<Acl> moves() { return sig_out(L2CAP_CMD_MOVE_REQ); }
};

// The criteria decide what happens to a channel when a link comes up: waiting ones are created on
// the AMP, and BR/EDR ones move if their criteria ask for it. An auto-switch channel also needs
// enough traffic.
TEST_F(Waiting, ALinkUpStartsTheWaitingChannelsAndMovesTheBrEdrOnesThatWantIt) {
    amp_llcb* w1 = waiting(AMP_WAIT_PHYSICAL_LINK_CREATION);
    amp_llcb* w2 = waiting(AMP_WAIT_PHYSICAL_LINK_CREATION);
    amp_llcb* b4 = br_edr(AMP_USE_AMP_IF_RC_POWERED);
    // The top bit marks the channel as auto-switching. The rest of the criteria is the same as for
    // b4, so the bit alone makes the difference.
    amp_llcb* auto4 = br_edr(0x80000000u | AMP_USE_AMP_IF_RC_POWERED);
    amp_llcb* b1 = br_edr(AMP_USE_AMP_IF_PHYS_LINK_UP);  // no move for criteria 1
    ASSERT_TRUE(b4 && auto4 && b1);
    // Opening the three BR/EDR channels sent signalling of its own, which must not be counted
    // below.
    take_acl();
    tAMP_PLCB* pl = up();
    // The three are the two waiting channels and b4.
    EXPECT_EQ(3, amp_start_l2cap_conn_for_pl(pl));
    EXPECT_EQ(AMP_AMP_CONFIG, w1->state);
    EXPECT_EQ(AMP_AMP_CONFIG, w2->state);
    EXPECT_EQ(AMP_LOG_LINK_MOVING, b4->state);
    EXPECT_EQ(AMP_MOVE_SENT_MOVE_REQ, b4->subst);
    EXPECT_EQ(pl, b4->p_move_pl);
    EXPECT_EQ(AMP_BR_EDR, auto4->state);  // below the BR/EDR threshold
    EXPECT_EQ(AMP_BR_EDR, b1->state);
    // The frames are taken once and sorted by hand, since taking them for one code could drop
    // those of the other.
    auto out = take_acl();
    int creates = 0, move_reqs = 0;
    for (auto& a : out) {
        // CID 1 is the L2CAP signalling channel on BR/EDR, where both kinds of request travel.
        if (a.cid() != 1) continue;
        if (a.code() == L2CAP_CMD_CREATE_REQ) {
            creates++;
            // The bytes start at the L2CAP header, so the command's data begins at offset 8. In a
            // Create Channel Request the PSM is at 8, the source CID at 10 and the controller id
            // at 12.
            EXPECT_EQ(kRcId, a.bytes[12]);  // on the peer's controller
        }
        if (a.code() == L2CAP_CMD_MOVE_REQ) {
            move_reqs++;
            // A Move Channel Request has no PSM: the CID is at offset 8 and the controller id
            // follows at 10.
            EXPECT_EQ(b4->cid, a.u16(8));
            EXPECT_EQ(kRcId, a.bytes[10]);
        }
    }
    EXPECT_EQ(2, creates);
    EXPECT_EQ(1, move_reqs);
    // above the threshold the auto-switch channel moves too
    rh->threshold_exceeded = 1;
    // Just the auto-switch channel is left to start: the others are already configuring or moving,
    // and b1 still does not ask for a move.
    EXPECT_EQ(1, amp_start_l2cap_conn_for_pl(pl));
    EXPECT_EQ(AMP_LOG_LINK_MOVING, auto4->state);
    // a link of another controller block starts nothing
    tAMP_PLCB other{};
    EXPECT_EQ(0, amp_start_l2cap_conn_for_pl(&other));
}

TEST_F(Waiting, FallBackToBrEdrAndAPeerWithoutAnAmpManager) {
    // The four calls name, in turn, an absent host, remote controller, local controller and host.
    // None may touch a channel, and each returns 0.
    EXPECT_EQ(0, amp_use_br_edr_for_all_on_rh(4));
    EXPECT_EQ(0, amp_use_br_edr_for_all_on_rh_rc(i_rh(), 2));
    EXPECT_EQ(0, amp_use_br_edr_for_all_on_rh_rc_lc(i_rh(), 0, 1));
    EXPECT_EQ(0, amp_amp_mgr_is_absent_on_rh(7));
    amp_llcb* pref = waiting(AMP_WAIT_REMOTE_CONTROLLER_INFO, AMP_USE_AMP_PREFERRED);
    amp_llcb* only = waiting(AMP_WAIT_REMOTE_CONTROLLER_INFO, AMP_USE_AMP_ONLY);
    UINT16 only_cid = only->cid;
    // Two channels wait, but the result is 1: one continues on BR/EDR, and the AMP-only one is
    // refused and freed, which is why its CID was saved.
    EXPECT_EQ(1, amp_use_br_edr_for_all_on_rh_rc_lc(i_rh(), 0, 0));
    EXPECT_EQ(AMP_BR_EDR_CONFIG, pref->state);
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(only_cid));  // AMP only: refused instead
    EXPECT_EQ("cfm " + std::to_string(only_cid) + " " + std::to_string(AMP_CONN_FAILED), calls.log.back());
    amp_llcb* w = waiting(AMP_WAIT_REMOTE_HOST_PAGING, AMP_USE_AMP_ONLY);
    UINT16 cid = w->cid;
    // Without an AMP manager on the peer this AMP-only channel cannot go on, so it ends as well.
    // Here the result does count it.
    EXPECT_EQ(1, amp_amp_mgr_is_absent_on_rh(i_rh()));
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    EXPECT_EQ(AMP_BR_EDR_CONFIG, pref->state);  // not waiting any more: untouched
}

// The client callback is a plain function pointer and cannot carry a context, so held_ind reaches
// the test's list through this pointer. It must be set before an indication can arrive.
std::vector<std::string>* g_ind;
void held_ind(BD_ADDR, UINT16 lcid, UINT16 psm, UINT8 id) {
    g_ind->push_back(std::to_string(lcid) + " " + std::to_string(psm) + " " + std::to_string(id));
}

TEST_F(Waiting, APeerChannelHeldWhileAcceptingIsIndicatedOnceTheLinkIsUp) {
    std::vector<std::string> inds;
    g_ind = &inds;
    // A copy of the server callbacks with a different indication, so the shared set stays as it is
    // for other tests.
    tAMP_CLIENT_CBACKS cb = kServer;
    cb.pAMP_ConnectInd_Cb = held_ind;
    ASSERT_EQ(0x1003, AMP_Register(0x1003, &cb, AMP_USE_AMP_PREFERRED));
    amp_llcb* p = amp_allocate_llcb(0x45, 0x1003);
    tAMP_LL_EVT_DATA d{};
    memcpy(d.bd_addr, peer, BD_ADDR_LEN);
    d.psm = 0x1003;
    d.id = 0x33;
    d.ctrl_id = 1;
    // No physical link exists yet, so the request is kept in the controller's p_held_conn and the
    // client hears nothing.
    amp_ll_sm_exec(p, AMP_EVT_PEER_CREATE_CHAN_REQ, &d);
    EXPECT_EQ(AMP_AMP_CONFIG, p->state);
    EXPECT_EQ(p, lc->p_held_conn);
    EXPECT_TRUE(inds.empty());  // not before the physical link is complete
    tAMP_PLCB* pl = up();
    // Without a controller block the call must leave the held request alone. The next call still
    // finds it.
    amp_process_held_requests(nullptr, pl);  // traced only
    amp_process_held_requests(lc, pl);
    ASSERT_EQ(1u, inds.size());
    // The values are decimal: CID 0x45 is 69, PSM 0x1003 is 4099 and identifier 0x33 is 51.
    EXPECT_EQ("69 4099 51", inds[0]);
    EXPECT_EQ(nullptr, lc->p_held_conn);
    EXPECT_EQ(pl, p->p_pl);
    // The channel is counted on the link from the moment its held request is released.
    EXPECT_EQ(1, pl->num_chan);
}

// ---- channel moves ----

class Move : public Waiting {
  protected:
    amp_llcb* ch = nullptr;
    tAMP_PLCB* pl = nullptr;
    // The channel is opened and its signalling drained before the link comes up, so the channel
    // starts on BR/EDR with no move under way.
    void SetUp() override {
        Waiting::SetUp();
        ch = br_edr(AMP_USE_AMP_CREATE_PHYS_LINK);
        ASSERT_NE(nullptr, ch);
        take_acl();
        pl = up();
        // L2CAP has to know the controller before its block sizes can be stored by the event
        // below.
        L2CA_AmpAddLc(1);
        UINT8 r[7] = {0, 0xFD, 0x03, 0x00, 0x02, 8, 0};  // 1021-byte packets, 512-byte blocks, 8 blocks
        // The fields are little-endian: 0xFD 0x03 is 1021 and 0x00 0x02 is 512. The block size of
        // 512 is what later turns a write of 600 bytes into two blocks.
        l2c_amp_process_read_data_block_size_complete(1, r);
    }
    l2c_ccb* ccb() { return l2cu_find_ccb_by_cid(NULL, ch->cid); }
    void peer_move_rsp(UINT8 id, UINT16 result) {
        // A response names the channel by the CID of the side that asked for the move, here our
        // own. When the peer asks, the tests use its CID 0x0090.
        sig(kHandle, L2CAP_CMD_MOVE_RSP, id, le({ch->cid, result}));
    }
    // Stands in for the controller's Logical Link Complete by handing the event to the state
    // machine directly.
    void ll_complete(UINT8 status, UINT16 handle) {
        tAMP_LL_EVT_DATA d{};
        d.status = status;
        d.handle = handle;
        amp_ll_sm_exec(ch, AMP_EVT_HCI_LOG_LINK_COMPL, &d);
    }
    // the result of our one Move Channel Response or Confirm of that code
    UINT16 answer_of(UINT8 code) {
        auto v = sig_out(code);
        EXPECT_EQ(1u, v.size());
        // 0xFFFF matches none of the expected results, so a missing frame also fails the caller's
        // comparison. The result sits at offset 10, after the CID.
        return v.empty() ? 0xFFFF : v[0].u16(10);
    }
};

TEST_F(Move, ToTheAmpWithAPendingAnswerAndBackToBrEdr) {
    EXPECT_EQ(AMP_MOVE_STARTED, AMP_MoveReq(ch->cid, 0xFFFFFFFF));
    auto req = moves();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(kRcId, req[0].bytes[10]);
    EXPECT_EQ(AMP_MOVE_SENT_MOVE_REQ, ch->subst);
    // The link counts the channel as soon as the move starts, before anything is confirmed.
    EXPECT_EQ(1, pl->num_chan);
    // A repeated request reports the move as started but must not send a second frame or count the
    // channel twice.
    EXPECT_EQ(AMP_MOVE_STARTED, AMP_MoveReq(ch->cid, 0xFFFFFFFF));  // already under way
    EXPECT_TRUE(moves().empty());
    peer_move_rsp(req[0].id(), 1);  // pending: we accept the logical link
    EXPECT_EQ(AMP_MOVE_LL_IN_PROGRESS, ch->move_ll_status);
    // The peer's final answer and our logical link may finish in either order. The confirmation
    // must wait for both, so none goes out yet.
    peer_move_rsp(req[0].id(), 0);  // final success before our logical link is complete
    EXPECT_EQ(AMP_MOVE_RCVD_FINAL_MOVE_RSP, ch->subst);
    EXPECT_TRUE(sig_out(L2CAP_CMD_MOVE_CFM).empty());
    ll_complete(0, 0x11);
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_CFM));
    EXPECT_EQ(AMP_LOG_LINK_OPERATIONAL, ch->state);
    EXPECT_EQ(pl, ch->p_pl);
    EXPECT_EQ(0x11, ch->ll.handle);
    ASSERT_NE(nullptr, ccb()->p_llcb);  // L2CAP's traffic of the channel is on the AMP
    EXPECT_EQ(0x11, ccb()->p_llcb->handle);
    sig(kHandle, L2CAP_CMD_MOVE_CFM_RSP, 0x21, le({ch->cid}));
    EXPECT_EQ(CST_OPEN, ccb()->chnl_state);

    // and back: BR/EDR is the only target of a channel on the AMP
    EXPECT_EQ(AMP_MOVE_STARTED, amp_chan_move_req(ch->cid));
    req = moves();
    ASSERT_EQ(1u, req.size());
    // Controller id 0 stands for BR/EDR.
    EXPECT_EQ(0, req[0].bytes[10]);
    // A move to BR/EDR needs no logical link, so the peer's success leads straight to the
    // confirmation.
    peer_move_rsp(req[0].id(), 0);
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_CFM));
    EXPECT_EQ(AMP_BR_EDR, ch->state);
    EXPECT_EQ(nullptr, ch->p_pl);
    EXPECT_EQ(nullptr, ccb()->p_llcb);
    // the AMP logical link that was left is disconnected, within the release time
    EXPECT_TRUE(ch->release_timer.active);
    tAMP_LL_EVT_DATA d{};
    // The channel already runs on BR/EDR, but it lets go of the old link only with this event,
    // which brings the link's count back to 0.
    amp_ll_sm_exec(ch, AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL, &d);
    EXPECT_EQ(nullptr, ch->p_move_pl);
    EXPECT_EQ(0, pl->num_chan);
}

// An auto-switch channel that carries nothing once it is on the AMP moves back to BR/EDR at
// the tenth second of the AMP's counting window.
TEST_F(Move, AQuietAutoSwitchChannelOnTheAmpMovesBackAfterTheCountingWindow) {
    tAMP_RC* rc = &rh->rc[0];
    rc->state = AMP_RC_ASSOC_KNOWN;
    AMP_SetAsThreshold(0, 2000);
    // The flag must be set before the move, because the count of AMP traffic starts when an
    // auto-switch channel arrives there.
    ch->criteria |= 0x80000000;  // auto-switch ready, as the BR/EDR counting moves it
    EXPECT_EQ(AMP_MOVE_STARTED, amp_chan_move_req(ch->cid));
    auto req = moves();
    ASSERT_EQ(1u, req.size());
    peer_move_rsp(req[0].id(), 1);
    peer_move_rsp(req[0].id(), 0);
    ll_complete(0, 0x11);
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_CFM));
    ASSERT_EQ(AMP_LOG_LINK_OPERATIONAL, ch->state);
    // Arriving on the AMP starts the counting for this remote controller along with its timer.
    EXPECT_EQ(1, rc->as_run);
    EXPECT_TRUE(rc->as_timer.active);
    // The timer's handler is called directly, one call for each second. Nine calls stay quiet and
    // the tenth, with no data counted, asks for the move back.
    for (int s = 1; s <= 9; s++) {
        amp_rc_auto_sw_tout(rc);
        EXPECT_TRUE(moves().empty()) << s;
    }
    amp_rc_auto_sw_tout(rc);
    req = moves();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(0, req[0].bytes[10]);  // to BR/EDR
    // The window has closed and the pause is set, so counting does not run on while the channel
    // moves away.
    EXPECT_EQ(0, rc->as_run);
    EXPECT_EQ(1, rc->as_pause);
    // Both timers sit inside blocks that the next test sets up anew, so they have to leave the
    // timer list first.
    btu_stop_timer(&rc->as_timer);
    btu_stop_timer(&ch->timer);
}

TEST_F(Move, APeerMovesOurChannelToTheAmpAndWeAccept) {
    ch->local_cfg.ext_flow_spec.stype = AMP_STYPE_BEST_EFFORT;
    // The data is the peer's CID 0x0090, low byte first, and then our controller id 1 as the
    // target.
    sig(kHandle, L2CAP_CMD_MOVE_REQ, 0x40, {0x90, 0x00, 1});
    EXPECT_EQ(1, answer_of(L2CAP_CMD_MOVE_RSP));  // pending while our logical link is made
    EXPECT_EQ(AMP_MOVE_RCVD_MOVE_IND, ch->subst);
    EXPECT_EQ(AMP_MOVE_LL_IN_PROGRESS, ch->move_ll_status);
    // The completed logical link turns the pending answer into a final one. The channel still
    // counts as moving until the peer confirms.
    ll_complete(0, 0x12);
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_RSP));
    EXPECT_EQ(AMP_MOVE_SENT_FINAL_MOVE_RSP, ch->subst);
    sig(kHandle, L2CAP_CMD_MOVE_CFM, 0x41, le({0x0090, 0}));
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_MOVE_CFM_RSP).size());
    EXPECT_EQ(AMP_LOG_LINK_OPERATIONAL, ch->state);
    EXPECT_EQ(pl, ch->p_pl);
    ASSERT_NE(nullptr, ccb()->p_llcb);
    EXPECT_EQ(0x12, ccb()->p_llcb->handle);
    // the channel's data now goes on the AMP in blocks
    EXPECT_EQ(L2CAP_DW_SUCCESS, AMP_DataWrite(ch->cid, data(600)));
    // 600 bytes need two blocks of 512, and both stay unacknowledged as no completion event is fed
    // in.
    EXPECT_EQ(2, ccb()->p_llcb->unacked_blocks);
    // Nothing may go out on the BR/EDR link once the channel's traffic is on the AMP.
    EXPECT_TRUE(take_acl().empty());
}

// The results are 2 for a controller we do not have, 3 for the controller the channel is already
// on, and 6 for a move the channel's criteria forbid.
TEST_F(Move, RefusedMoveRequests) {
    struct Case {
        const char* name;
        UINT8 ctrl;
        UINT32 criteria;
        bool on_amp;
        UINT16 want;
    };
    const Case cases[] = {
        {"BR/EDR to BR/EDR", 0, AMP_USE_AMP_CREATE_PHYS_LINK, false, 3},
        {"an unknown controller", 9, AMP_USE_AMP_CREATE_PHYS_LINK, false, 2},
        {"a channel that must stay on BR/EDR", 1, AMP_USE_AMP_NEVER, false, 6},
        {"an AMP-only channel to BR/EDR", 0, AMP_USE_AMP_ONLY, true, 6},
        {"AMP to the same AMP", 1, AMP_USE_AMP_CREATE_PHYS_LINK, true, 3},
    };
    UINT8 id = 0x50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The channel's place is written by hand for each case, so the on_amp rows need no real
        // move beforehand.
        ch->criteria = c.criteria;
        ch->p_pl = c.on_amp ? pl : nullptr;
        ch->state = c.on_amp ? AMP_LOG_LINK_OPERATIONAL : AMP_BR_EDR;
        ch->subst = 0;
        sig(kHandle, L2CAP_CMD_MOVE_REQ, ++id, {0x90, 0x00, c.ctrl});
        EXPECT_EQ(c.want, answer_of(L2CAP_CMD_MOVE_RSP));
        // A refusal too is followed by a wait for the peer's confirmation, so the channel is not
        // back at rest yet.
        EXPECT_EQ(AMP_MOVE_SENT_FINAL_MOVE_RSP, ch->subst);
        // Result 1 is a negative confirmation. The channel then returns to where it was, with its
        // link pointer unchanged.
        sig(kHandle, L2CAP_CMD_MOVE_CFM, ++id, le({0x0090, 1}));
        EXPECT_EQ(c.on_amp ? AMP_LOG_LINK_OPERATIONAL : AMP_BR_EDR, ch->state);
        EXPECT_EQ(c.on_amp ? pl : nullptr, ch->p_pl);
        take_acl();
    }
    ch->p_pl = nullptr;
    ch->state = AMP_BR_EDR;
    ch->criteria = AMP_USE_AMP_NEVER;
    EXPECT_EQ(AMP_MOVE_NOT_STARTED, AMP_MoveReq(ch->cid, 0xFFFFFFFF));
    // No channel has the CID 0x30, and the request is turned down without sending anything to be
    // answered.
    EXPECT_EQ(AMP_MOVE_NOT_STARTED, amp_chan_move_req(0x30));
}

TEST_F(Move, AMoveToALinkNotUpYetIsHeldAndRefusedWhenTheTimerRunsOut) {
    // The link is still being accepted, so the move can be neither answered with success nor
    // refused yet.
    pl->state = AMP_PL_CONNECTING;
    sig(kHandle, L2CAP_CMD_MOVE_REQ, 0x60, {0x90, 0x00, 1});
    EXPECT_TRUE(sig_out(L2CAP_CMD_MOVE_RSP).empty());  // held
    EXPECT_EQ(ch, lc->p_held_move);
    EXPECT_EQ(AMP_MOVE_RCVD_MOVE_IND, ch->subst);
    // When the wait runs out the peer gets result 2, and the held pointer is cleared so that a
    // link coming up later does not revive the move.
    amp_ll_sm_exec(ch, AMP_EVT_LOG_LINK_TIMEOUT, nullptr);
    EXPECT_EQ(2, answer_of(L2CAP_CMD_MOVE_RSP));
    EXPECT_EQ(AMP_BR_EDR, ch->state);
    EXPECT_EQ(nullptr, lc->p_held_move);

    // held again, and this time the link comes up first
    btu_stop_timer(&ch->release_timer);
    sig(kHandle, L2CAP_CMD_MOVE_REQ, 0x61, {0x90, 0x00, 1});
    EXPECT_EQ(ch, lc->p_held_move);
    pl->state = AMP_PL_OPERATIONAL;
    // Releasing the held move answers it as pending and counts the channel on the link. The final
    // answer still waits for the logical link.
    amp_process_held_requests(lc, pl);
    EXPECT_EQ(1, answer_of(L2CAP_CMD_MOVE_RSP));
    EXPECT_EQ(pl, ch->p_move_pl);
    EXPECT_EQ(1, pl->num_chan);
    ll_complete(0, 0x13);
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_RSP));
}

// Whether the peer stays silent or refuses, the channel must stay on BR/EDR, and the count taken
// when the move started must be given back.
TEST_F(Move, APeerThatNeverAnswersLeavesTheChannelOnItsLeg) {
    EXPECT_EQ(AMP_MOVE_STARTED, AMP_MoveReq(ch->cid, 0xFFFFFFFF));
    ASSERT_EQ(1u, moves().size());
    // No confirmation arrived or is due here, so the move is simply dropped. A new one can start
    // straight afterwards.
    amp_ll_sm_exec(ch, AMP_EVT_LOG_LINK_TIMEOUT, nullptr);
    EXPECT_EQ(AMP_BR_EDR, ch->state);
    EXPECT_EQ(0, ch->subst);
    EXPECT_EQ(0, pl->num_chan);
    EXPECT_EQ(nullptr, ch->p_move_pl);
    // a refusal from the peer ends the move with a negative confirmation
    EXPECT_EQ(AMP_MOVE_STARTED, AMP_MoveReq(ch->cid, 0xFFFFFFFF));
    auto req = moves();
    ASSERT_EQ(1u, req.size());
    peer_move_rsp(req[0].id(), 5);
    // The peer's reason 5 is not passed on: the confirmation carries 1, meaning that the move did
    // not take place.
    EXPECT_EQ(1, answer_of(L2CAP_CMD_MOVE_CFM));
    EXPECT_EQ(AMP_BR_EDR, ch->state);
    EXPECT_EQ(0, pl->num_chan);
}

TEST_F(Move, AnAcceptedMoveToBrEdrWithoutAConfirmationClosesTheChannel) {
    // Puts the channel on the AMP by hand. The link's count has to be set along with the pointer,
    // as a real move would have done.
    ch->p_pl = pl;
    ch->state = AMP_LOG_LINK_OPERATIONAL;
    ch->ll = {1, 0, 0x14};
    ch->amp_idx = 1;
    pl->num_chan = 1;
    UINT16 cid = ch->cid;
    sig(kHandle, L2CAP_CMD_MOVE_REQ, 0x70, {0x90, 0x00, 0});
    EXPECT_EQ(0, answer_of(L2CAP_CMD_MOVE_RSP));
    EXPECT_EQ(AMP_MOVE_SENT_FINAL_MOVE_RSP, ch->subst);
    // We have accepted the move but the peer never confirms it, so the channel is closed and not
    // returned to either side.
    amp_ll_sm_exec(ch, AMP_EVT_LOG_LINK_TIMEOUT, nullptr);
    EXPECT_EQ(AMP_LOG_LINK_DISCONNECTING, ch->state);
    EXPECT_EQ(1u, sig_out(L2CAP_CMD_DISC_REQ).size());
    EXPECT_TRUE(ch->timer.active);
    // whatever L2CAP answers, the channel timer ends it and the client is told
    amp_ll_sm_exec(ch, AMP_EVT_LOG_LINK_TIMEOUT, nullptr);
    // The second timeout frees the block, which is why the CID was copied at the start. The log is
    // searched as a whole, since the disconnect entry need not be the last one.
    EXPECT_EQ(nullptr, amp_find_llcb_by_cid(cid));
    EXPECT_NE(calls.log.end(),
              std::find(calls.log.begin(), calls.log.end(), "disc_ind " + std::to_string(cid) + " 0"));
}

}  // namespace
