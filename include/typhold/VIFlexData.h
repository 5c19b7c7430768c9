// VI flex data: the self-contained byte form of one typed value (a type
// description and, optionally, the data) that the library exchanges with
// outside components, the host's supervisory-control module among them.
//
// A stream is a uint32 total size (this field included; readers read it and
// otherwise ignore it) followed by the value: its type part, then its data
// part. Fields are in the machine's native byte order (extended floats are
// IEEE binary128, most significant byte first), every uint16, uint32 and
// uint64 field starts at an even offset, and zero bytes pad the stream where
// the layouts say. Type parts start with a 16-bit tag (the FLEXTYPE): its
// high byte is the class, the low byte the variant in the class; tags with
// bit 0x4000 are attribute blocks.
//
// This header holds the tags, the host's vision helper (the writer and
// reader of image refnums) and the exported conversions. The variant's
// COM-style face is in IFlexData.h.
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class IVYBlob;
class IFlexData;
class QxVariant;

using FLEXTYPE = uint16_t;

// The tags. Those marked "read" are never written.
inline constexpr FLEXTYPE kFlexVoid = 0x0001;  // read
inline constexpr FLEXTYPE kFlexInt8 = 0x0100;
inline constexpr FLEXTYPE kFlexUInt8 = 0x0101;
inline constexpr FLEXTYPE kFlexBoolean = 0x0102;
inline constexpr FLEXTYPE kFlexInt16 = 0x0200;
inline constexpr FLEXTYPE kFlexUInt16 = 0x0201;
inline constexpr FLEXTYPE kFlexBoolean16 = 0x0202;  // read
inline constexpr FLEXTYPE kFlexInt32 = 0x0300;
inline constexpr FLEXTYPE kFlexUInt32 = 0x0301;
inline constexpr FLEXTYPE kFlexFloat32 = 0x0302;
inline constexpr FLEXTYPE kFlexInt32Alias1 = 0x0303;  // read
inline constexpr FLEXTYPE kFlexInt32Alias2 = 0x0304;  // read
inline constexpr FLEXTYPE kFlexEmpty = 0x0305;
inline constexpr FLEXTYPE kFlexInt32Alias3 = 0x0306;  // read
inline constexpr FLEXTYPE kFlexInt32Alias4 = 0x0307;  // read
inline constexpr FLEXTYPE kFlexInt64 = 0x0400;
inline constexpr FLEXTYPE kFlexUInt64 = 0x0401;
inline constexpr FLEXTYPE kFlexFloat64 = 0x0402;
inline constexpr FLEXTYPE kFlexComplex64 = 0x0403;
inline constexpr FLEXTYPE kFlexFloatExt = 0x0500;
inline constexpr FLEXTYPE kFlexComplex128 = 0x0501;
inline constexpr FLEXTYPE kFlexString16 = 0x0502;  // read
inline constexpr FLEXTYPE kFlexUnsupported = 0x0503;
inline constexpr FLEXTYPE kFlexTimestamp = 0x0504;
inline constexpr FLEXTYPE kFlexComplexExt = 0x0600;
inline constexpr FLEXTYPE kFlexArray = 0x0800;
inline constexpr FLEXTYPE kFlexCluster = 0x0801;
inline constexpr FLEXTYPE kFlexFixedPoint = 0x0802;
inline constexpr FLEXTYPE kFlexFixedPointRange = 0x0803;
inline constexpr FLEXTYPE kFlexString = 0x0900;
inline constexpr FLEXTYPE kFlexStringAlias = 0x0901;  // read
inline constexpr FLEXTYPE kFlexVariant = 0x0902;
inline constexpr FLEXTYPE kFlexPicture = 0x0904;
inline constexpr FLEXTYPE kFlexPath = 0x0905;
inline constexpr FLEXTYPE kFlexImageRefnum = 0x0906;
inline constexpr FLEXTYPE kFlexWideString = 0x0A00;  // read
inline constexpr FLEXTYPE kFlexAttributeBlock = 0x4002;
inline constexpr FLEXTYPE kFlexAttributeName = 0x4003;

// The host's writer and reader of image refnums, installed with
// SetVisionHelper (QxVariant.h). Without one, image refnums are not
// representable.
class IVisionHelper {
 public:
  // The flattened bytes of the refnum datum into dst (null: only measured);
  // their count into *length. A non-zero status fails the write.
  virtual ZvErr WriteImageRefnum(const void* datum, uint8_t* dst, uint32_t* length) = 0;
  // The refnum datum from length flattened bytes.
  virtual ZvErr ReadImageRefnum(void* datum, const uint8_t* src, uint32_t length) = 0;
  // The image refnum type.
  virtual TDR GetImageRefnumType() = 0;

 protected:
  ~IVisionHelper() = default;
};

// Writes one stream for the datum (which the type lays out) into the blob,
// sized once after a measuring pass; a failed write leaves the blob as it
// was. withTypes and withData say which parts; selfDescribing writes nested
// variants with their own types in the data part. Results: 1 when neither
// part is asked for; 42 when the value is not representable; a failure of the
// blob's SetSize, or DISP_E_OVERFLOW for a stream beyond 2 GiB, mapped through
// the host's result-code procedure; 2 when a scalar's stream overflows; 0.
ZvErr FlattenToVIFlexData(IVYBlob* blob, const TD& type, const void* data, uint8_t withTypes, uint8_t withData,
                          uint8_t selfDescribing);

// Reads one stream of `length` bytes (nothing beyond them is read). typeOut
// receives the type read; data, when given, the datum: into *data when it
// holds a block laid out for that type, else into a new pointer block of the
// type's size that *data receives (the caller's, freed with DSDisposePtr
// after releasing what the datum owns). expected, when given, is the type the
// value is read as. selfDescribing keeps a nested variant whose content is a
// variant as a variant inside a variant. separateData holds the data part
// when the caller keeps it apart from the types. Attribute blocks before the
// value go to attrTarget as its attributes when keepAttributes is non-zero and
// data are read. Results: 1 for null bytes or neither output; 2 without
// memory; 42 when the bytes cannot be read (cut short, counts beyond the
// input, unknown tags, nesting too deep); 0.
ZvErr UnflattenFromVIFlexData(TD* typeOut, void** data, const uint8_t* bytes, uint32_t length, const TD* expected,
                              uint8_t selfDescribing, const void* separateData, uint32_t separateLength,
                              uint8_t keepAttributes, QxVariant* attrTarget);

// The value's stream (types and data) into the caller's handle, through a
// string blob: the value's GetFlexDataStr result when it fails, else the
// status of copying into the handle.
ZvErr FlattenToVIFlexDataDLL(IFlexData** value, LStrHandle* out);
// The stream of `size` bytes into *variant (created when null), which then
// holds the value as a nested variant. 1 for null bytes or variant address,
// a size of 0 or a variant holding data without a type; else the status the
// host's procedure makes of SetFlexDataStr's result.
ZvErr KDTFlexToQxVar(const uint8_t* bytes, int32_t size, QxVariant** variant);
// The variant's stream in a new pointer block (the caller's, freed with
// DSDisposePtr) and its size (size may be null). 1 for a null variant or
// output, or a variant holding data without a type; GetFlexDataStr's result
// when it fails; 2 when no block came of it.
ZvErr QxVarToKDTFlex(QxVariant* variant, uint8_t** bytes, int32_t* size);
