#pragma once

#include <string>
#include <string_view>

#include <QString>
#include <QStringView>

#include "base/Utf8.h"

// Path bytes as the window toolkit's text and back, by the one UTF-8 codec: every
// host name, UTF-8 or not, shows as text and turns back into the same bytes. The windows and the
// workshop convert paths and names only through these two.

inline QString PathString(std::string_view bytes) {
    return QString::fromStdU16String(base::PathToUtf16(bytes));
}

inline std::string PathBytes(QStringView text) {
    return base::PathFromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<std::size_t>(text.size())));
}
