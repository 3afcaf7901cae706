// Scan modes, scan types, inquiry transmit power and QoS set-up, driven through the HCI
// event layer; the commands checked are the ones that reach the transport's mailbox.
#include "stack_test.h"

namespace {

// Each test makes a call, takes the resulting commands from sent() or their opcodes from ops(),
// and compares opcodes, order and parameter bytes. Where the controller has to answer, the test
// plays it with cc for a command complete, cs for a command status and event for the rest, and the
// callbacks copy their results into g_txpwr and g_qos. Taking the commands empties the list, so a
// bare sent() marks the point from which the next check counts.
std::vector<tBTM_INQ_TXPWR_RESULTS> g_txpwr;
std::vector<tBTM_QOS_SETUP_CMPL> g_qos;
void on_txpwr(void* p) {
    g_txpwr.push_back(*(tBTM_INQ_TXPWR_RESULTS*)p);
}
void on_qos(void* p) {
    g_qos.push_back(*(tBTM_QOS_SETUP_CMPL*)p);
}

class Scan : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
        // Puts the stored windows, intervals and scan types at their defaults, against which the
        // tests judge whether a setting changed and has to be written.
        btm_inq_scan_defaults();
        g_txpwr.clear();
        g_qos.clear();
    }
    // Little-endian: bytes 0x00, 0x08 read as 2048.
    static UINT16 u16(const HciCmd& c, size_t i) { return (UINT16)(c.params[i] | (c.params[i + 1] << 8)); }
};

TEST_F(Scan, GeneralDiscoverableWithDefaultsWritesTheGeneralLapAndBothScans) {
    // Connectable first, so that the scan enable written later must keep the page scan bit: 0x02
    // with the inquiry bit 0x01 gives 0x03.
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(1, 0, 0));
    sent();
    // Zero for window and interval picks the defaults, read back below as 18 and 2048.
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(2, 0, 0));
    auto c = sent();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ(0x0C3A, c[0].op);  // Write Current IAC LAP: one LAP, the general one
    EXPECT_EQ((std::vector<UINT8>{1, 0x33, 0x8B, 0x9E}), c[0].params);
    EXPECT_EQ(0x0C1E, c[1].op);  // inquiry scan activity: the interval 2048 was not the stored 4096
    // The command carries the interval before the window, the reverse of the order in the API
    // call.
    EXPECT_EQ(2048, u16(c[1], 0));
    EXPECT_EQ(18, u16(c[1], 2));
    EXPECT_EQ(0x0C1A, c[2].op);
    EXPECT_EQ((std::vector<UINT8>{0x03}), c[2].params);
    UINT16 w = 0, i = 0;
    EXPECT_EQ(2, BTM_ReadDiscoverability(&w, &i));
    EXPECT_EQ(18, w);
    EXPECT_EQ(2048, i);
    EXPECT_EQ(1, BTM_ReadConnectability(&w, &i));
    EXPECT_EQ(2048, i);
}

TEST_F(Scan, LimitedDiscoverabilityWritesBothLapsAndMarksTheClass) {
    const DEV_CLASS dc = {0x5A, 0x02, 0x0C};
    BTM_SetDeviceClass(dc);
    sent();
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(1, 18, 4096));
    auto c = sent();
    ASSERT_EQ(3u, c.size());  // same activity as stored: not written
    // Two LAPs, low byte first: the limited one 0x9E8B00, then the general one 0x9E8B33.
    EXPECT_EQ((std::vector<UINT8>{2, 0x00, 0x8B, 0x9E, 0x33, 0x8B, 0x9E}), c[0].params);
    EXPECT_EQ(0x0C1A, c[1].op);
    EXPECT_EQ((std::vector<UINT8>{0x01}), c[1].params);  // not connectable: inquiry scan only
    EXPECT_EQ(0x0C24, c[2].op);                          // the class, limited bit set, format bits clear
    // The class goes out in reverse byte order. The limited bit is 0x20 of the middle byte: 0x02
    // becomes 0x22.
    EXPECT_EQ((std::vector<UINT8>{0x0C, 0x22, 0x5A}), c[2].params);
    EXPECT_EQ(0x22, BTM_ReadDeviceClass()[1]);

    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(2, 18, 4096));
    c = sent();
    ASSERT_EQ(3u, c.size());
    EXPECT_EQ(0x0C24, c[2].op);
    // Leaving limited mode takes the bit out again, 0x22 back to 0x02, and the class is written
    // because it changed.
    EXPECT_EQ((std::vector<UINT8>{0x0C, 0x02, 0x5A}), c[2].params);
    // the same mode again leaves the class alone
    ASSERT_EQ(BTM_SUCCESS, BTM_SetDiscoverability(2, 18, 4096));
    EXPECT_EQ((std::vector<UINT16>{0x0C3A, 0x0C1A}), ops());
}

TEST_F(Scan, WindowAndIntervalAreCheckedOnlyWhenScanning) {
    // The limits show in neighbouring rows: window 16 is refused and 17 taken, interval 4097 is
    // refused and 4096 taken, and a window of 100 over an interval of 50 is refused. Mode 0 takes
    // 16 and 17 unchecked. Mode 2 is a discoverable mode but no connectable one, hence its two
    // different results.
    struct Case {
        UINT16 mode, window, interval;
        UINT8 disc, conn;
    } cases[] = {
        {1, 16, 2048, BTM_ILLEGAL_VALUE, BTM_ILLEGAL_VALUE},
        {1, 18, 17, BTM_ILLEGAL_VALUE, BTM_ILLEGAL_VALUE},
        {1, 100, 50, BTM_ILLEGAL_VALUE, BTM_ILLEGAL_VALUE},
        {1, 18, 4097, BTM_ILLEGAL_VALUE, BTM_ILLEGAL_VALUE},
        {1, 17, 18, BTM_SUCCESS, BTM_SUCCESS},
        {1, 4096, 4096, BTM_SUCCESS, BTM_SUCCESS},
        {0, 16, 17, BTM_SUCCESS, BTM_SUCCESS},
        {3, 18, 2048, BTM_ILLEGAL_VALUE, BTM_ILLEGAL_VALUE},
        {2, 18, 2048, BTM_SUCCESS, BTM_ILLEGAL_VALUE},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.mode << " " << k.window << " " << k.interval);
        UINT16 before = 0;
        BTM_ReadDiscoverability(NULL, &before);
        UINT8 r = BTM_SetDiscoverability(k.mode, k.window, k.interval);
        EXPECT_EQ(k.disc, r);
        // A refused call must have sent nothing, not even the first command of the series.
        if (r != BTM_SUCCESS) {
            EXPECT_TRUE(sent().empty());
        }
        EXPECT_EQ(k.conn, BTM_SetConnectability(k.mode, k.window, k.interval));
        sent();
    }
}

TEST_F(Scan, ScanModesWaitForTheBufferSizesAndPageScanActivityIsStoredFirst) {
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_BUF_SIZE;
    EXPECT_EQ(BTM_DEV_RESET, BTM_SetDiscoverability(2, 0, 0));
    EXPECT_EQ(BTM_DEV_RESET, BTM_SetConnectability(1, 0, 0));
    EXPECT_TRUE(sent().empty());
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    ASSERT_EQ(BTM_SUCCESS, BTM_SetConnectability(1, 36, 1024));
    auto c = sent();
    ASSERT_EQ(2u, c.size());
    // The activity differs from the stored one and is written before page scan is enabled, so
    // scanning starts with the new values.
    EXPECT_EQ(0x0C1C, c[0].op);
    EXPECT_EQ(1024, u16(c[0], 0));
    EXPECT_EQ(36, u16(c[0], 2));
    EXPECT_EQ((std::vector<UINT8>{0x02}), c[1].params);
    // a reset clears the modes and keeps the windows
    btm_inq_db_reset();
    UINT16 w = 0;
    EXPECT_EQ(0, BTM_ReadConnectability(&w, NULL));
    EXPECT_EQ(36, w);
}

TEST_F(Scan, ScanTypesNeedTheFeatureAndAreWrittenOnlyWhenTheyChange) {
    // The value is checked before the feature: type 2 is illegal, while type 1 is valid but not
    // supported yet.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_SetPageScanType(2));
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetPageScanType(1));
    EXPECT_EQ(BTM_MODE_UNSUPPORTED, BTM_SetInquiryScanType(1));
    // Interlaced inquiry scan is 0x10 and interlaced page scan 0x20; both are needed for the two
    // calls further down.
    btm_cb.devcb.local_features[3] = 0x30;
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPageScanType(0));  // unchanged
    EXPECT_TRUE(sent().empty());
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_FEATURES;
    EXPECT_EQ(BTM_WRONG_MODE, BTM_SetPageScanType(1));
    btm_cb.devcb.state = BTM_DEV_STATE_READY;
    EXPECT_EQ(BTM_SUCCESS, BTM_SetPageScanType(1));
    EXPECT_EQ(BTM_SUCCESS, BTM_SetInquiryScanType(1));
    auto c = sent();
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(0x0C47, c[0].op);
    EXPECT_EQ((std::vector<UINT8>{1}), c[0].params);
    EXPECT_EQ(0x0C43, c[1].op);
    // The type written last is remembered, so asking for it again sends nothing.
    EXPECT_EQ(BTM_SUCCESS, BTM_SetInquiryScanType(1));
    EXPECT_TRUE(sent().empty());
}

TEST_F(Scan, InquiryTransmitPower) {
    // The range is -70 to 20, tried one step outside at both ends.
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_WriteInquiryTxPower(-71));
    EXPECT_EQ(BTM_ILLEGAL_VALUE, BTM_WriteInquiryTxPower(21));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(BTM_SUCCESS, BTM_WriteInquiryTxPower(-70));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0C59, c[0].op);
    // The signed power as one byte: 256 - 70 is 186, or 0xBA.
    EXPECT_EQ((std::vector<UINT8>{0xBA}), c[0].params);

    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadInquiryRspTxPower(on_txpwr));
    EXPECT_EQ(BTM_BUSY, BTM_ReadInquiryRspTxPower(on_txpwr));
    EXPECT_EQ((std::vector<UINT16>{0x0C58}), ops());
    // 0xF6 is 246, as a signed byte -10.
    cc(0x0C58, {0, 0xF6});
    ASSERT_EQ(1u, g_txpwr.size());
    EXPECT_EQ(BTM_SUCCESS, g_txpwr[0].status);
    EXPECT_EQ(-10, g_txpwr[0].tx_power);
    // a refusal: status 10, power 0; a stray answer later calls no one
    ASSERT_EQ(BTM_CMD_STARTED, BTM_ReadInquiryRspTxPower(on_txpwr));
    // A refusal may carry the status alone, so the power must not be taken from bytes that are not
    // there.
    cc(0x0C58, {0x0C});
    cc(0x0C58, {0, 5});
    ASSERT_EQ(2u, g_txpwr.size());
    EXPECT_EQ(BTM_ERR_PROCESSING, g_txpwr[1].status);
    EXPECT_EQ(0x0C, g_txpwr[1].hci_status);
    EXPECT_EQ(0, g_txpwr[1].tx_power);
}

TEST_F(Scan, QosSetupOnALinkAndItsFailure) {
    BD_ADDR a;
    addr(1, a);
    FLOW_SPEC f = {0, 2, 0x1000, 0, 0x2000, 0x3000, 0x4000};
    EXPECT_EQ(BTM_UNKNOWN_ADDR, BTM_SetQoS(a, &f, on_qos));
    event({0x03, 11, 0, 0x11, 0, 1, 0, 0, 0xDC, 0x1B, 0x00, 1, 0});
    sent();
    // the link's set-up commands are not answered here: only QoS Setup waits for a status
    btu_hcif_flush_cmd_queue();
    btu_cb.cmd_ctrl[0].credits = 50;
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetQoS(a, &f, on_qos));
    EXPECT_EQ(BTM_BUSY, BTM_SetQoS(a, &f, on_qos));
    auto c = sent();
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0x0807, c[0].op);
    // Handle, flags and service type, then four 32-bit values low byte first. The fourth field of
    // f has no place in this command, so 0x2000 follows 0x1000 directly.
    EXPECT_EQ((std::vector<UINT8>{0x11, 0, 0, 2, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0, 0}),
              c[0].params);
    // An accepting status is not the end: the callback waits for the event below.
    cs(0, 0x0807);
    // QoS Setup Complete: the controller grants a lower token rate
    event({0x0D, 21, 0, 0x11, 0, 0, 2, 0, 0x08, 0, 0, 0, 0x20, 0, 0, 0, 0x30, 0, 0, 0, 0x40, 0, 0});
    ASSERT_EQ(1u, g_qos.size());
    EXPECT_EQ(BTM_SUCCESS, g_qos[0].status);
    EXPECT_EQ(0x11, g_qos[0].handle);
    // Bytes 0x00, 0x08 are 0x800, so the caller gets the granted rate and not the 0x1000 it asked
    // for.
    EXPECT_EQ(0x800u, g_qos[0].flow.token_rate);
    EXPECT_EQ(0x2000u, g_qos[0].flow.peak_bandwidth);
    EXPECT_EQ(0x4000u, g_qos[0].flow.delay_variation);
    EXPECT_EQ(2, g_qos[0].flow.service_type);
    // refused by Command Status: the caller hears it with the controller's status
    ASSERT_EQ(BTM_CMD_STARTED, BTM_SetQoS(a, &f, on_qos));
    sent();
    cs(0x0C, 0x0807);
    ASSERT_EQ(2u, g_qos.size());
    EXPECT_EQ(BTM_ERR_PROCESSING, g_qos[1].status);
    EXPECT_EQ(0x0C, g_qos[1].hci_status);
    // Starting again shows that the failure released the request; otherwise this would be
    // BTM_BUSY.
    EXPECT_EQ(BTM_CMD_STARTED, BTM_SetQoS(a, &f, on_qos));
}

}  // namespace
