#pragma once
// Lets tests make CameraFile's writes, syncs and lock fail or stop part-way,
// which a real file cannot be made to do reliably when the tests run as root
// (or without a file system that refuses locks).

#include <sys/types.h>

namespace cams::testing {

using PwriteFunction = ssize_t (*)(int fd, const void *buf, size_t count, off_t offset);

// Replaces the pwrite that CameraFile uses on the camera file (writes and
// rollbacks, and the restore of an interrupted write); nullptr restores
// ::pwrite.
void setPwriteFunction(PwriteFunction fn);

// Replaces the pwrite of the write journal's content; nullptr restores
// ::pwrite.
void setJournalPwriteFunction(PwriteFunction fn);

// What a sync call makes durable.
enum class SyncTarget {
    CameraFile, // fdatasync of the camera file
    Journal,    // fsync of the journal
    Folder,     // fsync of the folder that holds (or held) the journal
};
using SyncFunction = int (*)(SyncTarget target, int fd);

// Replaces every sync of a write and of a recovery; nullptr restores
// fdatasync for the camera file and fsync for the others.
void setSyncFunction(SyncFunction fn);

using FlockFunction = int (*)(int fd, int operation);

// Replaces the flock that CameraFile::open uses; nullptr restores ::flock.
void setFlockFunction(FlockFunction fn);

} // namespace cams::testing
