/*
 * The data gateway's call-outs: both data directions are pulled here (path 0x22); one buffer
 * moves toward the peer per call, and data read from RFCOMM go to the adaptation only while
 * the application takes them (otherwise RFCOMM keeps them and flow-controls the peer).
 * With port redirection, the kernel serial port of an application takes the peer's modem lines.
 */
#include "bta_dg_co.h"

#include <errno.h>
#include <string.h>

#include "bt_trace.h"
#include "btport.h"
#include "platform/btport.h"
#include "port_api.h"

tBTUI_DG_APP_CB btui_dg_cb[BTUI_DG_NUM_APPS];

#define BTA_DG_CO_PATH_CFG ((BTA_DG_TX_PULL << 4) | BTA_DG_RX_PULL)

static tBTUI_DG_APP_CB* app_cb(UINT8 app_id) {
    return app_id < BTUI_DG_NUM_APPS ? &btui_dg_cb[app_id] : NULL;
}

UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id) {
    tBTUI_DG_APP_CB* p_cb = app_cb(app_id);
    if (p_cb != NULL) p_cb->port_handle = port_handle;
    return BTA_DG_CO_PATH_CFG;
}

void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, UINT8 service, UINT16 mtu) {
    tBTUI_DG_APP_CB* p_cb = app_cb(app_id);
    if (p_cb != NULL && (service == BTA_DG_SERVICE_SPP || service == BTA_DG_SERVICE_DUN)) {
        p_cb->mtu = mtu;
        p_cb->port_handle = port_handle;
        p_cb->service = service;
        void* p;
        while ((p = GKI_dequeue(&p_cb->rx_q)) != NULL) GKI_freebuf(p);
        p_cb->tx_enabled = 1;
    }
    bta_dg_ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS, BTA_DG_DTRDSR | BTA_DG_RTSCTS);
    APPL_TRACE_DEBUG("bta_dg_co_open port_handle:%d, app_id:%d, p_cb->port_handle: %d mtu is %d", port_handle,
                     app_id, p_cb ? p_cb->port_handle : 0, mtu);
}

void bta_dg_co_close(UINT16 port_handle, UINT8 app_id) {
    int fd = get_btport_fd_by_app_id(app_id);
    if (fd != BTPORT_NONE) {
        struct platform_btport_signals s = {BTA_DG_DTRDSR | BTA_DG_RTSCTS, 0};
        if (platform_btport_ioctl(fd, PLATFORM_BTPORT_SET_SIGNALS, &s) != 0)
            APPL_TRACE_ERROR("bta_dg_co_close()::ioctl failed with reason %s (%d)", strerror(errno), errno);
        else
            APPL_TRACE_DEBUG("bta_dg_co_close(): DSR&CTS CLEARED [DTE->DCE]");
        return;
    }
    APPL_TRACE_WARNING("bta_dg_co_close(port_handle: %d, app_id %d) NO handle for this app id", port_handle,
                       app_id);
}

void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
    tBTUI_DG_APP_CB* p_cb = app_cb(app_id);
    if (p_cb == NULL) return;
    BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_cb->rx_q);
    if (p_buf == NULL) return;
    UINT16 len = p_buf->len;
    if (p_cb->service == BTA_DG_SERVICE_DUN)
        btapp_dg_dun_tx_dequeued(app_id, p_buf);
    else
        btapp_dg_spp_tx_dequeued(app_id, p_buf, p_cb->rx_q.count);
    /* RFCOMM owns the buffer from here on, and frees it when the write fails */
    int rc = PORT_Write(port_handle, p_buf);
    if (rc == PORT_LINE_ERR) {
        UINT16 errors;
        tPORT_STATUS st;
        PORT_ClearError(port_handle, &errors, &st);
    }
    if (p_cb->service == BTA_DG_SERVICE_DUN) {
        if (rc != PORT_SUCCESS) APPL_TRACE_ERROR("DUN error : PORT_Write status %d\n", rc);
    } else {
        APPL_TRACE_DEBUG("bta_dg_co_rx_path mtu : %d buf len %d", mtu, len);
    }
}

void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id) {
    tBTUI_DG_APP_CB* p_cb = app_cb(app_id);
    if (p_cb == NULL || !p_cb->tx_enabled) return;
    BT_HDR* p_buf = NULL;
    int rc = PORT_Read(port_handle, &p_buf);
    if (rc != PORT_SUCCESS) {
        if (rc == PORT_LINE_ERR) {
            UINT16 errors;
            tPORT_STATUS st;
            PORT_ClearError(port_handle, &errors, &st);
        }
        APPL_TRACE_WARNING("PORT_ReadData error status:%d", rc);
        return;
    }
    if (p_buf == NULL) return;
    if (p_cb->service == BTA_DG_SERVICE_SPP)
        btapp_dg_spp_tx_data(app_id, p_buf);
    else if (p_cb->service == BTA_DG_SERVICE_DUN)
        btapp_dg_dun_rx_data(app_id, p_buf);
    GKI_freebuf(p_buf);
}

void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values) {
    /* only a kernel serial port takes the peer's modem lines */
    if (!BTPORT_IsEnabled()) return;
    int fd = get_btport_fd_by_app_id(app_id);
    if (fd == BTPORT_NONE) {
        APPL_TRACE_WARNING("bta_dg_co_control(port_handle: %d, app_id %d) NO handle for this app id",
                           port_handle, app_id);
        return;
    }
    APPL_TRACE_DEBUG(
        "[KERNEL[DCE] <-- USER[DTE]] bta_dg_co_control handle:%d signals:0x%x values:0x%x (fd %d)",
        port_handle, signals, values, fd);
    APPL_TRACE_DEBUG("%s", (values & BTA_DG_DTRDSR) ? "[DTE] DTR SET" : "[DTE] DTR     CLR");
    APPL_TRACE_DEBUG("%s", (values & BTA_DG_RTSCTS) ? "[DTE] RTS SET" : "[DTE] RTS     CLR");
    struct platform_btport_signals s = {signals, values};
    if (platform_btport_ioctl(fd, PLATFORM_BTPORT_SET_SIGNALS, &s) == 0) return;
    APPL_TRACE_ERROR("ioctl failed with reason %s (%d)", strerror(errno), errno);
    /* the driver takes nothing more: hold the peer's data in RFCOMM until it reports CTS on.
     * Every port that owns a kernel port is stopped, the reserved serial port too. */
    tBTUI_DG_APP_CB* p_cb = app_cb(app_id);
    if (p_cb == NULL) return;
    p_cb->tx_enabled = 0;
    bta_dg_ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS, BTA_DG_DTRDSR);
}

void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable) {
    APPL_TRACE_DEBUG("bta_dg_co_rx_flow port %d app %d enable %d", port_handle, app_id, enable);
}

void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, UINT8*, UINT16 len) {
    APPL_TRACE_DEBUG("bta_dg_co_tx_write port %d app %d len %d", port_handle, app_id, len);
}

void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf) {
    APPL_TRACE_DEBUG("bta_dg_co_tx_writebuf port %d app %d", port_handle, app_id);
    GKI_freebuf(p_buf);
}
