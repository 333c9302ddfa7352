#pragma once

#include <string>

#include <QJsonObject>
#include <QString>

// How the commands' reports show names, which may hold any bytes.
namespace workshop {

// A path for one line of text: control characters, which would break the line, as \xNN.
std::string Printable(const std::string& path);

// A byte string for JSON, whose strings are Unicode: bytes that are not UTF-8 become U+FFFD,
// and the object then also gets the exact bytes in hexadecimal under "<key>Bytes".
void PutText(QJsonObject& object, const QString& key, const std::string& text);

} // namespace workshop
