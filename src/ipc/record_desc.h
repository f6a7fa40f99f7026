// Internal: the descriptions of every record (name, array form, fields in order) and the two
// hand-written codecs (the media task request and the probe details). Included by the files
// that instantiate the readers and writers.
#pragma once

#include <string>
#include <string_view>

#include "ipc/command_records.h"
#include "ipc/media_records.h"
#include "ipc/record_codec.h"
#include "ipc/result_records.h"
#include "ipc/task_records.h"

namespace nolu::ipc::detail {

// Makes the error text for a tag that identify_task_tag does not know. identify in
// MediaTaskRequestCodec hands it to the source's fail, so that it is reported like the other
// reading errors.
std::string unknown_task_variant(std::string_view tag);
// The way back from type to tag. Its text has to be one that identify_task_tag maps to the same
// type, or a request would not survive being written and read again.
std::string_view tag_of(MediaTaskType type);

// ---------------------------------------------------------------- task settings

#define NOLU_F(key) field(#key, &R::key)
// Both macros need an alias R for the record in scope and take the key from the member's name:
// NOLU_F(bitrate) becomes field("bitrate", &R::bitrate). Renaming such a member therefore renames
// its JSON key, and rows stored under the old key no longer match. To rename a member but keep its
// key, write field("old_key", &R::new_name) instead.
#define NOLU_FD(key) field_default(#key, &R::key)

// The same six settings also reach the wire through the flattened encoding member of
// AudioTrackConfig and AudioCompressionArgs, so a key added or renamed here has to be weighed
// against the keys of those records too.
template <>
struct RecordInfo<AudioEncodingParams> {
  static constexpr std::string_view kName = "AudioEncodingParams";
  // Whether the record may also come as a plain array of its values, where the position alone says
  // which field is meant. In this header it is false exactly for the records that flatten a
  // member, since a flattened member has no single position of its own.
  static constexpr bool kArrayForm = true;
  // The return type is deduced from the tuple, so the body has to be visible before the code that
  // uses it. That is why the tables stand in a header.
  static auto fields() {
    using R = AudioEncodingParams;
    // This order is the order of the keys in written text and of the values in the array form. New
    // fields belong at the end if arrays written earlier are still to be read with the same
    // meaning.
    return std::make_tuple(NOLU_F(codec), NOLU_F(bitrate), NOLU_F(sample_rate), NOLU_F(channels),
                           NOLU_F(bit_depth), NOLU_F(quality));
  }
};

// Reading accepts whatever text filter_spec holds. The rule that outside tracks may carry no
// filter graph is a separate step, refuse_outside_audio_filters, which has to run after the record
// is read.
template <>
struct RecordInfo<AudioTrackConfig> {
  static constexpr std::string_view kName = "AudioTrackConfig";
  static constexpr bool kArrayForm = false;
  static auto fields() {
    using R = AudioTrackConfig;
    // source_stream_index names its codec outright instead of taking the one that follows from the
    // member's type: an optional unsigned 64-bit integer with WordUsize as its type word. Going
    // back to NOLU_F here would lose that choice.
    return std::make_tuple(
        field_with<OptCodec<IntCodec<std::uint64_t, WordUsize>>>("source_stream_index", &R::source_stream_index),
        flatten("encoding", &R::encoding), NOLU_F(filter_spec));
  }
};

// The run from opacity to offset_unit has the same seven keys in the same order as in
// ImageWatermark, but each record lists them itself. A change to how a watermark is placed has to
// be made in both tables.
template <>
struct RecordInfo<TextWatermark> {
  static constexpr std::string_view kName = "TextWatermark";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = TextWatermark;
    return std::make_tuple(NOLU_F(content), NOLU_F(font_path), NOLU_F(rotation), NOLU_F(font_size), NOLU_F(color),
                           NOLU_F(opacity), NOLU_F(x), NOLU_F(y), NOLU_F(anchor), NOLU_F(offset_x),
                           NOLU_F(offset_y), NOLU_F(offset_unit));
  }
};

template <>
struct RecordInfo<ImageWatermark> {
  static constexpr std::string_view kName = "ImageWatermark";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ImageWatermark;
    // opacity is at index 3 here and at index 5 in TextWatermark, so the array forms of the two
    // watermarks cannot be exchanged even where their keys agree.
    return std::make_tuple(NOLU_F(path), NOLU_F(rotation), NOLU_F(scale), NOLU_F(opacity), NOLU_F(x), NOLU_F(y),
                           NOLU_F(anchor), NOLU_F(offset_x), NOLU_F(offset_y), NOLU_F(offset_unit),
                           NOLU_F(size_mode), NOLU_F(size_value));
  }
};

// There is no tag that says which kind of watermark is meant. text and image are two independent
// keys, and code that uses the record has to look at both.
template <>
struct RecordInfo<WatermarkConfig> {
  static constexpr std::string_view kName = "WatermarkConfig";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = WatermarkConfig;
    return std::make_tuple(NOLU_F(text), NOLU_F(image));
  }
};

template <>
struct RecordInfo<DenoiseFilterConfig> {
  static constexpr std::string_view kName = "DenoiseFilterConfig";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = DenoiseFilterConfig;
    // Four switches come first, then their eight settings. In the array form low_cutoff_hz is
    // index 4; a fifth switch put next to the others would move it to 5 and shift every setting
    // after it.
    return std::make_tuple(NOLU_F(remove_low), NOLU_F(remove_high), NOLU_F(fft_denoise), NOLU_F(noise_gate),
                           NOLU_F(low_cutoff_hz), NOLU_F(high_cutoff_hz), NOLU_F(fft_nr), NOLU_F(fft_nf),
                           NOLU_F(gate_threshold), NOLU_F(gate_ratio), NOLU_F(gate_attack_ms),
                           NOLU_F(gate_release_ms));
  }
};

// ---------------------------------------------------------------- task arguments

template <>
struct RecordInfo<VideoConversionArgs> {
  // Serves two task types: read_args reads this record for kConvertToVideo and for kWatermark
  // alike. A field added for one of them is therefore also accepted for the other.
  static constexpr std::string_view kName = "VideoConversionArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = VideoConversionArgs;
    // The table has 34 fields, and written text carries all 34 keys, with null for absent values.
    // The audio settings with the audio_ prefix, audio_tracks and default_audio_params are
    // separate keys; nothing here reconciles them when several are given.
    return std::make_tuple(
        NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path), NOLU_F(format),
        NOLU_F(video_encoder), NOLU_F(video_bitrate), NOLU_F(min_bitrate), NOLU_F(max_bitrate), NOLU_F(rc_mode),
        NOLU_F(crf), NOLU_F(resolution), NOLU_F(aspect_ratio), NOLU_F(scaling_mode), NOLU_F(frame_rate),
        NOLU_F(gop_size), NOLU_F(preset), NOLU_F(profile), NOLU_F(tune), NOLU_F(color_space), NOLU_F(color_range),
        NOLU_F(bit_depth), NOLU_F(crop), NOLU_F(audio_encoder), NOLU_F(audio_bitrate), NOLU_F(audio_sample_rate),
        NOLU_F(audio_channels), NOLU_F(audio_bit_depth), NOLU_F(audio_quality), NOLU_F(audio_tracks),
        NOLU_F(default_audio_params), NOLU_F(use_hardware_acceleration), NOLU_F(use_ultra_fast_speed),
        NOLU_F(watermark));
  }
};

template <>
struct RecordInfo<VideoCompressionArgs> {
  static constexpr std::string_view kName = "VideoCompressionArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = VideoCompressionArgs;
    // audio_tracks makes these arguments subject to refuse_outside_audio_filters, as it does for
    // the video and audio conversions.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path),
                           NOLU_F(compression_ratio), NOLU_F(width), NOLU_F(height), NOLU_F(bitrate),
                           NOLU_F(frame_rate), NOLU_F(codec), NOLU_F(keyframe_interval), NOLU_F(color_depth),
                           NOLU_F(aspect_ratio), NOLU_F(remove_audio), NOLU_F(audio_tracks), NOLU_F(preset),
                           NOLU_F(use_hardware_acceleration), NOLU_F(use_ultra_fast_speed));
  }
};

template <>
struct RecordInfo<AudioConversionArgs> {
  static constexpr std::string_view kName = "AudioConversionArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AudioConversionArgs;
    // codec to quality repeat the six keys of AudioEncodingParams in the same order, but as direct
    // fields, not flattened. That keeps the array form possible, at the price that a setting added
    // to AudioEncodingParams does not appear here by itself.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path),
                           NOLU_F(format), NOLU_F(audio_tracks), NOLU_F(codec), NOLU_F(bitrate),
                           NOLU_F(sample_rate), NOLU_F(channels), NOLU_F(bit_depth), NOLU_F(quality),
                           NOLU_F(use_hardware_acceleration), NOLU_F(use_ultra_fast_speed));
  }
};

template <>
struct RecordInfo<AudioCompressionArgs> {
  static constexpr std::string_view kName = "AudioCompressionArgs";
  static constexpr bool kArrayForm = false;
  static auto fields() {
    using R = AudioCompressionArgs;
    // The flattened settings share one object with the keys listed here, so none of these may take
    // a name used in AudioEncodingParams. That is why format can stand here, while a second codec
    // or bitrate would clash.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path),
                           flatten("encoding", &R::encoding), NOLU_F(format), NOLU_F(remove_silence),
                           NOLU_F(silence_threshold), NOLU_F(volume_gain));
  }
};

template <>
struct RecordInfo<DenoiseMediaArgs> {
  static constexpr std::string_view kName = "DenoiseMediaArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = DenoiseMediaArgs;
    // This table has no audio_tracks key, so no filter text for a track can arrive through it. The
    // filter key is read by the codec of its member's type.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path),
                           NOLU_F(format), NOLU_F(engine), NOLU_F(filter), NOLU_F(use_hardware_acceleration),
                           NOLU_F(use_ultra_fast_speed));
  }
};

template <>
struct RecordInfo<ImageConversionParams> {
  static constexpr std::string_view kName = "ImageConversionParams";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ImageConversionParams;
    // Only input_path, width, height and format use NOLU_F; the other sixteen fields use NOLU_FD.
    // Choose between the two macros for each new field, because they build different descriptors
    // for the same key and member.
    return std::make_tuple(NOLU_FD(task_id), NOLU_F(input_path), NOLU_FD(input_file_type), NOLU_FD(output_path),
                           NOLU_F(width), NOLU_F(height), NOLU_F(format), NOLU_FD(image_encoder),
                           NOLU_FD(frame_rate), NOLU_FD(quality), NOLU_FD(preserve_transparency),
                           NOLU_FD(color_mode), NOLU_FD(dpi), NOLU_FD(loop_count), NOLU_FD(frame_delay),
                           NOLU_FD(colors), NOLU_FD(preserve_extensions), NOLU_FD(sharpen), NOLU_FD(denoise),
                           NOLU_FD(watermark));
  }
};

template <>
struct RecordInfo<GifConversionArgs> {
  static constexpr std::string_view kName = "GifConversionArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = GifConversionArgs;
    // The split differs from ImageConversionParams although the keys are nearly the same: task_id
    // and input_file_type are NOLU_F here and NOLU_FD there, while width and height are the other
    // way round. Copying a line from one table to the other can change how its key is treated.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_FD(output_path),
                           NOLU_F(format), NOLU_FD(width), NOLU_FD(height), NOLU_FD(frame_rate), NOLU_FD(quality),
                           NOLU_FD(preserve_transparency), NOLU_FD(color_mode), NOLU_FD(dpi),
                           NOLU_FD(loop_count), NOLU_FD(frame_delay), NOLU_FD(colors),
                           NOLU_FD(preserve_extensions), NOLU_FD(sharpen), NOLU_FD(denoise), NOLU_FD(watermark));
  }
};

template <>
struct RecordInfo<ImageCompressionArgs> {
  static constexpr std::string_view kName = "ImageCompressionArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ImageCompressionArgs;
    // All fields use NOLU_F, including those such as quality, color_mode and dpi that the two
    // image conversions describe with NOLU_FD.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(input_path), NOLU_F(input_file_type), NOLU_F(output_path),
                           NOLU_F(quality), NOLU_F(format), NOLU_F(width), NOLU_F(height), NOLU_F(color_mode),
                           NOLU_F(colors), NOLU_F(strip_metadata), NOLU_F(keep_transparency), NOLU_F(dpi),
                           NOLU_F(crop_whitespace));
  }
};

// ---------------------------------------------------------------- the media task request

std::optional<MediaTaskType> identify_task_tag(std::string_view tag);

// The type of args follows the value of type, which a fixed field table cannot express. read
// chooses between the object and the array form, read_tag and identify turn the tag into a
// MediaTaskType, and read_args uses it to pick the record to read. One set of templates serves
// JSON text and parsed values; only read_tag has a branch for each.
struct MediaTaskRequestCodec {
  using value_type = MediaTaskRequest;
  static constexpr bool kIsFloat = false;
  // Ends the error for a value that is neither object nor array, and the errors for arrays of
  // length 0 and 1.
  static constexpr std::string_view kExpected = "adjacently tagged enum MediaTaskRequest";

  template <class S>
  static Status read(S& src, MediaTaskRequest& out) {
    // For an object or array this yields only the kind. The container is still to be opened, which
    // read_object and read_array do on the same source.
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind == Kind::kMap) return read_object(src, out);
    if (v.kind == Kind::kSeq) return read_array(src, out);
    return err(src.fail(invalid_type(v, kExpected)));
  }

  // Ties each task type to an alternative of out.args. The number must be the position of that
  // record in the variant, so reordering the variant means changing the numbers here. type is
  // stored before the arguments are read; after a failure out can hold the new type beside the old
  // arguments and must be discarded.
  template <class S>
  static Status read_args(S& src, MediaTaskType type, MediaTaskRequest& out) {
    out.type = type;
    switch (type) {
      case MediaTaskType::kConvertToAudio: return read_into<0, AudioConversionArgs>(src, out);
      case MediaTaskType::kConvertToVideo:
      // Shares alternative 1 with kConvertToVideo, so out.type is the only thing that tells the
      // two tasks apart; the index of the variant cannot.
      case MediaTaskType::kWatermark: return read_into<1, VideoConversionArgs>(src, out);
      case MediaTaskType::kConvertToImage: return read_into<2, ImageConversionParams>(src, out);
      case MediaTaskType::kConvertToAnimatedImage: return read_into<3, GifConversionArgs>(src, out);
      case MediaTaskType::kCompressVideo: return read_into<4, VideoCompressionArgs>(src, out);
      case MediaTaskType::kCompressAudio: return read_into<5, AudioCompressionArgs>(src, out);
      case MediaTaskType::kCompressImage: return read_into<6, ImageCompressionArgs>(src, out);
      case MediaTaskType::kConvertDenoise: return read_into<7, DenoiseMediaArgs>(src, out);
    }
    return err("unknown task type");
  }

  // The tag in the object form: a tag text, or {"TAG": null}.
  template <class S>
  static Result<MediaTaskType> read_tag(S& src) {
    // Text is examined byte by byte, since the tag's shape is known only from its first character.
    // A parsed value already shows its kind and member count, so the other branch can test them
    // directly, and the error texts of the two differ for the same mistake.
    if constexpr (S::kIsText) {
      TextReader& r = src.reader();
      auto next = r.peek_byte();
      // The text ended where the tag should begin, as in {"type":
      if (!next) return err(r.error_peek("EOF while parsing a value"));
      if (*next == '"') {
        NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
        return identify(src, v.s);
      }
      // Text that starts with neither a quote nor a brace is refused before it is read: {"type":
      // 5} gives "expected value", where the branch for parsed values reports an invalid type.
      if (*next != '{') return err(r.error_peek("expected value"));
      // Paired with close_container below. The error returns in between leave the container open,
      // which is acceptable only because a failed read is not continued.
      NOLU_TRY(r.open_container());
      NOLU_ASSIGN_OR_RETURN(Scalar key, src.scalar());
      if (key.kind != Kind::kString) return err(src.fail(invalid_type(key, "variant identifier")));
      // The tag is checked before the colon and the null are read, so an unknown tag is reported
      // even if what follows it is malformed too.
      NOLU_ASSIGN_OR_RETURN(MediaTaskType type, identify(src, key.s));
      NOLU_TRY(r.colon());
      NOLU_ASSIGN_OR_RETURN(Scalar unit, src.scalar());
      // The tag stands for a variant without content here, so null is the only value it takes:
      // {"TAG": 1} fails with "expected unit".
      if (unit.kind != Kind::kNull) return err(src.fail(invalid_type(unit, "unit")));
      auto after = r.peek_byte();
      if (!after) return err(r.error_peek("EOF while parsing an object"));
      // Only the closing brace may follow the null. A second member, as in {"TAG": null, "X":
      // null}, stops here at the comma.
      if (*after != '}') return err(r.error_here("expected value"));
      // The brace was only peeked at. Without this step the enclosing object would meet it next
      // and take it for its own end.
      r.eat();
      r.close_container();
      return type;
    } else {
      const Content& c = src.content();
      if (c.scalar.kind == Kind::kString) return identify(src, c.scalar.s);
      if (c.scalar.kind != Kind::kMap) return err(invalid_type(c.scalar, "string or map"));
      // Excludes both the empty object and one with several keys, so members[0] below exists and
      // is the only member.
      if (c.members.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
      NOLU_ASSIGN_OR_RETURN(MediaTaskType type, identify(src, c.members[0].first));
      const Scalar& unit = c.members[0].second.scalar;
      if (unit.kind != Kind::kNull) return err(invalid_type(unit, "unit"));
      return type;
    }
  }

  // Takes type and args in either order and skips unknown keys wherever they stand. The first loop
  // finds whichever of the two comes first, the branches find the other, and the last loop checks
  // the rest for repeats. out may already be filled when a late error is found, so it is valid
  // only if the result is ok.
  template <class S>
  static Status read_object(S& src, MediaTaskRequest& out) {
    NOLU_ASSIGN_OR_RETURN(auto map, src.open_map());
    // Declared once outside the loops because the macro assigns to it: the key that ends a loop is
    // still needed after the break to choose the branch.
    std::optional<std::string> key;
    while (true) {
      NOLU_ASSIGN_OR_RETURN(key, map.next_key());
      // An object with neither key, such as {} or {"x": 1}, is reported as lacking type; args is
      // not mentioned.
      if (!key) return err(map.end_error("missing field `type`"));
      if (*key == "type" || *key == "args") break;
      // The value of an unknown key has to be consumed before next_key is called again.
      NOLU_TRY(map.skip());
    }
    // With the tag known first, the arguments are read straight from the source, with no copy kept
    // in between.
    if (*key == "type") {
      NOLU_ASSIGN_OR_RETURN(auto tag_source, map.value());
      NOLU_ASSIGN_OR_RETURN(MediaTaskType type, read_tag(tag_source));
      while (true) {
        NOLU_ASSIGN_OR_RETURN(key, map.next_key());
        if (!key) return err(map.end_error("missing field `args`"));
        // A repeated type is refused even before args is seen, so the tag already read cannot be
        // replaced.
        if (*key == "type") return err(map.end_error("duplicate field `type`"));
        if (*key == "args") break;
        NOLU_TRY(map.skip());
      }
      NOLU_ASSIGN_OR_RETURN(auto args_source, map.value());
      NOLU_TRY(read_args(args_source, type, out));
    } else {
      // "args" before "type": keep the arguments aside until the tag is known.
      NOLU_ASSIGN_OR_RETURN(Content kept, map.capture());
      // This branch is the usual one for read_value: it meets keys in ascending order, and "args"
      // sorts before "type", whatever order the sender used. In JSON text it runs only when args
      // is written first.
      while (true) {
        NOLU_ASSIGN_OR_RETURN(key, map.next_key());
        if (!key) return err(map.end_error("missing field `type`"));
        // The captured arguments stay the only ones; a second args is refused and does not replace
        // them.
        if (*key == "args") return err(map.end_error("duplicate field `args`"));
        if (*key == "type") break;
        NOLU_TRY(map.skip());
      }
      NOLU_ASSIGN_OR_RETURN(auto tag_source, map.value());
      NOLU_ASSIGN_OR_RETURN(MediaTaskType type, read_tag(tag_source));
      // Holds a pointer to kept, so kept has to live until read_args returns.
      ContentSource kept_source(&kept, true);
      Status st = read_args(kept_source, type, out);
      // The arguments are read here after the source has moved past them. Their error is passed on
      // through the enclosing map, so any position added is the map's, not that of the faulty
      // argument.
      if (!st.ok()) return err(map.end_error(st.error()));
    }
    // Both keys have been read by now. The remaining members are still walked, so that a repeat is
    // found even at the very end: {"type": T, "args": A, "type": T} fails.
    while (true) {
      NOLU_ASSIGN_OR_RETURN(key, map.next_key());
      if (!key) break;
      if (*key == "type") return err(map.end_error("duplicate field `type`"));
      if (*key == "args") return err(map.end_error("duplicate field `args`"));
      NOLU_TRY(map.skip());
    }
    // Closes the object. Its status is the result, so a fault met while closing still fails the
    // read.
    return map.end();
  }

  // Reads [TAG, ARGS]. The order is fixed, so the tag is always known before the arguments and
  // nothing needs to be captured. A container with fewer than two elements fails with its actual
  // length.
  template <class S>
  static Status read_array(S& src, MediaTaskRequest& out) {
    NOLU_ASSIGN_OR_RETURN(auto seq, src.open_seq());
    // has_next has to be asked before each element call; it also decides between the two length
    // errors.
    NOLU_ASSIGN_OR_RETURN(bool more, seq.has_next());
    if (!more) return err(seq.end_error("invalid length 0, expected " + std::string(kExpected)));
    auto tag_source = seq.element();
    NOLU_ASSIGN_OR_RETURN(Scalar tag, tag_source.scalar());
    // Only a plain text is taken as the tag in this form. The {"TAG": null} shape that read_tag
    // allows in an object is refused here.
    if (tag.kind != Kind::kString) return err(tag_source.fail(invalid_type(tag, "variant identifier")));
    NOLU_ASSIGN_OR_RETURN(MediaTaskType type, identify(tag_source, tag.s));
    NOLU_ASSIGN_OR_RETURN(more, seq.has_next());
    if (!more) return err(seq.end_error("invalid length 1, expected " + std::string(kExpected)));
    auto args_source = seq.element();
    NOLU_TRY(read_args(args_source, type, out));
    // Whatever follows the second element is left to the check in seq.end.
    return seq.end();
  }

  // Unlike the readers, these three do not depend on a source type, so they are ordinary functions
  // and no templates.
  static void write(Out& o, const MediaTaskRequest& r);
  static Json value(const MediaTaskRequest& r);
  static void debug(std::string& o, const MediaTaskRequest& r);

 private:
  // Shared by both forms and both tag shapes, so an unknown tag gives the same message from each.
  // It takes the source that held the tag, because fail reports against that source.
  template <class S>
  static Result<MediaTaskType> identify(S& src, const std::string& tag) {
    auto type = identify_task_tag(tag);
    if (!type) return err(src.fail(unknown_task_variant(tag)));
    return *type;
  }

  template <std::size_t I, class Args, class S>
  static Status read_into(S& src, MediaTaskRequest& out) {
    Args args{};
    NOLU_TRY(RecordCodec<Args>::read(src, args));
    out.args.template emplace<I>(std::move(args));
    return {};
  }
};

// Selects the hand-written codec in place of a field table, which is why this record has no
// RecordInfo. The specialization has to be declared before anything asks for the default codec of
// MediaTaskRequest.
template <>
struct DefaultCodec<MediaTaskRequest> {
  using type = MediaTaskRequestCodec;
};

// ---------------------------------------------------------------- command inputs

template <>
struct RecordInfo<SingleInstancePayload> {
  static constexpr std::string_view kName = "SingleInstancePayload";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = SingleInstancePayload;
    return std::make_tuple(NOLU_F(args), NOLU_F(cwd));
  }
};

template <>
struct RecordInfo<AuthExchangeCodeInput> {
  static constexpr std::string_view kName = "AuthExchangeCodeInput";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AuthExchangeCodeInput;
    // The keys are camelCase while the members are not, so each key is written out. Here a member
    // can be renamed without touching the wire.
    return std::make_tuple(field("tokenEndpoint", &R::token_endpoint), field("clientId", &R::client_id),
                           field("code", &R::code), field("codeVerifier", &R::code_verifier),
                           field("redirectUri", &R::redirect_uri));
  }
};

template <>
struct RecordInfo<AuthTokenResponse> {
  static constexpr std::string_view kName = "AuthTokenResponse";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AuthTokenResponse;
    // These are the parameter names of an OAuth 2.0 token reply, fixed by the server's side of the
    // exchange. Renaming a member under NOLU_F would stop its value from being found.
    return std::make_tuple(NOLU_F(access_token), NOLU_F(refresh_token), NOLU_F(expires_in), NOLU_F(token_type),
                           NOLU_F(id_token));
  }
};

template <>
struct RecordInfo<ClientLogInput> {
  static constexpr std::string_view kName = "ClientLogInput";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ClientLogInput;
    return std::make_tuple(NOLU_F(level), NOLU_F(category), NOLU_F(message), NOLU_F(stack), NOLU_F(url),
                           NOLU_F(meta), NOLU_F(timestamp));
  }
};

template <>
struct RecordInfo<ThumbnailOptions> {
  static constexpr std::string_view kName = "ThumbnailOptions";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ThumbnailOptions;
    // Only fitMode needs an explicit key; width and height read the same in both naming styles.
    return std::make_tuple(NOLU_F(width), NOLU_F(height), field("fitMode", &R::fit_mode));
  }
};

template <>
struct RecordInfo<WriteMetadataArgs> {
  static constexpr std::string_view kName = "WriteMetadataArgs";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = WriteMetadataArgs;
    return std::make_tuple(NOLU_F(input_path), NOLU_F(output_path), NOLU_F(metadata));
  }
};

template <>
struct RecordInfo<PreviewSize> {
  static constexpr std::string_view kName = "PreviewSize";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = PreviewSize;
    return std::make_tuple(NOLU_F(width), NOLU_F(height));
  }
};

// ---------------------------------------------------------------- media information

template <>
struct RecordInfo<MediaStreamInfo> {
  static constexpr std::string_view kName = "MediaStreamInfo";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaStreamInfo;
    // The bit rate key is bit_rate here and in AudioProbeDetails, video_bit_rate in
    // VideoProbeDetails, and bitrate in MediaInfoSummary. A reader of one record cannot assume the
    // spelling of another.
    return std::make_tuple(NOLU_F(index), NOLU_F(codec_type), NOLU_F(codec_name), NOLU_F(codec_long_name),
                           NOLU_F(time_base), NOLU_F(pix_fmt), NOLU_F(width), NOLU_F(height), NOLU_F(frame_rate),
                           NOLU_F(channels), NOLU_F(sample_rate), NOLU_F(bit_rate), NOLU_F(bit_depth),
                           NOLU_F(bits_per_sample));
  }
};

template <>
struct RecordInfo<MediaDetails> {
  static constexpr std::string_view kName = "MediaDetails";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaDetails;
    // format_names is plural here, while ProbeBaseInfo has format_name. tags and stream_tags are
    // separate keys next to streams.
    return std::make_tuple(NOLU_F(path), NOLU_F(extension), NOLU_F(format_names), NOLU_F(format_long_name),
                           NOLU_F(duration), NOLU_F(size), NOLU_F(streams), NOLU_F(tags), NOLU_F(stream_tags));
  }
};

template <>
struct RecordInfo<ProbeStreamInfo> {
  static constexpr std::string_view kName = "ProbeStreamInfo";
  static constexpr bool kArrayForm = false;
  static auto fields() {
    using R = ProbeStreamInfo;
    // The keys of the stream member and tags end up in one object, so the flattened record must
    // not gain a key called tags.
    return std::make_tuple(flatten("stream", &R::stream), NOLU_F(tags));
  }
};

template <>
struct RecordInfo<ProbeBaseInfo> {
  static constexpr std::string_view kName = "ProbeBaseInfo";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ProbeBaseInfo;
    // Holds what does not depend on the kind of media; width, codec and the like are in the three
    // detail records that follow.
    return std::make_tuple(NOLU_F(path), NOLU_F(extension), NOLU_F(size), NOLU_F(format_name),
                           NOLU_F(format_long_name), NOLU_F(duration), NOLU_F(tags));
  }
};

template <>
struct RecordInfo<VideoProbeDetails> {
  static constexpr std::string_view kName = "VideoProbeDetails";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = VideoProbeDetails;
    return std::make_tuple(NOLU_F(primary_video_stream_index), NOLU_F(width), NOLU_F(height), NOLU_F(frame_rate),
                           NOLU_F(pixel_format), NOLU_F(video_codec), NOLU_F(video_bit_rate),
                           NOLU_F(audio_stream_count), NOLU_F(streams));
  }
};

template <>
struct RecordInfo<AudioProbeDetails> {
  static constexpr std::string_view kName = "AudioProbeDetails";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AudioProbeDetails;
    return std::make_tuple(NOLU_F(primary_audio_stream_index), NOLU_F(codec), NOLU_F(channels),
                           NOLU_F(sample_rate), NOLU_F(bit_rate), NOLU_F(bit_depth), NOLU_F(bits_per_sample),
                           NOLU_F(streams));
  }
};

template <>
struct RecordInfo<ImageProbeDetails> {
  static constexpr std::string_view kName = "ImageProbeDetails";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ImageProbeDetails;
    return std::make_tuple(NOLU_F(width), NOLU_F(height), NOLU_F(color_mode), NOLU_F(codec), NOLU_F(bit_depth),
                           NOLU_F(bits_per_sample), NOLU_F(dpi_x), NOLU_F(dpi_y), NOLU_F(dpi_unit),
                           NOLU_F(quality), NOLU_F(streams));
  }
};

// {"kind": TAG, "details": {...}}; the unknown variant has no details.
struct MediaProbeDetailsCodec {
  using value_type = MediaProbeDetails;
  // There is no expected-text constant here as in MediaTaskRequestCodec, because the checks are
  // made in read_content.
  static constexpr bool kIsFloat = false;

  template <class S>
  static Status read(S& src, MediaProbeDetails& out) {
    // The whole value is captured before anything is checked, so kind and details may come in any
    // order without the two branches the task request needs. The cost is a full intermediate copy.
    NOLU_ASSIGN_OR_RETURN(Content whole, src.capture());
    Status st = read_content(whole, out);
    // read_content sees only the captured copy and knows no position, so its error is raised again
    // through the source. Any position added is that of the source after the capture, not of the
    // faulty member.
    if (!st.ok()) return err(src.fail(st.error()));
    return {};
  }
  // Works on Content alone, so one ordinary function serves every kind of source and the template
  // above stays small.
  static Status read_content(const Content& whole, MediaProbeDetails& out);
  static void write(Out& o, const MediaProbeDetails& d);
  static Json value(const MediaProbeDetails& d);
  static void debug(std::string& o, const MediaProbeDetails& d);
};

// Has to stand before the first use of the default codec of MediaProbeDetails, and so ahead of
// records that hold one.
template <>
struct DefaultCodec<MediaProbeDetails> {
  using type = MediaProbeDetailsCodec;
};

template <>
struct RecordInfo<MediaProbe> {
  static constexpr std::string_view kName = "MediaProbe";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaProbe;
    // kind is a key of the probe itself. A MediaProbeDetails value under details brings its own
    // kind one level down, so the two have to be filled consistently by whoever builds the record.
    return std::make_tuple(NOLU_F(kind), NOLU_F(base), NOLU_F(details));
  }
};

template <>
struct RecordInfo<ThumbnailResult> {
  static constexpr std::string_view kName = "ThumbnailResult";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = ThumbnailResult;
    // Mixes explicit camelCase keys with NOLU_F. A new member of more than one word needs field
    // with its key written out, or it would appear in snake_case beside sourceWidth.
    return std::make_tuple(field("thumbnailPath", &R::thumbnail_path), field("dataUrl", &R::data_url),
                           NOLU_F(width), NOLU_F(height), field("sourceWidth", &R::source_width),
                           field("sourceHeight", &R::source_height));
  }
};

template <>
struct RecordInfo<MediaCard> {
  static constexpr std::string_view kName = "MediaCard";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaCard;
    return std::make_tuple(NOLU_F(probe), NOLU_F(thumbnail));
  }
};

template <>
struct RecordInfo<MediaThumbnailPayload> {
  static constexpr std::string_view kName = "MediaThumbnailPayload";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaThumbnailPayload;
    // requestId, result and error are independent keys; the table does not enforce that just one
    // of result and error is set.
    return std::make_tuple(field("requestId", &R::request_id), NOLU_F(result), NOLU_F(error));
  }
};

template <>
struct RecordInfo<MediaInfoSummary> {
  static constexpr std::string_view kName = "MediaInfoSummary";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaInfoSummary;
    // A flat record of 28 keys, all present in written text, with null where a value is absent. A
    // consumer should test for null rather than for a missing key.
    return std::make_tuple(
        NOLU_F(path), NOLU_F(size), NOLU_F(format), NOLU_F(format_long_name), NOLU_F(codec), NOLU_F(codec_long_name),
        NOLU_F(resolution), NOLU_F(width), NOLU_F(height), NOLU_F(duration), NOLU_F(output_dir), NOLU_F(bitrate),
        NOLU_F(fps), NOLU_F(avg_frame_rate), NOLU_F(nb_frames), NOLU_F(pix_fmt), NOLU_F(color_space),
        NOLU_F(color_range), NOLU_F(audio_codec), NOLU_F(audio_codec_long_name), NOLU_F(audio_channels),
        NOLU_F(audio_channel_layout), NOLU_F(audio_sample_rate), NOLU_F(audio_bitrate),
        NOLU_F(audio_bits_per_sample), NOLU_F(audio_sample_fmt), NOLU_F(format_bitrate), NOLU_F(format_tags));
  }
};

template <>
struct RecordInfo<AudioFileInfo> {
  static constexpr std::string_view kName = "AudioFileInfo";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AudioFileInfo;
    // Text is written in this order, while write_value builds an object that sorts its keys.
    return std::make_tuple(NOLU_F(duration), NOLU_F(format), NOLU_F(path), NOLU_F(size));
  }
};

// ---------------------------------------------------------------- other results and events

template <>
struct RecordInfo<HardwareEncoderSupport> {
  static constexpr std::string_view kName = "HardwareEncoderSupport";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = HardwareEncoderSupport;
    return std::make_tuple(NOLU_F(h264_hardware), NOLU_F(hevc_hardware), NOLU_F(prores_hardware));
  }
};

template <>
struct RecordInfo<SelfCheckReport> {
  static constexpr std::string_view kName = "SelfCheckReport";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = SelfCheckReport;
    return std::make_tuple(NOLU_F(fs_permission), NOLU_F(fs_error));
  }
};

template <>
struct RecordInfo<WebPlaybackPreparation> {
  static constexpr std::string_view kName = "WebPlaybackPreparation";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = WebPlaybackPreparation;
    // playPath is the only key that differs from its member's name.
    return std::make_tuple(field("playPath", &R::play_path), NOLU_F(prepared), NOLU_F(reason));
  }
};

template <>
struct RecordInfo<AudioPlayerStateUpdate> {
  static constexpr std::string_view kName = "AudioPlayerStateUpdate";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = AudioPlayerStateUpdate;
    // instance_id comes first here and is missing from VideoPlayerStateUpdate. In the array form
    // position is therefore index 1 in this record and index 0 in the video one.
    return std::make_tuple(NOLU_F(instance_id), NOLU_F(position), NOLU_F(duration), NOLU_F(state), NOLU_F(volume));
  }
};

template <>
struct RecordInfo<VideoPlayerStateUpdate> {
  static constexpr std::string_view kName = "VideoPlayerStateUpdate";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = VideoPlayerStateUpdate;
    return std::make_tuple(NOLU_F(position), NOLU_F(duration), NOLU_F(state), NOLU_F(volume));
  }
};

template <>
struct RecordInfo<VideoFrameUpdate> {
  static constexpr std::string_view kName = "VideoFrameUpdate";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = VideoFrameUpdate;
    return std::make_tuple(NOLU_F(width), NOLU_F(height), NOLU_F(data_base64));
  }
};

template <>
struct RecordInfo<MediaTaskEvent> {
  static constexpr std::string_view kName = "MediaTaskEvent";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = MediaTaskEvent;
    // progress, output_path, output_size and error_message are in every written event, whatever
    // its event_type, so the type has to be read to know which of them matter.
    return std::make_tuple(NOLU_F(task_id), NOLU_F(task_type), NOLU_F(file_type), NOLU_F(event_type),
                           NOLU_F(progress), NOLU_F(output_path), NOLU_F(output_size), NOLU_F(error_message));
  }
};

template <>
struct RecordInfo<TaskHistoryItem> {
  static constexpr std::string_view kName = "TaskHistoryItem";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = TaskHistoryItem;
    // These keys also appear in MyFileItem if its item is such a record, so a change here can
    // reach both.
    return std::make_tuple(NOLU_F(id), NOLU_F(task_type), NOLU_F(media_type), NOLU_F(status), NOLU_F(input_path),
                           NOLU_F(output_path), NOLU_F(output_size), NOLU_F(output_duration), NOLU_F(title),
                           NOLU_F(thumbnail), NOLU_F(created_at), NOLU_F(finished_at), NOLU_F(error_message));
  }
};

template <>
struct RecordInfo<MyFileItem> {
  static constexpr std::string_view kName = "MyFileItem";
  static constexpr bool kArrayForm = false;
  static auto fields() {
    using R = MyFileItem;
    // is_favorite stands beside the keys of the flattened item in one object, with no nested
    // "item" object, so the item's record must not use that key itself.
    return std::make_tuple(flatten("item", &R::item), NOLU_F(is_favorite));
  }
};

template <>
struct RecordInfo<UpdaterGuardStatus> {
  static constexpr std::string_view kName = "UpdaterGuardStatus";
  static constexpr bool kArrayForm = true;
  static auto fields() {
    using R = UpdaterGuardStatus;
    // Every key is written out, so none of them follows a renamed member.
    return std::make_tuple(field("shouldForceUpdate", &R::should_force_update),
                           field("effectiveFailCount", &R::effective_fail_count),
                           field("lastSuccessAtMs", &R::last_success_at_ms));
  }
};

#undef NOLU_F
#undef NOLU_FD

}  // namespace nolu::ipc::detail
