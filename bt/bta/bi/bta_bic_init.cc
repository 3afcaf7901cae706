/* The imaging client's start-up state. */
#include <string.h>

#include "bta_bic_int.h"

tBTA_BIC_CB bta_bic_cb;

void BTA_BicInit(void) {
    memset(&bta_bic_cb, 0, sizeof bta_bic_cb);
    bta_bic_cb.fd = -1;
    bta_bic_cb.reg_marker = BTA_BIC_REG_MARKER;
}
