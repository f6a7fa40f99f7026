// The tables of the media tasks' argument and settings records.
#include "ipc/record_schema.h"

namespace nolu::ipc::detail {

// ---------------------------------------------------------------- task settings

NOLU_IPC_RECORD(AudioEncodingParams, Form::kArray,  //
                NOLU_F_TEXT(codec), NOLU_F(bitrate), NOLU_F(sample_rate), NOLU_F(channels), NOLU_F(bit_depth),
                NOLU_F(quality))

NOLU_IPC_RECORD(AudioTrackConfig, Form::kObjectOnly,  //
                field<&AudioTrackConfig::source_stream_index>("source_stream_index", Presence::kPlain, &optional_usize),
                NOLU_F_FLAT(encoding), NOLU_F_TEXT(filter_spec))

NOLU_IPC_RECORD(TextWatermark, Form::kArray,  //
                NOLU_F_TEXT(content), NOLU_F_PATH(font_path), NOLU_F(rotation), NOLU_F(font_size), NOLU_F_TEXT(color),
                NOLU_F(opacity), NOLU_F_TEXT(x), NOLU_F_TEXT(y), NOLU_F_TEXT(anchor), NOLU_F(offset_x),
                NOLU_F(offset_y), NOLU_F_TEXT(offset_unit))

NOLU_IPC_RECORD(ImageWatermark, Form::kArray,  //
                NOLU_F_PATH(path), NOLU_F(rotation), NOLU_F(scale), NOLU_F(opacity), NOLU_F_TEXT(x), NOLU_F_TEXT(y),
                NOLU_F_TEXT(anchor), NOLU_F(offset_x), NOLU_F(offset_y), NOLU_F_TEXT(offset_unit),
                NOLU_F_TEXT(size_mode), NOLU_F(size_value))

NOLU_IPC_RECORD(WatermarkConfig, Form::kArray, NOLU_F(text), NOLU_F(image))

NOLU_IPC_RECORD(DenoiseFilterConfig, Form::kArray,  //
                NOLU_F(remove_low), NOLU_F(remove_high), NOLU_F(fft_denoise), NOLU_F(noise_gate), NOLU_F(low_cutoff_hz),
                NOLU_F(high_cutoff_hz), NOLU_F(fft_nr), NOLU_F(fft_nf), NOLU_F(gate_threshold), NOLU_F(gate_ratio),
                NOLU_F(gate_attack_ms), NOLU_F(gate_release_ms))

// ---------------------------------------------------------------- task arguments

NOLU_IPC_RECORD(VideoConversionArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F_TEXT(format), NOLU_F_TEXT(video_encoder), NOLU_F(video_bitrate), NOLU_F(min_bitrate),
                NOLU_F(max_bitrate), NOLU_F_TEXT(rc_mode), NOLU_F(crf), NOLU_F_TEXT(resolution),
                NOLU_F_TEXT(aspect_ratio), NOLU_F_TEXT(scaling_mode), NOLU_F_TEXT(frame_rate), NOLU_F(gop_size),
                NOLU_F_TEXT(preset), NOLU_F_TEXT(profile), NOLU_F_TEXT(tune), NOLU_F_TEXT(color_space),
                NOLU_F_TEXT(color_range), NOLU_F(bit_depth), NOLU_F_TEXT(crop), NOLU_F_TEXT(audio_encoder),
                NOLU_F(audio_bitrate), NOLU_F(audio_sample_rate), NOLU_F(audio_channels), NOLU_F(audio_bit_depth),
                NOLU_F(audio_quality), NOLU_F(audio_tracks), NOLU_F(default_audio_params),
                NOLU_F(use_hardware_acceleration), NOLU_F(use_ultra_fast_speed), NOLU_F(watermark))

NOLU_IPC_RECORD(VideoCompressionArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F(compression_ratio), NOLU_F(width), NOLU_F(height), NOLU_F(bitrate), NOLU_F_TEXT(frame_rate),
                NOLU_F_TEXT(codec), NOLU_F(keyframe_interval), NOLU_F(color_depth), NOLU_F_TEXT(aspect_ratio),
                NOLU_F(remove_audio), NOLU_F(audio_tracks), NOLU_F_TEXT(preset), NOLU_F(use_hardware_acceleration),
                NOLU_F(use_ultra_fast_speed))

NOLU_IPC_RECORD(AudioConversionArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F_TEXT(format), NOLU_F(audio_tracks), NOLU_F_TEXT(codec), NOLU_F(bitrate), NOLU_F(sample_rate),
                NOLU_F(channels), NOLU_F(bit_depth), NOLU_F(quality), NOLU_F(use_hardware_acceleration),
                NOLU_F(use_ultra_fast_speed))

NOLU_IPC_RECORD(AudioCompressionArgs, Form::kObjectOnly,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F_FLAT(encoding), NOLU_F_TEXT(format), NOLU_F(remove_silence), NOLU_F(silence_threshold),
                NOLU_F(volume_gain))

NOLU_IPC_RECORD(DenoiseMediaArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F_TEXT(format), NOLU_F_TEXT(engine), NOLU_F(filter), NOLU_F(use_hardware_acceleration),
                NOLU_F(use_ultra_fast_speed))

NOLU_IPC_RECORD(ImageConversionParams, Form::kArray,  //
                NOLU_F_DEFAULT_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_DEFAULT_TEXT(input_file_type),
                NOLU_F_DEFAULT_PATH(output_path), NOLU_F(width), NOLU_F(height), NOLU_F_TEXT(format),
                NOLU_F_DEFAULT_TEXT(image_encoder), NOLU_F_DEFAULT_TEXT(frame_rate), NOLU_F_DEFAULT(quality),
                NOLU_F_DEFAULT(preserve_transparency), NOLU_F_DEFAULT_TEXT(color_mode), NOLU_F_DEFAULT(dpi),
                NOLU_F_DEFAULT(loop_count), NOLU_F_DEFAULT(frame_delay), NOLU_F_DEFAULT(colors),
                NOLU_F_DEFAULT(preserve_extensions), NOLU_F_DEFAULT(sharpen), NOLU_F_DEFAULT(denoise),
                NOLU_F_DEFAULT(watermark))

NOLU_IPC_RECORD(GifConversionArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type),
                NOLU_F_DEFAULT_PATH(output_path), NOLU_F_TEXT(format), NOLU_F_DEFAULT(width), NOLU_F_DEFAULT(height),
                NOLU_F_DEFAULT_TEXT(frame_rate), NOLU_F_DEFAULT(quality), NOLU_F_DEFAULT(preserve_transparency),
                NOLU_F_DEFAULT_TEXT(color_mode), NOLU_F_DEFAULT(dpi), NOLU_F_DEFAULT(loop_count),
                NOLU_F_DEFAULT(frame_delay), NOLU_F_DEFAULT(colors), NOLU_F_DEFAULT(preserve_extensions),
                NOLU_F_DEFAULT(sharpen), NOLU_F_DEFAULT(denoise), NOLU_F_DEFAULT(watermark))

NOLU_IPC_RECORD(ImageCompressionArgs, Form::kArray,  //
                NOLU_F_TEXT(task_id), NOLU_F_PATH(input_path), NOLU_F_TEXT(input_file_type), NOLU_F_PATH(output_path),
                NOLU_F(quality), NOLU_F_TEXT(format), NOLU_F(width), NOLU_F(height), NOLU_F_TEXT(color_mode),
                NOLU_F(colors), NOLU_F(strip_metadata), NOLU_F(keep_transparency), NOLU_F(dpi), NOLU_F(crop_whitespace))

}  // namespace nolu::ipc::detail
