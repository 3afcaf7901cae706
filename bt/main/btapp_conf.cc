/* The Device ID configuration file: up to three "[DID]" sections, each turned into a
 * local Device ID record once Bluetooth is enabled. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bta_api.h"
#include "platform/platform.h"
#include "vmk_cfg.h"

#define TAG "BTAPP_CONF"
#define LOGD(...) __android_log_print(ANDROID_LOG_DEBUG, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

#define DID_SECTION "[DID]"
#define DID_VALUE_MAX 95

enum {
    DID_SECT = 0,
    DID_RECORD_NUMBER,
    DID_PRIMARY_RECORD,
    DID_VENDOR_ID,
    DID_VENDOR_ID_SOURCE,
    DID_PRODUCT_ID,
    DID_VERSION,
    DID_CLIENT_EXE_URL,
    DID_SERVICE_DESC,
    DID_DOC_URL,
};

tDID_CONF_PAIR did_conf_pairs[DID_CONF_PAIRS] = {
    {DID_SECTION, ""},          {"recordNumber", ""},     {"primaryRecord", ""}, {"vendorId", ""},
    {"vendorIdSource", ""},     {"productId", ""},        {"version", ""},       {"clientExecutableURL", ""},
    {"serviceDescription", ""}, {"documentationURL", ""},
};

static int did_attr_index(const char* tok) {
    for (int i = 1; i < DID_CONF_PAIRS; i++)
        if (strcmp(did_conf_pairs[i].name, tok) == 0) return i;
    return -1;
}

int btapp_conf_read_did_section(const char* file, unsigned section) {
    char path[512];
    FILE* f = NULL;
    if (platform_path(file, path, sizeof path) != NULL) f = fopen(path, "r");
    if (f == NULL) {
        LOGE("Cannot open file %s", file);
        return 0;
    }
    unsigned seen = 0, line_no = 0, first = 0, last = 0;
    int in_section = 0, done = 0, expect_name = 1, attr = -1;
    char line[256];
    while (!done && fgets(line, sizeof line, f) != NULL) {
        line_no++;
        if (in_section && line[0] == '[') break;
        char* hash = strchr(line, '#');
        if (hash != NULL) *hash = '\0';
        char* save = NULL;
        for (char* tok = strtok_r(line, " \t\r\n\"'=", &save); tok != NULL;
             tok = strtok_r(NULL, " \t\r\n\"'=", &save)) {
            if (!expect_name) {
                if (in_section && attr > 0)
                    snprintf(did_conf_pairs[attr].value, DID_VALUE_MAX + 1, "%s", tok);
                expect_name = 1;
                continue;
            }
            if (strcmp(tok, DID_SECTION) == 0) {
                if (in_section) {
                    done = 1;
                    break;
                }
                if (++seen == section) {
                    in_section = 1;
                    snprintf(did_conf_pairs[DID_SECT].value, sizeof did_conf_pairs[DID_SECT].value, "1");
                    first = line_no;
                }
                continue;
            }
            attr = did_attr_index(tok);
            if (in_section && attr < 0) {
                LOGE("Attribute %s does not belong to %s configuration", tok, DID_SECTION);
                fclose(f);
                return 0;
            }
            if (attr > 0) expect_name = 0;
        }
        if (in_section && !done) last = line_no;
    }
    fclose(f);
    if (in_section) {
        LOGD("Read %s configuration #%u from lines %u to %u in file %s", DID_SECTION, section, first, last,
             file);
        return 1;
    }
    LOGE("%s configuration not found in file %s", DID_SECTION, file);
    return 0;
}

static UINT16 did_num(const char* v) {
    return (UINT16)strtoul(v, NULL, 0);
}

void btapp_conf_set_local_did_from(const char* file) {
    for (unsigned n = 1; n <= 3; n++) {
        for (int i = 0; i < DID_CONF_PAIRS; i++) did_conf_pairs[i].value[0] = '\0';
        if (!btapp_conf_read_did_section(file, n)) continue;
        if (did_conf_pairs[DID_RECORD_NUMBER].value[0] == '\0') {
            LOGD("[%d] Unknown %s", n, did_conf_pairs[DID_RECORD_NUMBER].name);
            continue;
        }
        tBTA_DI_RECORD rec;
        memset(&rec, 0, sizeof rec);
        UINT32 index = (UINT32)strtoul(did_conf_pairs[DID_RECORD_NUMBER].value, NULL, 0) - 1u;
        rec.vendor = did_conf_pairs[DID_VENDOR_ID].value[0] ? did_num(did_conf_pairs[DID_VENDOR_ID].value)
                                                            : (UINT16)VMK_MAKER_COMPANY_ID;
        rec.vendor_id_source = did_conf_pairs[DID_VENDOR_ID_SOURCE].value[0]
                                   ? did_num(did_conf_pairs[DID_VENDOR_ID_SOURCE].value)
                                   : 1;
        if (did_conf_pairs[DID_SECT].value[0] != '1' || index > 2 ||
            (rec.vendor_id_source != 1 && rec.vendor_id_source != 2) || rec.vendor == 0xFFFF) {
            LOGE("DID record #%u not set", n);
            for (int i = 0; i < DID_CONF_PAIRS; i++)
                LOGE("%s:%s", did_conf_pairs[i].name, did_conf_pairs[i].value);
            continue;
        }
        rec.product = did_num(did_conf_pairs[DID_PRODUCT_ID].value);
        rec.version = did_num(did_conf_pairs[DID_VERSION].value);
        snprintf(rec.client_executable_url, sizeof rec.client_executable_url, "%s",
                 did_conf_pairs[DID_CLIENT_EXE_URL].value);
        snprintf(rec.service_description, sizeof rec.service_description, "%s",
                 did_conf_pairs[DID_SERVICE_DESC].value);
        snprintf(rec.documentation_url, sizeof rec.documentation_url, "%s",
                 did_conf_pairs[DID_DOC_URL].value);
        char* pr = did_conf_pairs[DID_PRIMARY_RECORD].value;
        for (char* c = pr; *c; c++) *c = (char)tolower((unsigned char)*c);
        rec.primary_record = (strcmp(pr, "true") == 0 || strcmp(pr, "1") == 0) ? TRUE : FALSE;
        LOGD(
            "[%u] primary_record=%d vendor_id=0x%04X vendor_id_source=0x%04X product_id=0x%04X "
            "version=0x%04X",
            n, rec.primary_record, rec.vendor, rec.vendor_id_source, rec.product, rec.version);
        if (rec.client_executable_url[0]) LOGD(" client_executable_url=%s", rec.client_executable_url);
        if (rec.service_description[0]) LOGD(" service_description=%s", rec.service_description);
        if (rec.documentation_url[0]) LOGD(" documentation_url=%s", rec.documentation_url);
        if (BTA_DmSetLocalDiRecord(&rec, &index) != 0) LOGE("SetLocalDiInfo failed for #%u!", n);
    }
}

void btapp_conf_set_local_did(void) {
    btapp_conf_set_local_did_from(VMK_CFG_DID_FILE);
}
