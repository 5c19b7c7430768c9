// The one exception class of the core library, and the conversion of any
// standard exception into it inside a catch block.
//
// Path and string routines throw QXExcept; the exported operations of the
// libraries catch it and return its code as their status.
#pragma once

#include <cstdint>
#include <exception>

#include "zorvik/StackChain.h"
#include "zorvik/ZvErr.h"

class QXExcept : public std::exception {
 public:
  static constexpr int32_t kDetailSize = 128;
  static constexpr int32_t kFileSize = 32;
  static constexpr int32_t kMessageSize = 256;

  // A null detail or file is taken as empty. The call chain of the maker is
  // recorded here.
  QXExcept(ZvErr error, const char* detail, const char* file, int32_t line);
  QXExcept(const QXExcept& other);
  QXExcept& operator=(const QXExcept& other);
  ~QXExcept() override;

  // "QXExcept. Err=<code>, File=<file>, Line=<line>, Detail='<detail>'"
  const char* what() const noexcept override;
  virtual ZvErr GetError() const;
  virtual const char* GetFile() const;
  virtual int32_t GetLine() const;
  virtual const char* GetDetail() const;
  virtual StackChain& GetStackChain();
  virtual const StackChain& GetStackChain() const;

 private:
  ZvErr m_error;
  char m_detail[kDetailSize];
  char m_file[kFileSize];  // the path's last 31 characters when it is longer
  int32_t m_line;
  char m_message[kMessageSize];
  StackChainFS<16> m_chain;
};

// To be called only inside a catch block: rethrows the exception being
// handled and returns a QXExcept for it. std::bad_alloc gives 2, std::bad_cast
// and any other std::exception 42 (each with the given file and line); a
// QXExcept comes back as a copy. Anything else is reported and rethrown.
QXExcept GetExceptionInCatch_FileAndLine(const char* file, int32_t line);
