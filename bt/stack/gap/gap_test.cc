// Class-of-device updates by command.
#include <gtest/gtest.h>

#include <vector>

#include "gap_api.h"

namespace {

TEST(GapCod, Commands) {
    // a phone: service bits telephony and networking, major phone, minor smart phone
    const UINT8 cur[3] = {0x42, 0x02, 0x0C};
    tGAP_COD obj = {0x04, 0x01, 0x1000};  // object transfer bit, major computer, minor 1
    tGAP_COD lo = {0x00, 0x00, 0x2020};   // a service bit in the middle byte (bit 13)
    struct {
        const tGAP_COD* cod;
        UINT8 cmd;
        std::vector<UINT8> want;  // empty: refused
    } cases[] = {
        {&obj, GAP_SET_MAJOR_MINOR, {0x42, 0x01, 0x04}},
        {&obj, GAP_SET_SERVICE_CLASS, {0x52, 0x02, 0x0C}},
        {&lo, GAP_SET_SERVICE_CLASS, {0x62, 0x22, 0x0C}},
        {&lo, GAP_CLR_SERVICE_CLASS, {0x42, 0x02, 0x0C}},
        {&obj, GAP_SET_COD_ALL, {0x52, 0x01, 0x04}},
        {&obj, GAP_INIT_COD, {0x10, 0x01, 0x04}},
        {&obj, 3, {}},
        {&obj, 0, {}},
    };
    for (auto& c : cases) {
        UINT8 out[3] = {0xEE, 0xEE, 0xEE};
        BOOLEAN ok = gap_cod_update(cur, c.cod, c.cmd, out);
        EXPECT_EQ(!c.want.empty(), (bool)ok) << (int)c.cmd;
        if (ok)
            EXPECT_EQ(c.want, std::vector<UINT8>(out, out + 3)) << (int)c.cmd;
        else
            EXPECT_EQ(0xEE, out[0]);
    }
    // clearing keeps the bits it was not given
    const UINT8 both[3] = {0x52, 0x22, 0x0C};
    UINT8 out[3];
    ASSERT_TRUE(gap_cod_update(both, &obj, GAP_CLR_SERVICE_CLASS, out));
    EXPECT_EQ(std::vector<UINT8>({0x42, 0x22, 0x0C}), std::vector<UINT8>(out, out + 3));
}

}  // namespace
