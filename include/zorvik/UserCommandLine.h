// The user command line: counting and splitting a command-line text into
// arguments, and the preferences file named after "-pref".
//
// An argument that begins with a double quote runs to the next double quote
// (or the end), any other to the next blank; tabs count as blanks and runs of
// blanks separate arguments. No escapes exist.
#pragma once

#include <cstdint>

#include "zorvik/ZvErr.h"

// How many arguments the text holds; 0 for null.
int32_t UserCommandLineCountArgs(const char* text);
// Turns every tab into a blank, then splits the text in place: each argument
// ends with a NUL where its closing character stood and its start goes into
// the next entry of argv (null argv: only walks). Returns the argument count.
int32_t UserCommandLineTokenize(char* text, char** argv);
// argc := the argument count + 1; argv: one block of the run-time library's
// heap holding the entries and a copy of the text; argv[0] is the program
// name, argv[1] to argv[argc - 1] point into the copy, and no null entry
// follows. A null text (or output) is refused with 1; 2 when the heap has no
// block; the outputs are then 0 and null.
ZvErr UserCommandLineSplit(const char* text, const char* programName, int32_t* argc, char*** argv);
// Gives the block of UserCommandLineSplit back (null allowed).
void UserCommandLineFree(char** argv);

// The preferences file named on the command line, or null: the override when
// set; else the saved arguments are scanned up to "--", and the argument after
// the last "-pref" wins.
const char* UserCommandLineFindPref();
// Saves the process's arguments for UserCommandLineFindPref (the caller keeps
// them alive); null or 0 forgets them.
void UserCommandLineSetArgs(int32_t argc, char** argv);
// Sets (or, with null, clears) the preference-file override; the caller keeps
// the text alive.
void UserCommandLineSetPrefOverride(const char* prefFile);
