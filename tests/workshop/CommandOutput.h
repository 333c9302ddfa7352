#pragma once

#include <filesystem>
#include <fstream>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "LogoProgramRun.h"
#include "support/LogoFixtures.h"

// What the workshop's command tests put on the machine and read back from the program.
namespace testing_support {

// Writes a host file, its directories made first.
inline void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The command's JSON document; a failed test when the output is not one.
inline QJsonObject ParseJson(const LogoProgramResult& result) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(result.output), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " in:\n"
        << result.output;
    EXPECT_TRUE(document.isObject());
    return document.object();
}

} // namespace testing_support
