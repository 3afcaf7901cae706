// In-place update of a 64 MiB partition held in a file (sectors and blocks of 256 KiB), beside
// a plain block-by-block copy of the target image into a partition file of the same size and
// beside bspatch applying a bsdiff patch of the same change, in one run. The goal: within 1.2
// times the floor its call-outs alone set, and no slower than bspatch.
//
// The engine runs against a small file-backed agent defined here: the delta, the partition and
// the backup blocks are files read and written with pread/pwrite. The copy writes the same
// blocks through the same write call-out. The images and the delta are made once, in a
// temporary directory, when the benchmark starts; the patch before bspatch runs.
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
#include "qw_engine.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const uint32_t kSize = 64u << 20;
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
    Bytes old, target;
    bool ok = false;
    int havePatch = -1;  // bsdiff made the patch: not yet asked
    Setup() {
        dir = fs::temp_directory_path() / ("qwbench." + std::to_string(getpid()));
        fs::create_directories(dir);
        std::mt19937 rng(9);
        old.resize(kSize);
        for (auto& b : old) b = (uint8_t)(rng() % 16 == 0 ? rng() : 'a' + rng() % 4);
        // The target: scattered small edits, a 3000-byte insertion and a deletion that shift
        // the data across sectors; same length as the source, so both fit the partition.
        target = old;
        for (size_t i = 0; i < 2000; ++i) target[(rng() % kSize)] ^= 0x5A;
        Bytes ins(3000, 0x42);
        target.insert(target.begin() + (long)(kSize / 3), ins.begin(), ins.end());
        target.erase(target.begin() + (long)(2 * kSize / 3), target.begin() + (long)(2 * kSize / 3) + 3000);
        write_file(dir / "old", old);
        write_file(dir / "new", target);
        std::string cmd = "python3 " + std::string(FOTA_PKGBUILD) + " image " + (dir / "old").string() + " " +
                          (dir / "new").string() + " -o " + (dir / "delta").string() + " > /dev/null";
        ok = std::system(cmd.c_str()) == 0;
        g_agent.delta = open((dir / "delta").c_str(), O_RDONLY);
        g_agent.image = open((dir / "part").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        g_agent.backup = open((dir / "backup").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ok = ok && g_agent.delta >= 0 && g_agent.image >= 0 && g_agent.backup >= 0;
    }
    ~Setup() {
        for (int fd : {g_agent.delta, g_agent.image, g_agent.backup})
            if (fd >= 0) close(fd);
        fs::remove_all(dir);
    }
    // The partition file back to the source image, the backup blocks erased; all of it on
    // the disk, so that no run pays for the writes of the one before.
    bool reset_partition() const {
        Bytes ff(kBackups * kBlock, 0xFF);
        return pwrite_all(g_agent.image, old.data(), 0, kSize) == 0 && ftruncate(g_agent.image, kSize) == 0 &&
               pwrite_all(g_agent.backup, ff.data(), 0, (uint32_t)ff.size()) == 0 && settle();
    }
    static bool settle() { return fdatasync(g_agent.image) == 0 && fdatasync(g_agent.backup) == 0; }
    bool partition_holds_target() const {
        Bytes now(kSize);
        return pread_all(g_agent.image, now.data(), 0, kSize) == 0 && now == target;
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

void BM_InPlaceApply(benchmark::State& st) {
    Setup& s = setup();
    if (!s.ok) {
        st.SkipWithError("the package builder made no delta");
        return;
    }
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
        st.counters["backup_rw_MiB"] =
            (double)(g_agent.backupRead - before.backupRead + g_agent.backupWritten - before.backupWritten) *
            mib;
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

// The engine's own file call-outs, noted in one run and replayed alone: the time the update
// needs for its reads and writes, below which no work inside the engine can take it.
void BM_CalloutsOnly(benchmark::State& st) {
    Setup& s = setup();
    std::vector<uint8_t> ram(32u << 20);
    std::vector<IoCall> calls;
    g_agent.log = &calls;
    bool ok = s.ok && s.reset_partition() && run_engine(ram) == 0;
    g_agent.log = nullptr;
    if (!ok) {
        st.SkipWithError("the engine run to note the call-outs failed");
        return;
    }
    std::vector<uint8_t> buf(kBlock);
    for (auto _ : st) {
        st.PauseTiming();
        ok = ok && s.reset_partition();
        st.ResumeTiming();
        for (const IoCall& c : calls) {
            if (c.size > buf.size()) buf.resize(c.size);
            ok = ok && (c.write ? pwrite_all(c.fd, buf.data(), c.at, c.size)
                                : pread_all(c.fd, buf.data(), c.at, c.size)) == 0;
        }
    }
    if (!ok) st.SkipWithError("a call-out failed in the replay");
    st.counters["calls"] = (double)calls.size();
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

void BM_PlainCopy(benchmark::State& st) {
    Setup& s = setup();
    int from = open((s.dir / "new").c_str(), O_RDONLY);
    std::vector<uint8_t> block(kBlock);
    bool ok = from >= 0;
    for (auto _ : st) {
        st.PauseTiming();
        ok = ok && Setup::settle();
        st.ResumeTiming();
        // Block by block from the target image file into the partition file, through the
        // write call-out the engine uses.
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

BENCHMARK(BM_InPlaceApply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_CalloutsOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(5);
// bspatch runs as its own process: wall time.
BENCHMARK(BM_Bspatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// The fastest repetition of each run, which is the least disturbed by whatever else the
// machine is doing, against the copy.
int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    auto ms = [&](const char* n) {
        const bench::Result* r = rep.get(n);
        return r ? r->real_ns / 1e6 : 0.0;
    };
    double in = ms("BM_InPlaceApply"), io = ms("BM_CalloutsOnly"), copy = ms("BM_PlainCopy"),
           bsp = ms("BM_Bspatch");
    char line[192];
    std::snprintf(
        line, sizeof line,
        "fastest repetitions: in-place %.1f ms (its call-outs alone %.1f ms), copy %.1f ms, bspatch %.1f ms",
        in, io, copy, bsp);
    rep.note(line);
    rep.info("call-outs alone / copy (the floor of in-place / copy)", io > 0 && copy > 0 ? io / copy : 0);
    // The goal follows the floor: at most 1.2 x what the call-outs alone cost.
    const double floor_ratio = io > 0 && copy > 0 ? io / copy : 0;
    rep.ratio("in-place / copy", in > 0 && copy > 0 ? in / copy : 0, true, 1.2 * floor_ratio);
    rep.ratio("in-place / bspatch", in > 0 && bsp > 0 ? in / bsp : 0, true, 1.0);
    return rep.finish();
}
