#include "btm_test_util.h"
