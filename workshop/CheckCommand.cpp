#include <cstdio>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "engine/LogoCandidate.h"
#include "engine/Zorvelin_Main.h"
#include "workshop/Commands.h"
#include "workshop/LogoCheck.h"

namespace workshop {
namespace {

struct CheckOptions {
    bool json = false;
    std::vector<std::string> paths;
};

CheckOptions ParseCheckArguments(Arguments arguments) {
    CheckOptions options;
    bool optionsEnd = false;
    for (const std::string& argument : arguments) {
        if (optionsEnd || !argument.starts_with("-") || argument == "-")
            options.paths.push_back(argument);
        else if (argument == "--")
            optionsEnd = true;
        else if (argument == "--json")
            options.json = true;
        else
            throw UsageError("check: unknown option '" + argument + "'");
    }
    if (options.paths.empty())
        throw UsageError("check needs a PATH");
    return options;
}

// A path for one line of text: control characters, which would break the line, as \xNN.
std::string Printable(const std::string& path) {
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            text += c;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        text += escaped;
    }
    return text;
}

std::string VerdictText(const FileVerdict& verdict) {
    if (!verdict.chosen)
        return "not chosen: " + verdict.passedOverBecause;
    const logo::LogoReading& reading = verdict.reading;
    if (reading.problem != logo::LogoProblem::None)
        return "chosen, but it would not show well: " + logo::ProblemText(reading);
    if (reading.image.firstAnimatedEntry == 0)
        return "chosen, a good logo, still";
    return "chosen, a good logo, animated from entry " +
           std::to_string(reading.image.firstAnimatedEntry);
}

void PrintText(const std::vector<FileVerdict>& verdicts) {
    for (const FileVerdict& verdict : verdicts) {
        if (!verdict.error)
            std::printf("%s: %s\n", Printable(verdict.path).c_str(), VerdictText(verdict).c_str());
    }
}

// Files that cannot be looked at are reported as errors whatever the output's form.
void PrintErrors(const std::vector<FileVerdict>& verdicts) {
    std::fflush(stdout);
    for (const FileVerdict& verdict : verdicts) {
        if (verdict.error)
            std::fprintf(stderr, "zorvelin-logo: %s: %s\n", Printable(verdict.path).c_str(),
                         verdict.error->c_str());
    }
}

// A byte string for JSON, whose strings are Unicode: bytes that are not UTF-8 become U+FFFD,
// and the object then also gets the exact bytes in hexadecimal under "<key>Bytes".
void PutText(QJsonObject& object, const QString& key, const std::string& text) {
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const QString unicode = QString::fromUtf8(bytes);
    object[key] = unicode;
    if (unicode.toUtf8() != bytes)
        object[key + "Bytes"] = QString::fromLatin1(bytes.toHex());
}

QJsonObject VerdictJson(const FileVerdict& verdict) {
    QJsonObject file;
    PutText(file, "path", verdict.path);
    file["good"] = verdict.good();
    file["counts"] = verdict.counts;
    if (verdict.error) {
        file["error"] = QString::fromStdString(*verdict.error);
        return file;
    }
    file["size"] = static_cast<qint64>(verdict.size);
    file["chosen"] = verdict.chosen;
    if (!verdict.chosen) {
        PutText(file, "passedOverBecause", verdict.passedOverBecause);
        return file;
    }
    const logo::LogoReading& reading = verdict.reading;
    file["problem"] = QString::fromUtf8(logo::ProblemName(reading.problem));
    if (reading.problem != logo::LogoProblem::None) {
        file["message"] = QString::fromStdString(logo::ProblemText(reading));
        return file;
    }
    file["firstAnimatedEntry"] = static_cast<qint64>(reading.image.firstAnimatedEntry);
    return file;
}

void PrintJson(const LogoCheck& check, const std::vector<FileVerdict>& verdicts, bool good) {
    QJsonObject document;
    PutText(document, "maskList", check.maskList());
    document["minimumSize"] = static_cast<qint64>(LogoMinSize);
    document["maximumSize"] = static_cast<qint64>(LogoMaxSize - 1);
    QJsonArray files;
    for (const FileVerdict& verdict : verdicts)
        files.append(VerdictJson(verdict));
    document["files"] = files;
    document["good"] = good;
    const QByteArray text = QJsonDocument(document).toJson(QJsonDocument::Indented);
    std::fwrite(text.data(), 1, static_cast<std::size_t>(text.size()), stdout);
}

} // namespace

int Check(Arguments arguments) {
    const CheckOptions options = ParseCheckArguments(arguments);
    const LogoCheck check(SavedLogoFileMask());
    std::vector<FileVerdict> verdicts;
    for (const std::string& path : options.paths) {
        for (FileVerdict& verdict : check.CheckArgument(path))
            verdicts.push_back(std::move(verdict));
    }
    bool good = true;
    for (const FileVerdict& verdict : verdicts)
        good = good && (verdict.good() || !verdict.counts);
    if (options.json)
        PrintJson(check, verdicts, good);
    else
        PrintText(verdicts);
    PrintErrors(verdicts);
    return good ? 0 : 1;
}

} // namespace workshop
