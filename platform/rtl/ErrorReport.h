#pragma once

#include <string_view>

namespace platform {

// The one way Zorvelin's programs write a message to standard error: "<program>: <text>" and a
// line end, the text shown by PrintableText, so that no name in it reaches the terminal as
// control characters, and written whole in one write.
void ReportError(std::string_view program, std::string_view text);

} // namespace platform
