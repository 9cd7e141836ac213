// How the POSIX host opens its file: a regular file only, and nothing else
// even for a moment (see doc/design.md, section "Opening only a regular file").
// Each way returns a descriptor open for reading, kNotRegular when the path
// names something other than a regular file, or -1 when it cannot be opened.
#pragma once

inline constexpr int kNoPinning = -2;
inline constexpr int kNotRegular = -3;

// OpenPinnedRegularFile, or OpenLookedAtRegularFile where that gives kNoPinning.
int OpenRegularFile(const char* path);

// Pins the named file with O_PATH, checks it there, and reopens that same file
// through /proc/self/fd, so a name swapped meanwhile changes nothing.
// kNoPinning without O_PATH or /proc, or with no descriptor left for the reopen.
int OpenPinnedRegularFile(const char* path);

// stat, a non-blocking open, fstat: something swapped in between the two
// looks is opened before it is refused.
int OpenLookedAtRegularFile(const char* path);
