// The btsnoop writer: exact record bytes, file life, secrets zeroed, and captures read
// back by tshark and btmon.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "btsnoop_read.h"
#include "disp.h"
#include "platform/platform.h"

namespace {
using Bytes = std::vector<uint8_t>;

// Every capture goes under a root of its own; the platform reads the root once.
std::string g_root = [] {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer. It returns
    // a pointer into that buffer, and the name is copied into root before tmpl goes away.
    std::string tmpl = ::testing::TempDir() + "btsnoop_test.XXXXXX";
    std::string root = mkdtemp(tmpl.data());
    // Runs during static initialisation, before any test body, so the variable is set by the time
    // a test first opens a capture.
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    return root;
}();

// A file that cannot be opened comes back as an empty vector, which the size checks in the tests
// then report.
Bytes read_file(const std::string& path) {
    return btsnoop_read_file(path);
}
using Record = BtSnoopRecord;
// Skips 16 bytes without looking at them and drops a record cut short at the end. Tests therefore
// check the header and the number of records themselves.
std::vector<Record> records(const Bytes& f) {
    return btsnoop_records(f);
}

// A command that fails has "EXIT" and its status added to its output, so callers search for that
// word instead of checking a return code.
std::string run(const std::string& cmd) {
    return btsnoop_sh(cmd);
}

// gtest tears a global environment down after the last test, so the captures of all tests stay on
// disk until the overall result is known.
class RemoveRoot : public ::testing::Environment {
  public:
    void TearDown() override {
        // Kept after a failure, so that its captures can be read.
        if (::testing::UnitTest::GetInstance()->Passed() && system(("rm -rf '" + g_root + "'").c_str()) != 0)
            fprintf(stderr, "cannot remove %s\n", g_root.c_str());
    }
};
// gtest takes ownership of the object and deletes it. The variable exists so that registration
// happens during static initialisation.
const auto* g_env = ::testing::AddGlobalTestEnvironment(new RemoveRoot);

// Each test starts with a freshly opened capture that already holds its 16-byte header.
class BtSnoop : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string dir = g_root + "/mnt/sdcard";
        // Repeated for each test because MissingDirectoryLeavesTheWriterClosed deletes this
        // directory, and tests may run in another order or be repeated.
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        ASSERT_EQ(DispBtSnoopOpen(), 1);
        // Copied while the capture is open: DispBtSnoopClose empties the writer's own path, and
        // most tests read the file after closing it.
        path = g_root + disp_btsnoop_path();
    }
    // Where a test has already closed the capture, this second call finds no descriptor and
    // returns 0.
    void TearDown() override { DispBtSnoopClose(); }
    std::string path;
};

// Packets are handed over without the H4 type byte, which the writer puts in front. The opcode
// 0x0C03 is little-endian and is followed by a parameter length of 0.
Bytes kReset = {0x03, 0x0C, 0x00};
Bytes kResetDone = {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00};

// A 4-byte ACL header whose little-endian length is 10, then ten data bytes: 14 bytes here and 15
// in the record with the type byte.
Bytes acl10() {
    Bytes b = {0x01, 0x20, 10, 0};
    for (int i = 0; i < 10; ++i) b.push_back((uint8_t)(0x30 + i));
    return b;
}

TEST_F(BtSnoop, HeaderAndRecordBytes) {
    struct timeval before, after;
    // The clock is read before the first record and after the last, so each timestamp must fall
    // between the two.
    gettimeofday(&before, nullptr);
    DispBtSnoopCmd(kReset.data());
    DispBtSnoopEvt(kResetDone.data());
    Bytes acl = acl10();
    DispBtSnoopAclData(acl.data(), 1);
    DispBtSnoopAclData(acl.data(), 0);
    Bytes sco = {0x06, 0x00, 3, 1, 2, 3};
    DispBtSnoopScoData(sco.data(), 1);
    gettimeofday(&after, nullptr);
    ASSERT_EQ(DispBtSnoopClose(), 1);

    Bytes f = read_file(path);
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 16), (Bytes{0x62, 0x74, 0x73, 0x6E, 0x6F, 0x6F, 0x70, 0x00, 0x00,
                                                       0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xEA}));
    auto recs = records(f);
    ASSERT_EQ(recs.size(), 5u);
    // Lengths include the type byte: a 3-byte command is recorded as 4.
    EXPECT_EQ(recs[0].orig, 4u);
    EXPECT_EQ(recs[0].incl, 4u);
    EXPECT_EQ(recs[0].flags, 2u);
    EXPECT_EQ(recs[0].drops, 0u);
    EXPECT_EQ(recs[0].data, (Bytes{0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(recs[1].orig, 7u);
    EXPECT_EQ(recs[1].flags, 3u);
    EXPECT_EQ(recs[1].data, (Bytes{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(recs[2].orig, 15u);
    EXPECT_EQ(recs[2].flags, 1u);
    EXPECT_EQ(recs[2].data[0], 0x02);
    EXPECT_EQ(recs[3].flags, 0u);
    EXPECT_EQ(recs[4].orig, 7u);
    EXPECT_EQ(recs[4].flags, 1u);
    EXPECT_EQ(recs[4].data, (Bytes{0x03, 0x06, 0x00, 3, 1, 2, 3}));
    // Header, five 24-byte record heads and 48 data bytes, 184 in all. An exact size also rules
    // out stray bytes after the last record, which the record reader would ignore.
    EXPECT_EQ(f.size(), 16u + 5 * 24 + 4 + 7 + 15 + 15 + 7);

    // Microseconds since year 0: Unix time plus 0x00DCDDB30F2F8000.
    const uint64_t delta = 0x00DCDDB30F2F8000ull;
    // The writer cuts its time down to whole microseconds, as gettimeofday reports it, so the
    // lower bound holds even for a record written at once.
    uint64_t lo = (uint64_t)before.tv_sec * 1000000 + before.tv_usec + delta;
    uint64_t hi = (uint64_t)after.tv_sec * 1000000 + after.tv_usec + delta;
    for (const Record& r : recs) {
        EXPECT_GE(r.ts, lo);
        EXPECT_LE(r.ts, hi);
    }
    // Equal stamps are allowed, since two records can fall in the same microsecond and the writer
    // repeats the last stamp if the clock goes back.
    for (size_t i = 1; i < recs.size(); ++i) EXPECT_GE(recs[i].ts, recs[i - 1].ts);
}

TEST_F(BtSnoop, FileNameIsTheLocalTime) {
    std::string name = disp_btsnoop_path();
    ASSERT_EQ(name.rfind("/mnt/sdcard/", 0), 0u) << name;
    int y, mo, d, h, mi, s;
    char ext[8] = "";
    // All seven conversions must succeed, which rejects the fallback name the writer uses when it
    // has no local time.
    ASSERT_EQ(sscanf(name.c_str(), "/mnt/sdcard/%4d-%2d-%2d-%2d-%2d-%2d.%3s", &y, &mo, &d, &h, &mi, &s, ext),
              7);
    EXPECT_STREQ(ext, "cfa");
    // %2d also accepts a single digit, so the fixed length of 35 characters is what proves that
    // the fields are zero-padded.
    EXPECT_EQ(name.size(), strlen("/mnt/sdcard/2026-12-21-13-49-35.cfa"));
}

TEST_F(BtSnoop, ClosedWriterWritesNothing) {
    ASSERT_EQ(DispBtSnoopIsOpen(), 1);
    ASSERT_EQ(DispBtSnoopClose(), 1);
    // A second close reports 0, which tells callers that nothing was open.
    EXPECT_EQ(DispBtSnoopClose(), 0);
    EXPECT_EQ(DispBtSnoopIsOpen(), 0);
    DispBtSnoopCmd(kReset.data());
    DispBtSnoopEvt(kResetDone.data());
    // Opening wrote the 16-byte header. The command and event sent after closing must add nothing
    // to it.
    EXPECT_EQ(read_file(path).size(), 16u);
}

TEST_F(BtSnoop, ReopenStartsANewFile) {
    DispBtSnoopCmd(kReset.data());
    // Opening again while open: a fresh file (the same one within the same second).
    for (int tries = 0; tries < 5; ++tries) {
        // Names have a resolution of one second, so two opens share a file only within the same
        // second. A pair that straddles a second boundary gives two names, and the loop tries
        // again.
        std::string first = disp_btsnoop_path();
        DispBtSnoopCmd(kReset.data());
        ASSERT_EQ(DispBtSnoopOpen(), 1);
        if (first == disp_btsnoop_path()) {
            // The old file already held at least one 28-byte reset record, so a size of 16 shows
            // that reopening truncated it instead of appending.
            EXPECT_EQ(read_file(g_root + first).size(), 16u);
            return;
        }
    }
    FAIL() << "never reopened within one second";
}

TEST_F(BtSnoop, SecretsAreZeroedInRecords) {
    // Address, PIN length 4 and a 16-byte PIN field make up the 23 parameter bytes. The digits are
    // padded to the full field, because the writer takes the packet size from the length byte.
    Bytes pin = {0x0D, 0x04, 23, 1, 2, 3, 4, 5, 6, 4, '1', '2', '3', '4'};
    pin.resize(3 + 23, 0);
    Bytes key = {0x0B, 0x04, 22, 1, 2, 3, 4, 5, 6};
    // Filler other than zero stands in the secret fields of this and the next packets, so that
    // zeroing them is visible.
    key.resize(3 + 22, 0xAB);
    Bytes note = {0x18, 23, 1, 2, 3, 4, 5, 6};
    note.resize(2 + 22, 0xCD);
    note.push_back(0x05);
    // 36 parameter bytes: packet count, opcode 0x0C57, status, then two 16-byte values that must
    // be zeroed together.
    Bytes oob = {0x0E, 36, 1, 0x57, 0x0C, 0x00};
    oob.resize(2 + 36, 0xEE);
    // The length 45 is one count byte plus two entries of 22, each a 6-byte address and a 16-byte
    // key.
    Bytes stored = {0x11, 0x0C, 45, 2};
    for (int i = 0; i < 2; ++i) {
        Bytes e = {9, 9, 9, 9, 9, 9};
        e.resize(22, 0x77);
        stored.insert(stored.end(), e.begin(), e.end());
    }
    DispBtSnoopCmd(pin.data());
    DispBtSnoopCmd(key.data());
    DispBtSnoopEvt(note.data());
    DispBtSnoopEvt(oob.data());
    DispBtSnoopCmd(stored.data());
    DispBtSnoopClose();
    auto recs = records(read_file(path));
    ASSERT_EQ(recs.size(), 5u);
    // The expected record is the type byte, the first 10 packet bytes unchanged, and zeros up to
    // 27. This shows that masking neither shortens the packet nor touches the address or PIN
    // length.
    Bytes want_pin = {0x01};
    want_pin.insert(want_pin.end(), pin.begin(), pin.begin() + 10);  // opcode, length, address, PIN length
    want_pin.resize(27, 0);
    EXPECT_EQ(recs[0].data, want_pin);
    EXPECT_EQ(recs[0].orig, 27u);
    // Offsets into a record are one higher than in the packet because of the type byte: 1 + 3
    // header bytes + 6 address bytes = 10.
    EXPECT_EQ(Bytes(recs[1].data.begin() + 10, recs[1].data.end()), Bytes(16, 0));
    EXPECT_EQ(Bytes(recs[2].data.begin() + 9, recs[2].data.begin() + 25), Bytes(16, 0));
    EXPECT_EQ(recs[2].data.back(), 0x05);  // the key type stays
    EXPECT_EQ(Bytes(recs[3].data.begin() + 7, recs[3].data.end()), Bytes(32, 0));
    for (int i = 0; i < 2; ++i) {
        // Type, opcode, length and count take 5 bytes, so the entries start at 5 and 27. The
        // address must survive while the key after it is zero, which catches a wrong stride.
        size_t k = 5 + 22 * i;
        EXPECT_EQ(Bytes(recs[4].data.begin() + (long)k, recs[4].data.begin() + (long)k + 6), Bytes(6, 9));
        EXPECT_EQ(Bytes(recs[4].data.begin() + (long)k + 6, recs[4].data.begin() + (long)k + 22),
                  Bytes(16, 0));
    }
    // The packet handed in is left as it was.
    EXPECT_EQ(pin[10], '1');
}

// A table of packets in both directions, as a bring-up would produce them.
void write_table() {
    // Near the largest command: 251 bytes plus the type byte still fit the writer's 260-byte
    // masking buffer.
    Bytes name = {0x13, 0x0C, 248, 'v', 'm', 'k'};
    name.resize(3 + 248, 0);
    // The length bytes 0x00 0x04 mean 1024, more than that buffer holds. ACL data bypasses it and
    // is written straight from the packet.
    Bytes big = {0x02, 0x20, 0x00, 0x04};
    big.resize(4 + 1024, 0x55);
    // L2CAP Connection Request for SDP, source channel 0x0040.
    Bytes l2cap = {0x01, 0x20, 12, 0, 8, 0, 1, 0, 0x02, 0x01, 4, 0, 0x01, 0x00, 0x40, 0x00};
    Bytes scan = {0x1A, 0x0C, 0x01, 0x03};
    Bytes ver = {0x0E, 12, 1, 0x01, 0x10, 0x00, 4, 0x00, 0x10, 4, 0x0F, 0x00, 0x34, 0x12};
    Bytes status = {0x0F, 0x04, 0x00, 0x01, 0x01, 0x04};
    Bytes sco = {0x06, 0x00, 3, 1, 2, 3};
    // The order of these eleven calls is fixed by kDirs, and their kinds by the counts in
    // BtmonReadsTheCapture. A packet added here must be added in both places.
    DispBtSnoopCmd(kReset.data());
    DispBtSnoopEvt(kResetDone.data());
    DispBtSnoopCmd(name.data());
    DispBtSnoopCmd(scan.data());
    DispBtSnoopEvt(ver.data());
    DispBtSnoopEvt(status.data());
    DispBtSnoopAclData(l2cap.data(), 0);
    DispBtSnoopAclData(l2cap.data(), 1);
    DispBtSnoopAclData(big.data(), 1);
    DispBtSnoopScoData(sco.data(), 0);
    DispBtSnoopScoData(sco.data(), 1);
}
// Directions of the table: 0 host to controller, 1 controller to host.
const int kDirs[] = {0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1};

TEST_F(BtSnoop, TsharkReadsTheCapture) {
    write_table();
    DispBtSnoopClose();
    std::string err_path = path + ".err";
    std::string out =
        run("tshark -r '" + path + "' -T fields -e frame.number -e hci_h4.direction -e frame.time_epoch 2>'" +
            err_path + "'");
    // tshark only warns about running as root; anything else is a reading error.
    std::string err = run("grep -v 'Running as user' '" + err_path + "' || true");
    // grep exits with 1 when it filters out every line, so the command ends in "|| true" to keep
    // an EXIT note out of err.
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.find("EXIT"), std::string::npos) << out;
    std::istringstream in(out);
    std::string line;
    int n = 0;
    double last = 0;
    while (std::getline(in, line)) {
        int num;
        unsigned dir;
        double t;
        ASSERT_EQ(sscanf(line.c_str(), "%d\t0x%x\t%lf", &num, &dir, &t), 3) << "tshark: " << out;
        // Fatal, to keep n inside the eleven entries of kDirs.
        ASSERT_LT(n, 11) << out;
        EXPECT_EQ(num, n + 1);
        EXPECT_EQ((int)dir, kDirs[n]) << "frame " << num;
        EXPECT_GE(t, last);
        // tshark converts the stamp back to Unix time, so a wrong year-0 offset in the writer
        // would show up here as a time far from now.
        EXPECT_NEAR(t, (double)time(nullptr), 60.0);
        last = t;
        ++n;
    }
    EXPECT_EQ(n, 11) << out;
    // Decoded as HCI: the command name and the event are recognised.
    std::string summary = run("tshark -r '" + path + "' 2>/dev/null");
    EXPECT_NE(summary.find("Reset"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("Malformed"), std::string::npos) << summary;
}

TEST_F(BtSnoop, BtmonReadsTheCapture) {
    write_table();
    DispBtSnoopClose();
    // Error output is merged in, so that a failing check prints btmon's own messages.
    std::string out = run("btmon -r '" + path + "' 2>&1");
    EXPECT_EQ(out.find("EXIT"), std::string::npos) << out;
    int cmds = 0, evts = 0, acl_out = 0, acl_in = 0, sco_out = 0, sco_in = 0;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 matches just at the start of a line, so the indented detail lines
        // below each packet are not counted.
        if (line.rfind("< HCI Command", 0) == 0) ++cmds;
        if (line.rfind("> HCI Event", 0) == 0) ++evts;
        if (line.rfind("< ACL Data TX", 0) == 0) ++acl_out;
        if (line.rfind("> ACL Data RX", 0) == 0) ++acl_in;
        if (line.rfind("< SCO Data TX", 0) == 0) ++sco_out;
        if (line.rfind("> SCO Data RX", 0) == 0) ++sco_in;
    }
    // Matches write_table: three commands, three events, one ACL packet sent and two received, and
    // one SCO packet each way.
    EXPECT_EQ(cmds, 3) << out;
    EXPECT_EQ(evts, 3) << out;
    EXPECT_EQ(acl_out, 1) << out;
    EXPECT_EQ(acl_in, 2) << out;
    EXPECT_EQ(sco_out, 1) << out;
    EXPECT_EQ(sco_in, 1) << out;
    EXPECT_NE(out.find("Reset"), std::string::npos) << out;
}

// Uses no fixture, as BtSnoop's SetUp would create the directory again. Opening creates a file but
// not its parent directories, so it fails here.
TEST(BtSnoopOpen, MissingDirectoryLeavesTheWriterClosed) {
    std::string dir = g_root + "/mnt/sdcard";
    ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
    struct Seen {
        std::vector<std::string> lines;
    } seen;
    // A lambda without captures converts to a plain function pointer, so the collected lines are
    // reached through ctx. The tag filter keeps messages from other code out of the count.
    platform_log_set_hook(
        [](int, const char* tag, const char* line, void* ctx) {
            if (strcmp(tag, "BTSNOOP-DISP") == 0) static_cast<Seen*>(ctx)->lines.push_back(line);
        },
        &seen);
    EXPECT_EQ(DispBtSnoopOpen(), 0);
    EXPECT_EQ(DispBtSnoopIsOpen(), 0);
    // The hook holds a pointer to the local variable seen and has to be removed before the test
    // returns.
    platform_log_set_hook(nullptr, nullptr);
    DispBtSnoopCmd(kReset.data());  // nothing to write to
    // Two lines come from the open, which logs the file name before trying it and then the
    // failure, and one comes from DispBtSnoopIsOpen.
    ASSERT_EQ(seen.lines.size(), 3u);
    EXPECT_NE(seen.lines[0].find(" E BTSNOOP-DISP: DispBtSnoopOpen: snoop log file = /mnt/sdcard/"),
              std::string::npos);
    EXPECT_NE(seen.lines[1].find(" E BTSNOOP-DISP: DispBtSnoopOpen: Unable to open snoop log file"),
              std::string::npos);
    EXPECT_NE(seen.lines[2].find(" D BTSNOOP-DISP: DispBtSnoopIsOpen: snoop fd = -1"), std::string::npos);
}
}  // namespace
