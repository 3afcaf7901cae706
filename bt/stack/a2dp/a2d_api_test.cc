#include "a2d_api.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "a2d_int.h"
#include "platform/platform.h"

// ---- SDP as seen by the support layer: these replace the SDP layer's record and
// search calls for this test and remember what they were given.
namespace {
struct SdpCall {
    std::string what;
    UINT32 handle;
    UINT16 attr;
    std::vector<UINT16> values;  // UUIDs, protocol fields or profile/version
    UINT8 type;
    std::vector<UINT8> bytes;
};
std::vector<SdpCall> g_calls;
int g_fail_at = -1;  // index of the call that fails
tSDP_DISC_CMPL_CB* g_search_cb;
BOOLEAN g_search_ok = TRUE;

BOOLEAN record(SdpCall c) {
    g_calls.push_back(std::move(c));
    return (int)g_calls.size() - 1 != g_fail_at;
}
}  // namespace

BOOLEAN SDP_AddServiceClassIdList(UINT32 h, UINT16 n, UINT16* u) {
    return record({"class", h, ATTR_ID_SERVICE_CLASS_ID_LIST, std::vector<UINT16>(u, u + n), 0, {}});
}
BOOLEAN SDP_AddProtocolList(UINT32 h, UINT16 n, tSDP_PROTOCOL_ELEM* e) {
    std::vector<UINT16> v;
    for (UINT16 i = 0; i < n; ++i) {
        v.push_back(e[i].protocol_uuid);
        v.push_back(e[i].num_params);
        for (UINT16 k = 0; k < e[i].num_params; ++k) v.push_back(e[i].params[k]);
    }
    return record({"protocol", h, ATTR_ID_PROTOCOL_DESC_LIST, v, 0, {}});
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32 h, UINT16 uuid, UINT16 version) {
    return record({"profile", h, ATTR_ID_BT_PROFILE_DESC_LIST, {uuid, version}, 0, {}});
}
BOOLEAN SDP_AddAttribute(UINT32 h, UINT16 id, UINT8 type, UINT32 len, UINT8* val) {
    return record({"attr", h, id, {}, type, std::vector<UINT8>(val, val + len)});
}
BOOLEAN SDP_AddUuidSequence(UINT32 h, UINT16 id, UINT16 n, UINT16* u) {
    return record({"uuids", h, id, std::vector<UINT16>(u, u + n), 0, {}});
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* cb) {
    g_search_cb = cb;
    return g_search_ok;
}

namespace {

std::vector<std::string> g_log;
void log_hook(int, const char*, const char* line, void*) {
    g_log.push_back(line);
}
bool logged(const std::string& text) {
    for (const std::string& l : g_log)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

class A2d : public ::testing::Test {
  protected:
    void SetUp() override {
        A2D_Init();
        g_calls.clear();
        g_fail_at = -1;
        g_search_cb = nullptr;
        g_search_ok = TRUE;
        g_log.clear();
        platform_log_set_hook(log_hook, nullptr);
    }
    void TearDown() override { platform_log_set_hook(nullptr, nullptr); }
};

TEST_F(A2d, InitAndTraceLevel) {
    EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0102);
    EXPECT_EQ(A2D_SetTraceLevel(0xFF), 2);
    EXPECT_EQ(A2D_SetTraceLevel(5), 5);
    EXPECT_EQ(A2D_SetTraceLevel(0xFF), 5);
    a2d_set_avdt_sdp_ver(0x0103);
    EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0103);
    A2D_Init();
    EXPECT_EQ(A2D_SetTraceLevel(0xFF), 2);
    EXPECT_EQ(a2d_cb.avdt_sdp_ver, 0x0102);
}

TEST_F(A2d, BitsSet) {
    EXPECT_EQ(A2D_BitsSet(0), A2D_SET_ZERO_BIT);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(A2D_BitsSet((UINT8)(1 << b)), A2D_SET_ONE_BIT);
    EXPECT_EQ(A2D_BitsSet(0x03), A2D_SET_MULTL_BIT);
    EXPECT_EQ(A2D_BitsSet(0xFF), A2D_SET_MULTL_BIT);
    EXPECT_EQ(A2D_BitsSet(0x81), A2D_SET_MULTL_BIT);
}

// ---- SBC

TEST_F(A2d, SbcBuildWritesTheLayout) {
    tA2D_SBC_PARAMS p = {0x20, 0x01, 0x10, 0x04, 0x01, 53, 2};
    UINT8 ie[10] = {0};
    ASSERT_EQ(A2D_BldSbcInfo(A2D_MEDIA_TYPE_AUDIO, &p, ie), A2D_SUCCESS);
    const UINT8 want[7] = {6, 0, 0, 0x21, 0x15, 2, 53};
    EXPECT_EQ(0, memcmp(ie, want, 7));
    // capability: every bit copied as it is; media type byte unchanged
    tA2D_SBC_PARAMS caps = {0xF0, 0x0F, 0xF0, 0x0C, 0x03, 250, 2};
    ASSERT_EQ(A2D_BldSbcInfo(0x10, &caps, ie), A2D_SUCCESS);
    const UINT8 want_caps[7] = {6, 0x10, 0, 0xFF, 0xFF, 2, 250};
    EXPECT_EQ(0, memcmp(ie, want_caps, 7));
    tA2D_SBC_PARAMS back;
    EXPECT_EQ(A2D_ParsSbcInfo(&back, ie, TRUE), A2D_SUCCESS);
    EXPECT_EQ(0, memcmp(&back, &caps, sizeof(back)));
}

TEST_F(A2d, SbcBuildRefusesInvalidRecords) {
    struct {
        tA2D_SBC_PARAMS p;
        const char* why;
    } cases[] = {
        {{0x21, 0x01, 0x10, 0x04, 0x01, 53, 2}, "sampling frequency low bits"},
        {{0x20, 0x10, 0x10, 0x04, 0x01, 53, 2}, "channel mode above 15"},
        {{0x20, 0x01, 0x18, 0x04, 0x01, 53, 2}, "block length low bits"},
        {{0x20, 0x01, 0x10, 0x05, 0x01, 53, 2}, "subbands outside 0x0C"},
        {{0x20, 0x01, 0x10, 0x04, 0x04, 53, 2}, "allocation above 3"},
        {{0x20, 0x01, 0x10, 0x04, 0x01, 20, 30}, "maximum below minimum"},
        {{0x20, 0x01, 0x10, 0x04, 0x01, 251, 2}, "maximum above 250"},
        {{0x20, 0x01, 0x10, 0x04, 0x01, 53, 1}, "minimum below 2"},
        {{0x20, 0x01, 0x10, 0x04, 0x01, 1, 1}, "both below 2"},
    };
    UINT8 ie[10];
    for (auto& c : cases) EXPECT_EQ(A2D_BldSbcInfo(0, &c.p, ie), A2D_INVALID_PARAMS) << c.why;
    tA2D_SBC_PARAMS ok = {0x20, 0x01, 0x10, 0x04, 0x01, 250, 250};
    EXPECT_EQ(A2D_BldSbcInfo(0, &ok, ie), A2D_SUCCESS);
    EXPECT_EQ(A2D_BldSbcInfo(0, nullptr, ie), A2D_INVALID_PARAMS);
    EXPECT_EQ(A2D_BldSbcInfo(0, &ok, nullptr), A2D_INVALID_PARAMS);
}

TEST_F(A2d, SbcParseErrorForEveryInvalidField) {
    struct {
        UINT8 ie[7];
        BOOLEAN caps;
        tA2D_STATUS want;
        const char* why;
    } cases[] = {
        {{6, 0, 0, 0x21, 0x15, 2, 53}, FALSE, A2D_SUCCESS, "valid configuration"},
        {{6, 0, 0, 0xFF, 0xFF, 2, 250}, TRUE, A2D_SUCCESS, "all bits as capability"},
        {{6, 0, 0, 0xFF, 0xFF, 2, 250}, FALSE, A2D_BAD_ALLOC_MTHD, "all bits as configuration"},
        {{6, 0, 0, 0x21, 0x14, 2, 53}, FALSE, A2D_BAD_ALLOC_MTHD, "no allocation method"},
        {{6, 0, 0, 0x21, 0x1D, 2, 53}, FALSE, A2D_BAD_SUBBANDS, "two subband values"},
        {{6, 0, 0, 0x21, 0x11, 2, 53}, FALSE, A2D_BAD_SUBBANDS, "no subbands"},
        {{6, 0, 0, 0x21, 0x35, 2, 53}, FALSE, A2D_BAD_BLOCK_LEN, "two block lengths"},
        {{6, 0, 0, 0x21, 0x05, 2, 53}, FALSE, A2D_BAD_BLOCK_LEN, "no block length"},
        {{6, 0, 0, 0x23, 0x15, 2, 53}, FALSE, A2D_BAD_CH_MODE, "two channel modes"},
        {{6, 0, 0, 0x20, 0x15, 2, 53}, FALSE, A2D_BAD_CH_MODE, "no channel mode"},
        {{6, 0, 0, 0x31, 0x15, 2, 53}, FALSE, A2D_BAD_SAMP_FREQ, "two frequencies"},
        {{6, 0, 0, 0x01, 0x15, 2, 53}, FALSE, A2D_BAD_SAMP_FREQ, "no frequency"},
        {{6, 0, 0, 0x21, 0x15, 2, 250}, FALSE, A2D_SUCCESS, "bit pool 2..250"},
        {{6, 0, 0, 0x21, 0x15, 2, 251}, FALSE, A2D_BAD_MAX_BITPOOL, "maximum 251"},
        {{6, 0, 0, 0x21, 0x15, 1, 251}, TRUE, A2D_BAD_MAX_BITPOOL, "maximum checked first"},
        {{6, 0, 0, 0x21, 0x15, 40, 30}, FALSE, A2D_BAD_MAX_BITPOOL, "maximum below minimum"},
        {{6, 0, 0, 0x21, 0x15, 2, 1}, FALSE, A2D_BAD_MAX_BITPOOL, "maximum below 2"},
        {{6, 0, 0, 0x21, 0x15, 1, 53}, FALSE, A2D_BAD_MIN_BITPOOL, "minimum 1"},
        {{6, 0, 0, 0x21, 0x15, 1, 53}, TRUE, A2D_BAD_MIN_BITPOOL, "minimum 1 as capability"},
        // field errors come before a bit-pool error in a configuration
        {{6, 0, 0, 0x31, 0x15, 1, 53}, FALSE, A2D_BAD_SAMP_FREQ, "field before bit pool"},
        {{6, 0, 1, 0x21, 0x15, 2, 53}, FALSE, A2D_WRONG_CODEC, "codec type 1"},
        {{8, 0, 0, 0x21, 0x15, 2, 53}, FALSE, A2D_WRONG_CODEC, "LOSC 8"},
    };
    for (auto& c : cases) {
        tA2D_SBC_PARAMS p;
        EXPECT_EQ(A2D_ParsSbcInfo(&p, c.ie, c.caps), c.want) << c.why;
    }
    UINT8 ie[7] = {6, 0, 0, 0x21, 0x15, 2, 53};
    tA2D_SBC_PARAMS p;
    EXPECT_EQ(A2D_ParsSbcInfo(nullptr, ie, FALSE), A2D_INVALID_PARAMS);
    EXPECT_EQ(A2D_ParsSbcInfo(&p, nullptr, FALSE), A2D_INVALID_PARAMS);
    ASSERT_EQ(A2D_ParsSbcInfo(&p, ie, FALSE), A2D_SUCCESS);
    EXPECT_EQ(p.samp_freq, 0x20);
    EXPECT_EQ(p.ch_mode, 0x01);
    EXPECT_EQ(p.block_len, 0x10);
    EXPECT_EQ(p.num_subbands, 0x04);
    EXPECT_EQ(p.alloc_mthd, 0x01);
    EXPECT_EQ(p.min_bitpool, 2);
    EXPECT_EQ(p.max_bitpool, 53);
}

// ---- MPEG-1,2 Audio

TEST_F(A2d, M12BuildAndParse) {
    tA2D_M12_PARAMS p = {0x40, 1, 0x02, 1, 0x02, 1, 0x0400};
    UINT8 ie[10] = {0};
    ASSERT_EQ(A2D_BldM12Info(0, &p, ie), A2D_SUCCESS);
    const UINT8 want[7] = {6, 0, 1, 0x52, 0x42, 0x84, 0x00};
    EXPECT_EQ(0, memcmp(ie, want, 7));
    tA2D_M12_PARAMS back;
    ASSERT_EQ(A2D_ParsM12Info(&back, ie, FALSE), A2D_SUCCESS);
    EXPECT_EQ(back.layer, 0x40);
    EXPECT_EQ(back.crc, 1);
    EXPECT_EQ(back.ch_mode, 0x02);
    EXPECT_EQ(back.mpf, 1);
    EXPECT_EQ(back.samp_freq, 0x02);
    EXPECT_EQ(back.vbr, 1);
    EXPECT_EQ(back.bitrate, 0x0400);
    // flags off: their bits stay clear; any non-zero flag sets its bit
    tA2D_M12_PARAMS q = {0x20, 0, 0x08, 0, 0x01, 0, 0x7FFF};
    ASSERT_EQ(A2D_BldM12Info(0, &q, ie), A2D_SUCCESS);
    const UINT8 want_q[7] = {6, 0, 1, 0x28, 0x01, 0x7F, 0xFF};
    EXPECT_EQ(0, memcmp(ie, want_q, 7));
    q.crc = 7;
    ASSERT_EQ(A2D_BldM12Info(0, &q, ie), A2D_SUCCESS);
    EXPECT_EQ(ie[3], 0x38);
}

TEST_F(A2d, M12ErrorTables) {
    struct {
        tA2D_M12_PARAMS p;
        const char* why;
    } bad_build[] = {
        {{0x41, 0, 0x02, 0, 0x02, 0, 1}, "layer low bits"},
        {{0x40, 0, 0x10, 0, 0x02, 0, 1}, "channel mode above 15"},
        {{0x40, 0, 0x02, 0, 0x40, 0, 1}, "frequency 64"},
        {{0x40, 0, 0x02, 0, 0x02, 0, 0x8000}, "bit rate bit 15"},
    };
    UINT8 ie[10];
    for (auto& c : bad_build) EXPECT_EQ(A2D_BldM12Info(0, &c.p, ie), A2D_INVALID_PARAMS) << c.why;
    EXPECT_EQ(A2D_BldM12Info(0, nullptr, ie), A2D_INVALID_PARAMS);

    struct {
        UINT8 ie[7];
        BOOLEAN caps;
        tA2D_STATUS want;
        const char* why;
    } cases[] = {
        {{6, 0, 1, 0x42, 0x02, 0x04, 0x00}, FALSE, A2D_SUCCESS, "valid"},
        {{6, 0, 1, 0xFF, 0x7F, 0xFF, 0xFF}, TRUE, A2D_SUCCESS, "capability"},
        {{6, 0, 1, 0x42, 0x02, 0x00, 0x00}, FALSE, A2D_BAD_BIT_RATE, "no bit rate"},
        {{6, 0, 1, 0x42, 0x02, 0x04, 0x01}, FALSE, A2D_BAD_BIT_RATE, "two bit rates"},
        {{6, 0, 1, 0x42, 0x03, 0x04, 0x00}, FALSE, A2D_BAD_SAMP_FREQ, "two frequencies"},
        {{6, 0, 1, 0x42, 0x40, 0x04, 0x00}, FALSE, A2D_BAD_SAMP_FREQ, "only the MPF bit"},
        {{6, 0, 1, 0x43, 0x02, 0x04, 0x00}, FALSE, A2D_BAD_CH_MODE, "two channel modes"},
        {{6, 0, 1, 0x50, 0x02, 0x04, 0x00}, FALSE, A2D_BAD_CH_MODE, "only CRC"},
        {{6, 0, 1, 0xC2, 0x02, 0x04, 0x00}, FALSE, A2D_BAD_LAYER, "two layers"},
        {{6, 0, 1, 0x02, 0x02, 0x04, 0x00}, FALSE, A2D_BAD_LAYER, "no layer"},
        {{6, 0, 0, 0x42, 0x02, 0x04, 0x00}, FALSE, A2D_WRONG_CODEC, "codec type 0"},
        {{8, 0, 1, 0x42, 0x02, 0x04, 0x00}, FALSE, A2D_WRONG_CODEC, "LOSC 8"},
    };
    for (auto& c : cases) {
        tA2D_M12_PARAMS p;
        EXPECT_EQ(A2D_ParsM12Info(&p, c.ie, c.caps), c.want) << c.why;
    }
}

// ---- MPEG-2,4 AAC

TEST_F(A2d, M24BuildAndParse) {
    tA2D_M24_PARAMS p = {0x80, 0x0100, 0x04, 1, 320000};
    UINT8 ie[10] = {0};
    ASSERT_EQ(A2D_BldM24Info(0, &p, ie), A2D_SUCCESS);
    // 320000 = 0x04E200
    const UINT8 want[9] = {8, 0, 2, 0x80, 0x01, 0x04, 0x84, 0xE2, 0x00};
    EXPECT_EQ(0, memcmp(ie, want, 9));
    tA2D_M24_PARAMS back;
    ASSERT_EQ(A2D_ParsM24Info(&back, ie, FALSE), A2D_SUCCESS);
    EXPECT_EQ(back.obj_type, 0x80);
    EXPECT_EQ(back.samp_freq, 0x0100);
    EXPECT_EQ(back.chnl, 0x04);
    EXPECT_EQ(back.vbr, 1);
    EXPECT_EQ(back.bitrate, 320000u);
    tA2D_M24_PARAMS low = {0x40, 0x0010, 0x08, 0, 0x7FFFFF};  // frequency bit in byte 5
    ASSERT_EQ(A2D_BldM24Info(0, &low, ie), A2D_SUCCESS);
    const UINT8 want_low[9] = {8, 0, 2, 0x40, 0x00, 0x18, 0x7F, 0xFF, 0xFF};
    EXPECT_EQ(0, memcmp(ie, want_low, 9));
    ASSERT_EQ(A2D_ParsM24Info(&back, ie, FALSE), A2D_SUCCESS);
    EXPECT_EQ(back.samp_freq, 0x0010);
}

TEST_F(A2d, M24ErrorTables) {
    struct {
        tA2D_M24_PARAMS p;
        const char* why;
    } bad_build[] = {
        {{0x81, 0x0100, 0x04, 0, 1}, "object type low bits"},
        {{0x80, 0x0101, 0x04, 0, 1}, "frequency low bits"},
        {{0x80, 0x0100, 0x05, 0, 1}, "channels outside 0x0C"},
        {{0x80, 0x0100, 0x04, 0, 0x800000}, "bit rate above 23 bits"},
    };
    UINT8 ie[10];
    for (auto& c : bad_build) EXPECT_EQ(A2D_BldM24Info(0, &c.p, ie), A2D_INVALID_PARAMS) << c.why;
    EXPECT_EQ(A2D_BldM24Info(0, &bad_build[0].p, nullptr), A2D_INVALID_PARAMS);

    struct {
        UINT8 ie[9];
        BOOLEAN caps;
        tA2D_STATUS want;
        const char* why;
    } cases[] = {
        {{8, 0, 2, 0x80, 0x01, 0x04, 0x84, 0xE2, 0x00}, FALSE, A2D_SUCCESS, "valid"},
        {{8, 0, 2, 0xF0, 0xFF, 0xFC, 0x00, 0x00, 0x00}, TRUE, A2D_SUCCESS, "capability"},
        {{8, 0, 2, 0x80, 0x01, 0x04, 0x80, 0x00, 0x00}, FALSE, A2D_BAD_BIT_RATE, "bit rate 0"},
        {{8, 0, 2, 0x80, 0x01, 0x0C, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_CHANNEL, "two channel counts"},
        {{8, 0, 2, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_CHANNEL, "no channels"},
        {{8, 0, 2, 0x80, 0x01, 0x14, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_SAMP_FREQ, "one bit in each byte"},
        {{8, 0, 2, 0x80, 0x03, 0x04, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_SAMP_FREQ, "two in the high byte"},
        {{8, 0, 2, 0x80, 0x00, 0x04, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_SAMP_FREQ, "no frequency"},
        {{8, 0, 2, 0xC0, 0x01, 0x04, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_OBJ_TYPE, "two object types"},
        {{8, 0, 2, 0x00, 0x01, 0x04, 0x00, 0x00, 0x01}, FALSE, A2D_BAD_OBJ_TYPE, "no object type"},
        {{8, 0, 0, 0x80, 0x01, 0x04, 0x84, 0xE2, 0x00}, FALSE, A2D_WRONG_CODEC, "codec type 0"},
        {{6, 0, 2, 0x80, 0x01, 0x04, 0x84, 0xE2, 0x00}, FALSE, A2D_WRONG_CODEC, "LOSC 6"},
    };
    for (auto& c : cases) {
        tA2D_M24_PARAMS p;
        EXPECT_EQ(A2D_ParsM24Info(&p, c.ie, c.caps), c.want) << c.why;
    }
}

// ---- payload header

TEST_F(A2d, SbcMediaPayloadHeader) {
    UINT8 h = 0xFF;
    A2D_BldSbcMplHdr(&h, FALSE, FALSE, FALSE, 7);
    EXPECT_EQ(h, 0x07);
    A2D_BldSbcMplHdr(&h, TRUE, TRUE, TRUE, 0x1F);  // frame count keeps 4 bits
    EXPECT_EQ(h, 0xEF);
    A2D_BldSbcMplHdr(&h, TRUE, FALSE, TRUE, 3);
    EXPECT_EQ(h, 0xA3);
    A2D_BldSbcMplHdr(nullptr, TRUE, TRUE, TRUE, 1);  // only ignored

    BOOLEAN f = 9, s = 9, l = 9;
    UINT8 n = 99;
    UINT8 in = 0xA3;
    A2D_ParsSbcMplHdr(&in, &f, &s, &l, &n);
    EXPECT_EQ(f, TRUE);
    EXPECT_EQ(s, FALSE);
    EXPECT_EQ(l, TRUE);
    EXPECT_EQ(n, 3);
    in = 0x5C;  // reserved bit 4 set: not a flag, not part of the count
    A2D_ParsSbcMplHdr(&in, &f, &s, &l, &n);
    EXPECT_EQ(f, FALSE);
    EXPECT_EQ(s, TRUE);
    EXPECT_EQ(l, FALSE);
    EXPECT_EQ(n, 12);
    n = 99;
    A2D_ParsSbcMplHdr(&in, &f, &s, nullptr, &n);
    EXPECT_EQ(n, 99);
}

// ---- service record

TEST_F(A2d, AddRecordPublishesTheSourceRecord) {
    A2D_SetTraceLevel(3);
    char name[] = "Audio Source", provider[] = "Phone";
    ASSERT_EQ(A2D_AddRecord(0x110A, name, provider, 0x000F, 0x10001), A2D_SUCCESS);
    EXPECT_TRUE(logged("A2D_AddRecord uuid: 110a"));
    ASSERT_EQ(g_calls.size(), 7u);
    for (const SdpCall& c : g_calls) EXPECT_EQ(c.handle, 0x10001u);
    EXPECT_EQ(g_calls[0].what, "class");
    EXPECT_EQ(g_calls[0].values, (std::vector<UINT16>{0x110A}));
    EXPECT_EQ(g_calls[1].what, "protocol");
    EXPECT_EQ(g_calls[1].values, (std::vector<UINT16>{0x0100, 1, 0x0019, 0x0019, 1, 0x0102}));
    EXPECT_EQ(g_calls[2].values, (std::vector<UINT16>{0x110D, 0x0102}));
    EXPECT_EQ(g_calls[3].attr, 0x0311);
    EXPECT_EQ(g_calls[3].type, UINT_DESC_TYPE);
    EXPECT_EQ(g_calls[3].bytes, (std::vector<UINT8>{0x00, 0x0F}));
    EXPECT_EQ(g_calls[4].attr, 0x0102);
    EXPECT_EQ(g_calls[4].type, TEXT_STR_DESC_TYPE);
    EXPECT_EQ(g_calls[4].bytes, (std::vector<UINT8>{'P', 'h', 'o', 'n', 'e', 0}));
    EXPECT_EQ(g_calls[5].attr, 0x0100);
    EXPECT_EQ(g_calls[5].bytes.size(), sizeof(name));
    EXPECT_EQ(g_calls[6].what, "uuids");
    EXPECT_EQ(g_calls[6].attr, 0x0005);
    EXPECT_EQ(g_calls[6].values, (std::vector<UINT16>{0x1002}));
}

TEST_F(A2d, AddRecordOptionalPartsAndErrors) {
    a2d_set_avdt_sdp_ver(0x0103);
    ASSERT_EQ(A2D_AddRecord(0x110B, nullptr, nullptr, 0, 5), A2D_SUCCESS);
    ASSERT_EQ(g_calls.size(), 4u);  // no features, no names
    EXPECT_EQ(g_calls[1].values.back(), 0x0103);
    EXPECT_EQ(g_calls[3].what, "uuids");

    g_calls.clear();
    EXPECT_EQ(A2D_AddRecord(0x110A, nullptr, nullptr, 1, 0), A2D_INVALID_PARAMS);
    EXPECT_EQ(A2D_AddRecord(0x110C, nullptr, nullptr, 1, 5), A2D_INVALID_PARAMS);
    EXPECT_TRUE(g_calls.empty());
    for (int fail = 0; fail < 5; ++fail) {  // any SDP call failing fails the whole
        g_calls.clear();
        g_fail_at = fail;
        EXPECT_EQ(A2D_AddRecord(0x110A, nullptr, (char*)"p", 1, 5), A2D_FAIL) << fail;
    }
}

// ---- search

// A discovery database holding one sink record, laid out as the SDP client stores it.
struct FakeDb {
    alignas(8) UINT8 mem[1024];
    tSDP_DISC_REC rec;
    tSDP_DISC_ATTR cls, cls_uuid, proto, l2c_seq, l2c_uuid, l2c_psm, avdt_seq, avdt_uuid, avdt_ver, feat;
    struct {
        tSDP_DISC_ATTR a;
        char more[16];
    } name, provider;

    tSDP_DISCOVERY_DB* db() { return reinterpret_cast<tSDP_DISCOVERY_DB*>(mem); }

    static void set(tSDP_DISC_ATTR* a, UINT16 id, UINT16 type, UINT16 len, tSDP_DISC_ATTR* next) {
        memset(a, 0, sizeof(*a));
        a->attr_id = id;
        a->attr_len_type = (UINT16)(type << 12 | len);
        a->p_next_attr = next;
    }

    void fill(UINT16 service) {
        memset(&rec, 0, sizeof(rec));
        set(&cls_uuid, 0, UUID_DESC_TYPE, 2, nullptr);
        cls_uuid.attr_value.u16 = service;
        set(&cls, 0x0001, DATA_ELE_SEQ_DESC_TYPE, 3, &proto);
        cls.attr_value.p_sub_attr = &cls_uuid;
        set(&l2c_uuid, 0, UUID_DESC_TYPE, 2, &l2c_psm);
        l2c_uuid.attr_value.u16 = 0x0100;
        set(&l2c_psm, 0, UINT_DESC_TYPE, 2, nullptr);
        l2c_psm.attr_value.u16 = 0x0019;
        set(&avdt_uuid, 0, UUID_DESC_TYPE, 2, &avdt_ver);
        avdt_uuid.attr_value.u16 = 0x0019;
        set(&avdt_ver, 0, UINT_DESC_TYPE, 2, nullptr);
        avdt_ver.attr_value.u16 = 0x0103;
        set(&l2c_seq, 0, DATA_ELE_SEQ_DESC_TYPE, 6, &avdt_seq);
        l2c_seq.attr_value.p_sub_attr = &l2c_uuid;
        set(&avdt_seq, 0, DATA_ELE_SEQ_DESC_TYPE, 6, nullptr);
        avdt_seq.attr_value.p_sub_attr = &avdt_uuid;
        set(&proto, 0x0004, DATA_ELE_SEQ_DESC_TYPE, 16, &feat);
        proto.attr_value.p_sub_attr = &l2c_seq;
        set(&feat, 0x0311, UINT_DESC_TYPE, 2, &name.a);
        feat.attr_value.u16 = 0x0002;
        set(&name.a, 0x0100, TEXT_STR_DESC_TYPE, 8, &provider.a);
        memcpy(name.a.attr_value.array, "Speaker!", 8);  // not terminated
        set(&provider.a, 0x0102, TEXT_STR_DESC_TYPE, 4, nullptr);
        memcpy(provider.a.attr_value.array, "Acme", 4);
        rec.p_first_attr = &cls;
        db()->p_first_rec = &rec;
    }
};

bool g_found;
tA2D_Service g_service;
int g_callbacks;
void find_cb(BOOLEAN found, tA2D_Service* s) {
    g_found = found;
    g_service = *s;
    ++g_callbacks;
    // the layer is free again while its user hears of the result
    EXPECT_EQ(a2d_cb.find.service_uuid, 0);
}

TEST_F(A2d, FindServiceReportsThePeerRecord) {
    A2D_SetTraceLevel(5);
    FakeDb fdb;
    tA2D_SDP_DB_PARAMS params = {sizeof(fdb.mem), 0, fdb.db(), nullptr};
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    g_callbacks = 0;
    ASSERT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_SUCCESS);
    EXPECT_TRUE(logged("A2D_FindService uuid: 110b"));
    // the default attribute list went into the database, sorted
    ASSERT_EQ(fdb.db()->num_attr_filters, 6);
    const UINT16 want_attrs[6] = {0x0001, 0x0004, 0x0009, 0x0100, 0x0102, 0x0311};
    EXPECT_EQ(0, memcmp(fdb.db()->attr_filters, want_attrs, sizeof(want_attrs)));
    ASSERT_EQ(fdb.db()->num_uuid_filters, 1);
    EXPECT_EQ(fdb.db()->uuid_filters[0].uu.uuid16, 0x110B);

    // a second search while the first runs
    EXPECT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_BUSY);

    fdb.fill(0x110B);
    ASSERT_NE(g_search_cb, nullptr);
    g_search_cb(SDP_SUCCESS);
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_TRUE(g_found);
    EXPECT_EQ(std::string(g_service.p_service_name, g_service.service_len), "Speaker!");
    EXPECT_EQ(std::string(g_service.p_provider_name, g_service.provider_len), "Acme");
    EXPECT_EQ(g_service.features, 0x0002);
    EXPECT_EQ(g_service.avdt_version, 0x0103);
    EXPECT_TRUE(logged("a2d_sdp_cback status: 0"));
    EXPECT_TRUE(logged("avdt_version: 0x103"));

    // after the callback a new search starts; a failed one reports not found
    ASSERT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_SUCCESS);
    g_search_cb(SDP_CONN_FAILED);
    EXPECT_EQ(g_callbacks, 2);
    EXPECT_FALSE(g_found);
    EXPECT_EQ(g_service.p_service_name, nullptr);
    EXPECT_EQ(g_service.features, 0);
}

TEST_F(A2d, FindServiceWithoutMatchingRecordAndErrors) {
    FakeDb fdb;
    UINT16 attrs[2] = {0x0001, 0x0004};
    tA2D_SDP_DB_PARAMS params = {sizeof(fdb.mem), 2, fdb.db(), attrs};
    BD_ADDR peer = {0};
    g_callbacks = 0;
    ASSERT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_SUCCESS);
    EXPECT_EQ(fdb.db()->num_attr_filters, 2);
    fdb.fill(0x110A);  // a source record only
    g_search_cb(SDP_SUCCESS);
    EXPECT_FALSE(g_found);

    EXPECT_EQ(A2D_FindService(0x1108, peer, &params, find_cb), A2D_INVALID_PARAMS);
    EXPECT_EQ(A2D_FindService(0x110B, peer, nullptr, find_cb), A2D_INVALID_PARAMS);
    EXPECT_EQ(A2D_FindService(0x110B, peer, &params, nullptr), A2D_INVALID_PARAMS);
    tA2D_SDP_DB_PARAMS no_db = {1024, 0, nullptr, nullptr};
    EXPECT_EQ(A2D_FindService(0x110B, peer, &no_db, find_cb), A2D_INVALID_PARAMS);
    tA2D_SDP_DB_PARAMS small = {100, 0, fdb.db(), nullptr};  // database too small
    EXPECT_EQ(A2D_FindService(0x110B, peer, &small, find_cb), A2D_FAIL);
    g_search_ok = FALSE;  // the search cannot start: not busy afterwards
    EXPECT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_FAIL);
    g_search_ok = TRUE;
    EXPECT_EQ(A2D_FindService(0x110B, peer, &params, find_cb), A2D_SUCCESS);
}

}  // namespace
