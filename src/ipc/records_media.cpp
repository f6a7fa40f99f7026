// Readers and writers instantiated here: Media information results.
#include "ipc/record_instantiate.h"

namespace nolu::ipc {

NOLU_IPC_INSTANTIATE_ALL(MediaStreamInfo)
NOLU_IPC_INSTANTIATE_ALL(MediaDetails)
NOLU_IPC_INSTANTIATE_ALL(ProbeStreamInfo)
NOLU_IPC_INSTANTIATE_ALL(ProbeBaseInfo)
NOLU_IPC_INSTANTIATE_ALL(VideoProbeDetails)
NOLU_IPC_INSTANTIATE_ALL(AudioProbeDetails)
NOLU_IPC_INSTANTIATE_ALL(ImageProbeDetails)
NOLU_IPC_INSTANTIATE_ALL(MediaProbeDetails)
NOLU_IPC_INSTANTIATE_ALL(MediaProbe)
NOLU_IPC_INSTANTIATE_ALL(ThumbnailResult)
NOLU_IPC_INSTANTIATE_ALL(MediaCard)
NOLU_IPC_INSTANTIATE_ALL(MediaThumbnailPayload)
NOLU_IPC_INSTANTIATE_ALL(MediaInfoSummary)
NOLU_IPC_INSTANTIATE_ALL(AudioFileInfo)

}  // namespace nolu::ipc
