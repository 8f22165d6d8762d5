// Checks of LV2's own calls: what a host may do while it sets an instance
// up. Some hosts run an instance before activating it, or before every port
// is connected (one still NULL); such a run() must process nothing and read
// nothing. Every port the plug-in could reach is connected to a page that
// may not be read or written, so any access faults and fails the check.

#include "tools/host/formats/lv2_format.h"
#include "validation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace quenvale::validate {

namespace {

constexpr uint32_t kFrames = 64;

// One page no access is allowed to; big enough for a block of 64 samples.
class ForbiddenPage {
public:
    ForbiddenPage()
        : bytes(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
          page(mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (page == MAP_FAILED) {
            throw std::bad_alloc();
        }
    }
    ~ForbiddenPage() { munmap(page, bytes); }
    ForbiddenPage(const ForbiddenPage&) = delete;
    ForbiddenPage& operator=(const ForbiddenPage&) = delete;

    void* data() const { return page; }

private:
    size_t bytes;
    void* page;
};

std::string unreadyRuns(CheckContext& context) {
    auto plugin = context.openInstance();
    auto* lv2 = dynamic_cast<host::Lv2Calls*>(plugin.get());
    if (lv2 == nullptr) {
        throw CheckNotApplicable(std::string("a check of the LV2 interface; the plug-in is ") +
                                 context.format().name());
    }
    const ForbiddenPage forbidden;
    const uint32_t ports = lv2->portCount();
    const auto connectAll = [&] {
        for (uint32_t port = 0; port < ports; ++port) {
            lv2->connectPort(port, forbidden.data());
        }
    };
    // A crash here ends the check's process, which fails the check.
    connectAll();
    lv2->run(kFrames);
    lv2->activate();
    for (uint32_t port = 0; port < ports; ++port) {
        connectAll();
        lv2->connectPort(port, nullptr);
        lv2->run(kFrames);
    }
    lv2->deactivate();
    return "run() of " + std::to_string(kFrames) +
           " frames before activate() and, once active, with each of the " + std::to_string(ports) +
           " ports connected to NULL in turn: nothing read or written, no crash";
}

} // namespace

std::vector<Check> lv2Checks() {
    return {
        {"lv2-unready-run", unreadyRuns},
    };
}

} // namespace quenvale::validate
