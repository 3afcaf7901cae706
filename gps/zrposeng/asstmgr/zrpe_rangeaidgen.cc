#include "zrpe_rangeaidgen.h"

static void zrpe_rangeaidgen_hook(void) {}

ZrPeRangeAidGen::ZrPeRangeAidGen() {
    CheckPatch(zrpe_rangeaidgen_hook);
}

void ZrPeRangeAidGen::ReaidAfterEphRemoval(u32 kind, u32 number) {
    if (kind < 4 && number < 96) m_reaid[kind].Insert(number);
}
