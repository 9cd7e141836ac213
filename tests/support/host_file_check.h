// Checks of the host's file services: one that holds on every host
// (host_file_check.cpp), and two that each host does its own way
// (host_file_check_posix.cpp, host_file_check_win32.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "image/host/host_file.h"
#include "tests/support/pe_builder.h"

// A view lost to the host poisons only itself: opening `path` again gives a
// view that reads. The file is one that ImageImporting made, whose e_lfanew
// is 0x80.
void ExpectTheNextViewStartsAfresh(const std::string& path);

// Makes every page of `file`'s view unreadable, as a file that shrank or
// storage that went away would, then touches its first byte through the
// view, which must fail.
void LoseTheViewAndRead(const HostFile& file, const std::string& path);

// Checks that nothing of `path` is still held by this process: no handle,
// descriptor or mapping.
void ExpectNothingHeld(const std::string& path);

// What this process holds that a listing could leave behind, each by its
// name: descriptors or handles, mappings or views, and what meets a lost
// page's fault (POSIX: SIGBUS's action and mask; Windows: the process heap,
// which holds the vectored handlers). Equal before and after listings that
// left nothing behind.
using Holdings = std::map<std::string, std::int64_t>;
Holdings WhatTheProcessHolds();

// From a sink, while `path`, which holds `image`, is listed: loses the
// view's pages as this host loses them (the file cut to nothing; on
// Windows, an in-page error raised at the view, found by its bytes).
void LoseTheViewBeingListed(const std::string& path, const Bytes& image);

// From a sink, while `path` is listed: changes the file as this host lets
// another program change it (its size; on Windows, whose share mode keeps
// writers out, its last write time, which moves its change time).
void ChangeTheFileBeingListed(const std::string& path);
