// The toning kernel body, written once in the operations of tone_vec128.h and compiled by each vector
// level for its own target; with tone_vec256.h the same body runs on two blocks side by side.
#pragma once

// Each including file has already included <immintrin.h> and tone_levels.h, set its level's target
// and included tone_vec128.h (and tone_vec256.h). The anonymous namespace keeps the copies of
// different levels apart.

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

// Four 32-bit luma words, pixels 4q .. 4q + 3 of each half in word q, packed into one byte each.
template <class Vec>
inline Vec packLumas(Vec y0, Vec y1, Vec y2, Vec y3)
{
    return packUnsigned16(packSigned32(y0, y1), packSigned32(y2, y3));
}

// Byte masks over a block of pixels of `size` bytes (blue, green, red, then a fourth byte when there
// are four): in part p of the block, mask[p][c] takes byte i from byte i / size of the source vector
// where the channel i % size is c, and mask[p][3] where it is any of blue, green and red; the other
// bytes are zero.
template <int size>
struct PixelMasks {
    Bytes16 mask[4][4];
};

template <int size>
constexpr PixelMasks<size> makePixelMasks()
{
    PixelMasks<size> masks{};
    for (int part = 0; part < 4; ++part)
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 16; ++n) {
                const int i = 16 * part + n;
                const bool taken = c == 3 ? i % size < 3 : i % size == c;
                masks.mask[part][c][static_cast<std::size_t>(n)] = static_cast<std::int8_t>(taken ? i / size : -1);
            }
    return masks;
}

template <int size>
constexpr PixelMasks<size> pixelMasks = makePixelMasks<size>();

// What one block needs of the plan, loaded once per row.
template <class Vec>
struct ToneLanes {
    explicit ToneLanes(const TonePlan& plan) : steps(plan.steps)
    {
        for (int j = 0; j < 3; ++j) {
            add[j] = broadcast<Vec>(plan.add + 16 * j);
            sub[j] = broadcast<Vec>(plan.sub + 16 * j);
        }
        add4 = broadcast<Vec>(plan.add4);
        sub4 = broadcast<Vec>(plan.sub4);
        blend = broadcast<Vec>(plan.blend);
    }
    Vec add[3], sub[3], add4, sub4, blend;
    const std::uint8_t (*steps)[16][16];
};

// Entry `luma` of each channel's table, for the 16 lumas of each half, in three vectors (blue, green,
// red). Sixteen shuffles per channel: the steps of one half of the table XOR together to the entry,
// since a shuffle gives zero where its index has the top bit set. Indices run down from the luma by 16
// per step; a luma in the other half starts at 0xFF, whose top bit stays set for all eight steps.
template <class Vec>
inline void lookUp(Vec luma, const std::uint8_t (*steps)[16][16], Vec (&tone)[3])
{
    const Vec sixteen = splat8<Vec>(16);
    const Vec low = bitOr(luma, topBitMask8(luma));
    const Vec lumaHigh = bitXor(luma, splat8<Vec>(-128));
    const Vec high = bitOr(lumaHigh, topBitMask8(lumaHigh));
    Vec index = low;
    for (int c = 0; c < 3; ++c)
        tone[c] = shuffle(broadcast<Vec>(steps[c][0]), index);
    for (int k = 1; k < 16; ++k) {
        index = k == 8 ? high : sub8(index, sixteen);
        for (int c = 0; c < 3; ++c)
            tone[c] = bitXor(tone[c], shuffle(broadcast<Vec>(steps[c][k]), index));
    }
}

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

// The three channel vectors of lookUp spread over the parts of a block of pixels of `size` bytes.
template <int size, class Vec>
inline Vec spreadTones(const Vec (&tone)[3], int part)
{
    const Bytes16(&mask)[4] = pixelMasks<size>.mask[part];
    return bitOr(bitOr(shuffle(tone[0], broadcast<Vec>(mask[0])), shuffle(tone[1], broadcast<Vec>(mask[1]))),
                 shuffle(tone[2], broadcast<Vec>(mask[2])));
}

// Tones the 16 pixels of 3 bytes (48 bytes) per half at p in place.
template <class Vec, bool lookup, bool blend>
inline void toneBlock3(std::uint8_t* p, const ToneLanes<Vec>& lanes)
{
    Vec in[3];
    for (int j = 0; j < 3; ++j)
        loadPart(p, 16 * j, in[j]);

    // Pixels 0-3 start at byte 0 of in[0], 4-7 at byte 12 of in[0], 8-11 at byte 8 of in[1] and 12-15
    // at byte 4 of in[2].
    const Vec luma = packLumas(luma4<0, 3>(in[0]), luma4<0, 3>(alignRight<12>(in[1], in[0])),
                               luma4<0, 3>(alignRight<8>(in[2], in[1])), luma4<4, 3>(in[2]));
    Vec tone[3];
    if constexpr (lookup)
        lookUp(luma, lanes.steps, tone);
    for (int j = 0; j < 3; ++j) {
        Vec out;
        if constexpr (lookup)
            out = spreadTones<3>(tone, j);
        else // each luma three times over, then the per-channel offsets with saturation
            out = subSaturated8(addSaturated8(shuffle(luma, broadcast<Vec>(pixelMasks<3>.mask[j][3])), lanes.add[j]),
                                lanes.sub[j]);
        storePart(p, 16 * j, blend ? mix(in[j], out, lanes.blend) : out);
    }
}

// Tones the 4 pixels of 4 bytes per half in each of the four vectors at p in place, keeping the fourth
// byte of every pixel.
template <class Vec, bool lookup, bool blend>
inline void toneBlock4(std::uint8_t* p, const ToneLanes<Vec>& lanes)
{
    constexpr std::size_t bytes = sizeof(Vec);
    Vec in[4], y[4];
    for (int q = 0; q < 4; ++q) {
        load(p + bytes * static_cast<std::size_t>(q), in[q]);
        y[q] = luma4<0, 4>(in[q]);
    }
    Vec tone[3];
    if constexpr (lookup)
        lookUp(packLumas(y[0], y[1], y[2], y[3]), lanes.steps, tone);
    static constexpr Bytes16 fourthByte = {0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, -1};
    static constexpr Bytes16 lumaByteThrice = {0, 0, 0, -1, 4, 4, 4, -1, 8, 8, 8, -1, 12, 12, 12, -1};
    const Vec fourth = broadcast<Vec>(fourthByte);
    for (int q = 0; q < 4; ++q) {
        Vec out;
        if constexpr (lookup)
            out = spreadTones<4>(tone, q);
        else // the low byte of each luma word, three times
            out = subSaturated8(addSaturated8(shuffle(y[q], broadcast<Vec>(lumaByteThrice)), lanes.add4), lanes.sub4);
        // The fourth byte mixes with itself to itself.
        out = bitOr(out, bitAnd(in[q], fourth));
        store(p + bytes * static_cast<std::size_t>(q), blend ? mix(in[q], out, lanes.blend) : out);
    }
}

// Whole blocks from the start of a row of pixels of `size` bytes; returns the pixels done.
template <int size, class Vec, bool lookup, bool blend>
inline int toneBlocks(std::uint8_t* row, int width, const TonePlan& plan)
{
    const ToneLanes<Vec> lanes(plan);
    constexpr int pixels = 16 * halvesOf<Vec>;
    int x = 0;
    for (; width - x >= pixels; x += pixels) {
        std::uint8_t* p = row + std::size_t{size} * static_cast<std::size_t>(x);
        if constexpr (size == 3)
            toneBlock3<Vec, lookup, blend>(p, lanes);
        else
            toneBlock4<Vec, lookup, blend>(p, lanes);
    }
    return x;
}

// Whole blocks, then the last pixels (fewer than 16) in a scratch block, so that no byte past the
// row is read or written.
template <int size, class Vec, bool lookup, bool blend>
inline void toneRowAs(std::uint8_t* row, int width, const TonePlan& plan)
{
    constexpr std::size_t pixelBytes = size;
    int x = toneBlocks<size, Vec, lookup, blend>(row, width, plan);
    if constexpr (halvesOf<Vec> > 1)
        x += toneBlocks<size, __m128i, lookup, blend>(row + pixelBytes * static_cast<std::size_t>(x), width - x, plan);
    if (x == width)
        return;
    alignas(16) std::uint8_t block[16 * pixelBytes] = {};
    std::uint8_t* rest = row + pixelBytes * static_cast<std::size_t>(x);
    const std::size_t bytes = pixelBytes * static_cast<std::size_t>(width - x);
    std::memcpy(block, rest, bytes);
    toneBlocks<size, __m128i, lookup, blend>(block, 16, plan);
    std::memcpy(rest, block, bytes);
}

// The row loop for a plan: table or offsets, with or without a blend, chosen once per row.
template <int size, class Vec>
void toneRow(std::uint8_t* row, int width, const TonePlan& plan)
{
    if (plan.weight == 0)
        return;
    const bool blend = plan.weight != 256;
    if (plan.hasOffsets && blend)
        toneRowAs<size, Vec, false, true>(row, width, plan);
    else if (plan.hasOffsets)
        toneRowAs<size, Vec, false, false>(row, width, plan);
    else if (blend)
        toneRowAs<size, Vec, true, true>(row, width, plan);
    else
        toneRowAs<size, Vec, true, false>(row, width, plan);
}

} // namespace
