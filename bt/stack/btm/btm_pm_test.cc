// Power modes: how the requests of several clients on one link combine, and the HCI
// commands and Mode Change events that follow.
#include <stdio.h>

#include <string>

#include "stack_test.h"

namespace {

// The tests play both ends of the power manager: they ask for modes through BTM_SetPowerMode as
// one or more clients, then answer as the controller with a command status (cs) and a Mode Change
// event (mode_change). What the stack sends is read back through sent() or its text form cmds();
// both empty the list, so a stray call before a check hides commands. Notifications collect in
// g_notes through on_pm. A link's next command may depend on the answer to the last one, so the
// order of requests, cs and mode_change is itself what is tested.
struct Note {
    UINT8 status;
    UINT16 value;
    UINT8 hci_status;
};
std::vector<Note> g_notes;
// The address is dropped, so a note does not tell which link it is about; the tests that check
// g_notes use one link.
void on_pm(BD_ADDR, UINT8 status, UINT16 value, UINT8 hci_status) {
    g_notes.push_back({status, value, hci_status});
}

class Pm : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        // Plenty of credits in both the stack's counter and the fixture's, so commands reach
        // sent() without earlier ones having to be answered first.
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
        btm_cb.devcb.local_features[0] = 0xC0; /* hold, sniff */
        btm_cb.devcb.local_features[1] = 0x01; /* park */
        g_notes.clear();
        for (UINT8 n = 1; n <= 2; n++) {
            // Connection Complete for an ACL link, then its remote features. Link n gets handle
            // 0x10 + n, so 0x11 and 0x12. The remote's features are 0x03 and 0, without the hold,
            // sniff and park bits set above, so the modes granted in these tests rest on the local
            // features.
            event({0x03, 11, 0, (UINT8)(0x10 + n), 0, n, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
            event({0x0B, 11, 0, (UINT8)(0x10 + n), 0, 0x03, 0, 0, 0, 0, 0, 0, 0});
        }
        // Discards what the link set-up sent, or it would show up in a test's first check.
        sent();
    }
    UINT8 reg(UINT8 mask) {
        UINT8 id = 0xFF;
        EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(mask, &id, on_pm));
        return id;
    }
    // One static buffer per n, so the pointers for links 1 and 2 stay valid side by side. n must
    // stay below 3.
    static const UINT8* link(UINT8 n) {
        static BD_ADDR a[3];
        addr(n, a[n]);
        return a[n];
    }
    // the mode commands sent, as text
    std::vector<std::string> cmds() {
        // Gives the commands in the order sent. The handle in params 0 and 1 is left out of the
        // text, so a test that cares which link was meant must look at the raw command.
        std::vector<std::string> out;
        char b[64];
        for (auto& c : sent()) {
            // HCI parameters are little-endian: bytes 0x20, 0x03 read as 0x0320, which is 800.
            auto u16 = [&](int i) { return c.params[i] | (c.params[i + 1] << 8); };
            switch (c.op) {
                case 0x0801:
                    snprintf(b, sizeof b, "hold %d/%d", u16(2), u16(4));
                    break;
                case 0x0803:
                    // Longest interval, shortest interval, then attempt and timeout: the same
                    // order as the first four fields of tBTM_PM_PWR_MD.
                    snprintf(b, sizeof b, "sniff %d/%d %d/%d", u16(2), u16(4), u16(6), u16(8));
                    break;
                case 0x0804:
                    snprintf(b, sizeof b, "exit sniff");
                    break;
                case 0x0805:
                    snprintf(b, sizeof b, "park %d/%d", u16(2), u16(4));
                    break;
                case 0x0806:
                    snprintf(b, sizeof b, "exit park");
                    break;
                case 0x0811:
                    // Shows the maximum latency alone; the two timeouts that follow it in the
                    // command are not checked.
                    snprintf(b, sizeof b, "ssr %d", u16(2));
                    break;
                default:
                    // An unexpected command still yields a line, so it makes a comparison fail
                    // instead of passing unseen.
                    snprintf(b, sizeof b, "op %04x", c.op);
                    break;
            }
            out.push_back(b);
        }
        return out;
    }
    // Modes are the HCI numbers: 0 active, 1 hold, 2 sniff, 3 park. The interval goes out low byte
    // first, 800 as 0x20, 0x03.
    void mode_change(UINT8 n, UINT8 mode, UINT16 interval, UINT8 status = 0) {
        event({0x14, 6, status, (UINT8)(0x10 + n), 0, mode, (UINT8)interval, (UINT8)(interval >> 8)});
    }
};

typedef std::vector<std::string> S;

TEST_F(Pm, RequestsOfTwoClientsCombine) {
    struct Req {
        UINT8 client;
        tBTM_PM_PWR_MD md;
    };
    // Requests merge to the overlap of their ranges: 800/400 and 600/200 give the smaller maximum
    // 600 and the larger minimum 400, with the larger attempt 8 and timeout 10. For 300/250 and
    // 200/100 the overlap would be 200/250, which is empty, so the link is to be active; being
    // active already, it needs no command and the expected list is empty.
    struct {
        const char* what;
        std::vector<Req> reqs;
        S want;
    } cases[] = {
        {"sniff ranges merge", {{0, {800, 400, 4, 10, 2}}, {1, {600, 200, 8, 5, 2}}}, {"sniff 600/400 8/10"}},
        {"sniff wins over park", {{0, {500, 100, 0, 0, 3}}, {1, {600, 200, 4, 1, 2}}}, {"sniff 600/200 4/1"}},
        {"park wins over hold", {{0, {500, 100, 0, 0, 1}}, {1, {400, 200, 0, 0, 3}}}, {"park 400/200"}},
        {"holds merge", {{0, {500, 100, 0, 0, 1}}, {1, {400, 200, 0, 0, 1}}}, {"hold 400/200"}},
        {"empty range: active", {{0, {300, 250, 4, 1, 2}}, {1, {200, 100, 4, 1, 2}}}, {}},
        {"force replaces",
         {{0, {800, 400, 4, 1, 2}}, {1, {300, 100, 0, 0, 3 | BTM_PM_MD_FORCE}}},
         {"park 300/100"}},
        // a registered client that never asked for this link does not keep it active
        {"a silent client has no say", {{0, {800, 400, 4, 1, 2}}}, {"sniff 800/400 4/1"}},
        {"a silent client has no say either way", {{1, {500, 100, 0, 0, 3}}}, {"park 500/100"}},
        {"active wins", {{0, {800, 400, 4, 1, 2}}, {1, {0, 0, 0, 0, 0}}}, {}},
    };
    for (auto& c : cases) {
        // The links stay connected from case to case, so their power state has to be started
        // afresh: index 0 is link 1, index 1 is link 2. The reset also frees the clients, which is
        // why the two registrations below get the ids 0 and 1 used in the table.
        btm_pm_reset();
        btm_pm_sm_alloc(0);
        btm_pm_sm_alloc(1);
        reg(BTM_PM_REG_SET);
        reg(BTM_PM_REG_SET);
        // link 1 busy with a command of the device manager's, so that link 2's requests are stored
        tBTM_PM_PWR_MD block = {100, 50, 1, 1, 2 | BTM_PM_MD_FORCE};
        // Sent under BTM_PM_SET_ONLY_ID, so it takes none of the client entries the cases depend
        // on.
        ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, link(1), &block)) << c.what;
        sent();
        for (auto& r : c.reqs)
            EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(r.client, link(2), &r.md)) << c.what;
        EXPECT_TRUE(cmds().empty()) << c.what;
        cs(0, 0x0803);  // link 1's command accepted: link 2's combination goes out
        EXPECT_EQ(c.want, cmds()) << c.what;
    }
}

// Follows one client into sniff and back. Four notes are expected: pending, sniff with 800,
// pending again, active. The repeated request in between is already met, since 800 lies within 300
// to 900, and adds no note.
TEST_F(Pm, OneClientThroughTheControllersEvents) {
    UINT8 id = reg(BTM_PM_REG_SET | BTM_PM_REG_NOTIF);
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff));
    EXPECT_EQ(S{"sniff 800/400 4/1"}, cmds());
    // An accepted command moves the link to pending; the mode itself changes when the Mode Change
    // event arrives.
    cs(0, 0x0803);
    UINT8 mode;
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(link(1), &mode));
    EXPECT_EQ(BTM_PM_STS_PENDING, mode);
    mode_change(1, 2, 800);
    ASSERT_EQ(BTM_SUCCESS, BTM_ReadPowerMode(link(1), &mode));
    EXPECT_EQ(BTM_PM_MD_SNIFF, mode);
    // already in sniff with its interval inside the range: nothing to do
    tBTM_PM_PWR_MD again = {900, 300, 4, 1, 2};
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPowerMode(id, link(1), &again));
    EXPECT_TRUE(cmds().empty());
    tBTM_PM_PWR_MD active = {0, 0, 0, 0, 0};
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &active));
    EXPECT_EQ(S{"exit sniff"}, cmds());
    cs(0, 0x0804);
    mode_change(1, 0, 0);
    ASSERT_EQ(4u, g_notes.size());
    EXPECT_EQ(BTM_PM_STS_PENDING, g_notes[0].status);
    EXPECT_EQ(BTM_PM_MD_SNIFF, g_notes[1].status);
    EXPECT_EQ(800, g_notes[1].value);
    EXPECT_EQ(BTM_PM_MD_ACTIVE, g_notes[3].status);
}

TEST_F(Pm, FailedCommandIsReportedAndUnsupportedModesRefused) {
    UINT8 id = reg(BTM_PM_REG_SET | BTM_PM_REG_NOTIF);
    tBTM_PM_PWR_MD park = {400, 200, 0, 0, 3};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &park));
    sent();
    // A non-zero command status means no Mode Change will follow, so the error note is the
    // client's one answer and carries the controller's code.
    cs(0x0C, 0x0805);
    ASSERT_EQ(1u, g_notes.size());
    EXPECT_EQ(BTM_PM_STS_ERROR, g_notes[0].status);
    EXPECT_EQ(0x0C, g_notes[0].hci_status);
    // With park switched off the remaining calls also show the order of checks: the unknown
    // address is reported as such although the mode is now unsupported too, so the address is
    // looked at before the features.
    btm_cb.devcb.local_features[1] = 0;
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetPowerMode(id, link(1), &park));
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPowerMode(id, link(1), NULL));
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SetPowerMode(id, (const UINT8*)"\1\2\3\4\5\6", &park));
}

TEST_F(Pm, RequestForAnotherLinkWaitsForTheCommandStatus) {
    UINT8 id = reg(BTM_PM_REG_SET);
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff));
    sent();
    // One mode command at a time awaits its status, whatever the link, so a request for the idle
    // link 2 is held as well.
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(id, link(2), &sniff));
    UINT8 mode;
    BTM_ReadPowerMode(link(2), &mode);
    // A held request shows as a flag added to the mode, so a reader who wants the plain mode has
    // to mask it off.
    EXPECT_EQ(BTM_PM_STORED_MASK, mode & BTM_PM_STORED_MASK);
    tBTM_PM_PWR_MD other = {600, 200, 4, 1, 2};
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(id, link(1), &other));  // the pending link itself
    EXPECT_TRUE(cmds().empty());
    cs(0, 0x0803);
    auto c = sent();
    // Two requests are waiting but one command goes out: link 1 has had its status and still
    // awaits its Mode Change, so its own new request stays held.
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0803, c[0].op);
    EXPECT_EQ(0x12, c[0].params[0]);  // link 2's handle
}

// Until its command status comes, a link's state still shows the mode it is leaving; a
// request for that mode must not be taken as already met, or the link ends in the other one.
TEST_F(Pm, RequestWhileTheLinksOwnCommandAwaitsItsStatusIsNotLost) {
    const tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    const tBTM_PM_PWR_MD active = {0, 0, 0, 0, 0};
    struct {
        const char* what;
        bool from_sniff;       // the link is in sniff before the first request
        tBTM_PM_PWR_MD first;  // starts the command
        S first_cmds;
        UINT16 first_op;  // its opcode, for the command status
        UINT8 reached;    // the mode its Mode Change reports
        tBTM_PM_PWR_MD then;
        S after;  // sent once the first command's mode change is in
    } cases[] = {
        {"active asked while going to sniff",
         false,
         sniff,
         {"sniff 800/400 4/1"},
         0x0803,
         2,
         active,
         {"exit sniff"}},
        {"sniff asked while leaving it",
         true,
         active,
         {"exit sniff"},
         0x0804,
         0,
         sniff,
         {"sniff 800/400 4/1"}},
    };
    for (auto& c : cases) {
        // Link 1 is the one used here, so index 0 alone is set up again. The new client then has
        // no earlier request that could count in the combination.
        btm_pm_reset();
        btm_pm_sm_alloc(0);
        UINT8 id = reg(BTM_PM_REG_SET);
        // Brings the link into sniff through the full exchange, so that the first request has a
        // mode to leave.
        if (c.from_sniff) {
            ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff)) << c.what;
            cs(0, 0x0803);
            mode_change(1, 2, 800);
            sent();
        }
        ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &c.first)) << c.what;
        EXPECT_EQ(c.first_cmds, cmds()) << c.what;
        // the profile changes its mind before the controller has answered
        EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(id, link(1), &c.then)) << c.what;
        EXPECT_TRUE(cmds().empty()) << c.what;
        // The command status alone must release nothing for this link; its stored request goes out
        // once the Mode Change shows where the link really is.
        cs(0, c.first_op);
        EXPECT_TRUE(cmds().empty()) << c.what;
        mode_change(1, c.reached, c.reached == 2 ? 800 : 0);
        EXPECT_EQ(c.after, cmds()) << c.what;
    }
}

TEST_F(Pm, HoldRequestsAreSpentWhenTheHoldEnds) {
    UINT8 id = reg(BTM_PM_REG_SET);
    tBTM_PM_PWR_MD hold = {500, 100, 0, 0, 1};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &hold));
    EXPECT_EQ(S{"hold 500/100"}, cmds());
    cs(0, 0x0801);
    mode_change(1, 1, 500);
    // The controller ends a hold by itself, so this event comes without a command before it. The
    // client's hold request then counts as a request for active.
    mode_change(1, 0, 0);  // the hold period is over
    // the device manager's sniff now meets an active client request: nothing to send
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    // Had the hold request been kept, sniff would have won over it and a sniff command would have
    // gone out.
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, link(1), &sniff));
    EXPECT_TRUE(cmds().empty());
}

TEST_F(Pm, StoredSubratingGoesBeforeTheNextSniff) {
    UINT8 id = reg(BTM_PM_REG_SET);
    tBTM_PM_PWR_MD park = {400, 200, 0, 0, 3};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &park));
    cs(0, 0x0805);
    mode_change(1, 3, 400);
    sent();
    // Subrating belongs to sniff, so on a parked link the values are kept until sniff is asked for
    // from active.
    EXPECT_EQ(BTM_CMD_STORED, BTM_SetSsrParams(link(1), 1600, 2, 2));
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    // A parked link cannot go straight to sniff: this request only takes it out of park, and sniff
    // is asked for again once the link is active.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff));
    EXPECT_EQ(S{"exit park"}, cmds());
    cs(0, 0x0806);
    mode_change(1, 0, 0);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((S{"ssr 1600", "sniff 800/400 4/1"}), cmds());
}

TEST_F(Pm, ResetTellsTheClientWhoseCommandWasPending) {
    UINT8 id = reg(BTM_PM_REG_SET | BTM_PM_REG_NOTIF);
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(id, link(1), &sniff));
    // No answer to the sniff command can be expected after a reset, so the waiting client hears an
    // error whose value is BTM_DEV_RESET.
    btm_pm_reset();
    ASSERT_EQ(1u, g_notes.size());
    EXPECT_EQ(BTM_PM_STS_ERROR, g_notes[0].status);
    EXPECT_EQ(BTM_DEV_RESET, g_notes[0].value);
    UINT8 again = 0xFF;
    // A client registered without BTM_PM_REG_NOTIF may leave the callback null.
    EXPECT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_REG_SET, &again, NULL));
    EXPECT_EQ(0, again);  // the client entries were freed
}

TEST_F(Pm, ASilentClientDoesNotVetoTheDeviceManagersSniff) {
    reg(BTM_PM_REG_SET | BTM_PM_REG_NOTIF);  // registered, never asks anything
    tBTM_PM_PWR_MD sniff = {800, 400, 4, 1, 2};
    // Compare the test of the ended hold: there the client had asked before and its active request
    // blocks sniff, here it never asked and sniff is sent.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(BTM_PM_SET_ONLY_ID, link(1), &sniff));
    EXPECT_EQ(S{"sniff 800/400 4/1"}, cmds());
}

TEST_F(Pm, AFreedClientsRequestsAreNotInheritedByItsSuccessor) {
    UINT8 id = reg(BTM_PM_REG_SET);
    tBTM_PM_PWR_MD active = {0, 0, 0, 0, 0};
    BTM_SetPowerMode(id, link(1), &active);
    sent();
    ASSERT_EQ(BTM_SUCCESS, BTM_PmRegister(BTM_PM_DEREG, &id, NULL));
    UINT8 again = reg(BTM_PM_REG_SET);
    // The test means something only if the same entry is handed out again, hence the check on the
    // id.
    ASSERT_EQ(id, again);
    // the old owner's active request would have won; the new owner asked nothing
    UINT8 other = reg(BTM_PM_REG_SET);
    tBTM_PM_PWR_MD sniff = {600, 300, 4, 1, 2};
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetPowerMode(other, link(1), &sniff));
    EXPECT_EQ(S{"sniff 600/300 4/1"}, cmds());
}

}  // namespace
