// The Win32 calls that the Windows host opens a file with, in a table that a
// test swaps to reach the fallbacks that no system it runs on takes: the
// redirection that cannot be turned off, the Sysnative retry.
#pragma once

#include <windows.h>

struct Win32OpenCalls {
  decltype(&CreateFileA) create_file;
  decltype(&Wow64DisableWow64FsRedirection) disable_redirection;
  decltype(&Wow64RevertWow64FsRedirection) revert_redirection;
  decltype(&GetCurrentDirectoryA) current_directory;
};

// The system's own calls, unless a test has put others in.
extern Win32OpenCalls g_win32_open_calls;
