// What this build reads and writes pictures with, for --version and the About box.
#pragma once

#include <string>

// One line: every format with the library behind it and that library's version, such as
// "bmp (built in), png (libspng 0.7.3), jpeg (libjpeg-turbo 2.1.5), webp (libwebp 1.2.4), tiff (libtiff 4.5.0)".
std::string pictureLibraries();
