#pragma once
// Lets tests make CameraFile::write's writes and CameraFile::open's lock
// fail, which a real file cannot be made to do reliably when the tests run
// as root (or without a file system that refuses locks).

#include <sys/types.h>

namespace cams::testing {

using PwriteFunction = ssize_t (*)(int fd, const void *buf, size_t count, off_t offset);

// Replaces the pwrite that CameraFile::write uses; nullptr restores ::pwrite.
void setPwriteFunction(PwriteFunction fn);

using FlockFunction = int (*)(int fd, int operation);

// Replaces the flock that CameraFile::open uses; nullptr restores ::flock.
void setFlockFunction(FlockFunction fn);

} // namespace cams::testing
