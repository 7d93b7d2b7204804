#pragma once
// The seams of the camera file's tests are those of the one table of
// system calls.
#include "syscalls_testing.h"
