// The physical-link state machine driven by its events as the controller and the peer
// would give them: the HCI commands it sends and the A2MP messages it sends are what the
// tests read back.
#include "amp_test_env.h"

using namespace amp_env;

namespace {

// Filled by notif() below and cleared in SetUp(), so a test counts only its own link-up and
// link-down reports.
std::vector<tAMP_STATUS_NOTIF> g_notifs;
void notif(UINT16 event, tAMP_STATUS_NOTIF* p) {
    // The structure is copied, so a test can still read it after the callback has returned.
    if (event == AMP_NOTIF_PHYS_LINK_EVT) g_notifs.push_back(*p);
}

class AmpPl : public AmpEnv {
  protected:
    tAMP_LCCB* lc = nullptr;
    // Set by create() or accept(). It is left pointing at the block after that block is freed,
    // which is how the tests can check in_use == 0 afterwards.
    tAMP_PLCB* pl = nullptr;
    UINT16 i_rh = 0;
    // The order matters: the link supplies the host index and the disc_id that the faked Discover
    // Response must carry. That response has a 10-byte body: MTU 0x029E = 670, an empty feature
    // mask, then the entries 0/0/1 and 1/1/5, so the host ends up with one remote controller, id
    // 1.
    void SetUp() override {
        AmpEnv::SetUp();
        g_notifs.clear();
        i_rh = link_up(1);
        // the peer's AMP, 802.11 with id 1 and a maximum assoc of 600
        a2mp_in(0x41, {3, amp_cb.rhcb[i_rh].disc_id, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 5});
        // Reading the output also empties it. These reads and amp_cmds() throw away the set-up
        // traffic so that a test sees only what it caused itself.
        a2mp_out(0x41);
        add_lc(5, 600);
        a2mp_out(0x41);
        amp_cmds();
        lc = &amp_cb.lccb[0];
        tAMP_RC* rc = &amp_cb.rhcb[i_rh].rc[0];
        // The information is written straight into the entry instead of running a Get Info
        // exchange. The 600 set here comes back as the length asked for when our own assoc is
        // read.
        rc->info_valid = 1;
        rc->info.max_assoc_len = 600;
        // Creating a link needs a key for the peer. Peer 2 gets no bond, and its creation never
        // leaves the idle state.
        bond(1);
    }
    void TearDown() override {
        // Takes the callback out again, so a test that registered notif leaves nothing behind for
        // the next one.
        AMP_RegisterForStatusNotif(nullptr, FALSE, 0);
        AmpEnv::TearDown();
    }
    // the remote controller's assoc, as a Get AMP Assoc Response would have stored it
    void rc_assoc(UINT16 n) {
        tAMP_RC* rc = &amp_cb.rhcb[i_rh].rc[0];
        // The buffer is handed over to the remote controller entry. The state machine frees it
        // once the last fragment is written or the creation fails.
        rc->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
        rc->p_assoc->offset = 0;
        rc->p_assoc->len = n;
        // Byte i holds i modulo 256, so the first byte of a fragment shows the offset it was taken
        // from.
        for (UINT16 i = 0; i < n; i++) ((UINT8*)(rc->p_assoc + 1))[i] = (UINT8)i;
        rc->assoc_len = n;
    }
    // the peer's assoc held for accepting
    void held_assoc(UINT16 n) {
        // Needs pl to be allocated already, because the buffer hangs on the physical link block
        // and not on the remote controller entry.
        pl->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n));
        pl->p_assoc->offset = 0;
        pl->p_assoc->len = n;
        memset(pl->p_assoc + 1, 0x77, n);
        pl->assoc_len = n;
    }
    BOOLEAN ev(UINT8 event, std::vector<UINT8> data = {}) {
        // An empty list is passed on as a null pointer, for events that carry no data.
        return amp_pl_sm_exec(pl, event, data.empty() ? nullptr : data.data());
    }
    void create() {
        pl = amp_allocate_plcb(lc);
        ASSERT_NE(nullptr, pl);
        tAMP_PL_CREATE_DATA d = {0, 1, i_rh};
        EXPECT_TRUE(amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_REQ, &d));
    }
    void accept() {
        pl = amp_allocate_plcb(lc);
        ASSERT_NE(nullptr, pl);
        // The assoc is in place before the event, as the writes that follow the accept status take
        // their bytes from it. 300 bytes make two fragments.
        held_assoc(300);
        tAMP_PL_CREATE_DATA d = {0, 1, i_rh};
        EXPECT_TRUE(amp_pl_sm_exec(pl, AMP_PL_EVT_PEER_CREATE_REQ, &d));
    }
    // a creation taken to the point where our Create Physical Link Request went out
    void create_to_request_sent() {
        // 10 bytes fit in a single write, so one write completion is enough to reach the wait for
        // Channel Selected.
        rc_assoc(10);
        create();
        ev(AMP_PL_EVT_HCI_CREATE_STAT, {0});
        ev(AMP_PL_EVT_HCI_WRITE_ASSOC, {0, pl->handle});
        ev(AMP_PL_EVT_HCI_CHAN_SELECT, {pl->handle});
        amp_cmds();
        // Status 0, the handle, a little-endian length of 5, then the five assoc bytes.
        std::vector<UINT8> r = {0, pl->handle, 5, 0, 1, 2, 3, 4, 5};
        amp_hcic_read_local_amp_assoc_resp(r.data(), 1, (UINT16)r.size());
        ASSERT_EQ(AMP_PL_SUBST_WAIT_CREATE_COMPL, pl->subst);
    }
};

TEST_F(AmpPl, ALinkWeCreateWritesTheAssocInFragmentsReadsOursAndComesUp) {
    // The callback is registered before the creation, so both the up and the down notification are
    // caught.
    ASSERT_EQ(0, AMP_RegisterForStatusNotif(notif, TRUE, AMP_NOTIF_PHYS_LINK_MASK));
    rc_assoc(300);
    create();
    EXPECT_EQ(AMP_PL_STARTING, pl->state);
    EXPECT_EQ(AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT, pl->subst);
    EXPECT_EQ(1, pl->handle);
    EXPECT_EQ(1, pl->initiator);
    EXPECT_EQ(1, lc->cur_num_phs_lnks);
    auto c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0435, c[0].op);
    // Three leading bytes (handle, key length, key type) and then the 32 bytes of the key.
    ASSERT_EQ(3u + 32, c[0].params.size());
    EXPECT_EQ(1, c[0].params[0]);   // handle
    EXPECT_EQ(32, c[0].params[1]);  // 802.11 dedicated key length
    EXPECT_EQ(5, c[0].params[2]);   // the link key's type
    // the command status starts the writes: 248 bytes, then the 52 left
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_CREATE_STAT, {0}));
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x140B, c[0].op);
    // The write begins with the handle, a little-endian offset of 0 and the little-endian count
    // still to write: 0x2C, 1 is 0x012C = 300.
    EXPECT_EQ(std::vector<UINT8>({1, 0, 0, 0x2C, 1}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 5));
    EXPECT_EQ(5u + 248, c[0].params.size());
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_WRITE_ASSOC, {0, 1}));
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    // The second fragment starts at offset 248 and announces 300 - 248 = 52 bytes.
    EXPECT_EQ(std::vector<UINT8>({1, 248, 0, 52, 0}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 5));
    EXPECT_EQ(5u + 52, c[0].params.size());
    EXPECT_EQ(248, c[0].params[5]);  // the assoc's byte 248
    EXPECT_EQ(AMP_PL_SUBST_WAIT_WRITE_REM_ASSOC, pl->subst);
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_WRITE_ASSOC, {0, 1}));
    // Only the completion of the last fragment moves the link on; the first completion just
    // triggered the next write.
    EXPECT_EQ(AMP_PL_SUBST_WAIT_CHANN_SELECT, pl->subst);
    EXPECT_EQ(nullptr, amp_cb.rhcb[i_rh].rc[0].p_assoc);  // written: released
    // Channel Selected: our assoc is read for that handle, up to the peer's maximum
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_CHAN_SELECT, {1}));
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x140A, c[0].op);
    // Handle 1, offset 0 and the length 0x0258 = 600.
    EXPECT_EQ(std::vector<UINT8>({1, 0, 0, 0x58, 2}), c[0].params);
    std::vector<UINT8> r = {0, 1, 3, 0, 0xC1, 0xC2, 0xC3};
    EXPECT_TRUE(amp_hcic_read_local_amp_assoc_resp(r.data(), 1, (UINT16)r.size()));
    EXPECT_EQ(AMP_PL_SUBST_WAIT_CREATE_COMPL, pl->subst);
    EXPECT_EQ(nullptr, pl->p_assoc);
    auto out = a2mp_out(0x41);
    ASSERT_EQ(1u, out.size());
    // The length 5 covers the two bytes 1, 1 and the three assoc bytes. The message id is not
    // predictable here, so it is taken from the message and compared with create_msg_id on the
    // next line.
    EXPECT_EQ(std::vector<UINT8>({10, out[0][1], 5, 0, 1, 1, 0xC1, 0xC2, 0xC3}), out[0]);
    EXPECT_EQ(out[0][1], pl->create_msg_id);
    EXPECT_TRUE(pl->create_timer.active);
    // Physical Link Complete: up, its create timer stopped, the inactivity timer running
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_PL_COMPLETE, {0, 1}));
    EXPECT_EQ(AMP_PL_OPERATIONAL, pl->state);
    EXPECT_EQ(AMP_LC_IN_USE, lc->state);
    // A cleared id means that no answer to our request is awaited any more.
    EXPECT_EQ(0, pl->create_msg_id);
    EXPECT_FALSE(pl->create_timer.active);
    EXPECT_TRUE(pl->inact_timer.active);
    EXPECT_EQ(BTU_TTYPE_AMP_PL_INACT, pl->inact_timer.event);
    ASSERT_EQ(1u, g_notifs.size());
    EXPECT_EQ(1, g_notifs[0].phys_link_up);
    UINT8 k[32], t;
    BD_ADDR a;
    addr(1, a);
    EXPECT_NE(nullptr, btm_sec_get_amp_key(a, AMP_KEY_802_11, &t, k));  // the dedicated key kept
    // 30 s without logical links: disconnected, with the peer told
    tick(30);
    EXPECT_EQ(AMP_PL_DISCONNECTING, pl->state);
    EXPECT_EQ(AMP_PL_SUBST_DISCONN_FROM_OPERAT, pl->subst);
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0437, c[0].op);
    EXPECT_EQ(std::vector<UINT8>({1, 0x1F}), c[0].params);
    out = a2mp_out(0x41);
    ASSERT_EQ(1u, out.size());
    // Code 12 is the message that tells the peer about the disconnection; the failure table below
    // looks for the same code.
    EXPECT_EQ(12, out[0][0]);
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_COMPLETE, {0, 1, 0x16}));
    // The block goes only when the controller reports the disconnection complete, and the second
    // notification comes with it.
    EXPECT_EQ(0, pl->in_use);
    EXPECT_EQ(0, lc->cur_num_phs_lnks);
    ASSERT_EQ(2u, g_notifs.size());
    EXPECT_EQ(0, g_notifs[1].phys_link_up);
}

TEST_F(AmpPl, ALinkWeAcceptWritesThePeersAssocAndMarksItsControllerKnown) {
    accept();
    EXPECT_EQ(AMP_PL_CONNECTING, pl->state);
    EXPECT_EQ(AMP_PL_SUBST_WAIT_ACCEPT_STAT, pl->subst);
    EXPECT_EQ(0, pl->initiator);
    EXPECT_EQ(1, pl->accepting);
    EXPECT_EQ(std::vector<UINT16>({0x0436}), amp_ops());
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_ACCEPT_STAT, {0}));
    // The 300 held bytes need two completions: the first one sends the 52 bytes left, the second
    // one ends the writing.
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_WRITE_ASSOC, {0, pl->handle}));
    EXPECT_EQ(AMP_PL_SUBST_ACC_WAIT_WRITE_REM_ASSOC, pl->subst);
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_WRITE_ASSOC, {0, pl->handle}));
    EXPECT_EQ(AMP_PL_SUBST_WAIT_ACCEPT_COMPL, pl->subst);
    EXPECT_EQ(nullptr, pl->p_assoc);
    // Both writes are read together, since the accept command was already taken out by amp_ops()
    // above.
    auto c = amp_cmds();
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(std::vector<UINT8>({1, 0, 0, 0x2C, 1}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 5));
    EXPECT_EQ(std::vector<UINT8>({1, 248, 0, 52, 0}),
              std::vector<UINT8>(c[1].params.begin(), c[1].params.begin() + 5));
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_PL_COMPLETE, {0, pl->handle}));
    EXPECT_EQ(AMP_PL_OPERATIONAL, pl->state);
    // The accepting side never asked for this assoc, so the state is set on completion. The
    // traffic counter for AMP controllers ignores data while the entry is in any other state.
    EXPECT_EQ(AMP_RC_ASSOC_KNOWN, amp_cb.rhcb[i_rh].rc[0].state);
    EXPECT_TRUE(pl->inact_timer.active);
    // the controller drops it: freed, and the peer is told
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_COMPLETE, {0, pl->handle, 0x08}));
    EXPECT_EQ(0, pl->in_use);
    auto out = a2mp_out(0x41);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(12, out[0][0]);
}

TEST_F(AmpPl, AcceptingWhileTheControllerIsPoweredDownWaitsForIt) {
    // Status 0 holds the accept command back; adding the same controller again sends it.
    lc->info.amp_status = 0;
    accept();
    EXPECT_TRUE(amp_ops().empty());
    add_lc(5, 600);
    EXPECT_EQ(std::vector<UINT16>({0x0436}), amp_ops());
    EXPECT_EQ(AMP_PL_SUBST_WAIT_ACCEPT_STAT, pl->subst);
}

struct FailCase {
    const char* name;
    bool accepting;
    // Event number and its data, fed to the state machine in this order.
    std::vector<std::pair<UINT8, std::vector<UINT8>>> events;
    UINT8 want_state, want_subst;  // state 255: freed
    std::vector<UINT16> want_ops;  // after the set-up's commands
    bool a2mp_disc;
};

// Each case sets up a link, feeds its events, compares state, commands and A2MP output, and then
// completes any disconnection still pending so that the next case starts with a free block.
TEST_F(AmpPl, FailuresWhileCreatingOrAcceptingEndFreedOrDisconnecting) {
    const FailCase cases[] = {
        {"create status refused", false, {{40, {0x0C}}}, 255, 0, {}, false},
        {"write refused", false, {{40, {0}}, {41, {0x12, 1}}}, 4, 22, {0x140B, 0x0437}, false},
        {"read of our assoc refused",
         false,
         {{40, {0}}, {41, {0, 1}}, {41, {0, 1}}, {42, {1}}, {43, {0x0C}}},
         4,
         22,
         {0x140B, 0x140B, 0x140A, 0x0437},
         false},
        {"complete with an error", false, {{40, {0}}, {44, {0x05, 1}}}, 255, 0, {0x140B}, false},
        {"time-out while creating", false, {{50, {}}}, 4, 22, {0x0437}, false},
        {"peer refused our request", false, {{40, {0}}, {24, {}}}, 4, 22, {0x140B, 0x0437}, false},
        {"controller disconnected while creating",
         false,
         {{40, {0}}, {47, {0, 1, 0x13}}},
         255,
         0,
         {0x140B},
         false},
        {"accept status refused", true, {{45, {0x0C}}}, 255, 0, {}, true},
        {"accept write refused", true, {{45, {0}}, {41, {0x12, 1}}}, 4, 22, {0x140B, 0x0437}, true},
        {"accept complete with an error", true, {{45, {0}}, {44, {0x10, 1}}}, 255, 0, {0x140B}, true},
        {"time-out while accepting", true, {{50, {}}}, 4, 22, {0x0437}, true},
        {"disconnected while accepting", true, {{45, {0}}, {47, {0, 1, 0x13}}}, 255, 0, {0x140B}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restarting the count gives every case handle 1.
        amp_cb.last_pl_handle = 0;
        if (c.accepting) {
            accept();
        } else {
            rc_assoc(300);
            create();
        }
        // Drops the create or accept command, so want_ops lists only what the events caused.
        amp_cmds();
        for (auto& e : c.events) {
            // A copy, because the handle is patched into it and the table is const.
            auto d = e.second;
            // In the events other than 40, 43 and 45 the second byte is the link handle, so the
            // real one replaces the table's value. One-byte data has no handle and stays as it is.
            if (d.size() >= 2 && e.first != 45 && e.first != 40 && e.first != 43) d[1] = pl->handle;
            EXPECT_TRUE(amp_pl_sm_exec(pl, e.first, d.empty() ? nullptr : d.data())) << (int)e.first;
        }
        if (c.want_state == 255) {
            EXPECT_EQ(0, pl->in_use);
            EXPECT_EQ(0, lc->cur_num_phs_lnks);
        } else {
            EXPECT_EQ(c.want_state, pl->state);
            EXPECT_EQ(c.want_subst, pl->subst);
        }
        EXPECT_EQ(c.want_ops, amp_ops());
        auto out = a2mp_out(0x41);
        EXPECT_EQ(c.a2mp_disc ? 1u : 0u, out.size());
        if (!out.empty()) {
            EXPECT_EQ(12, out[0][0]);
        }
        // held assoc buffers are released on every way out
        EXPECT_EQ(nullptr, pl->p_assoc);
        // A creation takes its assoc from the remote controller entry, an acceptance from
        // pl->p_assoc, so this buffer matters for creations only.
        if (!c.accepting) {
            EXPECT_EQ(nullptr, amp_cb.rhcb[i_rh].rc[0].p_assoc);
        }
        // a link left disconnecting is freed when its disconnection completes
        if (pl->in_use) {
            // The first byte is an error status, and the block is freed all the same.
            EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_COMPLETE, {0x0C, pl->handle, 0}));
        }
        EXPECT_EQ(0, pl->in_use);
        EXPECT_FALSE(pl->inact_timer.active);
        EXPECT_FALSE(pl->timer.active);
        if (amp_cb.rhcb[i_rh].rc[0].p_assoc) GKI_freebuf(amp_cb.rhcb[i_rh].rc[0].p_assoc);
        amp_cb.rhcb[i_rh].rc[0].p_assoc = nullptr;
    }
}

TEST_F(AmpPl, AnAssocLongerThanTheControllerTakesFailsWithoutAnyWrite) {
    // One byte more than the 600 the controller takes. The length is judged when the create status
    // arrives, so the link under way has to be disconnected.
    rc_assoc(601);
    create();
    amp_cmds();
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_CREATE_STAT, {0}));
    EXPECT_EQ(std::vector<UINT16>({0x0437}), amp_ops());
    EXPECT_EQ(AMP_PL_SUBST_DISCONN_FROM_CONN, pl->subst);
    // the controller never answers the disconnection: freed after 2 s
    tick(2);
    EXPECT_EQ(0, pl->in_use);
}

TEST_F(AmpPl, WithoutALinkKeyNothingIsSentAndTheBlockStaysIdle) {
    // peer 2 has no security record
    UINT16 i_rh2 = link_up(2);
    a2mp_in(0x42, {3, amp_cb.rhcb[i_rh2].disc_id, 10, 0, 0x9E, 2, 0, 0, 0, 0, 1, 1, 1, 5});
    a2mp_out(0x42);
    amp_cmds();
    pl = amp_allocate_plcb(lc);
    tAMP_PL_CREATE_DATA d = {0, 1, i_rh2};
    EXPECT_TRUE(amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_REQ, &d));
    EXPECT_EQ(AMP_PL_IDLE, pl->state);
    // The block stays allocated although nothing was sent, and key_type_to_save records which key
    // was missing.
    EXPECT_EQ(1, pl->in_use);
    EXPECT_EQ(AMP_KEY_NO_BR_EDR, pl->key_type_to_save);
    EXPECT_TRUE(amp_ops().empty());
    // the next time the controller is added that block goes
    add_lc(5, 600);
    EXPECT_EQ(0, pl->in_use);
}

TEST_F(AmpPl, AfterALostRaceTheCancelledCreationTurnsIntoAnAcceptance) {
    create_to_request_sent();
    // Kept because the acceptance takes a new handle, while the late events of the cancelled
    // creation still carry this one.
    UINT8 first = pl->handle;
    a2mp_out(0x41);
    amp_cmds();
    // the peer won: its assoc is kept and our creation is cancelled, without an A2MP request
    held_assoc(20);
    EXPECT_TRUE(ev(AMP_PL_EVT_DISCON_TO_ACCEPT));
    EXPECT_EQ(AMP_PL_DISCONNECTING, pl->state);
    EXPECT_EQ(AMP_PL_SUBST_DISCONN_TO_ACCEPT, pl->subst);
    EXPECT_EQ(std::vector<UINT16>({0x0437}), amp_ops());
    EXPECT_TRUE(a2mp_out(0x41).empty());
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_COMPLETE, {0, first, 0x16}));
    EXPECT_EQ(AMP_PL_DISCONNECTING, pl->state);  // waits for Physical Link Complete
    // The nonzero status ends the cancelled creation. With both events in, the same block starts
    // over as an acceptance.
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_PL_COMPLETE, {2, first}));
    EXPECT_EQ(AMP_PL_CONNECTING, pl->state);
    EXPECT_EQ(AMP_PL_SUBST_WAIT_ACCEPT_STAT, pl->subst);
    EXPECT_NE(first, pl->handle);
    // Still 1: the block is reused, so the link must not be counted a second time.
    EXPECT_EQ(1, lc->cur_num_phs_lnks);
    auto c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0436, c[0].op);
    EXPECT_EQ(pl->handle, c[0].params[0]);
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_ACCEPT_STAT, {0}));
    c = amp_cmds();
    ASSERT_EQ(1u, c.size());
    // The 20 bytes of the winner's assoc go out in one fragment under the new handle.
    EXPECT_EQ(std::vector<UINT8>({pl->handle, 0, 0, 20, 0}),
              std::vector<UINT8>(c[0].params.begin(), c[0].params.begin() + 5));
}

TEST_F(AmpPl, ACompletedCreationThatWasToBeDroppedIsDisconnectedAgain) {
    create_to_request_sent();
    a2mp_out(0x41);
    amp_cmds();
    EXPECT_TRUE(ev(AMP_PL_EVT_DISCON_REQ));
    EXPECT_EQ(AMP_PL_SUBST_DISCONN_FROM_CONN, pl->subst);
    EXPECT_EQ(std::vector<UINT16>({0x0437}), amp_ops());
    EXPECT_EQ(1u, a2mp_out(0x41).size());  // our request had gone out: the peer is told
    // The completion overtook our disconnection and reports success, so the link is really up and
    // needs a second Disconnect command.
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_PL_COMPLETE, {0, pl->handle}));
    EXPECT_EQ(AMP_PL_SUBST_DISCONN_FROM_OPERAT, pl->subst);
    EXPECT_EQ(std::vector<UINT16>({0x0437}), amp_ops());
    // a controller that cannot disconnect: the memory goes all the same
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_STAT, {0}));
    EXPECT_EQ(1, pl->in_use);
    EXPECT_TRUE(ev(AMP_PL_EVT_HCI_DISC_STAT, {0x0C}));
    EXPECT_EQ(0, pl->in_use);
}

TEST_F(AmpPl, HandlesRunFromOneTo255AndNeverZero) {
    // The next handle is 255; after that the count wraps to 1 and leaves out 0.
    amp_cb.last_pl_handle = 254;
    std::vector<UINT8> got;
    for (int i = 0; i < 3; i++) {
        rc_assoc(10);
        create();
        got.push_back(pl->handle);
        amp_deallocate_plcb(pl, TRUE);
        if (amp_cb.rhcb[i_rh].rc[0].p_assoc) GKI_freebuf(amp_cb.rhcb[i_rh].rc[0].p_assoc);
        amp_cb.rhcb[i_rh].rc[0].p_assoc = nullptr;
    }
    EXPECT_EQ(std::vector<UINT8>({255, 1, 2}), got);
    EXPECT_EQ(0, lc->cur_num_phs_lnks);
    // a block counted nowhere is not freed as a counted one
    create();
    // With TRUE the link is also taken off the controller's count. At a count of 0 that is refused
    // and the block stays; FALSE frees it without touching the count.
    lc->cur_num_phs_lnks = 0;
    amp_deallocate_plcb(pl, TRUE);
    EXPECT_EQ(1, pl->in_use);
    amp_deallocate_plcb(pl, FALSE);
    EXPECT_EQ(0, pl->in_use);
}

TEST_F(AmpPl, NoNotificationWithoutACallbackOrWithItsBitClear) {
    // Mask 0 runs with no callback at all, mask 2 with a callback whose physical link bit is
    // clear.
    for (UINT32 mask : {0u, 2u}) {
        AMP_RegisterForStatusNotif(nullptr, FALSE, 0);
        if (mask) {
            ASSERT_EQ(0, AMP_RegisterForStatusNotif(notif, TRUE, mask));
        }
        create_to_request_sent();
        EXPECT_TRUE(ev(AMP_PL_EVT_HCI_PL_COMPLETE, {0, pl->handle}));
        EXPECT_EQ(AMP_PL_OPERATIONAL, pl->state);
        // Frees the block so that the next round can allocate it again. After the last round pl is
        // the unused block for the checks below.
        amp_deallocate_plcb(pl, TRUE);
    }
    EXPECT_TRUE(g_notifs.empty());
    // events a state does not take are refused, and a null or unused block takes nothing
    EXPECT_FALSE(amp_pl_sm_exec(nullptr, AMP_PL_EVT_DISCON_REQ, nullptr));
    EXPECT_FALSE(amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_REQ, nullptr));
    create();
    // The link is a creation waiting for its create status, so an accept status or an early
    // Channel Selected does not fit and returns FALSE.
    EXPECT_FALSE(ev(AMP_PL_EVT_HCI_ACCEPT_STAT, {0}));
    EXPECT_FALSE(ev(AMP_PL_EVT_HCI_CHAN_SELECT, {pl->handle}));
}

}  // namespace
