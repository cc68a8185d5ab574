// What the floor programs share: a whole file read into memory (empty when it cannot be read).
#pragma once

#include <cstdio>
#include <vector>

inline std::vector<unsigned char> slurp(const char* path)
{
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path, "rb")) {
        unsigned char chunk[1 << 16];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}
