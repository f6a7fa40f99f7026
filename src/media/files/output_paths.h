// Free output names beside a wanted one.
//
// unique_output_path only looks: two callers asking at once may get the same answer.
// Jobs that are about to write use reserve_unique_output_path, which creates the chosen
// file (O_CREAT|O_EXCL) while it searches, so concurrent jobs never share a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace nolu::files {
class OutputFolder;
}

namespace nolu::media {

// P itself when P is blank or nothing exists there; else the first free
// "stem(n).ext" (n = 1, 2, …) in P's folder. Trailing "/" do not count: "a/clips/" is
// numbered as "a/clips" (giving "a/clips(1)"), not as a name inside the folder.
std::string unique_output_path(const std::string& path);

// The folder the names beside `path` are made in: its parent once trailing "/" are dropped
// ("" for a bare file name, the working folder).
std::string output_folder_of(const std::string& path);

// Why no name could be reserved: the errno of the create that failed (0 when no create
// failed) and the whole text.
struct OutputNameFailure {
  int error_number = 0;
  std::string text;
};

// Like unique_output_path, but the returned file has been created (empty, mode 0644) by
// this call, so no other reservation can return it; trailing "/" are dropped first. Every
// name is created in `folder` (opened from output_folder_of(path)) through its descriptor;
// the path returned is `path`'s folder text with the name chosen. Fails for a blank path
// and when a name cannot be created for another reason than "exists".
// `before_each`, when given, is told every name just before its creation is tried.
Result<std::string, OutputNameFailure> reserve_unique_output_name(
    const files::OutputFolder& folder, const std::string& path,
    const std::function<void(const std::string&)>& before_each = {});
// The same in the folder opened here from the path.
Result<std::string> reserve_unique_output_path(const std::string& path,
                                               const std::function<void(const std::string&)>& before_each = {});

// The default output of an audio conversion: the input's folder and stem with the
// format's extension (aac→m4a, unknown formats→mp3), made unique. Fails with
// "无法获取输入文件的父目录" or "无法获取输入文件名".
Result<std::string> audio_conversion_output_path(const std::string& input_path, std::string_view format);

// The extension of an audio conversion's output for a (lower-cased here) format: the written
// extension of its sound format row, MP3's for a format without one.
std::string_view audio_conversion_extension(std::string_view format);

}  // namespace nolu::media
