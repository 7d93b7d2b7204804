#pragma once
// Typed ways into the one table of system calls (syscalls.h) for tests that
// make the camera file's writes, syncs and lock fail or stop part-way, which
// a real file cannot be made to do reliably when the tests run as root (or
// without a file system that refuses locks). Each setter replaces one entry
// for the calls of one kind; nullptr puts the system's call back.

#include "syscalls.h"

#include <sys/types.h>

namespace cams::testing {

using PwriteFunction = ssize_t (*)(int fd, const void *buf, size_t count, sys::Off offset);

// The pwrite of the camera file (writes and rollbacks, and the restore of
// an interrupted write).
void setPwriteFunction(PwriteFunction fn);

// The pwrite of the write journal's content.
void setJournalPwriteFunction(PwriteFunction fn);

using SyncTarget = sys::Target;
using SyncFunction = int (*)(SyncTarget target, int fd);

// Every sync of a camera file, a journal or a folder (not those of a saved
// file or its temporary).
void setSyncFunction(SyncFunction fn);

using FlockFunction = int (*)(int fd, int operation);

// Every flock.
void setFlockFunction(FlockFunction fn);

} // namespace cams::testing
