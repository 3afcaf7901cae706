#include "zrdsp_trk.h"
