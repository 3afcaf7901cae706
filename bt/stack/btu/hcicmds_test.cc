// Every HCI command builder, checked against an independent decoder: the commands are
// written as a btsnoop capture (H4 datalink) and tshark must decode each with the
// expected opcode and parameter length and without a malformed packet.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hcimsgs.h"
#include "stack_test.h"

namespace {

const BD_ADDR kBda = {0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
UINT8 kBytes[32];

struct Built {
    std::string name;
    UINT16 opcode;
    std::vector<UINT8> pkt;  // opcode, length, parameters
};

class Builders : public BtuStack {
  protected:
    void init_layers() override {
        btm_init();  // the connection and name builders go out through its paging
    }
    void SetUp() override {
        for (int i = 0; i < 32; i++) kBytes[i] = (UINT8)(0xA0 + i);
        BtuStack::SetUp();
        btu_cb.cmd_ctrl[0].credits = 0xFFFF;
    }
    // Takes the commands that reached the transport since the last call.
    std::vector<std::vector<UINT8>> sent() {
        auto out = sent_bytes();
        // forget the copies kept for completions; keep credit for the next builder
        btu_hcif_flush_cmd_queue();
        btu_cb.cmd_ctrl[0].credits = 0xFFFF;
        return out;
    }
    std::vector<UINT8> one(const char* what) {
        auto v = sent();
        EXPECT_EQ(v.size(), 1u) << what;
        return v.empty() ? std::vector<UINT8>() : v[0];
    }
};

void put32(std::ofstream& f, UINT32 v) {
    UINT8 b[4] = {(UINT8)(v >> 24), (UINT8)(v >> 16), (UINT8)(v >> 8), (UINT8)v};
    f.write((const char*)b, 4);
}

std::string write_btsnoop(const std::vector<Built>& cmds) {
    std::string path = gki_test::root() + "/builders.btsnoop";
    std::ofstream f(path, std::ios::binary);
    f.write("btsnoop\0", 8);
    put32(f, 1);
    put32(f, 1002);
    UINT64 ts = 0x00E03AB44A676000ull;
    for (auto& c : cmds) {
        UINT32 n = (UINT32)c.pkt.size() + 1;
        put32(f, n);
        put32(f, n);
        put32(f, 2);  // sent, command
        put32(f, 0);
        put32(f, (UINT32)(ts >> 32));
        put32(f, (UINT32)ts);
        ts += 1000;
        UINT8 type = 1;
        f.write((const char*)&type, 1);
        f.write((const char*)c.pkt.data(), (std::streamsize)c.pkt.size());
    }
    return path;
}

std::vector<std::string> run_lines(const std::string& cmd) {
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[4096];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.push_back(s);
    }
    pclose(p);
    return out;
}

TEST_F(Builders, EveryBuilderDecodesInTshark) {
    std::vector<Built> all;
    auto take = [&](const char* name, UINT16 op) {
        auto v = sent();
        ASSERT_EQ(v.size(), 1u) << name << " second len " << (v.size() > 1 ? (int)v[1].size() : -1);
        ASSERT_GE(v[0].size(), 3u);
        EXPECT_EQ(v[0][0] | (v[0][1] << 8), op) << name;
        EXPECT_EQ(v[0][2], v[0].size() - 3) << name;
        all.push_back({name, op, v[0]});
    };
#define CALL(name, op, call)       \
    do {                           \
        EXPECT_TRUE(call) << name; \
        take(name, op);            \
    } while (0)
#include "hcicmds_gen_calls.inc"
    tHCI_EXT_FLOW_SPEC fs = {1, 1, 0x0102, 0x01020304, 0x01020304, 0x01020304};
    BD_ADDR addrs[2];
    memcpy(addrs[0], kBda, 6);
    memcpy(addrs[1], kBda, 6);
    UINT8 keys[2][16];
    memcpy(keys[0], kBytes, 16);
    memcpy(keys[1], kBytes, 16);
    UINT16 handles[2] = {1, 2}, counts[2] = {3, 4};
    const UINT8 laps[2][3] = {{0x9E, 0x8B, 0x33}, {0x9E, 0x8B, 0x00}};
    CALL("reset", 0x0C03, btsnd_hcic_reset(0));
    CALL("create_conn", 0x0405, btsnd_hcic_create_conn(kBda, 0xCC18, 1, 0, 0, 1));
    CALL("rmt_name_req", 0x0419, btsnd_hcic_rmt_name_req(kBda, 1, 0, 0));
    CALL("pin_code_req_reply", 0x040D, btsnd_hcic_pin_code_req_reply(kBda, 4, (const UINT8*)"1234"));
    CALL("user_conf_reply", 0x042C, btsnd_hcic_user_conf_reply(kBda, TRUE));
    CALL("user_conf_neg_reply", 0x042D, btsnd_hcic_user_conf_reply(kBda, FALSE));
    CALL("change_name", 0x0C13, btsnd_hcic_change_name("abc"));
    CALL("write_stored_key", 0x0C11, btsnd_hcic_write_stored_key(2, addrs, keys));
    CALL("delete_stored_key", 0x0C12, btsnd_hcic_delete_stored_key(kBda, FALSE));
    CALL("read_stored_key", 0x0C0D, btsnd_hcic_read_stored_key(nullptr, TRUE));
    CALL("host_num_xmitted_pkts", 0x0C35, btsnd_hcic_host_num_xmitted_pkts(2, handles, counts));
    CALL("set_event_filter", 0x0C05, btsnd_hcic_set_event_filter(0, 0, nullptr, 0));
    CALL("set_afh_channels", 0x0C3F, btsnd_hcic_set_afh_channels(10, 20));
    CALL("set_afh_host_channel_class", 0x0C3F, btsnd_hcic_set_afh_host_channel_class(kBytes));
    CALL("write_cur_iac_lap", 0x0C3A, btsnd_hcic_write_cur_iac_lap(2, laps));
    CALL("accept_physical_link", 0x0436, btsnd_hcic_accept_physical_link(0, 1, 16, 3, kBytes));
    CALL("create_physical_link", 0x0435, btsnd_hcic_create_physical_link(0, 1, 32, 3, kBytes));
    CALL("write_remote_amp_assoc", 0x140B, btsnd_hcic_write_remote_amp_assoc(0, 1, 0, 4, 4, kBytes));
    CALL("create_logical_link", 0x0438, btsnd_hcic_create_logical_link(0, 1, &fs, &fs));
    CALL("accept_logical_link", 0x0439, btsnd_hcic_accept_logical_link(0, 1, &fs, &fs));
    CALL("flow_spec_modify", 0x043C, btsnd_hcic_flow_spec_modify(0, 1, &fs, &fs));
    CALL("nop", 0x0000, btsnd_hcic_nop());
    {
        void* b = GKI_getpoolbuf(2);
        UINT8 p[2] = {0x55, 0x66};
        CALL("vendor_spec_cmd", 0xFC4C, btsnd_hcic_vendor_spec_cmd(b, 0x004C, 2, p, nullptr));
    }
    {
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
        memset(b + 1, 0, 250);
        CALL("write_ext_inquiry_response", 0x0C52, btsnd_hcic_write_ext_inquiry_response(b, 1));
    }
#undef CALL
    EXPECT_EQ(all.size(), 164u);  // every builder of the family, the two-opcode one counted twice

    std::string file = write_btsnoop(all);
    auto lines =
        run_lines("tshark -r '" + file +
                  "' -T fields -E separator=/t -e frame.number -e bthci_cmd.opcode -e bthci_cmd.param_length "
                  "-e _ws.malformed -e _ws.expert.severity -e _ws.expert.message 2>/dev/null");
    ASSERT_EQ(lines.size(), all.size()) << (lines.empty() ? "tshark gave nothing" : lines[0]);
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> f;
        std::stringstream ss(lines[i]);
        std::string x;
        while (std::getline(ss, x, '\t')) f.push_back(x);
        f.resize(6);
        const Built& b = all[i];
        EXPECT_EQ(strtoul(f[1].c_str(), nullptr, 0), b.opcode) << b.name << ": " << lines[i];
        EXPECT_EQ(strtoul(f[2].c_str(), nullptr, 0), b.pkt.size() - 3) << b.name << ": " << lines[i];
        EXPECT_TRUE(f[3].empty()) << b.name << " malformed: " << lines[i];
        // tshark decodes every field of these two and still adds a spurious warning
        bool decoder_quirk = b.opcode == 0x0C3E || b.opcode == 0x043C;
        if (!decoder_quirk) {
            EXPECT_TRUE(f[4].empty()) << b.name << " expert note: " << lines[i];
        }
    }
    // the address went on the wire least significant byte first: tshark shows it back in order
    auto addr = run_lines("tshark -r '" + file +
                          "' -Y 'bthci_cmd.opcode == 0x0405' -T fields -e bthci_cmd.bd_addr 2>/dev/null");
    ASSERT_EQ(addr.size(), 1u);
    EXPECT_EQ(addr[0], "66:55:44:33:22:11");
    auto pin =
        run_lines("tshark -r '" + file +
                  "' -Y 'bthci_cmd.opcode == 0x040d' -T fields -e bthci_cmd.pin_code_length 2>/dev/null");
    ASSERT_EQ(pin.size(), 1u);
    EXPECT_EQ(pin[0], "4");
    auto name = run_lines("tshark -r '" + file +
                          "' -Y 'bthci_cmd.opcode == 0x0c13' -T fields -e bthci_cmd.device_name 2>/dev/null");
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(name[0], "abc");
}

TEST_F(Builders, SpecialLayouts) {
    btsnd_hcic_set_afh_channels(10, 20);
    auto m = one("afh");
    ASSERT_EQ(m.size(), 13u);
    // channels 10..20 bad: byte 1 bits 2..7 clear, byte 2 bits 0..4 clear
    EXPECT_EQ(m[3], 0xFF);
    EXPECT_EQ(m[4], 0x03);
    EXPECT_EQ(m[5], 0xE0);
    EXPECT_EQ(m[12], 0x7F);
    for (auto args : {std::pair<int, int>{20, 10}, {10, 79}}) {
        btsnd_hcic_set_afh_channels((UINT8)args.first, (UINT8)args.second);
        auto g = one("afh good");
        std::vector<UINT8> good = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
        EXPECT_EQ(std::vector<UINT8>(g.begin() + 3, g.end()), good);
    }

    BD_ADDR addrs[12];
    UINT8 keys[12][16];
    memset(addrs, 1, sizeof addrs);
    memset(keys, 2, sizeof keys);
    btsnd_hcic_write_stored_key(12, addrs, keys);
    auto k = one("keys");
    EXPECT_EQ(k[2], 243);
    EXPECT_EQ(k[3], 11);

    btsnd_hcic_pin_code_req_reply(kBda, 4, (const UINT8*)"1234");
    auto pin = one("pin");
    EXPECT_EQ(pin[9], 4);
    EXPECT_EQ(std::string(pin.begin() + 10, pin.begin() + 14), "1234");
    for (int i = 14; i < 26; i++) EXPECT_EQ(pin[i], 0);
    btsnd_hcic_pin_code_req_reply(kBda, 16, (const UINT8*)"0123456789abcdef");
    auto pin16 = one("pin16");
    EXPECT_EQ(std::string(pin16.begin() + 10, pin16.end()), "0123456789abcdef");

    btsnd_hcic_change_name("abc");
    auto n = one("name");
    EXPECT_EQ(n.size(), 3u + 248u);
    EXPECT_EQ(std::string(n.begin() + 3, n.begin() + 6), "abc");
    for (size_t i = 6; i < n.size(); i++) EXPECT_EQ(n[i], 0);

    const UINT8 lap[3] = {0x9E, 0x8B, 0x33};
    btsnd_hcic_inquiry(lap, 10, 25);
    auto q = one("inquiry");
    EXPECT_EQ(q, std::vector<UINT8>({0x01, 0x04, 5, 0x33, 0x8B, 0x9E, 10, 25}));

    // the vendor command keeps its callback in front and goes with the top six bits set
    void* cb = (void*)&kBytes;
    BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(2);
    UINT8 par[1] = {7};
    btsnd_hcic_vendor_spec_cmd(b, 0x004C, 1, par, cb);
    auto v = one("vsc");
    EXPECT_EQ(v, std::vector<UINT8>({0x4C, 0xFC, 1, 7}));
}

TEST_F(Builders, NoBufferSendsNothing) {
    // a pool-2 request falls back to the larger public pools, so all of them are taken
    std::vector<void*> held;
    void* p;
    for (UINT8 pool : {2, 3, 4})
        while (GKI_poolfreecount(pool) > 0 && (p = GKI_getpoolbuf(pool)) != nullptr) held.push_back(p);
    EXPECT_FALSE(btsnd_hcic_read_bd_addr());
    EXPECT_FALSE(btsnd_hcic_reset(0));
    EXPECT_TRUE(sent().empty());
    for (void* x : held) GKI_freebuf(x);
}

}  // namespace
