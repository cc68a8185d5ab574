// Names of results and of the pictures a front end accepts.
#pragma once

#include "codec.h"
#include "job.h"

#include <optional>
#include <string>
#include <string_view>

namespace workflow {

// The name that stands for standard input as an input and for standard output as an output.
inline constexpr std::string_view standardStream = "-";

// The result's path for input: output.path when given ("-" for standard output), else output.folder
// (or the folder of input, as written, with its separator), then the prefix, then input's file name.
std::string outputPath(const std::string& input, const Output& output = {});

// The result's path when its format differs from the source's: the picture extension of the
// default name replaced by extension (appended where the name has none).
std::string outputPath(const std::string& input, const Output& output, std::string_view extension);

// Whether a file name has an extension the window opens (.bmp .png .jpg .jpeg .webp .tif .tiff in
// any case); the content decides the format once the file is read.
bool hasPictureExtension(std::string_view path);

// The format a file name's picture extension names, if it names one this build writes.
std::optional<ImageFormat> formatOfExtension(std::string_view path);

} // namespace workflow
