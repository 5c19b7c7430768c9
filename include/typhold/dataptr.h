// Typed data pointers and values: reading and writing data of any type
// through its type descriptor, without knowing its layout.
//
// - QXDataPtr: a type and the address of one datum (not owned), with numeric,
//   string and timestamp accessors and element access;
// - ArrayDataPtr: the view of an array datum (the slot that holds the array
//   handle) that resizes, inserts, removes and converts elements in bulk;
// - ArrayDataIter and DataIter: walks over the elements of arrays, and of
//   arrays, clusters and single data;
// - DataValue and ArrayDataValue: owned values;
// - GenericAutoQXDataPtr and GenericAutoQXArrayDataPtr: scoped standalone
//   data;
// - ATime128, the 128-bit time format of timestamp data, with its
//   conversions to and from doubles.
//
// Everything goes through the type operations (data size, default data,
// releasing, copying with conversion, numeric conversion); the flex-data
// conversions walk data with these pointers. One datum is used by one thread
// at a time.
#pragma once

#include <cstdint>
#include <string>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

class QXSubString;
class DataIter;
class ArrayDataIter;
class ArrayDataPtr;

// The 128-bit time format: four 32-bit words, least significant first, read
// as one two's-complement count of 2^-64 seconds (the integer part of the
// time in words 2 and 3, the fraction in words 0 and 1).
struct ATime128 {
  uint32_t words[4];
};

// x seconds as a 64.64 value, truncated toward zero. Values beyond the
// format (a magnitude of 2^63 seconds or more, infinities and NaN) saturate
// to the largest time stamp when the sign bit is clear and to the smallest
// when it is set.
void DoubleToATime128(double x, ATime128* out);
// The time in seconds: the magnitude's four 32-bit words, least significant
// first, each converted exactly and weighted by 2^-64, 2^-32, 1 and 2^32,
// summed in double arithmetic in that order (each addition rounded to
// nearest), then given the sign. Not always the double nearest to the time:
// where the words' bits span more than a double holds, the rounded partial
// sums can end one unit in the last place away from it.
double ATime128ToDouble(const ATime128& t);

// A type and the address of one datum laid out by it. Copying takes a
// reference to the type; the datum is never owned (except between
// NewStandalone and DeleteStandalone).
class QXDataPtr {
 public:
  QXDataPtr() = default;
  QXDataPtr(const TDR& type, void* data) : m_type(type), m_data(data) {}

  const TDR& GetType() const { return m_type; }
  void* GetData() const { return m_data; }

  // A cleared pointer block of the type's data size holding the type's
  // default value, which the caller frees with DeleteStandalone. Without
  // memory the process ends (level-4 report).
  static QXDataPtr NewStandalone(const TDR& type);
  // Releases what the datum owns, disposes the block, forgets it; 0.
  ZvErr DeleteStandalone();
  // The type's default value into the datum (null data ends the process).
  ZvErr InflateDefData();
  // Releases what the datum owns (0 for null data).
  ZvErr DeflateData() const;
  // The source converted into this datum: 1 when either address is null, 42
  // for an empty source type, else the conversion's status.
  ZvErr CopyConvertFrom(QXDataPtr source, int32_t options) const;

  // Int32, Float32 and Float64 data are read directly, a timestamp as its
  // time in seconds, anything else through the numeric conversion (which
  // leaves 0 for a type that is not numeric). Null data read as 0 and are
  // not written.
  int32_t GetInt32() const;
  float GetFloat32() const;
  double GetFloat64() const;
  // The mirror images; a timestamp receives the time of the double.
  void SetInt32(int32_t value) const;
  void SetFloat32(float value) const;
  void SetFloat64(double value) const;
  // The datum converted into a value of another numeric type, and back.
  void GetNumeric(const TDR& type, void* out) const;
  void SetNumeric(const TDR& type, void* value) const;

  // String types only (else a level-2 report and 1, the output untouched).
  ZvErr GetString(std::string* out) const;
  ZvErr GetString(QXSubString* out) const;
  ZvErr SetString(const std::string& text);
  ZvErr SetString(const QXSubString& text);

  // A timestamp datum as it is; any other datum through its double value.
  void GetTimeStamp(ATime128* out) const;
  void SetTimeStamp(const ATime128& time) const;

  // The datum inside any number of nested variants; the void type and null
  // data for a missing variant.
  QXDataPtr GetVariantDataPtr() const;

  // Elements of an array (0 for a null handle), of a cluster; 1 otherwise.
  uint32_t size() const;
  // Element index (not checked against size()).
  QXDataPtr at(uint32_t index) const;
  DataIter begin() const;
  // begin() for a cluster; a walk of the null type for anything else.
  DataIter beginClust() const;
  // The first element of an array (the process ends for other types).
  ArrayDataIter beginArray() const;
  // The array view of a one- or two-dimensional array datum (the process
  // ends for another type).
  ArrayDataPtr vector() const;
  ArrayDataPtr matrix() const;

 protected:
  TDR m_type;
  void* m_data = nullptr;
};

// A walk over the elements of an array: the element type, the address of the
// current element and the element size.
class ArrayDataIter {
 public:
  ArrayDataIter() = default;
  ArrayDataIter(const TDR& eltType, void* address, int32_t eltSize)
      : m_eltType(eltType), m_address(static_cast<char*>(address)), m_eltSize(eltSize) {}

  QXDataPtr operator*() const { return QXDataPtr(m_eltType, m_address); }
  ArrayDataIter operator+(int32_t n) const { return ArrayDataIter(m_eltType, m_address + n * m_eltSize, m_eltSize); }
  // Post-increment: the old position; this one moves on by one element.
  ArrayDataIter operator++(int) {
    ArrayDataIter old = *this;
    m_address += m_eltSize;
    return old;
  }
  bool operator==(const ArrayDataIter& other) const { return m_address == other.m_address; }
  bool operator!=(const ArrayDataIter& other) const { return m_address != other.m_address; }
  void* GetAddress() const { return m_address; }

 private:
  TDR m_eltType;
  char* m_address = nullptr;
  int32_t m_eltSize = 0;
};

// A walk over the elements of an array (mode 0), the elements of a cluster
// (mode 1) or one single datum (mode 2).
class DataIter {
 public:
  enum Mode : int32_t { kArrayMode = 0, kClusterMode = 1, kSingleMode = 2 };

  DataIter() = default;
  DataIter(const TDR& eltType, void* address, Mode mode, const TDR& container, void* containerData, int32_t index)
      : m_eltType(eltType),
        m_address(static_cast<char*>(address)),
        m_mode(mode),
        m_container(container),
        m_containerData(containerData),
        m_index(index) {}

  QXDataPtr operator*() const { return QXDataPtr(m_eltType, m_address); }
  // Advanced by n elements; a single datum only by 0 (else the process ends).
  DataIter operator+(uint32_t n) const;
  bool operator==(const DataIter& other) const { return m_address == other.m_address; }
  bool operator!=(const DataIter& other) const { return m_address != other.m_address; }
  Mode GetMode() const { return m_mode; }
  int32_t GetIndex() const { return m_index; }

 private:
  TDR m_eltType;
  char* m_address = nullptr;
  Mode m_mode = kSingleMode;
  TDR m_container;
  void* m_containerData = nullptr;
  int32_t m_index = 0;
};

// The view of an array datum: the data address is the slot that holds the
// array handle (which may be null: an empty array). The array operations read
// the slot without testing the address.
class ArrayDataPtr : public QXDataPtr {
 public:
  ArrayDataPtr() = default;
  explicit ArrayDataPtr(const QXDataPtr& datum);
  // A type that is not an array is reported (level 3); the view then has
  // element size 0.
  ArrayDataPtr(void* slot, const TDR& arrayType);

  unsigned char** array_handle() const;
  int32_t GetEltSize() const { return m_eltSize; }

  // One-dimensional: n elements (dropped ones released, new ones default);
  // 0 elements dispose the handle. 2 for a negative count.
  ZvErr resize(int32_t count);
  // Two-dimensional: rows x columns elements.
  ZvErr resize(int32_t rows, int32_t columns);
  // The value copied in at index (-1: at the end); 1 for a bad index, a
  // value of another type or a failed resize.
  ZvErr Insert(QXDataPtr value, int32_t index);
  // 1 for a bad index.
  ZvErr Remove(int32_t index);
  // Resizes to count and converts count source items of the shared default
  // type of the type code into the elements.
  ZvErr assign(unsigned char typeCode, void* source, int32_t count);
  // *count receives size(); with a destination the first min(capacity, size)
  // elements are converted into it and the rest of the capacity is cleared.
  void copy_to(unsigned char typeCode, void* destination, int32_t capacity, int32_t* count) const;
  ArrayDataIter begin() const { return beginArray(); }
  ArrayDataIter end() const;

 private:
  ZvErr ResizeTo(uint32_t nDims, const int32_t* sizes);

  int32_t m_eltSize = 0;
};

// A value that owns its datum: fewer than 128 bytes live inline, larger data
// in a pointer block. The storage starts cleared (not the type's default).
class DataValue : public QXDataPtr {
 public:
  static constexpr int32_t kInlineSize = 128;

  // *status 0, or 2 when the block cannot be had (the value then keeps the
  // type with null data).
  DataValue(const TDR& type, ZvErr* status);
  ~DataValue();
  DataValue(const DataValue&) = delete;
  DataValue& operator=(const DataValue&) = delete;

  bool IsInline() const { return m_data == m_buffer; }

 private:
  alignas(16) unsigned char m_buffer[kInlineSize];
};

// An array value that owns its array: the data address is its own handle
// slot.
class ArrayDataValue : public ArrayDataPtr {
 public:
  // An empty array of the array type.
  explicit ArrayDataValue(const TDR& arrayType);
  // An empty 1-D array of the shared default type of the type code.
  explicit ArrayDataValue(unsigned char typeCode);
  ~ArrayDataValue();
  ArrayDataValue(const ArrayDataValue&) = delete;
  ArrayDataValue& operator=(const ArrayDataValue&) = delete;

 private:
  unsigned char** m_handle = nullptr;
};

// A typed pointer that owns the standalone block holding its datum.
class GenericAutoQXDataPtr : public QXDataPtr {
 public:
  explicit GenericAutoQXDataPtr(const TDR& type) : QXDataPtr(type, nullptr) {}
  ~GenericAutoQXDataPtr();
  GenericAutoQXDataPtr(const GenericAutoQXDataPtr&) = delete;
  GenericAutoQXDataPtr& operator=(const GenericAutoQXDataPtr&) = delete;

  // 0 without anything done for an empty or void type; otherwise previous
  // data go and a block with the default value comes; 2 without memory.
  ZvErr Init();

 protected:
  // The destructor then leaves the datum alone.
  void ReleasePtr() { m_data = nullptr; }
};

// The same for an array datum (the block is the array handle's slot).
class GenericAutoQXArrayDataPtr : public ArrayDataPtr {
 public:
  explicit GenericAutoQXArrayDataPtr(const TDR& arrayType) : ArrayDataPtr(nullptr, arrayType) {}
  ~GenericAutoQXArrayDataPtr();
  GenericAutoQXArrayDataPtr(const GenericAutoQXArrayDataPtr&) = delete;
  GenericAutoQXArrayDataPtr& operator=(const GenericAutoQXArrayDataPtr&) = delete;

  // A block with the default value (an empty array); 2 without memory.
  ZvErr Init();

 protected:
  void ReleasePtr() { m_data = nullptr; }
};
