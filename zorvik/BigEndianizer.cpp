// The process-wide converters, the swapping one the converter of big-endian
// streams on this little-endian processor. Constant-initialized: they exist
// before any static object is made, and no destructor ever runs on them.
#include "zorvik/Endianizer.h"

namespace endianizer_detail {
const Immortal<_NativeEndianizer> gNative;
const Immortal<_NonSwappingEndianizer> gNonSwapping;
const Immortal<_SwappingEndianizer> gSwapping;
}  // namespace endianizer_detail
