// Test fixture: one epoch of eight satellites made with RTKLIB's orbits at a static
// receiver (47.4 N, 8.5 E, 450 m; clock 30000 m ahead, drift 50 m/s), loaded into the
// measurement manager with valid time, and the filter on it.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "zrpe_test_sky.h"

class ZrPeEpochTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        ASSERT_EQ(8u, obs_.size());
        sky_.Load(obs_, kLms, 5.0, 0.1);
        sky_.msmt.m_bTimeValid = 1;
    }

    ZrPeTestSky sky_{10};
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};
