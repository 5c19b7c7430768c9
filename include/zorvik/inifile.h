// The INI-file library: reads an INI file into an ordered document of
// sections, keys and comment lines, lets the caller query and change it, and
// writes it back so that comments, blank lines and order survive. It works on
// bytes in the system code page; names compare without case (ASCII) and
// without the blanks at their ends unless the document is case-sensitive.
//
// Results are integers: 1 or 0 for success as said per function, negative
// codes (kIni...) for failures. The preferences-file store is its user.
#pragma once

#include <cstdint>

struct IniDocument;

// Read options.
inline constexpr uint32_t kIniReadEmptyValues = 0x01;
inline constexpr uint32_t kIniReadStripDoubleQuotes = 0x02;
inline constexpr uint32_t kIniReadStripSingleQuotes = 0x04;
inline constexpr uint32_t kIniReadColonAndOrphanKeys = 0x08;
inline constexpr uint32_t kIniReadKeepComments = 0x10;

// Write options.
inline constexpr uint32_t kIniWriteUtf8Bom = 0x01;
inline constexpr uint32_t kIniWriteSafeSave = 0x02;
inline constexpr uint32_t kIniWriteTempInFolder = 0x04;
inline constexpr uint32_t kIniWriteSpacedEquals = 0x08;
inline constexpr uint32_t kIniWriteComments = 0x10;
inline constexpr uint32_t kIniWriteFlush = 0x20;

// Failure results.
inline constexpr int32_t kIniErrSeek = -1;
inline constexpr int32_t kIniErrWidthTooSmall = -2;
inline constexpr int32_t kIniErrUnicodeFile = -3;
inline constexpr int32_t kIniErrNoFileName = -4;
inline constexpr int32_t kIniErrTempCreate = -5;
inline constexpr int32_t kIniErrEmptyName = -6;
inline constexpr int32_t kIniErrNoMemory = -12;
inline constexpr int32_t kIniErrNotWritable = -13;
inline constexpr int32_t kIniErrNoFile = -22;
inline constexpr int32_t kIniErrWrite = -28;
inline constexpr int32_t kIniErrOpenRead = -5001;
inline constexpr int32_t kIniErrRead = -5002;
inline constexpr int32_t kIniErrNoTempName = -5003;
inline constexpr int32_t kIniErrOpenWrite = -5004;
inline constexpr int32_t kIniErrSplitChar = -5021;

// The longest line a file may hold (bytes, without its line end). Longer
// lines make the load fail with kIniErrRead instead of growing the line
// buffer without bound.
inline constexpr int32_t kIniMaxLineLength = 1 << 20;

// A new empty document (sorted or not), or null when memory runs out.
IniDocument* IniDocumentNew(int32_t sorted);
// Frees the document and everything it holds; null allowed.
void IniDocumentFree(IniDocument* doc);

int32_t IniSetReadOptions(IniDocument* doc, uint32_t options);
// -5021 (nothing stored) for a split character outside 0 to 127; else 1.
// A line width of -1 means no limit; the split character 0 means none.
int32_t IniSetWriteOptions(IniDocument* doc, int32_t lineWidth, int32_t splitChar, uint32_t options);

// Reads the file (a Windows-form name) into the document; 0 on success.
int32_t IniLoadFile(IniDocument* doc, const char* fileName);
// Writes the document to the file; 0 on success.
int32_t IniSaveFile(IniDocument* doc, const char* fileName);
// -4 without a remembered file, -22 when it no longer exists, 1 when its
// last-write time differs from the remembered one, else 0.
int32_t IniFileChanged(IniDocument* doc);

// 1 and the value (owned by the document) when the key exists; 0 and null.
int32_t IniGetValue(IniDocument* doc, const char* section, const char* key, const char** value);
int32_t IniHasSection(IniDocument* doc, const char* section);
int32_t IniHasKey(IniDocument* doc, const char* section, const char* key);
int32_t IniSectionCount(IniDocument* doc);
// Positions count from 1; 0 when out of range.
int32_t IniSectionName(IniDocument* doc, int32_t position, const char** name);
int32_t IniKeyCount(IniDocument* doc, const char* section);
int32_t IniKeyName(IniDocument* doc, const char* section, int32_t position, const char** name);

// Sets a key's value (null means the empty text), making the section and the
// key when missing. quote: write the value in double quotes; escape: escape
// control characters, quotes and backslashes first. 1; -6 for an empty
// section or key name; -12 without memory.
int32_t IniSetValue(IniDocument* doc, const char* section, const char* key, const char* value, int32_t quote,
                    int32_t escape);
// 1 when a key was removed, 0 when there was none.
int32_t IniRemoveKey(IniDocument* doc, const char* section, const char* key);
// 1 when renamed, 0 when no section has the old name, -12 without memory.
int32_t IniRenameSection(IniDocument* doc, const char* oldName, const char* newName);
// Makes the document sorted and sorts its sections and keys by name.
int32_t IniSort(IniDocument* doc);
