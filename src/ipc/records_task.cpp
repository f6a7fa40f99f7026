// Readers and writers instantiated here: The argument and settings records of the media tasks.
#include "ipc/record_instantiate.h"

namespace nolu::ipc {

NOLU_IPC_INSTANTIATE_ALL(VideoConversionArgs)
NOLU_IPC_INSTANTIATE_ALL(VideoCompressionArgs)
NOLU_IPC_INSTANTIATE_ALL(AudioConversionArgs)
NOLU_IPC_INSTANTIATE_ALL(AudioCompressionArgs)
NOLU_IPC_INSTANTIATE_ALL(AudioTrackConfig)
NOLU_IPC_INSTANTIATE_ALL(AudioEncodingParams)
NOLU_IPC_INSTANTIATE_ALL(DenoiseMediaArgs)
NOLU_IPC_INSTANTIATE_ALL(DenoiseFilterConfig)
NOLU_IPC_INSTANTIATE_ALL(ImageConversionParams)
NOLU_IPC_INSTANTIATE_ALL(GifConversionArgs)
NOLU_IPC_INSTANTIATE_ALL(ImageCompressionArgs)
NOLU_IPC_INSTANTIATE_ALL(WatermarkConfig)
NOLU_IPC_INSTANTIATE_ALL(TextWatermark)
NOLU_IPC_INSTANTIATE_ALL(ImageWatermark)

}  // namespace nolu::ipc
