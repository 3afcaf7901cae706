// The engine entry over hand-made packages and deltas: what it accepts, what it refuses
// with which code, and that it stays within the file it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"
#include "test_fixtures.h"

namespace {

using fx::Bytes;

struct Entry : ::testing::Test {
    void SetUp() override { test_agent_reset(); }
    void TearDown() override {
        TestAgent& a = test_agent();
        EXPECT_FALSE(a.badContext);
        // Progress never goes backwards and never exceeds 100.
        for (size_t i = 0; i < a.progress.size(); ++i) {
            EXPECT_LE(a.progress[i], 100u);
            if (i) {
                EXPECT_GE(a.progress[i], a.progress[i - 1]);
            }
        }
    }
    uint32_t run(const Bytes& file, TestDevice& dev) {
        test_agent().delta = file;
        void* ram = dev.dd.ram;
        uint32_t size = dev.dd.ramSize;
        uint32_t r = dev.run();
        EXPECT_EQ(dev.dd.ram, ram);
        EXPECT_EQ(dev.dd.ramSize, size);
        EXPECT_EQ(tqsG.lastError, r);
        return r;
    }
};

Bytes empty_image(uint32_t flags2 = 0) {
    fx::Image im;
    im.p.flags2 = flags2;
    return fx::image(im);
}

TEST_F(Entry, PlainEmptyImageDeltaSucceeds) {
    TestDevice dev;
    Bytes d = empty_image();
    EXPECT_EQ(run(d, dev), 0u);
    EXPECT_FALSE(test_agent().readPastEnd);
    EXPECT_LE(test_agent().maxReadEnd, d.size());
    ASSERT_FALSE(test_agent().progress.empty());
    EXPECT_EQ(test_agent().progress.back(), 100u);
    EXPECT_TRUE(test_agent().traced("Tollway: Beginning of _dalta_calc_sig\n"));
    EXPECT_TRUE(test_agent().traced("Tollway: End of _dalta_calc_sig\n"));
    // The work RAM was cleared at entry.
    EXPECT_EQ(dev.ram[dev.ram.size() - 1], 0);
}

TEST_F(Entry, PackageWithOneComponentSucceeds) {
    TestDevice dev;
    fx::Package pk;
    pk.comps.push_back({0xFFFFFFFFu, 0, empty_image()});
    Bytes p = fx::package(pk);
    EXPECT_EQ(run(p, dev), 0u);
    EXPECT_FALSE(test_agent().readPastEnd);
    EXPECT_LE(test_agent().maxReadEnd, p.size());
}

TEST_F(Entry, ShortFileFailsWithTheReadError) {
    TestDevice dev;
    EXPECT_EQ(run(Bytes(19, 0), dev), 0x80000023u);
}

TEST_F(Entry, NonPackageIsReadAsDelta) {
    TestDevice dev;
    Bytes d = empty_image();
    d[0] ^= 1;  // damaged signature: read as a delta, refused as one
    EXPECT_EQ(run(d, dev), QW_ERR_DELTA_CORRUPT);
    EXPECT_TRUE(test_agent().traced("Tollway: delta is corrupt (signature failure) [0x8000013c]\n"));
}

// Package-level refusals, each with its code; the package is never read past its end.
TEST_F(Entry, PackageNegativeVariants) {
    struct Case {
        const char* name;
        void (*make)(fx::Package&, Bytes&);
        uint32_t code;
        const char* trace;
    } cases[] = {
        {"version 3",
         [](fx::Package& pk, Bytes& b) {
             pk.version = 3;
             b = fx::package(pk);
         },
         QW_ERR_DP_VERSION,
         "QW Error - 8001002a - Mismatch in DP version support. Received 0x3, and supporting 0x4\n"},
        {"bad signature",
         [](fx::Package& pk, Bytes& b) {
             b = fx::package(pk);
             b[b.size() - 1] ^= 0x40;
         },
         QW_ERR_DP_SIGNATURE, "Invalid DP signature"},
        {"byte flipped",
         [](fx::Package& pk, Bytes& b) {
             b = fx::package(pk);
             b[90] ^= 1;
         },
         QW_ERR_DP_SIGNATURE, "Invalid DP signature"},
        {"counts 1+1+0 for 3 entries",
         [](fx::Package& pk, Bytes& b) {
             pk.comps.push_back(pk.comps[0]);
             pk.comps.push_back(pk.comps[0]);
             pk.counts[0] = 1;
             pk.counts[1] = 1;
             b = fx::package(pk);
         },
         QW_ERR_DP_HEADER, "Number of deltas 0x2, and number of found entries is 0x3"},
        {"size below header",
         [](fx::Package& pk, Bytes& b) {
             b = fx::package(pk);
             fx::put32(b, 28, 40);
         },
         QW_ERR_DP_HEADER, "DP size is smaller than expected header size. DP size - 0x28"},
        {"component outside the package",
         [](fx::Package& pk, Bytes& b) {
             b = fx::package(pk);
             uint32_t index = fx::get32(b, 32);
             fx::put32(b, index + 24, 0x100000);
             fx::reseal_package(b);
         },
         QW_ERR_DP_HEADER, "lies outside the package"},
        {"entry items run past the package",
         [](fx::Package& pk, Bytes& b) {
             pk.comps.push_back(pk.comps[0]);
             b = fx::package(pk);
             fx::put32(b, 80 + 24, 0x10000000);
             fx::reseal_package(b);
         },
         QW_ERR_DP_HEADER, "lies outside the package"},
        {"truncated",
         [](fx::Package& pk, Bytes& b) {
             b = fx::package(pk);
             b.resize(b.size() - 9);
         },
         0x80000023u, nullptr},
        {"no matching component",
         [](fx::Package& pk, Bytes& b) {
             pk.comps[0].id = 7;
             b = fx::package(pk);
         },
         QW_ERR_DP_NO_COMPONENT, "QW Error - 80010098 - No component delta was found in DP.\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_agent_reset();
        TestDevice dev;
        fx::Package pk;
        pk.comps.push_back({0xFFFFFFFFu, 0, empty_image()});
        Bytes b;
        c.make(pk, b);
        EXPECT_EQ(run(b, dev), c.code);
        if (c.trace) {
            EXPECT_TRUE(test_agent().traced(c.trace)) << test_agent().trace_text();
        }
        if (c.code != 0x80000023u) {
            EXPECT_FALSE(test_agent().readPastEnd);
        }
        EXPECT_TRUE(test_agent().progress.empty());
    }
}

TEST_F(Entry, VersionMismatchStopsBeforeAnyComponent) {
    TestDevice dev;
    fx::Package pk;
    pk.version = 3;
    pk.comps.push_back({0xFFFFFFFFu, 0, empty_image()});
    EXPECT_EQ(run(fx::package(pk), dev), QW_ERR_DP_VERSION);
    EXPECT_LE(test_agent().maxReadEnd, 32u);
}

// componentMask 3 takes attribute 7 and not 5: the corrupt delta behind attribute 5 must
// never be opened.
TEST_F(Entry, ComponentMaskSelection) {
    Bytes bad = empty_image();
    bad[0] ^= 1;
    struct Case {
        uint32_t attrBad, attrGood, code;
    } cases[] = {{5, 7, 0}, {7, 5, QW_ERR_DELTA_CORRUPT}, {5, 5, QW_ERR_DP_NO_COMPONENT}};
    for (auto c : cases) {
        test_agent_reset();
        TestDevice dev;
        dev.dd.componentMask = 3;
        fx::Package pk;
        pk.comps.push_back({c.attrBad, 0, bad});
        pk.comps.push_back({c.attrGood, 0, empty_image()});
        EXPECT_EQ(run(fx::package(pk), dev), c.code) << c.attrBad << "/" << c.attrGood;
    }
}

TEST_F(Entry, ComponentIndexChoosesAmongMatching) {
    Bytes bad = empty_image();
    bad[0] ^= 1;
    struct Case {
        uint32_t index, code;
    } cases[] = {{1, 0}, {0, QW_ERR_DELTA_CORRUPT}, {0xFFFFFFFFu, QW_ERR_DELTA_CORRUPT}, {5, 0}};
    for (auto c : cases) {
        test_agent_reset();
        TestDevice dev;
        dev.dd.componentIndex = c.index;
        fx::Package pk;
        pk.comps.push_back({0xFFFFFFFFu, 9, empty_image()});  // not among the ids
        pk.comps.push_back({0xFFFFFFFFu, 0, bad});
        pk.comps.push_back({0xFFFFFFFFu, 0, empty_image()});
        EXPECT_EQ(run(fx::package(pk), dev), c.code) << c.index;
    }
}

TEST_F(Entry, AllComponentsApplyInOrder) {
    TestDevice dev;
    fx::Package pk;
    for (int i = 0; i < 3; ++i) pk.comps.push_back({0xFFFFFFFFu, 0, empty_image()});
    Bytes p = fx::package(pk);
    EXPECT_EQ(run(p, dev), 0u);
    size_t sigs = 0;
    for (auto& t : test_agent().traces) sigs += t == "Tollway: End of _dalta_calc_sig\n";
    EXPECT_EQ(sigs, 3u);
}

// Delta header refusals; each delta's signature is right unless the case damages it.
TEST_F(Entry, DeltaHeaderVariants) {
    struct Case {
        const char* name;
        fx::Prefix p;
        uint32_t op;
        uint32_t code;
        const char* trace;
    } cases[] = {
        {"reverse",
         {QW_PROTOCOL_VERSION, QW_PROTOCOL_VERSION, 0, QW_F2_REVERSE},
         0,
         QW_ERR_REVERSE,
         "TollWay: The KVD was not compiled to support reverse delta.\n"},
        {"version",
         {70149, QW_PROTOCOL_VERSION, 0, 0},
         0,
         QW_ERR_VERSION,
         "Tollway: KVD version 70150 does not match delta version 70149 and not scout mode\n"},
        {"version in verify", {70149, QW_PROTOCOL_VERSION, 0, 0}, QW_OP_VERIFY, 0, nullptr},
        {"version in verify source", {70149, QW_PROTOCOL_VERSION, 0, 0}, QW_OP_VERIFY_SOURCE, 0, nullptr},
        {"scout version",
         {QW_PROTOCOL_VERSION, 70151, 0, 0},
         0,
         QW_ERR_SCOUT_VERSION,
         "Tollway: delta scout version 70151 and KVD scout version 70150 does not match\n"},
        {"scout version in verify",
         {QW_PROTOCOL_VERSION, 70151, 0, 0},
         QW_OP_VERIFY,
         QW_ERR_SCOUT_VERSION,
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_agent_reset();
        TestDevice dev;
        dev.dd.op_mode = c.op;
        fx::Image im;
        im.p = c.p;
        EXPECT_EQ(run(fx::image(im), dev), c.code) << test_agent().trace_text();
        if (c.trace) {
            EXPECT_TRUE(test_agent().traced(c.trace));
        }
    }
}

TEST_F(Entry, SizeZeroAndOversize) {
    TestDevice dev;
    Bytes d = empty_image();
    fx::put32(d, 4, 0);
    EXPECT_EQ(run(d, dev), QW_ERR_DELTA_CORRUPT);
    EXPECT_TRUE(test_agent().traced("Tollway: Delta size is 0\n"));
    EXPECT_TRUE(test_agent().progress.empty());
    test_agent_reset();
    TestDevice dev2;
    d = empty_image();
    fx::seal(d, (uint32_t)d.size() + 64);  // claims more than the file holds
    EXPECT_EQ(run(d, dev2), 0x80000023u);
}

TEST_F(Entry, SignatureOfAFourByteDelta) {
    test_agent().delta = Bytes(24, 0);
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    alignas(4) static uint8_t ram[0x10004];
    mal_create(ram, sizeof ram);
    install_delta_reader();
    DeltaPrefix p{0, 4, QW_PROTOCOL_VERSION, QW_PROTOCOL_VERSION, 0, 0};
    EXPECT_EQ(check_delta_header(&p, 4), 0u);
    p.deltaSig = 1;
    EXPECT_EQ(check_delta_header(&p, 4), QW_ERR_DELTA_CORRUPT);
    tqsG.lastError = 0;
    p.deltaSig = 0;
    EXPECT_EQ(check_delta_header(&p, 3), QW_ERR_DELTA_TOO_BIG);
    EXPECT_TRUE(test_agent().traced("TollWay: delta size is too big [0x00000004]\n"));
    // Too little RAM for the 64 KiB signature buffer: the pool's exhaustion error.
    tqsG.lastError = 0;
    mal_create(ram, 0x8000);
    EXPECT_EQ(check_delta_header(&p, 4), QW_ERR_NO_MEMORY);
}

TEST_F(Entry, FlagMergeKeepsMiddleBits) {
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    tqsG.flags = 0xFFFFFFFFu;
    tqsG.flags2 = 0xFFFFFFFEu;
    tqsG.lastError = 1;  // stops the check at the signature
    DeltaPrefix p{0, 24, QW_PROTOCOL_VERSION, QW_PROTOCOL_VERSION, 0x3, 0x2};
    alignas(4) static uint8_t ram[0x10004];
    mal_create(ram, sizeof ram);
    check_delta_header(&p, 100);
    EXPECT_EQ(tqsG.flags, 0x07FFFF03u);
    EXPECT_EQ(tqsG.flags2, 0x06001F02u);
}

// Image header checks made before any section is touched.
TEST_F(Entry, ImageHeaderRefusals) {
    struct Case {
        const char* name;
        fx::Image im;
        void (*dev)(TestDevice&);
        uint32_t blockSize;
        uint32_t code;
        const char* trace;
    } cases[] = {
        {"too many buffers",
         [] {
             fx::Image i;
             i.numBuffers = 10001;
             i.newSize = 16;
             return i;
         }(),
         nullptr, 0x40000, QW_ERR_TOO_MANY_BUFFERS, nullptr},
        {"more buffers than given",
         [] {
             fx::Image i;
             i.numBuffers = 5;
             i.newSize = 16;
             return i;
         }(),
         nullptr, 0x40000, QW_ERR_TOO_FEW_BUFFERS,
         "Tollway: number of buffer not match, delta created with = 5, given = 4\n"},
        {"backup misaligned",
         [] {
             fx::Image i;
             i.newSize = 16;
             return i;
         }(),
         [](TestDevice& d) { d.backups[2] = 0x80001; }, 0x40000, QW_ERR_BACKUP_ALIGN,
         "Tollway: backup sector 2 at address 0x00080001 is not block size aligned"},
        {"sector not whole blocks",
         [] {
             fx::Image i;
             i.newSize = 16;
             i.sectorSize = 0x60000;
             return i;
         }(),
         nullptr, 0x40000, QW_ERR_SECTOR_SIZE, "Tollway: Error in sector size match."},
        {"start misaligned",
         [] {
             fx::Image i;
             i.newSize = 16;
             return i;
         }(),
         [](TestDevice& d) { d.parts[0].startAddress = 0x1000; }, 0x40000, QW_ERR_START_ALIGN,
         "Tollway: rom_start_address is NOT sector aligned\n"},
        {"invalid operation",
         [] {
             fx::Image i;
             i.newSize = 16;
             return i;
         }(),
         [](TestDevice& d) { d.dd.op_mode = 7; }, 0x40000, QW_ERR_INVALID_OP,
         "Tollway: Invalid operation number 7\n"},
        {"reverse update",
         [] {
             fx::Image i;
             i.newSize = 16;
             return i;
         }(),
         [](TestDevice& d) { d.dd.op_mode = QW_OP_REVERSE; }, 0x40000, QW_ERR_REVERSE,
         "Tollway: Can not do reverse update as KVD does not support it.\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_agent_reset();
        test_agent().blockSize = c.blockSize;
        TestDevice dev;
        if (c.dev) c.dev(dev);
        EXPECT_EQ(run(fx::image(c.im), dev), c.code) << test_agent().trace_text();
        if (c.trace) {
            EXPECT_TRUE(test_agent().traced(c.trace)) << test_agent().trace_text();
        }
        EXPECT_TRUE(test_agent().image.empty());
        EXPECT_TRUE(test_agent().backup.empty());
    }
}

// A chain of an image delta (105 bytes, so the next starts at 108) and the file-system
// element that carries the partition map.
Bytes chain_of(const std::vector<std::string>& names) {
    fx::Image im;
    im.p.flags2 = QW_F2_CHAIN;
    im.tail = Bytes(1, 0x5A);
    return fx::chain({fx::image(im), fx::fs_chain_end(names)});
}

TEST_F(Entry, ChainElementsAlignAndPartitionsMatch) {
    TestDevice dev(1u << 20, 2);
    Bytes c = chain_of({"Part1", "Part0"});
    ASSERT_EQ(fx::get32(c, 4), 105u);
    ASSERT_EQ(fx::get32(c, 108 + 20) & QW_F2_FS_CHAIN_END, QW_F2_FS_CHAIN_END);
    uint32_t r = run(c, dev);
    EXPECT_NE(r, QW_ERR_DELTA_CORRUPT);
    EXPECT_NE(r, QW_ERR_PARTITION_MISMATCH);
    EXPECT_TRUE(test_agent().traced("Tollway: Partition name Part1 "));
    EXPECT_TRUE(test_agent().traced("matches the device data\n"));
    EXPECT_FALSE(test_agent().traced("doesn't match"));
    EXPECT_FALSE(test_agent().readPastEnd);
}

TEST_F(Entry, ChainRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        void (*damage)(Bytes&);
        uint32_t code;
        const char* trace;
    } cases[] = {
        {"unknown partition",
         {"Part0", "Modem"},
         nullptr,
         QW_ERR_PARTITION_MISMATCH,
         "Tollway: Partition name Modem doesn't match the device data\n"},
        {"prefix of a device name",
         {"Part"},
         nullptr,
         QW_ERR_PARTITION_MISMATCH,
         "doesn't match the device data\n"},
        {"longer than a device name", {"Part00"}, nullptr, QW_ERR_PARTITION_MISMATCH, nullptr},
        {"second element size 0",
         {"Part0"},
         [](Bytes& b) { fx::put32(b, 108 + 4, 0); },
         QW_ERR_DELTA_CORRUPT,
         "Tollway: Delta size is 0\n"},
        {"second element corrupt",
         {"Part0"},
         [](Bytes& b) { b[b.size() - 1] ^= 1; },
         QW_ERR_DELTA_CORRUPT,
         nullptr},
        {"map count huge",
         {"Part0"},
         [](Bytes& b) {
             fx::put32(b, 108 + 24, 0x20000000);
             Bytes tail(b.begin() + 108, b.end());
             fx::seal(tail);
             std::copy(tail.begin(), tail.end(), b.begin() + 108);
         },
         QW_ERR_NO_MEMORY,
         nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_agent_reset();
        TestDevice dev(1u << 20, 2);
        Bytes b = chain_of(c.names);
        if (c.damage) c.damage(b);
        EXPECT_EQ(run(b, dev), c.code) << test_agent().trace_text();
        if (c.trace) {
            EXPECT_TRUE(test_agent().traced(c.trace)) << test_agent().trace_text();
        }
        EXPECT_TRUE(test_agent().image.empty());
        EXPECT_TRUE(test_agent().files.empty());
    }
}

// Several partitions, update code 0: the scout verifies first, writes the marker, updates
// with code 3 and deletes the marker.
TEST_F(Entry, MultiPartitionScoutWritesAndDeletesMarker) {
    TestDevice dev(1u << 20, 2);
    dev.set_temp("/data/fota/work");
    EXPECT_EQ(run(empty_image(), dev), 0u);
    std::u16string marker = u16("/data/fota/work/update_started");
    ASSERT_EQ(test_agent().writtenFiles.size(), 1u);
    EXPECT_EQ(test_agent().writtenFiles[0], marker);
    ASSERT_EQ(test_agent().deletedFiles.size(), 1u);
    EXPECT_EQ(test_agent().deletedFiles[0], marker);
    EXPECT_EQ(test_agent().progress.back(), 100u);
}

TEST_F(Entry, MarkerWithThisSignatureSkipsVerification) {
    TestDevice dev(1u << 20, 2);
    dev.set_temp("/data/fota/work");
    Bytes d = empty_image();
    std::u16string marker = u16("/data/fota/work/update_started");
    test_agent().files[marker] = Bytes(d.begin(), d.begin() + 4);
    EXPECT_EQ(run(d, dev), 0u);
    EXPECT_TRUE(test_agent().writtenFiles.empty());  // not rewritten: the earlier run's mark holds
    EXPECT_EQ(test_agent().files.count(marker), 0u);
}

TEST_F(Entry, MarkerOfAnotherDeltaIsIgnored) {
    TestDevice dev(1u << 20, 2);
    dev.set_temp("/data/fota/work");
    std::u16string marker = u16("/data/fota/work/update_started");
    test_agent().files[marker] = Bytes{1, 2, 3, 4};
    EXPECT_EQ(run(empty_image(), dev), 0u);
    EXPECT_EQ(test_agent().writtenFiles.size(), 1u);
}

TEST_F(Entry, MarkerWriteFailureIsReturned) {
    TestDevice dev(1u << 20, 2);
    dev.set_temp("/data/fota/work");
    dev.dd.op_mode = QW_OP_UPDATE_NO_SCOUT;
    test_agent().failMarkerWrite = true;
    EXPECT_EQ(run(empty_image(), dev), 0x800000CEu);
}

TEST_F(Entry, OnePartitionRunsNoScoutAndNoMarker) {
    TestDevice dev;
    dev.set_temp("/data/fota/work");
    EXPECT_EQ(run(empty_image(), dev), 0u);
    EXPECT_TRUE(test_agent().writtenFiles.empty());
    EXPECT_TRUE(test_agent().deletedFiles.empty());
}

TEST_F(Entry, OverlongTempPathIsRefused) {
    TestDevice dev(1u << 20, 2);
    dev.set_temp("/" + std::string(250, 'x'));
    EXPECT_EQ(run(empty_image(), dev), QW_ERR_NULL_ARGUMENT);
}

TEST_F(Entry, NoPartitionRecordsIsRefused) {
    TestDevice dev;
    dev.dd.numPartitions = 0;
    EXPECT_EQ(run(empty_image(), dev), QW_ERR_NULL_ARGUMENT);
}

TEST_F(Entry, VersionQueries) {
    char v[16];
    EXPECT_EQ(engine_version_text(v), 0u);
    EXPECT_STREQ(v, "7,0,15,51");
    EXPECT_EQ(engine_protocol_version(), 70150u);
    EXPECT_EQ(engine_scout_version(), 0x00011206u);
}

// The package queries offered to the host.
TEST_F(Entry, PackageQueries) {
    fx::Package pk;
    Bytes d0 = empty_image(), d1 = empty_image();
    pk.comps.push_back({1, 0, d0});
    pk.comps.push_back({1, 9, d1});
    pk.comps.push_back({1, 0, d1});
    Bytes p = fx::package(pk);
    test_agent().delta = p;
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    alignas(4) static uint8_t ram[0x10000];
    EXPECT_EQ(dp_verify_own_pool(ram, sizeof ram), 0u);
    mal_create(ram, sizeof ram);
    uint32_t crc = 0;
    EXPECT_EQ(dp_package_crc(&crc), 0u);
    EXPECT_EQ(crc, fx::get32(p, p.size() - 4));
    DpIterator it;
    uint32_t ids[1] = {0};
    ASSERT_EQ(dp_open(&it, ids, 1, 0xFFFFFFFFu), 0u);
    uint32_t n = 0, off = 0, size = 0, i = 0;
    EXPECT_EQ(dp_matching_count(&it, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(dp_nth_delta(&it, 1, &off, &size, 1), 0u);
    uint32_t index = fx::get32(p, 32);
    EXPECT_EQ(off, fx::get32(p, index + 20 + 16));
    EXPECT_EQ(size, d1.size());
    EXPECT_EQ(dp_find_component(&it, 1, &i), 0u);
    EXPECT_EQ(i, 2u);
    EXPECT_EQ(dp_find_component(&it, 2, &i), QW_ERR_DP_NO_NTH_COMPONENT);
    EXPECT_EQ(dp_component_delta(&it, 3, &off, &size, 1), QW_ERR_DP_NO_COMPONENT);
    uint32_t ver = 0, scout = 0;
    EXPECT_EQ(dp_versions(&ver, &scout), 0u);
    EXPECT_EQ(ver, 70150u);
    EXPECT_EQ(scout, 70150u);
    uint32_t first = 0;
    EXPECT_EQ(dp_first_component(&it, &first), 0u);
    EXPECT_EQ(it.current, 0u);
    EXPECT_EQ(dp_next_component(&it, &first), 0u);
    EXPECT_EQ(it.current, 2u);
    EXPECT_EQ(dp_next_component(&it, &first), 0u);
    EXPECT_EQ(it.current, it.numDeltas);
}

}  // namespace
