#pragma once

#include <string>

// The one text of an errno value, as the C library words it ("No such file or directory"), in
// every message of the program that gives a system's reason.
namespace base {

std::string ErrorText(int error);
// The same text for the middle of a sentence, its first letter in lower case ("cannot read it:
// no such file or directory"), as the workshop's reports word their reasons.
std::string ErrorReason(int error);

} // namespace base
