/*
 * Computes SHA-256 over data that arrives in pieces of any size. Add cuts the stream into 64-byte
 * blocks and keeps the remainder in the object; Block folds a block into the eight state words by
 * one of two routines, chosen by a flag that all digests in the process share. Both routines read
 * and leave the state in the same order, a to h, so they are interchangeable from block to block.
 * HexDigest pads by way of Add itself and then prints the state, which is why an object gives one
 * digest.
 */
#include "base/Sha256.h"

#include <algorithm>
#include <array>
#include <cstdio>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace base {

namespace {

// The round constants of FIPS 180-4, in round order. ProcessorBlock loads them four at a time, so
// they must stay adjacent 32-bit words.
constexpr std::array<std::uint32_t, 64> RoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Rotates to the right. The count must lie between 1 and 31, since 0 would shift by the full 32
// bits, which is undefined.
constexpr std::uint32_t Rotate(std::uint32_t value, int bits) {
    return value >> bits | value << (32 - bits);
}

// One block, in plain C++.
void PortableBlock(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    // The first sixteen words are the block read as big-endian: the bytes 61 62 63 80 become
    // 0x61626380.
    std::array<std::uint32_t, 64> w{};
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t{block[4 * i]} << 24 | std::uint32_t{block[4 * i + 1]} << 16 |
               std::uint32_t{block[4 * i + 2]} << 8 | block[4 * i + 3];
    // Later words mix those 2, 7, 15 and 16 places back. The last term of s0 and s1 is a plain
    // shift, not a rotation; sums wrap at 32 bits, as the standard wants.
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ w[i - 15] >> 3;
        const std::uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ w[i - 2] >> 10;
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // These are copies, so state keeps its values from before the block for the addition at the
    // end.
    auto [a, b, c, d, e, f, g, h] = state;
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) +
                                 ((e & f) ^ (~e & g)) + RoundConstants[i] + w[i];
        const std::uint32_t t2 =
            (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // The order matters: each variable takes its neighbour's old value, so e must be set
        // before d is overwritten, and a last.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> added = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < state.size(); ++i)
        state[i] += added[i];
}

#if defined(__x86_64__)
// One block with the processor's SHA extensions, which digest a block several times faster. The
// state is held as the instructions want it: ABEF and CDGH.
__attribute__((target("sha,sse4.1"))) void ProcessorBlock(std::array<std::uint32_t, 8>& state,
                                                          const std::uint8_t* block) {
    // Reverses the bytes within each 32-bit word, because message words are big-endian and the
    // processor is little-endian.
    const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Names give the lanes from the highest down. The second load really holds EFGH at first; abef
    // takes its upper half before the blend turns it into CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[0])), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<__m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, cdab, 0xF0);
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    // Four rounds a group; message words 16 and on are made four at a time from earlier ones.
    __m128i words[4];
    // The four vectors form a ring of the last sixteen message words. Groups 0 to 3 load the
    // block; groups 3 to 14 each finish the vector for the following group, which makes words 16
    // to 63.
    for (int group = 0; group < 16; ++group) {
        __m128i& current = words[group % 4];
        __m128i& next = words[(group + 1) % 4];
        __m128i& previous = words[(group + 3) % 4];
        if (group < 4)
            current = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * group)), byteOrder);
        __m128i message = _mm_add_epi32(
            current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&RoundConstants[4 * group])));
        // Does two rounds with the lower two words of message. Two rounds turn the old ABEF into
        // the new CDGH, so the variables swap roles here and swap back in the second call, after
        // the upper words were moved down.
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
        if (group >= 3 && group <= 14) {
            next = _mm_add_epi32(next, _mm_alignr_epi8(current, previous, 4));
            next = _mm_sha256msg2_epu32(next, current);
        }
        message = _mm_shuffle_epi32(message, 0x0E);
        abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        // Starts the vector that is finished three groups later. It must come after the alignment
        // above, which still needs previous unchanged.
        if (group >= 1 && group <= 12)
            previous = _mm_sha256msg1_epu32(previous, current);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
    // Undoes the arrangement from the start, so that state again holds a to d and then e to h in
    // memory.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Asked of the processor itself: not every compiler's __builtin_cpu_supports knows "sha".
bool ProcessorHasShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // ProcessorBlock uses SSE4.1 as well as the SHA instructions, so both must be reported.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_SSE4_1))
        return false;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_SHA);
}
#else
// Lets Block compile unchanged on other processors; the flag stays false there.
void ProcessorBlock(std::array<std::uint32_t, 8>& state, const std::uint8_t* block) {
    PortableBlock(state, block);
}

bool ProcessorHasShaInstructions() {
    return false;
}
#endif

// Set during static initialisation and read for each block without a lock, so it should change
// just while no other thread digests.
bool useProcessor = ProcessorHasShaInstructions();

} // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Asking for false always succeeds; asking for true without the instructions leaves the portable
// routine in use and returns false.
bool Sha256::UseProcessorInstructions(bool use) {
    useProcessor = use && ProcessorHasShaInstructions();
    return useProcessor == use;
}

void Sha256::Block(const std::uint8_t* block) {
    if (useProcessor)
        ProcessorBlock(state_, block);
    else
        PortableBlock(state_, block);
}

// With 10 bytes pending, 100 new ones give 54 to complete the block and leave 46 pending.
void Sha256::Add(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    // Whole blocks are digested where they lie; only the pieces around them are gathered.
    if (pendingSize_ > 0) {
        const std::size_t taken = std::min(bytes.size(), pending_.size() - pendingSize_);
        std::copy_n(bytes.begin(), taken, pending_.begin() + static_cast<long>(pendingSize_));
        pendingSize_ += taken;
        bytes = bytes.subspan(taken);
        // Without this return the copy at the end would overwrite the gathered bytes from the
        // front.
        if (pendingSize_ < pending_.size())
            return;
        Block(pending_.data());
        pendingSize_ = 0;
    }
    for (; bytes.size() >= pending_.size(); bytes = bytes.subspan(pending_.size()))
        Block(bytes.data());
    std::copy(bytes.begin(), bytes.end(), pending_.begin());
    pendingSize_ = bytes.size();
}

// The bit count is taken first because the padding passes through Add and raises length_ too. For
// "abc" that is 24: 0x80 follows, then 52 zeros up to position 56, then the count in eight
// big-endian bytes, which completes the block. With 60 bytes pending the zeros run on into a
// second block.
std::string Sha256::HexDigest() {
    const std::uint64_t bits = length_ * 8;
    const std::uint8_t one = 0x80;
    Add({&one, 1});
    const std::uint8_t zero = 0;
    while (pendingSize_ != 56)
        Add({&zero, 1});
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<std::uint8_t>(bits >> shift);
        Add({&byte, 1});
    }
    std::string text;
    for (const std::uint32_t word : state_) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", word);
        text += hex;
    }
    return text;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.Add(bytes);
    return digest.HexDigest();
}

} // namespace base
