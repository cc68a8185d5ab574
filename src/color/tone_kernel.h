// The toning kernel body, written once in the operations of tone_vec128.h and compiled by each vector
// level for its own target; with tone_vec256.h the same body runs on two blocks side by side.
#pragma once

// Each including file has already included <immintrin.h> and tone_levels.h, set its level's target
// and included tone_vec128.h (and tone_vec256.h). The anonymous namespace keeps the copies of
// different levels apart. A block is 16 pixels per 128-bit half; rows end in a 128-bit block and a
// scratch block for the last pixels.

namespace {

template <class Vec>
constexpr int halvesOf = static_cast<int>(sizeof(Vec) / 16);

// Luma is (627049 R + 1231028 G + 239075 B + 2^20) >> 21. Each coefficient is split as
// 64 * high + low, so that both halves fit the signed 16-bit factors of pmaddwd: the high sum is
// below 2^23 and the low sum below 2^15, and 64 * high + low + 2^20 < 2^29 stays exact in 32 bits.
constexpr int highR = 9797, lowR = 41;
constexpr int highG = 19234, lowG = 52;
constexpr int highB = 3735, lowB = 35;
static_assert(64 * highR + lowR == 627049 && 64 * highG + lowG == 1231028 && 64 * highB + lowB == 239075);
static_assert(lowR < 64 && lowG < 64 && lowB < 64 && highG < 32768);
static_assert(255LL * (627049 + 1231028 + 239075) + (1 << 20) < (1LL << 31));

// Lumas of the four pixels whose bytes start at `first`, first + step, ... of each 128-bit half, as
// 32-bit words.
template <int first, int step, class Vec>
inline Vec luma4(Vec v)
{
    constexpr std::int8_t f = first, s = step, z = -1;
    // R and G of each pixel as two 16-bit lanes, and B beside a zero lane.
    static constexpr Bytes16 rg = {f + 2,         z, f + 1,         z, f + s + 2,     z, f + s + 1,     z,
                                   f + 2 * s + 2, z, f + 2 * s + 1, z, f + 3 * s + 2, z, f + 3 * s + 1, z};
    static constexpr Bytes16 b = {f, z, z, z, f + s, z, z, z, f + 2 * s, z, z, z, f + 3 * s, z, z, z};
    const Vec pairs = shuffle(v, broadcast<Vec>(rg));
    const Vec blue = shuffle(v, broadcast<Vec>(b));
    const Vec high = add32(multiplyAddPairs16(pairs, splat32<Vec>(highG << 16 | highR)),
                           multiplyAddPairs16(blue, splat32<Vec>(highB)));
    const Vec low = add32(multiplyAddPairs16(pairs, splat32<Vec>(lowG << 16 | lowR)),
                          multiplyAddPairs16(blue, splat32<Vec>(lowB)));
    return shiftRight32<21>(add32(add32(shiftLeft32<6>(high), low), splat32<Vec>(1 << 20)));
}

// Each luma of a 16-pixel block three times over, for the three parts of the block.
constexpr Bytes16 lumaThrice[3] = {{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
                                   {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
                                   {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

// The gathered table words of four pixels, 0x00RRGGBB each, packed into their 12 bytes.
constexpr Bytes16 packWords = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1};

// The fourth byte of each 4-byte pixel, and the low byte of each 32-bit luma word three times.
constexpr Bytes16 fourthBytes = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
constexpr Bytes16 lumaWordThrice = {0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1};

// What one block needs of the plan, loaded once per row.
template <class Vec>
struct ToneLanes {
    explicit ToneLanes(const TonePlan& plan) : words(plan.words)
    {
        for (int j = 0; j < 3; ++j) {
            add[j] = broadcast<Vec>(plan.add + 16 * j);
            sub[j] = broadcast<Vec>(plan.sub + 16 * j);
        }
        add4 = broadcast<Vec>(plan.add4);
        sub4 = broadcast<Vec>(plan.sub4);
        blend = broadcast<Vec>(plan.blend);
        halfBlend = broadcast<Vec>(plan.halfBlend);
    }
    Vec add[3], sub[3], add4, sub4, blend, halfBlend;
    const std::uint32_t* words;
};

// (orig * (256 - w) + toned * w + 128) >> 8 in every byte, for a weight w of 1..255 given as the byte
// pairs (256 - w, w): pmaddubsw of the pairs with (orig - 128, toned - 128) stays within 16 bits,
// and pmulhrsw by 128 adds the 128 and shifts by 8.
template <class Vec>
inline Vec mix(Vec orig, Vec toned, Vec weights)
{
    const Vec bias = splat8<Vec>(-128);
    const Vec round = splat16<Vec>(128);
    const Vec o = bitXor(orig, bias);
    const Vec t = bitXor(toned, bias);
    const Vec low = multiplyRoundHigh16(multiplyAddPairs8(weights, interleaveLow8(o, t)), round);
    const Vec high = multiplyRoundHigh16(multiplyAddPairs8(weights, interleaveHigh8(o, t)), round);
    return bitXor(packSigned16(low, high), bias);
}

// The same for an even weight w given as the byte pairs (128 - w / 2, w / 2), which fit pmaddubsw's
// signed factors beside the unsigned bytes themselves: (orig * (128 - w / 2) + toned * w / 2 + 64) >> 7
// is the same value, and pmulhrsw by 256 adds the 64 and shifts by 7.
template <class Vec>
inline Vec mixEven(Vec orig, Vec toned, Vec halfWeights)
{
    const Vec round = splat16<Vec>(256);
    const Vec low = multiplyRoundHigh16(multiplyAddPairs8(interleaveLow8(orig, toned), halfWeights), round);
    const Vec high = multiplyRoundHigh16(multiplyAddPairs8(interleaveHigh8(orig, toned), halfWeights), round);
    return packUnsigned16(low, high);
}

enum class Blend { None, Odd, Even };

template <Blend blend, class Vec>
inline Vec blended(Vec orig, Vec toned, const ToneLanes<Vec>& lanes)
{
    if constexpr (blend == Blend::Odd)
        return mix(orig, toned, lanes.blend);
    else if constexpr (blend == Blend::Even)
        return mixEven(orig, toned, lanes.halfBlend);
    else
        return toned;
}

// Tones the 16 pixels of 3 bytes (48 bytes) per half at p in place: by table words gathered at the
// lumas, or (offsets) by the lumas themselves with each channel's offset added with saturation.
template <class Vec, bool gather, Blend blend>
inline void toneBlock3(std::uint8_t* p, const ToneLanes<Vec>& lanes)
{
    Vec in[3];
    for (int j = 0; j < 3; ++j)
        loadPart(p, 16 * j, in[j]);

    // Pixels 0-3 start at byte 0 of in[0], 4-7 at byte 12 of in[0], 8-11 at byte 8 of in[1] and 12-15
    // at byte 4 of in[2].
    const Vec y[4] = {luma4<0, 3>(in[0]), luma4<0, 3>(alignRight<12>(in[1], in[0])),
                      luma4<0, 3>(alignRight<8>(in[2], in[1])), luma4<4, 3>(in[2])};
    Vec out[3];
    if constexpr (gather) {
        Vec g[4];
        for (int q = 0; q < 4; ++q)
            g[q] = shuffle(gather32(lanes.words, y[q]), broadcast<Vec>(packWords));
        out[0] = bitOr(g[0], shiftLeftBytes<12>(g[1]));
        out[1] = bitOr(shiftRightBytes<4>(g[1]), shiftLeftBytes<8>(g[2]));
        out[2] = bitOr(shiftRightBytes<8>(g[2]), shiftLeftBytes<4>(g[3]));
    } else {
        const Vec luma = packUnsigned16(packSigned32(y[0], y[1]), packSigned32(y[2], y[3]));
        for (int j = 0; j < 3; ++j)
            out[j] = subSaturated8(addSaturated8(shuffle(luma, broadcast<Vec>(lumaThrice[j])), lanes.add[j]),
                                   lanes.sub[j]);
    }
    for (int j = 0; j < 3; ++j)
        storePart(p, 16 * j, blended<blend>(in[j], out[j], lanes));
}

// Tones the 4 pixels of 4 bytes per half in each of the four vectors at p in place, keeping the fourth
// byte of every pixel.
template <class Vec, bool gather, Blend blend>
inline void toneBlock4(std::uint8_t* p, const ToneLanes<Vec>& lanes)
{
    const Vec fourth = broadcast<Vec>(fourthBytes);
    for (int q = 0; q < 4; ++q) {
        std::uint8_t* at = p + sizeof(Vec) * static_cast<std::size_t>(q);
        Vec in;
        load(at, in);
        const Vec y = luma4<0, 4>(in);
        Vec out;
        if constexpr (gather)
            out = gather32(lanes.words, y);
        else
            out = subSaturated8(addSaturated8(shuffle(y, broadcast<Vec>(lumaWordThrice)), lanes.add4), lanes.sub4);
        // Mixed with itself, the fourth byte stays as it is.
        out = bitOr(out, bitAnd(in, fourth));
        store(at, blended<blend>(in, out, lanes));
    }
}

// Whole blocks from the start of a row of pixels of `size` bytes; returns the pixels done.
template <int size, class Vec, bool gather, Blend blend>
inline int toneBlocks(std::uint8_t* row, int width, const TonePlan& plan)
{
    const ToneLanes<Vec> lanes(plan);
    constexpr int pixels = 16 * halvesOf<Vec>;
    int x = 0;
    for (; width - x >= pixels; x += pixels) {
        std::uint8_t* p = row + std::size_t{size} * static_cast<std::size_t>(x);
        if constexpr (size == 3)
            toneBlock3<Vec, gather, blend>(p, lanes);
        else
            toneBlock4<Vec, gather, blend>(p, lanes);
    }
    return x;
}

// Whole blocks, then the last pixels (fewer than 16) in a scratch block, so that no byte past the
// row is read or written.
template <int size, class Vec, bool gather, Blend blend>
inline void toneRowAs(std::uint8_t* row, int width, const TonePlan& plan)
{
    constexpr std::size_t pixelBytes = size;
    int x = toneBlocks<size, Vec, gather, blend>(row, width, plan);
    if constexpr (halvesOf<Vec> > 1)
        x += toneBlocks<size, __m128i, gather, blend>(row + pixelBytes * static_cast<std::size_t>(x), width - x, plan);
    if (x == width)
        return;
    alignas(16) std::uint8_t block[16 * pixelBytes] = {};
    std::uint8_t* rest = row + pixelBytes * static_cast<std::size_t>(x);
    const std::size_t bytes = pixelBytes * static_cast<std::size_t>(width - x);
    std::memcpy(block, rest, bytes);
    toneBlocks<size, __m128i, gather, blend>(block, 16, plan);
    std::memcpy(rest, block, bytes);
}

// Without a blend at weight 256, else with the blend of the weight's parity.
template <int size, class Vec, bool gather>
inline void toneRowBlended(std::uint8_t* row, int width, const TonePlan& plan)
{
    if (plan.weight == 256)
        toneRowAs<size, Vec, gather, Blend::None>(row, width, plan);
    else if (plan.weight % 2 == 0)
        toneRowAs<size, Vec, gather, Blend::Even>(row, width, plan);
    else
        toneRowAs<size, Vec, gather, Blend::Odd>(row, width, plan);
}

// The row loop for a plan: offsets or gathers, with or without a blend, chosen once per row.
template <int size, class Vec>
void toneRow(std::uint8_t* row, int width, const TonePlan& plan)
{
    if (plan.weight == 0)
        return;
    if (plan.hasOffsets)
        toneRowBlended<size, Vec, false>(row, width, plan);
    else
        toneRowBlended<size, Vec, true>(row, width, plan);
}

} // namespace
