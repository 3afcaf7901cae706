// Fuzz target: a block of host sensor records as the sensor socket or the engine API may
// carry them, each checked and taken into dead reckoning, which calibrates, propagates
// and updates its heading on them epoch after epoch, then judged by the filter's input
// tests and written into the used-input record. The reader may never read past a record
// or past the bytes that arrived, and the dead-reckoned heading stays in [0, 360).
//
// Input: a 2-byte block count, then the records back to back (1214 bytes each, the last one
// possibly cut short).
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "zrpe_kf.h"
#include "zrpe_test_fuzz_epoch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int16_t count = int16_t(data[0] | (data[1] << 8));
    data += 2;
    size -= 2;
    std::unique_ptr<ZrPeFuzzEngine> eng(new ZrPeFuzzEngine);
    ZrPeKF* kf = &eng->kf;
    kf->m_bKfInitialized = 1;
    kf->m_uCurLms = 100000;
    const int n = zrpe_ext_sensor_block_count(count, size + ZrPeExtSensorData::kBytes - 1);
    for (int i = 0; i < n; i++) {
        const size_t at = size_t(i) * ZrPeExtSensorData::kBytes;
        const size_t len =
            size - at < size_t(ZrPeExtSensorData::kBytes) ? size - at : size_t(ZrPeExtSensorData::kBytes);
        // Exactly the bytes of this record on the heap: a read past them shows.
        std::vector<uint8_t> rec(data + at, data + at + len);
        ZrPeExtSensorData d;
        if (zrpe_ext_sensor_parse(rec.data(), rec.size(), &d) != ZRPE_SENS_OK) continue;
        if (d.count < 1 || d.count > 16 || d.type < 0 || d.type > 20) __builtin_trap();
        kf->m_drIn.SetSensorData(d, 99000 + uint32_t(i) * 320);
        // An epoch after every few records, on a track the records' bytes steer.
        if (i % 3 == 2) {
            ZrPeDr& dr = kf->m_drIn;
            ZrPeDrTrack t;
            t.heading = double(rec[len - 1]) * 0.0245;
            t.speed = double(rec[len / 2]) * 0.2;
            t.trackValid = t.speedValid = t.trackFresh = rec[0] & 1;
            t.trackVar = 1e-4;
            t.goodEpochs = 5;
            for (double& h : t.hist) h = t.heading;
            t.smoothTrack = t.heading;
            t.trackMs = 99000 + uint32_t(i) * 1000;
            if (dr.headingCalibrated) dr.UpdateNoMotion(t);
            if (dr.headingCalibrated) dr.PropagateHeading(t);
            dr.Calibrate(t, t.trackMs);
            if (!(dr.headingDeg >= 0 && dr.headingDeg < 360.0) && isfinite(dr.headingDeg)) __builtin_trap();
            if (dr.vAxis < 0 || dr.vAxis > 2 || dr.hAxis[0] < 0 || dr.hAxis[0] > 2) __builtin_trap();
        }
    }
    kf->DrSupervise();
    kf->CheckExtAltitude(100000);
    kf->CheckExtHeading(100000);
    kf->CheckExtAlongTrackSpeed(100000);
    kf->CheckExtCrossTrackSpeed(100000);
    kf->CheckExtTurnRate(100000);
    ZrPeSkfMeas m;
    if (kf->PackExtLocLat(&m) && !isfinite(m.value)) __builtin_trap();
    ZrPeKfExtInputRecord r;
    kf->FillExtInputRecord(&r);
    (void)kf->IsExtLocFarFromFilter(100, true);
    return 0;
}
