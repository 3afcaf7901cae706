// The daemon core's calls as the device manager and L2CAP reach them: nothing handed in,
// each call is traced by name and answers its row's value; handed in, each reaches the
// daemon core's function with its arguments; a row left empty counts as not handed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btm_core_if.h"
#include "gki_test_env.h"

namespace {

std::vector<std::string> g_calls;
// Byte 2 is 0x9F, 159 in decimal, which is the number expected in the "auth 159" and "slave 159"
// lines.
const UINT8 kPeer[6] = {0x00, 0x0E, 0x9F, 1, 2, 3};

void post_reset() {
    g_calls.push_back("post_reset");
}
void replaced() {
    g_calls.push_back("replaced");
}
// The TRUE is deliberate contrast with the row's fallback FALSE: the answer alone shows whether
// the handler was reached.
BOOLEAN auth_exc(const UINT8* bda) {
    g_calls.push_back("auth " + std::to_string(bda[2]));
    return TRUE;
}
BOOLEAN slave_exc(const UINT8* bda) {
    g_calls.push_back("slave " + std::to_string(bda[2]));
    return TRUE;
}
// Never run here; only its address matters, which uipc_open compares to prove that the callback
// came through unchanged.
void rx(BT_HDR*) {}
BOOLEAN uipc_open(UINT8 ch, tUIPC_RCV_CBACK* cb) {
    g_calls.push_back("open " + std::to_string(ch) + (cb == rx ? " rx" : " ?"));
    return TRUE;
}
BOOLEAN uipc_send(UINT8 ch, UINT16 evt, const UINT8* p, UINT16 len) {
    g_calls.push_back("send " + std::to_string(ch) + " " + std::to_string(evt) + " " + std::to_string(p[0]) +
                      " " + std::to_string(len));
    return TRUE;
}

struct Row {
    const char* name;
    // Lambdas without captures convert to this plain pointer. The void rows use the comma operator
    // to yield FALSE after the call.
    BOOLEAN (*call)();  // makes the call, returns its answer (FALSE for the void rows)
    const char* reached;
};
const UINT8 kData[2] = {7, 8};
const Row kRows[] = {
    {"zqe_main_post_reset_init", [] { return (btm_core_zqe_main_post_reset_init(), (BOOLEAN)FALSE); },
     "post_reset"},
    {"zqe_main_controller_replaced", [] { return (btm_core_zqe_main_controller_replaced(), (BOOLEAN)FALSE); },
     "replaced"},
    {"zqe_main_auth_write_exception", [] { return btm_core_zqe_main_auth_write_exception(kPeer); },
     "auth 159"},
    {"zqe_main_slave_exception", [] { return btm_core_zqe_main_slave_exception(kPeer); }, "slave 159"},
    {"UIPC_Open", [] { return btm_core_UIPC_Open(UIPC_CH_ID_GPS, rx); }, "open 2 rx"},
    {"UIPC_Send", [] { return btm_core_UIPC_Send(UIPC_CH_ID_GPS, 0, kData, 2); }, "send 2 0 7 2"},
};

class BtmCoreIf : public ::testing::Test {
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { BTM_SetCoreHandlers(NULL); }
};

TEST_F(BtmCoreIf, NothingHandedInIsTracedAndGoesNoFurther) {
    BTM_SetCoreHandlers(NULL);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        gki_test::LogCapture log;
        EXPECT_FALSE(r.call());
        EXPECT_TRUE(log.has(std::string("BTM: no handler registered for ") + r.name));
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BtmCoreIf, HandedInReachesTheDaemonCore) {
    // The initialisers are positional and must follow the row order of BTM_CORE_HANDLERS. The
    // table is static because only its address is kept.
    static const tBTM_CORE_HANDLERS h = {post_reset, replaced, auth_exc, slave_exc, uipc_open, uipc_send};
    BTM_SetCoreHandlers(&h);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        gki_test::LogCapture log;
        g_calls.clear();
        BOOLEAN answer = r.call();
        ASSERT_EQ(g_calls, std::vector<std::string>({r.reached}));
        // Only lines with arguments contain a space. "post_reset" and "replaced" come from void
        // rows, whose FALSE says nothing.
        if (std::string(r.reached).find(' ') != std::string::npos) {  // the answering rows
            EXPECT_TRUE(answer);
        }
        EXPECT_FALSE(log.has("no handler registered"));
    }
}

TEST_F(BtmCoreIf, AnEmptyRowCountsAsNotHandedIn) {
    static const tBTM_CORE_HANDLERS h = {post_reset, replaced, auth_exc, NULL, uipc_open, uipc_send};
    BTM_SetCoreHandlers(&h);
    gki_test::LogCapture log;
    // Only the fourth entry is NULL, so the fallback has to be chosen per row and not for the
    // whole table.
    EXPECT_FALSE(btm_core_zqe_main_slave_exception(kPeer));
    EXPECT_TRUE(log.has("BTM: no handler registered for zqe_main_slave_exception"));
    // Has to come before the next call, which reaches auth_exc and adds a line.
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(btm_core_zqe_main_auth_write_exception(kPeer));
}

}  // namespace
