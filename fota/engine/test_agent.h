// A stand-in for the update agent's call-outs, for the engine's own tests: the delta file,
// flash, backup blocks and files live in memory, and every trace and progress value is kept.
#ifndef FOTA_ENGINE_TEST_AGENT_H
#define FOTA_ENGINE_TEST_AGENT_H

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "qw_engine.h"

struct TestAgent {
    std::vector<uint8_t> delta;
    uint64_t maxReadEnd = 0;                           // furthest byte of the delta file the engine asked for
    bool readPastEnd = false;                          // a read that ran past the end of the delta file
    std::vector<std::pair<uint32_t, uint32_t>> reads;  // every delta read: offset, size
    bool badContext = false;  // a call-out got another context than the DeviceDatum's
    std::vector<std::string> traces;
    std::vector<uint32_t> progress;
    std::map<std::u16string, std::vector<uint8_t>> files;
    std::vector<std::u16string> deletedFiles, deletedFolders, writtenFiles;
    std::set<std::u16string> folders;
    std::map<std::u16string, std::u16string> links;
    std::map<std::u16string, std::vector<uint8_t>> attributes;
    std::vector<std::string> fileCalls;  // every changing file call-out, in order
    uint32_t freeSpace = 0x10000000;
    // File call-outs that change the tree fail from this one on (counting from 0).
    int64_t fileCutAt = -1;
    uint64_t fileChanges = 0;
    std::map<uint32_t, std::u16string> handles;
    uint32_t nextHandle = 3;
    uint32_t blockSize = 0x40000;
    std::vector<uint8_t> image;
    std::vector<uint8_t> backup;
    uint32_t watchdogResult = 0;
    uint32_t watchdogCalls = 0;
    bool failMarkerWrite = false;
    // Power cut: the write with this number (counting image and backup block writes from 0)
    // does not complete (or, torn, writes only its first half) and fails, as do all after it.
    int64_t cutAt = -1;
    bool torn = false;
    uint64_t blockWrites = 0;
    // Every block write asked for, in order: backup or image, its address, and whether the
    // block was all 0xFF (an erase).
    struct BlockWrite {
        bool backup;
        uint32_t address;
        bool erase;
    };
    std::vector<BlockWrite> writeLog;
    // With keepWrites, the bytes of every block write asked for, in writeLog's order (what a
    // power-cut sweep replays instead of running the engine again up to each cut).
    bool keepWrites = false;
    std::vector<std::vector<uint8_t>> writeData;

    std::string trace_text() const;
    bool traced(const std::string& piece) const;
};

// The agent the call-outs serve; tests reset it and use its address as the context.
TestAgent& test_agent();
void test_agent_reset();

std::u16string u16(const std::string& s);

// A DeviceDatum over the test agent with one partition and work RAM of the given size.
struct TestDevice {
    std::vector<uint8_t> ram;
    std::vector<PartitionData> parts;
    std::vector<std::u16string> names;
    std::u16string temp;
    uint32_t ids[4] = {0, 0, 0, 0};
    uint32_t backups[8] = {0, 0x40000, 0x80000, 0xC0000, 0x100000, 0x140000, 0x180000, 0x1C0000};
    DeviceDatum dd{};
    explicit TestDevice(uint32_t ramSize = 1u << 20, uint32_t partitions = 1);
    void set_temp(const std::string& path);
    uint32_t run();
};

#endif
