// History commands: thin bodies over the task history store. Their failures are the
// storage's plain texts.
#include "commands/bodies.h"
#include "ipc/record.h"
#include "ipc/result_records.h"
#include "storage/stores.h"

namespace nolu::commands {
namespace {

// The pages preview what they list, so every listed output of a finished task that is
// still a file becomes loadable (and is granted anew: a rewritten output is another file).
// A failed or cancelled row's path was never written by us and may name any file; rows
// whose file is gone or replaced by something else grant nothing.
void allow_listed_output(const host::AppHandlePtr& app, const ipc::TaskHistoryItem& row) {
  if (!app || row.status != "finished" || !row.output_path || row.output_path->empty()) return;
  app->allow_output_file(*row.output_path);
}
void allow_listed_outputs(const host::AppHandlePtr& app, const std::vector<ipc::TaskHistoryItem>& rows) {
  for (const auto& row : rows) allow_listed_output(app, row);
}
void allow_listed_outputs(const host::AppHandlePtr& app, const std::vector<ipc::MyFileItem>& rows) {
  for (const auto& row : rows) allow_listed_output(app, row.item);
}

Result<std::string> get_task_history(CommandCall& call) {
  storage::TaskHistoryQuery query;
  NOLU_ASSIGN_OR_RETURN(auto limit, call.args.optional<std::uint32_t>("limit"));
  NOLU_ASSIGN_OR_RETURN(auto offset, call.args.optional<std::uint32_t>("offset"));
  NOLU_ASSIGN_OR_RETURN(query.task_type, call.args.optional<std::string>("taskType"));
  NOLU_ASSIGN_OR_RETURN(query.keyword, call.args.optional<std::string>("keyword"));
  NOLU_ASSIGN_OR_RETURN(query.sort_by, call.args.optional<std::string>("sortBy"));
  NOLU_ASSIGN_OR_RETURN(query.sort_order, call.args.optional<std::string>("sortOrder"));
  query.limit = limit.value_or(query.limit);
  query.offset = offset.value_or(query.offset);
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_ASSIGN_OR_RETURN(auto items, stores->task_history.list_task_history(query));
  allow_listed_outputs(call.app, items);
  return ipc::write_text(items);
}

Result<std::string> get_my_files(CommandCall& call) {
  storage::MyFilesQuery query;
  NOLU_ASSIGN_OR_RETURN(auto limit, call.args.optional<std::uint32_t>("limit"));
  NOLU_ASSIGN_OR_RETURN(auto offset, call.args.optional<std::uint32_t>("offset"));
  NOLU_ASSIGN_OR_RETURN(query.keyword, call.args.optional<std::string>("keyword"));
  NOLU_ASSIGN_OR_RETURN(query.sort_by, call.args.optional<std::string>("sortBy"));
  NOLU_ASSIGN_OR_RETURN(query.sort_order, call.args.optional<std::string>("sortOrder"));
  NOLU_ASSIGN_OR_RETURN(query.media_type, call.args.optional<std::string>("mediaType"));
  query.limit = limit.value_or(query.limit);
  query.offset = offset.value_or(query.offset);
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_ASSIGN_OR_RETURN(auto items, stores->task_history.list_my_files(query));
  allow_listed_outputs(call.app, items);
  return ipc::write_text(items);
}

Result<std::string> delete_task_history(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(std::string id, call.args.required<std::string>("id"));
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_TRY(stores->task_history.delete_task_history_row(id));
  return null_answer();
}

Result<std::string> clear_task_history(CommandCall& call) {
  NOLU_ASSIGN_OR_RETURN(auto task_type, call.args.optional<std::string>("taskType"));
  NOLU_ASSIGN_OR_RETURN(auto stores, call.services.database->stores());
  NOLU_TRY(stores->task_history.clear_task_history_rows(task_type));
  return null_answer();
}

}  // namespace

void add_history_bodies(CommandBodies& bodies) {
  bodies["get_task_history"] = get_task_history;
  bodies["get_my_files"] = get_my_files;
  bodies["delete_task_history"] = delete_task_history;
  bodies["clear_task_history"] = clear_task_history;
}

}  // namespace nolu::commands
