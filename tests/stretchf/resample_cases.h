// What the resampler's test programs share: random pictures, their bytes, and the pairs of axis
// lengths they run through.
#pragma once

#include "bitmap.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

inline TBitmap randomBitmap(int width, int height, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    TBitmap bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int n = 0; n < 3 * width; ++n)
            row[n] = static_cast<std::uint8_t>(byte(generator));
    }
    return bitmap;
}

// All pixel bytes, rows from the top.
inline std::vector<std::uint8_t> pixels(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        bytes.insert(bytes.end(), row, row + 3 * bitmap.Width());
    }
    return bytes;
}

struct AxisCase {
    int source, destination; // along the pass's axis
};

// Every pair of lengths up to 17 (the vector loops' remainders and the blend-only sources), ratios
// near 1 and far from it, the 32-bit limits of the reduction and segments of 128 samples.
inline std::vector<AxisCase> axisCases()
{
    std::vector<AxisCase> cases;
    for (int s = 1; s <= 17; ++s)
        for (int d = 1; d <= 40; ++d)
            if (d != s)
                cases.push_back({s, d});
    const AxisCase wide[] = {
        {100, 99},   {99, 100},   {1000, 999},  {999, 1000}, {257, 256}, {256, 257},   {6000, 7},
        {6000, 1},   {3, 1000},   {2, 1000},    {4, 999},    {5, 77},    {6, 77},      {12800, 100},
        {12801, 100}, {32767, 256}, {32768, 256}, {1000, 8},  {1023, 8},  {256, 1024},  {1920, 3840},
        {6000, 256}, {4000, 256}, {640, 256},   {480, 256},  {21, 20},   {22, 20},     {47, 13},
    };
    cases.insert(cases.end(), std::begin(wide), std::end(wide));
    std::mt19937 generator(2024);
    std::uniform_int_distribution<int> length(2, 3000);
    for (int n = 0; n < 40; ++n) {
        const int s = length(generator);
        int d = length(generator);
        if (d == s)
            ++d;
        cases.push_back({s, d});
    }
    return cases;
}
