#pragma once
// Lets tests make CameraFile::write's writes fail, which a real file cannot be
// made to do reliably when the tests run as root.

#include <sys/types.h>

namespace cams::testing {

using PwriteFunction = ssize_t (*)(int fd, const void *buf, size_t count, off_t offset);

// Replaces the pwrite that CameraFile::write uses; nullptr restores ::pwrite.
void setPwriteFunction(PwriteFunction fn);

} // namespace cams::testing
