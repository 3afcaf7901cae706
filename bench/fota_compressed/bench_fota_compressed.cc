// Compressed-image update of a cramfs image of about 2 MiB (the package builder's cramd_few_mib
// delta between two images made by mkfs.cramfs) in place over its partition, beside the same
// delta made without its resume data (the builder's empty boundary-record lists), beside a
// plain block-by-block copy of the finished partition and beside bspatch applying a bsdiff
// patch of the same two images, in one run; each output is checked. The builder's delta keeps
// no backup buffers, so it runs with a plan of whole-sector buffers put in (the engine's tests
// do the same). The engine writes the section sector by sector: it decodes the source blocks
// that each sector's moves read, applies the delta over that sector's part of the uncompressed
// view and recompresses the sector's blocks, so most of its time is inflate and deflate; the
// resume data adds the boundary records the engine checks and the ones it keeps in the
// buffers that hold no pieces.
//
// The engine runs against a small file-backed agent defined here: the delta and the partition
// are files read and written with pread/pwrite. The patch, and the delta without resume data,
// are made before the runs that use them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "test_replan.h"
#include "qw_engine.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

uint32_t kSize = 0;  // the partition: the larger image in whole sectors
const uint32_t kBlock = 0x40000;
const uint32_t kBackups = 4;

// One flash or delta call-out as the engine made it.
struct IoCall {
    int fd;
    bool write;
    uint32_t at, size;
};

// The agent's side of the call-outs: open files and the flash geometry.
struct FileAgent {
    int delta = -1, image = -1, backup = -1;
    int withRecords = -1, withoutRecords = -1;  // the two deltas; delta is the one in use
    uint32_t blockSize = kBlock;
    // Bytes through the call-outs, to show where an engine run spends its I/O.
    uint64_t deltaRead = 0, imageRead = 0, imageWritten = 0, backupRead = 0, backupWritten = 0;
    std::vector<IoCall>* log = nullptr;  // when set, every file call-out is noted here
};
FileAgent g_agent;

// The whole of size bytes at a file position, in as many calls as it takes; the agent's
// result codes for a short read (0x80000023) or a failed write (0x80000000).
uint32_t file_io(int fd, uint8_t* p, uint64_t at, uint32_t size, bool write) {
    while (size) {
        ssize_t n = write ? pwrite(fd, p, size, (off_t)at) : pread(fd, p, size, (off_t)at);
        if (n <= 0) return write ? 0x80000000u : 0x80000023u;
        p += n;
        at += (uint64_t)n;
        size -= (uint32_t)n;
    }
    return 0;
}
uint32_t pread_all(int fd, void* buf, uint64_t at, uint32_t size) {
    return file_io(fd, (uint8_t*)buf, at, size, false);
}
uint32_t pwrite_all(int fd, const void* buf, uint64_t at, uint32_t size) {
    return file_io(fd, (uint8_t*)const_cast<void*>(buf), at, size, true);
}

void write_file(const fs::path& p, const Bytes& b) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || pwrite_all(fd, b.data(), 0, (uint32_t)b.size())) std::perror(p.c_str());
    if (fd >= 0) close(fd);
}

Bytes read_file(const fs::path& p) {
    Bytes b(fs::exists(p) ? fs::file_size(p) : 0);
    int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0 || pread_all(fd, b.data(), 0, (uint32_t)b.size())) b.clear();
    if (fd >= 0) close(fd);
    return b;
}

struct Setup {
    fs::path dir;
    Bytes old, target, start, expect;
    bool ok = false;
    int havePatch = -1;  // bsdiff made the patch: not yet asked
    Setup() {
        dir = fs::temp_directory_path() / ("qwbench_compressed." + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string suite = FOTA_SUITE_DIR;
        old = read_file(suite + "/cramd_few_mib.old");
        target = read_file(suite + "/cramd_few_mib.new");
        if (old.empty() || target.empty()) return;  // no mkfs.cramfs: the builder made no case
        size_t biggest = old.size() > target.size() ? old.size() : target.size();
        kSize = (uint32_t)((biggest + kBlock - 1) / kBlock * kBlock);
        // The partition before: the source, 0xFF to its end; after: the target, 0xFF to the
        // end of its last sector, the rest as before.
        start = old;
        start.resize(kSize, 0xFF);
        expect = start;
        std::copy(target.begin(), target.end(), expect.begin());
        size_t end = (target.size() + kBlock - 1) / kBlock * kBlock;
        std::fill(expect.begin() + (long)target.size(), expect.begin() + (long)end, 0xFF);
        write_file(dir / "old", old);
        write_file(dir / "new", target);
        write_file(dir / "expect", expect);
        Bytes planned = replan::in_place(read_file(suite + "/cramd_few_mib.bin"), 2, true);
        if (planned.empty()) return;
        write_file(dir / "delta", planned);
        g_agent.withRecords = g_agent.delta = open((dir / "delta").c_str(), O_RDONLY);
        g_agent.image = open((dir / "part").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        g_agent.backup = open((dir / "backup").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ok = g_agent.delta >= 0 && g_agent.image >= 0 && g_agent.backup >= 0;
        if (ok) deltaSize = planned.size();
    }
    ~Setup() {
        for (int fd : {g_agent.withRecords, g_agent.withoutRecords, g_agent.image, g_agent.backup})
            if (fd >= 0) close(fd);
        fs::remove_all(dir);
    }
    // The same delta from the builder without boundary records, planned the same way: made
    // once, when first asked (it takes the builder a while).
    int withoutRecords() {
        if (g_agent.withoutRecords >= 0 || madeWithout) return g_agent.withoutRecords;
        madeWithout = true;
        std::string cmd = "python3 '" + std::string(FOTA_PKGBUILD) + "' cramfs '" + (dir / "old").string() +
                          "' '" + (dir / "new").string() + "' -o '" + (dir / "norecords.bin").string() +
                          "' --no-boundary-records > /dev/null";
        if (std::system(cmd.c_str()) != 0) return -1;
        Bytes planned = replan::in_place(read_file(dir / "norecords.bin"), 2, true);
        if (planned.empty()) return -1;
        write_file(dir / "delta_norecords", planned);
        g_agent.withoutRecords = open((dir / "delta_norecords").c_str(), O_RDONLY);
        return g_agent.withoutRecords;
    }
    bool madeWithout = false;
    uint64_t deltaSize = 0;
    // The partition file back to the source image, all of it on the disk, so that no run pays
    // for the writes of the one before.
    bool reset_partition() const {
        return pwrite_all(g_agent.image, start.data(), 0, kSize) == 0 &&
               ftruncate(g_agent.image, kSize) == 0 && settle();
    }
    static bool settle() { return fdatasync(g_agent.image) == 0; }
    bool partition_holds_target() const {
        Bytes now(kSize);
        return pread_all(g_agent.image, now.data(), 0, kSize) == 0 && now == expect;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// One partition at flash address 0 of the partition file, four backup blocks of one block.
uint32_t run_engine(std::vector<uint8_t>& ram) {
    static const qw_wchar name[] = {'P', 'a', 'r', 't', '0', 0};
    static const uint32_t backups[kBackups] = {0, kBlock, 2 * kBlock, 3 * kBlock};
    static uint32_t ids[4] = {0, 0, 0, 0};
    PartitionData part{};
    part.partition_name = name;
    part.partition_name2 = name;
    part.block_size = kBlock;
    part.size = kSize;
    part.updated = -1;
    DeviceDatum dd{};
    dd.op_mode = QW_OP_UPDATE;
    dd.ram = ram.data();
    dd.ramSize = (uint32_t)ram.size();
    dd.numBackupBuffers = kBackups;
    dd.backupBuffers = backups;
    dd.numPartitions = 1;
    dd.pFirstPartitionData = &part;
    dd.componentIds = ids;
    dd.numComponentIds = 1;
    dd.componentMask = 0xFFFFFFFFu;
    dd.targetInPlace = 1;
    dd.componentIndex = 0xFFFFFFFFu;
    dd.userCtx = &g_agent;
    return QW_jNX_Update(&dd);
}

// One compressed apply per iteration with the delta whose file is open on fd.
void compressed_apply(benchmark::State& st, int fd) {
    Setup& s = setup();
    g_agent.delta = fd;
    std::vector<uint8_t> ram(32u << 20);
    uint32_t result = 0;
    for (auto _ : st) {
        st.PauseTiming();
        bool reset = s.reset_partition();
        st.ResumeTiming();
        if (!reset) {
            st.SkipWithError("could not reset the partition file");
            return;
        }
        FileAgent before = g_agent;
        result = run_engine(ram);
        if (result) break;
        st.PauseTiming();
        const double mib = 1.0 / (1u << 20);
        st.counters["delta_MiB"] = (double)(g_agent.deltaRead - before.deltaRead) * mib;
        st.counters["read_MiB"] = (double)(g_agent.imageRead - before.imageRead) * mib;
        st.counters["written_MiB"] = (double)(g_agent.imageWritten - before.imageWritten) * mib;
        st.counters["delta_file_MiB"] = (double)s.deltaSize * mib;
        st.ResumeTiming();
    }
    if (result) {
        char why[64];
        std::snprintf(why, sizeof why, "the engine failed with 0x%08x", result);
        st.SkipWithError(why);
        return;
    }
    if (!s.partition_holds_target()) st.SkipWithError("the partition does not hold the target image");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

void BM_CompressedApply(benchmark::State& st) {
    if (!setup().ok) {
        st.SkipWithError("the package builder made no cramfs delta");
        return;
    }
    compressed_apply(st, g_agent.withRecords);
}

void BM_CompressedApplyWithoutResumeData(benchmark::State& st) {
    if (!setup().ok) {
        st.SkipWithError("the package builder made no cramfs delta");
        return;
    }
    int fd = setup().withoutRecords();
    if (fd < 0) {
        st.SkipWithError("the package builder made no delta without boundary records");
        return;
    }
    compressed_apply(st, fd);
}

void BM_PlainCopy(benchmark::State& st) {
    Setup& s = setup();
    if (!s.ok) {
        st.SkipWithError("no cramfs pair");
        return;
    }
    int from = open((s.dir / "expect").c_str(), O_RDONLY);
    std::vector<uint8_t> block(kBlock);
    bool ok = from >= 0;
    for (auto _ : st) {
        st.PauseTiming();
        ok = ok && Setup::settle();
        st.ResumeTiming();
        // Block by block from the finished partition's image into the partition file, through
        // the write call-out the engine uses.
        for (uint32_t at = 0; ok && at < kSize; at += kBlock)
            ok = pread_all(from, block.data(), at, kBlock) == 0 &&
                 QW_WriteImage(&g_agent, at, block.data()) == 0;
    }
    if (from >= 0) close(from);
    if (!ok || !s.partition_holds_target()) st.SkipWithError("the copy failed");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

void BM_Bspatch(benchmark::State& st) {
    Setup& s = setup();
    if (!s.ok) {
        st.SkipWithError("no cramfs pair");
        return;
    }
    // The patch is made once, here and untimed: bsdiff takes far longer than any of the runs.
    if (s.havePatch < 0) {
        std::string diff = "bsdiff " + (s.dir / "old").string() + " " + (s.dir / "new").string() + " " +
                           (s.dir / "patch").string() + " 2> /dev/null";
        s.havePatch = std::system(diff.c_str()) == 0;
    }
    if (!s.havePatch) {
        st.SkipWithError("bsdiff is not installed");
        return;
    }
    std::string cmd = "bspatch " + (s.dir / "old").string() + " " + (s.dir / "out").string() + " " +
                      (s.dir / "patch").string();
    for (auto _ : st)
        if (std::system(cmd.c_str()) != 0) {
            st.SkipWithError("bspatch failed");
            return;
        }
    if (read_file(s.dir / "out") != s.target) st.SkipWithError("bspatch made another image");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

}  // namespace

// The bench's agent: the call-outs the engine makes, over the files opened by the setup.
extern "C" {
uint32_t QW_GetDelta(void*, void* buf, uint32_t offset, uint32_t size) {
    g_agent.deltaRead += size;
    if (g_agent.log) g_agent.log->push_back({g_agent.delta, false, offset, size});
    return size ? pread_all(g_agent.delta, buf, offset, size) : 0;
}
uint32_t QW_MapComponentOffset(void*, uint32_t offset, uint32_t* out) {
    *out = offset;
    return 0;
}
uint32_t QW_Progress(void*, uint32_t) {
    return 0;
}
uint32_t engine_watchdog_callout(void) {
    return 0;
}
uint32_t QW_Trace(void*, const char*, ...) {
    return 0;
}
uint32_t QW_GetBlockSize(void) {
    return g_agent.blockSize;
}
uint32_t QW_ReadImage(void*, void* buf, uint32_t address, uint32_t size) {
    g_agent.imageRead += size;
    if (g_agent.log) g_agent.log->push_back({g_agent.image, false, address, size});
    return pread_all(g_agent.image, buf, address, size);
}
uint32_t QW_ReadSourceImage(void*, void* buf, uint32_t address, uint32_t size) {
    g_agent.imageRead += size;
    if (g_agent.log) g_agent.log->push_back({g_agent.image, false, address, size});
    return pread_all(g_agent.image, buf, address, size);
}
uint32_t QW_WriteImage(void*, uint32_t address, const void* buf) {
    g_agent.imageWritten += g_agent.blockSize;
    if (g_agent.log) g_agent.log->push_back({g_agent.image, true, address, g_agent.blockSize});
    return pwrite_all(g_agent.image, buf, address, g_agent.blockSize);
}
uint32_t QW_WriteBackupBlock(void*, uint32_t offset, const void* buf) {
    g_agent.backupWritten += g_agent.blockSize;
    if (g_agent.log) g_agent.log->push_back({g_agent.backup, true, offset, g_agent.blockSize});
    return pwrite_all(g_agent.backup, buf, offset, g_agent.blockSize);
}
uint32_t QW_ReadBackupBlock(void*, void* buf, uint32_t offset, uint32_t size) {
    g_agent.backupRead += size;
    if (g_agent.log) g_agent.log->push_back({g_agent.backup, false, offset, size});
    return pread_all(g_agent.backup, buf, offset, size);
}
// An image update opens, reads and deletes no files.
uint32_t QW_OpenFile(void*, const qw_wchar*, uint32_t, uint32_t* handle) {
    *handle = 0;
    return 0x800000CDu;
}
uint32_t QW_CloseFile(void*, uint32_t) {
    return 0x800000D3u;
}
uint32_t QW_ReadFile(void*, uint32_t, uint32_t, void*, uint32_t) {
    return 0x80000023u;
}
uint32_t QW_WriteFile(void*, uint32_t, uint32_t, const void*, uint32_t) {
    return 0x80000021u;
}
uint32_t QW_DeleteFile(void*, const qw_wchar*) {
    return 0;
}
uint32_t QW_DeleteFolder(void*, const qw_wchar*) {
    return 0;
}
uint32_t QW_SyncFile(void*, uint32_t) {
    return 0x800000D3u;
}
uint32_t QW_GetFileSize(void*, uint32_t) {
    return 0x800000D2u;
}
uint32_t QW_ResizeFile(void*, uint32_t, uint32_t) {
    return 0x800000D3u;
}
uint32_t QW_MoveFile(void*, const qw_wchar*, const qw_wchar*) {
    return 0x800000CDu;
}
uint32_t QW_CopyFile(void*, const qw_wchar*, const qw_wchar*) {
    return 0x800000CDu;
}
uint32_t QW_Unlink(void*, const qw_wchar*) {
    return 0x800000CDu;
}
uint32_t QW_Link(void*, const qw_wchar*, const qw_wchar*) {
    return 0x800000CDu;
}
uint32_t QW_CreateFolder(void*, const qw_wchar*) {
    return 0x800000CDu;
}
uint32_t QW_SetFileAttributes(void*, const qw_wchar*, uint32_t, const uint8_t*) {
    return 0x800000CDu;
}
uint32_t QW_GetAvailableFreeSpace(void*, const qw_wchar*, uint32_t* bytes) {
    *bytes = 0;
    return 0;
}
}

BENCHMARK(BM_CompressedApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_CompressedApplyWithoutResumeData)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(5);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
// bspatch runs as its own process: wall time.
BENCHMARK(BM_Bspatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// The fastest repetition of each run, which is the least disturbed by whatever else the
// machine is doing, against the copy and bspatch.
int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    auto ms = [&](const char* n) {
        const bench::Result* r = rep.get(n);
        return r ? r->real_ns / 1e6 : 0.0;
    };
    double compressed = ms("BM_CompressedApply"), bare = ms("BM_CompressedApplyWithoutResumeData"),
           copy = ms("BM_PlainCopy"), bsp = ms("BM_Bspatch");
    char line[200];
    std::snprintf(line, sizeof line,
                  "fastest repetitions: compressed %.1f ms, without resume data %.1f ms, copy %.1f ms, "
                  "bspatch %.1f ms",
                  compressed, bare, copy, bsp);
    rep.note(line);
    rep.info("compressed / copy", compressed > 0 && copy > 0 ? compressed / copy : 0);
    // The boundary records are checked and kept at a cost of a few inflated blocks per sector.
    rep.ratio("compressed with resume data / without", compressed > 0 && bare > 0 ? compressed / bare : 0,
              true, 1.1);
    rep.ratio("compressed / bspatch", compressed > 0 && bsp > 0 ? compressed / bsp : 0, true, 1.0);
    return rep.finish();
}
