/* The XML builder: tags, attributes and text appended at a write position. What a peer or
 * a file gave (names, values, text) is escaped, so that it cannot end a value or open a tag;
 * nothing is written unless all of it and a terminating NUL fit. */
#include <string.h>

#include "xml_api.h"

namespace {

/* a run of output pieces, measured first, then written */
struct Out {
    UINT8* p;
    UINT8* end;
    size_t n = 0;
    bool write = false;

    void raw(const char* s) {
        size_t k = strlen(s);
        if (write) memcpy(p + n, s, k);
        n += k;
    }
    void ch(char c) {
        if (write) p[n] = (UINT8)c;
        n++;
    }
    /* value: the quote and the line ends too, so that they come back as written */
    void esc(const char* s, bool value) {
        for (; *s; s++) {
            switch (*s) {
                case '&':
                    raw("&amp;");
                    break;
                case '<':
                    raw("&lt;");
                    break;
                case '>':
                    raw("&gt;");
                    break;
                case '"':
                    raw(value ? "&quot;" : "\"");
                    break;
                case '\'':
                    raw(value ? "&apos;" : "'");
                    break;
                case '\t':
                    raw(value ? "&#9;" : "\t");
                    break;
                case '\n':
                    raw(value ? "&#10;" : "\n");
                    break;
                case '\r':
                    raw("&#13;");
                    break;
                default:
                    ch(*s);
            }
        }
    }
};

template <typename F>
UINT8 put(UINT8** pp, UINT8* p_end, F&& f) {
    if (pp == NULL || *pp == NULL || p_end == NULL || p_end < *pp) return 1;
    Out o{*pp, p_end};
    f(o);
    if (o.n + 1 > (size_t)(p_end - *pp)) return 1;
    o.n = 0;
    o.write = true;
    f(o);
    (*pp)[o.n] = 0;
    *pp += o.n;
    return 0;
}

void prefixed(Out& o, const char* prefix, const char* name) {
    if (prefix) {
        o.esc(prefix, true);
        o.ch(':');
    }
    o.esc(name, true);
}

}  // namespace

UINT8 XML_BufAddTag(UINT8** pp, UINT8* p_end, const char* prefix, const char* name, BOOLEAN start_tag,
                    BOOLEAN leave_open) {
    if (name == NULL) return 1;
    return put(pp, p_end, [&](Out& o) {
        o.raw(start_tag ? "<" : "</");
        prefixed(o, prefix, name);
        if (!leave_open) o.raw(start_tag ? ">" : ">\n");
    });
}

UINT8 XML_BufAddAttribute(UINT8** pp, UINT8* p_end, const char* prefix, const char* name, const char* value,
                          UINT8 ending) {
    if (name == NULL || value == NULL) {
        if (ending != XML_ATTR_EMPTY) return 1;
        return put(pp, p_end, [](Out& o) { o.raw("/>\n"); });
    }
    return put(pp, p_end, [&](Out& o) {
        o.ch(' ');
        prefixed(o, prefix, name);
        o.raw("=\"");
        o.esc(value, true);
        if (ending == XML_ATTR_CONT)
            o.ch('"');
        else if (ending == XML_ATTR_CLOSE)
            o.raw("\">\n");
        else if (ending == XML_ATTR_EMPTY)
            o.raw("\"/>\n");
    });
}

UINT8 XML_BufAddCharData(UINT8** pp, UINT8* p_end, const char* text) {
    if (text == NULL) return 1;
    return put(pp, p_end, [&](Out& o) { o.esc(text, false); });
}
