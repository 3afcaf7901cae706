// Inquiry, the inquiry database and EIR data, driven by HCI events through the event
// layer; the commands checked are the ones that reach the transport's mailbox.
#include "stack_test.h"

namespace {

int g_results, g_cmpl, g_removed, g_names;
tBTM_INQUIRY_CMPL g_last_cmpl;
tBTM_REMOTE_DEV_NAME g_last_name;
std::vector<UINT8> g_order;  // the change callback's flags, in order

void on_result(tBTM_INQ_RESULTS*, UINT8*) {
    g_results++;
}
void on_cmpl(void* p) {
    g_cmpl++;
    g_last_cmpl = *(tBTM_INQUIRY_CMPL*)p;
}
void on_change(void*, BOOLEAN added) {
    if (!added) g_removed++;
    g_order.push_back(added);
}
void on_name(void* p) {
    g_names++;
    g_last_name = *(tBTM_REMOTE_DEV_NAME*)p;
}

class Inq : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btm_cb.devcb.local_features[3] |= 0x40; /* RSSI with inquiry results */
        g_results = g_cmpl = g_removed = g_names = 0;
        g_order.clear();
        memset(&g_last_cmpl, 0xEE, sizeof g_last_cmpl);
        memset(&g_last_name, 0xEE, sizeof g_last_name);
    }
    void TearDown() override {
        BTM_InquiryRegisterForChanges(NULL);
        BtmStack::TearDown();
    }
    // one response of an Inquiry Result with RSSI: address n, class 0x5A020C
    static std::vector<UINT8> rssi_resp(UINT8 n, INT8 rssi) {
        return {n, 0x00, 0x00, 0xDC, 0x1B, 0x00, 0x01, 0x00, 0x0C, 0x02, 0x5A, 0x34, 0x12, (UINT8)rssi};
    }
    void rssi_result(std::vector<std::vector<UINT8>> resps) {
        std::vector<UINT8> e = {0x22, 0, (UINT8)resps.size()};
        for (auto& r : resps) e.insert(e.end(), r.begin(), r.end());
        e[1] = (UINT8)(e.size() - 2);
        event(e);
    }
    // starts a general inquiry and walks it past the filter clearing to the Inquiry itself
    void start(UINT8 max_resps = 0, UINT8 report_dup = 0) {
        tBTM_INQ_PARMS parms = {0, 4, max_resps, report_dup, 0, {0}};
        ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&parms, on_result, on_cmpl));
        ASSERT_EQ(std::vector<UINT16>{HCI_SET_EVENT_FILTER}, ops());
        cc(HCI_SET_EVENT_FILTER);
        auto c = sent();
        ASSERT_EQ(1u, c.size());
        ASSERT_EQ(HCI_INQUIRY, c[0].op);
        EXPECT_EQ((std::vector<UINT8>{0x33, 0x8B, 0x9E, 4, 0}), c[0].params);
        cs(0, HCI_INQUIRY);
    }
};

TEST_F(Inq, FortyStrongestKeptAndSortedOnCompletion) {
    start();
    // 45 devices, weakest first, so that the first five are replaced as the oldest
    for (UINT8 n = 1; n <= 45; n++) {
        gki_cb.tick_count = 1000u + n;  // each answer later than the one before
        rssi_result({rssi_resp(n, (INT8)(-90 + n))});
    }
    EXPECT_EQ(45, g_results);
    EXPECT_EQ(40, BTM_ReadNumInqDbEntries());
    event({0x01, 1, 0});
    ASSERT_EQ(1, g_cmpl);
    EXPECT_EQ(0, g_last_cmpl.status);
    EXPECT_EQ(45, g_last_cmpl.num_resp);
    INT8 prev = 127;
    int n = 0;
    for (tBTM_INQ_INFO* p = BTM_InqFirstResult(); p; p = BTM_InqNextResult(p), n++) {
        EXPECT_LE(p->results.rssi, prev);
        prev = p->results.rssi;
    }
    EXPECT_EQ(40, n);
    BD_ADDR a;
    addr(45, a);
    tBTM_INQ_INFO* best = BTM_InqDbFirst();
    ASSERT_NE(nullptr, best);
    EXPECT_EQ(0, memcmp(best->results.remote_bd_addr, a, 6));
    EXPECT_EQ(-45, best->results.rssi);
    EXPECT_EQ(0x5A, best->results.dev_class[0]);
    EXPECT_EQ(0x0C, best->results.dev_class[2]);
    EXPECT_EQ(0x9234, best->results.clock_offset);
    for (UINT8 k = 1; k <= 45; k++) {
        addr(k, a);
        EXPECT_EQ(k <= 5, BTM_InqDbRead(a) == nullptr) << (int)k;  // the oldest five went
    }
}

TEST_F(Inq, FullTableTellsTheRemovalBeforeTheNewDevice) {
    BTM_InquiryRegisterForChanges(on_change);
    start();
    for (UINT8 n = 1; n <= 41; n++) rssi_result({rssi_resp(n, -50)});
    EXPECT_EQ(1, g_removed);
    ASSERT_EQ(42u, g_order.size());
    EXPECT_EQ(0, g_order[40]);
    EXPECT_EQ(1, g_order[41]);
}

TEST_F(Inq, EventWhoseLengthDisagreesWithItsCountIsRefused) {
    start();
    struct {
        const char* what;
        std::vector<UINT8> ev;
    } cases[] = {
        {"count 2, one response",
         [] {
             auto r = rssi_resp(1, -40);
             std::vector<UINT8> e = {0x22, 0, 2};
             e.insert(e.end(), r.begin(), r.end());
             e[1] = (UINT8)(e.size() - 2);
             return e;
         }()},
        {"count 1, a byte more",
         [] {
             auto r = rssi_resp(2, -40);
             std::vector<UINT8> e = {0x22, 0, 1};
             e.insert(e.end(), r.begin(), r.end());
             e.push_back(0);
             e[1] = (UINT8)(e.size() - 2);
             return e;
         }()},
        {"count 1, a byte short",
         [] {
             auto r = rssi_resp(3, -40);
             r.pop_back();
             std::vector<UINT8> e = {0x22, 0, 1};
             e.insert(e.end(), r.begin(), r.end());
             e[1] = (UINT8)(e.size() - 2);
             return e;
         }()},
        {"extended, two responses",
         {0x2F, 15, 2, 4, 0, 0, 0xDC, 0x1B, 0, 1, 0, 0x0C, 0x02, 0x5A, 0, 0, 0xC0}},
        {"extended, no RSSI", {0x2F, 14, 1, 5, 0, 0, 0xDC, 0x1B, 0, 1, 0, 0x0C, 0x02, 0x5A, 0, 0}},
    };
    for (auto& c : cases) {
        event(c.ev);
        EXPECT_EQ(0, BTM_ReadNumInqDbEntries()) << c.what;
        EXPECT_EQ(0, g_results) << c.what;
    }
    rssi_result({rssi_resp(9, -40), rssi_resp(10, -41)});
    EXPECT_EQ(2, BTM_ReadNumInqDbEntries());
}

TEST_F(Inq, ExtendedResultFillsTheServiceBitmapFromItsEir) {
    start();
    std::vector<UINT8> e = {0x2F, 255, 1, 7, 0, 0, 0xDC, 0x1B, 0, 1, 0, 0x04, 0x04, 0x24, 0x10, 0x00, 0xC4};
    std::vector<UINT8> eir = {5, 0x03, 0x1E, 0x11, 0x0B, 0x11, 5, 0x09, 'p', 'e', 'e', 'r'};
    eir.resize(240, 0);
    e.insert(e.end(), eir.begin(), eir.end());
    event(e);
    BD_ADDR a;
    addr(7, a);
    tBTM_INQ_INFO* p = BTM_InqDbRead(a);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(-60, p->results.rssi);
    EXPECT_TRUE(BTM_HasEirService(p->results.eir_uuid, 0x111E));
    EXPECT_TRUE(BTM_HasEirService(p->results.eir_uuid, 0x110B));
    EXPECT_FALSE(BTM_HasEirService(p->results.eir_uuid, 0x1105));
    EXPECT_EQ(1, p->results.eir_complete_list);
    EXPECT_EQ(1, BTM_HasInquiryEirService(&p->results, 0x1105));
}

TEST_F(Inq, MaximumOfThreeCancelsOnTheThirdAndDropsTheFourth) {
    start(3);
    rssi_result({rssi_resp(1, -40), rssi_resp(2, -41), rssi_resp(3, -42), rssi_resp(4, -43)});
    EXPECT_EQ(3, BTM_ReadNumInqDbEntries());
    EXPECT_EQ(std::vector<UINT16>{HCI_INQUIRY_CANCEL}, ops());
    cc(HCI_INQUIRY_CANCEL);
    EXPECT_EQ(1, g_cmpl);
    EXPECT_EQ(3, g_last_cmpl.num_resp);
}

TEST_F(Inq, DuplicatesUpdateOnlyAStrongerSignalWhenAsked) {
    start(0, 1);
    rssi_result({rssi_resp(1, -60)});
    rssi_result({rssi_resp(1, -70)});
    EXPECT_EQ(1, g_results);
    rssi_result({rssi_resp(1, -50)});
    EXPECT_EQ(2, g_results);
    BD_ADDR a;
    addr(1, a);
    EXPECT_EQ(-50, BTM_InqDbRead(a)->results.rssi);
}

TEST_F(Inq, CancelledInquiryNeverCallsItsCompletion) {
    start();
    EXPECT_EQ(BTM_SUCCESS, BTM_CancelInquiry());
    EXPECT_EQ(std::vector<UINT16>{HCI_INQUIRY_CANCEL}, ops());
    cc(HCI_INQUIRY_CANCEL);
    event({0x01, 1, 0});
    EXPECT_EQ(0, g_cmpl);
    EXPECT_EQ(0, BTM_IsInquiryActive());
}

TEST_F(Inq, FilterIsClearedThenSetThenTheInquiryRuns) {
    tBTM_INQ_PARMS parms = {1, 2, 0, 0, 2, {0x00, 0x1B, 0xDC, 0, 0, 1}};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&parms, on_result, on_cmpl));
    EXPECT_EQ(0, parms.filter_cond_type);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ((std::vector<UINT8>{1, 0}), c[0].params);
    cc(HCI_SET_EVENT_FILTER);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(HCI_SET_EVENT_FILTER, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{1, 2, 1, 0, 0, 0xDC, 0x1B, 0x00}), c[0].params);
    cc(HCI_SET_EVENT_FILTER);
    c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(HCI_INQUIRY, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{0x00, 0x8B, 0x9E, 2, 0}), c[0].params);  // the limited access code
}

TEST_F(Inq, FailedFilterEndsTheInquiryWithAnError) {
    tBTM_INQ_PARMS parms = {0, 2, 0, 0, 0, {0}};
    ASSERT_EQ(BTM_CMD_STARTED, BTM_StartInquiry(&parms, on_result, on_cmpl));
    sent();
    cc(HCI_SET_EVENT_FILTER, {0x12});
    EXPECT_EQ(1, g_cmpl);
    EXPECT_EQ(BTM_ERR_PROCESSING, g_last_cmpl.status);
    EXPECT_EQ(0, BTM_IsInquiryActive());
    EXPECT_TRUE(ops().empty());
}

TEST_F(Inq, PeriodicInquiryKeepsRunningAcrossItsCompletions) {
    tBTM_INQ_PARMS parms = {0, 4, 10, 0, 0, {0}};
    EXPECT_EQ(BTM_ILLEGAL_VALUE,
              BTM_SetPeriodicInquiryMode(&parms, 6, 4, on_result));  // duration not below min
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetPeriodicInquiryMode(&parms, 10, 6, on_result));
    sent();
    cc(HCI_SET_EVENT_FILTER);
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0403, c[0].op) /* Periodic Inquiry Mode */;
    EXPECT_EQ((std::vector<UINT8>{10, 0, 6, 0, 0x33, 0x8B, 0x9E, 4, 10}), c[0].params);
    cc(0x0403 /* Periodic Inquiry Mode */);
    for (int round = 0; round < 3; round++) {
        rssi_result({rssi_resp((UINT8)(20 + round), -40)});
        event({0x01, 1, 0});
        EXPECT_EQ(0x09, BTM_IsInquiryActive());
    }
    EXPECT_EQ(3, g_results);
}

TEST_F(Inq, RemoteNameAndItsTimeOut) {
    BD_ADDR a;
    addr(1, a);
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, on_name));
    EXPECT_EQ(BTM_BUSY, BTM_ReadRemoteDeviceName(a, on_name));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(HCI_RMT_NAME_REQUEST, c[0].op);
    // Remote Name Request Complete: status, address, 248 name bytes
    std::vector<UINT8> e = {0x07, 255, 0, 1, 0, 0, 0xDC, 0x1B, 0x00, 'h', 'e', 'a', 'd'};
    e.resize(257, 0);
    event(e);
    ASSERT_EQ(1, g_names);
    EXPECT_EQ(0, g_last_name.status);
    EXPECT_EQ(4, g_last_name.length);
    EXPECT_STREQ("head", (char*)g_last_name.remote_bd_name);

    // a peer that never answers: the timer ends the request with failure
    cs(0, HCI_RMT_NAME_REQUEST);
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, on_name));
    EXPECT_TRUE(btm_cb.btm_inq_vars.rmt_name_timer_ent.active);
    btu_stop_timer(&btm_cb.btm_inq_vars.rmt_name_timer_ent);
    btm_inq_rmt_name_failed();
    ASSERT_EQ(2, g_names);
    EXPECT_EQ(BTM_REM_NAME_FAILED, g_last_name.status);
    EXPECT_EQ(0, g_last_name.length);
    EXPECT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, on_name));  // A goes on
}

TEST_F(Inq, ResetEndsAWaitingNameRequestAndClearsTheTable) {
    start();
    rssi_result({rssi_resp(1, -40)});
    BD_ADDR a;
    addr(2, a);
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadRemoteDeviceName(a, on_name));
    btm_inq_db_reset();
    EXPECT_EQ(BTM_DEV_RESET, g_last_name.status);
    EXPECT_EQ(1, g_cmpl);
    EXPECT_EQ(0, g_last_cmpl.num_resp);
    EXPECT_EQ(0, BTM_ReadNumInqDbEntries());
}

// ---- EIR ----

TEST(Eir, FindsElementsOnlyWhollyInsideTheData) {
    struct {
        const char* what;
        std::vector<UINT8> data;
        UINT16 len;
        UINT8 type;
        int want_off;  // -1: not found
        UINT8 want_len;
    } cases[] = {
        {"first", {3, 0x03, 0x0A, 0x11, 0}, 5, 0x03, 2, 2},
        {"second", {2, 0x0A, 0x04, 3, 0x09, 'a', 'b'}, 7, 0x09, 5, 2},
        {"zero length ends", {0, 0x09, 'x'}, 3, 0x09, -1, 0},
        {"runs past the end", {2, 0x0A, 0x04, 9, 0x09, 'a'}, 6, 0x09, -1, 0},
        {"type byte outside", {2, 0x0A, 0x04, 1}, 4, 0x09, -1, 0},
        {"empty", {}, 0, 0x09, -1, 0},
    };
    for (auto& c : cases) {
        UINT8 l = 0xAA;
        const UINT8* p = btm_eir_find(c.data.data(), c.len, c.type, &l);
        if (c.want_off < 0) {
            EXPECT_EQ(nullptr, p) << c.what;
            EXPECT_EQ(0, l) << c.what;
        } else {
            EXPECT_EQ(c.data.data() + c.want_off, p) << c.what;
            EXPECT_EQ(c.want_len, l) << c.what;
        }
    }
}

TEST(Eir, UuidListsOfEverySizeCountAsServices) {
    std::vector<UINT8> eir = {3,  0x02, 0x05, 0x11,                          // incomplete 16-bit: OPP
                              9,  0x05, 0x08, 0x11, 0, 0, 0x00, 0x00, 1, 0,  // 32-bit: headset, and too big
                              33, 0x07};
    const UINT8 base[12] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00};
    eir.insert(eir.end(), base, base + 12);
    eir.insert(eir.end(), {0x1F, 0x11, 0x00, 0x00});  // handsfree gateway on the base
    eir.insert(eir.end(), base, base + 12);
    eir.insert(eir.end(), {0x06, 0x11, 0x01, 0x00});  // top bits set: not a 16-bit service
    eir.resize(240, 0);
    tBTM_INQ_RESULTS r;
    memset(&r, 0, sizeof r);
    btm_set_eir_uuid(eir.data(), &r);
    EXPECT_EQ(0, r.eir_complete_list);
    EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x1105));
    EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x1108));
    EXPECT_TRUE(BTM_HasEirService(r.eir_uuid, 0x111F));
    EXPECT_FALSE(BTM_HasEirService(r.eir_uuid, 0x1106));
    EXPECT_EQ(2, BTM_HasInquiryEirService(&r, 0xFFFF));

    UINT8 out[2 * 16];
    UINT8 n = 0;
    EXPECT_EQ(0x07, BTM_GetEirUuidList(eir.data(), 16, &n, out, 2));
    ASSERT_EQ(2, n);
    EXPECT_EQ(0x00, out[0]);
    EXPECT_EQ(0x11, out[2]);
    EXPECT_EQ(0x1F, out[3]);
    EXPECT_EQ(0xFB, out[15]);
    EXPECT_EQ(0, BTM_GetEirUuidList(eir.data(), 3, &n, out, 2));
    EXPECT_EQ(0, n);
}

TEST(Eir, SupportedServicesListIsMarkedIncompleteWhenCut) {
    UINT32 bits[2] = {0, 0};
    BTM_AddEirService(bits, 0x1105);
    BTM_AddEirService(bits, 0x1402);
    BTM_AddEirService(bits, 0x9999);  // outside the table: ignored
    UINT8 buf[8];
    UINT8* w = buf;
    UINT8 n = 9;
    EXPECT_EQ(0x02, BTM_GetEirSupportedServices(bits, &w, 0, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(buf, w);
    EXPECT_EQ(0x03, BTM_GetEirSupportedServices(bits, &w, 4, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ((std::vector<UINT8>{0x05, 0x11, 0x02, 0x14}), std::vector<UINT8>(buf, buf + 4));
}

}  // namespace
