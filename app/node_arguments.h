// The command's argument under node, as the bytes the caller gave.
#pragma once

#include <string>

// Puts in `bytes` the file name that the command line's `argument` stands
// for: its own bytes, which node may have decoded into another name. False
// when they cannot be had, and then no file is to be opened for it.
bool ArgumentBytes(const char* argument, std::string& bytes);
