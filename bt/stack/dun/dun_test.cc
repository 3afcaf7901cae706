// The DUN core and the Device ID extension against recorded RFCOMM, security and SDP calls.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "btm_int.h"
#include "dun_api.h"

namespace {

struct Sec {
    BOOLEAN orig;
    std::string name;
    UINT8 id;
    UINT16 mask;
    UINT32 chan;
};
struct Fake {
    std::vector<Sec> sec;
    bool sec_ok = true;
    std::vector<std::pair<BOOLEAN, UINT8>> ports;  // server, channel
    std::vector<std::vector<UINT8>> port_addrs;
    int create_rc = PORT_SUCCESS;
    std::map<UINT16, std::vector<UINT8>> attrs;  // attribute id, value (type byte first)
    std::vector<UINT16> profile;                 // uuid, version
    bool di_exists = false;
    tSDP_DI_RECORD di{};
    UINT32 di_handle = 0x10005;
    int di_sets = 0;
    bool di_set_ok = true;
    // a peer's database for the search
    std::vector<tSDP_DISC_REC*> recs;
    std::map<tSDP_DISC_REC*, UINT8> rfcomm;  // record, its channel (absent: no RFCOMM)
    std::map<std::pair<tSDP_DISC_REC*, UINT16>, tSDP_DISC_ATTR*> found;
    tSDP_DISC_CMPL_CB* search_cb = nullptr;
    std::vector<UINT16> search_attrs;
} g;

}  // namespace

BOOLEAN BTM_SetSecurityLevel(BOOLEAN orig, const char* name, UINT8 id, UINT16 mask, UINT16, UINT32,
                             UINT32 chan) {
    g.sec.push_back({orig, name ? name : "", id, mask, chan});
    return g.sec_ok;
}
int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16, BD_ADDR bd, UINT16* p_handle,
                            tPORT_CALLBACK*) {
    g.ports.push_back({is_server, scn});
    g.port_addrs.emplace_back(bd, bd + 6);
    *p_handle = 3;
    return g.create_rc;
}
int RFCOMM_RemoveConnection(UINT16 h) {
    return h == 3 ? PORT_SUCCESS : PORT_BAD_HANDLE;
}
int RFCOMM_RemoveServer(UINT16 h) {
    return h == 3 ? PORT_SUCCESS : PORT_BAD_HANDLE;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 id, UINT8 type, UINT32 len, UINT8* v) {
    std::vector<UINT8> b = {type};
    b.insert(b.end(), v, v + len);
    g.attrs[id] = b;
    return TRUE;
}
BOOLEAN SDP_AddProtocolList(UINT32, UINT16 n, tSDP_PROTOCOL_ELEM* e) {
    g.attrs[ATTR_ID_PROTOCOL_DESC_LIST] = {(UINT8)n, (UINT8)e[n - 1].params[0]};
    return TRUE;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16, UINT16* u) {
    g.attrs[ATTR_ID_SERVICE_CLASS_ID_LIST] = {(UINT8)(u[0] >> 8), (UINT8)u[0]};
    return TRUE;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 id, UINT16, UINT16* u) {
    g.attrs[id] = {(UINT8)(u[0] >> 8), (UINT8)u[0]};
    return TRUE;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
    g.profile = {uuid, version};
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16 n, UINT16* attrs) {
    g.search_attrs.assign(attrs, attrs + n);
    return TRUE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* cb) {
    g.search_cb = cb;
    return TRUE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC* start) {
    if (start == nullptr) return g.recs.empty() ? nullptr : g.recs[0];
    for (size_t i = 0; i + 1 < g.recs.size(); i++)
        if (g.recs[i] == start) return g.recs[i + 1];
    return nullptr;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* r, UINT16, tSDP_PROTOCOL_ELEM* e) {
    if (!g.rfcomm.count(r)) return FALSE;
    e->num_params = 1;
    e->params[0] = g.rfcomm[r];
    return TRUE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* r, UINT16 id) {
    auto it = g.found.find({r, id});
    return it == g.found.end() ? nullptr : it->second;
}
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p, UINT32* h) {
    if (!g.di_exists) return SDP_DI_NO_DI_RECORD;
    p->rec = g.di;
    *h = g.di_handle;
    return SDP_SUCCESS;
}
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD* p, UINT32* h) {
    g.di_sets++;
    if (!g.di_set_ok) return SDP_DI_REG_FAILED;
    g.di = *p;
    g.di_exists = true;
    *h = g.di_handle;
    return SDP_SUCCESS;
}

namespace {

class Dun : public ::testing::Test {
  protected:
    void SetUp() override {
        g = Fake{};
        DUN_Init();
    }
};

TEST_F(Dun, SecurityIdsAndPorts) {
    struct {
        UINT16 uuid;
        UINT8 id;
    } cases[] = {{0x1103, 3}, {0x1111, 11}, {0x1102, 1}, {0x1101, 1}};
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    for (auto& c : cases) {
        g = Fake{};
        UINT16 h = 0;
        EXPECT_EQ(DUN_SUCCESS, DUN_Listen(c.uuid, "Dial-up", 4, 990, 1, &h, nullptr));
        ASSERT_EQ(1u, g.sec.size());
        EXPECT_EQ(c.id, g.sec[0].id) << c.uuid;
        EXPECT_FALSE(g.sec[0].orig);
        EXPECT_EQ("Dial-up", g.sec[0].name);
        EXPECT_EQ(1, g.sec[0].mask);
        EXPECT_EQ(4u, g.sec[0].chan);
        EXPECT_TRUE(g.ports[0].first);
        EXPECT_EQ(std::vector<UINT8>(6, 0xFF), g.port_addrs[0]);
        EXPECT_EQ(DUN_SUCCESS, DUN_Connect(c.uuid, peer, 7, 990, 0x30, &h, nullptr));
        EXPECT_TRUE(g.sec[1].orig);
        EXPECT_EQ(c.id, g.sec[1].id);
        EXPECT_FALSE(g.ports[1].first);
        EXPECT_EQ(std::vector<UINT8>(peer, peer + 6), g.port_addrs[1]);
    }
    g = Fake{};
    g.sec_ok = false;
    UINT16 h;
    EXPECT_EQ(DUN_FAIL, DUN_Listen(0x1103, "x", 4, 990, 1, &h, nullptr));
    EXPECT_TRUE(g.ports.empty());
    g.sec_ok = true;
    g.create_rc = PORT_NO_RESOURCES;
    EXPECT_EQ(DUN_FAIL, DUN_Connect(0x1103, peer, 4, 990, 1, &h, nullptr));
    EXPECT_EQ(DUN_SUCCESS, DUN_Close(3));
    EXPECT_EQ(DUN_FAIL, DUN_Shutdown(4));
}

TEST_F(Dun, RecordsByService) {
    struct {
        UINT16 uuid;
        UINT16 options;
        std::vector<UINT16> want;    // attributes written
        std::vector<UINT16> absent;  // attributes not written
        bool profile;
    } cases[] = {
        {0x1101, 0xF, {0x0001, 0x0004, 0x0005, 0x0100}, {0x0305, 0x0302}, false},
        {0x1103, 0x1, {0x0001, 0x0004, 0x0005, 0x0100, 0x0305}, {0x0302, 0x0303}, true},
        {0x1111, 0xA, {0x0305, 0x0302, 0x0303, 0x0304}, {}, true},
        {0x1102, 0x1, {0x0001, 0x0004}, {0x0305}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.uuid);
        g = Fake{};
        ASSERT_EQ(DUN_SUCCESS, DUN_AddRecord(c.uuid, "Name", 9, c.options, 0x10001));
        for (UINT16 a : c.want) EXPECT_TRUE(g.attrs.count(a)) << std::hex << a;
        for (UINT16 a : c.absent) EXPECT_FALSE(g.attrs.count(a)) << std::hex << a;
        EXPECT_EQ(std::vector<UINT8>({4, 'N', 'a', 'm', 'e', 0}), g.attrs[0x0100]);
        EXPECT_EQ(9, g.attrs[0x0004][1]);
        EXPECT_EQ(c.profile ? std::vector<UINT16>({c.uuid, 0x0100}) : std::vector<UINT16>(), g.profile);
        if (c.uuid == 0x1111) {
            EXPECT_EQ(std::vector<UINT8>({5, 0}), g.attrs[0x0305]);
            EXPECT_EQ(std::vector<UINT8>({5, 1}), g.attrs[0x0302]);
            EXPECT_EQ(std::vector<UINT8>({5, 0}), g.attrs[0x0303]);
            EXPECT_EQ(std::vector<UINT8>({5, 1}), g.attrs[0x0304]);
        }
        if (c.uuid == 0x1103) {
            EXPECT_EQ(std::vector<UINT8>({5, 1}), g.attrs[0x0305]);
        }
    }
    g = Fake{};
    DUN_AddRecord(0x1103, nullptr, 9, 0, 0x10001);
    EXPECT_FALSE(g.attrs.count(0x0100));
}

struct Found {
    int calls = 0;
    BOOLEAN found;
    UINT8 scn;
    std::string name;
    UINT16 len, options;
} f;
void find_cb(BOOLEAN found, UINT8 scn, char* name, UINT16 len, UINT16 options) {
    f.calls++;
    f.found = found;
    f.scn = scn;
    f.name.assign(name, len);
    f.len = len;
    f.options = options;
}

TEST_F(Dun, FindServiceTakesTheFirstRecordWithRfcomm) {
    alignas(8) UINT8 db[256];
    tSDP_DISC_REC r0{}, r1{};
    alignas(8) UINT8 name_mem[sizeof(tSDP_DISC_ATTR) + 16] = {};
    tSDP_DISC_ATTR* name = (tSDP_DISC_ATTR*)name_mem;
    name->attr_len_type = (TEXT_STR_DESC_TYPE << 12) | 7;
    memcpy(name->attr_value.array, "Fax one", 7);
    tSDP_DISC_ATTR yes{}, no{};
    yes.attr_value.u8 = 1;
    no.attr_value.u8 = 0;
    struct {
        UINT16 uuid;
        UINT16 status;
        bool with_name;
        bool second_has_rfcomm;
        BOOLEAN found;
        UINT16 options;
    } cases[] = {
        {0x1111, 0, true, true, TRUE, 0x0B},
        {0x1103, 0, false, true, TRUE, 0x01},
        {0x1103, 4, true, true, FALSE, 0},
        {0x1103, 0, true, false, FALSE, 0},
    };
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    for (auto& c : cases) {
        g = Fake{};
        f = Found{};
        g.recs = {&r0, &r1};
        if (c.second_has_rfcomm) g.rfcomm[&r1] = 12;
        if (c.with_name) g.found[{&r1, 0x0100}] = name;
        g.found[{&r1, 0x0305}] = &yes;
        g.found[{&r1, 0x0302}] = &yes;
        g.found[{&r1, 0x0303}] = &no;
        g.found[{&r1, 0x0304}] = &yes;
        ASSERT_EQ(DUN_SUCCESS, DUN_FindService(c.uuid, peer, (tSDP_DISCOVERY_DB*)db, sizeof(db), find_cb));
        EXPECT_EQ(c.uuid == 0x1111 ? 7u : 4u, g.search_attrs.size());
        g.search_cb(c.status);
        ASSERT_EQ(1, f.calls);
        EXPECT_EQ(c.found, f.found) << c.uuid;
        EXPECT_EQ(c.found ? 12 : 0, f.scn);
        EXPECT_EQ(c.options, f.options);
        EXPECT_EQ(c.found && c.with_name ? "Fax one" : "", f.name);
    }
}

TEST_F(Dun, DeviceIdRecord) {
    // none yet: one is set with the configured vendor, then extended
    ASSERT_TRUE(HVX_ExtCreateRecord());
    EXPECT_EQ(1, g.di_sets);
    EXPECT_EQ(HVX_DI_VENDOR_ID, g.di.vendor);
    EXPECT_EQ(1, g.di.vendor_id_source);
    EXPECT_EQ(0, g.di.product);
    EXPECT_TRUE(g.di.primary_record);
    EXPECT_EQ(std::vector<UINT8>({UINT_DESC_TYPE, 0x00, 0x01}), g.attrs[0x8001]);
    EXPECT_EQ(std::vector<UINT8>({0x10, 0x02}), g.attrs[0x0005]);
    // one already there keeps its values
    g = Fake{};
    g.di_exists = true;
    g.di.vendor = 0x0042;
    g.di.product = 7;
    g.di.version = 3;
    ASSERT_TRUE(HVX_ExtCreateRecord());
    EXPECT_EQ(0, g.di_sets);
    EXPECT_EQ(0x0042, g.di.vendor);
    EXPECT_TRUE(g.attrs.count(0x8001));
    EXPECT_TRUE(HVX_ExtAddPinCode());
    EXPECT_EQ(std::vector<UINT8>({UINT_DESC_TYPE, 0, 0, 0, 0}), g.attrs[0x8002]);
    // no record and none can be set
    g = Fake{};
    g.di_set_ok = false;
    EXPECT_FALSE(HVX_ExtCreateRecord());
    EXPECT_FALSE(g.attrs.count(0x8001));
    EXPECT_FALSE(HVX_ExtAddPinCode());
    g.di_set_ok = true;
    EXPECT_EQ(g.di_handle, hvx_sdp_show_ext(nullptr, "phone"));
    EXPECT_EQ(0x1234, g.di.product);
    EXPECT_STREQ("phone", g.di.service_description);
}

}  // namespace
