// The SIM access adaptation, module and call-outs together, the SIM Access core and the
// framework socket recorded: what each framework message and each client request makes the
// core send, in every card state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bta_sc_api.h"
#include "bta_sc_co.h"
#include "bta_sc_int.h"
#include "btapp_sc.h"
#include "btapp_sc_test_stubs.h"
#include "gki.h"
#include "sap_api.h"

namespace {

using Lines = std::vector<std::string>;

void fw(UINT16 id, std::vector<UINT8> payload = {}) {
    btapp_sc_on_rx_ctrl_len(3, id, payload.empty() ? nullptr : payload.data(), (UINT16)payload.size());
}
void sap_evt(UINT8 event, void* data = nullptr) {
    bta_sc_sap_cback(event, data);
}
void apdu(std::vector<UINT8> bytes) {
    BT_HDR* b = SAP_GetMsgBuf((UINT16)bytes.size());
    memcpy((UINT8*)(b + 1) + b->offset, bytes.data(), bytes.size());
    sap_evt(SAP_TRANSFER_APDU_REQ_EVT, b);
}
void connect(UINT16 size) {
    sap_evt(SAP_CONNECT_REQ_EVT, &size);
}

class BtappSc : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool gki = false;
        if (!gki) GKI_init();
        gki = true;
        sc_fake_reset();
        btapp_sc_init();
        fw(VMKIF_SAPS_ENABLE);
        enabled = sc_fake_take();
        UINT8 addr[6] = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
        sap_evt(SAP_RFC_OPEN_EVT, addr);
        sc_fake_take();
    }
    void TearDown() override {
        fw(VMKIF_SAPS_DISABLE);
        sc_fake_take();
    }
    // connected with MaxMsgSize 256, the card reset for the client
    void active() {
        connect(256);
        ASSERT_EQ(Lines({"ConnectRsp 0 256 1"}), sc_fake_take());
    }
    Lines enabled;
};

TEST_F(BtappSc, EnableStartsTheServerWithItsRecordAndTellsTheFramework) {
    EXPECT_EQ(
        Lines({"StartServer mtu 127 scn 9 sec 55 name SIM Access max 300", "AddRecord SIM Access 9 65541"}),
        enabled);
    EXPECT_EQ(std::vector<UINT16>({0x112D}), sc_fake_uuids());
    ASSERT_GE(sc_fake.fw.size(), 2u);
    EXPECT_EQ("0x11EE", sc_fake.fw[0]);
    EXPECT_EQ("0x11F0 00112200000b", sc_fake.fw[1]);
    EXPECT_EQ(BTAPP_SC_SAP_CONNECTED, btapp_sc_cb.sap_state);
    // a second enable changes nothing
    fw(VMKIF_SAPS_ENABLE);
    EXPECT_TRUE(sc_fake_take().empty());
    sap_evt(SAP_RFC_CLOSE_EVT);
    sc_fake_take();
    EXPECT_EQ("0x11F1", sc_fake.fw.back());
    EXPECT_EQ(BTAPP_SC_SAP_IDLE, btapp_sc_cb.sap_state);
}

TEST_F(BtappSc, DisableStopsTheServerAndFreesItsResources) {
    fw(VMKIF_SAPS_DISABLE);
    EXPECT_EQ(Lines({"StopServer", "DeleteRecord 65541", "FreeSCN 9", "SecClrService 40"}), sc_fake_take());
    EXPECT_EQ("0x11EF", sc_fake.fw.back());
    EXPECT_TRUE(sc_fake_uuids().empty());
    EXPECT_FALSE(sc_fake_registered());
}

TEST_F(BtappSc, FailedStartSendsNoEnableEvent) {
    fw(VMKIF_SAPS_DISABLE);
    sc_fake_take();
    sc_fake.fw.clear();
    sc_fake.start_result = SAP_FAIL;
    fw(VMKIF_SAPS_ENABLE);
    EXPECT_EQ(1u, sc_fake_take().size());
    EXPECT_TRUE(sc_fake.fw.empty());
}

TEST_F(BtappSc, ConnectSizesAndTheCardReset) {
    struct {
        UINT16 size;
        Lines want;
    } cases[] = {
        {20, {"ConnectRsp 3 32 0"}}, {400, {"ConnectRsp 2 300 0"}}, {31, {"ConnectRsp 3 32 0"}},
        {32, {"ConnectRsp 0 32 1"}}, {300, {"ConnectRsp 0 300 1"}}, {256, {"ConnectRsp 0 256 1"}},
    };
    for (auto& c : cases) {
        connect(c.size);
        EXPECT_EQ(c.want, sc_fake_take()) << c.size;
    }
}

TEST_F(BtappSc, ConnectDuringACallWaitsForItsEnd) {
    btapp_sc_call_state(TRUE);
    connect(256);
    EXPECT_EQ(Lines({"ConnectRsp 4 256 2"}), sc_fake_take());
    EXPECT_EQ(BTAPP_SC_SAP_WAIT_CALL_END, btapp_sc_cb.sap_state);
    btapp_sc_call_state(FALSE);
    EXPECT_EQ(Lines({"StatusInd 1"}), sc_fake_take());
    EXPECT_EQ(BTAPP_SC_SAP_SIM_HANDED_OVER, btapp_sc_cb.sap_state);
}

TEST_F(BtappSc, RequestsByCardState) {
    active();
    // each step: what brings the card there, then requests and what they answer
    struct Step {
        const char* what;
        std::vector<UINT8> apdu;  // for event 4
        UINT8 event;
        Lines want;
    } steps[] = {
        {"atr", {}, SAP_TRANSFER_ATR_REQ_EVT, {"TransferAtrRsp 0 01033f00c0"}},
        {"gsm select",
         {0xA0, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
         SAP_TRANSFER_APDU_REQ_EVT,
         {"TransferApduRsp 6 -"}},
        {"foreign class",
         {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00},
         SAP_TRANSFER_APDU_REQ_EVT,
         {"TransferApduRsp 1 -"}},
        {"unknown instruction", {0xA0, 0x12}, SAP_TRANSFER_APDU_REQ_EVT, {"TransferApduRsp 1 -"}},
        {"get response", {0xA0, 0xC0, 0, 0, 0x10}, SAP_TRANSFER_APDU_REQ_EVT, {"TransferApduRsp 6 -"}},
        {"reader", {}, SAP_CARD_READER_STATUS_REQ_EVT, {"CardReaderStatusRsp 0 0xC3"}},
        {"on while on", {}, SAP_POWER_SIM_ON_REQ_EVT, {"PowerSimOnRsp 5"}},
        {"reset", {}, SAP_RESET_SIM_REQ_EVT, {"ResetSimRsp 0"}},
        {"off", {}, SAP_POWER_SIM_OFF_REQ_EVT, {"PowerSimOffRsp 0"}},
        {"atr while off", {}, SAP_TRANSFER_ATR_REQ_EVT, {"TransferAtrRsp 3 -"}},
        {"apdu while off", {0xA0, 0xA4}, SAP_TRANSFER_APDU_REQ_EVT, {"TransferApduRsp 3 -"}},
        {"reset while off", {}, SAP_RESET_SIM_REQ_EVT, {"ResetSimRsp 3"}},
        {"off while off", {}, SAP_POWER_SIM_OFF_REQ_EVT, {"PowerSimOffRsp 3"}},
        {"reader while off", {}, SAP_CARD_READER_STATUS_REQ_EVT, {"CardReaderStatusRsp 0 0x43"}},
        {"on", {}, SAP_POWER_SIM_ON_REQ_EVT, {"PowerSimOnRsp 0"}},
        {"reader recovered", {}, SAP_CARD_READER_STATUS_REQ_EVT, {"CardReaderStatusRsp 0 0xC3"}},
        {"disconnect", {}, SAP_DISCONNECT_REQ_EVT, {"DisconnectRsp"}},
    };
    for (auto& s : steps) {
        if (s.event == SAP_TRANSFER_APDU_REQ_EVT)
            apdu(s.apdu);
        else
            sap_evt(s.event);
        EXPECT_EQ(s.want, sc_fake_take()) << s.what;
    }
}

TEST_F(BtappSc, FrameworkCardStatusReachesTheClient) {
    active();
    struct {
        UINT16 status;
        Lines want;
        UINT8 sim_state;
    } cases[] = {
        {3, {"StatusInd 3"}, BTAPP_SC_SIM_REMOVED},
        {2, {"StatusInd 3"}, BTAPP_SC_SIM_REMOVED},
        {4, {"StatusInd 4"}, BTAPP_SC_SIM_OFF},
        {5, {"StatusInd 4"}, BTAPP_SC_SIM_OFF},
        {1, {"StatusInd 1"}, BTAPP_SC_SIM_ON},
        {0, {}, BTAPP_SC_SIM_ON},
        {9, {}, BTAPP_SC_SIM_ON},
    };
    for (auto& c : cases) {
        fw(VMKIF_SAPS_CARD_STATUS, {(UINT8)c.status, (UINT8)(c.status >> 8)});
        EXPECT_EQ(c.want, sc_fake_take()) << c.status;
        EXPECT_EQ(c.sim_state, btapp_sc_cb.sim_state) << c.status;
    }
    // removed: requests are refused, a new client is told the card is gone
    fw(VMKIF_SAPS_CARD_STATUS, {3, 0});
    sc_fake_take();
    sap_evt(SAP_RESET_SIM_REQ_EVT);
    sap_evt(SAP_POWER_SIM_ON_REQ_EVT);
    sap_evt(SAP_CARD_READER_STATUS_REQ_EVT);
    EXPECT_EQ(Lines({"ResetSimRsp 4", "PowerSimOnRsp 4", "CardReaderStatusRsp 0 0x03"}), sc_fake_take());
    connect(256);
    EXPECT_EQ(Lines({"ConnectRsp 0 256 3"}), sc_fake_take());
    // a value that is not a status becomes unknown error
    BTA_ScCardStatus(7);
    EXPECT_EQ(Lines({"StatusInd 0"}), sc_fake_take());
    sap_evt(SAP_CARD_READER_STATUS_REQ_EVT);
    EXPECT_EQ(Lines({"CardReaderStatusRsp 1 0x03"}), sc_fake_take());
    // an inaccessible reader makes the card inaccessible
    BTA_ScReaderStatus(1);
    EXPECT_EQ(Lines({"StatusInd 2"}), sc_fake_take());
}

TEST_F(BtappSc, SimStatusAndDisconnectFromTheFramework) {
    struct {
        UINT16 id;
        std::vector<UINT8> payload;
        Lines want;
    } cases[] = {
        {VMKIF_SAPS_STATUS, {0, 0}, {}},
        {VMKIF_SAPS_STATUS, {1, 0}, {"DisconnectInd 0"}},
        {VMKIF_SAPS_STATUS, {2, 0}, {"DisconnectInd 0"}},
        {VMKIF_SAPS_STATUS, {3, 0}, {}},
        {VMKIF_SAPS_STATUS, {4, 0}, {}},
        {VMKIF_SAPS_DISCONNECT, {0, 0}, {"DisconnectInd 0"}},
        {VMKIF_SAPS_DISCONNECT, {1, 0}, {"DisconnectInd 1"}},
        {VMKIF_SAPS_DISCONNECT, {0, 1}, {"DisconnectInd 1"}},
        {VMKIF_SAPS_DISCONNECT, {1}, {}},  // too short for its value
        {VMKIF_SAPS_CARD_STATUS, {}, {}},
        {VMKIF_SAPS_RIL_SIM_ATR, {0, 0, 3, 0, 0x3F, 0, 0xC0}, {}},  // not served
        {0x1174, {}, {}},
    };
    for (auto& c : cases) {
        fw(c.id, c.payload);
        EXPECT_EQ(c.want, sc_fake_take()) << std::hex << c.id;
    }
    // with no client the server is not told to disconnect
    sap_evt(SAP_RFC_CLOSE_EVT);
    sc_fake_take();
    fw(VMKIF_SAPS_DISCONNECT, {1, 0});
    fw(VMKIF_SAPS_STATUS, {1, 0});
    EXPECT_TRUE(sc_fake_take().empty());
}

TEST_F(BtappSc, RefreshGoesToTheClientAsTheServersApdu) {
    btapp_sc_refresh();
    EXPECT_EQ(Lines({"TransferApduReq d009010302010002028182"}), sc_fake_take());
}

}  // namespace
