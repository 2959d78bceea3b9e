// The MIDI pipe input beside JUCE's inputs.
#include "standalone/pipe_midi_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qel {
namespace {

// Counts the data bytes after a status. For example, 0x93 gives 2, 0xC3 and 0xD5 give 1 (both mask
// to 0xC0), and 0xB0 masks to 0xA0 and gives 2. Among system bytes, 0xF1 and 0xF3 give 1, 0xF2
// gives 2 and every other one gives 0.
int dataBytesOf(uint8_t status) noexcept
{
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 1 : 2; // program change and channel pressure take one
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

// Wraps the system inputs and adds one input named kMidiPipeInputName, read from a path by its own
// thread. Every other name is passed to the system inputs unchanged.
class PipeMidiInputs final : public MidiInputs {
public:
    PipeMidiInputs(std::unique_ptr<MidiInputs> system, std::string path)
        : system_(std::move(system)), path_(std::move(path))
    {
    }

    // The reader thread is joined here, before mutex_ and callbacks_, which it uses, are destroyed
    // after this body.
    ~PipeMidiInputs() override { stopReading(); }

    std::vector<std::string> names() const override
    {
        std::vector<std::string> result = system_->names();
        result.emplace_back(kMidiPipeInputName);
        return result;
    }

    bool isEnabled(const std::string& name) const override
    {
        // The pipe counts as enabled while its reader thread is joinable. A reader that stopped at
        // a plain file's end stays joinable until stopReading joins it.
        return name == kMidiPipeInputName ? reader_.joinable() : system_->isEnabled(name);
    }

    void setEnabled(const std::string& name, bool enabled) override
    {
        if (name != kMidiPipeInputName)
            return system_->setEnabled(name, enabled);
        if (enabled)
            startReading();
        else
            stopReading();
    }

    void addCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        if (name != kMidiPipeInputName)
            return system_->addCallback(name, callback);
        // The reader thread walks callbacks_ under the same mutex, so changes never race with
        // delivery.
        std::lock_guard<std::mutex> hold(mutex_);
        if (std::find(callbacks_.begin(), callbacks_.end(), callback) == callbacks_.end())
            callbacks_.push_back(callback);
    }

    void removeCallback(const std::string& name, juce::MidiInputCallback* callback) override
    {
        if (name != kMidiPipeInputName)
            return system_->removeCallback(name, callback);
        std::lock_guard<std::mutex> hold(mutex_);
        callbacks_.erase(std::remove(callbacks_.begin(), callbacks_.end(), callback), callbacks_.end());
    }

private:
    void startReading()
    {
        // Enabling an input that is already reading does nothing.
        if (reader_.joinable())
            return;
        struct stat info {};
        // Only a FIFO is opened read-write; any other path, such as a plain file, is opened
        // read-only.
        const bool fifo = stat(path_.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
        // Opened for writing too, a pipe never reports an end when its writers come and go.
        const int descriptor = open(path_.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        // When the open fails, no thread starts and the input simply stays disabled.
        if (descriptor < 0)
            return;
        // stop_ is cleared before the thread starts, so a stop left over from an earlier reader
        // cannot end the new one at once.
        stop_.store(false);
        reader_ = std::thread([this, descriptor] { read(descriptor); });
    }

    void stopReading()
    {
        if (!reader_.joinable())
            return;
        stop_.store(true);
        reader_.join();
    }

    void read(int descriptor)
    {
        MidiByteParser parser;
        std::vector<juce::MidiMessage> messages;
        uint8_t bytes[256];
        while (!stop_.load()) {
            // The 50 ms poll timeout bounds how long the loop goes without checking stop_, and so
            // how long stopReading's join waits. A timeout or poll error just loops.
            pollfd wait{descriptor, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t count = ::read(descriptor, bytes, sizeof(bytes));
            if (count == 0)
                break; // the end of a plain file
            // A failed read on the non-blocking descriptor (for example, nothing available yet) is
            // retried, not treated as an end.
            if (count < 0)
                continue;
            messages.clear();
            // The parser keeps its state between reads, so a message split across two reads still
            // comes out whole.
            parser.feed(bytes, static_cast<std::size_t>(count), messages);
            // Holding the lock during delivery means removeCallback cannot return while a callback
            // it removed is still being called. The source is null because there is no
            // juce::MidiInput behind the pipe.
            std::lock_guard<std::mutex> hold(mutex_);
            for (const juce::MidiMessage& message : messages)
                for (juce::MidiInputCallback* callback : callbacks_)
                    callback->handleIncomingMidiMessage(nullptr, message);
        }
        close(descriptor);
    }

    std::unique_ptr<MidiInputs> system_;
    std::string path_;
    std::mutex mutex_;
    std::vector<juce::MidiInputCallback*> callbacks_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
};

} // namespace

void MidiByteParser::feed(const uint8_t* bytes, std::size_t count, std::vector<juce::MidiMessage>& messages)
{
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        // Real-time bytes (0xF8 and up) are emitted at once, even in the middle of another
        // message, without touching the status or the data already collected.
        if (byte >= 0xF8) {
            messages.emplace_back(byte);
            continue;
        }
        if (byte >= 0x80) {
            // Any other status byte ends a partial message. 0xF0 starts SysEx, whose data bytes
            // are then dropped; 0xF7 clears the status.
            inSysex_ = byte == 0xF0;
            status_ = inSysex_ || byte == 0xF7 ? 0 : byte;
            have_ = 0;
            // A status with no data bytes, such as 0xF6, is emitted as soon as it arrives.
            if (status_ != 0 && dataBytesOf(status_) == 0) {
                messages.emplace_back(status_);
                status_ = 0;
            }
            continue;
        }
        if (inSysex_ || status_ == 0)
            continue;
        // A channel status stays set after its message (running status), so 90 3C 64 3C 00 yields
        // two note-on messages.
        data_[have_++] = byte;
        if (have_ < dataBytesOf(status_))
            continue;
        if (have_ == 1)
            messages.emplace_back(status_, data_[0]);
        else
            messages.emplace_back(status_, data_[0], data_[1]);
        have_ = 0;
        if (status_ >= 0xF0)
            status_ = 0; // system common messages have no running status
    }
}

std::unique_ptr<MidiInputs> programMidiInputs(juce::AudioDeviceManager& deviceManager)
{
    std::unique_ptr<MidiInputs> system = deviceManagerMidiInputs(deviceManager);
    // With the variable unset or empty, the program gets the system inputs alone and no pipe
    // input.
    const char* path = std::getenv(kMidiPipeVariable);
    if (path == nullptr || *path == '\0')
        return system;
    return std::make_unique<PipeMidiInputs>(std::move(system), path);
}

} // namespace qel
