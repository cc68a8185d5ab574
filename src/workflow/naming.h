// Names of results and of the pictures a front end accepts.
#pragma once

#include "job.h"

#include <string>
#include <string_view>

namespace workflow {

// The name that stands for standard input as an input and for standard output as an output.
inline constexpr std::string_view standardStream = "-";

// The result's path for input: output.path when given ("-" for standard output), else output.folder
// (or the folder of input, as written, with its separator), then the prefix, then input's file name.
std::string outputPath(const std::string& input, const Output& output = {});

// Whether a file name has an extension the window opens (".bmp" in any case); the content decides
// the format once the file is read.
bool hasPictureExtension(std::string_view path);

} // namespace workflow
