// Where page-bound events go. The window shell sends them to every page, the headless
// shell keeps (and may print) them; a job's event sender is written against this alone.
//
// Threads: every member may be called from any thread. Events reach the page in the order
// they were sent.
#pragma once

#include <string>
#include <string_view>

namespace nolu::host {

class EventSink {
 public:
  virtual ~EventSink();

  // Sends event `name` with the JSON text `payload_json` to every listener of every page.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  // Lets the page load one file the app wrote for the user (a finished task's output, or one
  // a history listing shows): the file alone, only while it is a regular file. No-op without
  // a web view.
  virtual void allow_output_file(const std::string& path) { (void)path; }
};

}  // namespace nolu::host
