#include "test_agent.h"

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
TestAgent g_agent;

TestAgent& agent_for(void* ctx) {
    if (ctx != &g_agent) g_agent.badContext = true;
    return g_agent;
}

std::u16string path_of(const qw_wchar* p) {
    std::u16string s;
    while (p && *p) s.push_back((char16_t)*p++);
    return s;
}
}  // namespace

TestAgent& test_agent() {
    return g_agent;
}
void test_agent_reset() {
    g_agent = TestAgent();
}

std::u16string u16(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out.push_back(c);
    return out;
}

std::string TestAgent::trace_text() const {
    std::string all;
    for (auto& t : traces) all += t;
    return all;
}

bool TestAgent::traced(const std::string& piece) const {
    return trace_text().find(piece) != std::string::npos;
}

TestDevice::TestDevice(uint32_t ramSize, uint32_t partitions) : ram(ramSize, 0xA5), parts(partitions) {
    for (uint32_t i = 0; i < partitions; ++i) names.push_back(u16("Part" + std::to_string(i)));
    for (uint32_t i = 0; i < partitions; ++i) {
        PartitionData& p = parts[i];
        p = PartitionData{};
        p.partition_name = (const qw_wchar*)names[i].c_str();
        p.partition_name2 = p.partition_name;
        p.block_size = 0x40000;
        p.size = 0x100000;
        p.partition_type = 0;
        p.updated = -1;
    }
    dd.op_mode = QW_OP_UPDATE;
    dd.ram = ram.data();
    dd.ramSize = ramSize;
    dd.numBackupBuffers = 4;
    dd.backupBuffers = backups;
    dd.numPartitions = partitions;
    dd.pFirstPartitionData = parts.data();
    dd.componentIds = ids;
    dd.numComponentIds = 1;
    dd.componentMask = 0xFFFFFFFFu;
    dd.targetInPlace = 1;
    dd.componentIndex = 0xFFFFFFFFu;
    dd.userCtx = &test_agent();
}

void TestDevice::set_temp(const std::string& path) {
    temp = u16(path);
    dd.tempPath = (const qw_wchar*)temp.c_str();
}

uint32_t TestDevice::run() {
    return QW_jNX_Update(&dd);
}

extern "C" {

static std::string narrow(const std::u16string& s) {
    std::string o;
    for (char16_t c : s) o.push_back((char)c);
    return o;
}
// As the agent does, a path whose folder on the way is a link is refused with 0x8000013C,
// and so is one that is a link itself where the entry would be read or made.
static const uint32_t kThroughLink = 0x8000013Cu;
static bool through_link(const TestAgent& a, const std::u16string& p, bool itself = false) {
    for (size_t i = p.find(u'/', 1); i != std::u16string::npos; i = p.find(u'/', i + 1))
        if (a.links.count(p.substr(0, i))) return true;
    return itself && a.links.count(p);
}
// Counts a change of the tree; false when the power is cut before it.
static bool change(TestAgent& a, const std::string& what) {
    uint64_t n = a.fileChanges++;
    if (a.fileCutAt >= 0 && n >= (uint64_t)a.fileCutAt) return false;
    a.fileCalls.push_back(what);
    return true;
}

uint32_t QW_GetDelta(void* ctx, void* buf, uint32_t offset, uint32_t size) {
    TestAgent& a = agent_for(ctx);
    uint64_t end = (uint64_t)offset + size;
    if (end > a.maxReadEnd) a.maxReadEnd = end;
    a.reads.emplace_back(offset, size);
    if (end > a.delta.size()) {
        a.readPastEnd = true;
        return 0x80000023u;
    }
    if (size) std::memcpy(buf, a.delta.data() + offset, size);
    return 0;
}

uint32_t QW_MapComponentOffset(void* ctx, uint32_t offset, uint32_t* out) {
    agent_for(ctx);
    *out = offset;
    return 0;
}

uint32_t QW_Progress(void* ctx, uint32_t percent) {
    agent_for(ctx).progress.push_back(percent);
    return 0;
}

uint32_t engine_watchdog_callout(void) {
    ++g_agent.watchdogCalls;
    return g_agent.watchdogResult;
}

uint32_t QW_Trace(void* ctx, const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    agent_for(ctx).traces.push_back(line);
    return 0;
}

uint32_t QW_TraceUnicode(void* ctx, const qw_wchar* fmt, ...) {
    std::string s;
    for (const qw_wchar* p = fmt; p && *p; ++p) s.push_back((char)*p);
    agent_for(ctx).traces.push_back(s);
    return 0;
}

uint32_t QW_GetBlockSize(void) {
    return g_agent.blockSize;
}

static uint32_t read_mem(const std::vector<uint8_t>& m, void* buf, uint32_t address, uint32_t size) {
    if ((uint64_t)address + size > m.size()) return 0x80000023u;
    if (size) std::memcpy(buf, m.data() + address, size);
    return 0;
}

static uint32_t write_block(std::vector<uint8_t>& m, uint32_t address, const void* buf) {
    if ((uint64_t)address + g_agent.blockSize > m.size()) m.resize((size_t)address + g_agent.blockSize, 0xFF);
    uint64_t n = g_agent.blockWrites++;
    if (g_agent.cutAt >= 0 && n >= (uint64_t)g_agent.cutAt) {
        if (n == (uint64_t)g_agent.cutAt && g_agent.torn)
            std::memcpy(m.data() + address, buf, g_agent.blockSize / 2);
        return 0x80000000u;
    }
    std::memcpy(m.data() + address, buf, g_agent.blockSize);
    return 0;
}

uint32_t QW_ReadImage(void* ctx, void* buf, uint32_t address, uint32_t size) {
    return read_mem(agent_for(ctx).image, buf, address, size);
}
uint32_t QW_ReadSourceImage(void* ctx, void* buf, uint32_t address, uint32_t size) {
    return read_mem(agent_for(ctx).image, buf, address, size);
}
static void log_write(TestAgent& a, bool backup, uint32_t address, const void* buf) {
    const uint8_t* b = (const uint8_t*)buf;
    bool erase = std::all_of(b, b + a.blockSize, [](uint8_t c) { return c == 0xFF; });
    a.writeLog.push_back({backup, address, erase});
    if (a.keepWrites) a.writeData.emplace_back(b, b + a.blockSize);
}
uint32_t QW_WriteImage(void* ctx, uint32_t address, const void* buf) {
    log_write(agent_for(ctx), false, address, buf);
    return write_block(agent_for(ctx).image, address, buf);
}
uint32_t QW_WriteBackupBlock(void* ctx, uint32_t offset, const void* buf) {
    log_write(agent_for(ctx), true, offset, buf);
    return write_block(agent_for(ctx).backup, offset, buf);
}
uint32_t QW_ReadBackupBlock(void* ctx, void* buf, uint32_t offset, uint32_t size) {
    return read_mem(agent_for(ctx).backup, buf, offset, size);
}

uint32_t QW_OpenFile(void* ctx, const qw_wchar* path, uint32_t mode, uint32_t* handle) {
    TestAgent& a = agent_for(ctx);
    std::u16string p = path_of(path);
    *handle = 0;
    if (through_link(a, p, mode == 0)) return kThroughLink;
    if (mode != 0 && a.links.count(p)) {
        // A file written where a link is replaces the link.
        if (!change(a, "unlink " + narrow(p))) return 0x80000000u;
        a.links.erase(p);
    }
    if (mode == 0 && !a.files.count(p)) return 0x800000CDu;
    if (mode != 0 && a.failMarkerWrite) return 0x800000CEu;
    if (mode != 0) {
        if (!a.files.count(p) && !change(a, "create " + narrow(p))) return 0x80000000u;
        a.files[p];
        a.writtenFiles.push_back(p);
    }
    *handle = a.nextHandle++;
    a.handles[*handle] = p;
    return 0;
}

uint32_t QW_CloseFile(void* ctx, uint32_t handle) {
    TestAgent& a = agent_for(ctx);
    return a.handles.erase(handle) ? 0 : 0x800000D3u;
}

uint32_t QW_ReadFile(void* ctx, uint32_t handle, uint32_t position, void* buf, uint32_t size) {
    TestAgent& a = agent_for(ctx);
    if (!a.handles.count(handle)) return 0x80000023u;
    return read_mem(a.files[a.handles[handle]], buf, position, size);
}

uint32_t QW_WriteFile(void* ctx, uint32_t handle, uint32_t position, const void* buf, uint32_t size) {
    TestAgent& a = agent_for(ctx);
    if (!a.handles.count(handle)) return 0x80000021u;
    auto& f = a.files[a.handles[handle]];
    bool whole = change(a, "write " + narrow(a.handles[handle]));
    if (!whole && !(a.torn && a.fileChanges - 1 == (uint64_t)a.fileCutAt)) return 0x80000000u;
    uint32_t n = whole ? size : size / 2;
    if (f.size() < (size_t)position + n) f.resize((size_t)position + n, 0xFF);
    std::memcpy(f.data() + position, buf, n);
    return whole ? 0 : 0x80000000u;
}

uint32_t QW_SyncFile(void* ctx, uint32_t handle) {
    return agent_for(ctx).handles.count(handle) ? 0 : 0x800000D3u;
}
uint32_t QW_GetFileSize(void* ctx, uint32_t handle) {
    TestAgent& a = agent_for(ctx);
    if (!a.handles.count(handle)) return 0x800000D2u;
    return (uint32_t)a.files[a.handles[handle]].size();
}
uint32_t QW_ResizeFile(void* ctx, uint32_t handle, uint32_t size) {
    TestAgent& a = agent_for(ctx);
    if (!a.handles.count(handle)) return 0x800000D3u;
    a.files[a.handles[handle]].resize(size);
    return 0;
}
uint32_t QW_MoveFile(void* ctx, const qw_wchar* from, const qw_wchar* to) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(from)) || through_link(a, path_of(to))) return kThroughLink;
    auto f = a.files.find(path_of(from));
    if (f == a.files.end()) return 0x800000CDu;
    if (!change(a, "move " + narrow(path_of(from)) + " " + narrow(path_of(to)))) return 0x80000000u;
    std::vector<uint8_t> b = f->second;
    a.files.erase(f);
    a.files[path_of(to)] = b;
    return 0;
}
uint32_t QW_CopyFile(void* ctx, const qw_wchar* from, const qw_wchar* to) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(from), true) || through_link(a, path_of(to))) return kThroughLink;
    auto f = a.files.find(path_of(from));
    if (f == a.files.end()) return 0x800000CDu;
    if (!change(a, "copy " + narrow(path_of(from)) + " " + narrow(path_of(to)))) return 0x80000000u;
    a.files[path_of(to)] = f->second;
    return 0;
}
uint32_t QW_Unlink(void* ctx, const qw_wchar* path) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(path))) return kThroughLink;
    if (!a.links.count(path_of(path))) return 0x800000CDu;
    if (!change(a, "unlink " + narrow(path_of(path)))) return 0x80000000u;
    a.links.erase(path_of(path));
    return 0;
}
uint32_t QW_Link(void* ctx, const qw_wchar* link, const qw_wchar* reference) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(link))) return kThroughLink;
    if (!change(a, "link " + narrow(path_of(link)) + " " + narrow(path_of(reference)))) return 0x80000000u;
    a.links[path_of(link)] = path_of(reference);
    return 0;
}
uint32_t QW_VerifyLinkReference(void* ctx, const qw_wchar* link, const qw_wchar* reference) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(link))) return kThroughLink;
    auto l = a.links.find(path_of(link));
    return l != a.links.end() && l->second == path_of(reference) ? 0 : 0x800000CDu;
}
uint32_t QW_CreateFolder(void* ctx, const qw_wchar* path) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(path), true)) return kThroughLink;
    if (a.folders.count(path_of(path))) return 0x800000CFu;
    if (!change(a, "mkdir " + narrow(path_of(path)))) return 0x80000000u;
    a.folders.insert(path_of(path));
    return 0;
}
uint32_t QW_SetFileAttributes(void* ctx, const qw_wchar* path, uint32_t length, const uint8_t* attributes) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(path))) return kThroughLink;
    if (!change(a, "attr " + narrow(path_of(path)))) return 0x80000000u;
    a.attributes[path_of(path)].assign(attributes, attributes + length);
    return 0;
}
uint32_t QW_GetAvailableFreeSpace(void* ctx, const qw_wchar* partition_name, uint32_t* bytes) {
    (void)partition_name;
    *bytes = agent_for(ctx).freeSpace;
    return 0;
}

uint32_t QW_DeleteFile(void* ctx, const qw_wchar* path) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(path))) return kThroughLink;
    if (!change(a, "rm " + narrow(path_of(path)))) return 0x80000000u;
    a.deletedFiles.push_back(path_of(path));
    a.files.erase(path_of(path));
    a.links.erase(path_of(path));  // a link is removed itself
    return 0;
}

uint32_t QW_DeleteFolder(void* ctx, const qw_wchar* path) {
    TestAgent& a = agent_for(ctx);
    if (through_link(a, path_of(path))) return kThroughLink;
    if (!change(a, "rmdir " + narrow(path_of(path)))) return 0x80000000u;
    a.folders.erase(path_of(path));
    a.deletedFolders.push_back(path_of(path));
    return 0;
}

}  // extern "C"
