#pragma once

// LV2's own calls on an instance hosted through the format-neutral
// interface, for checks of the LV2 interface itself: what a host that sets up
// in an unusual order does (runs before activating, connects a port to
// NULL). The backend's own calls connect, activate, run and deactivate in
// the order LV2 asks for; a check that makes these calls itself leaves the
// instance in an order the backend no longer knows, so it deactivates what
// it activated and uses the instance for nothing else.

#include <cstdint>

namespace quenvale::host {

class Lv2Calls {
public:
    virtual uint32_t portCount() const = 0;
    virtual void connectPort(uint32_t port, void* location) = 0;
    virtual void activate() = 0;
    virtual void run(uint32_t frames) = 0;
    virtual void deactivate() = 0;

protected:
    ~Lv2Calls() = default;
};

} // namespace quenvale::host
