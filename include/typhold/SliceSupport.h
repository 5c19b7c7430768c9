// Slices: views of part of an array or a string without a copy, a data
// address and, for each dimension, a size and a byte stride. The slice types
// are the sub-array and sub-string kinds, whose datum is such a view; arrays
// (other than array interfaces), strings and tags can be sliced.
//
// These functions map between a sliceable type and its slice type, fill a
// view that covers a whole array or string handle, copy a handle element by
// element into an existing view, and call a caller's functor for every
// element of a view (row-major: the last dimension fastest).
#pragma once

#include <cstdint>

#include "typhold/TD.h"
#include "zorvik/ZvErr.h"

// One dimension of a view: the element count and the byte distance between
// neighbouring elements. The stride is pointer-sized, as in the sub-array
// datum of the host layout (4 bytes in the 32-bit build).
struct DimensionSpecifier {
  int32_t dimensionSize;
  intptr_t stride;
};

// A view of N dimensions, the sub-array datum "SubArray"; dimension 0 is the
// outermost. The functions take the one-dimensional form and use as many
// dimensions as the type has: the caller provides room for all of them.
template <int N>
struct NDimensionalSubArray {
  void* dataPtr;
  DimensionSpecifier dimensionSpecifier[N];
};

// The caller's callback of IterateOverSlice.
class SliceIterationFunctor {
 public:
  // Receives the address of one element.
  virtual void operator()(void* element) = 0;
  virtual ~SliceIterationFunctor() = default;
};

// A slice type as it is; an array's sub-array type, a string's sub-string
// type, the shared sub-string type for a tag. Any other type ends the process
// (level-4 report "The type should be sliceable! type code " and the code).
const TDR GetSliceType(const TDR& type);
// A sub-array's array type, a sub-string's string type; any other type as it
// is.
const TDR GetNonSliceType(const TDR& type);
bool IsSliceType(const TDR& type);
// Arrays that are no array interfaces, strings and tags.
bool IsSliceableType(const TDR& type);

// Fills the record so that it covers the whole handle: the data address after
// the header (headerOffset bytes), and per dimension the handle's size and the
// stride that the element size and the inner sizes give. A null handle
// clears the record. The dimension count and the header offset are at most
// 127.
void FillInSlice(char nDims, char headerOffset, int32_t eltSize, NDimensionalSubArray<1>* slice,
                 unsigned char** handle);
// The same with the numbers derived from the type (its non-slice type).
void FillInSliceByTDR(TDR type, NDimensionalSubArray<1>* slice, unsigned char** handle);
// Copies every element of an array or string handle into the view, which
// must have the handle's sizes: 1 with a level-3 report when a size differs,
// the element copy's status when one fails, 2 without memory, else 0.
ZvErr CopyHandleIntoSliceByTDR(const TDR& type, NDimensionalSubArray<1>* slice, unsigned char** handle);
// Calls the functor for every element of the view; 0, or 2 without memory.
ZvErr IterateOverSlice(const TDR& type, NDimensionalSubArray<1>& slice, SliceIterationFunctor& functor);
