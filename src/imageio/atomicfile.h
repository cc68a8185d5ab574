// The one way every file of the program is written: beside its target, then renamed into place.
#pragma once

#include "bytesink.h"

#include <functional>
#include <string>

// Writes the bytes that produce() puts into its sink to path, so that the file at path is either the
// old one or the whole new one, never a part. A link is followed and its final target replaced; an
// existing file keeps its permission bits, and one the running user may not write (access(2)) is
// refused untouched. A new file gets 0666 less the umask. Any failure, of produce() too, throws
// FileCreateError with the path and the system's reason and leaves no temporary file behind.
void writeFileAtomically(const std::string& path, const std::function<void(ByteSink&)>& produce);
