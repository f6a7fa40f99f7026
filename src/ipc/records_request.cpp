// Readers and writers instantiated here: The media task request (it reads every argument record).
#include "ipc/record_instantiate.h"

namespace nolu::ipc {

NOLU_IPC_INSTANTIATE_ALL(MediaTaskRequest)

}  // namespace nolu::ipc
