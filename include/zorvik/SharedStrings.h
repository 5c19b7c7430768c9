// String routines of the core's shared build that the type library calls:
// Pascal-string comparison and concatenation, conversions between Pascal,
// NUL-terminated and long strings, long-string comparison, Pascal printf and
// the report formatters for texts.
#pragma once

#include <cstdint>
#include <string>

#include "zorvik/ZVStrings.h"
