// How the POSIX host opens the file it is given: only a regular file is
// opened, and nothing else even for a moment, since opening has effects of
// its own on other kinds of file (a writer waiting on a FIFO is let
// through, a watchdog device starts its timer, a tape rewinds, a serial
// line raises its modem lines). Each way returns a descriptor open for
// reading, kNotRegular when the path names something other than a regular
// file, or -1 when it cannot be opened.
#pragma once

// The way this host takes: OpenPinnedRegularFile where the host has both
// O_PATH and /proc, else OpenLookedAtRegularFile.
int OpenRegularFile(const char* path);

// Pins the file that the name leads to with an O_PATH descriptor, which
// opens nothing, looks at it there, and opens that same file for reading
// through /proc/self/fd, so that a name swapped meanwhile changes nothing.
// kNoPinning where the host has no O_PATH or no /proc, or where no
// descriptor is left for the reopen besides the pin's.
inline constexpr int kNoPinning = -2;
inline constexpr int kNotRegular = -3;
int OpenPinnedRegularFile(const char* path);

// Looks at the name, opens it in a way that never blocks, and looks at what
// was opened. A name swapped between the look and the open for something
// other than a regular file is opened before it is refused: the window that
// the pinned way closes.
int OpenLookedAtRegularFile(const char* path);
