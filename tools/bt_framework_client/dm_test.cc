// Device-manager methods built from step words against layouts written out by hand, and
// signals decoded from hand-made bodies.
#include "dm.h"

#include <gtest/gtest.h>

using fwc::Bytes;
namespace dm = fwc::dm;

namespace {

Bytes hex(const std::string& s) {
    Bytes b;
    EXPECT_TRUE(fwc::parse_hex(s, &b)) << s;
    return b;
}

const char* kAddr = "00:1A:7D:DA:71:13";
const std::string kAddrHex = "001a7dda7113";

TEST(DmMethods, PayloadLayouts) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        uint16_t id;
        std::string payload;
    } cases[] = {
        {"dm-local-info", {}, 1, ""},
        {"dm-discover", {}, 2, ""},
        {"dm-cancel-discovery", {}, 3, ""},
        // zero, kind, UUID (16), address
        {"dm-service-channel",
         {kAddr, "1105"},
         4,
         "0000"
         "0511" +
             std::string(28, '0') + kAddrHex},
        {"dm-service-channel",
         {kAddr, "0x00011105"},
         4,
         "0001"
         "05110100" +
             std::string(24, '0') + kAddrHex},
        {"dm-service-channel",
         {kAddr, "00001105-0000-1000-8000-00805F9B34FB"},
         4,
         "0002"
         "0000110500001000800000805f9b34fb" +
             kAddrHex},
        {"dm-services", {"001a7dda7113"}, 5, kAddrHex},
        {"dm-all-services", {"00-1a-7d-da-71-13"}, 6, kAddrHex},
        // address, unused byte, class low 16 bits
        {"dm-bond",
         {kAddr, "0x5A0204"},
         7,
         kAddrHex + "00"
                    "0402"},
        {"dm-bond",
         {kAddr},
         7,
         kAddrHex + "00"
                    "0000"},
        {"dm-unbond",
         {kAddr, "0x2580"},
         8,
         kAddrHex + "00"
                    "8025"},
        {"dm-pin",
         {kAddr, "0000"},
         9,
         kAddrHex + "04"
                    "30303030"},
        {"dm-pin-refuse", {kAddr}, 10, kAddrHex},
        {"dm-authorize",
         {kAddr, "7", "once"},
         11,
         kAddrHex + "07"
                    "01"},
        {"dm-authorize",
         {kAddr, "20", "always"},
         11,
         kAddrHex + "14"
                    "00"},
        {"dm-authorize",
         {kAddr, "5", "refuse"},
         11,
         kAddrHex + "05"
                    "02"},
        {"dm-mode", {"limited"}, 12, "03"},
        {"dm-mode", {"off"}, 12, "00"},
        {"dm-mode", {"5"}, 12, "05"},
        {"dm-name",
         {"My", "Phone"},
         13,
         "4d792050686f6e65"
         "00"},
        {"dm-resolve-name", {kAddr}, 14, kAddrHex},
        {"dm-add-dev",
         {kAddr, "000102030405060708090a0b0c0d0e0f", "4"},
         15,
         kAddrHex + "000102030405060708090a0b0c0d0e0f"
                    "04"},
        {"dm-confirm", {kAddr, "accept"}, 16, kAddrHex + "01"},
        {"dm-confirm", {kAddr, "refuse"}, 16, kAddrHex + "00"},
        {"dm-disconnect", {kAddr}, 17, kAddrHex},
        // RFCOMM handle u16, expected handle u32, UUID 128 MSB first, name NUL
        {"dm-add-sdp-rec",
         {"3", "0x10001", "1105", "OPP", "Server"},
         18,
         "0300"
         "01000100"
         "0000110500001000800000805f9b34fb"
         "4f5050205365727665720"
         "0"},
        {"dm-del-sdp-rec", {"0x10005"}, 19, "05000100"},
        {"dm-testmode", {"-0x0105"}, 20, "fbfeffff"},
        {"dm-testmode", {"1"}, 20, "01000000"},
        {"dm-di-info", {kAddr}, 21, kAddrHex},
        {"dm-block", {kAddr, "1"}, 22, kAddrHex + "01"},
        {"dm-local-oob", {}, 23, ""},
        // entry length u16 LE, attribute id element, value element
        {"dm-sdp-add",
         {"0x0001=seq:191101", "0x0100=text:My", "Serial"},
         38,
         "0800"
         "090001"
         "3503191101"
         "0e00"
         "090100"
         "2509"
         "4d792053657269616c"},
        {"dm-sdp-add",
         {"4=uint8:5", "0x0005=uuid16:1002", "6=35:03:19:11:01"},
         38,
         "0500"
         "090004"
         "0805"
         "0600"
         "090005"
         "191002"
         "0800"
         "090006"
         "3503191101"},
        {"dm-sdp-add",
         {"0x0200=uint32:0x102", "0x0201=int16:-2", "0x0202=bool:1"},
         38,
         "0800"
         "090200"
         "0a00000102"
         "0600"
         "090201"
         "11fffe"
         "0500"
         "090202"
         "2801"},
        {"dm-sdp-remove", {"0x10007"}, 39, "07000100"},
    };
    for (auto& c : cases) {
        uint16_t id;
        Bytes p;
        std::string err;
        ASSERT_TRUE(dm::encode(c.step, c.args, &id, &p, &err)) << c.step << ": " << err;
        EXPECT_EQ(id, c.id) << c.step;
        EXPECT_EQ(fwc::to_hex(p), c.payload.empty() ? "-" : fwc::to_hex(hex(c.payload))) << c.step;
        EXPECT_EQ(dm::method_of_step(c.step), c.id);
    }
}

TEST(DmMethods, BadArgumentsAreRefused) {
    struct Case {
        std::string step;
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {"dm-bond", {"00:1A:7D:DA:71"}, "bad address"},
        {"dm-bond", {"00:1A:7D:DA:71:1G"}, "bad address"},
        {"dm-bond", {"001:A7D:DA:71:13"}, "bad address"},
        {"dm-bond", {kAddr, "0x1000000"}, "bad class"},
        {"dm-pin", {kAddr}, "usage"},
        {"dm-pin", {kAddr, std::string(256, '1')}, "PIN longer"},
        {"dm-add-dev", {kAddr, "0011", "4"}, "16 bytes"},
        {"dm-mode", {"256"}, "bad mode"},
        {"dm-mode", {"visible"}, "bad mode"},
        {"dm-authorize", {kAddr, "7", "maybe"}, "bad response"},
        {"dm-testmode", {"0x80000000"}, "bad mode"},
        {"dm-service-channel", {kAddr, "123"}, "bad UUID"},
        {"dm-sdp-add", {"0x0001"}, "bad attribute"},
        {"dm-sdp-add", {"0x0001=uint8:256"}, "bad attribute value"},
        {"dm-sdp-add", {"0x10000=uint8:1"}, "bad attribute id"},
        {"dm-del-sdp-rec", {"0x100000000"}, "bad handle"},
        {"dm-confirm", {kAddr, "yes"}, "bad answer"},
    };
    for (auto& c : cases) {
        uint16_t id;
        Bytes p;
        std::string err;
        EXPECT_FALSE(dm::encode(c.step, c.args, &id, &p, &err)) << c.step;
        EXPECT_NE(err.find(c.err), std::string::npos) << c.step << ": " << err;
    }
    EXPECT_EQ(dm::method_of_step("dm-wait"), 0);
}

// Hand-made signal bodies and the line each prints.
TEST(DmSignals, DecodedLines) {
    Bytes eir =
        hex("0609"
            "50686f6e65"
            "0503"
            "0a110b11");
    Bytes found = hex(kAddrHex +
                      "c4ff"
                      "0c025a00"
                      "01");
    found.insert(found.end(), eir.begin(), eir.end());
    found.resize(253, 0);
    Bytes name = hex(kAddrHex + "4d792022506822");  // My "Ph"
    name.resize(254, 0);
    Bytes authz = hex(kAddrHex + "436172");
    authz.resize(254, 0);
    Bytes t =
        hex("14"
            "0c025a00");
    authz.insert(authz.end(), t.begin(), t.end());
    Bytes di =
        hex("0100"
            "0000"
            "01000000"
            "0301"
            "0f00"
            "0100"
            "3412"
            "0001");
    Bytes url(128, 0), desc(128, 0);
    url[0] = 'u';
    desc[0] = 'd';
    di.insert(di.end(), url.begin(), url.end());
    di.insert(di.end(), desc.begin(), desc.end());
    di.push_back('x');
    struct Case {
        uint16_t id;
        Bytes body;
        std::string line;
    } cases[] = {
        {42, hex(kAddrHex), "LOCAL_INFO(42) addr=00:1A:7D:DA:71:13"},
        {43, {}, "DISCOVERY_STARTED(43)"},
        {44, {}, "DISCOVERY_COMPLETE(44)"},
        {45, found,
         "DEVICE_FOUND(45) addr=00:1A:7D:DA:71:13 rssi=-60 cod=0x5A020C eir_present=1 name=\"Phone\" "
         "uuid16=110A,110B eir=060950686f6e650503"
         "0a110b11"},
        {46, name, "RMT_NAME(46) addr=00:1A:7D:DA:71:13 name=\"My \\x22Ph\\x22\""},
        {47,
         hex("05"
             "20000000"
             "03000000"
             "350319"),
         "RMT_SERVICE_CHANNEL(47) result=5 channel=2 services=0x00000020 raw_len=3 raw=350319"},
        {47,
         hex("01"
             "00000000"
             "00000000"),
         "RMT_SERVICE_CHANNEL(47) result=1 services=0x00000000 raw_len=0 raw=-"},
        {48,
         hex("01"
             "00"
             "60001400"
             "05000000"
             "3503191108"
             "000000"),
         "RMT_SERVICES(48) success=1 services=0x00140060 raw_len=5 raw=3503191108"},
        {49, hex(kAddrHex + "0c025a00"), "PIN_REQ(49) addr=00:1A:7D:DA:71:13 cod=0x5A020C"},
        {50, authz, "AUTHORIZE_REQ(50) addr=00:1A:7D:DA:71:13 name=\"Car\" service=20 cod=0x5A020C"},
        {51,
         hex("00"
             "01"
             "04" +
             kAddrHex + "000102030405060708090a0b0c0d0e0f"),
         "AUTH_COMP(51) status=0 key_present=1 key_type=4 addr=00:1A:7D:DA:71:13 "
         "key=000102030405060708090a0b0c0d0e0f"},
        {52, hex(kAddrHex + "13"), "LINK_DOWN(52) addr=00:1A:7D:DA:71:13 reason=19"},
        {53,
         hex(kAddrHex + "0c025a00"
                        "40e20100"
                        "0100"
                        "0000"),
         "SSP_CFM_REQ(53) addr=00:1A:7D:DA:71:13 cod=0x5A020C value=123456 just_works=1"},
        {54,
         hex(kAddrHex + "0c025a00"
                        "3f420f00"),
         "SSP_KEY_NOTIF(54) addr=00:1A:7D:DA:71:13 cod=0x5A020C passkey=999999"},
        {55, hex(kAddrHex), "LINK_UP(55) addr=00:1A:7D:DA:71:13"},
        {56,
         hex("01000100"
             "05000100"),
         "SDP_REC_HANDLE(56) expected=0x00010001 handle=0x00010005"},
        {57, hex("01000000"), "TESTMODE_STATE(57) state=1"},
        {58,
         hex(kAddrHex + "02"
                        "00"
                        "0000"),
         "FETCH_REMOTE_DI_INFO(58) addr=00:1A:7D:DA:71:13 records=2 result=0"},
        {59, di,
         "FETCH_REMOTE_DI_REC(59) index=1 status=0 primary=1 spec_id=0x0103 vendor=15 vendor_id_source=1 "
         "product=0x1234 version=0x0100 url=\"u\" description=\"d\" doc_url=\"x\""},
        {60,
         hex("000102030405060708090a0b0c0d0e0f"
             "101112131415161718191a1b1c1d1e1f"
             "00000000"),
         "LOCAL_OOB_KEYS(60) hash=000102030405060708090a0b0c0d0e0f "
         "randomizer=101112131415161718191a1b1c1d1e1f"},
        {61,
         hex(kAddrHex + "03000000"
                        "01000000"
                        "00000000"),
         "AMP_STATE(61) addr=00:1A:7D:DA:71:13 bta_id=0x00000003 on_amp=1"},
        {79, hex("05000100"), "ADD_SDP_RECORD(79) handle=0x00010005"},
        {80, hex("01000000"), "REMOVE_SDP_RECORD(80) removed=1"},
        // Too short for its fixed fields, and longer than its layout.
        {50, hex(kAddrHex + "41"), "AUTHORIZE_REQ(50) addr=00:1A:7D:DA:71:13 short=7"},
        {53, hex(kAddrHex + "0c02"), "SSP_CFM_REQ(53) addr=00:1A:7D:DA:71:13 short=8"},
        {57, hex("0100000099"), "TESTMODE_STATE(57) state=1 extra=1"},
        {43, hex("00"), "DISCOVERY_STARTED(43) extra=1"},
    };
    for (auto& c : cases) {
        dm::Signal s;
        ASSERT_TRUE(dm::decode_signal(c.id, c.body, &s)) << c.id;
        EXPECT_EQ(dm::format_signal(s), c.line);
    }
    dm::Signal s;
    EXPECT_FALSE(dm::decode_signal(62, {}, &s));  // an audio signal
    EXPECT_FALSE(dm::decode_signal(41, {}, &s));
}

TEST(DmSignals, NamesAndMatching) {
    EXPECT_EQ(dm::signal_by_name("DEVICE_FOUND"), 45);
    EXPECT_EQ(dm::signal_by_name("DTUN_SIG_DM_DEVICE_FOUND"), 45);
    EXPECT_EQ(dm::signal_by_name("device-found"), 45);
    EXPECT_EQ(dm::signal_by_name("DTUN_SIG_ADD_SDP_RECORD"), 79);
    EXPECT_EQ(dm::signal_by_name("53"), 53);
    EXPECT_EQ(dm::signal_by_name("62"), -1);
    EXPECT_EQ(dm::signal_by_name("NOPE"), -1);

    Bytes found = hex(kAddrHex +
                      "c4ff"
                      "0c025a00"
                      "01"
                      "0909"
                      "4d792050686f6e65");
    dm::Signal s;
    ASSERT_TRUE(dm::decode_signal(45, found, &s));
    struct Case {
        std::vector<std::string> words;
        bool match;
    } cases[] = {
        {{}, true},
        {{"addr=00:1a:7d:da:71:13"}, true},
        {{"addr=00:1A:7D:DA:71:14"}, false},
        {{"cod=5898764", "rssi=-60"}, true},
        {{"cod=0x5a020c", "rssi=-61"}, false},
        {{"name=my", "phone"}, true},
        {{"name=My"}, false},
        {{"name=My\\x20Phone"}, true},
        {{"name~phon"}, true},
        {{"eir~09094D79"}, true},
        {{"channel=2"}, false},  // a field it does not have
        {{"timeout=100", "eir_present=1"}, true},
    };
    for (auto& c : cases) {
        std::vector<dm::Match> m;
        int64_t t = -1;
        std::string err;
        ASSERT_TRUE(dm::parse_matches(c.words, &m, &t, &err)) << err;
        EXPECT_EQ(dm::matches(s, m), c.match) << (c.words.empty() ? "" : c.words[0]);
    }
    std::vector<dm::Match> m;
    int64_t t = -1;
    std::string err;
    ASSERT_TRUE(dm::parse_matches({"addr=x", "timeout=250"}, &m, &t, &err));
    EXPECT_EQ(t, 250);
    EXPECT_FALSE(dm::parse_matches({"plain"}, &m, &t, &err));
    EXPECT_FALSE(dm::parse_matches({"timeout=-1"}, &m, &t, &err));
}

}  // namespace
