// AVCTP frames and the AV/C frames of the control channel (unit and subunit info,
// pass-through), with the AVRCP metadata PDUs of vendor-dependent frames and the AVRCP
// browsing PDUs of the browsing channel.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

char avct_disp_buff[502];

namespace {
const int avctdisp_pkt_type_len[4] = {3, 4, 1, 1};
const char* const avctdisp_pkt_type[4] = {"SINGLE", "START", "CONT", "END"};
const char* const avctdisp_cr[2] = {"COMMAND", "RESPONSE"};
const char* const avctdisp_avrc_cmd_type[16] = {
    "CONTROL",  "STATUS",        "SPECIFIC INQUIRY",   "NOTIFY",          "GENERAL INQUIRY",
    "RESERVED", "RESERVED",      "RESERVED",           "NOT IMPLEMENTED", "ACCEPTED",
    "REJECTED", "IN TRANSITION", "IMPLEMENTED/STABLE", "CHANGED",         "RESERVED",
    "INTERIM"};
const char* const avctdisp_avrc_pass_state[2] = {"PRESS", "RELEASE"};

struct Name8 {
    uint32_t v;
    const char* name;
};

const char* find(const Name8* t, size_t n, uint32_t v, const char* fallback) {
    for (size_t i = 0; i < n; ++i)
        if (t[i].v == v) return t[i].name;
    return fallback;
}
#define FIND(t, v, fb) find(t, sizeof t / sizeof t[0], v, fb)

const Name8 kSubunit[] = {{0, "MONITOR"},
                          {1, "AUDIO"},
                          {2, "PRINTER"},
                          {3, "DISC"},
                          {4, "TAPE RECORDER/PLAYER"},
                          {5, "TUNER"},
                          {6, "CA"},
                          {7, "CAMERA"},
                          {9, "PANEL"},
                          {10, "BULLETIN BOARD"},
                          {11, "CAMERA STORAGE"},
                          {28, "VENDOR UNIQUE"},
                          {30, "SUBUNIT TYPE EXT."},
                          {31, "UNIT"}};
const char* avctdisp_avrc_subunit_type(uint8_t t) {
    return FIND(kSubunit, t, "?UNKNOWN?");
}

const Name8 kOpcodes[] = {
    {0x00, "VENDOR DEPENDENT"}, {0x30, "UNIT INFO"}, {0x31, "SUBUNIT INFO"}, {0x7C, "PASS THROUGH"}};

const Name8 kPassOps[] = {{0x00, "SELECT"},
                          {0x01, "UP"},
                          {0x02, "DOWN"},
                          {0x03, "LEFT"},
                          {0x04, "RIGHT"},
                          {0x05, "RIGHT-UP"},
                          {0x06, "RIGHT-DOWN"},
                          {0x07, "LEFT-UP"},
                          {0x08, "LEFT-DOWN"},
                          {0x09, "ROOT MENU"},
                          {0x0A, "SETUP MENU"},
                          {0x0B, "CONTENTS MENU"},
                          {0x0C, "FAVORITE MENU"},
                          {0x0D, "EXIT"},
                          {0x20, "0"},
                          {0x21, "1"},
                          {0x22, "2"},
                          {0x23, "3"},
                          {0x24, "4"},
                          {0x25, "5"},
                          {0x26, "6"},
                          {0x27, "7"},
                          {0x28, "8"},
                          {0x29, "9"},
                          {0x2A, "DOT"},
                          {0x2B, "ENTER"},
                          {0x2C, "CLEAR"},
                          {0x30, "CHANNEL UP"},
                          {0x31, "CHANNEL DOWN"},
                          {0x32, "PREVIOUS CHANNEL"},
                          {0x33, "SOUND SELECT"},
                          {0x34, "INPUT SELECT"},
                          {0x35, "DISPLAY INFORMATION"},
                          {0x36, "HELP"},
                          {0x37, "PAGE UP"},
                          {0x38, "PAGE DOWN"},
                          {0x40, "POWER"},
                          {0x41, "VOLUME UP"},
                          {0x42, "VOLUME DOWN"},
                          {0x43, "MUTE"},
                          {0x44, "PLAY"},
                          {0x45, "STOP"},
                          {0x46, "PAUSE"},
                          {0x47, "RECORD"},
                          {0x48, "REWIND"},
                          {0x49, "FAST FORWARD"},
                          {0x4A, "EJECT"},
                          {0x4B, "FORWARD"},
                          {0x4C, "BACKWARD"},
                          {0x50, "ANGLE"},
                          {0x51, "SUBPICTURE"},
                          {0x71, "F1"},
                          {0x72, "F2"},
                          {0x73, "F3"},
                          {0x74, "F4"},
                          {0x75, "F5"},
                          {0x7E, "VENDOR UNIQUE"}};

const Name8 kStatus[] = {
    {0, "BAD_CMD"},         {1, "BAD_PARAM"},       {2, "NOT_FOUND"},       {3, "INTERNAL_ERR"},
    {4, "NO_ERROR"},        {5, "UID_CHANGED"},     {7, "BAD_DIR"},         {8, "NOT_DIR"},
    {9, "NOT_EXIST"},       {10, "BAD_SCOPE"},      {11, "BAD_RANGE"},      {12, "UID_IS_DIR"},
    {13, "IN_USE"},         {14, "NOW_LIST_FULL"},  {15, "SEARCH_NOT_SUP"}, {16, "SEARCH_BUSY"},
    {17, "BAD_PLAYER_ID"},  {18, "PLAYER_N_BR"},    {19, "PLAYER_N_ADDR"},  {20, "BAD_SEARCH_RES"},
    {21, "NO_AVAL_PLAYER"}, {22, "ADDR_PLAYER_CHG"}};
const Name8 kEvents[] = {
    {1, "PLAY_STATUS_CHANGE"},   {2, "TRACK_CHANGE"},        {3, "TRACK_REACHED_END"},
    {4, "TRACK_REACHED_START"},  {5, "PLAY_POS_CHANGED"},    {6, "BATTERY_STATUS_CHANGE"},
    {7, "SYSTEM_STATUS_CHANGE"}, {8, "APP_SETTING_CHANGE"},  {9, "NOW_PLAYING_CHANGE"},
    {10, "AVAL_PLAYERS_CHANGE"}, {11, "ADDR_PLAYER_CHANGE"}, {12, "UIDS_CHANGE"},
    {13, "VOLUME_CHANGE"}};
const Name8 kPdus[] = {{0x10, "GET_CAPABILITIES"},
                       {0x11, "LIST_PLAYER_APP_ATTR"},
                       {0x12, "LIST_PLAYER_APP_VALUES"},
                       {0x13, "GET_CUR_PLAYER_APP_VALUE"},
                       {0x14, "SET_PLAYER_APP_VALUE"},
                       {0x15, "GET_PLAYER_APP_ATTR_TEXT"},
                       {0x16, "GET_PLAYER_APP_VALUE_TEXT"},
                       {0x17, "INFORM_DISPLAY_CHARSET"},
                       {0x18, "INFORM_BATTERY_STATUS"},
                       {0x20, "GET_ELEMENT_ATTR"},
                       {0x30, "GET_PLAY_STATUS"},
                       {0x31, "REGISTER_NOTIFICATION"},
                       {0x40, "REQUEST_CONTINUATION_RSP"},
                       {0x41, "ABORT_CONTINUATION_RSP"},
                       {0x50, "SET_ABSOLUTE_VOLUME"},
                       {0x60, "SET_ADDRESSED_PLAYER"},
                       {0x70, "SET_BROWSED_PLAYER"},
                       {0x71, "GET_FOLDER_ITEMS"},
                       {0x72, "CHANGE_PATH"},
                       {0x73, "GET_ITEM_ATTRIBUTES"},
                       {0x74, "PLAY_ITEM"},
                       {0x80, "SEARCH"},
                       {0x90, "ADD_TO_NOW_PLAYING"},
                       {0xA0, "GENERAL_REJECT"}};
const char* const MetaPktTypes[4] = {"Non-fragmented", "Start Fragment", "Continue Fragment", "End Fragment"};
const Name8 kCharsets[] = {{106, "UTF-8"}, {3, "ASCII"}, {1015, "UTF-16"}, {1017, "UTF-32"}};
const Name8 kElemAttrs[] = {{1, "ATTR_ID_TITLE"},       {2, "ATTR_ID_ARTIST"},     {3, "ATTR_ID_ALBUM"},
                            {4, "ATTR_ID_TRACK_NUM"},   {5, "ATTR_ID_NUM_TRACKS"}, {6, "ATTR_ID_GENRE"},
                            {7, "ATTR_ID_PLAYING_TIME"}};
const Name8 kBattery[] = {
    {0, "NORMAL"}, {1, "WARNING"}, {2, "CRITICAL"}, {3, "EXTERNAL"}, {4, "FULLY CHARGED"}};
const Name8 kPlayStatus[] = {{0, "PLAYSTATE_STOPPED"},  {1, "PLAYSTATE_PLAYING"},  {2, "PLAYSTATE_PAUSED"},
                             {3, "PLAYSTATE_FWD_SEEK"}, {4, "PLAYSTATE_REV_SEEK"}, {0xFF, "PLAYSTATE_ERROR"}};
const Name8 kSysStatus[] = {{0, "Power On"}, {1, "Power Off"}, {2, "Unplugged"}};
const Name8 kScopes[] = {{0, "PLAYER_LIST"}, {1, "FILE_SYSTEM"}, {2, "SEARCH"}, {3, "NOW_PLAYING"}};

const char* GetStatusCode(uint8_t s) {
    return FIND(kStatus, s, "?????");
}
const char* GetMetaEventDescr(uint8_t e) {
    return FIND(kEvents, e, "?????");
}
const char* pdu_name(uint8_t p) {
    return FIND(kPdus, p, "?????");
}
const char* charset_name(uint16_t c) {
    return FIND(kCharsets, c, "?????");
}
const char* elem_attr_name(uint32_t a) {
    return FIND(kElemAttrs, a, "?????");
}
const char* scope_name(uint8_t s) {
    return FIND(kScopes, s, "?????");
}

const char* setting_attr_name(uint8_t a) {
    static const char* const names[5] = {"?????", "PLAYER_SETTING_EQUALIZER", "PLAYER_SETTING_REPEAT",
                                         "PLAYER_SETTING_SHUFFLE", "PLAYER_SETTING_SCAN"};
    if (a & 0x80) return "PLAYER_SETTING_MENU_EXTENSIONS";
    return a >= 1 && a <= 4 ? names[a] : "?????";
}

const char* setting_value_name(uint8_t a, uint8_t v) {
    static const char* const eq[3] = {"?????", "Equalizer - OFF", "Equalizer - ON"};
    static const char* const rep[5] = {"?????", "Repeat Mode - OFF", "Repeat Mode - Sing track repeat",
                                       "Repeat Mode - All track repeat", "Repeat Mode - Group repeat"};
    static const char* const shuf[4] = {"?????", "Shuffle - OFF", "Shuffle - All track shuffle",
                                        "Shuffle - Group Shuffle"};
    static const char* const scan[4] = {"?????", "Scan - OFF", "Scan - All track scan", "Scan - Group Scan"};
    switch (a) {
        case 1:
            return v <= 2 ? eq[v] : "?????";
        case 2:
            return v <= 4 ? rep[v] : "?????";
        case 3:
            return v <= 3 ? shuf[v] : "?????";
        case 4:
            return v <= 3 ? scan[v] : "?????";
        default:
            return "?????";
    }
}

void dump(const uint8_t* p, const char* title, int n) {
    disp_dump_hex(p, title, n < 0 ? 0 : n);
}

uint32_t be24(const uint8_t* p) {
    return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Appends one code point as UTF-8.
size_t put_utf8(char* out, size_t at, size_t cap, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = '?';
    char b[4];
    size_t n;
    if (c < 0x80) {
        b[0] = (char)c;
        n = 1;
    } else if (c < 0x800) {
        b[0] = (char)(0xC0 | c >> 6);
        b[1] = (char)(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        b[0] = (char)(0xE0 | c >> 12);
        b[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        b[2] = (char)(0x80 | (c & 0x3F));
        n = 3;
    } else {
        b[0] = (char)(0xF0 | c >> 18);
        b[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        b[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        b[3] = (char)(0x80 | (c & 0x3F));
        n = 4;
    }
    if (at + n >= cap) return at;
    memcpy(out + at, b, n);
    return at + n;
}
}  // namespace

// The value of a text attribute, at most 500 bytes, kept in avct_disp_buff. Values in
// UTF-16 (1015) and UTF-32 (1017) are big-endian on the air; they are turned into UTF-8
// here rather than handed to the C library as wide strings, whose width differs from
// the air's and which would need a terminator the value does not carry.
const char* avct_disp_text(const uint8_t* p, int len, uint16_t charset) {
    int n = len < 500 ? len : 500;
    if (n < 0) n = 0;
    memcpy(avct_disp_buff, p, (size_t)n);
    avct_disp_buff[n] = '\0';
    avct_disp_buff[n + 1] = '\0';
    if (charset != 1015 && charset != 1017) return avct_disp_buff;
    static char utf8[1024];
    size_t at = 0;
    if (charset == 1015) {
        for (int i = 0; i + 1 < n; i += 2) {
            uint32_t c = (uint32_t)p[i] << 8 | p[i + 1];
            if (c >= 0xD800 && c <= 0xDBFF && i + 3 < n) {
                uint32_t lo = (uint32_t)p[i + 2] << 8 | p[i + 3];
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            if (c == 0) break;
            at = put_utf8(utf8, at, sizeof utf8, c);
        }
    } else {
        for (int i = 0; i + 3 < n; i += 4) {
            uint32_t c = disp_be32(p + i);
            if (c == 0) break;
            at = put_utf8(utf8, at, sizeof utf8, c);
        }
    }
    utf8[at] = '\0';
    return utf8;
}

void avct_disp_uid(const uint8_t* p, const char* label) {
    disp_log("                       %8s : %02x%02x%02x%02x-%02x%02x%02x%02x", label, p[0], p[1], p[2], p[3],
             p[4], p[5], p[6], p[7]);
}

const uint8_t* Disp32(const uint8_t* p, const char* prefix) {
    uint32_t v = disp_be32(p);
    disp_log("%s0x%08x hex - %u dec", prefix, v, v);
    return p + 4;
}

// A length-prefixed string; returns the bytes it occupies (length + 2), or the bytes
// available when the string is cut by the end of the data.
int avct_disp_str(const char* label, const uint8_t* p, int avail, uint16_t charset) {
    if (avail < 2) return avail;
    int len = disp_be16(p);
    disp_log("%24s Length : %d", label, len);
    int have = avail - 2 < len ? avail - 2 : len;
    disp_log("%31s : %s", label, avct_disp_text(p + 2, have, charset));
    return have < len ? avail : len + 2;
}

namespace {
// The parameters of one PDU: fields are printed only when present.
struct Par {
    const uint8_t* p;
    int n;
    bool has(int off, int k) const { return off >= 0 && k >= 0 && off + k <= n; }
};

void text_value(int i, const uint8_t* p, int len, uint16_t cs) {
    disp_log("                 Text Value[%2d] : %s", i, avct_disp_text(p, len, cs));
}
}  // namespace

void avctdisp_trace_player_setting(int k, const uint8_t* p, int m, uint32_t) {
    if (k == 0 || m == 0) return;
    for (int i = 0; i < k && 2 * i + 2 <= m; ++i) {
        uint8_t a = p[2 * i], v = p[2 * i + 1];
        if (a >= 1 && a <= 4) {
            disp_log("                    Attr ID[%2d] : 0x%02x - %s", i, a, setting_attr_name(a));
            disp_log("                 Attr Value[%2d] : 0x%02x - %s", i, v, setting_value_name(a, v));
        } else if (a >= 5 && a <= 0x7F) {
            disp_log("                    Attr ID[%2d] : 0x%02x - Unsupported Attribute ID!", i, a);
        } else {
            disp_log("                    Attr ID[%2d] : 0x%02x - %s", i, a, setting_attr_name(a));
            disp_log("                 Attr Value[%2d] : 0x%02x", i, v);
        }
    }
}

namespace {
void attr_id_list(const Par& q, int off, int count, const char* fmt) {
    for (int i = 0; i < count && q.has(off + i, 1); ++i)
        disp_log(fmt, i, q.p[off + i], setting_attr_name(q.p[off + i]));
}

void meta_command(uint8_t pdu, const Par& q) {
    const uint8_t* p = q.p;
    switch (pdu) {
        case 0x10:
            if (!q.has(0, 1)) return;
            if (p[0] == 2)
                disp_log("                  Capability ID : [0x02] COMPANY_ID");
            else if (p[0] == 3)
                disp_log("                  Capability ID : [0x03] EVENTS_SUPPORTED");
            else
                disp_log("                  Capability ID : [0x%x] ???", p[0]);
            break;
        case 0x12:
            if (q.has(0, 1))
                disp_log("                        Attr ID : 0x%02x - %s", p[0], setting_attr_name(p[0]));
            break;
        case 0x13:
        case 0x15:
            if (!q.has(0, 1)) return;
            disp_log("                       Num Attr : %u", p[0]);
            attr_id_list(q, 1, p[0], "                    Attr ID[%2d] : 0x%02x - %s");
            break;
        case 0x14:
            if (!q.has(0, 1)) return;
            disp_log("                       Num Attr : %u", p[0]);
            avctdisp_trace_player_setting(p[0], p + 1, q.n - 1, 0);
            break;
        case 0x16:
            if (!q.has(0, 1)) return;
            disp_log("                        Attr ID : 0x%02x - %s ", p[0], setting_attr_name(p[0]));
            if (!q.has(1, 1)) return;
            disp_log("                     Num Values : %u", p[1]);
            for (int i = 0; i < p[1] && q.has(2 + i, 1); ++i)
                disp_log("                 Value [%2d] : 0x%02x ", i, p[2 + i]);
            break;
        case 0x17:
            if (!q.has(0, 1)) return;
            disp_log("                     Num Values : %u", p[0]);
            for (int i = 0; i < p[0] && q.has(1 + 2 * i, 2); ++i)
                disp_log("             Character Set [%d] : %s", i, charset_name(disp_be16(p + 1 + 2 * i)));
            break;
        case 0x18:
            if (q.has(0, 1))
                disp_log("                         Status : %u - %s", p[0], FIND(kBattery, p[0], "?????"));
            break;
        case 0x20:
            if (!q.has(0, 9)) {
                if (q.has(0, 8)) {
                    Disp32(p, "                        ID High : ");
                    Disp32(p + 4, "                        ID Low  : ");
                }
                return;
            }
            Disp32(p, "                        ID High : ");
            Disp32(p + 4, "                        ID Low  : ");
            disp_log("                     Num Values : %u", p[8]);
            for (int i = 0; i < p[8] && q.has(9 + 4 * i, 4); ++i) {
                uint32_t a = disp_be32(p + 9 + 4 * i);
                disp_log("                   Element Attr : 0x%08x - %s", a, elem_attr_name(a));
            }
            break;
        case 0x31:
            if (!q.has(0, 1)) return;
            disp_log("                       Event ID : 0x%02x - %s", p[0], GetMetaEventDescr(p[0]));
            if (q.has(1, 4)) Disp32(p + 1, "                  Time Interval : ");
            break;
        case 0x40:
        case 0x41:
            if (q.has(0, 1)) disp_log("                  Target PDU ID : [0x%02x] %s", p[0], pdu_name(p[0]));
            break;
        case 0x50:
            if (q.has(0, 1)) disp_log("                         Volume : %u", p[0]);
            break;
        case 0x60:
            if (q.has(0, 2)) disp_log("                     Player ID  : %u", disp_be16(p));
            break;
        case 0x74:
        case 0x90:
            if (!q.has(0, 1)) return;
            disp_log("                          Scope : %u  %s", p[0], scope_name(p[0]));
            if (!q.has(1, 8)) return;
            avct_disp_uid(p + 1, "     UID");
            if (q.has(9, 2)) disp_log("                    UID Counter : %u", disp_be16(p + 9));
            break;
        default:
            break;
    }
}

// One attribute text entry of a response; returns the bytes it took, or 0 when cut.
int text_entry(const Par& q, int off, int i, bool value_entry) {
    if (!q.has(off, 4)) return 0;
    const uint8_t* e = q.p + off;
    uint8_t id = e[0];
    uint16_t cs = disp_be16(e + 1);
    int len = e[3];
    if (value_entry)
        disp_log("              Element Value[%2d] : 0x%08x ", i, id);
    else
        disp_log("                    Attr ID[%2d] : 0x%02x - %s", i, id, setting_attr_name(id));
    disp_log("              Character Set[%2d] : %s", i, charset_name(cs));
    disp_log("              String Length[%2d] : %u", i, len);
    int have = q.n - off - 4 < len ? q.n - off - 4 : len;
    text_value(i, e + 4, have, cs);
    return have < len ? 0 : 4 + len;
}

void meta_response(uint8_t pdu, const Par& q, uint8_t pkt_type) {
    const uint8_t* p = q.p;
    switch (pdu) {
        case 0x10:
            meta_command(0x10, q);
            if (!q.has(1, 1)) return;
            disp_log("                     Num Values : %u", p[1]);
            if (q.n <= 2) return;
            if (p[0] == 2) {
                for (int i = 0; i < p[1] && q.has(2 + 3 * i, 3); ++i)
                    disp_log("                           [%d] : 0x%06x", i, be24(p + 2 + 3 * i));
            } else if (p[0] == 3) {
                for (int i = 0; i < p[1] && q.has(2 + i, 1); ++i)
                    disp_log("                           [%d] : 0x%02x - %s", i, p[2 + i],
                             GetMetaEventDescr(p[2 + i]));
            }
            break;
        case 0x11:
            if (!q.has(0, 1)) return;
            disp_log("                     Num Values : %u", p[0]);
            attr_id_list(q, 1, p[0], "                  Attr ID[%2d] : 0x%02x - %s");
            break;
        case 0x12:
            if (!q.has(0, 1)) return;
            disp_log("                     Num Values : %u", p[0]);
            for (int i = 0; i < p[0] && q.has(1 + i, 1); ++i)
                disp_log("     Supported Attr Value[%2d] : 0x%02x - %u", i, p[1 + i], p[1 + i]);
            break;
        case 0x13:
            if (!q.has(0, 1)) return;
            disp_log("                       Num Attr : %u", p[0]);
            avctdisp_trace_player_setting(p[0], p + 1, q.n - 1, 0);
            break;
        case 0x15:
        case 0x16: {
            if (!q.has(0, 1)) return;
            disp_log(
                pdu == 0x15 ? "                       Num Attr : %u" : "                     Num Values : %u",
                p[0]);
            int off = 1;
            for (int i = 0; i < p[0]; ++i) {
                int used = text_entry(q, off, i, pdu == 0x16);
                if (used == 0) break;
                off += used;
            }
            break;
        }
        case 0x20: {
            if (pkt_type != 0 || !q.has(0, 1)) return;
            disp_log("                     Num Values : %u", p[0]);
            int off = 1;
            for (int i = 0; i < p[0] && q.has(off, 8); ++i) {
                const uint8_t* e = p + off;
                uint32_t a = disp_be32(e);
                uint16_t cs = disp_be16(e + 4);
                int len = disp_be16(e + 6);
                disp_log("               Element Attr[%2d] : 0x%08x - %s", i, a, elem_attr_name(a));
                disp_log("              Character Set[%2d] : %s", i, charset_name(cs));
                disp_log("              String Length[%2d] : %u", i, len);
                int have = q.n - off - 8 < len ? q.n - off - 8 : len;
                text_value(i, e + 8, have, cs);
                if (have < len) break;
                off += 8 + len;
            }
            break;
        }
        case 0x30:
            if (!q.has(0, 8)) return;
            Disp32(p, "                    Song Length : ");
            Disp32(p + 4, "                  Song Position : ");
            if (q.has(8, 1))
                disp_log("                    Play Status : 0x%02x - %s", p[8],
                         FIND(kPlayStatus, p[8], "?????"));
            break;
        case 0x31: {
            if (!q.has(0, 1)) return;
            uint8_t ev = p[0];
            disp_log("                       Event ID : 0x%02x - %s", ev, GetMetaEventDescr(ev));
            switch (ev) {
                case 1:
                    if (q.has(1, 1))
                        disp_log("                    Play Status : 0x%02x - %s", p[1],
                                 FIND(kPlayStatus, p[1], "?????"));
                    break;
                case 2:
                    if (q.has(1, 8)) avct_disp_uid(p + 1, "Track ID");
                    break;
                case 5:
                    if (q.has(1, 4)) Disp32(p + 1, "                   New Position : ");
                    break;
                case 6:
                    if (q.has(1, 1))
                        disp_log("                 Battery Status : 0x%02x - %s", p[1],
                                 FIND(kBattery, p[1], "?????"));
                    break;
                case 7:
                    if (q.has(1, 1))
                        disp_log("                  System Status : 0x%02x - %s", p[1],
                                 FIND(kSysStatus, p[1], "?????"));
                    break;
                case 8:
                    if (!q.has(1, 1)) break;
                    disp_log("                     Num Values : %u", p[1]);
                    avctdisp_trace_player_setting(p[1], p + 2, q.n - 2, 0);
                    break;
                case 11:
                    if (q.has(1, 2)) disp_log("                     Player ID  : %u", disp_be16(p + 1));
                    if (q.has(3, 2)) disp_log("                    UID Counter : %u", disp_be16(p + 3));
                    break;
                case 12:
                    if (q.has(1, 2)) disp_log("                    UID Counter : %u", disp_be16(p + 1));
                    break;
                case 13:
                    if (q.has(1, 1)) disp_log("                         Volume : %u", p[1]);
                    break;
                default:
                    break;
            }
            break;
        }
        case 0x50:
            if (q.has(0, 1)) disp_log("                         Volume : %u", p[0]);
            break;
        case 0x60:
        case 0x74:
        case 0x90:
            if (q.has(0, 1)) disp_log("                     Status     : %u  %s", p[0], GetStatusCode(p[0]));
            break;
        default:
            break;
    }
}
}  // namespace

void avctdisp_vendor(const uint8_t* op, int n, uint8_t c, uint32_t, uint8_t avct_pkt_type) {
    if (n <= 2) {
        disp_log("           !!! Bad length !!!");
        return;
    }
    uint32_t company = be24(op);
    if (company == 0x001958)
        disp_log("                      CompanyID : METADATA COMPANY_ID");
    else
        disp_log("                      CompanyID : 0x%06x", company);
    if (n == 3) return;
    dump(op + 3, "Raw Vendor Data", n - 3);
    if (n - 3 < 4) return;
    uint8_t pdu = op[3];
    uint8_t pt = op[4] & 3;
    uint16_t plen = disp_be16(op + 5);
    disp_log("Parsed Vendor Data:");
    disp_log("                     PDU ID     : [0x%02x] %s", pdu, pdu_name(pdu));
    disp_log("                     Pkt Type   : [0x%02x] %s", pt, MetaPktTypes[pt]);
    const char* mark = avct_pkt_type != 0 ? " AVCT Fragmented " : plen == n - 7 ? "" : " !! LEN MISMATCH !!";
    disp_log("                     PDU Len    : %u  %s", plen, mark);
    Par q = {op + 7, n - 7};
    if (c == 10) {
        if (q.has(0, 1))
            disp_log("                     Error Code : [0x%02x] %s", q.p[0], GetStatusCode(q.p[0]));
        return;
    }
    if (c == 8) return;
    if (c < 8)
        meta_command(pdu, q);
    else
        meta_response(pdu, q, pt);
}

namespace {
const char* item_type_name(uint8_t t) {
    static const char* const names[4] = {"?????", "PLAYER", "FOLDER", "MEDIA"};
    return t >= 1 && t <= 3 ? names[t] : "?????";
}
const char* folder_type_name(uint8_t t) {
    static const char* const names[7] = {"MIXED",  "TITLES",    "ALNUMS", "ARTISTS",
                                         "GENRES", "PLAYLISTS", "YEARS"};
    return t <= 6 ? names[t] : "?????";
}

const char* const avct_disp_feature_str[67] = {"Select ",
                                               "Up ",
                                               "Down ",
                                               "Left ",
                                               "Right ",
                                               "RightUp ",
                                               "RightDown ",
                                               "LeftUp ",
                                               "LeftDown ",
                                               "RootMenu ",
                                               "SetupMenu ",
                                               "ContentsMenu ",
                                               "FavoriteMenu ",
                                               "Exit ",
                                               "0 ",
                                               "1 ",
                                               "2 ",
                                               "3 ",
                                               "4 ",
                                               "5 ",
                                               "6 ",
                                               "7 ",
                                               "8 ",
                                               "9 ",
                                               "Dot ",
                                               "Enter ",
                                               "Clear ",
                                               "ChannelUp ",
                                               "ChannelDown ",
                                               "PreviousChannel ",
                                               "SoundSelect ",
                                               "InputSelect ",
                                               "DisplayInformation ",
                                               "Help ",
                                               "PageUp ",
                                               "PageDown ",
                                               "Power ",
                                               "VolumeUp ",
                                               "VolumeDown ",
                                               "Mute ",
                                               "Play ",
                                               "Stop ",
                                               "Pause ",
                                               "Record ",
                                               "Rewind ",
                                               "FastForward ",
                                               "Eject ",
                                               "Forward ",
                                               "Backward ",
                                               "Angle ",
                                               "Subpicture ",
                                               "F1 ",
                                               "F2 ",
                                               "F3 ",
                                               "F4 ",
                                               "F5 ",
                                               "VendorUnique ",
                                               "BasicGroupNavigation ",
                                               "AdvancedControlPlayer ",
                                               "Browsing ",
                                               "Searching ",
                                               "AddToNowPlaying ",
                                               "UIDsUniqueInPlayerTree ",
                                               "OnlyBrowsableWhenAddressed ",
                                               "OnlySearchableWhenAddressed ",
                                               "NowPlaying ",
                                               "UIDPersistency "};

void attr_ids(const Par& q, int off, int count) {
    for (int i = 0; i < count && q.has(off + 4 * i, 4); ++i) {
        uint32_t a = disp_be32(q.p + off + 4 * i);
        disp_log("                   Attribute ID : 0x%08x - %s", a, elem_attr_name(a));
    }
}

void browse_command(uint8_t pdu, const Par& q) {
    const uint8_t* p = q.p;
    switch (pdu) {
        case 0x70:
            if (q.has(0, 2)) disp_log("                     Player ID  : %u", disp_be16(p));
            break;
        case 0x71:
            if (!q.has(0, 1)) return;
            disp_log("                          Scope : %u  %s", p[0], scope_name(p[0]));
            if (!q.has(1, 8)) return;
            disp_log("            Range (Start - End) : %u - %u", disp_be32(p + 1), disp_be32(p + 5));
            if (!q.has(9, 1)) return;
            disp_log("                Attribute Count : %u", p[9]);
            attr_ids(q, 10, p[9]);
            break;
        case 0x72:
            if (!q.has(0, 2)) return;
            disp_log("                    UID Counter : %u", disp_be16(p));
            if (!q.has(2, 1)) return;
            disp_log("                      Direction : %u  %s", p[2], p[2] == 0 ? "Up" : "Down");
            if (q.has(3, 8)) avct_disp_uid(p + 3, "     UID");
            break;
        case 0x73:
            if (!q.has(0, 1)) return;
            disp_log("                          Scope : %u  %s", p[0], scope_name(p[0]));
            if (!q.has(1, 8)) return;
            avct_disp_uid(p + 1, "     UID");
            if (!q.has(9, 2)) return;
            disp_log("                    UID Counter : %u", disp_be16(p + 9));
            if (!q.has(11, 1)) return;
            disp_log("                Number of Attrs : %u", p[11]);
            attr_ids(q, 12, p[11]);
            break;
        case 0x80: {
            if (!q.has(0, 2)) return;
            uint16_t cs = disp_be16(p);
            disp_log("                  Character Set : %u %s", cs, charset_name(cs));
            avct_disp_str("Search String", p + 2, q.n - 2, cs);
            break;
        }
        default:
            break;
    }
}

// One attribute of a media element or an item-attributes response: id, character set,
// length, value. Returns the bytes it took, or 0 when the data ends inside it.
int attr_value(const Par& q, int off, const char* id_fmt, const char* cs_fmt, int i) {
    if (!q.has(off, 8)) return 0;
    const uint8_t* e = q.p + off;
    uint32_t a = disp_be32(e);
    uint16_t cs = disp_be16(e + 4);
    int len = disp_be16(e + 6);
    disp_log(id_fmt, i, a, elem_attr_name(a));
    disp_log(cs_fmt, i, cs, charset_name(cs));
    disp_log("%24s Length : %d", "Attribute Value", len);
    int have = q.n - off - 8 < len ? q.n - off - 8 : len;
    disp_log("%31s : %s", "Attribute Value", avct_disp_text(e + 8, have, cs));
    return have < len ? 0 : 8 + len;
}

void feature_lines(const uint8_t* mask) {
    char text[160] = "";
    for (int b = 0; b < 67; ++b) {
        if (!(mask[b / 8] & (1 << (b % 8)))) continue;
        strncat(text, avct_disp_feature_str[b], sizeof text - strlen(text) - 1);
        if (strlen(text) > 70) {
            disp_log("                      : %s", text);
            text[0] = '\0';
        }
    }
    if (text[0]) disp_log("                      : %s", text);
}

// One folder-listing item; returns its bytes, or 0 when the data ends inside it.
int folder_item(const Par& q, int off, int i) {
    if (!q.has(off, 3)) return 0;
    const uint8_t* p = q.p;
    uint8_t type = p[off];
    int ilen = disp_be16(p + off + 1);
    disp_log("             Item Type/Len [%4d] : %u  %s / %u", i, type, item_type_name(type), ilen);
    int o = off + 3;
    switch (type) {
        case 2: {
            if (!q.has(o, 12)) return 0;
            avct_disp_uid(p + o, "     UID");
            disp_log("               Folder Type [%4d] : %u  %s", i, p[o + 8], folder_type_name(p[o + 8]));
            disp_log("               Is Playable [%4d] : %u  %s", i, p[o + 9], p[o + 9] ? "yes" : "no");
            uint16_t cs = disp_be16(p + o + 10);
            disp_log("             Character Set [%4d] : %u %s", i, cs, charset_name(cs));
            o += 12;
            int used = avct_disp_str("Displayable Name", p + o, q.n - o, cs);
            if (!q.has(o, 2) || o + used > q.n || used < 2 + disp_be16(p + o)) return 0;
            return o + used - off;
        }
        case 3: {
            if (!q.has(o, 11)) return 0;
            avct_disp_uid(p + o, "     UID");
            disp_log("                Media Type [%4d] : %u  %s", i, p[o + 8], p[o + 8] ? "Video" : "Audio");
            uint16_t cs = disp_be16(p + o + 9);
            disp_log("             Character Set [%4d] : %u %s", i, cs, charset_name(cs));
            o += 11;
            if (!q.has(o, 2)) return 0;
            int used = avct_disp_str("Displayable Name", p + o, q.n - o, cs);
            if (used < 2 + disp_be16(p + o)) return 0;
            o += used;
            if (!q.has(o, 1)) return 0;
            int count = p[o++];
            for (int k = 0; k < count; ++k) {
                int a = attr_value(q, o, "              Attribute ID [%4d] : 0x%08x - %s",
                                   "             Character Set [%4d] : %u %s", i);
                if (a == 0) return 0;
                o += a;
            }
            return o - off;
        }
        case 1: {
            if (!q.has(o, 28)) return 0;
            disp_log("                 Player ID [%4d] : %u", i, disp_be16(p + o));
            uint8_t major = p[o + 2];
            uint32_t sub = disp_be32(p + o + 3);
            char mt[64] = "", st[64] = "";
            static const char* const majors[4] = {"AUDIO ", "VIDEO ", "BC_AUDIO ", "BC_VIDEO "};
            static const char* const subs[2] = {"AUDIO_BOOK ", "PODCAST "};
            for (int b = 0; b < 4; ++b)
                if (major & (1 << b)) strcat(mt, majors[b]);
            for (int b = 0; b < 2; ++b)
                if (sub & (1u << b)) strcat(st, subs[b]);
            disp_log("            Type Major/Sub [%4d] : %u  %s/ %u  %s", i, major, mt, sub, st);
            disp_log("                Play State [%4d] : %u  %s", i, p[o + 7],
                     FIND(kPlayStatus, p[o + 7], "?????"));
            const uint8_t* m = p + o + 8;
            disp_log(
                " Player Features Mask : %02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x-%02x%02x%02x%02x",
                m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14],
                m[15]);
            feature_lines(m);
            uint16_t cs = disp_be16(p + o + 24);
            disp_log("             Character Set [%4d] : %u %s", i, cs, charset_name(cs));
            o += 26;
            int used = avct_disp_str("Displayable Name", p + o, q.n - o, cs);
            if (used < 2 + disp_be16(p + o)) return 0;
            return o + used - off;
        }
        default:
            // an item of a kind not shown: its length field says where the next begins
            if (!q.has(off + 3, ilen)) return 0;
            return 3 + ilen;
    }
}

void browse_response(uint8_t pdu, const Par& q) {
    const uint8_t* p = q.p;
    if (pdu == 0xA0) {
        if (q.has(0, 1)) disp_log("                     Error Code : %u  %s", p[0], GetStatusCode(p[0]));
        return;
    }
    if (pdu != 0x70 && pdu != 0x71 && pdu != 0x72 && pdu != 0x73 && pdu != 0x80) return;
    if (!q.has(0, 1)) return;
    disp_log("                     Status     : %u  %s", p[0], GetStatusCode(p[0]));
    if (q.n == 1) return;
    switch (pdu) {
        case 0x70: {
            if (!q.has(1, 9)) return;
            disp_log("                    UID Counter : %u", disp_be16(p + 1));
            disp_log("                Number of Items : %u", disp_be32(p + 3));
            uint16_t cs = disp_be16(p + 7);
            disp_log("                  Character Set : %u %s", cs, charset_name(cs));
            disp_log("                   Folder Depth : %u", p[9]);
            if (q.n < 11 || p[9] == 0) return;
            int o = 10;
            for (int d = 0; d < p[9] && q.has(o, 2); ++d) {
                char label[32];
                snprintf(label, sizeof label, "Folder [%d] Name", d);
                int used = avct_disp_str(label, p + o, q.n - o, cs);
                if (used < 2 + disp_be16(p + o)) return;
                o += used;
            }
            break;
        }
        case 0x71: {
            if (!q.has(1, 4)) return;
            disp_log("                    UID Counter : %u", disp_be16(p + 1));
            int count = disp_be16(p + 3);
            disp_log("                Number of Items : %u", count);
            int o = 5;
            for (int i = 0; i < count && o < q.n; ++i) {
                int used = folder_item(q, o, i);
                if (used == 0) break;
                o += used;
            }
            break;
        }
        case 0x72:
            if (q.has(1, 4)) disp_log("                Number of Items : %u", disp_be32(p + 1));
            break;
        case 0x73: {
            disp_log("                Number of Attrs : %u", p[1]);
            int o = 2;
            for (int i = 0; i < p[1]; ++i) {
                int a = attr_value(q, o, "              Attribute ID [%2d] : 0x%08x - %s",
                                   "             Character Set [%2d] : %u %s", i);
                if (a == 0) break;
                o += a;
            }
            break;
        }
        case 0x80:
            if (!q.has(1, 6)) return;
            disp_log("                    UID Counter : %u", disp_be16(p + 1));
            disp_log("                Number of Items : %u", disp_be32(p + 3));
            break;
    }
}
}  // namespace

void avctdisp_browse(const uint8_t* m, int n, uint8_t cr, uint32_t) {
    if (n < 4) {
        disp_log("           !!! Bad length !!!");
        return;
    }
    dump(m, "Raw Browsing Data", n);
    uint8_t pdu = m[0];
    uint16_t plen = disp_be16(m + 1);
    disp_log("                     PDU ID     : [0x%02x] %s", pdu, pdu_name(pdu));
    if (plen == n - 3) {
        disp_log("                     PDU Len    : %u  %s", plen, "");
    } else {
        disp_log("                     PDU Len    : %u  %s", plen, " !! LEN MISMATCH !!");
        disp_log("                                : %u  %u", plen, n - 3);
    }
    Par q = {m + 3, n - 3};
    if (cr)
        browse_response(pdu, q);
    else
        browse_command(pdu, q);
}

void avctdisp_passthrough(const uint8_t* op, int n, uint8_t, uint32_t) {
    if (n <= 1) {
        disp_log("           Bad length!");
        return;
    }
    uint8_t id = op[0] & 0x7F;
    disp_log("                   operation_id : 0x%02x (%s)", id, FIND(kPassOps, id, "?UNKNOWN?"));
    disp_log("                 keypress state : %d (%s)", op[0] >> 7, avctdisp_avrc_pass_state[op[0] >> 7]);
    disp_log("                         length : %d", op[1]);
    if (op[1] != n - 2)
        disp_log("           Length mismatch!");
    else if (op[1] > 0)
        dump(op + 2, nullptr, op[1]);
    if (id == 0x7E && n >= 7) {
        disp_log("                     Company ID : 0x%06x", be24(op + 2));
        uint16_t nav = disp_be16(op + 5);
        disp_log("            Navigation direction: [0x%x] - %s", nav,
                 nav == 0   ? "Next Group"
                 : nav == 1 ? "Previous Group"
                            : "?????");
    }
}

void disp_avct(const uint8_t* p, uint16_t len, uint8_t received, uint16_t channel) {
    BTDISP_LOCK_LOG();
    const char* dir = received ? "RECV" : "SEND";
    uint32_t tt = received ? 0x00200206 : 0x00200205;
    do {
        if (len < 1) {
            disp_log("AVCTP %s - Bad length!", dir);
            break;
        }
        uint8_t b = p[0];
        int pt = (b >> 2) & 3, cr = (b >> 1) & 1;
        disp_log(pt <= 1 ? "AVCTP %s - %s %s label:%d type:%d c/r:%d ipid:%d"
                         : "AVCTP %s - %s %s label:%d type:%d c/r:%d rfa:%d",
                 dir, avctdisp_cr[cr], avctdisp_pkt_type[pt], b >> 4, pt, cr, b & 1);
        int hl = avctdisp_pkt_type_len[pt];
        if (len < hl) {
            disp_log("AVCTP %s - Bad length!", dir);
            break;
        }
        int n = len - hl;
        if (pt >= 2) {
            dump(p + 1, "Fragment data", n);
            break;
        }
        if (pt == 1) {
            disp_log("                            nop : 0x%02x", p[1]);
            disp_log("                            pid : 0x%04x", disp_be16(p + 2));
        } else {
            disp_log("                            pid : 0x%04x", disp_be16(p + 1));
        }
        if (n < 3) break;
        const uint8_t* m = p + hl;
        if (channel == 2) {
            avctdisp_browse(m, n, (uint8_t)cr, tt);
            break;
        }
        uint8_t c = m[0] & 0x0F, s = m[1], o = m[2];
        bool known = o == 0x00 || o == 0x30 || o == 0x31 || o == 0x7C;
        if (known) {
            disp_log("AVRCP %s -             opcode : 0x%02x (%s)", dir, o, FIND(kOpcodes, o, ""));
            if (c < 8)
                disp_log("                          ctype : 0x%02x (%s)", c, avctdisp_avrc_cmd_type[c]);
            else
                disp_log("                       response : 0x%02x (%s)", c, avctdisp_avrc_cmd_type[c]);
            disp_log("                   subunit_type : 0x%02x (%s)", s >> 3,
                     avctdisp_avrc_subunit_type(s >> 3));
            disp_log("                     subunit_id : 0x%02x", s & 7);
        }
        const uint8_t* op = m + 3;
        int k = n - 3;
        switch (o) {
            case 0x00:
                avctdisp_vendor(op, k, c, tt, (uint8_t)pt);
                break;
            case 0x30:
                if (k < 5) {
                    disp_log("           Bad length!");
                } else if (c == 12) {
                    disp_log("                     operand[0] : 0x%02x", op[0]);
                    disp_log("                      unit_type : 0x%02x (%s)", op[1] >> 3,
                             avctdisp_avrc_subunit_type(op[1] >> 3));
                    disp_log("                           unit : %d", op[1] & 7);
                    disp_log("                     company_id : 0x%06x", be24(op + 2));
                } else {
                    dump(op, nullptr, k);
                }
                break;
            case 0x31:
                if (k < 5) {
                    disp_log("           Bad length!");
                    break;
                }
                disp_log("                           page : %d", (op[0] >> 4) & 7);
                disp_log("                 extension_code : %d", op[0] & 7);
                if (c == 12) {
                    disp_log("                   subunit_type : 0x%02x (%s)", op[1] >> 3,
                             avctdisp_avrc_subunit_type(op[1] >> 3));
                    disp_log("                 max_subunit_id : %d", op[1] & 7);
                    dump(op + 2, nullptr, k - 2);
                } else {
                    dump(op + 1, nullptr, k - 1);
                }
                break;
            case 0x7C:
                avctdisp_passthrough(op, k, c, tt);
                break;
            default:
                dump(m, "AVRCP Command/Response Message Info:", n);
                break;
        }
        disp_log("--");
    } while (false);
    BTDISP_UNLOCK_LOG();
}

void RPC_DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr)
        disp_avct((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0,
                  p_buf->layer_specific);
}
