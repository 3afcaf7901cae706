// The device manager's call-outs as the adaptation answers them, the call-ins, and the
// SUB_DM command subsystem's controller commands.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bta_sys_int.h"
#include "btapp_dm_co.h"
#include "stack_test.h"
#include "gki_test_env.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "btapp_bts.h"
#include "btapp_dm_methods.h"
#include "btui.h"
#include "dtun.h"
#include "sdp_int.h"
#include "vmk_if_server.h"

// one Java socket, on RFCOMM handle 7, server channel 5
int btapp_bts_convert_rc_chan_to_scn(UINT16 rc_handle) {
    return rc_handle == 7 ? 5 : -1;
}

namespace {

// the device manager's local events 20 and 21
constexpr UINT16 BTA_DM_CI_IO_REQ_EVT = (1 << 8) | 20, BTA_DM_CI_RMT_OOB_EVT = (1 << 8) | 21;

class DmCo : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_cb.task_id = BTU_TASK;
        btui_init_device_db();
        memset(&btui_cb, 0, sizeof btui_cb);
        btapp_dm_sp_auth_req = BTAPP_AUTH_SPGB_NO;
        btu_cb.cmd_ctrl[0].credits = 50;
        credits_ = 50;
    }
    void TearDown() override {
        BT_HDR* p;
        while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2)) != nullptr) GKI_freebuf(p);
        BtmStack::TearDown();
    }
    // a SUB_DM control frame as the server hands it over: the handler gets its payload
    void dm_cmd(UINT16 id, const std::vector<UINT8>& payload) {
        std::vector<UINT8> f(6 + payload.size());
        UINT16 len = (UINT16)(2 + payload.size());
        f[0] = (UINT8)id;
        f[1] = (UINT8)(id >> 8);
        f[2] = (UINT8)len;
        f[3] = (UINT8)(len >> 8);
        f[4] = SUB_DM;
        memcpy(f.data() + 6, payload.data(), payload.size());
        btapp_dm_on_rx_ctrl(0, id, f.data() + 6);
    }
};

TEST_F(DmCo, IoRequestAuthenticationFollowsTheConfiguration) {
    BD_ADDR known = {0, 0x1B, 0xDC, 0, 0, 1}, unknown = {0, 0x1B, 0xDC, 0, 0, 2};
    ASSERT_NE(nullptr, btui_alloc_device_record(known));
    struct {
        const char* what;
        UINT8 cfg;
        const UINT8* bd;
        bool dd_bond;
        UINT8 auth_in, auth_out;
    } cases[] = {
        {"no bonding configured", 0, known, false, 5, 0},
        {"MITM only configured", 1, unknown, false, 4, 1},
        {"general bonding, known peer", 4, known, false, 1, 5},
        {"general bonding, known peer, no MITM asked", 4, known, false, 0, 4},
        {"general bonding, unknown peer: as the core said", 4, unknown, false, 3, 3},
        {"dedicated bond of ours", 4, known, true, 0, 3},
        {"dedicated bond, configuration 2", 2, known, true, 0, 2},
        {"other configuration without a dedicated bond", 5, unknown, false, 1, 1},
        {"other configuration, dedicated bond", 5, unknown, true, 0, 3},
    };
    for (auto& c : cases) {
        btapp_dm_sp_auth_req = c.cfg;
        btapp_dm_dd_bond_end(c.bd);
        btapp_dm_dd_bond_end(known);
        btapp_dm_dd_bond_end(unknown);
        if (c.dd_bond) btapp_dm_proc_io_rsp(c.bd, 1, 2); /* the peer asked for dedicated bonding */
        UINT8 io = 1, oob = 9, auth = c.auth_in;
        bta_dm_co_io_req((UINT8*)c.bd, &io, &oob, &auth, TRUE);
        EXPECT_EQ(c.auth_out, auth) << c.what;
        EXPECT_EQ(1, io) << c.what << ": the core's IO capability stays";
        EXPECT_EQ(0, oob) << c.what << ": no OOB data held";
    }
    // held local OOB data, and the remote-OOB peer
    btapp_dm_sp_auth_req = 4;
    UINT8 c16[16] = {1, 2, 3, 4}, r16[16] = {5};
    bta_dm_co_loc_oob(TRUE, c16, r16);
    UINT8 io = 1, oob = 0, auth = 0;
    bta_dm_co_io_req(unknown, &io, &oob, &auth, TRUE);
    EXPECT_EQ(1, oob);
}

TEST_F(DmCo, LocalOobDataIsKeptUntilUsed) {
    UINT8 c1[16], r1[16], c2[16], r2[16];
    memset(c1, 0x11, 16);
    memset(r1, 0x22, 16);
    memset(c2, 0x33, 16);
    memset(r2, 0x44, 16);
    bta_dm_co_loc_oob(TRUE, c1, r1);
    EXPECT_EQ(0, memcmp(btui_cb.loc_oob_c, c1, 16));
    bta_dm_co_loc_oob(TRUE, c2, r2);
    EXPECT_EQ(0, memcmp(btui_cb.loc_oob_c, c1, 16)) << "the second read replaced held data";
    EXPECT_EQ(0, memcmp(btui_cb.loc_oob_r, r1, 16));
}

TEST_F(DmCo, RemoteOobIsAnsweredThroughTheCallIn) {
    UINT8 c1[16], r1[16];
    memset(c1, 0x11, 16);
    memset(r1, 0x22, 16);
    bta_dm_co_loc_oob(TRUE, c1, r1);
    BD_ADDR peer = {0, 0x1B, 0xDC, 0, 0, 3};
    bta_dm_co_rmt_oob(peer);
    EXPECT_EQ(0, memcmp(btui_cb.oob_bdaddr, peer, BD_ADDR_LEN));
    BT_HDR* p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(BTA_DM_CI_RMT_OOB_EVT, p->event);
    const UINT8* d = (const UINT8*)(p + 1);
    EXPECT_EQ(0, memcmp(d, peer, BD_ADDR_LEN));
    EXPECT_EQ(0, memcmp(d + 6, c1, 16));
    EXPECT_EQ(0, memcmp(d + 22, r1, 16));
    EXPECT_EQ(1, d[38]);
    GKI_freebuf(p);
    EXPECT_EQ(1, bta_dm_ci_io_req(peer, 3, 0, 4));
    p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(BTA_DM_CI_IO_REQ_EVT, p->event);
    GKI_freebuf(p);
}

TEST_F(DmCo, CompressionWorkAreasPerProfile) {
    UINT8* seen[4];
    UINT8 ids[4] = {6, 7, 8, 10};
    for (int i = 0; i < 4; i++) {
        UINT8* m = nullptr;
        UINT32 n = 0;
        ASSERT_TRUE(bta_dm_co_get_compress_memory(ids[i], &m, &n)) << (int)ids[i];
        EXPECT_EQ(26000u, n);
        seen[i] = m;
        for (int j = 0; j < i; j++) EXPECT_NE(seen[j], m) << "areas shared";
    }
    UINT8* m = nullptr;
    UINT32 n = 0;
    EXPECT_FALSE(bta_dm_co_get_compress_memory(5, &m, &n));
}

TEST_F(DmCo, PeekPokeBecomesTheVendorCommand) {
    // total 13: cmd, sub_cmd, access type, address, 4 data bytes
    dm_cmd(0x11A6, {13, 0, 0, 0, 0x3F, 0, 10, 0, 1, 0x78, 0x56, 0x34, 0x12, 0xA, 0xB, 0xC, 0xD});
    auto s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(0xFC0A, s[0].op);
    EXPECT_EQ((std::vector<UINT8>{1, 0x78, 0x56, 0x34, 0x12, 0xA, 0xB, 0xC, 0xD}), s[0].params);
    struct {
        const char* what;
        std::vector<UINT8> payload;
    } refused[] = {
        {"total below 9", {8, 0, 0, 0, 0x3F, 0, 10, 0, 1, 0, 0, 0, 0}},
        {"total beyond the frame", {20, 0, 0, 0, 0x3F, 0, 10, 0, 1, 0, 0, 0, 0}},
        {"unknown sub_cmd", {13, 0, 0, 0, 0x3F, 0, 11, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"unknown cmd", {13, 0, 0, 0, 0x40, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"header cut", {13, 0, 0, 0, 0x3F}},
    };
    for (auto& r : refused) {
        dm_cmd(0x11A6, r.payload);
        EXPECT_TRUE(sent().empty()) << r.what;
    }
    dm_cmd(0x11A7, {13, 0, 0, 0, 0x3F, 0, 10, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(sent().empty()) << "another message id";
}

TEST_F(DmCo, SecurityModeBelowSixElseZero) {
    // 7 becomes 0, which the core refuses as no mode: the mode stays
    struct {
        UINT8 sub;
        UINT8 want;
    } cases[] = {{3, 3}, {7, 0xEE}, {1, 1}, {6, 0xEE}};
    for (auto& c : cases) {
        btm_cb.security_mode = 0xEE;
        dm_cmd(0x11A6, {4, 0, 0, 0, 0x00, 0x10, c.sub, 0});
        EXPECT_EQ(c.want, btm_cb.security_mode) << (int)c.sub;
        sent();
    }
}

TEST_F(DmCo, JavaServiceRecordNeedsItsSocketsChannel) {
    sdp_init();  // SDP registers its record calls with the device manager, as at start-up
    auto method18 = [](UINT16 rc, UINT16 uuid16) {
        std::vector<UINT8> m = {DTUN_METHOD_DM_ADD_SDP_REC, 0, 0, 0, (UINT8)rc, (UINT8)(rc >> 8), 1, 0, 0, 0};
        UINT8 uuid[16] = {
            0,    0,   (UINT8)(uuid16 >> 8), (UINT8)uuid16, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B,
            0x34, 0xFB};
        m.insert(m.end(), uuid, uuid + 16);
        for (char c : std::string("chat")) m.push_back((UINT8)c);
        m.push_back(0);
        m[2] = (UINT8)(m.size() - 4);
        btapp_dm_AddSdpRec(m.data());
    };
    UINT16 before = sdp_cb.server_db.num_records;
    method18(8, 0x1101);  // no Java socket owns it: nothing registered
    EXPECT_EQ(before, sdp_cb.server_db.num_records);
    method18(7, 0x1101);
    ASSERT_EQ(before + 1, sdp_cb.server_db.num_records);
    tSDP_RECORD* r = &sdp_cb.server_db.record[sdp_cb.server_db.num_records - 1];
    tSDP_ATTRIBUTE* pl = sdp_db_find_attr_in_rec(r, 0x0004, 0x0004);
    ASSERT_NE(nullptr, pl);
    // the protocol list ends with RFCOMM on the socket's channel
    EXPECT_EQ(5, pl->value_ptr[pl->len - 1]);
    SDP_DeleteRecord(r->record_handle);
}

TEST_F(DmCo, FileWriteAndActionCallOutsAnswer) {
    auto take = [] { return (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2); };
    const UINT8 data[32] = {1, 2, 3};
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    struct {
        int fd;
        UINT16 want;
    } cases[] = {{full, BTA_FS_CO_ENOSPACE}, {-1, BTA_FS_CO_FAIL}};
    for (auto& c : cases) {
        bta_fs_co_write(c.fd, data, sizeof data, 0x0814, 0, 4);
        BT_HDR* p = take();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0x0814, p->event);
        EXPECT_EQ(c.want, ((tBTA_FS_CI_WRITE_MSG*)p)->status);
        EXPECT_EQ(c.fd, ((tBTA_FS_CI_WRITE_MSG*)p)->fd);
        GKI_freebuf(p);
    }
    close(full);
    UINT8 perms[3] = {0};
    bta_fs_co_copy("/a", "/b", perms, 0x0816, 4);
    bta_fs_co_rename("/a", "/b", perms, 0x0817, 4);
    bta_fs_co_set_perms("/a", perms, 0x0818, 4);
    for (UINT16 evt : {0x0816, 0x0817, 0x0818}) {
        BT_HDR* p = take();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(evt, p->event);
        EXPECT_EQ(BTA_FS_CO_FAIL, ((tBTA_FS_CI_STATUS_MSG*)p)->status);
        GKI_freebuf(p);
    }
    EXPECT_EQ(nullptr, take());
}

// A listing shows folders, and plain files only when the browse list names them; links
// and FIFOs never; an abandoned listing gives back its descriptors.
TEST_F(DmCo, FolderListingFollowsTheBrowseList) {
    auto take = [] { return (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2); };
    const std::string dir = gki_test::root() + "/listing";
    const std::string bl = gki_test::root() + "/data/misc/bluetoothd";
    ASSERT_EQ(
        0,
        system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/s1' '" + dir + "/s2' '" + bl + "'").c_str()));
    for (const char* f : {"a.txt", "b.jpg", "c.txt", "a.tx"}) {
        int fd = open((dir + "/" + f).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(3, write(fd, "abc", 3));
        close(fd);
    }
    struct timespec ts[2] = {{1299334029, 0}, {1299334029, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/a.txt").c_str(), ts, 0));
    ASSERT_EQ(0, symlink("a.txt", (dir + "/l").c_str()));
    ASSERT_EQ(0, mkfifo((dir + "/f").c_str(), 0644));
    int bfd = open((bl + "/browselist.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(bfd, 0);
    const char list[] = "a.txt\nb.jpg\nl\nf\n";
    ASSERT_EQ((ssize_t)strlen(list), write(bfd, list, strlen(list)));
    close(bfd);

    auto list_all = [&](std::map<std::string, tBTA_FS_DIRENTRY>* got) {
        char name[256];
        tBTA_FS_DIRENTRY e;
        memset(&e, 0, sizeof e);
        e.p_name = name;
        bta_fs_co_getdirentry(dir.c_str(), TRUE, &e, 0x0815, 4);
        EXPECT_STREQ(".", name);
        EXPECT_EQ(nullptr, take());  // the first entry waits for the framework
        for (int i = 0; i < 20; i++) {
            bta_fs_co_getdirentry(dir.c_str(), FALSE, &e, 0x0815, 4);
            BT_HDR* p = take();
            EXPECT_NE(nullptr, p);
            if (p == nullptr) return;
            UINT16 st = ((tBTA_FS_CI_STATUS_MSG*)p)->status;
            GKI_freebuf(p);
            if (st == BTA_FS_CO_EODIR) {
                EXPECT_EQ(nullptr, e.refdata);
                return;
            }
            EXPECT_EQ(BTA_FS_CO_OK, st);
            (*got)[name] = e;
        }
        ADD_FAILURE() << "listing did not end";
    };
    std::map<std::string, tBTA_FS_DIRENTRY> got;
    list_all(&got);
    std::set<std::string> names;
    for (auto& kv : got) names.insert(kv.first);
    EXPECT_EQ((std::set<std::string>{".", "..", "s1", "s2", "a.txt", "b.jpg"}), names);
    EXPECT_EQ(BTA_FS_A_DIR, got["s1"].mode);
    EXPECT_EQ(BTA_FS_A_RDONLY, got["a.txt"].mode);
    EXPECT_EQ(3u, got["a.txt"].filesize);
    EXPECT_STREQ("20110305T140709Z", got["a.txt"].crtime);

    // without a browse list only folders
    ASSERT_EQ(0, unlink((bl + "/browselist.txt").c_str()));
    got.clear();
    list_all(&got);
    names.clear();
    for (auto& kv : got) names.insert(kv.first);
    EXPECT_EQ((std::set<std::string>{".", "..", "s1", "s2"}), names);

    // a missing folder ends at once
    char name[256];
    tBTA_FS_DIRENTRY e;
    memset(&e, 0, sizeof e);
    e.p_name = name;
    bta_fs_co_getdirentry((dir + "/none").c_str(), FALSE, &e, 0x0815, 4);
    BT_HDR* p = take();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(BTA_FS_CO_EODIR, ((tBTA_FS_CI_STATUS_MSG*)p)->status);
    GKI_freebuf(p);

    // 200 abandoned listings leave no descriptor behind
    auto fds = [] {
        int n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d)) n++;
            closedir(d);
        }
        return n;
    };
    int before = fds();
    for (int i = 0; i < 200; i++) {
        bta_fs_co_getdirentry(dir.c_str(), TRUE, &e, 0x0815, 4);
        bta_fs_co_getdirentry(dir.c_str(), FALSE, &e, 0x0815, 4);
        p = take();
        ASSERT_NE(nullptr, p);
        GKI_freebuf(p);
        ASSERT_NE(nullptr, e.refdata);
        bta_fs_co_dir_release(&e);
        EXPECT_EQ(nullptr, e.refdata);
    }
    EXPECT_EQ(before, fds());
}

// Opening a FIFO, a folder or a link answers failure at once instead of blocking.
TEST_F(DmCo, FileOpenRefusesSpecialFiles) {
    auto take = [] { return (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2); };
    const std::string dir = gki_test::root() + "/opens";
    ASSERT_EQ(0, system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/d'").c_str()));
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
    ASSERT_EQ(0, symlink("d", (dir + "/l").c_str()));
    int fd = open((dir + "/plain").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(2, write(fd, "ab", 2));
    close(fd);
    struct {
        const char* name;
        UINT16 status;
    } cases[] = {{"fifo", BTA_FS_CO_FAIL},
                 {"d", BTA_FS_CO_FAIL},
                 {"l", BTA_FS_CO_FAIL},
                 {"missing", BTA_FS_CO_FAIL},
                 {"plain", BTA_FS_CO_OK}};
    for (auto& c : cases) {
        bta_fs_co_open(("/opens/" + std::string(c.name)).c_str(), 0, 0, 0x0812, 4);
        BT_HDR* p = take();
        ASSERT_NE(nullptr, p) << c.name;
        tBTA_FS_CI_OPEN_EVT* o = (tBTA_FS_CI_OPEN_EVT*)p;
        EXPECT_EQ(c.status, o->status) << c.name;
        if (c.status == BTA_FS_CO_OK) {
            EXPECT_EQ(2u, o->file_size);
            EXPECT_GE(o->fd, 0);
            bta_fs_co_close(o->fd, 4);
        } else {
            EXPECT_LT(o->fd, 0) << c.name;
        }
        GKI_freebuf(p);
    }
}

TEST_F(DmCo, FileSystemCallInsPostTheProfilesEvent) {
    auto take = [] { return (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2); };
    bta_fs_ci_open(7, 0, 1234, 0x0812);
    BT_HDR* p = take();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0x0812, p->event);
    tBTA_FS_CI_OPEN_MSG* o = (tBTA_FS_CI_OPEN_MSG*)p;
    EXPECT_EQ(0, o->status);
    EXPECT_EQ(1234u, o->file_size);
    EXPECT_EQ(7, o->fd);
    GKI_freebuf(p);
    bta_fs_ci_read(7, 100, 4, 0x0813);
    p = take();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(4, ((tBTA_FS_CI_READ_MSG*)p)->status);
    EXPECT_EQ(100, ((tBTA_FS_CI_READ_MSG*)p)->num_read);
    GKI_freebuf(p);
    struct {
        UINT16 evt, want;
    } dir[] = {{0xFFFF, 0x0807}, {0x0815, 0x0815}};
    for (auto& c : dir) {
        bta_fs_ci_direntry(2, c.evt);
        p = take();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.want, p->event);
        EXPECT_EQ(2, ((tBTA_FS_CI_STATUS_MSG*)p)->status);
        GKI_freebuf(p);
    }
    bta_fs_ci_action(1, 0x0816);
    p = take();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0x0816, p->event);
    GKI_freebuf(p);
    EXPECT_EQ(nullptr, take());
}

}  // namespace
