// Sky options from "key=value" words, the grammar shared by the command line and files.
#pragma once

#include <string>

#include "sky.h"

namespace gpssky {

// Applies one word to *o; false with a message for an unknown key or a bad value (o is
// then unchanged).
bool apply_option(const std::string& word, Options* o, std::string* err);

}  // namespace gpssky
