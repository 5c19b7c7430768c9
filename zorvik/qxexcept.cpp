// QXExcept: status code, detail, source position, ready-made message and the
// call chain of its maker; and the folding of standard exceptions into it.
#include "zorvik/QXExcept.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>

#include "zorvik/DebugStream.h"

namespace {

// Builds exception objects that carry an error code, a detail text, a shortened source file name,
// a line, a preformatted message and a call chain recorded when the object is made. Fixed-size
// buffers hold the texts, and copying duplicates them all. Inside a catch handler,
// GetExceptionInCatch_FileAndLine rethrows whatever is being handled and turns standard exceptions
// into QXExcept objects.
void CopyCut(char* dest, size_t size, const char* text) { std::snprintf(dest, size, "%s", text ? text : ""); }

}  // namespace

QXExcept::QXExcept(ZvErr error, const char* detail, const char* file, int32_t line)
    : m_error(error), m_line(line) {
  CopyCut(m_detail, sizeof m_detail, detail);
  // The end of a long path names the file; its start is the same everywhere.
  const char* f = file ? file : "";
  size_t len = std::strlen(f);
  // Keeps only the last kFileSize-1 characters so the terminator fits; if kFileSize were 32, a
  // 40-character path would skip its first 9.
  if (len >= static_cast<size_t>(kFileSize)) f += len - (kFileSize - 1);
  CopyCut(m_file, sizeof m_file, f);
  std::snprintf(m_message, sizeof m_message, "QXExcept. Err=%d, File=%s, Line=%d, Detail='%s'", static_cast<int>(m_error),
                m_file, static_cast<int>(m_line), m_detail);
  m_chain.Record(0);
}

// A copy records no new chain; operator= carries over the maker's chain.
QXExcept::QXExcept(const QXExcept& other) : std::exception(other) { *this = other; }

QXExcept& QXExcept::operator=(const QXExcept& other) {
  if (this == &other) return *this;
  std::exception::operator=(other);
  m_error = other.m_error;
  std::memcpy(m_detail, other.m_detail, sizeof m_detail);
  std::memcpy(m_file, other.m_file, sizeof m_file);
  m_line = other.m_line;
  std::memcpy(m_message, other.m_message, sizeof m_message);
  m_chain = other.m_chain;
  return *this;
}

QXExcept::~QXExcept() = default;

const char* QXExcept::what() const noexcept { return m_message; }
ZvErr QXExcept::GetError() const { return m_error; }
const char* QXExcept::GetFile() const { return m_file; }
int32_t QXExcept::GetLine() const { return m_line; }
const char* QXExcept::GetDetail() const { return m_detail; }
StackChain& QXExcept::GetStackChain() { return m_chain; }
const StackChain& QXExcept::GetStackChain() const { return m_chain; }

QXExcept GetExceptionInCatch_FileAndLine(const char* file, int32_t line) {
  try {
    // Must run inside a catch handler; otherwise throw with no active exception terminates. The
    // derived types come before std::exception so they are matched first.
    throw;
  } catch (const std::bad_alloc&) {
    return QXExcept(kOutOfMemory, "converted from std::bad_alloc", file, line);
  } catch (const std::bad_cast&) {
    return QXExcept(kGenericFailure, "converted from std::bad_cast", file, line);
  } catch (const QXExcept& e) {
    // The original file, line and chain are kept, and the caller's file and line are ignored.
    return e;
  } catch (const std::exception&) {
    return QXExcept(kGenericFailure, "converted from std::exception", file, line);
  } catch (...) {
    DebugStream ds(__FILE__, __LINE__, kDbgError, 0xb3d38fa6);
    ds << "GetExceptionInCatch() called from inside catch(...) -- " << (file ? file : "") << " Line " << line;
    ds.Process();
    // Unknown exception types are logged, then rethrown unchanged.
    throw;
  }
}
