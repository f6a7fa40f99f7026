// Readers and writers instantiated here: Command inputs, other results, event payloads and the argument types the shell reads.
#include "ipc/record_instantiate.h"

namespace nolu::ipc {

NOLU_IPC_INSTANTIATE_ALL(SingleInstancePayload)
NOLU_IPC_INSTANTIATE_ALL(AuthExchangeCodeInput)
NOLU_IPC_INSTANTIATE_ALL(AuthTokenResponse)
NOLU_IPC_INSTANTIATE_ALL(ClientLogInput)
NOLU_IPC_INSTANTIATE_ALL(ThumbnailOptions)
NOLU_IPC_INSTANTIATE_ALL(WriteMetadataArgs)
NOLU_IPC_INSTANTIATE_ALL(PreviewSize)
NOLU_IPC_INSTANTIATE_ALL(HardwareEncoderSupport)
NOLU_IPC_INSTANTIATE_ALL(SelfCheckReport)
NOLU_IPC_INSTANTIATE_ALL(WebPlaybackPreparation)
NOLU_IPC_INSTANTIATE_ALL(AudioPlayerStateUpdate)
NOLU_IPC_INSTANTIATE_ALL(VideoPlayerStateUpdate)
NOLU_IPC_INSTANTIATE_ALL(VideoFrameUpdate)
NOLU_IPC_INSTANTIATE_ALL(MediaTaskEvent)
NOLU_IPC_INSTANTIATE_ALL(TaskHistoryItem)
NOLU_IPC_INSTANTIATE_ALL(MyFileItem)
NOLU_IPC_INSTANTIATE_ALL(UpdaterGuardStatus)

using Int32 = std::int32_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using Int64 = std::int64_t;
using String = std::string;
using TagMapType = TagMap;
NOLU_IPC_INSTANTIATE_ALL(String)
NOLU_IPC_INSTANTIATE_ALL(bool)
NOLU_IPC_INSTANTIATE_ALL(UInt16)
NOLU_IPC_INSTANTIATE_ALL(UInt32)
NOLU_IPC_INSTANTIATE_ALL(UInt64)
NOLU_IPC_INSTANTIATE_ALL(Int32)
NOLU_IPC_INSTANTIATE_ALL(Int64)
NOLU_IPC_INSTANTIATE_ALL(double)
NOLU_IPC_INSTANTIATE_ALL(float)
NOLU_IPC_INSTANTIATE_ALL(Json)
NOLU_IPC_INSTANTIATE_ALL(TagMapType)

}  // namespace nolu::ipc
