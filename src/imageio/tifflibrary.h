// libtiff, loaded the first time a TIFF is read or written: it and the libraries it needs (zstd,
// lzma, Lerc, jbig, deflate) cost every start of the program about a millisecond when linked.
#pragma once

#include <tiffio.h>

#define TOMAREL_TIFF_FUNCTIONS(X)                                                                                      \
    X(ClientOpenExt) X(Close) X(ComputeTile) X(GetField) X(GetFieldDefaulted) X(GetStrileByteCountWithErr)            \
    X(GetStrileOffsetWithErr) X(IsTiled) X(NumberOfDirectories) X(NumberOfStrips) X(NumberOfTiles)                   \
    X(OpenOptionsAlloc) X(OpenOptionsFree) X(OpenOptionsSetErrorHandlerExtR) X(OpenOptionsSetMaxSingleMemAlloc)       \
    X(OpenOptionsSetWarningHandlerExtR) X(RGBAImageOK) X(ReadEncodedStrip) X(ReadEncodedTile)                        \
    X(ReadRGBAImageOriented) X(ScanlineSize64) X(SetDirectory) X(SetErrorHandler) X(SetField) X(SetWarningHandler)    \
    X(TileRowSize64) X(TileSize64) X(WriteDirectory) X(WriteEncodedStrip) X(WriteRawStrip)

// The functions the TIFF codec calls, by their names without the TIFF prefix.
struct TiffLibrary {
#define TOMAREL_TIFF_POINTER(name) decltype(&::TIFF##name) name = nullptr;
    TOMAREL_TIFF_FUNCTIONS(TOMAREL_TIFF_POINTER)
#undef TOMAREL_TIFF_POINTER
};

// The loaded library; UnsupportedPicture ("TIFF") with the loader's reason when it cannot be loaded.
const TiffLibrary& tiffLibrary();
