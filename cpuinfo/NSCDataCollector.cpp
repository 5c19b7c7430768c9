// National Semiconductor (Geode): described by its brand text; the rest is
// the Cyrix line's.
#include "CPUDataCollectors.h"
#include "CPUInfoInternal.h"

NSCDataCollector::NSCDataCollector() : CyrixLineDataCollector("NSC", nullptr, 0) {}
