// The numeric handle classes: kind tests, the constructor forms, the views
// (check-in, check-out, clone), new representations and the answers of null
// handles.
#include <gtest/gtest.h>

#include "TestApp.h"
#include "TestKinds.h"
#include "TestSupport.h"
#include "typhold/TDNumeric.h"

using namespace qxtest;

namespace {

// Lets string literals be passed where the handle constructors take unsigned byte names.
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// Returns a fresh implementation of a plain code, with no enum, units or name.
TDImpPtr ImpOfCode(int16_t code) { return MakeBasicNumericImpForCode(TDImpPtr(), code); }

class NumericHandlesTest : public ::testing::Test {
 protected:
  ScopedTestApp m_app;
};

TEST_F(NumericHandlesTest, KindTestsOfTheImplementationForm) {
  struct Case {
    const char* name;
    bool (*accepts)(const TDImpPtr&);
    int16_t code;
    bool kept;
  };
  // With a second argument of 1, a handle keeps only implementations of its own kind and view.
  // UInt8 takes 0x05 and its enum form 0x15, Int8 refuses unsigned 0x05, and Complex128 refuses
  // ComplexExt. A second argument of 0 gives a null handle even for a matching Int16.
  const Case cases[] = {
      {"Int16 of 0x02", [](const TDImpPtr& i) { return !TDRInt16(i, 1).IsNull(); }, 0x02, true},
      {"Int16 of 0x06", [](const TDImpPtr& i) { return !TDRInt16(i, 1).IsNull(); }, 0x06, false},
      {"Int16 without check", [](const TDImpPtr& i) { return !TDRInt16(i, 0).IsNull(); }, 0x02, false},
      {"UInt8 of 0x15", [](const TDImpPtr& i) { return !TDRUInt8(i, 1).IsNull(); }, 0x15, true},
      {"UInt8 of 0x05", [](const TDImpPtr& i) { return !TDWUInt8(i, 1).IsNull(); }, 0x05, true},
      {"Int8 of 0x05", [](const TDImpPtr& i) { return !TDRInt8(i, 1).IsNull(); }, 0x05, false},
      {"Float64 of 0x1A", [](const TDImpPtr& i) { return !TDRFloat64(i, 1).IsNull(); }, 0x1A, true},
      {"ComplexExt of 0x1E", [](const TDImpPtr& i) { return !TDWComplexExt(i, 1).IsNull(); }, 0x1E, true},
      {"Complex128 of 0x0E", [](const TDImpPtr& i) { return !TDRComplex128(i, 1).IsNull(); }, 0x0E, false},
      {"BasicNumeric of 0x0B", [](const TDImpPtr& i) { return !TDRBasicNumeric(i, 1).IsNull(); }, 0x0B, true},
      {"Numeric of 0x08", [](const TDImpPtr& i) { return !TDWNumeric(i, 1).IsNull(); }, 0x08, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing 0x10 gives the plain kind. The attribute added next moves the code back: an enum
    // for codes up to 0x17, and empty units above that. The assertion checks that the requested
    // code was reached.
    TDImpPtr imp = ImpOfCode(static_cast<int16_t>(c.code & ~0x10));
    if (c.code & 0x10) {
      TDWBasicNumeric w(imp, 1);
      TDWEnum e;
      e << "a";
      if (c.code <= 0x17)
        w.SetEnum(e);
      else
        w.SetUnits(TDWUnits());
      ASSERT_EQ(w.GetTypeCode(), c.code);
    }
    EXPECT_EQ(c.accepts(imp), c.kept);
  }
  // Types of other kinds are refused by every numeric handle.
  const TDR leaf = NewLeaf(kTDStringCode, 6001).CheckIn();
  // A string leaf and a null TDR both produce null numeric handles.
  EXPECT_TRUE(TDRNumeric(leaf).IsNull());
  EXPECT_TRUE(TDRBasicNumeric(leaf.GetImpPtr(), 1).IsNull());
  EXPECT_TRUE(TDRNumeric(TDR()).IsNull());
  // A narrower handle converts to the general one.
  const TDRUInt32 u;
  // The conversion shares the implementation and copies nothing.
  const TDRNumeric n(u);
  EXPECT_EQ(n.GetImp(), u.GetImp());
}

TEST_F(NumericHandlesTest, ReadOnlyFormsInternAndWritableFormsStayPrivate) {
  // A read-only handle with an empty name or a null name is the same interned type as the unnamed
  // one, and two handles with the same name are equal.
  EXPECT_TRUE(TDRFloat64(U("")) == TDRFloat64());
  EXPECT_TRUE(TDRFloat64(static_cast<const unsigned char*>(nullptr)) == TDRFloat64());
  EXPECT_TRUE(TDRFloat64(U("level")) == TDRFloat64(U("level")));
  EXPECT_FALSE(TDRFloat64(U("level")) == TDRFloat64());
  const TDWFloat64 a(U("level")), b(U("level"));
  // Writable handles stay distinct objects even with equal names. Checking one in yields the
  // interned read-only type.
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a.IsReadOnlyTD());
  EXPECT_EQ(a.GetNamePStr()[0], 5);
  EXPECT_TRUE(a.CheckIn() == TDRFloat64(U("level")));

  // A writable handle refuses a checked-in implementation.
  const TDRInt32 interned;
  // A writable handle given an interned implementation comes out null.
  EXPECT_TRUE(TDWInt32(interned.GetImpPtr(), 1).IsNull());
  const TDWInt32 w(U("n"));
  const TDRInt32 r = w.CheckIn();
  ASSERT_FALSE(r.IsNull());
  EXPECT_TRUE(r.IsReadOnlyTD());
  EXPECT_TRUE(r == TDRInt32(U("n")));
  // Check-out gives a new, writable implementation and Clone gives another. The clone checks in as
  // the same interned type as r.
  const TDWInt32 out = r.CheckOut();
  ASSERT_FALSE(out.IsNull());
  EXPECT_NE(out.GetImp(), r.GetImp());
  EXPECT_FALSE(out.IsReadOnlyTD());
  const TDWInt32 clone = out.Clone();
  EXPECT_NE(clone.GetImp(), out.GetImp());
  EXPECT_TRUE(clone.CheckIn() == r);
  // The views of a null handle are null.
  EXPECT_TRUE(TDWInt32(TDImpPtr(), 1).CheckIn().IsNull());
  EXPECT_TRUE(TDRInt32(TDImpPtr(), 1).CheckOut().IsNull());
  EXPECT_TRUE(TDWInt32(TDImpPtr(), 1).Clone().IsNull());
}

TEST_F(NumericHandlesTest, AttributeForms) {
  TDWEnum items;
  items << "lo" << "hi";
  // An enum moves UInt8 to code 0x15, and the read-only form holds the interned enum that the
  // enum's own check-in returns.
  const TDRUInt8 e(items.CheckIn(), U("level"));
  EXPECT_EQ(e.GetTypeCode(), 0x15);
  EXPECT_EQ(e.GetEnum().GetNumStrings(), 2);
  EXPECT_EQ(e.GetEnum().Get(), items.CheckIn().Get());  // the interned attribute
  const TDWUInt16 we(items, U("level"), TDWTypedef());
  EXPECT_EQ(we.GetTypeCode(), 0x16);
  // The writable form keeps the caller's writable enum object itself.
  EXPECT_EQ(we.GetEnum().Get(), items.Get());  // the same private attribute, not a copy
  EXPECT_EQ(we.HasTypedef(), 1);
  const TDRUInt32 t(TDRTypedef(), U("x"));
  // A typedef alone leaves the plain code, 0x07 here.
  EXPECT_EQ(t.GetTypeCode(), 0x07);
  EXPECT_EQ(t.HasTypedef(), 1);
  const TDWInt16 i16(TDWTypedef(), U("y"));
  EXPECT_EQ(i16.HasTypedef(), 1);
  EXPECT_EQ(i16.GetTypeCode(), 0x02);

  TDWUnits metres;
  metres.SetUnit(3, 1);
  // Units move Complex128 to 0x1D.
  const TDRComplex128 c(metres.CheckIn(), U("z"), TDRTypedef());
  EXPECT_EQ(c.GetTypeCode(), 0x1D);
  EXPECT_EQ(c.GetUnits().GetExponent(3), 1);
  const TDWFloat32 f(metres, nullptr);
  EXPECT_EQ(f.GetUnits().Get(), metres.Get());
  // A null name leaves the type unnamed.
  EXPECT_EQ(f.HasName(), 0);
}

TEST_F(NumericHandlesTest, NewRepresentationKeepsNameTypedefAndTheMatchingAttribute) {
  TDWUnits metres;
  metres.SetUnit(3, 1);
  const TDRFloat32 f(metres.CheckIn(), U("length"), TDRTypedef());
  // Changing Float32 to code 0x1A keeps the read-only view, the same units object, the
  // six-character name and the typedef.
  const TDRBasicNumeric d(f, 0x1A);
  ASSERT_FALSE(d.IsNull());
  EXPECT_TRUE(d.IsReadOnlyTD());
  EXPECT_EQ(d.GetTypeCode(), 0x1A);
  EXPECT_EQ(d.GetUnits().Get(), f.GetUnits().Get());
  EXPECT_EQ(d.GetNamePStr()[0], 6);
  EXPECT_EQ(d.HasTypedef(), 1);
  // A plain code drops the units.
  EXPECT_EQ(TDRBasicNumeric(f, 0x0A).GetTypeCode(), 0x0A);
  EXPECT_EQ(TDRBasicNumeric(f, 0x03).HasUnits(), 0);
  // An enum code takes the enum, and none when the source has none.
  EXPECT_EQ(TDRBasicNumeric(f, 0x16).GetTypeCode(), 0x06);
  // Codes of no basic kind.
  for (int16_t code : {0, 0x0F, 0x1F, 0x50, 0x101}) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(TDRBasicNumeric(f, code).IsNull());
    EXPECT_TRUE(TDWBasicNumeric(TDWFloat32(), code).IsNull());
  }
  // Built from a writable source, the new representation stays writable.
  const TDWBasicNumeric w(TDWFloat32(U("p")), 0x04);
  EXPECT_EQ(w.GetTypeCode(), 0x04);
  EXPECT_FALSE(w.IsReadOnlyTD());
}

TEST_F(NumericHandlesTest, PointerSizedMark) {
  TDWInt64 q;
  // The general handle shares q's implementation, so setting and clearing the mark through n is
  // visible through q.
  TDWNumeric n(q.GetImpPtr(), 1);
  n.SetIntPtrT();
  EXPECT_EQ(q.IsIntPtrT(), 1);
  n.ClearIntPtrT();
  EXPECT_EQ(q.IsIntPtrT(), 0);
  TDWUInt64 uq;
  uq.SetIntPtrT();
  EXPECT_EQ(uq.IsIntPtrT(), 1);
  TDWInt32 i;
  // Int32 ignores the mark and its flags byte stays 0. Only the 64-bit kinds here take it.
  i.SetIntPtrT();
  EXPECT_EQ(i.IsIntPtrT(), 0);
  EXPECT_EQ(static_cast<TDBasicNumericImp*>(i.GetImp())->GetNumFlags(), 0);
  // Both calls are allowed on null handles; they only have to return.
  TDWNumeric().SetIntPtrT();
  TDWNumeric().ClearIntPtrT();
}

TEST_F(NumericHandlesTest, CopiesShareTheImplementation) {
  const TDWFloat64 a;
  // Each copy of a handle adds one reference, and the reference is dropped when the copy goes out
  // of scope.
  const int32_t count = a.GetImp()->GetRefCount();
  {
    const TDWFloat64 b(a);
    EXPECT_EQ(b.GetImp(), a.GetImp());
    EXPECT_EQ(a.GetImp()->GetRefCount(), count + 1);
  }
  EXPECT_EQ(a.GetImp()->GetRefCount(), count);
  const TDRInt8 null(TDImpPtr(), 1);
  // Copying a null handle gives a null handle.
  const TDRInt8 copy(null);
  EXPECT_TRUE(copy.IsNull());
}

TEST_F(NumericHandlesTest, NullHandlesAnswerFixedValues) {
  const TDRNumeric r;
  const TDWBasicNumeric w;
  EXPECT_EQ(r.WordLength(), 0u);
  EXPECT_EQ(r.RealPartWordLength(), 0u);
  EXPECT_EQ(r.IntegerWordLength(), 0);
  EXPECT_EQ(r.MaxBitPos(), 0);
  EXPECT_EQ(r.IsSigned(), 0);
  EXPECT_EQ(r.IsFractional(), 0);
  EXPECT_EQ(r.IsIntPtrT(), 0);
  EXPECT_EQ(r.DecimalDigitsForAutoPrecision(), 0);
  EXPECT_EQ(r.MSDecimalDigitPos(&w), 0);
  // The presets of 5 show that RangeF64 writes 0 into both outputs on a null handle, rather than
  // leaving them unchanged.
  double min = 5, max = 5;
  r.RangeF64(&min, &max);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 0);
  EXPECT_EQ(r.Delta(), typhold::FXPZero_());
  EXPECT_EQ(r.GetUnits().GetNumUnits(), 0);
  EXPECT_FALSE(static_cast<bool>(r.GetUnits()));
  int32_t datum = 7;
  // On a null handle, initialising leaves the datum as it was.
  r.InitializeData(&datum);
  EXPECT_EQ(datum, 7);
  EXPECT_FALSE(static_cast<bool>(TDRBasicNumeric().GetEnum()));
  EXPECT_FALSE(static_cast<bool>(w.GetEnum()));
  EXPECT_FALSE(static_cast<bool>(w.GetUnits()));
  TDWBasicNumeric mutableNull;
  // A null writable handle refuses attribute changes with kGenericFailure.
  EXPECT_EQ(mutableNull.SetEnum(TDWEnum()), kGenericFailure);
  EXPECT_EQ(mutableNull.RemoveEnum(), kGenericFailure);
  EXPECT_EQ(mutableNull.RemoveUnits(), kGenericFailure);
  // A null handle returns 0 when given a datum and 1 when given none.
  EXPECT_EQ(mutableNull.SetNumericAttributesFromData(nullptr, TDRInt8(), &datum), 0);
  EXPECT_EQ(mutableNull.SetNumericAttributesFromData(nullptr, TDRInt8(), nullptr), 1);
  // With no enum set, GetEnum returns the null enum handle, whose count is 0.
  EXPECT_EQ(TDRUInt8().GetEnum().GetNumStrings(), 0);  // no enum: the null handle
}

}  // namespace
