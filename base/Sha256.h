#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace base {

// SHA-256 over bytes given piece by piece, for data that is digested as it streams past (a file
// hashed while it is copied).
class Sha256 {
  public:
    Sha256();
    void Add(std::span<const std::uint8_t> bytes);
    // The digest of everything added, as 64 lower-case hexadecimal digits. Ends the object's use.
    std::string HexDigest();

    // Whether digests use the processor's SHA instructions where it has them (the default);
    // for tests, which check both ways. False when the processor cannot do as asked.
    static bool UseProcessorInstructions(bool use);

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t length_ = 0;
};

// The SHA-256 digest (FIPS 180-4) of a byte string, as 64 lower-case hexadecimal digits: enough
// to tell whether a file still holds the bytes the program wrote there.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

} // namespace base
