#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "base/ErrorText.h"
#include "engine/LogoCandidate.h"
#include "engine/Zorvelin_Main.h"
#include "platform/error/PrintableText.h"
#include "platform/rtl/ErrorReport.h"
#include "workshop/Commands.h"
#include "workshop/HostFile.h"
#include "workshop/LogoCheck.h"
#include "workshop/ReportText.h"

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

std::string VerdictText(const FileVerdict& verdict) {
    if (!verdict.chosen)
        return "not chosen: " + verdict.passedOverBecause;
    const logo::LogoReading& reading = verdict.reading;
    if (reading.problem != logo::LogoProblem::None)
        return "chosen, but it would not show well: " + ProblemInUserWords(reading, verdict.size);
    if (reading.image.firstAnimatedEntry == 0)
        return "chosen, a good logo, still";
    return "chosen, a good logo, animated from entry " +
           std::to_string(reading.image.firstAnimatedEntry);
}

// Standard output, where the report goes as it is made. A report that cannot be written is no
// report: the first failed write ends the command with the reason.
class ReportOutput {
  public:
    ReportOutput() {
        // A closed standard output would be taken by the next file the command opens, and the
        // report would go into that file.
        if (fcntl(STDOUT_FILENO, F_GETFD) < 0)
            Fail(errno);
    }

    void Write(std::string_view text) const {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
            Fail(errno);
    }

    void Finish() const {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            Fail(errno);
    }

  private:
    [[noreturn]] static void Fail(int error) {
        throw std::runtime_error("check: cannot write the report: " + base::ErrorReason(error));
    }
};

// Files that cannot be looked at are reported as errors whatever the report's form.
void PrintError(const ReportOutput& output, const FileVerdict& verdict) {
    if (!verdict.error)
        return;
    output.Finish();
    platform::ReportError("zorvelin-logo", verdict.path + ": " + *verdict.error);
}

// One line a file that could be looked at.
class TextReport {
  public:
    explicit TextReport(const ReportOutput& output) : output_(output) {}

    void Add(const FileVerdict& verdict) {
        if (!verdict.error)
            output_.Write(platform::PrintableText(verdict.path + ": " + VerdictText(verdict)) +
                          "\n");
    }
    void Close(bool) {}

  private:
    const ReportOutput& output_;
};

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
    const logo::LogoReading& reading = verdict.reading;
    if (!verdict.chosen) {
        PutText(file, "passedOverBecause", verdict.passedOverBecause);
        if (verdict.maskTakes)
            file["problem"] = QString::fromUtf8(logo::ProblemName(reading.problem));
        return file;
    }
    file["problem"] = QString::fromUtf8(logo::ProblemName(reading.problem));
    if (reading.problem != logo::LogoProblem::None) {
        file["message"] = QString::fromStdString(logo::ProblemText(reading));
        return file;
    }
    file["firstAnimatedEntry"] = static_cast<qint64>(reading.image.firstAnimatedEntry);
    return file;
}

// A document's text with every line indented.
std::string Indented(const QByteArray& text, std::string_view indent) {
    std::string result;
    std::size_t start = 0;
    while (start < static_cast<std::size_t>(text.size())) {
        const qsizetype end = text.indexOf('\n', static_cast<qsizetype>(start));
        const std::size_t stop = end < 0 ? static_cast<std::size_t>(text.size()) : std::size_t(end);
        result += indent;
        result.append(text.constData() + start, stop - start);
        result += '\n';
        start = stop + 1;
    }
    return result;
}

// The members of an object as they stand inside the document's outer object: the object's text
// without its braces.
std::string Members(const QJsonObject& object) {
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    const qsizetype first = text.indexOf('\n') + 1;
    const qsizetype last = text.lastIndexOf('}');
    return text.sliced(first, last - first).toStdString();
}

// One JSON document, written a file at a time: the check's settings, "files" with one object a
// file, and "good" at the end, once every file is known.
class JsonReport {
  public:
    JsonReport(const ReportOutput& output, const LogoCheck& check) : output_(output) {
        QJsonObject settings;
        PutText(settings, "maskList", check.maskList());
        settings["minimumSize"] = static_cast<qint64>(LogoMinSize);
        settings["maximumSize"] = static_cast<qint64>(LogoMaxSize - 1);
        std::string members = Members(settings);
        members.pop_back();
        output_.Write("{\n" + members + ",\n    \"files\": [");
    }

    void Add(const FileVerdict& verdict) {
        std::string text = Indented(QJsonDocument(VerdictJson(verdict)).toJson(), "        ");
        text.pop_back();
        output_.Write((empty_ ? "\n" : ",\n") + text);
        empty_ = false;
    }

    void Close(bool good) {
        output_.Write(std::string(empty_ ? "" : "\n    ") +
                      "],\n    \"good\": " + (good ? "true" : "false") + "\n}\n");
    }

  private:
    const ReportOutput& output_;
    bool empty_ = true;
};

// Checks every path and hands each verdict to the report as soon as it is made.
template <typename Report>
bool CheckInto(Report& report, const ReportOutput& output, const LogoCheck& check,
               const std::vector<std::string>& paths) {
    bool good = true;
    for (const std::string& path : paths) {
        check.CheckArgument(path, [&](const FileVerdict& verdict) {
            good = good && (verdict.good() || !verdict.counts);
            report.Add(verdict);
            PrintError(output, verdict);
        });
    }
    report.Close(good);
    output.Finish();
    return good;
}

// The check reads one logo after another into fresh buffers of about 128 KB each. Left to itself
// the allocator hands them back to the system at every file and faults them in again at the
// next, which costs ten times the reading; keeping up to a few megabytes for reuse avoids that.
void KeepFreedBuffersForTheNextFile() {
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

} // namespace

int Check(Arguments arguments) {
    const CheckOptions options = ParseCheckArguments(arguments);
    KeepFreedBuffersForTheNextFile();
    const ReportOutput output;
    const LogoCheck check(SavedLogoFileMask());
    bool good;
    if (options.json) {
        JsonReport report(output, check);
        good = CheckInto(report, output, check, options.paths);
    } else {
        TextReport report(output);
        good = CheckInto(report, output, check, options.paths);
    }
    return good ? 0 : 1;
}

} // namespace workshop
