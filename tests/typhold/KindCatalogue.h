// Real types of every kind the library builds, made through its public
// interface, each with a value: the catalogue that the allocation-failure
// test walks and from which the fuzz targets' seed corpus is written.
//
// A sample's value is given as flattened data (big-endian, the running
// version), read into default data of the type; a sample without data uses
// the type's default value. The catalogue is made while a KindHost lives.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestApp.h"
#include "TestHostManagers.h"
#include "TestMDTManager.h"
#include "typhold/QXCMutate.h"
#include "typhold/QXDataReader.h"
#include "typhold/QXDataWriter.h"
#include "typhold/QualifiedName.h"
#include "typhold/TDAlignmentMarker.h"
#include "typhold/TDAnalogWaveform.h"
#include "typhold/TDArray.h"
#include "typhold/TDAttributes.h"
#include "typhold/TDBlock.h"
#include "typhold/TDCluster.h"
#include "typhold/TDContainerRefnum.h"
#include "typhold/TDEnumUnits.h"
#include "typhold/TDFixedPoint.h"
#include "typhold/TDFunction.h"
#include "typhold/TDIORefnum.h"
#include "typhold/TDMapCollection.h"
#include "typhold/TDMeasureData.h"
#include "typhold/TDNumeric.h"
#include "typhold/TDOther.h"
#include "typhold/TDSetCollection.h"
#include "typhold/TDSimpleRefnum.h"
#include "typhold/TDStringBase.h"
#include "typhold/TDTagBase.h"
#include "typhold/TDVariant.h"
#include "typhold/TypeManager.h"
#include "typhold/TypeManagerService.h"
#include "zorvik/DataBuffers.h"

namespace qxtest {

// What the kinds need from a host while the catalogue is used: the running
// application, the started type manager, natural data alignment, the object
// manager (which knows every class, so that a writer keeps every class id it
// is given) and the measurement-data manager. The type manager stops when
// the host goes.
class KindHost {
 public:
  KindHost() : m_started(TypeManagerService()->Acquire() == kNoError) {
    SetDSAlign(alignof(void*));
  }
  // The stop collects the dictionaries, and with them the types that still
  // hold data (a tag's or a refnum's user data, laid out under this host's
  // alignment): their data are released by the layout they were made with,
  // so the alignment goes back only once the type manager has stopped.
  ~KindHost() {
    if (m_started) TypeManagerService()->Release();
    SetDSAlign(0);
  }
  KindHost(const KindHost&) = delete;
  KindHost& operator=(const KindHost&) = delete;
  bool Started() const { return m_started; }

 private:
  struct EveryClassExists : FakeQXObjectManager {
    int32_t ClassExistsInVersion(uint32_t, uint16_t) override { return 1; }
  };

  ScopedTestApp m_app;
  bool m_started;
  EveryClassExists m_objects;
  StandInMDTManager m_mdt;
};

struct KindSample {
  std::string name;  // a file name too: letters, digits and '_'
  TDR type;
  const char* data;  // hex bytes of a value, or null for the default value
  // False for the kinds whose data is refused (they describe no flattened
  // value) or need a host's manager, and for the variant, whose data needs
  // the variant library.
  bool valueFlattens = true;
};

namespace catalogue {

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

inline TDR Named(const TDR& type, const char* name) {
  TDW w = type.CheckOut();
  w.SetName(std::string(name));
  return w.CheckIn();
}

inline TDR Typedefd(const TDR& type, const char* qualifiedName) {
  TDW w = type.CheckOut();
  w.SetTypedef(TDWTypedef(QualifiedName(std::string(qualifiedName)), 0));
  return w.CheckIn();
}

inline TDRCluster Cluster(std::initializer_list<TDR> elements, const char* name = nullptr) {
  TDWCluster w(name ? U(name) : nullptr);
  for (const TDR& e : elements) w.AppendEltTD(e);
  return w.CheckIn();
}

inline TDREnum Enum(std::initializer_list<const char*> values) {
  TDWEnum e;
  for (const char* v : values) e << v;
  return e.CheckIn();
}

inline TDRUnits Metres() {
  TDWUnits u;
  u.SetUnit(3, 1);
  return u.CheckIn();
}

inline TDR FixedArray() {
  TDWArray w = TDRArray(2, GetiW(), nullptr).CheckOut();
  w.SetDimSize(0, static_cast<int32_t>(0x80000002));
  w.SetDimSize(1, static_cast<int32_t>(0x80000003));
  return w.CheckIn();
}

inline TDR FixedPointWithOverflowStatus() {
  TDWFixedPoint w(TDRFixedPoint(1, 16, 8, -32768).CheckOut().GetImpPtr(), 1);
  w.SetAllocateOverflowStatus(1);
  return w.CheckIn();
}

inline TDR EventDiscardBoolean() {
  TDWBoolean w;
  w.SetEventDiscardMask(1);
  return w.CheckIn();
}

inline TDR BlockOf(int32_t size) {
  TDWBlock w;
  w.SetBlockSize(size);
  return w.CheckIn();
}

inline TDR TypeBlockOf(const TDR& element) {
  TDWTypeBlock w;
  w.SetEltTD(element);
  return w.CheckIn();
}

inline TDR RepeatedBlockOf(uint32_t count, const TDR& element) {
  TDWRepeatedBlock w;
  w.SetNumBlocks(count);
  w.SetEltTD(element);
  return w.CheckIn();
}

inline TDR MarkerOf(const TDR& source) { return TDWAlignmentMarker(source.CheckOut()).CheckIn(); }

inline TDR ExternalDataValueRefnum(const TDR& value) {
  TDWDataValueRefnum w = TDRDataValueRefnum(value, nullptr).CheckOut();
  w.SetIsExternal(true);
  return w.CheckIn();
}

// A function of an input and an output.
inline TDR FunctionOf(const TDR& in, const TDR& out) {
  TDWFunction w;
  w.AppendEltTD(in);
  w.AppendPTabElt(0x0000);
  w.AppendEltTD(out);
  w.AppendPTabElt(0x0101);
  return w.CheckIn();
}

}  // namespace catalogue

// The samples, made anew on each call.
inline std::vector<KindSample> BuiltKindSamples() {
  using namespace catalogue;
  using catalogue::U;  // not the helper of the same name other test headers declare
  const TDR intString = Cluster({GetiL(), GetStringTD()});
  return {
      // Numerics with their attributes.
      {"int8", GetiB(), "85"},
      {"int16", GetiW(), "80 01"},
      {"int32", GetiL(), "00 00 00 05"},
      {"int64", GetiQ(), "FF FF FF FF FF FF FF FE"},
      {"uint8", GetuB(), "FF"},
      {"uint16", GetuW(), "12 34"},
      {"uint32", GetuL(), "89 AB CD EF"},
      {"uint64", GetuQ(), "01 23 45 67 89 AB CD EF"},
      {"float32", GetfS(), "3F C0 00 00"},
      {"float64", GetfD(), "40 09 21 FB 54 44 2D 18"},
      {"float_ext", GetfX(), nullptr},
      {"complex64", GetcS(), "3F 80 00 00 BF 80 00 00"},
      {"complex128", GetcD(), "3F F0 00 00 00 00 00 00 C0 00 00 00 00 00 00 00"},
      {"complex_ext", GetcX(), nullptr},
      {"enum_uint8", TDRUInt8(Enum({"red", "green"}), U("Colour")), "01"},
      {"enum_uint16", TDRUInt16(Enum({"a", "b", "c"}), nullptr), "00 02"},
      {"enum_uint32", TDRUInt32(Enum({"only"}), nullptr), nullptr},
      {"units_float64", TDRFloat64(Metres(), nullptr), "3F F8 00 00 00 00 00 00"},
      {"units_complex64", TDRComplex64(Metres(), nullptr), nullptr},
      {"named_int32", Named(GetiL(), "count"), "00 00 00 07"},
      {"typedef_int32", Typedefd(GetiL(), "Lib.qxlib:Count.qxt"), nullptr},
      // Fixed point.
      {"fixed_point_default", TDRFixedPoint(), nullptr},
      {"fixed_point_s16_8", TDRFixedPoint(1, 16, 8, -32768), nullptr},
      {"fixed_point_u24_m4", TDRFixedPoint(0, 24, -4, -32768), nullptr},
      {"fixed_point_overflow_status", FixedPointWithOverflowStatus(), nullptr},
      {"complex_fixed_point", TDRComplexFixedPoint(1, 16, 8, -32768), nullptr},
      // Booleans, void and pointers.
      {"boolean", GetBoolTD(), "01"},
      {"boolean_event_discard", EventDiscardBoolean(), nullptr},
      {"boolean_u16", TDRBooleanU16(), nullptr, false},
      {"void", GetVoidTD(), nullptr},
      {"pointer", TDRPtr(), nullptr},
      {"cstr", TDRCStr(), nullptr},
      {"pstr", TDRPStr(), nullptr},
      {"pointer_to", TDRPtrTo(GetiL(), nullptr), nullptr},
      // Strings, paths, pictures, tags.
      {"string", GetStringTD(), "00 00 00 03 61 62 63"},
      {"string_bounded", TDRString(nullptr, 10), nullptr},
      {"string_fixed", TDRString(nullptr, static_cast<int32_t>(0x80000005)), nullptr},
      {"string_named", TDRString(U("ab")), nullptr},
      {"path", GetPathTD(), nullptr},
      {"picture", TDRPict(U("p"), 7), nullptr},
      // A sub-string's datum is written as a string's; its own read is refused.
      {"sub_string", GetSubStringTD(), nullptr, false},
      {"tag", TDRTag(), nullptr},
      {"user_defined_tag", TDRUserDefinedTag(U("\x05Klass")), nullptr},
      // Clusters and arrays.
      {"cluster_empty", Cluster({}), nullptr},
      {"cluster_int_string", intString, "00 00 00 05 00 00 00 03 61 62 63"},
      {"cluster_nested_named", Cluster({Named(GetfD(), "x"), Cluster({GetBoolTD(), GetuW()})}, "rec"), nullptr},
      {"array_int32", TDRArray(1, GetiL(), nullptr), "00 00 00 02 00 00 00 05 00 00 00 07"},
      {"array_2d_float64", TDRArray(2, GetfD(), nullptr), nullptr},
      {"array_fixed", FixedArray(), nullptr},
      {"array_of_clusters", TDRArray(1, intString, nullptr), nullptr},
      {"array_of_strings", TDRArray(1, GetStringTD(), U("names")), nullptr},
      {"sub_array", TDRSubArray(2, GetStringTD(), nullptr), nullptr, false},
      {"array_data_pointer", TDRArrayDataPtr(1, GetiL(), nullptr), nullptr},
      // Blocks and the alignment marker.
      {"block", BlockOf(10), nullptr},
      {"aligned_block", TDRAlignedBlock(10, 4), nullptr},
      {"type_block", TypeBlockOf(GetfD()), nullptr},
      // A void block's record does not keep its alignment: only 1 reads back.
      {"void_block", TDRVoidBlock(GetfD()), nullptr, false},
      {"repeated_block", RepeatedBlockOf(3, Cluster({GetiL(), GetiB()})), nullptr},
      {"alignment_marker", MarkerOf(GetfD()), nullptr},
      // Function types, polymorphic VIs, the variant.
      {"function", FunctionOf(GetiL(), GetStringTD()), nullptr, false},
      {"function_empty", TDRFunction(), nullptr, false},
      {"poly_vi", TDRPolyVI(7), nullptr, false},
      {"variant", GetQxVariantTD(), nullptr, false},
      // Measurement data and waveforms.
      {"timestamp", TDRTimestamp(), nullptr},
      {"digital_table", TDRDigitalTable(), nullptr},
      {"digital_waveform", TDRDigitalWaveform(), nullptr},
      {"dynamic_data", TDRVandrelDynamic(), nullptr},
      {"waveform_old_float64", TDROldFloat64Waveform(), nullptr},
      {"waveform_int8", TDRInt8Waveform(), nullptr},
      {"waveform_uint32", TDRUInt32Waveform(), nullptr},
      {"waveform_float64", TDRFloat64Waveform(), nullptr},
      {"waveform_complex_ext", TDRComplexExtWaveform(), nullptr},
      // Refnums with their OMIds.
      {"refnum_generic", TDRGenericRefnum(), nullptr},
      {"refnum_byte_stream", TDRByteStreamRefnum(), nullptr},
      {"refnum_occurrence", TDROccurrenceRefnum(), nullptr},
      {"refnum_tcp", TDRTCPNetConnRefnum(), nullptr},
      {"refnum_data_log", TDRDataLogRefnum(intString), nullptr},
      {"refnum_notifier", TDRNotifierRefnum(GetiL(), nullptr), nullptr},
      {"refnum_queue", TDRQueueRefnum(GetStringTD(), U("q")), nullptr},
      {"refnum_user_event", TDRUserEventRefnum(GetiL()), nullptr},
      {"refnum_data_value", TDRDataValueRefnum(GetfD(), nullptr), nullptr},
      {"refnum_data_value_external", ExternalDataValueRefnum(intString), nullptr},
      {"refnum_fifo", TDRFIFORefnum(GetiW(), nullptr), nullptr},
      {"refnum_object", TDRQXObjRefnum(3), nullptr},
      {"refnum_object_strict", TDRQXObjRefnum(2, FunctionOf(GetiL(), GetiL()), U("vi")), nullptr},
      {"refnum_object_external_class",
       TDRQXObjRefnum(3, GetVoidTD(), 1, QualifiedName(std::string("Lib.qxlib:Thing.qxclass")), nullptr), nullptr},
      // I/O refnums, whose records carry class (and type) names; their data
      // need the host's reference manager.
      {"refnum_visa", TDRVisaRefnum(U("Instr")), nullptr, false},
      {"refnum_ivi", TDRIVIRefnum(U("IviDmm")), nullptr, false},
      {"refnum_user_defined_tag", TDRUserDefinedTagRefnum(U("Tag"), U("Klass")), nullptr, false},
      // Sets and maps: integers, strings, and clusters through a dispatch table.
      {"set_int32", TDRSetCollection(GetiL(), nullptr), "00 00 00 02 FF FF FF FF 00 00 00 05"},
      {"set_strings", TDRSetCollection(GetStringTD(), nullptr), "00 00 00 02 00 00 00 01 61 00 00 00 01 62"},
      {"set_clusters", TDRSetCollection(intString, nullptr),
       "00 00 00 02 00 00 00 01 00 00 00 01 78 00 00 00 02 00 00 00 01 79"},
      {"map_string_to_cluster", TDRMapCollection(GetStringTD(), intString, nullptr),
       "00 00 00 01 00 00 00 01 6B 00 00 00 05 00 00 00 03 61 62 63"},
      {"map_cluster_to_float64", TDRMapCollection(intString, GetfD(), nullptr),
       "00 00 00 01 00 00 00 07 00 00 00 00 3F F8 00 00 00 00 00 00"},
  };
}

// --- Values ---------------------------------------------------------------

// One datum of a type in memory of its own: default data while it lives
// (Made() tells whether that succeeded), deflated when it goes. Default data
// that failed midway is deflated too: what was made belongs to the datum,
// and what was not is cleared.
class SampleDatum {
 public:
  explicit SampleDatum(const TDR& type)
      : m_type(type), m_words((static_cast<size_t>(std::max(type.DataSizeCore(nullptr), 0)) + 15) / 8) {
    m_made = type.InflateDefData(Data(), 0, 1, 0);
  }
  ~SampleDatum() {
    if (m_type.DataSizeCore(nullptr) > 0) m_type.DeflateData(Data(), Data() + m_type.DataSizeCore(nullptr), 1);
  }
  SampleDatum(const SampleDatum&) = delete;
  SampleDatum& operator=(const SampleDatum&) = delete;
  ZvErr Made() const { return m_made; }
  uint8_t* Data() { return reinterpret_cast<uint8_t*>(m_words.data()); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(m_words.data()); }

 private:
  TDR m_type;
  std::vector<uint64_t> m_words;
  ZvErr m_made;
};

// Reads a datum of `type` from flattened bytes of `version` (by default the
// running one); *consumed, when given, learns the bytes the read took.
inline ZvErr ReadDatum(const TDR& type, const std::vector<uint8_t>& bytes, const Endianizer* endianizer,
                       SampleDatum* datum, uint32_t version = GetRunningVersion(), uint32_t* consumed = nullptr) {
  if (datum->Made() != kNoError) return datum->Made();
  MemInputBuf in(bytes.data(), static_cast<uint32_t>(bytes.size()));
  QXDataReader reader(&in, version, nullptr, endianizer, 0);
  const ZvErr err = reader.ReadData(type, datum->Data(), 1);  // one datum
  if (consumed) *consumed = in.GetPosition();
  return err;
}

// Flattens a datum of `type` for `version` (by default the running one).
inline ZvErr WriteDatum(const TDR& type, const void* data, const Endianizer* endianizer,
                        std::vector<uint8_t>* bytes, uint32_t version = GetRunningVersion()) {
  HandleOutputBuf out(16);
  ZvErr err;
  {
    QXDataWriter writer(&out, version, endianizer, 0);
    err = writer.WriteData(type, data, 1);  // one datum
  }
  const uint32_t size = out.GetPosition();
  UHandle h = out.GetHandle(1);
  if (err == kNoError && h) bytes->assign(*h, *h + size);
  DSDisposeHandle(h);
  return err;
}

}  // namespace qxtest
