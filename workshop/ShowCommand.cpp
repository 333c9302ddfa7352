#include "workshop/Commands.h"

namespace workshop {

int Show(Arguments) {
    throw std::runtime_error("show is not built yet");
}

} // namespace workshop
