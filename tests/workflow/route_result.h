// What a streamed route and the whole-raster path gave for one job, compared field by field.
#pragma once

#include "testpictures.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace routetest {

using testpictures::Bytes;

inline Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), {}};
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes and the notes, or the failure's text.
struct Result {
    bool failed = false;
    std::string failure;
    Bytes bytes;
    std::vector<std::string> notes;
    friend bool operator==(const Result&, const Result&) = default;
};

inline void PrintTo(const Result& result, std::ostream* out)
{
    if (result.failed)
        *out << "failure \"" << result.failure << "\"";
    else
        *out << result.bytes.size() << " bytes";
    for (const std::string& note : result.notes)
        *out << ", note \"" << note << "\"";
}

} // namespace routetest
