#include "workshop/Commands.h"

namespace workshop {

int Restore(Arguments) {
    throw std::runtime_error("restore is not built yet");
}

} // namespace workshop
