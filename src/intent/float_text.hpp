#pragma once

#include <string>

namespace quorvane {

// The shortest decimal that reads back as the same 32-bit value, written without exponent and
// without trailing zeros: 0.3, 0.75, 0, 1, 1000000000000000000000000000000. NaN, inf and -inf
// as these words.
std::string plain_float(float value);

}  // namespace quorvane
