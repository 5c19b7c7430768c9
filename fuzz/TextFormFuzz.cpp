// Parses arbitrary bytes as the text form of a type, with a linker that
// answers every question. Whatever the text, parsing ends in a type or the
// null type, never in a crash, a hang, a leak or a sanitizer report; and a
// parsed type holds two oracles: its summary, parsed again, prints as the same
// summary, and its type record, when it has one, reads back as a type whose
// record is the same bytes. (The text can spell what a record does not keep,
// such as parameter flags that only a compiler sets, so the type read back
// may be another; and types that no record holds, such as a pointer to
// nothing, the shared default of its kind.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "typhold/PersistTDData.h"
#include "typhold/QXCMutate.h"
#include "typhold/TDInterpretedString.h"
#include "typhold/TMTypeList.h"

namespace {

// Answers with real types: a generic refnum, a cluster for any class, a
// 32-bit integer for any code.
class AnsweringLinker : public IVILinkMediator {
 public:
  void GetRefnumType(TDR* out, int32_t, const std::string&, const std::string&) override {
    *out = TDRGenericRefnum();
  }
  void GetClassType(TDR* out, const std::string&) override { *out = qxtest::catalogue::Cluster({GetiL()}); }
  void GetTypeForCode(TDR* out, const char*) override { *out = GetiL(); }
};

const TDROMId& NoOMId(const std::string&, int32_t, int32_t, const std::string&, const std::string&) {
  return GNullOMId();
}

// The type's record; empty when the type has none.
std::vector<uint8_t> Record(PersistTDData* context, const TDR& type) {
  UHandle flat = nullptr;
  if (FlattenOneType(context, type, &flat, nullptr) != kNoError) return {};
  std::vector<uint8_t> bytes(*flat, *flat + DSGetHandleSize(flat));
  DSDisposeHandle(flat);
  return bytes;
}

void RecordReadsBack(const TDR& type) {
  PersistTDData context(GetRunningVersion(), nullptr);
  const std::vector<uint8_t> record = Record(&context, type);
  if (record.empty()) return;
  TMTypeList list;
  if (UnFlattenListOfTypes(&context, record.data(), static_cast<uint32_t>(record.size()), &list, nullptr, 1,
                           nullptr) != kNoError ||
      list.GetNumTypes() != 1)
    qxfuzz::OracleFailed("a parsed type's record does not read");
  if (Record(&context, list.GetType(0)) != record) qxfuzz::OracleFailed("a parsed type's record reads otherwise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qxfuzz::FuzzHost host;
  static AnsweringLinker linker;
  static const bool procSet = (SetGetTDROMIdFromLibraryAndTypeClsidProc(&NoOMId), true);
  (void)procSet;
  if (size > 0x10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    const TDR type = InterpretedStringToType(text, &linker);
    InterpretedStringToType(text, nullptr);
    if (!type.IsNull()) {
      RecordReadsBack(type);
      const std::string summary = TypeToInterpretedString(type);
      const TDR again = InterpretedStringToType(summary, &linker);
      if (!again.IsNull() && TypeToInterpretedString(again) != summary)
        qxfuzz::OracleFailed("a summary parses into a type of another summary");
    }
  }
  host.Collect();
  return 0;
}
