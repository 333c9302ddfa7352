/*
 * Packs a write's cluster numbers into sorted runs, expands them again, and carries the record as
 * one line of text in both directions. Reading the text checks each run's separator, count and
 * range, and one bad run refuses the whole record.
 */
#include "platform/disk/InFlightRecord.h"

#include <algorithm>
#include <sstream>

namespace platform::disk {

InFlightRecord InFlightRecord::Of(uint32_t volumeSerial, const std::vector<uint32_t>& clusters) {
    std::vector<uint32_t> sorted = clusters;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    InFlightRecord record{volumeSerial, {}};
    for (uint32_t cluster : sorted) {
        // Needs the sorted, duplicate-free list: 5, 6, 7, 9 becomes {5, 3} and {9, 1}, while a
        // repeated 7 would open a second run for the same cluster.
        if (!record.runs.empty() && record.runs.back().first + record.runs.back().count == cluster)
            ++record.runs.back().count;
        else
            record.runs.push_back({cluster, 1});
    }
    return record;
}

std::vector<uint32_t> InFlightRecord::Clusters() const {
    std::vector<uint32_t> clusters;
    for (const ClusterRun& run : runs)
        for (uint32_t i = 0; i < run.count; ++i)
            clusters.push_back(run.first + i);
    return clusters;
}

std::string InFlightRecord::ToText() const {
    std::ostringstream text;
    text << std::hex << volumeSerial << std::dec;
    for (const ClusterRun& run : runs)
        text << ' ' << run.first << '+' << run.count;
    return text.str();
}

std::optional<InFlightRecord> InFlightRecord::FromText(const std::string& text) {
    std::istringstream in(text);
    InFlightRecord record;
    // Only the serial is hexadecimal; without the switch back to decimal the runs would be
    // misread.
    if (!(in >> std::hex >> record.volumeSerial >> std::dec))
        return std::nullopt;
    ClusterRun run;
    char plus = 0;
    while (in >> run.first >> plus >> run.count) {
        // The sum is taken in 64 bits, as a 32-bit one could wrap and pass.
        if (plus != '+' || run.count == 0 || run.first + uint64_t{run.count} > 0x10000000)
            return std::nullopt;
        record.runs.push_back(run);
    }
    if (!in.eof())
        return std::nullopt;
    return record;
}

} // namespace platform::disk
