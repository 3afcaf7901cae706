// The extended inquiry response as it reaches the controller: the Write Extended Inquiry
// Response command taken from the transport's mailbox and walked element by element.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "bta_dm_int.h"
#include "stack_test.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

namespace {

std::mutex g_log_mu;
std::vector<std::string> g_log;

void log_hook(int, const char*, const char* line, void*) {
    std::lock_guard<std::mutex> l(g_log_mu);
    g_log.push_back(line);
}

bool logged(const std::string& text) {
    std::lock_guard<std::mutex> l(g_log_mu);
    for (auto& s : g_log)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

struct Elem {
    UINT8 type;
    std::vector<UINT8> data;
};

class Eir : public BtmStack {
  protected:
    void SetUp() override {
        BtmStack::SetUp();
        btm_cb.devcb.local_features[6] |= 0x01; /* the controller takes EIR */
        credits_ = 8;                           /* every write goes out at once */
        cc(0x0000);
        sent();
        memset(&bta_dm_cb, 0, sizeof bta_dm_cb);
        g_log.clear();
        platform_log_set_hook(log_hook, nullptr);
    }
    void TearDown() override {
        platform_log_set_hook(nullptr, nullptr);
        if (bta_dm_cb.p_qntr_spec) GKI_freebuf(bta_dm_cb.p_qntr_spec);
        bta_dm_cb.p_qntr_spec = nullptr;
        BtmStack::TearDown();
    }
    // the last EIR written, as 240 bytes; empty when none was written
    std::vector<UINT8> written() {
        std::vector<UINT8> eir;
        for (auto& c : sent())
            if (c.op == 0x0C52) {
                EXPECT_EQ(241u, c.params.size());
                EXPECT_EQ(1, c.params[0]);  // FEC required
                eir.assign(c.params.begin() + 1, c.params.end());
            }
        cc(0x0C52);  // credits for the next one
        return eir;
    }
    static std::vector<Elem> walk(const std::vector<UINT8>& eir) {
        std::vector<Elem> out;
        size_t i = 0;
        while (i < eir.size() && eir[i] != 0) {
            size_t len = eir[i];
            EXPECT_LE(i + 1 + len, eir.size()) << "element runs past the data";
            if (i + 1 + len > eir.size()) break;
            out.push_back({eir[i + 1], std::vector<UINT8>(eir.begin() + i + 2, eir.begin() + i + 1 + len)});
            i += 1 + len;
        }
        return out;
    }
    static const Elem* find(const std::vector<Elem>& el, UINT8 type) {
        for (auto& e : el)
            if (e.type == type) return &e;
        return nullptr;
    }
    static std::vector<UINT16> u16s(const Elem* e) {
        std::vector<UINT16> v;
        for (size_t i = 0; e && i + 1 < e->data.size(); i += 2)
            v.push_back((UINT16)(e->data[i] | (e->data[i + 1] << 8)));
        return v;
    }
    static void add_services(int n) {
        // the first n entries of the core's table, by their UUIDs
        static const UINT16 tbl[] = {
            0x1000, 0x1101, 0x1102, 0x1103, 0x1104, 0x1105, 0x1106, 0x1107, 0x1108, 0x1109, 0x110A, 0x110B,
            0x110C, 0x110E, 0x1110, 0x1111, 0x1112, 0x1115, 0x1116, 0x1117, 0x1118, 0x111A, 0x111B, 0x111C,
            0x111D, 0x111E, 0x111F, 0x1120, 0x1122, 0x1123, 0x1124, 0x1125, 0x1126, 0x1127, 0x112D, 0x112E,
            0x112F, 0x1130, 0x1131, 0x1200, 0x1303, 0x1304, 0x1132, 0x1133, 0x1401, 0x1402};
        for (int i = 0; i < n; i++) BTM_AddEirService(bta_dm_cb.eir_uuid, tbl[i]);
    }
    void custom(UINT8 add, UINT16 len, UINT32 v, UINT8 fill = 0) {
        tBTA_DM_API_UPDATE_EIR_UUID m;
        memset(&m, 0, sizeof m);
        m.is_add = add;
        m.uuid.len = len;
        if (len == 2) m.uuid.uu.uuid16 = (UINT16)v;
        if (len == 4) m.uuid.uu.uuid32 = v;
        if (len == 16)
            for (int i = 0; i < 16; i++) m.uuid.uu.uuid128[i] = (UINT8)(fill + i);
        bta_dm_update_eir_uuid(&m);
        written();
    }
};

TEST_F(Eir, NameKeptOrShortened) {
    struct {
        size_t name_len;
        int services;
        UINT8 want_type;
        size_t want_len;
    } cases[] = {
        {60, 0, 0x09, 60},   {50, 46, 0x09, 50},  {130, 0, 0x09, 130}, {128, 46, 0x09, 128},
        {129, 46, 0x08, 50}, {220, 0, 0x09, 220}, {221, 0, 0x08, 50},  {248, 3, 0x08, 50},
    };
    for (auto& c : cases) {
        memset(bta_dm_cb.eir_uuid, 0, sizeof bta_dm_cb.eir_uuid);
        add_services(c.services);
        std::string name(c.name_len, 'n');
        bta_dm_set_eir(name.c_str());
        auto el = walk(written());
        ASSERT_FALSE(el.empty());
        EXPECT_EQ(c.want_type, el[0].type) << c.name_len << "/" << c.services;
        EXPECT_EQ(c.want_len, el[0].data.size()) << c.name_len << "/" << c.services;
        EXPECT_EQ((size_t)c.services, u16s(find(el, 0x03)).size()) << c.name_len;
    }
    EXPECT_TRUE(logged("BTA EIR: local name is shortened"));
}

TEST_F(Eir, NoNameStillWritesTheNameElement) {
    btm_cb.local_name[0] = 0;
    bta_dm_set_eir(nullptr);
    auto eir = written();
    ASSERT_EQ(240u, eir.size());
    EXPECT_EQ(1, eir[0]);
    EXPECT_EQ(0x09, eir[1]);
    // then the three empty, complete UUID lists and the end
    EXPECT_EQ((std::vector<UINT8>{1, 0x03, 1, 0x05, 1, 0x07, 0}),
              std::vector<UINT8>(eir.begin() + 2, eir.begin() + 9));
}

TEST_F(Eir, LocalNameReadFromTheCore) {
    strcpy(btm_cb.local_name, "phone");
    add_services(2);
    bta_dm_set_eir(nullptr);
    auto el = walk(written());
    ASSERT_GE(el.size(), 2u);
    EXPECT_EQ(std::string("phone"), std::string(el[0].data.begin(), el[0].data.end()));
    EXPECT_EQ((std::vector<UINT16>{0x1000, 0x1101}), u16s(find(el, 0x03)));
}

TEST_F(Eir, Uuid128ListFitsTheRoomLeft) {
    custom(1, 16, 0, 0x10);
    custom(1, 16, 0, 0x20);
    custom(1, 16, 0, 0x30);
    struct {
        size_t name_len;
        UINT8 want_type;
        size_t want_n;
    } cases[] = {{100, 0x07, 3}, {168, 0x07, 3}, {169, 0x06, 2}, {200, 0x06, 1}, {210, 0x06, 0}};
    for (auto& c : cases) {
        g_log.clear();
        std::string name(c.name_len, 'x');
        bta_dm_set_eir(name.c_str());
        auto el = walk(written());
        const Elem* e = find(el, c.want_type);
        ASSERT_NE(nullptr, e) << c.name_len;
        EXPECT_EQ(16 * c.want_n, e->data.size()) << c.name_len;
        if (c.want_n) {
            EXPECT_EQ(0x1F, e->data[0]);  // least significant byte first
        }
        EXPECT_EQ(c.want_type == 0x06, logged("BTA EIR: UUID 128-bit list is truncated")) << c.name_len;
    }
}

TEST_F(Eir, CustomUuidsJoinTheListsAndTruncateThe16BitOne) {
    add_services(8);
    custom(1, 2, 0xFE01);
    custom(1, 2, 0xFE02);
    custom(1, 2, 0xFE03);
    custom(1, 4, 0x12345678);
    bta_dm_set_eir("a");
    auto el = walk(written());
    auto u = u16s(find(el, 0x03));
    ASSERT_EQ(11u, u.size());
    EXPECT_EQ(0xFE03, u.back());
    const Elem* e32 = find(el, 0x05);
    ASSERT_NE(nullptr, e32);
    EXPECT_EQ((std::vector<UINT8>{0x78, 0x56, 0x34, 0x12}), e32->data);

    // room 22 after a 200-character name: 10 UUIDs fit, the 11th does not
    bta_dm_set_eir(std::string(200, 'y').c_str());
    el = walk(written());
    EXPECT_EQ(nullptr, find(el, 0x03));
    EXPECT_EQ(10u, u16s(find(el, 0x02)).size());
    EXPECT_TRUE(logged("BTA EIR: UUID 16-bit list is truncated"));
}

TEST_F(Eir, CustomSlotsAddRemoveDuplicateAndFull) {
    custom(1, 2, 0xFE10);
    custom(1, 2, 0xFE10);
    EXPECT_TRUE(logged("UUID is already added for EIR"));
    int used = 0;
    for (auto& s : bta_dm_cb.custom_uuid) used += s.len != 0;
    EXPECT_EQ(1, used);
    for (UINT16 i = 1; i < BTA_EIR_SERVER_NUM_CUSTOM_UUID; i++) custom(1, 2, 0xFE10 + i);
    EXPECT_FALSE(logged("No space to add UUID for EIR"));
    custom(1, 2, 0xFEFF);
    EXPECT_TRUE(logged("No space to add UUID for EIR"));
    custom(0, 2, 0xFE13);
    custom(0, 2, 0xFE13);
    EXPECT_TRUE(logged("UUID is not found for EIR"));
    bta_dm_set_eir("a");
    auto u = u16s(find(walk(written()), 0x03));
    EXPECT_EQ(7u, u.size());
    for (auto x : u) EXPECT_NE(0xFE13, x);
}

TEST_F(Eir, ProfileServicesFollowTheListener) {
    strcpy(btm_cb.local_name, "p");
    bta_dm_eir_update_uuid(0x1105, TRUE);
    EXPECT_EQ((std::vector<UINT16>{0x1105}), u16s(find(walk(written()), 0x03)));
    bta_dm_eir_update_uuid(0x1101, TRUE);
    EXPECT_EQ((std::vector<UINT16>{0x1101, 0x1105}), u16s(find(walk(written()), 0x03)));
    bta_dm_eir_update_uuid(0x1105, FALSE);
    EXPECT_EQ((std::vector<UINT16>{0x1101}), u16s(find(walk(written()), 0x03)));
    bta_dm_eir_update_uuid(0xABCD, TRUE);  // not a service the core knows: nothing is written
    EXPECT_TRUE(written().empty());
}

TEST_F(Eir, NothingWrittenWhileAGuardTimerRuns) {
    bta_dm_cb.app_ready_timer_running = 1;
    bta_dm_set_eir("a");
    EXPECT_TRUE(written().empty());
    bta_dm_app_ready_timer_cback(&bta_dm_cb.app_ready_timer, 0);
    EXPECT_FALSE(written().empty());
    bta_dm_cb.disable_timer_running = 1;
    bta_dm_set_eir("a");
    EXPECT_TRUE(written().empty());
}

TEST_F(Eir, VendorAwareItems) {
    const UINT8 a[] = {1, 2, 3}, b[] = {9};
    EXPECT_EQ(0, bta_dm_eir_remove_qntr_spec(0x10, 3, a));
    EXPECT_TRUE(logged("bta_dm_eir_remove_qntr_spec(): No QNTR Aware data"));
    EXPECT_EQ(1, bta_dm_eir_add_qntr_spec(0x10, 3, a));
    written();
    EXPECT_EQ(1, bta_dm_eir_add_qntr_spec(0x20, 1, b));
    written();
    bta_dm_set_eir("a");
    auto el = walk(written());
    const Elem* m = find(el, 0xFF);
    ASSERT_NE(nullptr, m);
    std::vector<UINT8> want = {(UINT8)(VMK_MAKER_COMPANY_ID & 0xFF),
                               (UINT8)(VMK_MAKER_COMPANY_ID >> 8),
                               0x10,
                               3,
                               1,
                               2,
                               3,
                               0x20,
                               1,
                               9};
    EXPECT_EQ(want, m->data);

    EXPECT_EQ(0, bta_dm_eir_remove_qntr_spec(0x10, 2, a));
    EXPECT_TRUE(logged("bta_dm_eir_remove_qntr_spec(): Not found"));
    EXPECT_EQ(1, bta_dm_eir_remove_qntr_spec(0x10, 3, a));
    el = walk(written());
    m = find(el, 0xFF);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ((std::vector<UINT8>{want[0], want[1], 0x20, 1, 9}), m->data);
    EXPECT_EQ(1, bta_dm_eir_remove_qntr_spec(0x20, 1, b));
    EXPECT_EQ(nullptr, bta_dm_cb.p_qntr_spec);
    EXPECT_EQ(nullptr, find(walk(written()), 0xFF));
}

TEST_F(Eir, VendorAwareBlockRefusesTooMuch) {
    UINT8 big[200];
    memset(big, 0x77, sizeof big);
    EXPECT_EQ(1, bta_dm_eir_add_qntr_spec(1, 200, big));  // total 202
    EXPECT_EQ(1, bta_dm_eir_add_qntr_spec(2, 33, big));   // 202 + 33 = 235: total 237
    EXPECT_EQ(0, bta_dm_eir_add_qntr_spec(3, 1, big));    // 238 > 237
    EXPECT_TRUE(logged("bta_dm_eir_add_qntr_spec(): Too much data"));
    EXPECT_EQ(237, bta_dm_cb.p_qntr_spec[0]);
    // more than the room left: the EIR goes out without it
    bta_dm_set_eir("a");
    EXPECT_EQ(nullptr, find(walk(written()), 0xFF));
}

TEST_F(Eir, ReadersOfReceivedData) {
    UINT8 eir[240] = {5, 0x03, 0x01, 0x11, 0x0B, 0x11, 3, 0x02, 0x34, 0x12, 4, 0x09, 'a', 'b', 'c', 0};
    UINT32 services = 0;
    BTA_GetEirService(eir, &services);
    EXPECT_EQ((1u << 1) | (1u << 18), services);
    UINT8 len = 0;
    UINT8* p = BTA_CheckEirData(eir, 0x09, &len);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(3, len);
    EXPECT_EQ(0, memcmp(p, "abc", 3));
    EXPECT_EQ(nullptr, BTA_CheckEirData(eir, 0xFF, &len));
}

}  // namespace
