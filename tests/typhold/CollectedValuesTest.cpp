// Types that hold a value of their own (a tag's user data), freed by the
// collection at the type manager's stop: releasing the value lays it out as
// it was made and may need a shared type again, which the stop has just
// released and the same collection claimed. The stop must end, and must
// release the value's handles, whatever thread it runs on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KindCatalogue.h"
#include "TestSupport.h"
#include "typhold/QxVariantFunctions.h"
#include "typhold/TDTagBase.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"

namespace {

// A cluster of a byte, a timestamp and a string, flattened: the timestamp
// aligns as a 64-bit integer (found through the shared Int64 type), and its
// bytes are all set, so that a string handle looked for at a packed offset
// is no handle at all.
const char kValue[] =
    "01"
    " FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"
    " 00 00 00 03 61 62 63";

// Checks in a tag type whose user data holds kValue, and lets go of it: only
// its dictionary holds it afterwards. Empty when all went well.
std::string InternTagHoldingAValue() {
  const TDR type = qxtest::catalogue::Cluster({GetiB(), TDRTimestamp(), GetStringTD()});
  qxtest::SampleDatum datum(type);
  if (qxtest::ReadDatum(type, qxtest::Bytes(kValue), nullptr, &datum) != kNoError) return "the value does not read";
  QxVariant* value = nullptr;
  if (QxVariantSetContents(&value, datum.Data(), &type) != kNoError) return "the variant takes no value";
  TDWTag tag(kTagTypeNone);
  const ZvErr set = tag.SetUserData(value);
  QxVariantDestroy(value);
  if (set != kNoError) return "the tag takes no user data";
  if (tag.CheckIn().IsNull()) return "the tag does not check in";
  return "";
}

// The stop runs at the end of a thread, after the thread's own look-up
// record went, as a host's static object stops the type manager at process
// exit: made before the thread's first look-up, this object goes after that
// record.
struct StopAtThreadEnd {
  bool armed = false;
  ~StopAtThreadEnd() {
    if (armed) TypeManagerService()->Release();
  }
};

// Under a host of the application, the measurement-data manager and the
// started type manager, at natural alignment until the stop is over, makes
// the tag and stops the type manager, as `makeAndStop` does it.
std::string UnderAHost(std::string (*makeAndStop)()) {
  qxtest::ScopedTestApp app;
  qxtest::StandInMDTManager mdt;
  if (TypeManagerService()->Acquire() != kNoError) return "the type manager does not start";
  SetDSAlign(static_cast<int32_t>(alignof(void*)));
  const std::string made = makeAndStop();
  SetDSAlign(0);
  return made;
}

TEST(CollectedValues, TheStopReleasesAValueThatNeedsASharedTypeAgain) {
  const struct {
    const char* where;
    std::string (*makeAndStop)();
  } cases[] = {
      {"on a running thread",
       [] {
         const std::string made = InternTagHoldingAValue();
         TypeManagerService()->Release();
         return made;
       }},
      {"at the end of a thread",
       [] {
         std::string made;
         std::thread([&made] {
           static thread_local StopAtThreadEnd stop;
           stop.armed = true;
           made = InternTagHoldingAValue();
         }).join();
         return made;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    qxtest::ExpectEndsInTime([&c] { return UnderAHost(c.makeAndStop); });
  }
}

// The fuzz targets' host: data laid out under its alignment are released
// under the same alignment when its type manager stops, without a fatal
// report (a handle looked for at the wrong offset) and without a hang.
TEST(CollectedValues, TheKindHostReleasesValuesByTheLayoutTheyWereMadeWith) {
  qxtest::ExpectEndsInTime([] {
    std::string made;
    {
      qxtest::KindHost host;
      if (!host.Started()) return std::string("the type manager does not start");
      made = InternTagHoldingAValue();
    }
    return made;
  });
}

}  // namespace
