// The libraries behind PNG, JPEG and WebP (and zlib, which the PNG writer deflates with), opened
// the first time a picture of theirs is read or written: linked, they and their own libraries cost
// every start of the program about half a millisecond, which a BMP job never needs. The codecs call the libraries' functions by their own
// names; codeclibraries.cpp defines those names and passes each call on to the loaded library.
#pragma once

enum class CodecLibrary { Png, Jpeg, Webp, WebpMux, WebpDemux, Zlib };

// The function name of library, which is opened (and stays open) on the first call. When the
// library cannot be opened or lacks the function: UnsupportedPicture (PNG, JPEG or WebP) with the
// loader's reason.
void* codecFunction(CodecLibrary library, const char* name);
