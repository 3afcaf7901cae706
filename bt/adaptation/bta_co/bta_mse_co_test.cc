// The message store call-outs and the message access adaptation against a recorded
// framework: what goes out, what comes back to the server (only as posted messages), and
// the push files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bta_mse_int.h"
#include "bta_sys_edge.h"
#include "btapp_mse.h"
#include "gki.h"
#include "gki_test_env.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

namespace {

struct Sent {
    UINT16 id;
    std::vector<UINT8> payload;
};
std::vector<Sent> g_sent;
std::vector<std::vector<UINT8>> g_posted;
// the messages posted to the stack task, copied whole as the frame holds them
std::vector<std::vector<UINT8>>& posted() {
    while (BT_HDR* p = bta_sys_edge::take()) {
        UINT16 size = GKI_get_buf_size(p);
        g_posted.emplace_back((UINT8*)p, (UINT8*)p + size);
        GKI_freebuf(p);
    }
    return g_posted;
}
int g_send_result = 0;

UINT32 get32(const UINT8* p) {
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

}  // namespace

// the framework socket server, recorded
int VMK_IF_CtrlSend(int, UINT8 sub, UINT16 id, const UINT8* payload, UINT16 len) {
    EXPECT_EQ(SUB_MSE, sub);
    g_sent.push_back({id, std::vector<UINT8>(payload, payload + len)});
    return g_send_result;
}
int VMK_IF_ServerInit(void) {
    return 0;
}
int VMK_IF_RegisterSubSystem(int* handle, UINT8, tVMKIF_DATA_CBACK, tVMKIF_CTRL_CBACK) {
    *handle = 3;
    return 0;
}
void bdcpy(BD_ADDR a, const BD_ADDR b) {
    memcpy(a, b, BD_ADDR_LEN);
}
BOOLEAN bta_mse_hdl_event(BT_HDR*) {
    return TRUE;
}

namespace {

const tBTA_MSE_CI_MSG& ci(size_t k) {
    return *(const tBTA_MSE_CI_MSG*)posted().at(k).data();
}

class MseCo : public ::testing::Test {
  protected:
    void SetUp() override {
        bta_sys_edge::reset(bta_sys_edge::Delivery::kHold);
        GKI_init();
        btapp_mse_init();
        g_sent.clear();
        posted().clear();
        g_send_result = 0;
        std::filesystem::create_directories(gki_test::root() + "/data");
        for (auto& e : std::filesystem::directory_iterator(gki_test::root() + "/data"))
            std::filesystem::remove(e);
        property_set(BTAPP_MSE_PUSH_MAX_PROP, "");
    }
    // a client connected: the server reports it and the adaptation takes a session record
    void open(UINT16 session, UINT8 inst = 1) {
        tBTA_MSE ev;
        memset(&ev, 0, sizeof ev);
        ev.ma_open.mas_instance_id = inst;
        ev.ma_open.mas_session_id = session;
        BD_ADDR a = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        memcpy(ev.ma_open.bd_addr, a, 6);
        btapp_mse_callback(BTA_MSE_MA_OPEN_EVT, &ev);
    }
    std::vector<std::string> data_files() {
        std::vector<std::string> v;
        for (auto& e : std::filesystem::directory_iterator(gki_test::root() + "/data"))
            v.push_back(e.path().filename());
        std::sort(v.begin(), v.end());
        return v;
    }
    void push(UINT16 session, const std::string& obj, size_t parts) {
        tBTA_MSE_PUSH_MSG_PARAM pp;
        char folder[] = "outbox";
        pp.p_folder = folder;
        pp.transparent = 0;
        pp.retry = 1;
        pp.charset = 1;
        size_t step = (obj.size() + parts - 1) / parts;
        for (size_t k = 0, off = 0; k < parts; k++, off += step) {
            size_t n = std::min(step, obj.size() - std::min(off, obj.size()));
            bta_mse_co_push_msg(session, &pp, (UINT16)n, (const UINT8*)obj.data() + off, k == 0,
                                k + 1 == parts, BTA_MSE_CI_PUSH_MSG_EVT, 0);
        }
    }
};

const std::string kBmsg =
    "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/outbox\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe\r\nEND:VCARD\r\nBEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
    "TEL:+15550100\r\nEND:VCARD\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:5\r\nBEGIN:MSG\r\nhello\r\n"
    "END:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";

TEST_F(MseCo, PushInThreePartsIsCheckedHandedOverAndAnswered) {
    open(0x21);
    push(0x21, kBmsg, 3);
    ASSERT_EQ(2u, posted().size());  // the first two parts answered at once
    for (size_t k = 0; k < 2; k++) {
        EXPECT_EQ(BTA_MSE_CI_PUSH_MSG_EVT, ci(k).hdr.event);
        EXPECT_EQ(BTA_MA_STATUS_OK, ci(k).status);
        EXPECT_EQ(0, ci(k).last_pkt);
    }
    ASSERT_EQ(2u, g_sent.size());  // the open event, then the hand-over
    const Sent& s = g_sent[1];
    ASSERT_EQ(VMKIF_MSE_PUSH_MSG_EVT, s.id);
    ASSERT_EQ(1031u, s.payload.size());
    EXPECT_EQ(0x21u, get32(s.payload.data()));
    std::string file((const char*)s.payload.data() + 4);
    EXPECT_EQ(0u, file.rfind("/data/bmsg_", 0)) << file;
    EXPECT_STREQ("outbox", (const char*)s.payload.data() + 516);
    EXPECT_EQ(1, s.payload[1029]);
    EXPECT_EQ(1, s.payload[1030]);
    char real[512];
    ASSERT_NE(nullptr, platform_path(file.c_str(), real, sizeof real));
    FILE* f = fopen(real, "rb");
    ASSERT_NE(nullptr, f);
    std::string got(kBmsg.size() + 10, '\0');
    got.resize(fread(got.data(), 1, got.size(), f));
    fclose(f);
    EXPECT_EQ(kBmsg, got);
    // the framework's answer comes back as a posted call-in with the handle
    UINT8 rsp[13] = {0x21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0};
    btapp_mse_ctrl(3, VMKIF_MSE_PUSH_MSG_RSP, rsp, sizeof rsp);
    ASSERT_EQ(3u, posted().size());
    EXPECT_EQ(BTA_MA_STATUS_OK, ci(2).status);
    EXPECT_EQ(1, ci(2).last_pkt);
    EXPECT_EQ(0x12, ci(2).handle[6]);
    EXPECT_EQ(0x34, ci(2).handle[7]);
    // a second answer finds nothing pending and posts nothing
    btapp_mse_ctrl(3, VMKIF_MSE_PUSH_MSG_RSP, rsp, sizeof rsp);
    EXPECT_EQ(3u, posted().size());
}

TEST_F(MseCo, TwoPushesInOneSecondGetTwoFiles) {
    open(0x21);
    open(0x22);
    push(0x21, kBmsg, 1);
    push(0x22, kBmsg, 1);
    ASSERT_EQ(4u, g_sent.size());
    std::string a((const char*)g_sent[2].payload.data() + 4), b((const char*)g_sent[3].payload.data() + 4);
    EXPECT_NE(a, b);
    EXPECT_EQ(2u, data_files().size());
}

TEST_F(MseCo, RefusedPushesLeaveNoFile) {
    struct {
        const char* name;
        std::string obj;
        const char* max;
        int send_result;
        UINT8 want;
        bool handed_over;
    } cases[] = {
        {"not a bMessage", "BEGIN:VCARD\r\nVERSION:2.1\r\nEND:VCARD\r\n", "", 0, BTA_MA_STATUS_FAIL, false},
        {"cut short", kBmsg.substr(0, 60), "", 0, BTA_MA_STATUS_FAIL, false},
        {"above the size setting", kBmsg, "100", 0, BTA_MA_STATUS_NO_RESOURCE, false},
        {"hand-over not sent", kBmsg, "", 1, BTA_MA_STATUS_FAIL, true},
    };
    for (auto& c : cases) {
        SetUp();
        open(0x21);
        property_set(BTAPP_MSE_PUSH_MAX_PROP, c.max);
        g_send_result = c.send_result;
        push(0x21, c.obj, 3);
        ASSERT_FALSE(posted().empty()) << c.name;
        // the first refusal says why; the server sends no more parts after it
        size_t k = 0;
        while (k + 1 < posted().size() && ci(k).status == BTA_MA_STATUS_OK) k++;
        EXPECT_EQ(c.want, ci(k).status) << c.name;
        EXPECT_EQ(c.handed_over ? 2u : 1u, g_sent.size()) << c.name;
        EXPECT_TRUE(data_files().empty()) << c.name;
    }
    // a store that refuses the message leaves no file either
    SetUp();
    open(0x21);
    push(0x21, kBmsg, 1);
    UINT8 rsp[13] = {0x21, 0, 0, 0};
    rsp[12] = 1;
    btapp_mse_ctrl(3, VMKIF_MSE_PUSH_MSG_RSP, rsp, sizeof rsp);
    EXPECT_EQ(BTA_MA_STATUS_FAIL, ci(posted().size() - 1).status);
    EXPECT_TRUE(data_files().empty());
}

TEST_F(MseCo, UnknownSessionsAndUnsentRequestsAreAnsweredAtOnce) {
    tBTA_MSE_CO_FOLDER_ENTRY fe;
    memset(&fe, 0, sizeof fe);
    tBTA_MSE_MSG_LIST_PARAMS lp;
    memset(&lp, 0, sizeof lp);
    tBTA_MSE_GET_MSG_PARAM gp;
    memset(&gp, 0, sizeof gp);
    UINT8 h[8] = {0};
    auto all = [&](UINT16 sess) {
        bta_mse_co_get_folder_entry(sess, "/r", TRUE, &fe, BTA_MSE_CI_GET_FENTRY_EVT, 0);
        bta_mse_co_get_msg_list_info(sess, "", &lp, NULL, BTA_MSE_CI_GET_ML_INFO_EVT, 0);
        bta_mse_co_get_msg_list_entry(sess, "", &lp, TRUE, NULL, BTA_MSE_CI_GET_ML_ENTRY_EVT, 0);
        bta_mse_co_get_msg(sess, &gp, TRUE, 100, NULL, BTA_MSE_CI_GET_MSG_EVT, 0);
        bta_mse_co_set_msg_delete_status(sess, h, 1, BTA_MSE_CI_DEL_MSG_EVT, 0);
        EXPECT_EQ(1, bta_mse_co_set_msg_read_status(sess, h, 1, 0));
    };
    all(0x77);  // no such session
    ASSERT_EQ(5u, posted().size());
    for (size_t k = 0; k < 5; k++) EXPECT_EQ(BTA_MA_STATUS_FAIL, ci(k).status) << k;
    EXPECT_TRUE(g_sent.empty());
    open(0x21);
    posted().clear();
    g_send_result = 1;  // the framework is not there
    all(0x21);
    ASSERT_EQ(5u, posted().size());
    UINT16 want[] = {BTA_MSE_CI_GET_FENTRY_EVT, BTA_MSE_CI_GET_ML_INFO_EVT, BTA_MSE_CI_GET_ML_ENTRY_EVT,
                     BTA_MSE_CI_GET_MSG_EVT, BTA_MSE_CI_DEL_MSG_EVT};
    for (size_t k = 0; k < 5; k++) {
        EXPECT_EQ(want[k], ci(k).hdr.event) << k;
        EXPECT_EQ(BTA_MA_STATUS_FAIL, ci(k).status) << k;
    }
    g_send_result = 0;
    EXPECT_EQ(0, bta_mse_co_set_msg_read_status(0x21, h, 1, 0));
}

TEST_F(MseCo, ListingAnswersTravelAsMessages) {
    open(0x21);
    tBTA_MSE_CO_FOLDER_ENTRY fe;
    char name[257] = "";
    memset(&fe, 0, sizeof fe);
    fe.p_name = name;
    bta_mse_co_get_folder_entry(0x21, "/root/telecom", TRUE, &fe, BTA_MSE_CI_GET_FENTRY_EVT, 0);
    ASSERT_EQ(VMKIF_MSE_GET_FOLDER_ENTRY_EVT, g_sent.back().id);
    EXPECT_STREQ("/root/telecom", (const char*)g_sent.back().payload.data() + 4);
    EXPECT_EQ(1u, get32(g_sent.back().payload.data() + 516));
    std::vector<UINT8> rsp(544, 0);
    rsp[0] = 0x21;
    rsp[5] = 9;  // reference data
    strcpy((char*)rsp.data() + 13, "inbox");
    strcpy((char*)rsp.data() + 525, "20111229T040000");
    rsp[543] = 1;
    btapp_mse_ctrl(3, VMKIF_MSE_FOLDER_ENTRY_RSP, rsp.data(), (UINT16)rsp.size());
    // the server's own record is untouched: the answer is in the message
    EXPECT_STREQ("", name);
    ASSERT_EQ(1u, posted().size());
    EXPECT_EQ(BTA_MA_STATUS_OK, ci(0).status);
    EXPECT_STREQ("inbox", ci(0).u.fentry.name);
    EXPECT_EQ(9u, ci(0).u.fentry.rec.refdata);
    EXPECT_EQ(BTA_MSE_A_DIR | BTA_MSE_A_RDONLY, ci(0).u.fentry.rec.mode);
    // end of listing, and a short answer that is dropped
    bta_mse_co_get_folder_entry(0x21, "/root/telecom", FALSE, &fe, BTA_MSE_CI_GET_FENTRY_EVT, 0);
    btapp_mse_ctrl(3, VMKIF_MSE_FOLDER_ENTRY_RSP, rsp.data(), 20);
    EXPECT_EQ(1u, posted().size());
    rsp[4] = 2;
    btapp_mse_ctrl(3, VMKIF_MSE_FOLDER_ENTRY_RSP, rsp.data(), (UINT16)rsp.size());
    ASSERT_EQ(2u, posted().size());
    EXPECT_EQ(BTA_MA_STATUS_EOL, ci(1).status);
    // listing info: status 2 is an empty listing
    tBTA_MSE_MSG_LIST_PARAMS lp;
    memset(&lp, 0, sizeof lp);
    lp.max_list_cnt = 40;
    bta_mse_co_get_msg_list_info(0x21, "inbox", &lp, NULL, BTA_MSE_CI_GET_ML_INFO_EVT, 0);
    EXPECT_EQ(1078u, g_sent.back().payload.size());
    EXPECT_EQ(40, g_sent.back().payload[520]);
    std::vector<UINT8> info(27, 0);
    info[0] = 0x21;
    info[4] = 2;
    btapp_mse_ctrl(3, VMKIF_MSE_MSG_LIST_INFO_RSP, info.data(), (UINT16)info.size());
    ASSERT_EQ(3u, posted().size());
    EXPECT_EQ(BTA_MA_STATUS_OK, ci(2).status);
    EXPECT_EQ(0, ci(2).u.info.num_msg);
}

TEST_F(MseCo, GetMessageReadsTheFileInBlocksAndRemovesIt) {
    open(0x21);
    std::string path = gki_test::root() + "/data/m.txt";
    FILE* f = fopen(path.c_str(), "wb");
    std::string body(200, 'x');
    fwrite(body.data(), 1, body.size(), f);
    fclose(f);
    tBTA_MSE_GET_MSG_PARAM gp;
    memset(&gp, 0, sizeof gp);
    gp.fraction_request = 2;
    bta_mse_co_get_msg(0x21, &gp, TRUE, 100, NULL, BTA_MSE_CI_GET_MSG_EVT, 0);
    ASSERT_EQ(VMKIF_MSE_GET_MSG_EVT, g_sent.back().id);
    std::vector<UINT8> rsp(13, 0);
    rsp[0] = 0x21;
    for (char c : std::string("/data/m.txt")) rsp.push_back((UINT8)c);
    rsp.push_back(0);
    btapp_mse_ctrl(3, VMKIF_MSE_GET_MSG_RSP, rsp.data(), (UINT16)rsp.size());
    ASSERT_EQ(1u, posted().size());
    EXPECT_STREQ("/data/m.txt", ci(0).u.file);
    UINT8 buf[100];
    UINT16 filled = 0;
    BOOLEAN final = TRUE;
    EXPECT_EQ(BTA_MA_STATUS_OK, bta_mse_co_get_msg_file(0x21, "/data/m.txt", 100, buf, &filled, &final));
    EXPECT_EQ(100, filled);
    EXPECT_FALSE(final);
    bta_mse_co_get_msg(0x21, &gp, FALSE, 100, buf, BTA_MSE_CI_GET_MSG_EVT, 0);
    EXPECT_EQ(100, ci(1).filled);
    EXPECT_EQ(0, ci(1).multi_pkt);
    bta_mse_co_get_msg(0x21, &gp, FALSE, 100, buf, BTA_MSE_CI_GET_MSG_EVT, 0);
    EXPECT_EQ(0, ci(2).filled);
    EXPECT_EQ(1, ci(2).multi_pkt);
    EXPECT_FALSE(std::filesystem::exists(path));
    // names that leave their folders, and missing files, fail
    EXPECT_EQ(BTA_MA_STATUS_FAIL, bta_mse_co_get_msg_file(0x21, "/data/../etc/x", 100, buf, &filled, &final));
    EXPECT_EQ(BTA_MA_STATUS_FAIL, bta_mse_co_get_msg_file(0x21, "data/m.txt", 100, buf, &filled, &final));
    EXPECT_EQ(BTA_MA_STATUS_FAIL, bta_mse_co_get_msg_file(0x21, "/data/none", 100, buf, &filled, &final));
}

TEST_F(MseCo, InstancesStartStopAndFailedStartsAreFreed) {
    std::vector<UINT8> req(563, 0);
    strcpy((char*)req.data(), "SMS");
    strcpy((char*)req.data() + 50, "/root");
    req[562] = 0x06;
    btapp_mse_ctrl(3, VMKIF_MSE_START_REQ, req.data(), (UINT16)req.size());
    // the first start enables the server and waits for it
    ASSERT_EQ(1u, posted().size());
    EXPECT_EQ(BTA_MSE_API_ENABLE_EVT, ((BT_HDR*)posted()[0].data())->event);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    btapp_mse_callback(BTA_MSE_ENABLE_EVT, &ev);
    ASSERT_EQ(2u, posted().size());
    const tBTA_MSE_API_START& st = *(const tBTA_MSE_API_START*)posted()[1].data();
    EXPECT_EQ(BTA_MSE_API_START_EVT, st.hdr.event);
    EXPECT_STREQ("SMS", st.servname);
    EXPECT_EQ(0x06, st.sup_msg_type);
    EXPECT_EQ(0x37, st.sec_mask);
    UINT8 id = st.mas_inst_id;
    // the server could not start it: a failed started event, and the record is free again
    ev.start.status = BTA_MA_STATUS_NO_RESOURCE;
    ev.start.mas_instance_id = id;
    btapp_mse_callback(BTA_MSE_START_EVT, &ev);
    ASSERT_EQ(VMKIF_MSE_STARTED_EVT, g_sent.back().id);
    EXPECT_EQ(1, g_sent.back().payload[51]);
    posted().clear();
    btapp_mse_ctrl(3, VMKIF_MSE_START_REQ, req.data(), (UINT16)req.size());
    ASSERT_EQ(1u, posted().size());  // started anew, not answered "already running"
    EXPECT_EQ(BTA_MSE_API_START_EVT, ((BT_HDR*)posted()[0].data())->event);
    id = ((const tBTA_MSE_API_START*)posted()[0].data())->mas_inst_id;
    ev.start.status = BTA_MA_STATUS_OK;
    ev.start.mas_instance_id = id;
    btapp_mse_callback(BTA_MSE_START_EVT, &ev);
    EXPECT_EQ(0, g_sent.back().payload[51]);
    EXPECT_STREQ("SMS", (const char*)g_sent.back().payload.data());
    EXPECT_EQ(id, get32(g_sent.back().payload.data() + 53));
    // a repeat is answered at once as running
    posted().clear();
    btapp_mse_ctrl(3, VMKIF_MSE_START_REQ, req.data(), (UINT16)req.size());
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(0, g_sent.back().payload[51]);
    // stop
    ev.stop.status = 0;
    btapp_mse_callback(BTA_MSE_STOP_EVT, &ev);
    ASSERT_EQ(VMKIF_MSE_STOPPED_EVT, g_sent.back().id);
    EXPECT_EQ(6u, g_sent.back().payload.size());
    // a short start request is refused
    btapp_mse_ctrl(3, VMKIF_MSE_START_REQ, req.data(), 10);
    EXPECT_EQ(1, g_sent.back().payload[51]);
}

TEST_F(MseCo, TheEleventhClientIsClosed) {
    for (UINT16 k = 0; k < 10; k++) open((UINT16)(0x40 + k));
    EXPECT_EQ(10u, g_sent.size());
    const Sent& o = g_sent[0];
    EXPECT_EQ(VMKIF_MSE_OPEN_EVT, o.id);
    EXPECT_EQ(256u, o.payload.size());
    EXPECT_STREQ("0x00:0x11:0x22:0x33:0x44:0x55", (const char*)o.payload.data() + 8);
    posted().clear();
    open(0x4A);
    EXPECT_EQ(10u, g_sent.size());  // not reported to the framework
    ASSERT_EQ(1u, posted().size());
    const tBTA_MSE_API_INST& c = *(const tBTA_MSE_API_INST*)posted()[0].data();
    EXPECT_EQ(BTA_MSE_API_MA_CLOSE_EVT, c.hdr.event);
    EXPECT_EQ(0x4A, c.session);
    // a closed session frees its record for the next client
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.ma_close.mas_session_id = 0x40;
    btapp_mse_callback(BTA_MSE_MA_CLOSE_EVT, &ev);
    EXPECT_EQ(VMKIF_MSE_CLOSE_EVT, g_sent.back().id);
    open(0x4B);
    EXPECT_EQ(VMKIF_MSE_OPEN_EVT, g_sent.back().id);
}

}  // namespace
