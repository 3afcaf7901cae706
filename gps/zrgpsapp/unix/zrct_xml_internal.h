// Shared between the configuration reader and its vocabulary.
#pragma once

#include "zrct_job.h"

enum { ZRCT_T_END = 0, ZRCT_T_START = 1, ZRCT_T_CHAR = 2, ZRCT_T_ERROR = 3, ZRCT_T_COMMENT = 4 };

enum {
    ZRCT_W_DELIM = 1,
    ZRCT_W_UNKNOWN = 2,
    ZRCT_W_DECIMAL = 3,
    ZRCT_W_INT = 4,
    ZRCT_W_KEYWORD = 5,
    ZRCT_W_STRING = 6,
    ZRCT_W_NEWLINE = 7,
    ZRCT_W_END = 8,
    ZRCT_W_SKIPPED = 9,
};

typedef int (*ZrctAttrHandler)(ZrctJobContext* ctx, int index);

int zrct_xml_lex(ZrctJobContext* ctx);
bool ZrctXmlExpect(ZrctJobContext* ctx, int type);
void zrct_xml_messagef(ZrctJobContext* ctx, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Reads the attributes of the current tag; names are count names stride bytes apart (a
// plain array of names, or the name members of a table of attribute records), and the
// handler gets the index of the name found.
int zrct_xml_attributes(ZrctJobContext* ctx, const char* element, const char* const* names, u32 count,
                        ZrctAttrHandler handler, u32 stride = sizeof(const char*));
const char* const* zrct_xml_element_names(u32* count);
int zrct_xml_element(ZrctJobContext* ctx, int index, int kind);
