// The one table of the failure texts the program writes and the page words for the user: each
// text once, with the kind of failure it is and how the page finds it in a failure's text.
// Every writer uses the table's constant (failure_text::k<Name>) instead of a literal of its
// own, and the page's rules are made from the table (`nolu-dev failure-texts --typescript`
// writes ui/src/tasks/failureTexts.gen.ts, a test keeps it current), so a text reworded here
// changes the page's rule with it, and a rule cannot outlive its text.
//
// Each row: X(Group, kind, Match, Name, "text").
//   Group  Task: a job's failure reason (the page's "failure.<kind>" sentence, `generic` when
//          it has no sentence of its own); Refusal: a native refusal without a code
//          ("bridge_failure.<kind>"); TaskAndRefusal: both, a reason the native calls that
//          read a file for the page (its card, its details) refuse with too, worded in both
//          namespaces; SignIn: a failed token exchange ("auth.errors.<kind>").
//   Match  Prefix: the failure's text begins with it; Contains: it is anywhere in the text (a
//          text put after another's prefix, or the system's own words: strerror, FFmpeg);
//          Whole: the text is exactly it.
// A text the writers fill in with fmt is the format itself; the page finds a Prefix row by
// its part before the first "{}" (the other matches take texts without one).
// The first matching row wins, so the order is the page's: the system's words and the
// changed-under-the-job texts before the stage prefixes they follow, and every generic row
// after all the worded ones.
//
// A new failure text: add its row (its kind, or generic), write it through the constant, and
// run the generator; a new kind also needs its sentence in every language pack.
#pragma once

#include <cstddef>
#include <string_view>

// clang-format off
#define NOLU_FAILURE_TEXTS(X)                                                                        \
  /* The system's own words, wherever they appear. */                                                \
  X(Task, no_space, Contains, NoSpaceLeft, "No space left on device")                                \
  X(Task, no_permission, Contains, NotPermitted, "Operation not permitted")                          \
  X(Task, no_permission, Contains, PermissionDenied, "Permission denied")                            \
  X(Task, no_permission, Contains, ReadOnlyFileSystem, "Read-only file system")                      \
  /* The "Save to" folder, the output or the input changed under the job. */                         \
  X(Task, output_folder_missing, Contains, OutputFolderMissing, "无法创建输出文件: 输出文件夹不存在: ") \
  X(Task, output_folder_gone, Contains, OutputFolderRemoved, "输出文件夹在写入过程中被删除")          \
  X(Task, output_replaced, Contains, OutputFolderMoved, "输出文件夹在写入过程中被移动或替换")         \
  X(Task, output_replaced, Contains, OutputReplaced, "输出文件在写入过程中被替换")                    \
  X(Task, input_changed, Prefix, InputChanged, "输入文件在处理过程中被修改: ")                         \
  /* A picture larger than memory allows (the decoders' text after the stage that met it). */        \
  X(TaskAndRefusal, picture_too_large, Prefix, PictureTooLarge, "图片过大，超出可用内存: ")          \
  X(TaskAndRefusal, picture_too_large, Contains, ImageTooLarge, "image too large: ")                 \
  /* Writing the output. */                                                                          \
  X(Task, write_output, Prefix, OutputNotCreated, "无法创建输出文件: ")                                \
  X(Task, write_output, Prefix, OutputCreateFailed, "创建输出文件失败: ")                              \
  X(Task, write_output, Prefix, OutputNotMoved, "无法将完成的输出文件移到 ")                           \
  X(Task, write_output, Prefix, ConvertedOutputMissing, "转换完成但输出文件不存在: ")                  \
  X(Task, write_output, Prefix, NoInputFolder, "无法获取输入文件的父目录")                             \
  X(Task, write_output, Prefix, NoInputName, "无法获取输入文件名")                                     \
  X(Task, write_output, Prefix, TrailerWriteFailed, "写入文件尾失败: ")                                \
  X(Task, write_output, Prefix, CopiedTrailerWriteFailed, "写入文件尾失败(直拷贝): ")                  \
  X(Task, write_output, Prefix, CopiedAudioWriteFailed, "写入音频包失败(直拷贝): ")                    \
  X(Task, write_output, Prefix, AudioPacketWriteFailed, "写入音频数据包失败: ")                        \
  X(Task, write_output, Prefix, VideoPacketWriteFailed, "写入视频数据包失败: ")                        \
  X(Task, write_output, Prefix, BlackPacketWriteFailed, "写入黑屏数据包失败: ")                        \
  X(Task, write_output, Prefix, LastBlackPacketWriteFailed, "写入最终黑屏数据包失败: ")                \
  X(Task, write_output, Prefix, GifWriteFailed, "写入 GIF 失败: ")                                     \
  X(Task, write_output, Prefix, ApngFrameWriteFailed, "写入 APNG 临时帧失败: ")                        \
  X(Task, write_output, Prefix, ProbeWriteFailed, "写入失败: ")                                        \
  /* Reading the input. */                                                                           \
  X(Task, read_input, Prefix, InputNotOpened, "无法打开输入文件: ")                                    \
  X(Task, read_input, Prefix, FileMissing, "文件不存在: ")                                             \
  X(Task, read_input, Prefix, PictureFileNotOpened, "无法打开图片文件: ")                              \
  X(Task, read_input, Prefix, PictureNotOpened, "无法打开图片: ")                                      \
  X(Task, read_input, Prefix, ProbeReadFailed, "读取失败: ")                                           \
  X(Task, read_input, Prefix, FileInfoUnread, "无法读取文件信息: ")                                    \
  X(Task, read_input, Contains, NoSuchFile, "No such file or directory")                             \
  /* What the input holds. */                                                                        \
  X(Task, no_audio, Prefix, NoAudioStream, "未找到音频流")                                             \
  X(Task, no_audio, Prefix, NoAudioPackets, "未读取到任何音频数据包，文件可能不完整")                  \
  X(Task, no_audio, Prefix, NoAudioTracks, "未解析出可用的音频轨道配置")                               \
  X(Task, no_audio, Prefix, StreamNotAudio, "输入流不是音频流: index={} medium={}")                                      \
  X(Task, no_video, Prefix, NoVideoStream, "未找到视频流")                                             \
  X(Task, no_video, Prefix, NoAnimationFrames, "未解码到可用于动画编码的视频帧")                       \
  X(Task, nothing_written, Prefix, NothingWritten, "未写入任何音视频数据包，输入文件可能已损坏")       \
  X(Task, not_smaller, Prefix, NotSmaller, "压缩后的文件不小于原文件: {} ≥ {} 字节")                               \
  X(Task, all_silent, Prefix, AllSilent, "all of the sound is below the silence threshold")          \
  /* Encoders. */                                                                                    \
  X(Task, encoder, Prefix, VideoEncoderNotCreated, "无法创建视频编码器: ")                             \
  X(Task, encoder, Prefix, VideoEncoderNotOpened, "无法打开视频编码器: ")                              \
  X(Task, encoder, Prefix, NoFittingVideoEncoder, "未找到合适的视频编码器")                            \
  X(Task, encoder, Prefix, NoMatchingVideoEncoder, "未找到匹配的视频编码器")                           \
  X(Task, encoder, Prefix, EncoderNotOpened, "无法打开编码器: ")                                       \
  X(Task, encoder, Prefix, AudioEncoderNotOpened, "无法打开音频编码器: ")                              \
  X(Task, encoder, Prefix, NoSampleFormat, "编码器没有支持的采样格式")                                 \
  X(Task, encoder, Prefix, EncoderNotAudio, "音频编码器不支持音频")                                    \
  X(Task, encoder, Prefix, NoAudioEncoder, "未找到音频编码器: ")                                       \
  /* Decoding. */                                                                                    \
  X(Task, decode, Prefix, VideoDecoderNotCreated, "无法创建视频解码器: ")                              \
  X(Task, decode, Prefix, VideoDecoderContextNotCreated, "无法创建视频解码器上下文: ")                 \
  X(Task, decode, Prefix, VideoDecoderCreateFailed, "创建视频解码器失败: ")                            \
  X(Task, decode, Prefix, VideoDecoderNotFound, "获取视频解码器失败: ")                                \
  X(Task, decode, Prefix, AudioDecoderNotFound, "获取音频解码器失败: ")                                \
  X(Task, decode, Prefix, PictureNotDecoded, "无法解码图片: ")                                         \
  X(Task, decode, Prefix, PictureFormatUnknown, "无法识别图片格式: ")                                  \
  X(Task, decode, Prefix, GifNotParsed, "解析 GIF 输入失败: ")                                         \
  X(Task, decode, Prefix, PngNotParsed, "解析 PNG 输入失败: ")                                         \
  X(Task, decode, Prefix, GifFrameUnread, "读取 GIF 帧失败: ")                                         \
  X(Task, decode, Prefix, ApngFrameUnread, "读取 APNG 帧失败: ")                                       \
  X(Task, decode, Prefix, VideoPacketToDecoderFailed, "发送视频包到解码器失败: ")                      \
  X(Task, decode, Prefix, VideoPacketSendFailed, "发送视频数据包失败: ")                               \
  X(Task, decode, Prefix, AudioPacketSendFailed, "发送音频包失败: ")                                   \
  X(Task, decode, Contains, InvalidData, "Invalid data found when processing input")                 \
  /* The watermark (also after another stage's prefix). */                                           \
  X(Task, watermark, Contains, WatermarkFilterNotBuilt, "构建水印滤镜失败: ")                            \
  X(Task, watermark, Contains, WatermarkFilterNotParsed, "解析视频水印 filter 失败: ")                   \
  X(Task, watermark, Contains, WatermarkFilterInvalid, "视频水印 filter 校验失败: ")                     \
  /* The jobs' other failures: the page shows its generic sentence, the text as the detail. */       \
  X(Task, generic, Prefix, CompressedOutputMissing, "压缩完成但输出文件不存在: ")                      \
  X(Task, generic, Prefix, AudioPacketFailed, "处理音频包失败(ist={}): {}")                            \
  X(Task, generic, Prefix, NoInputAudioStream, "找不到输入音频流 index={}")                            \
  X(Task, generic, Prefix, NoOutputAudioStream, "无法获取输出音频流: ost_index={}")                    \
  X(Task, generic, Prefix, AudioStreamNotFinished, "结束音频流失败(ist={}): {}")                       \
  X(Task, generic, Prefix, DenoiseNeedsMedia, "仅支持音频/视频文件降噪")                               \
  X(Task, generic, Prefix, NoOutputStream, "获取输出流失败: ost={}")                                   \
  X(Task, generic, Prefix, NoOutputTimeBase, "缺少输出流 time_base: ist={}")                           \
  X(Task, generic, Prefix, AudioStreamNotAdded, "无法添加音频输出流: ")                                \
  X(Task, generic, Prefix, AudioDecoderContextNotCreated, "无法创建音频解码器上下文: ")                \
  X(Task, generic, Prefix, AudioDecoderNotCreated, "无法创建音频解码器: ")                             \
  X(Task, generic, Prefix, ResamplerNotCreated, "无法创建重采样器: ")                                  \
  X(Task, generic, Prefix, ResamplerNotRebuilt, "重建重采样器失败: ")                                  \
  X(Task, generic, Prefix, ResampleFailed, "重采样失败(first): ")                                      \
  X(Task, generic, Prefix, ResampleRetryFailed, "重采样失败(retry): ")                                 \
  X(Task, generic, Prefix, AudioFrameSendFailed, "发送音频帧失败: ")                                   \
  X(Task, generic, Prefix, AudioEndFailed, "音频 EOF 失败: ")                                          \
  X(Task, generic, Prefix, VideoStreamNotAdded, "无法添加视频输出流: ")                                \
  X(Task, generic, Prefix, StreamNotAdded, "无法添加输出流: ")                                         \
  X(Task, generic, Prefix, VideoFrameSendFailed, "发送视频帧失败: ")                                   \
  X(Task, generic, Prefix, VideoEndFailed, "发送视频 EOF 失败: ")                                      \
  X(Task, generic, Prefix, VideoTurnFailed, "视频旋转失败: ")                                          \
  X(Task, generic, Prefix, BlackFrameNotAllocated, "无法分配黑屏帧缓冲区: {}")                         \
  X(Task, generic, Prefix, BlackFrameSendFailed, "发送黑屏帧失败: ")                                   \
  X(Task, generic, Prefix, BlackEndFailed, "发送 EOF 到黑屏编码器失败: ")                              \
  X(Task, generic, Prefix, BadAudioProcessor, "音频处理器索引无效")                                    \
  X(Task, generic, Prefix, OutputNotOpened, "无法打开输出文件: ")                                      \
  X(Task, generic, Prefix, VideoScalerNotCreated, "无法创建视频缩放器: ")                              \
  X(Task, generic, Prefix, VideoScaleFailed, "视频缩放失败: ")                                         \
  X(Task, generic, Prefix, ScalerNotCreated, "无法创建Scaler: ")                                       \
  X(Task, generic, Prefix, FilterSourceNotCreated, "创建视频 filter source 失败: ")                    \
  X(Task, generic, Prefix, FilterSinkNotCreated, "创建视频 filter sink 失败: ")                        \
  X(Task, generic, Prefix, DecoderContextNotCreated, "无法创建解码器上下文: ")                         \
  X(Task, generic, Prefix, GifInputNotOpened, "打开 GIF 输入文件失败: ")                               \
  X(Task, generic, Prefix, SourcePictureNotOpened, "打开源图片失败: ")                                 \
  X(Task, generic, Prefix, PngInputNotOpened, "打开 PNG 输入文件失败: ")                               \
  X(Task, generic, Prefix, WebpFramesUnread, "读取 WebP 动画帧失败: ")                                 \
  X(Task, generic, Prefix, NoCoverFrame, "无法从媒体文件提取封面帧")                                   \
  X(Task, generic, Prefix, GifEncoderSetupFailed, "初始化 GIF 编码器失败: ")                           \
  X(Task, generic, Prefix, GifWriterThreadAborted, "GIF 编码写入线程异常退出")                         \
  X(Task, generic, Prefix, ApngFolderNotCreated, "创建 APNG 临时目录失败: ")                           \
  X(Task, generic, Prefix, ApngListNotCreated, "创建 APNG 列表文件失败: ")                             \
  X(Task, generic, Prefix, ApngNotMade, "ffmpeg 生成 APNG 失败: ")                                     \
  X(Task, generic, Prefix, ApngNotStarted, "启动 ffmpeg 生成 APNG 失败: ")                             \
  X(Task, generic, Prefix, ApngExitCode, "ffmpeg 生成 APNG 失败，退出码: ")                            \
  X(Task, generic, Prefix, StillFromAnimation, "源图片是 {} 帧的动画，静态图片只能保留其中一帧: 请转换为 GIF 或 APNG") \
  X(Task, generic, Prefix, VideoFrameScaleFailed, "视频帧缩放失败: ")                                  \
  X(Task, generic, Prefix, FrameMemoryExceeded, "动画帧占用内存超出限制")                              \
  X(Task, generic, Prefix, PngEncodeFailed, "PNG 编码失败: ")                                          \
  X(Task, generic, Prefix, WebpEncodeFailed, "WebP 编码失败: ")                                        \
  X(Task, generic, Prefix, JpegEncodeFailed, "JPEG 编码失败: ")                                        \
  X(Task, generic, Prefix, PictureNotSaved, "保存图片失败: ")                                          \
  X(Task, generic, Prefix, GifOutputNotCreated, "创建 GIF 输出文件失败: ")                             \
  X(Task, generic, Prefix, GifFrameNotAdded, "添加 GIF 帧失败: ")                                      \
  X(Task, generic, Prefix, GifFrameNotEncoded, "编码 GIF 帧失败: ")                                    \
  X(Task, generic, Prefix, AnimatedFormatUnsupported, "convert-to-animated-image 暂仅支持 GIF/APNG，收到格式: ") \
  X(Task, generic, Prefix, AudioDecoderCreateFailed, "创建音频解码器失败: ")                           \
  X(Task, generic, Prefix, FileNotOpened, "打开文件失败: ")                                            \
  X(Task, generic, Prefix, VideoDecoderNotStarted, "初始化视频解码器失败: ")                           \
  X(Task, generic, Prefix, VideoDecoderNotFlushed, "刷新视频解码器失败: ")                             \
  X(Task, generic, Prefix, FrameScalerNotCreated, "创建缩放器失败: ")                                  \
  X(Task, generic, Prefix, DenoiseEngineMissing, "AI 降噪暂未实现，请先使用 FFmpeg 降噪")              \
  X(Task, generic, Prefix, VideoProcessFailed, "Video process failed: ")                             \
  X(Task, generic, Prefix, InputReadFailed, "IO Input Error: ")                                      \
  X(Task, generic, Prefix, OutputWriteFailed, "IO Output Error: ")                                    \
  X(Task, generic, Prefix, TrailerFailed, "Trailer Error: ")                                         \
  X(Task, generic, Prefix, VideoFlushFailed, "Video process failed (flush decode): ")                \
  X(Task, generic, Prefix, OutputNotOverwritten, "Failed to overwrite output file: ")                \
  X(Task, generic, Prefix, ImageEncoderUnknown, "Unsupported image_encoder: ")                       \
  /* Refusals without a code. */                                                                     \
  X(Refusal, dialog_busy, Whole, DialogBusy, "another dialog is still open: answer it first")        \
  /* The sign-in's token exchange (the page tests them lower-cased). */                              \
  X(SignIn, network_error, Contains, TokenRequestFailed, "Token exchange request failed: ")          \
  X(SignIn, token_exchange_failed, Contains, TokenExchangeRefused, "Token exchange failed with status ")
// clang-format on

namespace nolu::failure_text {

enum class Group { Task, Refusal, SignIn, TaskAndRefusal };
enum class Match { Prefix, Contains, Whole };

struct Row {
  Group group;
  std::string_view kind;  // the page's sentence key
  Match match;
  std::string_view name;  // the constant's name, without its `k`
  std::string_view text;
};

// The texts, as the writers use them (concatenated, passed to fmt, compared).
#define NOLU_FAILURE_TEXT_CONSTANT(group, kind, match, name, text) inline constexpr const char* k##name = text;
NOLU_FAILURE_TEXTS(NOLU_FAILURE_TEXT_CONSTANT)
#undef NOLU_FAILURE_TEXT_CONSTANT

// The whole table in the page's order.
inline constexpr Row kRows[] = {
#define NOLU_FAILURE_TEXT_ROW(group, kind, match, name, text) {Group::group, #kind, Match::match, #name, text},
    NOLU_FAILURE_TEXTS(NOLU_FAILURE_TEXT_ROW)
#undef NOLU_FAILURE_TEXT_ROW
};

inline constexpr std::string_view kGenericKind = "generic";

// Whether `row` is one of `group`'s texts (a TaskAndRefusal row is one of both).
constexpr bool in_group(const Row& row, Group group) {
  if (row.group == Group::TaskAndRefusal) return group == Group::Task || group == Group::Refusal;
  return row.group == group;
}

// No worded task row after a generic one (it would be found after the text that shadows
// it), no format but in a Prefix row, and no text twice.
constexpr bool rows_in_order() {
  bool generic_seen = false;
  for (const Row& row : kRows) {
    if (row.match != Match::Prefix && row.text.find("{}") != std::string_view::npos) return false;
    if (!in_group(row, Group::Task)) continue;
    if (row.kind == kGenericKind) generic_seen = true;
    else if (generic_seen) return false;
  }
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = i + 1; j < std::size(kRows); ++j)
      if (kRows[i].text == kRows[j].text) return false;
  return true;
}
static_assert(rows_in_order(), "generic task rows come last, formats only in Prefix rows, each text once");

}  // namespace nolu::failure_text
