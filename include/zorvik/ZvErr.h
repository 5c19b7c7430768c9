// Status codes of the core library and the type library.
//
// Almost every operation returns a ZvErr; 0 is success. The codes are part of
// the contract with hosts and stored diagnostics, so their values never change.
#pragma once

#include <cstdint>

using ZvErr = int32_t;

inline constexpr ZvErr kNoError = 0;
inline constexpr ZvErr kBadArgument = 1;
inline constexpr ZvErr kOutOfMemory = 2;
inline constexpr ZvErr kNotAMemoryBlock = 3;
inline constexpr ZvErr kFileInUse = 5;
inline constexpr ZvErr kIOError = 6;
inline constexpr ZvErr kNotFound = 7;
inline constexpr ZvErr kAccessDenied = 8;
inline constexpr ZvErr kDiskFull = 9;
inline constexpr ZvErr kAlreadyExists = 10;
inline constexpr ZvErr kTooManyOpenFiles = 11;
inline constexpr ZvErr kNullResourceFile = 13;
inline constexpr ZvErr kNotAResource = 15;
inline constexpr ZvErr kConfigTypeNotRegistered = 19;
inline constexpr ZvErr kConfigKeyNotFound = 20;
inline constexpr ZvErr kConfigValueNotRecognised = 21;
inline constexpr ZvErr kConfigNoMemory = 22;
inline constexpr ZvErr kGenericFailure = 42;
inline constexpr ZvErr kNotSupported = 53;
inline constexpr ZvErr kCorruptData = 74;
inline constexpr ZvErr kAttributeNotFound = 90;
inline constexpr ZvErr kAttributeWrongType = 91;
inline constexpr ZvErr kOutOfRange = 116;
inline constexpr ZvErr kNewerVersion = 122;
inline constexpr ZvErr kTimedOut = 123;
inline constexpr ZvErr kStackExhausted = 125;
inline constexpr ZvErr kFileNameTooLong = 129;
inline constexpr ZvErr kDuplicateElement = 130;
inline constexpr ZvErr kDuplicateKey = 131;
inline constexpr ZvErr kStringDataNoMemory = 1156;
inline constexpr ZvErr kRegistryFailure = 4000;
inline constexpr ZvErr kRegistryValueNotString = 4011;
inline constexpr ZvErr kNotAString = 8383;
