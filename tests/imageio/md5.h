// A small MD5 for comparing decoded pictures with known digests in the tests.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// Computes an MD5 digest over bytes that arrive in pieces of whatever size. Input collects in a
// 64-byte block, and each full block is folded into four 32-bit state words that carry over to the
// next. The final call pads through the same update path, so it changes the state: take the digest
// once, after the last input, and use a new object for another message.
class Md5 {
public:
    void update(std::span<const std::uint8_t> bytes)
    {
        for (const std::uint8_t b : bytes) {
            // Between calls m_fill stays in 0 to 63, so this index is in range and a partial block
            // waits for the next call.
            m_block[m_fill++] = b;
            if (m_fill == 64) {
                transform();
                m_fill = 0;
            }
        }
        m_length += bytes.size();
    }

    std::string hex()
    {
        // Taken before the padding, because the update() calls below add to m_length too.
        const std::uint64_t bits = m_length * 8;
        const std::uint8_t one = 0x80;
        update({&one, 1});
        const std::uint8_t zero = 0;
        // Leaves exactly 8 bytes for the length. With 3 bytes pending, the 0x80 makes 4 and 52
        // zeros follow; with 60 pending, the zeros first complete that block and then run to 56 in
        // another.
        while (m_fill != 56)
            update({&zero, 1});
        std::array<std::uint8_t, 8> tail{};
        for (std::size_t i = 0; i < 8; ++i)
            tail[i] = static_cast<std::uint8_t>(bits >> (8 * i));
        // These 8 bytes fill the block, so update() runs the last transform() before m_state is
        // read.
        update(tail);
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (const std::uint32_t word : m_state)
            for (int i = 0; i < 4; ++i) {
                // Lowest byte first: a word 0x67452301 prints as 01234567.
                const auto byte = static_cast<std::uint8_t>(word >> (8 * i));
                text += digits[byte >> 4];
                text += digits[byte & 15];
            }
        return text;
    }

private:
    // c must be 1 to 31, since a shift by 32 is undefined; the table r holds 4 to 23.
    static std::uint32_t rotl(std::uint32_t x, unsigned c) { return x << c | x >> (32 - c); }

    void transform()
    {
        static constexpr std::uint32_t k[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static constexpr unsigned r[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        std::uint32_t w[16];
        // Built by shifts, the words are little-endian on any host.
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = std::uint32_t{m_block[4 * i]} | std::uint32_t{m_block[4 * i + 1]} << 8 |
                   std::uint32_t{m_block[4 * i + 2]} << 16 | std::uint32_t{m_block[4 * i + 3]} << 24;
        std::uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
        for (std::size_t i = 0; i < 64; ++i) {
            std::uint32_t f = 0;
            std::size_t g = 0;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                // The odd factor makes the 16 steps use each word once: i = 16, 17, 18 take words
                // 1, 6, 11.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // d is saved before it is overwritten; a takes it only after the sum below has used
            // the old a.
            const std::uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + k[i] + w[g], r[i]);
            a = next;
        }
        m_state[0] += a;
        m_state[1] += b;
        m_state[2] += c;
        m_state[3] += d;
    }

    std::array<std::uint32_t, 4> m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_fill = 0;
    std::uint64_t m_length = 0;
};
