// Scope holders of one pointer: the held object is deleted, released or
// array-deleted when the holder ends. Taking the holder's address hands out
// the slot itself, so that a function can store a new object into it.
#pragma once

#include "zorvik/DebugStream.h"

template <class P>
struct DefaultDeletor {
  void operator()(P p) const { delete p; }
};
template <class P>
struct ReleaseDeletor {
  void operator()(P p) const {
    if (p) p->Release();
  }
};
template <class P>
struct ArrayDeletor {
  void operator()(P p) const { delete[] p; }
};

template <class P, class Deleter = DefaultDeletor<P>>
class AutoDeletor {
 public:
  AutoDeletor() = default;
  explicit AutoDeletor(P p) : m_p(p) {}
  ~AutoDeletor() { Reset(); }
  AutoDeletor(const AutoDeletor&) = delete;
  AutoDeletor& operator=(const AutoDeletor&) = delete;

  P Get() const { return m_p; }
  P operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands the object over to the caller.
  P Detach() {
    P p = m_p;
    m_p = nullptr;
    return p;
  }
  void Reset(P p = nullptr) {
    if (m_p && m_p != p) Deleter()(m_p);
    m_p = p;
  }
  // The slot for an output argument. An object still held would be
  // overwritten and leak: that is reported and the object let go first.
  P* operator&() {
    if (m_p) {
      DbgReport(__FILE__, __LINE__, kDbgError, 0xd6f9f1e0, "AutoDeletor misuse");
      Reset();
    }
    return &m_p;
  }

 private:
  P m_p = nullptr;
};

template <class I, class Deleter = ReleaseDeletor<I*>>
class AutoRelease : public AutoDeletor<I*, Deleter> {
 public:
  using AutoDeletor<I*, Deleter>::AutoDeletor;
};

template <class T, class Deleter = ArrayDeletor<T*>>
class AutoArray : public AutoDeletor<T*, Deleter> {
 public:
  using AutoDeletor<T*, Deleter>::AutoDeletor;
  T& operator[](size_t i) const { return this->Get()[i]; }
};
