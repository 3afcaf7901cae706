// Test fixture: the assistance container with the engine objects it is linked to.
#pragma once

#include "asstmgr/zrpe_asstmgr.h"
#include "timemgr/zrpe_glntimemgr.h"
#include "timemgr/zrpe_timemgr.h"

struct ZrPeTestAsst {
    explicit ZrPeTestAsst(ZrSettings* settings = nullptr)
        : asst(nullptr, &time, &glnTime, nullptr, settings, &rangeAid) {}
    ZrPeTimeManager time;
    ZrPeGlnTimeMgr glnTime{&time};
    ZrPeRangeAidGen rangeAid;
    ZrPeAsstMgr asst;
};
