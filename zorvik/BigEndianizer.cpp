// The converter of big-endian streams: on this little-endian processor the
// swapping one.
#include "zorvik/BinDataWriter.h"

const Endianizer* BigEndianizer() { return SwappingEndianizerInstance(); }
