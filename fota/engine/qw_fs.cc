// File-system update: checks the file-system delta header; applying its file records comes
// with the file-system update proper.
#include "qw_internal.h"

uint32_t update_fs(void* userCtx, const qw_wchar* sourcePath, const qw_wchar* targetPath, const qw_wchar* tempPath,
                   const qw_wchar* partitionName, void* ram, uint32_t ramSize, uint32_t op) {
    (void)sourcePath;
    (void)targetPath;
    (void)tempPath;
    (void)partitionName;
    tqsG.userCtx = userCtx;
    tqsG.op = (uint8_t)((op == QW_OP_VERIFY_SOURCE || op == QW_OP_VERIFY_TARGET) ? (uint32_t)QW_OP_VERIFY : op);
    mal_create(ram, ramSize);
    install_delta_reader();
    uint8_t raw[QW_PREFIX_SIZE];
    uint32_t r = delta_read(raw, 0, QW_PREFIX_SIZE);
    if (r) return r;
    DeltaPrefix p;
    parse_prefix(raw, &p);
    // File-system deltas take both flag words whole.
    tqsG.flags = p.flags | QW_F_VERIFY_SAME;
    tqsG.flags2 = p.flags2;
    if ((r = check_delta_header(&p, 0x7FFFFFFFu))) return r;
    QW_TRACE("Tollway: file-system deltas are not supported by this build\n");
    return qw_fail(QW_ERR_INVALID_OP);
}
