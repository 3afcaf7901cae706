/* The FM receiver adaptation: the SUB_FM client's commands, the receiver's events and the
 * RDS decoder's results. */
#ifndef BTAPP_FM_H
#define BTAPP_FM_H

#include "bt_types.h"

/* socket server thread: one SUB_FM control frame's payload (its frame header precedes it) */
void btapp_fm_on_rx_ctrl(int handle, UINT16 id, UINT8* p);
/* application task: the RDS decoder's callback */
void btapp_fm_rdsp_cback(UINT8 event, void* p_data, UINT8 app_id);

void btapp_fm_mute_audio(UINT8 on);
int btapp_fm_tune_freq(UINT16 freq);
void btapp_fm_read_rds(void);
void btapp_fm_abort(void);
void btapp_fm_set_rds(UINT8 v);
void btapp_fm_set_audio_mode(UINT8 v);
void btapp_fm_set_scan_step(UINT8 v);
void btapp_fm_set_region(UINT8 v);
void btapp_fm_set_deemphasis(UINT8 v);
void btapp_fm_get_nfe(UINT8 v);
void btapp_fm_rssi_notification(UINT8 v);
void btapp_fm_rds_search(UINT8 mode, UINT16 condition);
void btapp_fm_search_freq(UINT8 mode, UINT8 combo);
void btapp_fm_cfg_blend_mute(UINT8 start_snr, UINT8 stop_snr, INT8 start_rssi, INT8 stop_rssi,
                             UINT8 start_mute, INT8 stop_atten, UINT8 mute_rate, INT8 snr_40);

#endif
