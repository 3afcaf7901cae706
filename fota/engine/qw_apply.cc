// Apply engine: turns one section's delta streams into target sectors.
#include "qw_internal.h"

uint32_t apply_section(uint32_t mode, const uint8_t* streamTable, uint32_t streamTableLen) {
    (void)mode;
    (void)streamTable;
    (void)streamTableLen;
    // Applying section streams comes with the in-place update; until then a section that
    // needs it is refused rather than skipped.
    QW_TRACE("Tollway: in-place image sections are not supported by this build\n");
    return qw_fail(QW_ERR_INVALID_OP);
}
