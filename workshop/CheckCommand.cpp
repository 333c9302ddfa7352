#include "workshop/Commands.h"

namespace workshop {

int Check(Arguments) {
    throw std::runtime_error("check is not built yet");
}

} // namespace workshop
