#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a write has in flight on a volume: the clusters that a death between its steps could
// leave belonging to no file (the new content's and the old chain's). The caller keeps the
// record somewhere durable from the moment the volume hands it over until the write is done, and
// hands a record left by a killed run to FatVolume::FinishInFlight.
namespace platform::disk {

struct ClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const ClusterRun&) const = default;
};

struct InFlightRecord {
    uint32_t volumeSerial = 0; // the volume's serial number, so that a record meets its volume
    std::vector<ClusterRun> runs;
    bool operator==(const InFlightRecord&) const = default;

    // Runs of consecutive numbers from a list of clusters.
    static InFlightRecord Of(uint32_t volumeSerial, const std::vector<uint32_t>& clusters);
    std::vector<uint32_t> Clusters() const;

    // One line of text, "serial first+count first+count ..." in hexadecimal and decimal, and back.
    std::string ToText() const;
    static std::optional<InFlightRecord> FromText(const std::string& text);
};

// Where the volume hands a record over: Begin before the first change that could leave clusters
// of no file, End once the write is complete.
class InFlightJournal {
  public:
    virtual ~InFlightJournal() = default;
    virtual void Begin(const InFlightRecord& record) = 0;
    virtual void End() = 0;
};

} // namespace platform::disk
