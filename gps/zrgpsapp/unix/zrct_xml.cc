// The configuration reader: a one-pass tokenizer over the whole text, a lexer that splits
// a tag into words, attribute reading and value conversion. It accepts a flat subset of
// XML (double-quoted attributes, self-closing tags, comments, CDATA); text between tags
// stops the reading. What the elements do is in zrct_xml_vocab.cc.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zrct_job.h"
#include "zrct_xml_internal.h"

namespace {

// Indexed directly by the token kind in handle_token's trace, so the order here has to follow the
// values of the ZRCT_T_ constants.
const char* const kKindNames[] = {"  END", "START", " CHAR", "ERROR", "  !--"};

// States of the scanner in ZrctXmlParse. Comment and CDATA fall back to kNormal at their closing
// bracket; kError has no way back, because the error token it leads to makes handle_token return a
// negative code and the parse ends there.
enum { kNormal, kComment, kCdata, kError };

}  // namespace

// A negative code is an error and is printed at all times; zero or above is a warning, dropped
// when verbose is -1. The code is stored before that test, since handle_token returns lastCode for
// an empty token even if nothing was printed.
void ZrctXmlMessage(ZrctJobContext* ctx, int code, const char* text) {
    ZrctXml& x = ctx->xml;
    x.lastCode = code;
    if (code >= 0 && x.verbose == -1) return;
    char msg[512];
    snprintf(msg, sizeof msg, "*** SYNPARSER: %c=%d in file %s line(%u) col(%u) %s", code < 0 ? 'E' : 'W',
             code, x.label, x.line, x.col, text);
    // Some callers end their text with a newline and some don't; removing it here keeps the output
    // at one line per message.
    size_t n = strlen(msg);
    if (n && msg[n - 1] == '\n') msg[n - 1] = '\0';
    printf("%s\n", msg);
    fflush(stdout);
}

void zrct_xml_messagef(ZrctJobContext* ctx, int code, const char* format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ZrctXmlMessage(ctx, code, text);
}

// One word of the current token (Algorithms of the lexer); returns its type.
int zrct_xml_lex(ZrctJobContext* ctx) {
    // Continues at x.pos, so successive calls walk through the token that handle_token stored. The
    // copies into x.word have no bound of their own: they take at most tokenLength characters, so
    // the word buffer must hold as much as the token buffer.
    ZrctXml& x = ctx->xml;
    const char* t = x.token;
    u32 n = x.tokenLength;
    // Testing for the blank alone is enough, because handle_token has already turned tabs,
    // carriage returns and other control bytes into blanks. Newlines are kept apart for the line
    // count.
    while (x.pos < n && t[x.pos] == ' ') {
        ++x.pos;
        ++x.col;
    }
    x.word[0] = '\0';
    x.wordIndex = 0;
    if (x.pos >= n) return x.wordType = ZRCT_W_END;
    char c = t[x.pos];
    // A comment reaches the lexer with its leading exclamation mark, so the whole rest of the
    // token is passed over as one word; only its newlines are counted.
    if (c == '!') {
        for (; x.pos < n; ++x.pos) {
            if (t[x.pos] == '\n') {
                ++x.line;
                x.col = 1;
            } else {
                ++x.col;
            }
        }
        return x.wordType = ZRCT_W_SKIPPED;
    }
    if (c == '=') {
        ++x.pos;
        ++x.col;
        x.wordIndex = 1;
        strcpy(x.word, "=");
        return x.wordType = ZRCT_W_DELIM;
    }
    if (c == '\n') {
        ++x.pos;
        ++x.line;
        x.col = 1;
        return x.wordType = ZRCT_W_NEWLINE;
    }
    u32 w = 0;
    // Quoted text is copied as it stands, newlines included, with no escapes or entities decoded.
    // If the closing quote is missing, error -2 is reported, yet the text up to the token's end is
    // still returned as a string.
    if (c == '"') {
        ++x.pos;
        ++x.col;
        while (x.pos < n && t[x.pos] != '"') {
            if (t[x.pos] == '\n') {
                ++x.line;
                x.col = 1;
            } else {
                ++x.col;
            }
            x.word[w++] = t[x.pos++];
        }
        x.word[w] = '\0';
        if (x.pos >= n) {
            ZrctXmlMessage(ctx, -2, "");
        } else {
            ++x.pos;
            ++x.col;
        }
        return x.wordType = ZRCT_W_STRING;
    }
    // Hex is rewritten as decimal text because ZrctXmlValue converts in base 10: 0x1F becomes
    // "31". This holds for unquoted words only; a quoted "0x1F" stays as written and fails the
    // integer conversions.
    if (c == '0' && x.pos + 1 < n && (t[x.pos + 1] == 'x' || t[x.pos + 1] == 'X')) {
        x.pos += 2;
        x.col += 2;
        unsigned long v = 0;
        while (x.pos < n && isxdigit((unsigned char)t[x.pos])) {
            char d = t[x.pos++];
            ++x.col;
            v = v * 16 + (unsigned long)(isdigit((unsigned char)d) ? d - '0' : (tolower(d) - 'a' + 10));
            // Masking after each digit keeps the low 32 bits, so 0x100000001 gives "1" rather than
            // an error.
            v &= 0xFFFFFFFFul;
        }
        snprintf(x.word, sizeof x.word, "%lu", v);
        return x.wordType = ZRCT_W_INT;
    }
    if (isdigit((unsigned char)c)) {
        bool point = false;
        while (x.pos < n && (isdigit((unsigned char)t[x.pos]) || t[x.pos] == '.')) {
            if (t[x.pos] == '.') {
                // The second point is left unread: 1.2.3 reports -2 and yields 1.2 as a decimal,
                // and the next call starts at ".3", which is read as a name.
                if (point) {
                    ZrctXmlMessage(ctx, -2, "");
                    break;
                }
                point = true;
            }
            x.word[w++] = t[x.pos++];
            ++x.col;
        }
        x.word[w] = '\0';
        return x.wordType = point ? ZRCT_W_DECIMAL : ZRCT_W_INT;
    }
    while (x.pos < n && t[x.pos] != ' ' && t[x.pos] != '=' && t[x.pos] != '\n') {
        x.word[w++] = t[x.pos++];
        ++x.col;
    }
    x.word[w] = '\0';
    for (u32 i = 0; i < x.keywordCount; ++i) {
        // Only the pointer at the start of each entry is read, and the stride steps to the next.
        // The table can thus be a plain array of names or an array of structs whose first member
        // is the name. Case is ignored and the first match wins.
        const char* keyword = *(const char* const*)((const char*)x.keywords + (size_t)i * x.keywordStride);
        if (strcasecmp(x.word, keyword) == 0) {
            x.wordIndex = (int)i;
            return x.wordType = ZRCT_W_KEYWORD;
        }
    }
    return x.wordType = ZRCT_W_UNKNOWN;
}

// Skips equals signs and newlines and tests the first other word, which stays in x.word for the
// caller. The loop ends at the token's end at the latest, since ZRCT_W_END is not skipped.
bool ZrctXmlExpect(ZrctJobContext* ctx, int type) {
    int t;
    do {
        t = zrct_xml_lex(ctx);
    } while (t == ZRCT_W_DELIM || t == ZRCT_W_NEWLINE);
    return t == type;
}

// Converts the word the lexer read last, so no other lexer call may come between reading the value
// and this one. Returns 1 on success; on 0 a message has been issued and the destination is
// unchanged. An empty word fails for every format.
int ZrctXmlValue(ZrctJobContext* ctx, const char* name, const char* format, void* destination, u32 size) {
    ZrctXml& x = ctx->xml;
    if (strlen(format) != 1) {
        zrct_xml_messagef(ctx, -3, "unknown format \"%s\"\n", format);
        return 0;
    }
    const char* v = x.word;
    char* end = nullptr;
    bool ok = false;
    u32 need = 0;
    switch (format[0]) {
        case 'b':
            need = 1;
            break;
        case 'd':
            need = 4;
            break;
        case 'f':
            need = 8;
            break;
        case 'h':
            need = 2;
            break;
        case 'l':
            need = 4;
            break;
        case 'u':
            need = 4;
            break;
        case 's':
            need = size;
            break;
        default:
            zrct_xml_messagef(ctx, -3, "unknown format \"%s\"\n", format);
            return 0;
    }
    // The size must match the format exactly, because the writes below go through a cast pointer:
    // "h" with a 4-byte field is refused. For "s" the size is the buffer's own, so only zero is
    // refused.
    if (size != need || size == 0) {
        zrct_xml_messagef(ctx, -3, "token parameter wrong size (line %d)\n", __LINE__);
        return 0;
    }
    // strtol, strtoul and strtof set errno on a range error but don't clear it on success, so an
    // old value would make a good number fail.
    errno = 0;
    switch (format[0]) {
        case 'b':
            if (!strcmp(v, "true") || !strcmp(v, "1"))
                *(u8*)destination = 1, ok = true;
            else if (!strcmp(v, "false") || !strcmp(v, "0"))
                *(u8*)destination = 0, ok = true;
            break;
        case 'd':
        case 'l': {
            long l = strtol(v, &end, 10);
            // The explicit limits matter where long has 64 bits: 3000000000 converts without a
            // range error there but doesn't fit the s32.
            ok = *v && !*end && errno == 0 && l >= INT32_MIN && l <= INT32_MAX;
            if (ok) *(s32*)destination = (s32)l;
            break;
        }
        case 'h': {
            long l = strtol(v, &end, 10);
            ok = *v && !*end && errno == 0 && l >= INT16_MIN && l <= INT16_MAX;
            if (ok) *(s16*)destination = (s16)l;
            break;
        }
        case 'u': {
            unsigned long l = strtoul(v, &end, 10);
            // strtoul accepts a minus sign and negates the result as unsigned, hence the separate
            // test for it.
            ok = *v && *v != '-' && !*end && errno == 0 && l <= UINT32_MAX;
            if (ok) *(u32*)destination = (u32)l;
            break;
        }
        case 'f': {
            // Parsed in single precision and then widened, so 0.1 is stored as about 0.1000000015
            // although the field is an f64.
            float f = strtof(v, &end);
            ok = *v && !*end && errno == 0;
            if (ok) *(f64*)destination = (f64)f;
            break;
        }
        case 's':
            ok = *v != '\0';
            if (ok) GpsHalStrCpy((char*)destination, size, v);
            break;
    }
    if (!ok) {
        zrct_xml_messagef(ctx, -3, "token parameter %s failed\n", name);
        return 0;
    }
    return 1;
}

// Reads the rest of the current token after the element's name. It replaces the element names as
// keyword table; handle_token puts them back for the next token.
int zrct_xml_attributes(ZrctJobContext* ctx, const char* element, const char* const* names, u32 count,
                        ZrctAttrHandler handler, u32 stride) {
    ZrctXml& x = ctx->xml;
    x.keywords = names;
    x.keywordCount = count;
    x.keywordStride = stride;
    for (;;) {
        int t = zrct_xml_lex(ctx);
        if (t == ZRCT_W_END || t == ZRCT_W_SKIPPED) return 0;
        if (t == ZRCT_W_DELIM || t == ZRCT_W_NEWLINE) continue;
        if (t == ZRCT_W_KEYWORD) {
            if (x.verbose != -1)
                printf("***      : Attr  %d \"%s\" (idx=%d,len=%d) in file %s line(%u) col(%u)\n", t, x.word,
                       x.wordIndex, (int)strlen(x.word), x.label, x.line, x.col);
            if (!handler) continue;
            // The handler gets only the name's index and has to read the value itself. A value
            // left unread comes back to this loop as a string word and is reported as a missed
            // attribute. A nonzero result ends the loop and is passed up.
            int r = handler(ctx, x.wordIndex);
            if (r != 0) return r;
            continue;
        }
        if (t == ZRCT_W_UNKNOWN && x.halOpen) {
            char key[ZRCT_TOKEN_MAX];
            // The name is copied first because ZrctXmlExpect overwrites x.word with the value.
            // Both the HAL and the modules are then given the pair.
            GpsHalStrCpy(key, sizeof key, x.word);
            if (x.verbose != -1)
                printf("***      : Addtl %d \"%s\" (idx=%d,len=%d) in file %s line(%u) col(%u)\n", t, x.word,
                       x.wordIndex, (int)strlen(x.word), x.label, x.line, x.col);
            if (!ZrctXmlExpect(ctx, ZRCT_W_STRING)) {
                ZrctXmlMessage(ctx, -5, "Addtl missed attribute");
                return -5;
            }
            if (x.verbose != -1)
                printf("***      : Data  %d \"%s\" (idx=%d,len=%d) in file %s line(%u) col(%u)\n", x.wordType,
                       x.word, x.wordIndex, (int)strlen(x.word), x.label, x.line, x.col);
            GpsHalConfigKey(ctx->hal, key, x.word);
            ZrctModulesKey(ctx, key, x.word);
            continue;
        }
        (void)element;
        // Reported without leaving the loop, so the attributes after it are still read. An unknown
        // name with a quoted value gives two messages, one for each word.
        ZrctXmlMessage(ctx, -5, "missed attribute");
    }
}

namespace {

// Runs one token through the lexer and on to its element. A negative result makes ZrctXmlParse
// stop.
int handle_token(ZrctJobContext* ctx, int kind, const char* begin, u32 length) {
    ZrctXml& x = ctx->xml;
    // One byte is kept for the terminator. A longer token is refused whole, not shortened.
    if (length >= ZRCT_TOKEN_MAX) {
        ZrctXmlMessage(ctx, -15, "parse string is too long.Increase internal buf");
        return -15;
    }
    // An empty tag has nothing to lex; it ends the reading if the last message was an error and is
    // passed over otherwise.
    if (length == 0) return x.lastCode;
    memcpy(x.token, begin, length);
    x.token[length] = '\0';
    x.tokenLength = length;
    x.pos = 0;
    x.tokenKind = kind;
    for (u32 i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)x.token[i];
        // Replaced one for one, so length and columns still hold. Quoted values are affected too:
        // a two-byte UTF-8 letter becomes two blanks.
        if (c != '\n' && (c < 0x20 || c > 0x7E)) x.token[i] = ' ';
    }
    if (kind == ZRCT_T_ERROR) {
        ZrctXmlMessage(ctx, -4, "error in XML token");
        return -4;
    }
    x.keywords = zrct_xml_element_names(&x.keywordCount);
    x.keywordStride = sizeof(const char*);
    for (;;) {
        int t = zrct_xml_lex(ctx);
        if (x.verbose != -1 && kind != ZRCT_T_CHAR)
            printf("*** %s: Token %d = \"%s\" (len=%d) in file %s line(%u) col(%u)\n", kKindNames[kind], t,
                   x.word, (int)length, x.label, x.line, x.col);
        if (t == ZRCT_W_DELIM || t == ZRCT_W_NEWLINE) continue;
        if (t == ZRCT_W_END || t == ZRCT_W_SKIPPED) return 0;
        // The first real word decides. In a tag it must be an element name, and zrct_xml_element
        // goes on from there; in text between tags a word is an error, while blanks and newlines
        // run through to the end and return 0.
        if (t == ZRCT_W_KEYWORD && kind != ZRCT_T_CHAR) return zrct_xml_element(ctx, x.wordIndex, kind);
        ZrctXmlMessage(ctx, -4, "unexpected token");
        return -4;
    }
}

// Columns and lines of the text between tokens are counted here; inside tokens the lexer
// counts them.
void advance_position(ZrctXml& x, const char* from, const char* to) {
    for (const char* p = from; p < to; ++p) {
        if (*p == '\n') {
            ++x.line;
            x.col = 1;
        } else {
            ++x.col;
        }
    }
}

}  // namespace

void ZrctXmlParse(ZrctJobContext* ctx) {
    ZrctXml& x = ctx->xml;
    const char* t = x.text;
    if (!t) return;
    int state = kNormal;
    // The last bracket that counted: an opening one means the scan is inside a tag, a closing one
    // that it is in text. Null until the first tag opens, so whatever precedes that is passed
    // over.
    const char* mark = nullptr;
    const char* seen = t;  // position bookkeeping: characters before this are counted
    auto emit = [&](int kind, const char* begin, u32 length, const char* counted_to) -> int {
        // Lines and columns up to the token's start; the lexer counts inside the token.
        advance_position(x, seen, begin);
        u32 lineBefore = x.line, colBefore = x.col;
        int r = handle_token(ctx, kind, begin, length);
        // Restore the position to the end of the token's text, whatever the lexer read.
        x.line = lineBefore;
        x.col = colBefore;
        advance_position(x, begin, begin + length);
        // Stops at the token's own end, so characters between it and the bracket, such as the two
        // that close a CDATA section, are counted once, by the next token's advance.
        seen = counted_to > begin + length ? begin + length : counted_to;
        return r;
    };
    // A self-closing tag: a start token and an end token over the same text.
    auto emit_pair = [&](const char* begin, u32 length, const char* counted_to) -> int {
        advance_position(x, seen, begin);
        u32 l0 = x.line, c0 = x.col;
        int r = handle_token(ctx, ZRCT_T_START, begin, length);
        if (r >= 0) {
            // The end token begins at the same place as the start token, so its messages must
            // count from there again.
            x.line = l0;
            x.col = c0;
            r = handle_token(ctx, ZRCT_T_END, begin, length);
        }
        x.line = l0;
        x.col = c0;
        advance_position(x, begin, begin + length);
        seen = counted_to > begin + length ? begin + length : counted_to;
        return r;
    };
    for (const char* p = t; *p; ++p) {
        char c = *p;
        if (c == '<' && state != kComment && state != kCdata) {
            // An opening bracket inside an open tag. Quotes aren't considered in this scan, so one
            // within an attribute value has the same effect.
            if (mark && *mark != '>') state = kError;
            if (mark && *mark == '>') {
                if (state == kError) {
                    if (emit(ZRCT_T_ERROR, mark, (u32)(p - mark), p) < 0) return;
                } else if (p - mark > 1) {
                    if (emit(ZRCT_T_CHAR, mark + 1, (u32)(p - mark - 1), p) < 0) return;
                }
            }
            if (state == kNormal) mark = p;
            continue;
        }
        if (c == '>' && mark) {
            if (state == kComment) {
                // The length test keeps the opening dashes from serving as the closing ones: "!--"
                // alone has 3 characters and stays open, "!-- --" has 6 and closes.
                if (p - mark - 1 >= 6 && p[-1] == '-' && p[-2] == '-') {
                    if (emit(ZRCT_T_COMMENT, mark + 1, (u32)(p - mark - 1), p) < 0) return;
                    state = kNormal;
                }
            } else if (state == kCdata) {
                if (p - mark - 1 >= 11 && p[-1] == ']' && p[-2] == ']') {
                    // Skips the 8 characters of "![CDATA[". With the body "ab" and mark at 0, body
                    // is at 9 and p at 13, so the length is 11 - 9 = 2. The body is handled like
                    // text between tags.
                    const char* body = mark + 1 + 8;
                    u32 len = (u32)(p - 2 - body);
                    if (len > 0 && emit(ZRCT_T_CHAR, body, len, p) < 0) return;
                    state = kNormal;
                }
            } else if (*mark == '<') {
                if (state == kError) {
                    if (emit(ZRCT_T_ERROR, mark, (u32)(p - mark + 1), p) < 0) return;
                } else {
                    const char* tag = mark + 1;
                    u32 len = (u32)(p - tag);
                    if (len > 0 && tag[0] == '/') {
                        if (emit(ZRCT_T_END, tag + 1, len - 1, p) < 0) return;
                    } else if (len > 0 && tag[len - 1] == '/') {
                        if (emit_pair(tag, len - 1, p) < 0) return;
                    } else {
                        if (emit(ZRCT_T_START, tag, len, p) < 0) return;
                    }
                }
            } else {
                // A second closing bracket in text. The mark stays on the first one, so the error
                // token issued at the next opening bracket covers both.
                state = kError;
            }
            // In a comment, CDATA section or error the mark must stay at the start, as the token's
            // text and length are taken from it.
            if (state == kNormal) mark = p;
            continue;
        }
        if (mark && *mark == '<' && state == kNormal) {
            // Recognised by exact distance from the opening bracket, while the scan passes, so
            // that brackets inside the comment or section no longer delimit tags.
            if (p == mark + 3 && c == '-' && mark[1] == '!' && mark[2] == '-')
                state = kComment;
            else if (p == mark + 8 && c == '[' && strncmp(mark + 1, "![CDATA", 7) == 0)
                state = kCdata;
        }
    }
}
