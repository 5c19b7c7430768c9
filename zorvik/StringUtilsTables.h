// The case tables of the string utilities, filled by their locale-cache
// service and read by comparison and hashing.
#pragma once

#include <array>
#include <cstdint>

extern std::array<uint8_t, 256> gStringUtilsLowerTable;
extern std::array<uint8_t, 256> gStringUtilsUpperTable;
