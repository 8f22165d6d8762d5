/*
 * Copies text into a host's buffer, cut to a limit.
 */
#include "vst2/interface/text.h"

namespace vst2 {

void copyText(char* destination, const char* source, size_t maxLength) {
    size_t length = 0;
    // Testing length first keeps source[maxLength] unread.
    while (length < maxLength && source[length] != '\0') {
        destination[length] = source[length];
        ++length;
    }
    destination[length] = '\0';
}

} // namespace vst2
