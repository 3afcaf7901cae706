/* The audio gateway's AT line parser: framing, table lookup and argument kinds. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

// Collects received bytes into one line buffer and, at each line end, looks the command up and
// calls back with its table index, argument kind and argument. The buffer is taken on the first
// parse and kept between calls, so a line may arrive in several reads. Init only clears the
// pointer and suits a fresh block; reinit also frees the buffer. The table, callbacks, user
// pointer and cmd_max_len must be set before parsing.
void bta_ag_at_init(tBTA_AG_AT_CB* p_cb) {
    p_cb->p_cmd_buf = NULL;
    p_cb->cmd_pos = 0;
}

void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb) {
    if (p_cb->p_cmd_buf != NULL) GKI_freebuf(p_cb->p_cmd_buf);
    p_cb->p_cmd_buf = NULL;
    p_cb->cmd_pos = 0;
}

void bta_ag_process_at(tBTA_AG_AT_CB* p_cb) {
    char* p_buf = p_cb->p_cmd_buf;
    UINT16 idx;
    // The compare ignores case and matches a table name against the start of the line, so the
    // first matching row wins. The empty last row ends the search.
    for (idx = 0; p_cb->p_at_tbl[idx].p_cmd[0] != '\0'; idx++) {
        if (utl_strucmp(p_cb->p_at_tbl[idx].p_cmd, p_buf) == 0) break;
    }
    const tBTA_AG_AT_CMD* p_cmd = &p_cb->p_at_tbl[idx];
    if (p_cmd->p_cmd[0] == '\0') {
        (*p_cb->p_err_cback)(p_cb->p_user, TRUE, p_buf);
        return;
    }

    char* p_arg = p_buf + strlen(p_cmd->p_cmd);
    UINT8 arg_type;
    // So "+VGS=5" is SET with "5", "+CHLD=?" is TEST with an empty argument, and "D123;" is FREE
    // with "123;".
    if (*p_arg == '\0') {
        arg_type = BTA_AG_AT_NONE;
    } else if (*p_arg == '?') {
        arg_type = (p_arg[1] == '\0') ? BTA_AG_AT_READ : BTA_AG_AT_FREE;
        if (arg_type == BTA_AG_AT_READ) p_arg++;
    } else if (*p_arg == '=') {
        if (p_arg[1] == '\0') {
            arg_type = BTA_AG_AT_FREE;
        } else if (p_arg[1] == '?') {
            if (p_arg[2] == '\0') {
                arg_type = BTA_AG_AT_TEST;
                p_arg += 2;
            } else {
                arg_type = BTA_AG_AT_SET;
                p_arg++;
            }
        } else {
            arg_type = BTA_AG_AT_SET;
            p_arg++;
        }
    } else {
        arg_type = BTA_AG_AT_FREE;
    }

    // Kinds are bits, so one row can allow several of them.
    if (!(arg_type & p_cmd->arg_type)) {
        (*p_cb->p_err_cback)(p_cb->p_user, FALSE, NULL);
        return;
    }
    if (arg_type == BTA_AG_AT_SET && p_cmd->fmt == BTA_AG_AT_INT) {
        INT16 int_arg = utl_str2int(p_arg);
        if (int_arg < (INT16)p_cmd->min || int_arg > p_cmd->max) {
            (*p_cb->p_err_cback)(p_cb->p_user, FALSE, NULL);
            return;
        }
        (*p_cb->p_cmd_cback)(p_cb->p_user, idx, arg_type, p_arg, int_arg);
        return;
    }
    (*p_cb->p_cmd_cback)(p_cb->p_user, idx, arg_type, p_arg, 0);
}

void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, char* p_buf, UINT16 len) {
    // The shortest line passed on is "AT", one character and the terminator: 4 bytes.
    if (p_cb->cmd_max_len < 4) return;
    if (p_cb->p_cmd_buf == NULL) {
        p_cb->p_cmd_buf = (char*)GKI_getbuf(p_cb->cmd_max_len);
        if (p_cb->p_cmd_buf == NULL) return;
        p_cb->cmd_pos = 0;
    }
    for (UINT16 i = 0; i < len; i++) {
        /* a line that never ends is dropped rather than overrunning the buffer */
        if (p_cb->cmd_pos >= p_cb->cmd_max_len - 1) p_cb->cmd_pos = 0;
        char c = p_buf[i];
        if (c == '\0' && p_cb->cmd_pos == 0) continue;
        p_cb->p_cmd_buf[p_cb->cmd_pos] = c;
        if (c == '\r' || c == '\n') {
            p_cb->p_cmd_buf[p_cb->cmd_pos] = '\0';
            // With "AT+VGS=5" cmd_pos is 8, and the move takes 7 bytes: "+VGS=5" and its
            // terminator. A bare "AT" gets no answer.
            if (p_cb->cmd_pos > 2 && (p_cb->p_cmd_buf[0] == 'A' || p_cb->p_cmd_buf[0] == 'a') &&
                (p_cb->p_cmd_buf[1] == 'T' || p_cb->p_cmd_buf[1] == 't')) {
                /* the command text after "AT" */
                memmove(p_cb->p_cmd_buf, p_cb->p_cmd_buf + 2, p_cb->cmd_pos - 1u);
                bta_ag_process_at(p_cb);
            }
            p_cb->cmd_pos = 0;
        } else if (c == 0x1A || c == 0x1B) {
            p_cb->p_cmd_buf[++p_cb->cmd_pos] = '\0';
            (*p_cb->p_err_cback)(p_cb->p_user, TRUE, p_cb->p_cmd_buf);
            p_cb->cmd_pos = 0;
        } else {
            p_cb->cmd_pos++;
        }
    }
}
