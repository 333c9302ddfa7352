/*
 * Makes byte strings fit for one console line or for JSON, leaving UTF-8 text readable.
 */
#include "workshop/ReportText.h"

#include <cstdio>

#include <QByteArray>

namespace workshop {

std::string Printable(const std::string& path) {
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        // Four characters and the terminating null: a newline becomes \x0a.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        text += escaped;
    }
    return text;
}

void PutText(QJsonObject& object, const QString& key, const std::string& text) {
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const QString unicode = QString::fromUtf8(bytes);
    object[key] = unicode;
    // Decoding loses invalid bytes, so the way back differs, as for a lone byte ff.
    if (unicode.toUtf8() != bytes)
        object[key + "Bytes"] = QString::fromLatin1(bytes.toHex());
}

} // namespace workshop
