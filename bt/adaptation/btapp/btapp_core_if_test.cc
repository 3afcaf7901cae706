// The daemon core's calls as the application layer's adaptation reaches them: nothing
// handed in, each is traced by name and answers its row's value; handed in, each reaches
// the daemon core's function with its arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btapp_core_if.h"
#include "gki_test_env.h"

namespace {

// Checks the forwarding functions of btapp_core_if.h in both states of the handler table. kRows
// calls each function through a small lambda, so one loop can run them with no table installed and
// another with the table from recording(), whose handlers append a line to g_calls. The order of
// kRows is the order of the lines the second test expects. The installed table is global to the
// process, so the fixture removes it after each test.
std::vector<std::string> g_calls;
// The handlers and the rows are lambdas without captures, since they must convert to plain
// function pointers. What they share therefore lives in globals: the last byte, 6, shows up as
// "filter 6", while g_rec and g_marker are recognised by their addresses.
UINT8 g_bda[6] = {1, 2, 3, 4, 5, 6};
INT8 g_rec[4];
int g_marker;

// One forwarding function under test. The call returns an int whatever the function's own type, so
// pointers and small integers can be compared with none in the same loop.
struct Row {
    const char* name;
    int (*call)();  // makes the call; its answer as an int (0 for the void rows)
    int none;       // the answer with nothing handed in
};
const Row kRows[] = {
    {"BTAPP_BtNiceChange", [] { return btapp_core_BTAPP_BtNiceChange(1, 2); }, -1},
    {"BTAPP_dtun_set_server_state", [] { return btapp_core_BTAPP_dtun_set_server_state(1); }, -1},
    {"BTA_SysSetTraceLevel", [] { return btapp_core_BTA_SysSetTraceLevel(NULL) == NULL ? 0 : 1; }, 0},
    {"VMK_CfgGetFmAfSnrThresh", [] { return (int)btapp_core_VMK_CfgGetFmAfSnrThresh(); }, 0},
    {"VMK_CfgGetFmAfSnrTolerance", [] { return (int)btapp_core_VMK_CfgGetFmAfSnrTolerance(); }, 0},
    {"VMK_CfgGetFmBlndmuteIfNeeded", [] { return btapp_core_VMK_CfgGetFmBlndmuteIfNeeded(g_rec); }, 0},
    {"VMK_CfgGetFmSnrThresh", [] { return (int)btapp_core_VMK_CfgGetFmSnrThresh(); }, 0},
    {"VMK_TstFmCmdRsp", [] { return btapp_core_VMK_TstFmCmdRsp(3, 4); }, -1},
    {"btapp_conf_set_local_did", [] { return (btapp_core_btapp_conf_set_local_did(), 0); }, 0},
    {"vmk_cfg_getBDAFilterCond", [] { return btapp_core_vmk_cfg_getBDAFilterCond(g_bda); }, 0},
    {"vmk_cfg_get_avrcp_pass_thru_status", [] { return btapp_core_vmk_cfg_get_avrcp_pass_thru_status(); }, 0},
    {"vmk_cfg_get_call_active_status", [] { return btapp_core_vmk_cfg_get_call_active_status(); }, 0},
    {"vmk_cfg_get_btport_redirection_enable",
     [] { return btapp_core_vmk_cfg_get_btport_redirection_enable(); }, 0},
    {"zqe_appl_enable_state", [] { return (int)btapp_core_zqe_appl_enable_state(); }, 0},
    {"zqe_appl_reenable_pending", [] { return (int)btapp_core_zqe_appl_reenable_pending(); }, 0},
    {"zqe_start_lpm_amp", [] { return (btapp_core_zqe_start_lpm_amp(1, &g_marker), 0); }, 0},
};

// the daemon core as a recording table: each answers 7 and notes its arguments
tBTAPP_CORE_HANDLERS recording() {
    // The table starts uninitialised, so a row added to BTAPP_CORE_HANDLERS needs an assignment
    // here, besides an entry in kRows and a line in the expected list.
    tBTAPP_CORE_HANDLERS h;
    h.BTAPP_BtNiceChange = [](int id, unsigned c) {
        // The two numbers are joined without a separator: arguments 1 and 2 give "nice 12", and a
        // swapped pair would give "nice 21".
        return g_calls.push_back("nice " + std::to_string(id) + std::to_string(c)), 7;
    };
    h.BTAPP_dtun_set_server_state = [](int s) { return g_calls.push_back("dtun " + std::to_string(s)), 7; };
    h.BTA_SysSetTraceLevel = [](tBTTRC_LEVEL* p) { return g_calls.push_back("trace"), p; };
    h.VMK_CfgGetFmAfSnrThresh = [] { return g_calls.push_back("af snr"), (UINT8)7; };
    h.VMK_CfgGetFmAfSnrTolerance = [] { return g_calls.push_back("af tol"), (UINT8)7; };
    h.VMK_CfgGetFmBlndmuteIfNeeded = [](INT8* p) {
        return g_calls.push_back(p == g_rec ? "blend rec" : "blend ?"), 7;
    };
    h.VMK_CfgGetFmSnrThresh = [] { return g_calls.push_back("snr"), (INT8)7; };
    h.VMK_TstFmCmdRsp = [](int f, UINT32 v) {
        return g_calls.push_back("fm " + std::to_string(f) + std::to_string(v)), 7;
    };
    h.btapp_conf_set_local_did = [] { g_calls.push_back("did"); };
    h.vmk_cfg_getBDAFilterCond = [](UINT8* p) {
        return g_calls.push_back("filter " + std::to_string(p[5])), 7;
    };
    h.vmk_cfg_get_avrcp_pass_thru_status = [] { return g_calls.push_back("avrcp"), 7; };
    h.vmk_cfg_get_call_active_status = [] { return g_calls.push_back("call"), 7; };
    h.vmk_cfg_get_btport_redirection_enable = [] { return g_calls.push_back("btport"), 7; };
    h.zqe_appl_enable_state = [] { return g_calls.push_back("enable"), (UINT8)7; };
    h.zqe_appl_reenable_pending = [] { return g_calls.push_back("reenable"), (BOOLEAN)7; };
    h.zqe_start_lpm_amp = [](int s, void* m) {
        g_calls.push_back(m == &g_marker ? "lpm " + std::to_string(s) : "lpm ?");
    };
    return h;
}

class BtappCoreIf : public ::testing::Test {
  protected:
    void SetUp() override { g_calls.clear(); }
    void TearDown() override { BTAPP_SetCoreHandlers(NULL); }
};

TEST_F(BtappCoreIf, NothingHandedInIsTracedAndGoesNoFurther) {
    BTAPP_SetCoreHandlers(NULL);
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        // A fresh capture for each row keeps the trace of an earlier row from satisfying the check
        // for this one.
        gki_test::LogCapture log;
        EXPECT_EQ(r.none, r.call());
        EXPECT_TRUE(log.has(std::string("BTAPP: no handler registered for ") + r.name));
    }
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(BtappCoreIf, HandedInReachesTheDaemonCore) {
    // BTAPP_SetCoreHandlers keeps the pointer and copies nothing, so the table has to outlive the
    // calls; static storage ensures that.
    static tBTAPP_CORE_HANDLERS h = recording();
    BTAPP_SetCoreHandlers(&h);
    gki_test::LogCapture log;
    for (const Row& r : kRows) r.call();
    EXPECT_EQ(g_calls, std::vector<std::string>({"nice 12", "dtun 1", "trace", "af snr", "af tol",
                                                 "blend rec", "snr", "fm 34", "did", "filter 6", "avrcp",
                                                 "call", "btport", "enable", "reenable", "lpm 1"}));
    // The loop above ignores the answers, so these two calls check that a handler's 7 comes back
    // instead of the defaults -1 and 0. They follow the list comparison because they add lines to
    // g_calls themselves.
    EXPECT_EQ(7, btapp_core_VMK_TstFmCmdRsp(0, 0));
    EXPECT_EQ(7, btapp_core_vmk_cfg_get_call_active_status());
    EXPECT_FALSE(log.has("no handler registered"));
}

}  // namespace
