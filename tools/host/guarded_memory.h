#pragma once

// Memory a plug-in writes into, laid out so that a write past its end is
// caught: whole pages with an inaccessible page on either side. A write that
// reaches a guard page faults at once; a process that wants such a fault
// reported (the validator) asks guardFaultAt() from its signal handler which
// buffer it hit, and gets a finding in words.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quenvale::host {

// A plug-in's fault found by the host in what the plug-in did with memory
// the host handed it (a text written past its buffer, say); the message
// names the request and what it did.
class PluginFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whole pages for the plug-in, guarded on both sides. `beforeStart` and
// `pastEnd` are the findings for a write into the page ahead of the pages or
// the page behind them; where `afterCall` is set, the finding follows the
// name of the call in progress ("processReplacing ... wrote beyond ...").
class GuardedPages {
public:
    struct Findings {
        std::string beforeStart;
        std::string pastEnd;
        bool afterCall = true;
    };

    GuardedPages(size_t minimumBytes, const Findings& findings);
    ~GuardedPages();
    GuardedPages(GuardedPages&& other) noexcept;
    GuardedPages& operator=(GuardedPages&&) = delete;
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    void* data() const { return usable; }
    size_t size() const { return usableBytes; }

private:
    unsigned char* mapping = nullptr;
    size_t mappingBytes = 0;
    void* usable = nullptr;
    size_t usableBytes = 0;
    int slot = -1;
};

// A buffer of `capacity` bytes that a plug-in fills on request (a text, or
// a structure with texts in it), at the start of guarded pages whose rest
// holds a known pattern: a write past the buffer within the pages is
// counted afterwards, one beyond them faults at once. `request` names the
// call ("getParamStringByValue"), `buffer` the buffer as the finding shows it
// ("its String128 of 256 bytes").
class FillBuffer {
public:
    FillBuffer(size_t capacity, const std::string& request, const std::string& buffer,
               unsigned char initial = 0);

    void* data() const { return pages.data(); }
    template <typename Structure> Structure* as() const {
        return static_cast<Structure*>(pages.data());
    }
    size_t capacity() const { return bytes; }

    // Bytes written past the buffer (the last changed byte of the pattern
    // counts), and the finding for them: empty when there are none.
    size_t overrun() const;
    std::string overrunFinding() const;
    // Throws PluginFault with the finding, if there is one.
    void requireNoOverrun() const;

private:
    size_t bytes;
    std::string subject; // "<request> wrote"
    std::string buffer;
    GuardedPages pages;
};

// The finding for a fault at `address` in a guard page, or null when the
// address is in none. Safe to call from a signal handler; `afterCall` tells
// whether the finding follows the name of the call in progress.
const char* guardFaultAt(const void* address, bool& afterCall);

} // namespace quenvale::host
