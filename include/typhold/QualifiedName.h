// Qualified names: a file of the environment together with the libraries that
// own it, as an ordered list of name elements (owners first, the file name
// last), optionally followed by one element of extra information.
//
// Typedef attributes record the qualified name of the file that defines a
// type, and the object-identifier kinds use it for class names; both persist
// it in the flattened form of Flatten. Hosts build, edit, compare and print
// qualified names through this class. Operations that can fail catch the
// exception and return its status instead (2 for memory).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvik/ZVStrings.h"
#include "zorvik/ZvErr.h"

class QXDataReader;
class QXDataWriter;
class DebugStream;

class QualifiedName {
 public:
  QualifiedName() : m_extraInfo(false) {}
  explicit QualifiedName(const std::string& name);
  // The Pascal string's text as the one element.
  explicit QualifiedName(const unsigned char* pstr);

  // Element i, unchecked.
  const std::string& operator[](int32_t i) const { return m_elements[static_cast<size_t>(i)]; }
  std::string& operator[](int32_t i) { return m_elements[static_cast<size_t>(i)]; }
  // The number of elements, the extra-info element included.
  int32_t NumElts() const { return static_cast<int32_t>(m_elements.size()); }
  // The last element, or the core's shared empty string when there is none.
  const std::string& GetFileName() const;
  // True when the last element is extra information, not a name.
  bool HasExtraInfo() const { return m_extraInfo; }

  // Removes every element and clears the extra-info flag.
  void Clear();
  // Takes the other's elements and flag.
  ZvErr Copy(const QualifiedName& other);
  // Inserts before element max(pos, 0) when pos is below the element count;
  // any other position appends.
  ZvErr Insert(const std::string& name, int32_t pos);
  ZvErr Insert(const unsigned char* pstr, int32_t pos);
  ZvErr InsertStringBuffer(const char* bytes, uint32_t length, int32_t pos);
  // Appends the text as the extra-info element and sets the flag.
  ZvErr SetExtraInfo(const std::string& info);
  // Removes element i, clamped to the elements there are; an empty name
  // stays empty.
  void Delete(int32_t i);
  // Puts the first (other's count - n) elements of `other` in front of this
  // name's elements; 1 when n exceeds the other's count.
  ZvErr Prepend(const QualifiedName& other, uint32_t n);
  // Room for n elements; 1 for a negative count or one no name could need.
  ZvErr Reserve(int32_t n);

  // Same count and every element equal: byte for byte, without case, or by
  // the platform's file-name rules. The extra-info flag is not compared.
  bool Equal(const QualifiedName& other) const;
  bool EqualNC(const QualifiedName& other) const;
  bool EqualFS(const QualifiedName& other) const;
  // Both names have at least n elements and their first n are equal by the
  // platform's file-name rules.
  bool EqualNEltsFS(const QualifiedName& other, int32_t n) const;
  // The first element that differs decides (-1 or 1, bytes unsigned, a
  // shorter element first); otherwise this count minus the other's.
  int32_t Compare(const QualifiedName& other) const;
  int32_t CompareNC(const QualifiedName& other) const;
  int32_t CompareFS(const QualifiedName& other) const;

  // Replaces the elements by those of a text delimited by ':' (a double
  // '::' counts as one delimiter; a trailing delimiter adds nothing).
  ZvErr FromDelimitedName(const std::string& text);
  // A null long string is the empty text.
  ZvErr FromDelimitedName(const LStr* text);
  // The same, refusing (1) an empty element or one that begins or ends with
  // white space; the elements before it stay.
  ZvErr FromDelimitedNameWithSanityCheck(const std::string& text);
  // The elements joined by ':'.
  ZvErr ToDelimitedName(std::string* out) const;

  // I32 count, then each element as a Pascal string (at most 255 bytes; a
  // longer element is cut); an extra-info element is written with a NUL
  // in front. Returns the writer's status.
  ZvErr Flatten(QXDataWriter* writer) const;
  // Appends the elements read to those present; returns the reader's status.
  ZvErr UnFlatten(QXDataReader* reader);
  // The bytes Flatten writes for `version`.
  uint32_t GetFlatSize(uint32_t version) const;

  static const QualifiedName& kEmpty();
  static const std::string kDoubleDelimiter;

 private:
  ZvErr Parse(const std::string& text, bool sanityCheck);

  std::vector<std::string> m_elements;
  bool m_extraInfo;
};

// Appends [QualifiedName "<delimited form>"] to a report.
void ToDebugStream(DebugStream& ds, const QualifiedName& name);
