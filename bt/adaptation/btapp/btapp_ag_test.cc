// The gateway adaptation between the framework's requests and the gateway's events.
#include <gtest/gtest.h>
#include <string.h>

#include "btapp_ag_test_stubs.h"
#include "gki.h"
#include "vmk_cfg.h"
#include "vmk_if_server.h"

namespace {

// Plays both neighbours of the gateway adaptation: the framework, through control frames and
// channel data, and the gateway, through events and callbacks. Effects are read back from
// ag_adapt, where out holds control calls in order, sent holds text for the framework and ci holds
// text for the gateway. The fixture registers handle 1 and listens on channels 30 and 8 before
// each test. Since find gives a position in out, or a negative number when nothing matches,
// comparing two positions checks the order of two calls.
const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0B};
// Connect, disconnect, service-level and voice requests carry the address in this reversed order,
// while the connect acknowledgement carries it as in kPeer.
const std::vector<UINT8> kPeerRev = {0x0B, 0x00, 0x00, 0x22, 0x11, 0x00};

std::vector<UINT8> cat(std::vector<UINT8> a, const std::vector<UINT8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Channels travel low byte first: 30 becomes {0x1E, 0x00}.
std::vector<UINT8> chan(UINT16 c) {
    return {(UINT8)c, (UINT8)(c >> 8)};
}

class AgAdapt : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ag_adapt.reset();
        btapp_ag_enable();
        tBTA_AG d;
        d.reg.handle = 1;
        d.reg.app_id = 0;
        btui_ag_cback(BTA_AG_REGISTER_EVT, &d);
        // The order fixes the listener slots: channel 30, for hands-free, lands in slot 0 and
        // channel 8, for headset, in the other.
        ctrl(VMKIF_LISTEN_REQ, cat(std::vector<UINT8>(6, 0), chan(30)));
        ctrl(VMKIF_LISTEN_REQ, cat(std::vector<UINT8>(6, 0), chan(8)));
        // Drops what the set-up itself recorded, so a test finds only its own calls.
        ag_adapt.out.clear();
    }
    void TearDown() override { btapp_ag_reset(); }
    // The frame is destroyed on return, so a handler must copy whatever it needs later.
    void ctrl(UINT16 id, const std::vector<UINT8>& payload) {
        Frame f(id, payload);
        btapp_ag_on_rx_ctrl(SUB_AG, id, f.payload());
    }
    void sco(UINT16 id, const std::vector<UINT8>& payload) {
        Frame f(id, payload);
        btapp_ag_on_rx_sco_ctrl(SUB_SCO, id, f.payload());
    }
    // Sends an open event for kPeer. With no request outstanding this is an incoming connection;
    // after a connect request it is the outcome of that attempt.
    void open(UINT8 service, UINT8 status = 0) {
        tBTAPP_AG_OPEN_MSG* m = (tBTAPP_AG_OPEN_MSG*)GKI_getbuf(sizeof(*m));
        memset(m, 0, sizeof(*m));
        m->hdr.event = 0x0205;
        m->hdr.layer_specific = BTA_AG_OPEN_EVT;
        m->handle = 1;
        memcpy(m->bd_addr, kPeer, BD_ADDR_LEN);
        m->service_id = service;
        m->status = status;
        // Zero means the handler kept the buffer, so only a nonzero return is followed by a free.
        if (BTAPP_AgHandleEvents(&m->hdr)) GKI_freebuf(m);
    }
    void event(UINT16 ev) {
        tBTAPP_AG_HDR_MSG* m = (tBTAPP_AG_HDR_MSG*)GKI_getbuf(sizeof(*m));
        memset(m, 0, sizeof(*m));
        m->hdr.event = 0x0205;
        m->hdr.layer_specific = ev;
        m->handle = 1;
        if (BTAPP_AgHandleEvents(&m->hdr)) GKI_freebuf(m);
    }
    // The text is not terminated; its length is in len alone. FALSE therefore means the text has
    // been queued and its buffer is still held.
    bool at(const std::string& s) {  // the peer's raw bytes; TRUE when the buffer was freed
        tBTA_AG_CO_TX_MSG* m = (tBTA_AG_CO_TX_MSG*)GKI_getbuf((UINT16)(sizeof(*m) + s.size()));
        m->hdr.event = 0x0205;
        m->hdr.layer_specific = BTA_AG_CO_TX_WRITE_EVT;
        m->handle = 1;
        m->len = (UINT16)s.size();
        memcpy(m->data, s.data(), s.size());
        UINT8 r = BTAPP_AgHandleEvents(&m->hdr);
        if (r) GKI_freebuf(m);
        return r;
    }
};

TEST_F(AgAdapt, EnableRegistersWithTheAskedFeatures) {
    ag_adapt.reset();
    zqe_appl_cfg.three_way_support = 0;
    btapp_ag_enable();
    EXPECT_GE(ag_adapt.find("AgEnable 1"), 0);
    // The three-way option is bit 0 of the feature mask: 0x101e2 without it, 0x101e3 with it.
    EXPECT_GE(ag_adapt.find("AgRegister 0x60 0x36 0x101e2"), 0);
    ag_adapt.reset();
    zqe_appl_cfg.three_way_support = 1;
    btapp_ag_enable();
    EXPECT_GE(ag_adapt.find("AgRegister 0x60 0x36 0x101e3"), 0);
    // The configuration is a global that outlives the test, so the option is switched off again.
    zqe_appl_cfg.three_way_support = 0;
}

TEST_F(AgAdapt, IncomingQueuesEarlyTextUntilTheDataChannel) {
    open(BTA_HFP_SERVICE_ID);
    ASSERT_GE(ag_adapt.find("CONNECT_IND 00:11:22:00:00:0b 30"), 0);
    // Until the framework acknowledges the connection there is no descriptor to write to, so both
    // lines are held.
    EXPECT_FALSE(at("AT+BRSF=30\r"));
    EXPECT_FALSE(at("AT+CIND=?\r"));
    EXPECT_TRUE(ag_adapt.sent.empty());
    // The acknowledgement opens the data path, and the stub hands out descriptor 40. The held
    // lines must then go out in arrival order, before any later text.
    ctrl(VMKIF_CONNECT_IND_ACK, cat({0x00, 0x11, 0x22, 0x00, 0x00, 0x0B}, chan(30)));
    ASSERT_GE(ag_adapt.find("datapath 30 fd 40"), 0);
    ASSERT_EQ(ag_adapt.sent.size(), 2u);
    EXPECT_EQ(ag_adapt.sent[0], "40:AT+BRSF=30\r");
    EXPECT_EQ(ag_adapt.sent[1], "40:AT+CIND=?\r");
    // With the channel up the line is written at once and the buffer comes back for freeing.
    EXPECT_TRUE(at("AT+CMER=3,0,0,1\r"));
    EXPECT_EQ(ag_adapt.sent.back(), "40:AT+CMER=3,0,0,1\r");
    // the framework's answers go to the gateway for the peer
    btapp_ag_on_rx_data(40, (UINT8*)"\r\nOK\r\n", 6);
    ASSERT_EQ(ag_adapt.ci.size(), 1u);
    EXPECT_EQ(ag_adapt.ci[0], "1:\r\nOK\r\n");
    btapp_ag_on_rx_data(41, (UINT8*)"x", 1);  // not the connection's channel
    EXPECT_EQ(ag_adapt.ci.size(), 1u);
    ctrl(VMKIF_NOTIFY_SLC_ESTABLISHED, kPeerRev);
    EXPECT_GE(ag_adapt.find("slc_ready 1"), 0);
}

TEST_F(AgAdapt, VoiceRecognitionIsAnsweredHereAndNotForwarded) {
    open(BTA_HFP_SERVICE_ID);
    ctrl(VMKIF_CONNECT_IND_ACK, cat({0x00, 0x11, 0x22, 0x00, 0x00, 0x0B}, chan(30)));
    // The error goes straight back to the peer through ci, and nothing reaches sent even though
    // the data channel is open.
    EXPECT_TRUE(at("AT+BVRA=1\r"));
    EXPECT_TRUE(ag_adapt.sent.empty());
    ASSERT_EQ(ag_adapt.ci.size(), 1u);
    EXPECT_EQ(ag_adapt.ci[0], "1:\r\nERROR\r\n");
}

TEST_F(AgAdapt, OutgoingThatComesUpAsHeadsetIsServedAsIncoming) {
    ctrl(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    ASSERT_GE(ag_adapt.find("AgOpen 1 00:11:22:00:00:0b 0x36 0x60"), 0);
    // The request was for hands-free on channel 30, but the unit came up as a headset. The
    // framework first gets a refusal for its own request and then an indication for channel 8; the
    // reverse order would show it a new connection while its request was still open.
    open(BTA_HSP_SERVICE_ID);
    int rsp = ag_adapt.find("CONNECT_RSP 3 0");
    int ind = ag_adapt.find("CONNECT_IND 00:11:22:00:00:0b 8");
    ASSERT_GE(rsp, 0);
    EXPECT_GT(ind, rsp);
    EXPECT_EQ(btapp_ag_get_conn_info()->rf_chan, 8);
}

TEST_F(AgAdapt, OutgoingOnItsChannelListensForTheDataChannel) {
    ctrl(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    open(BTA_HFP_SERVICE_ID);
    int l = ag_adapt.find("listen 30");
    ASSERT_GE(l, 0);
    // Success may be reported only after the listener for the data channel exists, or the
    // framework could connect to a port nobody serves.
    EXPECT_GT(ag_adapt.find("CONNECT_RSP 0 0"), l);
    // Here the descriptor arrives in a notice, 77 in this case, and is not obtained by opening a
    // data path. Text held before it goes to that descriptor.
    tVMKIF_DATA_CHAN_IND ind = {30, 77};
    EXPECT_FALSE(at("AT+BRSF=30\r"));
    btapp_ag_on_rx_ctrl(SUB_AG, VMKIF_DATA_CHAN_IND, (UINT8*)&ind);
    ASSERT_EQ(ag_adapt.sent.size(), 1u);
    EXPECT_EQ(ag_adapt.sent[0], "77:AT+BRSF=30\r");
}

TEST_F(AgAdapt, SecondRequestWaitsForTheCloseAndAThirdIsRefused) {
    ctrl(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    const std::vector<UINT8> other = {0x0C, 0x00, 0x00, 0x22, 0x11, 0x00};
    // The first attempt has not finished, so this one is parked. There is room for one parked
    // request, hence the refusal of the next.
    ctrl(VMKIF_CONNECT_REQ, cat(other, chan(30)));
    EXPECT_TRUE(btapp_ag_pending());
    ctrl(VMKIF_CONNECT_REQ, cat(other, chan(31)));
    EXPECT_GE(ag_adapt.find("CONNECT_RSP 3 0"), 0);
    open(BTA_HFP_SERVICE_ID);
    // Cleared so that the indication and the new AgOpen below can only come from the close event.
    ag_adapt.out.clear();
    event(BTA_AG_CLOSE_EVT);
    // 65535 is the unsigned 16-bit form of -1. The framework did not ask for this close, so it
    // gets an indication, not a response.
    EXPECT_GE(ag_adapt.find("DISCONNECT_IND 65535"), 0);
    EXPECT_GE(ag_adapt.find("AgOpen 1 00:11:22:00:00:0c"), 0);  // the parked one, now
    EXPECT_FALSE(btapp_ag_pending());
}

TEST_F(AgAdapt, ParkedRequestIsServedAfterAFailedOpen) {
    ctrl(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    ctrl(VMKIF_CONNECT_REQ, cat({0x0C, 0x00, 0x00, 0x22, 0x11, 0x00}, chan(30)));
    // No close event follows a failed open here, so the failure itself must start the parked
    // request, after the first one has been answered.
    open(BTA_HFP_SERVICE_ID, BTA_AG_FAIL_SDP);
    int rsp = ag_adapt.find("CONNECT_RSP 3 0");
    ASSERT_GE(rsp, 0);
    EXPECT_GT(ag_adapt.find("AgOpen 1 00:11:22:00:00:0c"), rsp);
}

TEST_F(AgAdapt, FrameworkDisconnectIsAnsweredWithAResponse) {
    open(BTA_HFP_SERVICE_ID);
    // Two bytes precede the reversed address in this payload.
    ctrl(VMKIF_DISCONNECT_REQ, cat({0, 0}, kPeerRev));
    EXPECT_GE(ag_adapt.find("AgClose 1"), 0);
    event(BTA_AG_CLOSE_EVT);
    // The close was asked for by the framework, so the same gateway event now yields a response,
    // and the listener is freed for the next connection.
    EXPECT_GE(ag_adapt.find("DISCONNECT_RSP 65535"), 0);
    EXPECT_LT(ag_adapt.find("DISCONNECT_IND"), 0);
    EXPECT_EQ(btapp_ag_get_listener(0)->busy, 0);
}

TEST_F(AgAdapt, VoiceLinkRequests) {
    open(BTA_HFP_SERVICE_ID);
    sco(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    EXPECT_GE(ag_adapt.find("AgAudioOpen 1"), 0);
    event(BTA_AG_AUDIO_OPEN_EVT);
    EXPECT_GE(ag_adapt.find("sco 0x1006"), 0);
    ag_adapt.out.clear();
    // No second audio event will come for a link already open, so waiting for one would leave this
    // request unanswered.
    sco(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));  // already up: answered at once
    EXPECT_GE(ag_adapt.find("sco 0x1006"), 0);
    EXPECT_LT(ag_adapt.find("AgAudioOpen"), 0);
    // The voice disconnect carries no address; it acts on the bound connection.
    sco(VMKIF_DISCONNECT_REQ, {});
    EXPECT_GE(ag_adapt.find("AgAudioClose 1"), 0);
    event(BTA_AG_AUDIO_CLOSE_EVT);
    EXPECT_GE(ag_adapt.find("sco 0x100a"), 0);
    // another device's address gets nothing
    ag_adapt.out.clear();
    sco(VMKIF_CONNECT_REQ, cat({1, 2, 3, 4, 5, 6}, chan(30)));
    EXPECT_TRUE(ag_adapt.out.empty());
}

TEST_F(AgAdapt, ShortPayloadsAreRefused) {
    struct Case {
        bool is_sco;
        UINT16 id;
        size_t len;
    };
    // A connect, listen or acknowledge payload needs eight bytes, six of address and two of
    // channel, so 7 and 6 are too short. The service-level notice needs the six address bytes and
    // gets 5.
    for (const Case& c : {Case{false, VMKIF_CONNECT_REQ, 7}, Case{false, VMKIF_DISCONNECT_REQ, 0},
                          Case{false, VMKIF_LISTEN_REQ, 6}, Case{false, VMKIF_CONNECT_IND_ACK, 7},
                          Case{false, VMKIF_NOTIFY_SLC_ESTABLISHED, 5}, Case{true, VMKIF_CONNECT_REQ, 2}}) {
        // Names the failing id, since all cases share the same checks.
        SCOPED_TRACE(c.id);
        ag_adapt.out.clear();
        std::vector<UINT8> p(c.len, 0x0B);
        if (c.is_sco)
            sco(c.id, p);
        else
            ctrl(c.id, p);
        EXPECT_TRUE(ag_adapt.out.empty());
        EXPECT_EQ(btapp_ag_get_conn_info()->rf_chan, -1);
    }
    EXPECT_EQ(btapp_ag_get_listener(0)->rf_chan, 30);  // a short listen changed nothing
}

TEST_F(AgAdapt, ServiceConnectedNamesTheBoundService) {
    tBTUI_REM_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    memcpy(dev.bd_addr, kPeer, BD_ADDR_LEN);
    EXPECT_FALSE(btapp_ag_service_connected(&dev, BTA_HFP_SERVICE_ID));
    open(BTA_HFP_SERVICE_ID);
    EXPECT_TRUE(btapp_ag_service_connected(&dev, BTA_HFP_SERVICE_ID));
    // The address matches, but the connection is bound as hands-free, so asking for headset must
    // fail.
    EXPECT_FALSE(btapp_ag_service_connected(&dev, BTA_HSP_SERVICE_ID));
}

TEST_F(AgAdapt, VolumeStepsStayWithinTheRange) {
    // Seventeen steps exceed the 0 to 15 range from any starting level, so the top is reached and
    // pushed against. In the recorded text the numbers are handle, result code and level.
    for (int i = 0; i < 17; i++) btapp_ag_change_spk_volume(0, TRUE);
    EXPECT_GE(ag_adapt.find("AgResult 1 0 15"), 0);
    EXPECT_LT(ag_adapt.find("AgResult 1 0 16"), 0);
    // A step down reports 0 and the next step up reports 1, so the level does not go below zero.
    btapp_ag_change_mic_volume(0, FALSE);
    EXPECT_GE(ag_adapt.find("AgResult 1 1 0"), 0);
    btapp_ag_change_mic_volume(0, TRUE);
    EXPECT_GE(ag_adapt.find("AgResult 1 1 1"), 0);
}

TEST_F(AgAdapt, OperationsOnTheBoundConnection) {
    btapp_remove_ag_conn_attempt(kPeer);  // nothing bound
    EXPECT_LT(ag_adapt.find("AgClose"), 0);
    open(BTA_HFP_SERVICE_ID);
    btapp_remove_ag_conn_attempt(kPeer);
    EXPECT_GE(ag_adapt.find("AgClose 1"), 0);
    btapp_ag_do_sco_switch(btapp_ag_get_conn_info());
    EXPECT_GE(ag_adapt.find("AgAudioOpen 1"), 0);
    ag_adapt.out.clear();
    btapp_ag_on_skt_disconnect();
    // The binding is dropped at once, without waiting for the gateway's close event.
    EXPECT_EQ(btapp_ag_get_conn_info()->rf_chan, -1);
    EXPECT_GE(ag_adapt.find("AgClose 1"), 0);
}

TEST_F(AgAdapt, LocalConnectWithAudioOpensItOnceConnected) {
    tBTUI_REM_DEVICE dev;
    memset(&dev, 0, sizeof(dev));
    memcpy(dev.bd_addr, kPeer, BD_ADDR_LEN);
    ASSERT_TRUE(btapp_ag_connect_device(&dev, TRUE));
    EXPECT_GE(ag_adapt.find("AgOpen 1 00:11:22:00:00:0b 0x36 0x60"), 0);
    open(BTA_HFP_SERVICE_ID);
    // A connection started locally must stay invisible to the framework: no connect indication, no
    // voice notice and no disconnect indication in the whole sequence.
    EXPECT_LT(ag_adapt.find("CONNECT_IND"), 0);  // not the framework's connection
    tBTA_AG d;
    d.conn.hdr.handle = 1;
    d.conn.hdr.app_id = 0;
    d.conn.peer_feat = 0;
    // The open event alone does not start the audio; the request made with TRUE is carried out
    // when this connected event arrives.
    btui_ag_cback(BTA_AG_CONN_EVT, &d);
    EXPECT_GE(ag_adapt.find("AgAudioOpen 1"), 0);
    event(BTA_AG_AUDIO_OPEN_EVT);
    EXPECT_LT(ag_adapt.find("sco 0x1006"), 0);
    event(BTA_AG_AUDIO_CLOSE_EVT);
    event(BTA_AG_CLOSE_EVT);
    EXPECT_LT(ag_adapt.find("DISCONNECT_IND"), 0);
}

TEST_F(AgAdapt, RoleSwitchOpensTheAudioOnlyForTheBoundPeer) {
    const BD_ADDR other = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0C};
    btapp_ag_on_btm_role_switch_complete(kPeer);  // nothing bound
    EXPECT_LT(ag_adapt.find("AgAudioOpen"), 0);
    open(BTA_HFP_SERVICE_ID);
    // Removes earlier records, so an AgAudioOpen found below belongs to the role switch.
    ag_adapt.out.clear();
    btapp_ag_on_btm_role_switch_complete(other);
    EXPECT_LT(ag_adapt.find("AgAudioOpen"), 0);
    btapp_ag_on_btm_role_switch_complete(kPeer);
    EXPECT_GE(ag_adapt.find("AgAudioOpen 1"), 0);
}

TEST_F(AgAdapt, FreeListenerIsOneNotListening) {
    EXPECT_EQ(get_free_listener(), -1);  // both listen after set-up
    btapp_ag_get_listener(1)->rf_chan = -1;
    EXPECT_EQ(get_free_listener(), 1);
    btapp_ag_get_listener(0)->rf_chan = -1;
    // With both slots free the lower index wins.
    EXPECT_EQ(get_free_listener(), 0);
    coredump(kPeer);  // a debug print only: must not touch more than the six bytes
    coredump(NULL);
}

TEST_F(AgAdapt, DefaultHeadsetMarkMovesToOneRecord) {
    memset(&btui_device_db, 0, sizeof btui_device_db);
    for (int i = 0; i < 3; i++) {
        btui_device_db.device[i].in_use = 1;
        snprintf(btui_device_db.device[i].name, sizeof btui_device_db.device[i].name, "unit%d", i);
    }
    btui_device_db.device[0].is_default_headset = 1;
    // This slot is not marked in use, so the clearing must walk the whole table and not just the
    // used records.
    btui_device_db.device[24].is_default_headset = 1;  // the last slot is cleared too
    btapp_ag_set_device_default_headset(&btui_device_db.device[2]);
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++)
        EXPECT_EQ(btui_device_db.device[i].is_default_headset, i == 2) << i;
    EXPECT_GE(ag_adapt.find("store unit2 default 1"), 0);
}

TEST_F(AgAdapt, AuthorizedDeviceGetsTheGatewayServicesAndSecurity) {
    tBTUI_REM_DEVICE dev;
    memset(&dev, 0, sizeof dev);
    strcpy(dev.name, "unit");
    dev.services = 0x100;
    btapp_ag_set_audio_device_authorized(&dev);
    EXPECT_EQ(dev.is_authorized, 1);
    // The two gateway services, 0x60, are added to the existing 0x100 and nothing is lost; 0x160
    // is the 352 in the stored text.
    EXPECT_EQ(dev.services, 0x160u);
    int st = ag_adapt.find("store unit default 0 authorized 1 services 352");
    int sec = ag_adapt.find("sec_add unit");
    ASSERT_GE(st, 0);
    EXPECT_GT(sec, st);  // stored before security hears of it
}

// The unit answers the hands-free attempt as a headset and speaks at once: its first line,
// queued before the open is seen, reaches the framework on the headset channel.
TEST_F(AgAdapt, EarlyTextOfACancelledOutgoingAttemptIsKeptForTheIncomingHeadset) {
    ctrl(VMKIF_CONNECT_REQ, cat(kPeerRev, chan(30)));
    ASSERT_GE(ag_adapt.find("AgOpen 1"), 0);
    // The line is queued while the outgoing attempt is still pending. Refusing that attempt must
    // not empty the queue, because the same link goes on as the incoming headset.
    EXPECT_FALSE(at("AT+CKPD=200\r"));
    open(BTA_HSP_SERVICE_ID);
    ASSERT_GE(ag_adapt.find("CONNECT_IND 00:11:22:00:00:0b 8"), 0);
    EXPECT_TRUE(ag_adapt.sent.empty());
    ctrl(VMKIF_CONNECT_IND_ACK, cat({0x00, 0x11, 0x22, 0x00, 0x00, 0x0B}, chan(8)));
    ASSERT_EQ(ag_adapt.sent.size(), 1u);
    EXPECT_EQ(ag_adapt.sent[0], "40:AT+CKPD=200\r");
}

TEST_F(AgAdapt, OpenKeepsThePeersDeviceRecord) {
    memset(&btui_device_db, 0, sizeof btui_device_db);
    open(BTA_HFP_SERVICE_ID);  // not stored: a record with the address only
    // The pointer is fetched once and read after each later open, so the record has to be updated
    // in place.
    const tBTUI_REM_DEVICE* d = btapp_ag_peer_device(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(memcmp(d->bd_addr, kPeer, BD_ADDR_LEN), 0);
    EXPECT_STREQ(d->name, "");

    btui_device_db.device[3].in_use = 1;
    memcpy(btui_device_db.device[3].bd_addr, kPeer, BD_ADDR_LEN);
    strcpy(btui_device_db.device[3].name, "carkit");
    btui_device_db.device[3].services = 0x40;
    btui_device_db.device[5].in_use = 1;  // another unit is not taken
    strcpy(btui_device_db.device[5].name, "other");
    open(BTA_HSP_SERVICE_ID);
    EXPECT_STREQ(d->name, "carkit");
    EXPECT_EQ(d->services, 0x40u);
    EXPECT_EQ(memcmp(d->bd_addr, kPeer, BD_ADDR_LEN), 0);

    // Only the database entry changes. The old name must survive, which shows that the peer record
    // is a copy and that a failed open does not refresh it.
    strcpy(btui_device_db.device[3].name, "renamed");
    open(BTA_HFP_SERVICE_ID, 4);  // a failed open keeps the last peer
    EXPECT_STREQ(d->name, "carkit");
    memset(&btui_device_db, 0, sizeof btui_device_db);
}

}  // namespace
