#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/disk/ByteDevice.h"
#include "platform/disk/DiskError.h"

// A large device that costs only what is used: the fuzzer's bytes at its start, zeros after
// them, and what is written kept sector by sector. It lets a short input stand for the start of
// a volume of many megabytes, as a FAT32 volume must be.
class SparseDevice : public platform::disk::ByteDevice {
  public:
    SparseDevice(const uint8_t* data, size_t size, uint64_t deviceSize)
        : data_(data), dataSize_(size), size_(std::max<uint64_t>(deviceSize, size)) {}

    uint64_t size() const override { return size_; }
    const std::string& name() const override { return name_; }
    void Sync() override {}

    void Read(uint64_t offset, std::span<uint8_t> buffer) override {
        if (!platform::disk::FitsIn(offset, buffer.size(), size_))
            platform::disk::Fail(name_, "read outside the medium refused");
        // Sector by sector: a written sector from the map, else the input's bytes and zeros.
        for (size_t done = 0; done < buffer.size();) {
            const uint64_t at = offset + done;
            const size_t part = std::min<uint64_t>(512 - at % 512, buffer.size() - done);
            const auto sector = written_.find(at / 512);
            uint8_t* target = buffer.data() + done;
            if (sector != written_.end()) {
                std::memcpy(target, sector->second.data() + at % 512, part);
            } else {
                const size_t fromData =
                    at < dataSize_ ? std::min<uint64_t>(part, dataSize_ - at) : 0;
                std::memcpy(target, data_ + at, fromData);
                std::memset(target + fromData, 0, part - fromData);
            }
            done += part;
        }
    }

    void Write(uint64_t offset, std::span<const uint8_t> data) override {
        if (!platform::disk::FitsIn(offset, data.size(), size_))
            platform::disk::Fail(name_, "write outside the medium refused");
        for (size_t i = 0; i < data.size(); ++i) {
            const uint64_t at = offset + i;
            auto [sector, fresh] = written_.try_emplace(at / 512);
            if (fresh)
                for (uint64_t k = 0; k < 512; ++k)
                    sector->second[k] = ByteAt(at / 512 * 512 + k, false);
            sector->second[at % 512] = data[i];
        }
    }

  private:
    uint8_t ByteAt(uint64_t at, bool withWrites = true) const {
        if (withWrites) {
            const auto sector = written_.find(at / 512);
            if (sector != written_.end())
                return sector->second[at % 512];
        }
        return at < dataSize_ ? data_[at] : 0;
    }

    const uint8_t* data_;
    size_t dataSize_;
    uint64_t size_;
    std::string name_ = "fuzz";
    std::map<uint64_t, std::array<uint8_t, 512>> written_;
};
