#include "workshop/Commands.h"

namespace workshop {

int Make(Arguments) {
    throw std::runtime_error("make is not built yet");
}

} // namespace workshop
