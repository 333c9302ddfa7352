#pragma once

#include <span>
#include <stdexcept>
#include <string>

// The commands of zorvelin-logo, the companion program that makes, checks, shows and restores
// logo files and tells the state of the machine. Each takes the arguments after its name and
// returns the exit status; a failure that ends the command is thrown with a message for the user,
// which the program prints as "zorvelin-logo: <message>" and ends with status 1.

namespace workshop {

using Arguments = std::span<const std::string>;

// Arguments the command cannot take: the program adds a pointer to --help.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

int Make(Arguments arguments);
int Check(Arguments arguments);
int Show(Arguments arguments);
int Restore(Arguments arguments);
int Status(Arguments arguments);

} // namespace workshop
