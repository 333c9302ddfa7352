#pragma once

// The REGEDIT4 text of one hive, as a Windows 9x registry editor reads and writes it: text in,
// tree out, and back. No file access: the caller reads and writes the bytes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/registry/ERegistryException.h"
#include "platform/registry/Hive.h"

namespace platform::registry {

// A hive text that cannot be read, with where and why: "<source>:<line>: <reason>".
class RegFileError : public ERegistryException {
  public:
    RegFileError(std::string_view source, std::size_t line, std::string_view reason);

    std::size_t line() const { return line_; }
    const std::string& reason() const { return reason_; }

  private:
    std::size_t line_;
    std::string reason_;
};

// Reads a hive whose keys all lie under rootName (such as "HKEY_LOCAL_MACHINE"); the tree's root
// is that root key. source names the text in errors. Raises RegFileError on the first line that
// cannot be read.
Key ReadRegFile(std::string_view text, std::string_view rootName, std::string_view source);

// The REGEDIT4 text of a tree: CR LF line ends, keys depth first in name order, each written when
// it has values or no subkeys.
std::string WriteRegFile(const Key& root, std::string_view rootName);

// Takes the next piece of the text; false stops the writing.
using TextSink = std::function<bool(std::string_view)>;

// The same text handed to sink piece by piece, in order. Returns false when sink stopped it.
bool WriteRegFile(const Key& root, std::string_view rootName, const TextSink& sink);

} // namespace platform::registry
