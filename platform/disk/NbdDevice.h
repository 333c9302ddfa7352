#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk/ByteDevice.h"

// The disk inside an image of a format that QEMU's own driver reads (qcow2, VDI, VMDK, VHDX, …),
// served by a qemu-nbd of our own on a private socket and read and written through libnbd.
// Nothing of the format is known here; the image stays in its format.
//
// The connection is made when the disk is first used and closed again once it has not been used
// for a moment, so that qemu-nbd holds QEMU's lock on the image only while the program reads or
// writes it: a window that merely stands open never keeps a virtual machine from starting. A
// Hold keeps the connection through a write whose steps must not let a machine in between. A
// connection takes our own turn on the image first (ImageTurn): a write waits for another of our
// programs that has it, a read goes on beside that program. While a machine holds the image, it
// is read beside it (qemu-nbd --read-only --force-share), as a raw image is, and every write is
// refused.
namespace platform::disk {

class QemuConnection;

class NbdDevice : public ByteDevice {
  public:
    // The image at `path`, of the qemu-img format `format` ("qcow2"); `readOnly` serves it so.
    // Connects at once, so that an image qemu-nbd cannot open is refused here: in use by a
    // virtual machine (InUseByVirtualMachine), qemu-nbd or libnbd missing (naming the package
    // to install), or qemu-nbd's own words.
    // `leakMark`, when given, is a file of ours that is there while a qemu-nbd of ours may write
    // the image and has not yet let it go: found when a connection is made, the clusters that
    // a killed qemu-nbd leaked are given back first (`qemu-img check -r leaks`).
    NbdDevice(std::string path, std::string format, std::string formatName, bool readOnly,
              std::string leakMark = {});
    ~NbdDevice() override;

    uint64_t size() const override { return size_; }
    void Read(uint64_t offset, std::span<uint8_t> buffer) override;
    void Write(uint64_t offset, std::span<const uint8_t> data) override;
    // An NBD flush, which qemu-nbd makes an fdatasync of the image.
    void Sync() override;
    const std::string& name() const override { return path_; }

    // The files besides the image that its format reads (a VMDK's extents, a backing file), as
    // qemu-nbd opened them when the device was made.
    const std::vector<std::string>& filesBehind() const { return filesBehind_; }

    // Whether the image can be written now: no other program holds QEMU's lock on it. The
    // connection made to tell is the one the write goes through.
    bool Writable();

    // Sends the writes kept back, without waiting for the medium to hold them: for a writer that
    // next takes the image file's state as the one its own writes left.
    void Send();

    // Ends the connection now (flushed first); the next use makes a new one.
    void Disconnect();

    class Hold {
      public:
        explicit Hold(NbdDevice& device);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

      private:
        NbdDevice& device_;
    };

  private:
    // The connection, made if there is none (or made again to write through one that only
    // reads); called with the mutex held.
    QemuConnection& Connection(bool forWriting);
    void Touch();
    // Ends the connection, flushed first when something was written since the last flush;
    // called with the mutex held.
    void Drop();
    const std::vector<uint8_t>& Chunk(QemuConnection& connection, uint64_t index, uint64_t last);
    void ReadChunks(QemuConnection& connection, uint64_t offset, std::span<uint8_t> buffer);
    // Sends the writes kept back; `durable` when they must be on the medium once sent. Returns
    // whether they are, so that no flush is needed.
    bool SendPending(QemuConnection& connection, bool durable);
    void CloseWhenIdle();

    std::string path_;
    std::string format_;
    std::string formatName_;
    std::string leakMark_;
    bool readOnly_;
    int owner_; // the process that made the connection
    uint64_t size_ = 0;
    uint64_t block_ = 512;
    std::vector<std::string> filesBehind_;

    std::mutex mutex_;
    // On the heap, so that a copy made by fork can leave it behind with the waiting thread.
    std::unique_ptr<std::condition_variable> changed_ = std::make_unique<std::condition_variable>();
    std::unique_ptr<QemuConnection> connection_;
    std::map<uint64_t, std::vector<uint8_t>> chunks_;  // read while connected, by index
    std::map<uint64_t, std::vector<uint8_t>> pending_; // blocks written, not yet sent, by index
    std::chrono::steady_clock::time_point lastUse_;
    int holds_ = 0;
    bool unflushed_ = false; // written since the last flush
    bool ending_ = false;
    std::thread idle_;
};

} // namespace platform::disk
